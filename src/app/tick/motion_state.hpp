#pragma once

// The orchard's moving parts that the frame tick and the pointer own beside
// the application state: the drag, the double-click tool, the cursors, the
// tick's stage timings and the window-system hooks they report through.
// Main thread only, like the application state it goes with.

#include <cstdint>
#include <functional>
#include <optional>

#include "app/pointer/cursors.hpp"
#include "app/pointer/pointer_state.hpp"
#include "app/tick/render_pass.hpp"
#include "app/tick/tick_pace.hpp"
#include "app/windowing/geometry.hpp"
#include "bridge/watering.hpp"

namespace app {

// One stage of the tick: its duration in the latest tick and a moving
// average with a fixed 0.18 smoothing.
struct OrchardStageProfile {
  float last_ms = 0.0f;
  float average_ms = 0.0f;
  std::uint32_t samples = 0;  // saturates

  // Folds one tick's duration in.
  void record(float ms);

  friend bool operator==(const OrchardStageProfile&, const OrchardStageProfile&) = default;
};

struct OrchardTickProfile {
  OrchardStageProfile resolve_cached_frame;
  OrchardStageProfile wind_particle_step;
  OrchardStageProfile render;
  OrchardStageProfile popup_sync;
  std::size_t tree_count = 0;
  std::uint32_t tick_count = 0;  // saturates

  friend bool operator==(const OrchardTickProfile&, const OrchardTickProfile&) = default;
};

struct OrchardMotion {
  std::optional<ActiveDrag> active_drag;
  PointerTool pointer_tool = PointerTool::WateringCan;
  CursorState cursors;
  OrchardTickProfile tick_profile;
  // The render pass's lists, kept between ticks.
  RenderPassScratch render_scratch;
  // What the watering drops collide with, rebuilt every tick they move.
  bridge::watering::WaterCollisionScene watering_scene;
  // Where a scripted run puts the pointer instead of the window system's.
  std::optional<Point> forced_pointer;
  // The pace the timer runs the tick at; the tick's time step follows it.
  TickPace pace = TickPace::Frames;
  // Sets the cursor the tick chose; called only when it changed.
  std::function<void(const CursorChoice&)> set_cursor;
};

}  // namespace app
