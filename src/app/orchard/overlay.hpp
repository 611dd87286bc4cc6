#pragma once

// The orchard's overlay panel: one transparent panel over a whole screen
// into which every desktop tree is drawn, with the renderer bound to it.

#include <memory>

#include "app/windowing/geometry.hpp"
#include "app/windowing/windowing.hpp"

namespace app {

struct AppState;

// What draws into the overlay panel. The renderer is made by whoever owns
// the GPU side (AppHooks::create_overlay_renderer); without one the panel is
// only positioned (headless runs).
class OverlayRenderer {
 public:
  virtual ~OverlayRenderer() = default;
  // Called on every ensure; cheap when the scale did not change.
  virtual void set_backing_scale(double scale) = 0;
};

struct OrchardOverlay {
  OrchardOverlay() = default;
  OrchardOverlay(OrchardOverlay&&) = default;
  OrchardOverlay& operator=(OrchardOverlay&& other) noexcept {
    release();
    renderer = std::move(other.renderer);
    panel = std::move(other.panel);
    ordered_in = other.ordered_in;
    ignores_mouse = other.ignores_mouse;
    drawn = other.drawn;
    return *this;
  }
  ~OrchardOverlay() { release(); }

  // The panel is closed first, then the renderer released, then the panel
  // freed: the renderer's surface never outlives a window it still draws to.
  void release() {
    if (panel) panel->close();
    renderer.reset();
    panel.reset();
  }

  std::unique_ptr<OverlayRenderer> renderer;
  std::unique_ptr<windowing::OverlayPanel> panel;
  bool ordered_in = true;     // the panel was last ordered front
  bool ignores_mouse = true;  // the panel currently ignores mouse events
  bool drawn = false;         // something was drawn since the last clear
};

// The overlay panel's screen, or the main screen when there is no overlay or
// the panel has none.
windowing::Screen overlay_or_main_screen(const AppState& state);

// Makes sure the overlay exists and covers exactly `screen`'s frame: an
// overlay on another frame is closed and a new one made; an existing one
// only refreshes its renderer's backing scale and is ordered front again
// when it had been ordered out.
void ensure_orchard_window_for_screen(AppState& state, const windowing::Screen& screen);

}  // namespace app
