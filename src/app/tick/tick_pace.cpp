/*
 * Maps each tick pace to a name, a timer interval and a step limit: ambient doubles the frame
 * interval and alone raises the limits, while rest waits at least the idle interval.
 */
#include "app/tick/tick_pace.hpp"

#include <algorithm>

namespace app {

std::string_view tick_pace_name(TickPace pace) {
  switch (pace) {
    case TickPace::Frames:
      return "frames";
    case TickPace::Ambient:
      return "ambient";
    case TickPace::Rest:
      return "rest";
  }
  return "unknown";
}

std::chrono::milliseconds tick_interval(TickPace pace, std::chrono::milliseconds frame_interval) {
  switch (pace) {
    case TickPace::Frames:
      return frame_interval;
    case TickPace::Ambient:
      return frame_interval * kAmbientFrameDivisor;
    case TickPace::Rest:
      // A frame interval already slower than 250 ms is kept as it is.
      return std::max(frame_interval, kIdleTickInterval);
  }
  return frame_interval;
}

float max_frame_dt(TickPace pace) {
  return pace == TickPace::Ambient ? kMaxAmbientFrameDt : kMaxFrameDt;
}

std::optional<float> renderer_time_step_limit(TickPace pace) {
  if (pace == TickPace::Ambient) return kMaxAmbientFrameDt;
  return std::nullopt;
}

}  // namespace app
