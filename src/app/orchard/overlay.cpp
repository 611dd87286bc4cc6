/*
 * Picks the screen the orchard overlay lives on and keeps one overlay panel sized to a screen's
 * frame. A panel already on that frame is reused: its renderer's backing scale is refreshed and
 * the panel is ordered front again if it was ordered out. On any other frame the old overlay is
 * dropped, and dropping it closes it. A new panel and renderer are then built from the preferences
 * and hooks.
 */
#include "app/orchard/overlay.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/orchard/app_state.hpp"

namespace app {

windowing::Screen overlay_or_main_screen(const AppState& state) {
  if (state.orchard && state.orchard->panel) {
    // The panel may report no screen, and then the main screen stands in.
    if (auto screen = state.orchard->panel->screen()) return *screen;
  }
  return state.window_system->main_screen();
}

void ensure_orchard_window_for_screen(AppState& state, const windowing::Screen& screen) {
  const Rect frame = screen.frame;
  if (state.orchard && state.orchard->panel) {
    OrchardOverlay& overlay = *state.orchard;
    if (overlay.panel->frame() == frame) {
      if (overlay.renderer) overlay.renderer->set_backing_scale(overlay.panel->backing_scale());
      // ordered_in spares a repeated order_front on every call while the panel already stands in
      // front.
      if (!overlay.ordered_in) {
        overlay.panel->order_front();
        overlay.ordered_in = true;
      }
      return;
    }
  }
  // Another frame (a new resolution or arrangement, another screen): a new
  // panel of the new size.
  state.orchard.reset();

  windowing::OverlayPanelSpec spec;
  spec.frame = frame;
  spec.titled = state.cua_mode;
  if (state.cua_mode) spec.title = fmt::format("{} orchard", state.display_name);
  // Hiding trees from screen capture makes the panel unshareable; otherwise capture sees it
  // read-only.
  spec.sharing = state.state_store.preferences.hide_trees_in_screen_capture
                     ? windowing::SharingType::None
                     : windowing::SharingType::ReadOnly;
  spec.on_pointer = state.hooks.overlay_pointer_handler;

  OrchardOverlay overlay;
  overlay.panel = state.window_system->create_overlay_panel(spec);
  overlay.panel->order_front();
  if (state.hooks.create_overlay_renderer) {
    // The renderer is given at least 1×1 points, so a zero-sized frame never reaches it.
    overlay.renderer = state.hooks.create_overlay_renderer(
        *overlay.panel, std::max(frame.width, 1.0), std::max(frame.height, 1.0),
        overlay.panel->backing_scale());
  }
  overlay.ordered_in = true;
  overlay.ignores_mouse = true;
  // A fresh panel holds nothing yet, so drawn starts false.
  overlay.drawn = false;
  state.orchard = std::move(overlay);
}

}  // namespace app
