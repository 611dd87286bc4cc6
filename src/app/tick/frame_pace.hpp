#pragma once

// How often the frame tick runs. A frame costs a wake-up of the main thread
// and, with trees, a GPU frame; while nothing on screen moves or can start
// moving on its own, the tick only has to take the tracker's snapshots and
// the tuning's reloads, which a slow tick does as well. An input event or an
// action brings the frame rate back at once, and a snapshot that brings a
// tree brings it back at the next slow tick.

#include <chrono>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/tick/motion_state.hpp"

namespace app {

// The slow tick: a new tree shows at most this late.
inline constexpr std::chrono::milliseconds kIdleTickInterval{250};
// After an input event or an action the tick keeps the frame rate this long,
// for whatever takes more than one tick to settle.
inline constexpr std::chrono::milliseconds kWakeLinger{1000};
// The panel's alpha counts as settled this close to opaque (a quarter of one
// step of an 8-bit alpha).
inline constexpr double kSettledPanelAlphaGap = 1.0 / 1024.0;

// Why the tick must run at the frame rate: the first reason that holds.
enum class FrameReason {
  None,
  Trees,               // a tree stands (desktop, saved or preview)
  PointerTool,         // the watering can or the hair dryer is at work
  Drag,                // a tree is being dragged
  WateringDrops,       // drops are still falling
  Hover,               // a tree is hovered
  ScreenshotHidden,    // trees are hidden while a screenshot tool shows
  OverlayShown,        // the overlay is still in or still shows a frame
  PanelFade,           // the overlay's alpha is still easing back
  SavedOrchardWindow,  // the orchard window of saved trees is open
  DebugMode,           // the debug windows and overlays follow every tick
  DecorationRedraw,    // the drops' view is redrawn at 60 Hz
};

std::string_view frame_reason_name(FrameReason reason);

// What of the state keeps the tick at the frame rate.
FrameReason frame_reason(const AppState& state, const OrchardMotion& motion);

struct FrameTimerPlan {
  // The tick at the frame rate, or else at kIdleTickInterval.
  bool frames = true;
  // The drops' 60 Hz redraw.
  bool particles = false;

  friend bool operator==(const FrameTimerPlan&, const FrameTimerPlan&) = default;
};

// The timers after a tick or an event: frames while the state asks for them
// or until `awake_until`; the redraw timer only while the drops' view needs it.
FrameTimerPlan plan_frame_timers(const AppState& state, const OrchardMotion& motion, Instant now,
                                 Instant awake_until);

}  // namespace app
