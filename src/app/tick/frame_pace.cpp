/*
 * Decides how fast the frame tick runs. frame_reason ranks what in the application state and the
 * motion still needs frames, and tick_pace turns that reason into a pace. awake_after_tick extends
 * the awake deadline on CPU adapters. plan_frame_timers ties these together after each tick,
 * computing the reason once and feeding it to both the deadline and the pace.
 */
#include "app/tick/frame_pace.hpp"

#include <algorithm>
#include <cmath>

#include "app/tick/tick.hpp"

namespace app {

namespace {

// Checks offset and velocity on both axes; the negated <= comparison makes a NaN count as still
// moving.
bool push_spring_at_rest(const OrchardTreeRecord& record) {
  for (int axis = 0; axis < 2; ++axis) {
    // NaN never comes to rest.
    if (!(std::fabs(record.push_offset[axis]) <= kPushSpringRestGap)) return false;
    if (!(std::fabs(record.push_velocity[axis]) <= kPushSpringRestGap)) return false;
  }
  return true;
}

// The first thing a tree shows that the user did or sees change.
FrameReason tree_change_reason(const AppState& state) {
  // Scans every tree and keeps the lowest-valued reason seen, so the ranking follows the enum's
  // declaration order rather than map order. None is the lowest value of all, which is why it is
  // checked explicitly before comparing.
  FrameReason found = FrameReason::None;
  auto note = [&found](FrameReason reason) {
    if (found == FrameReason::None || reason < found) found = reason;
  };
  for (const auto& [id, record] : state.tree_records) {
    if (record.displayed.canopy_brush) note(FrameReason::CanopyBrush);
    if (record.watered_until) note(FrameReason::TreeWatered);
    if (!push_spring_at_rest(record)) note(FrameReason::TreePushed);
    if (record.displayed.still_easing_toward(record.target)) note(FrameReason::TreeChanging);
    if (record.popup_visible) note(FrameReason::PopupShown);
  }
  return found;
}

}  // namespace

std::string_view frame_reason_name(FrameReason reason) {
  switch (reason) {
    case FrameReason::None:
      return "none";
    case FrameReason::PointerTool:
      return "pointer tool";
    case FrameReason::Drag:
      return "drag";
    case FrameReason::WateringDrops:
      return "watering drops";
    case FrameReason::Hover:
      return "hover";
    case FrameReason::CanopyBrush:
      return "canopy brush";
    case FrameReason::TreeWatered:
      return "tree watered";
    case FrameReason::TreePushed:
      return "tree pushed";
    case FrameReason::TreeChanging:
      return "tree changing";
    case FrameReason::PopupShown:
      return "popup shown";
    case FrameReason::ScreenshotHidden:
      return "screenshot hidden";
    case FrameReason::PanelFade:
      return "panel fade";
    case FrameReason::SavedOrchardWindow:
      return "saved orchard window";
    case FrameReason::DebugMode:
      return "debug mode";
    case FrameReason::DecorationRedraw:
      return "decoration redraw";
    case FrameReason::Trees:
      return "trees";
    case FrameReason::OverlayShown:
      return "overlay shown";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

FrameReason frame_reason(const AppState& state, const OrchardMotion& motion) {
  // The checks follow the enum's order and return at the first that holds; e.g. a hovered tree
  // that is also still easing reports Hover.
  if (state.watering_session_id || state.hair_dryer_session_id) return FrameReason::PointerTool;
  if (motion.active_drag) return FrameReason::Drag;
  if (!state.watering_particles.particles.empty()) return FrameReason::WateringDrops;
  if (state.hovered_session_id) return FrameReason::Hover;
  if (const FrameReason tree = tree_change_reason(state); tree != FrameReason::None) return tree;
  // Detection must go on to bring the trees back in time.
  if (state.trees_hidden_for_screenshot) return FrameReason::ScreenshotHidden;
  // The next tree must appear at the alpha it would have had; NaN never settles.
  if (!(std::abs(1.0 - state.panel_alpha) <= kSettledPanelAlphaGap)) return FrameReason::PanelFade;
  // The hook is an optional callback; an empty one counts as no saved-orchard window.
  if (state.hooks.saved_orchard_viewer_exists && state.hooks.saved_orchard_viewer_exists(state)) {
    return FrameReason::SavedOrchardWindow;
  }
  if (state.debug_mode) return FrameReason::DebugMode;
  if (watering_particle_views_need_redraw(state)) return FrameReason::DecorationRedraw;
  // Any remaining tree record yields Trees, the only reason a CPU adapter may slow down to the
  // ambient pace.
  if (!state.tree_records.empty()) return FrameReason::Trees;
  // The tick that clears the surface and orders the panel out must come.
  if (state.orchard && (state.orchard->ordered_in || state.orchard->drawn)) {
    return FrameReason::OverlayShown;
  }
  return FrameReason::None;
}

TickPace tick_pace(AdapterKind adapter, FrameReason reason, bool awake) {
  // An awake tick always runs at the full rate, whatever the reason.
  if (awake) return TickPace::Frames;
  switch (reason) {
    case FrameReason::None:
      return TickPace::Rest;
    case FrameReason::Trees:
      // Only a CPU adapter slows down swaying trees; every other adapter kind keeps full frames.
      return adapter == AdapterKind::Cpu ? TickPace::Ambient : TickPace::Frames;
    default:
      return TickPace::Frames;
  }
}

Instant awake_after_tick(AdapterKind adapter, FrameReason reason, Instant now,
                         Instant awake_until) {
  // Only a CPU adapter extends the deadline, and only for a reason that asks for full frames
  // (neither None nor Trees).
  if (adapter != AdapterKind::Cpu) return awake_until;
  if (tick_pace(adapter, reason, false) != TickPace::Frames) return awake_until;
  // max keeps a later deadline already set by input. E.g. awake_until 0 and a Hover tick at 10 s
  // give 11 s; a Trees tick at 10.5 s still runs at full frames, and one at 11.2 s drops to
  // ambient.
  return std::max(awake_until, now + kWakeLinger);
}

FrameTimerPlan plan_frame_timers(const AppState& state, const OrchardMotion& motion, Instant now,
                                 Instant awake_until, AdapterKind adapter) {
  const FrameReason reason = frame_reason(state, motion);
  FrameTimerPlan plan;
  plan.awake_until = awake_after_tick(adapter, reason, now, awake_until);
  // Uses the extended deadline, so on a CPU adapter the tick that found a full-rate reason is
  // already awake itself.
  plan.pace = tick_pace(adapter, reason, now < plan.awake_until);
  // Independent of the pace: the drops' redraw timer is requested whenever their view needs a
  // redraw.
  plan.particles = watering_particle_views_need_redraw(state);
  return plan;
}

}  // namespace app
