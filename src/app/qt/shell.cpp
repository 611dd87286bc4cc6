/*
 * Connects the application state to Qt. The shell owns the window system and the delegate, and
 * registers its own action bodies on the delegate. It paints watering drops and debug overlays
 * through the window system's decoration painter. Overlay pointer events are routed into the
 * orchard's hit testing and dragging while the state is borrowed. Context menus found during that
 * borrow are shown only after it ends, and their items send actions back through the delegate. An
 * application-wide event filter wakes the delegate, reports palette changes as a dark or light
 * preference, and records left and right presses on native windows.
 */
#include "app/qt/shell.hpp"

#include "app/qt/debug_windows.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/placement.hpp"
#include "app/orchard/visibility.hpp"
#include "app/pointer/hit_testing.hpp"
#include "app/pointer/pointer_tools.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/particles_paint.hpp"
#include "app/qt/popup_window.hpp"
#include "app/qt/qt_coordinates.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "app/shell/click_records.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/startup/organism_scene_renderer.hpp"

namespace app::qt {

// --- Overlay renderer ----------------------------------------------------------

std::unique_ptr<OverlayRenderer> create_organism_overlay_renderer(
    const std::shared_ptr<const render::organism::GraphicsContext>& context,
    windowing::OverlayPanel& panel, double width, double height, double backing_scale) {
  // Only a Qt panel can supply a present target, so a null context or a panel of another window
  // system returns null and the overlay gets no renderer.
  auto* qt_panel = dynamic_cast<QtOverlayPanel*>(&panel);
  if (context == nullptr || qt_panel == nullptr) return nullptr;
  auto whole = [](double v) {
    // Rounds each dimension to a whole pixel count of at least 1, so 0.4 gives 1 and 799.6 gives
    // 800; a zero or negative size still makes a 1 by 1 surface.
    return static_cast<std::uint32_t>(std::max(std::lround(std::max(v, 1.0)), 1L));
  };
  auto made = render::organism::OrganismRenderer::create(
      *context, qt_panel->present_target(), whole(width), whole(height), backing_scale);
  // A failed create is reported once on standard error and yields null rather than an error, so
  // the caller goes on without drawing.
  if (!made.ok()) {
    std::fputs(fmt::format("orchard renderer could not be created: {}\n", made.error().to_string())
                   .c_str(),
               stderr);
    return nullptr;
  }
  // The scene renderer keeps the shared context alongside the organism renderer that was made from
  // it.
  return std::make_unique<OrganismSceneRenderer>(context, std::move(made).value());
}

// --- Appearance ----------------------------------------------------------------

bool palette_prefers_dark(const QPalette& palette) {
  // Dark means the window background is less light than its text, as with a near-black window and
  // white text; equal lightness counts as light.
  return palette.color(QPalette::Window).lightness() <
         palette.color(QPalette::WindowText).lightness();
}

bool system_prefers_dark() { return palette_prefers_dark(QGuiApplication::palette()); }

// --- Shell -----------------------------------------------------------------------

QtShell::QtShell()
    : window_system_(std::make_shared<QtWindowSystem>()),
      delegate_(std::make_unique<PelorinRaduvurorAppDelegate>(own_motion_)) {
  // The shell's own motion state is used until start-up hands in one of its own; use_motion also
  // points the delegate at it and installs the cursor hook.
  use_motion(own_motion_);
  // The painter returns whether it drew anything, so the window system can tell an empty
  // decoration pass from a drawn one.
  window_system_->set_decoration_painter([this](QPainter& painter, const QSizeF& size) {
    bool drew = false;
    with_app_state_shared([&](const AppState& state) {
      // Drops are drawn only while particles exist; their positions come from the seconds elapsed
      // since the state's start instant on the state's own clock.
      if (!state.watering_particles.particles.empty()) {
        double now = std::chrono::duration<double>(state.clock.now() - state.start_instant).count();
        paint_drop_ovals(painter,
                         watering_drop_ovals(state.watering_particles, now,
                                             state.tuning.interaction, state.debug_mode),
                         size.height());
        drew = true;
      }
      // The overlay's real input region, as the view last set it.
      const QtOverlayPanel* panel = window_system_->current_overlay();
      // The debug overlays are told whether the overlay currently takes the mouse; a missing panel
      // or view counts as not accepting.
      const bool accepting =
          panel != nullptr && panel->view() != nullptr && !panel->view()->ignores_mouse();
      // Debug painting runs whether or not drops were drawn, and the or keeps drew true if either
      // of them painted.
      drew = DebugWindows::paint_debug_overlays(painter, size, state, accepting) || drew;
    });
    return drew;
  });
  register_bodies();
  // The filter is installed on qApp so it sees events for every object, which eventFilter needs
  // for waking, palette changes and click records.
  qApp->installEventFilter(this);
}

QtShell::~QtShell() {
  // The filter is removed only while the QApplication still exists.
  if (qApp != nullptr) qApp->removeEventFilter(this);
  if (open_menu_ != nullptr) {
    // The menu is disconnected first so that its signals cannot reach this shell while the menu is
    // being deleted.
    QObject::disconnect(open_menu_, nullptr, this, nullptr);
    delete open_menu_;
  }
}

void QtShell::use_motion(OrchardMotion& motion) {
  // Later pointer events and the cursor hook use this motion through a raw pointer, so it has to
  // outlive its use by the shell.
  motion_ = &motion;
  delegate_->set_motion(motion);
  // The tick chooses a cursor through this hook, and set_cursor applies that choice to the overlay
  // view.
  motion.set_cursor = [this](const CursorChoice& choice) { set_cursor(choice); };
}

void QtShell::fill_hooks(AppHooks& hooks,
                         std::shared_ptr<const render::organism::GraphicsContext> context) {
  // Overlay pointer events go to handle_pointer, which borrows the state itself.
  hooks.overlay_pointer_handler = [this](const windowing::PointerEvent& event) {
    handle_pointer(event);
  };
  // Without a GPU context this function does not set the renderer hook.
  if (context != nullptr) {
    // The lambda holds its own copy of the shared pointer, which keeps the context alive for every
    // later panel.
    hooks.create_overlay_renderer = [context](windowing::OverlayPanel& panel, double width,
                                              double height, double backing_scale) {
      return create_organism_overlay_renderer(context, panel, width, height, backing_scale);
    };
  }
}

void QtShell::register_bodies() {
  // Each body maps an action id to one orchard command on the context's state; the commands that
  // touch dragging or the cursor also receive the motion.
  PelorinRaduvurorAppDelegate& d = *delegate_;
  d.set_body(ActionId::Noop, [](ActionContext&) {});
  d.set_body(ActionId::RefreshNow, [](ActionContext& c) { refresh_with_repair_audit(c.state); });
  d.set_body(ActionId::ToggleInteractableTrees,
             [](ActionContext& c) { toggle_interactable_trees(c.state, &c.motion); });
  d.set_body(ActionId::ToggleAlignTreesWithBottomOfWindow, [](ActionContext& c) {
    toggle_align_trees_with_bottom_of_window(c.state, &c.motion);
  });
  d.set_body(ActionId::ToggleHideTreesInScreenCapture,
             [](ActionContext& c) { toggle_hide_trees_in_screen_capture(c.state, &c.motion); });
  // The five conversation actions share run_conversation_menu_action and differ only in the
  // operation they pass to it.
  d.set_body(ActionId::PinConversation, [](ActionContext& c) {
    run_conversation_menu_action(c.state, pin_conversation_only);
  });
  d.set_body(ActionId::UnpinConversation, [](ActionContext& c) {
    run_conversation_menu_action(c.state, unpin_conversation_only);
  });
  d.set_body(ActionId::HideConversation, [](ActionContext& c) {
    run_conversation_menu_action(c.state, hide_conversation_for_session);
  });
  d.set_body(ActionId::UnhideConversation, [](ActionContext& c) {
    run_conversation_menu_action(c.state, remove_hidden_mark_for_session);
  });
  d.set_body(ActionId::ShowAndPinConversation, [](ActionContext& c) {
    run_conversation_menu_action(c.state, show_and_pin_conversation);
  });
  d.set_body(ActionId::IncreaseVisibleTreeCount,
             [](ActionContext& c) { increase_visible_tree_count(c.state); });
  d.set_body(ActionId::DecreaseVisibleTreeCount,
             [](ActionContext& c) { decrease_visible_tree_count(c.state); });
  d.set_body(ActionId::OrganizeVisibleTrees,
             [](ActionContext& c) { organize_visible_trees_action(c.state); });
  // The new tool is read from the sender's tag, so the control that triggers this action has to
  // carry the tool in its tag.
  d.set_body(ActionId::PointerToolChanged,
             [](ActionContext& c) { pointer_tool_changed(c.state, c.motion, c.sender.tag); });
}

void QtShell::handle_pointer(const windowing::PointerEvent& event) {
  using Kind = windowing::PointerEvent::Kind;
  // Both results are captured inside the borrow and acted on after it, so no menu opens while the
  // state is held.
  std::optional<ContextMenuModel> menu;
  std::function<void()> show_saved_menu;
  with_app_state([&](AppState& state) {
    switch (event.kind) {
      case Kind::LeftDown:
        // A left press passes on the click count, so double clicks can be told apart, and it is
        // stamped with the state clock's time.
        orchard_mouse_down(state, *motion_, event.location, event.click_count, state.clock.now());
        break;
      case Kind::LeftDragged:
        apply_active_drag_to_screen_point(state, *motion_, event.location);
        break;
      case Kind::LeftUp:
        orchard_mouse_up(state, *motion_);
        break;
      case Kind::RightDown: {
        // A right press resolves to a conversation menu, a saved-tree menu, or neither; when it is
        // neither, nothing opens.
        OrchardContextMenuRequest request = orchard_right_mouse_down(state, event.location);
        if (auto* conversation = std::get_if<ConversationMenuRequest>(&request)) {
          menu = conversation->menu;
        } else if (auto* saved = std::get_if<SavedTreeMenuRequest>(&request)) {
          // The saved-tree hook is optional; when it is set, it returns a closure that shows the
          // menu later, outside the borrow.
          if (show_saved_tree_menu) {
            show_saved_menu = show_saved_tree_menu(state, saved->saved_tree_id, event.location);
          }
        }
        break;
      }
      case Kind::ScrollWheel:
        // Over the orchard window's viewer the wheel scrolls the saved trees.
        if (saved_orchard_panel::saved_orchard_pointer_over_viewer(state, event.location)) {
          saved_orchard_panel::saved_orchard_scroll_wheel(state, event.scroll_delta_x,
                                                          event.scroll_delta_y);
        }
        break;
    }
  });
  // The saved-tree closure runs before the conversation menu is shown, although a single event
  // sets at most one of the two.
  if (show_saved_menu) show_saved_menu();
  // The menu opens after the borrow ended, and without an event loop of its
  // own: its items reach the delegate from the main loop.
  if (menu) show_context_menu(*menu, event.location);
}

QMenu* QtShell::show_context_menu(const ContextMenuModel& model, Point at) {
  // Only one menu is tracked, so a menu that is still open is disconnected and deleted before the
  // new one replaces it.
  if (open_menu_ != nullptr) {
    QObject::disconnect(open_menu_, nullptr, this, nullptr);
    delete open_menu_;
  }
  auto* menu = new QMenu();
  open_menu_ = menu;
  menu->setTitle(QString::fromStdString(model.title));
  for (const ContextMenuItem& item : model.items) {
    QAction* entry = menu->addAction(QString::fromStdString(item.title));
    // An item whose action name maps to no ActionId keeps its entry but gets no connection, so
    // choosing it does nothing.
    std::optional<ActionId> id = action_from_name(context_menu_selector(item.action));
    if (!id) continue;
    ActionId action = *id;
    QObject::connect(entry, &QAction::triggered, this, [this, action, entry] {
      // The chosen QAction is passed as the sender, with tag 0 and no extra value.
      delegate_->perform(action, ActionSender{entry, 0, std::nullopt});
    });
  }
  // aboutToHide clears open_menu_ only while it still points at this menu, so a newer menu stays
  // tracked.
  QObject::connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    // Deleted from the main loop once its chosen action has run.
    menu->deleteLater();
    if (open_menu_ == menu) open_menu_ = nullptr;
  });
  // popup returns at once; the screen point is converted to Qt coordinates first.
  menu->popup(to_qt(at).toPoint());
  return menu;
}

void QtShell::set_cursor(const CursorChoice& choice) {
  QtOverlayPanel* overlay = window_system_->current_overlay();
  // With no overlay or no view, the cursor choice is dropped.
  if (overlay == nullptr || overlay->view() == nullptr) return;
  QCursor cursor;
  switch (choice.kind) {
    case CursorKind::ClosedHand:
      cursor = QCursor(Qt::ClosedHandCursor);
      break;
    case CursorKind::WateringFrame:
    case CursorKind::HairDryer:
      // An image cursor needs a non-empty image; otherwise the default-constructed QCursor, an
      // arrow, is applied.
      if (choice.image != nullptr && choice.image->width > 0 && choice.image->height > 0) {
        const CursorImage& image = *choice.image;
        // The QImage wraps the RGBA bytes at 4 bytes per pixel, so a row 32 pixels wide has a
        // 128-byte stride.
        QImage picture(image.rgba.data(), static_cast<int>(image.width),
                       static_cast<int>(image.height), static_cast<qsizetype>(image.width) * 4,
                       QImage::Format_RGBA8888);
        // copy() gives the pixmap pixels of its own, apart from the buffer that image.rgba holds;
        // the hot spot is given in image pixels.
        cursor = QCursor(QPixmap::fromImage(picture.copy()), static_cast<int>(image.hot_spot_x),
                         static_cast<int>(image.hot_spot_y));
      }
      break;
    case CursorKind::Arrow:
    case CursorKind::None:
      cursor = QCursor(Qt::ArrowCursor);
      break;
  }
  overlay->view()->setCursor(cursor);
}

namespace {

// The window's role as the click diagnostics name it, and its stacking level.
std::pair<std::string, std::int64_t> window_class_and_level(QWidget& window) {
  // The three known window classes are recognised by type and get fixed levels; any other window
  // gets its Qt class name, with 3 if it stays on top and 0 otherwise.
  if (dynamic_cast<PelorinRaduvurorOrchardView*>(&window) != nullptr) {
    return {"PelorinRaduvurorOrchardView", 4};
  }
  if (dynamic_cast<PelorinRaduvurorPopupWindow*>(&window) != nullptr) {
    return {"PelorinRaduvurorPopupWindow", 28};
  }
  if (dynamic_cast<PelorinRaduvurorControlWindow*>(&window) != nullptr) {
    return {"PelorinRaduvurorControlWindow", 0};
  }
  bool on_top = window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  return {window.metaObject()->className(), on_top ? 3 : 0};
}

}  // namespace

void QtShell::record_window_click(QObject* watched) {
  // This is only called for window-type objects, so the static cast to QWindow holds.
  auto* window = static_cast<QWindow*>(watched);
  QWidget* widget = nullptr;
  // The widget that owns this native window is found by matching window handles; if none matches,
  // the record keeps only the QWindow's class name and the default level.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowHandle() == window) {
      widget = top;
      break;
    }
  }
  LumivaleClickRecord record;
  if (widget != nullptr) {
    auto [window_class, level] = window_class_and_level(*widget);
    record.window_class = std::move(window_class);
    record.window_level = level;
  } else {
    record.window_class = window->metaObject()->className();
  }
  record.window_title = window->title().toStdString();
  // The cursor's position at recording time is taken in screen points, not the event's own
  // position.
  record.mouse_location = to_screen_points(QPointF(QCursor::pos()));
  record.recorded_at = std::chrono::steady_clock::now();
  record_lumivale_click(std::move(record));
}

namespace {

// Events after which something may have to move or be redrawn: input in any
// of our windows, and a window of ours shown, hidden, resized or exposed.
bool may_need_frames(const QObject& watched, const QEvent& event) {
  // Any input event counts, whichever object receives it; other events count only on window
  // objects.
  if (event.isInputEvent()) return true;
  if (!watched.isWindowType()) return false;
  switch (event.type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::FocusIn:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool QtShell::eventFilter(QObject* watched, QEvent* event) {
  // Each such event wakes the delegate; this check runs first and never consumes the event.
  if (may_need_frames(*watched, *event)) delegate_->wake();
  // Palette changes are reported only from the application object, so one change gives one report.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
    delegate_->system_theme_changed(system_prefers_dark());
  }
  if (event->type() == QEvent::MouseButtonPress && watched->isWindowType()) {
    // Presses arrive at the native window first: one record per press, and
    // the event goes on unchanged.
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Presses of the middle button or any other button are not recorded.
    if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
      record_window_click(watched);
    }
  }
  // The base filter is called last, which lets every event continue.
  return QObject::eventFilter(watched, event);
}

}  // namespace app::qt
