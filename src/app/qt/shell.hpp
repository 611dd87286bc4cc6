#pragma once

// The application's Qt side in one place: the window system, the pointer's
// state, the delegate with the shell's own action bodies, the overlay's
// pointer events routed into hit testing and dragging, the cursors, the
// tree context menu, the drops painted above the trees, the overlay renderer
// on the GPU, and the appearance observer. Start-up builds one after the
// QApplication and hands its hooks to the application state.

#include <QObject>
#include <QPoint>
#include <memory>
#include <optional>

#include "app/orchard/app_state.hpp"
#include "app/orchard/overlay.hpp"
#include "app/pointer/context_menu.hpp"
#include "app/pointer/cursors.hpp"
#include "app/qt/delegate.hpp"
#include "app/qt/qt_window_system.hpp"
#include "app/tick/motion_state.hpp"
#include "app/tick/render_pass.hpp"
#include "render/organism.hpp"

class QMenu;
class QPalette;

namespace app::qt {

// Makes the renderer of a Qt overlay panel; a panel of another window
// system, or a GPU that refuses the surface, gives none (with one line on
// standard error), and the orchard goes on without drawing.
std::unique_ptr<OverlayRenderer> create_organism_overlay_renderer(
    const std::shared_ptr<const render::organism::GraphicsContext>& context,
    windowing::OverlayPanel& panel, double width, double height, double backing_scale);

// Whether the platform's palette is a dark one (light text on a dark window).
bool palette_prefers_dark(const QPalette& palette);
// The application palette's answer.
bool system_prefers_dark();

class QtShell : public QObject {
 public:
  QtShell();
  ~QtShell() override;

  const std::shared_ptr<QtWindowSystem>& window_system() const { return window_system_; }
  PelorinRaduvurorAppDelegate& delegate() { return *delegate_; }
  // The pointer's state: the shell's own until start-up hands its own.
  OrchardMotion& motion() { return *motion_; }
  void use_motion(OrchardMotion& motion);

  // Fills the hooks the application state needs of the window system: the
  // overlay's pointer events and, with a GPU context, its renderer.
  void fill_hooks(AppHooks& hooks,
                  std::shared_ptr<const render::organism::GraphicsContext> context = nullptr);

  // A pointer event of the overlay (borrows the state).
  void handle_pointer(const windowing::PointerEvent& event);
  // Sets the cursor the tick chose on the overlay.
  void set_cursor(const CursorChoice& choice);
  // Pops the tree menu up at a screen point without a nested event loop;
  // its items send their action to the delegate.
  QMenu* show_context_menu(const ContextMenuModel& model, Point at);
  // The menu shown last, while it is open.
  QMenu* open_context_menu() const { return open_menu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void register_bodies();
  // A left or right press reached one of our windows.
  void record_window_click(QObject* window);

  std::shared_ptr<QtWindowSystem> window_system_;
  OrchardMotion own_motion_;
  OrchardMotion* motion_ = &own_motion_;
  std::unique_ptr<PelorinRaduvurorAppDelegate> delegate_;
  QMenu* open_menu_ = nullptr;
};

}  // namespace app::qt
