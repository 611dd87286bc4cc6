#pragma once

// How often the frame tick runs. A frame costs a wake-up of the main thread
// and, with trees, a GPU frame; while nothing on screen moves or can start
// moving on its own, the tick only has to take the tracker's snapshots and
// the tuning's reloads, which a slow tick does as well. An input event or an
// action brings the frame rate back at once, and a snapshot that brings a
// tree brings it back at the next slow tick.
//
// On a CPU adapter trees that only sway (sway, flutter, wind, leaf springs at
// rest) are drawn at the ambient pace (tick_pace.hpp); whatever the user does
// or sees change keeps the full frame rate.

#include <chrono>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/tick/motion_state.hpp"
#include "app/tick/tick_pace.hpp"

namespace app {

// After an input event or an action the tick keeps the frame rate this long,
// for whatever takes more than one tick to settle.
inline constexpr std::chrono::milliseconds kWakeLinger{1000};
// The panel's alpha counts as settled this close to opaque (a quarter of one
// step of an 8-bit alpha).
inline constexpr double kSettledPanelAlphaGap = 1.0 / 1024.0;
// A tree's push spring counts as at rest within this offset and speed (tree
// units, a fraction of a point on screen).
inline constexpr float kPushSpringRestGap = 1.0f / 1024.0f;

// Why the tick must run: the first reason that holds. Every reason but Trees
// and None asks for the full frame rate on every adapter.
enum class FrameReason {
  None,
  PointerTool,         // the watering can or the hair dryer is at work
  Drag,                // a tree is being dragged
  WateringDrops,       // drops are still falling
  Hover,               // a tree is hovered
  CanopyBrush,         // the pointer brushes a tree's leaves
  TreeWatered,         // a tree's watering still holds
  TreePushed,          // a tree still swings back from a push (a drag, a blocked kick)
  TreeChanging,        // a tree still eases toward a new look (new state, event, growth)
  PopupShown,          // a tree's popup shows or fades
  ScreenshotHidden,    // trees are hidden while a screenshot tool shows
  PanelFade,           // the overlay's alpha is still easing back
  SavedOrchardWindow,  // the orchard window of saved trees is open
  DebugMode,           // the debug windows and overlays follow every tick
  DecorationRedraw,    // the drops' view is redrawn at 60 Hz
  Trees,               // trees stand (desktop, saved or preview) and only sway
  OverlayShown,        // no tree, but the overlay is still in or still shows a frame
};

std::string_view frame_reason_name(FrameReason reason);

// What of the state keeps the tick running.
FrameReason frame_reason(const AppState& state, const OrchardMotion& motion);

// The pace after a tick whose first reason is `reason`. `awake` while an
// input event or an action lingers (and, on a CPU adapter, a change the user
// saw: see awake_after_tick): the full rate. Trees that only sway: the full
// rate on a GPU, the ambient pace on a CPU adapter. No reason: rest.
TickPace tick_pace(AdapterKind adapter, FrameReason reason, bool awake);

// Until when the tick stays awake after a tick with `reason`. On a CPU
// adapter a change the user sees keeps the full rate kWakeLinger past its
// end, as an input event does: leaves and branches still swing back after
// the pointer or the water left. On a GPU the trees keep the full rate
// anyway; `awake_until` is kept.
Instant awake_after_tick(AdapterKind adapter, FrameReason reason, Instant now, Instant awake_until);

struct FrameTimerPlan {
  TickPace pace = TickPace::Frames;
  // The drops' 60 Hz redraw.
  bool particles = false;
  // Awake until then (awake_after_tick).
  Instant awake_until{};

  friend bool operator==(const FrameTimerPlan&, const FrameTimerPlan&) = default;
};

// The timers after a tick: the pace the state asks for on this adapter,
// awake until `awake_until` or as awake_after_tick extends it; the redraw
// timer only while the drops' view needs it.
FrameTimerPlan plan_frame_timers(const AppState& state, const OrchardMotion& motion, Instant now,
                                 Instant awake_until, AdapterKind adapter = AdapterKind::Gpu);

}  // namespace app
