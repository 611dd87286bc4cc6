/*
 * Decides, one tick at a time, whether the trees are hidden from screenshots: the detector is
 * polled at a limited rate, and `seen_since` and `gone_since` time how long the tool has been
 * showing or gone before `trees_hidden` flips.
 */
#include "app/dashboard/screenshot_detection.hpp"

#include <chrono>

namespace app::dashboard {

namespace {
constexpr std::chrono::nanoseconds kPollInterval{100000000};
constexpr std::chrono::nanoseconds kShowAfter{100000000};
constexpr std::chrono::seconds kReturnAfter{1};
}  // namespace

void refresh_screenshot_state(ScreenshotDetectionState& state, bool hide_from_screenshots,
                              Instant now, ScreenshotDetector& detector) {
  if (!hide_from_screenshots) {
    state.trees_hidden = false;
    state.seen_since.reset();
    state.gone_since.reset();
    return;
  }
  // A tick within 0.1 s of the last poll leaves the state as it is; a tick exactly 0.1 s later
  // polls.
  if (state.poll_at && now - *state.poll_at < kPollInterval) return;
  state.poll_at = now;
  const bool detected = detector.screenshot_tool_showing();
  const bool was = state.trees_hidden;
  // The first sighting only starts `seen_since`. The trees hide on a later poll at least 0.1 s
  // after it: seen at t=0, hidden at t=0.1.
  if (detected && !was) {
    const Instant start = state.seen_since.value_or(now);
    if (now - start >= kShowAfter) {
      state.trees_hidden = true;
      state.seen_since.reset();
    } else {
      state.seen_since = start;
    }
    state.gone_since.reset();
  } else if (detected && was) {
    state.seen_since.reset();
    state.gone_since.reset();
  } else if (!detected && was) {
    const Instant start = state.gone_since.value_or(now);
    if (now - start < kReturnAfter) {
      state.gone_since = start;
    } else {
      state.trees_hidden = false;
      state.gone_since.reset();
    }
    state.seen_since.reset();
  } else {
    state.trees_hidden = false;
    state.seen_since.reset();
    state.gone_since.reset();
  }
}

}  // namespace app::dashboard
