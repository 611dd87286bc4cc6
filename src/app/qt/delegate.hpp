#pragma once

// The application delegate: the one target of every menu item, control,
// timer and window notification. Each action is a thin entry that borrows
// the application state from its slot and runs the body that the part of the
// shell owning the action registered; an action without a body does
// nothing. The delegate owns one QAction per menu action, shared by the menu
// bars of all control windows, with Ctrl in place of Command.

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/shell/actions.hpp"
#include "app/shell/main_menu.hpp"
#include "app/tick/motion_state.hpp"
#include "app/tick/tick_pace.hpp"
#include "app/windowing/windowing.hpp"

class QMenu;
class QMenuBar;
class QWidget;

namespace app::qt {

// Who sent an action: a control (with the row tag it carries) or a window.
struct ActionSender {
  QObject* object = nullptr;
  long tag = 0;
  std::optional<windowing::WindowId> window;
};

struct ActionContext {
  AppState& state;
  OrchardMotion& motion;
  const ActionSender& sender;
};

using ActionBody = std::function<void(ActionContext& context)>;

class PelorinRaduvurorAppDelegate : public QObject {
 public:
  // `motion` is the pointer's state beside the application state; it must
  // outlive the delegate's use of it (see set_motion).
  explicit PelorinRaduvurorAppDelegate(OrchardMotion& motion, QObject* parent = nullptr);
  ~PelorinRaduvurorAppDelegate() override;

  // Start-up may keep the pointer's state itself.
  void set_motion(OrchardMotion& motion) { motion_ = &motion; }
  OrchardMotion& motion() { return *motion_; }

  // --- The action table ------------------------------------------------------
  void set_body(ActionId id, ActionBody body);
  bool has_body(ActionId id) const;
  // Borrows the state exclusively and runs the body. Nothing happens (false)
  // without a state, while the state is borrowed (a nested event loop), or
  // without a body.
  bool perform(ActionId id, const ActionSender& sender = {});

  // The menu action of an id, made on first use and triggering `perform`.
  QAction* action(ActionId id);
  // The menu bar of a control window, built from the main menu model; every
  // bar shares the delegate's actions.
  QMenuBar* create_menu_bar(QWidget* parent);
  // The items kept for live titles, states and enabling, by title
  // ("Interactive Mode", ...); null before the first menu bar.
  QAction* kept_menu_item(std::string_view title) const;
  const std::string& display_name() const { return display_name_; }
  void set_display_name(std::string name) { display_name_ = std::move(name); }

  // --- Life cycle and windows -----------------------------------------------
  // Asks the worker for a plain refresh.
  void application_did_finish_launching();
  // A second launch or a reopen request: shows the dashboard when the state
  // is free. Always answers true.
  bool application_should_handle_reopen();
  // Closing the last window never quits.
  bool application_should_terminate_after_last_window_closed() const { return false; }
  // Tears the state down, then stops the update coordinator.
  void application_will_terminate();
  // The Quit item: tear-down, then the event loop ends with status 0.
  void terminate();

  // The system appearance changed: nothing happens unless it differs from
  // the one the windows were built for; then the themed windows are rebuilt
  // once and the dashboard refreshed.
  void system_theme_changed(bool prefers_dark);

  // A window is closing: forgotten now, or queued for the next tick while
  // the state is in use.
  void window_will_close(windowing::WindowId window);
  // A control window changed size (not during a live resize).
  void window_did_resize(windowing::WindowId window);

  // --- Timers -----------------------------------------------------------------
  // The frame tick, with the state borrowed exclusively; skipped while the
  // state is in use. Queued closed windows are forgotten first; afterwards
  // the timers take the pace the state asks for (see frame_pace.hpp).
  void tick();
  // The drops' redraw, with the state borrowed shared.
  void refresh_watering_particle_views();
  // Starts the repeating frame tick (it also fires while menus and modal
  // dialogs run their own event loops); the drops' redraw follows the
  // state from the first tick on.
  void start_timers(
      std::chrono::nanoseconds tick_interval,
      std::chrono::nanoseconds particle_interval = std::chrono::nanoseconds(16666667));
  // Something happened that may start motion (an input event, an action, a
  // window): the tick takes the frame rate again for a while. Does nothing
  // before the timers start or after they stopped.
  void wake();
  // Keeps the frame rate whatever the state (scripted runs count frames).
  void keep_frame_rate(bool always) { frames_always_ = always; }
  // The kind of device that draws the trees: on a CPU adapter trees that
  // only sway are drawn at the ambient pace.
  void set_adapter(AdapterKind adapter) { adapter_ = adapter; }
  // The pace the last tick chose (the full rate before the first).
  TickPace pace() const;
  QTimer& tick_timer() { return tick_timer_; }
  QTimer& particle_timer() { return particle_timer_; }
  // Whether the tick runs at the full frame rate (else at the ambient or the
  // slow idle pace).
  bool at_frame_rate() const;

  // --- Bodies of parts built elsewhere (each optional) ------------------------
  std::function<void(AppState&, OrchardMotion&)> tick_body;
  std::function<void(const AppState&, const OrchardMotion&)> particle_redraw_body;
  // Shows the dashboard (reopen).
  std::function<void(AppState&)> show_dashboard;
  // Rebuilds the dashboard, Settings and saved-orchard windows for a theme.
  std::function<void(AppState&, bool prefers_dark)> rebuild_themed_windows;
  // A control window was resized.
  std::function<void(AppState&, windowing::WindowId)> rebuild_after_resize;
  std::function<void()> shutdown_update_coordinator;
  // Ends the event loop; QCoreApplication::exit(0) when empty.
  std::function<void()> quit;

  // How many themed rebuilds ran (for the shell's own checks and tests).
  std::size_t theme_rebuilds() const { return theme_rebuilds_; }

 private:
  void perform_window_system_action(ActionId id);
  QMenu* build_menu(const MenuModel& model, QWidget* parent);
  void add_items(QMenu& menu, const std::vector<MenuItemModel>& items, QWidget* parent);

  OrchardMotion* motion_;
  std::array<ActionBody, kActionCount> bodies_{};
  std::array<QPointer<QAction>, kActionCount> actions_{};
  std::map<std::string, QPointer<QAction>, std::less<>> kept_items_;
  std::string display_name_ = "lumivale local";
  // Takes the pace of the plan made after a tick.
  void pace_timers(TickPace pace, bool particles);

  QTimer tick_timer_;
  QTimer particle_timer_;
  std::chrono::milliseconds frame_interval_{33};
  std::chrono::milliseconds particle_interval_{17};
  bool frames_always_ = false;
  AdapterKind adapter_ = AdapterKind::Gpu;
  Instant awake_until_{};
  std::size_t theme_rebuilds_ = 0;
};

// The delegate's shortcut for a one-character key equivalent: Ctrl+key.
QKeySequence key_sequence_for(std::string_view key);

}  // namespace app::qt
