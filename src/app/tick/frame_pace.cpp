#include "app/tick/frame_pace.hpp"

#include <cmath>

#include "app/tick/tick.hpp"

namespace app {

std::string_view frame_reason_name(FrameReason reason) {
  switch (reason) {
    case FrameReason::None:
      return "none";
    case FrameReason::Trees:
      return "trees";
    case FrameReason::PointerTool:
      return "pointer tool";
    case FrameReason::Drag:
      return "drag";
    case FrameReason::WateringDrops:
      return "watering drops";
    case FrameReason::Hover:
      return "hover";
    case FrameReason::ScreenshotHidden:
      return "screenshot hidden";
    case FrameReason::OverlayShown:
      return "overlay shown";
    case FrameReason::PanelFade:
      return "panel fade";
    case FrameReason::SavedOrchardWindow:
      return "saved orchard window";
    case FrameReason::DebugMode:
      return "debug mode";
    case FrameReason::DecorationRedraw:
      return "decoration redraw";
  }
  return "unknown";
}

FrameReason frame_reason(const AppState& state, const OrchardMotion& motion) {
  if (!state.tree_records.empty()) return FrameReason::Trees;
  if (state.watering_session_id || state.hair_dryer_session_id) return FrameReason::PointerTool;
  if (motion.active_drag) return FrameReason::Drag;
  if (!state.watering_particles.particles.empty()) return FrameReason::WateringDrops;
  if (state.hovered_session_id) return FrameReason::Hover;
  // Detection must go on to bring the trees back in time.
  if (state.trees_hidden_for_screenshot) return FrameReason::ScreenshotHidden;
  // The tick that clears the surface and orders the panel out must come.
  if (state.orchard && (state.orchard->ordered_in || state.orchard->drawn)) {
    return FrameReason::OverlayShown;
  }
  // The next tree must appear at the alpha it would have had; NaN never settles.
  if (!(std::abs(1.0 - state.panel_alpha) <= kSettledPanelAlphaGap)) return FrameReason::PanelFade;
  if (state.hooks.saved_orchard_viewer_exists && state.hooks.saved_orchard_viewer_exists(state)) {
    return FrameReason::SavedOrchardWindow;
  }
  if (state.debug_mode) return FrameReason::DebugMode;
  if (watering_particle_views_need_redraw(state)) return FrameReason::DecorationRedraw;
  return FrameReason::None;
}

FrameTimerPlan plan_frame_timers(const AppState& state, const OrchardMotion& motion, Instant now,
                                 Instant awake_until) {
  FrameTimerPlan plan;
  plan.frames = now < awake_until || frame_reason(state, motion) != FrameReason::None;
  plan.particles = watering_particle_views_need_redraw(state);
  return plan;
}

}  // namespace app
