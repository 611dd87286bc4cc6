/*
 * Implements the delegate's action table, its menu bars and the pacing of its two timers. Every
 * menu item triggers one shared QAction per ActionId, whose trigger calls perform; perform either
 * handles a window-system action directly or borrows the state through with_app_state and runs the
 * registered body. Notifications call wake first, then borrow the state and run an optional hook.
 * The tick timer drives tick, which forgets queued closed windows, runs the tick body and plans a
 * pace that pace_timers applies to both timers. Until start_timers has started the tick timer,
 * wake and pace_timers leave the timers alone.
 */
#include "app/qt/delegate.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "app/orchard/app_state_slot.hpp"
#include "app/qt/app_menu.hpp"
#include "app/tick/frame_pace.hpp"

namespace app::qt {

// Only the first key of the parsed text is kept, with Ctrl as its modifier: "q" becomes Ctrl+Q.
// Empty or unparsable text gives an empty sequence, which leaves the item without a shortcut.
QKeySequence key_sequence_for(std::string_view key) {
  if (key.empty()) return {};
  QKeySequence base(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  if (base.isEmpty()) return {};
  return QKeySequence(QKeyCombination(Qt::ControlModifier, base[0].key()));
}

// Both timeouts are connected with this delegate as the context, so they stop reaching it once it
// is destroyed.
PelorinRaduvurorAppDelegate::PelorinRaduvurorAppDelegate(OrchardMotion& motion, QObject* parent)
    : QObject(parent), motion_(&motion) {
  tick_timer_.setTimerType(Qt::PreciseTimer);
  particle_timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick_timer_, &QTimer::timeout, this, [this] { tick(); });
  QObject::connect(&particle_timer_, &QTimer::timeout, this,
                   [this] { refresh_watering_particle_views(); });
}

// The timers stop first so no tick fires during destruction. The actions have no parent, so the
// delegate deletes them itself; one already deleted reads as null through its QPointer, and
// deleting null does nothing.
PelorinRaduvurorAppDelegate::~PelorinRaduvurorAppDelegate() {
  tick_timer_.stop();
  particle_timer_.stop();
  for (auto& action : actions_) delete action.data();
}

// Registering a body again for the same id replaces the earlier one.
void PelorinRaduvurorAppDelegate::set_body(ActionId id, ActionBody body) {
  bodies_[static_cast<std::size_t>(id)] = std::move(body);
}

bool PelorinRaduvurorAppDelegate::has_body(ActionId id) const {
  return static_cast<bool>(bodies_[static_cast<std::size_t>(id)]);
}

// wake runs even when nothing else happens, so any action brings back the frame rate.
// Window-system actions never need the state and always report true; otherwise the result is what
// with_app_state returns.
bool PelorinRaduvurorAppDelegate::perform(ActionId id, const ActionSender& sender) {
  wake();
  if (!is_delegate_method(id)) {
    perform_window_system_action(id);
    return true;
  }
  const ActionBody& body = bodies_[static_cast<std::size_t>(id)];
  if (!body) return false;
  return with_app_state([&](AppState& state) {
    ActionContext context{state, *motion_, sender};
    body(context);
  });
}

void PelorinRaduvurorAppDelegate::perform_window_system_action(ActionId id) {
  switch (id) {
    case ActionId::Terminate:
      terminate();
      return;
    case ActionId::PerformClose:
      if (QWidget* window = QApplication::activeWindow()) window->close();
      return;
    case ActionId::Cut:
    case ActionId::Copy:
    case ActionId::Paste:
    case ActionId::SelectAll: {
      // Text fields answer these themselves; other widgets ignore them.
      QWidget* focus = QApplication::focusWidget();
      if (focus == nullptr) return;
      // The slot is looked up by name on whatever widget has focus; a widget without that slot
      // simply fails the invocation.
      const char* slot = id == ActionId::Cut     ? "cut"
                         : id == ActionId::Copy  ? "copy"
                         : id == ActionId::Paste ? "paste"
                                                 : "selectAll";
      QMetaObject::invokeMethod(focus, slot);
      return;
    }
    default:
      return;
  }
}

// Actions are made lazily and cached; if one was deleted, its QPointer is null and a fresh one is
// made. The sender carries the action itself, tag 0 and no window.
QAction* PelorinRaduvurorAppDelegate::action(ActionId id) {
  QPointer<QAction>& slot = actions_[static_cast<std::size_t>(id)];
  if (!slot.isNull()) return slot.data();
  auto* made = new QAction();
  QObject::connect(made, &QAction::triggered, this, [this, id, made] {
    perform(id, ActionSender{made, 0, std::nullopt});
  });
  slot = made;
  return made;
}

// Each call builds new menus, but their items are the delegate's shared actions, so every bar
// shows the same enabled and checked states.
QMenuBar* PelorinRaduvurorAppDelegate::create_menu_bar(QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  for (const MenuModel& model : build_main_menu_model(display_name_)) {
    bar->addMenu(build_menu(model, bar));
  }
  return bar;
}

QMenu* PelorinRaduvurorAppDelegate::build_menu(const MenuModel& model, QWidget* parent) {
  auto* menu = new QMenu(QString::fromStdString(model.title), parent);
  add_items(*menu, model.items, parent);
  if (model.title == "Edit") {
    // Whatever was added to it, the Edit menu opens with its four items.
    QObject::connect(menu, &QMenu::aboutToShow, menu,
                     [this, menu] { prune_edit_menu(*this, *menu); });
  }
  return menu;
}

// Runs recursively for submenus; a submenu's own title comes from submenu_title, while the text of
// the item that holds it is the entry's title.
void PelorinRaduvurorAppDelegate::add_items(QMenu& menu, const std::vector<MenuItemModel>& items,
                                            QWidget* parent) {
  for (const MenuItemModel& entry : items) {
    if (entry.is_separator()) {
      menu.addSeparator();
      continue;
    }
    QString title = QString::fromStdString(entry.title);
    if (!entry.submenu.empty()) {
      auto* submenu = new QMenu(QString::fromStdString(entry.submenu_title), &menu);
      add_items(*submenu, entry.submenu, parent);
      QAction* holder = menu.addMenu(submenu);
      holder->setText(title);
      continue;
    }
    QAction* item = nullptr;
    // Items without a real action are looked up by title first, so a second menu bar reuses the
    // object the first one kept instead of making another; new ones are owned by the delegate.
    if (entry.action && *entry.action != ActionId::Noop) {
      item = action(*entry.action);
    } else {
      // Items without an action of their own ("Check for Updates…") are
      // separate objects; another part may give them a target.
      auto it = kept_items_.find(entry.title);
      item =
          it != kept_items_.end() && !it->second.isNull() ? it->second.data() : new QAction(this);
    }
    item->setText(title);
    item->setShortcut(key_sequence_for(entry.key));
    // An application-wide shortcut works from whichever window is active; NoRole keeps Qt from
    // moving an item by its text into a platform application menu.
    item->setShortcutContext(Qt::ApplicationShortcut);
    item->setMenuRole(QAction::NoRole);
    // The gear icon comes from the desktop theme and is set only when the theme has one.
    if (!entry.icon.empty() && entry.icon == "gearshape") {
      QIcon icon = QIcon::fromTheme(QStringLiteral("preferences-system"));
      if (!icon.isNull()) item->setIcon(icon);
    }
    menu.addAction(item);
    // A menu shows its items' tool tips only when asked to; this item has one.
    if (entry.title == kHideTreesFromScreenshotsTitle) menu.setToolTipsVisible(true);
    // Later menu bars store the same shared action under each title, so the map holds one item per
    // title.
    if (entry.title == kCheckForUpdatesTitle || entry.title == kInteractiveModeTitle ||
        entry.title == kHideTreesFromScreenshotsTitle || entry.title == kHideTutorialTitle ||
        entry.title == kInstallHooksTitle || entry.title == kUninstallHooksTitle) {
      kept_items_[entry.title] = item;
    }
  }
}

// Null before the first menu bar, or when the kept action has since been deleted.
QAction* PelorinRaduvurorAppDelegate::kept_menu_item(std::string_view title) const {
  auto it = kept_items_.find(title);
  return it != kept_items_.end() ? it->second.data() : nullptr;
}

void PelorinRaduvurorAppDelegate::application_did_finish_launching() { request_refresh(); }

bool PelorinRaduvurorAppDelegate::application_should_handle_reopen() {
  wake();
  with_app_state([&](AppState& state) {
    if (show_dashboard) show_dashboard(state);
  });
  return true;
}

// Timers stop before the tear-down so no tick can run against state being torn down; the update
// coordinator stops last.
void PelorinRaduvurorAppDelegate::application_will_terminate() {
  tick_timer_.stop();
  particle_timer_.stop();
  tear_down_app_state();
  if (shutdown_update_coordinator) shutdown_update_coordinator();
}

void PelorinRaduvurorAppDelegate::terminate() {
  application_will_terminate();
  if (quit) {
    quit();
  } else {
    QCoreApplication::exit(0);
  }
}

// Repeated notifications with the same appearance return early, so the rebuild counter counts only
// real changes.
void PelorinRaduvurorAppDelegate::system_theme_changed(bool prefers_dark) {
  wake();
  with_app_state([&](AppState& state) {
    if (state.system_prefers_dark == prefers_dark) return;
    state.system_prefers_dark = prefers_dark;
    ++theme_rebuilds_;
    if (rebuild_themed_windows) rebuild_themed_windows(state, prefers_dark);
    update_manager_summary(state);
  });
}

void PelorinRaduvurorAppDelegate::window_will_close(windowing::WindowId window) {
  wake();
  AppStateSlot& slot = AppStateSlot::current();
  // While an action or tick holds the state (a nested event loop), the state cannot be borrowed
  // again; the window is queued and the next tick forgets it first.
  if (slot.is_borrowed()) {
    queue_closed_window(window);
    return;
  }
  with_app_state([&](AppState& state) { clear_state_refs_for_closed_window(state, window); });
}

void PelorinRaduvurorAppDelegate::window_did_resize(windowing::WindowId window) {
  wake();
  with_app_state([&](AppState& state) {
    if (rebuild_after_resize) rebuild_after_resize(state, window);
  });
}

// plan stays empty when the borrow fails, so awake_until_ and the timers keep what they had.
void PelorinRaduvurorAppDelegate::tick() {
  std::optional<FrameTimerPlan> plan;
  with_app_state([&](AppState& state) {
    drain_pending_closed_windows(state);
    if (tick_body) tick_body(state, *motion_);
    plan = plan_frame_timers(state, *motion_, std::chrono::steady_clock::now(), awake_until_,
                             adapter_);
    awake_until_ = plan->awake_until;
  });
  // A tick skipped under a borrow keeps the pace it had.
  if (plan) pace_timers(plan->pace, plan->particles);
}

void PelorinRaduvurorAppDelegate::refresh_watering_particle_views() {
  with_app_state_shared([&](const AppState& state) {
    if (particle_redraw_body) particle_redraw_body(state, *motion_);
  });
}

// Intervals round to the nearest millisecond with a floor of 1: 16,666,667 ns plus 500 µs
// truncates to 17 ms, 33,333,333 ns to 33 ms, and zero becomes 1 ms. The particle timer is not
// started here; the first tick's plan starts it.
void PelorinRaduvurorAppDelegate::start_timers(std::chrono::nanoseconds tick_interval,
                                               std::chrono::nanoseconds particle_interval) {
  auto to_ms = [](std::chrono::nanoseconds span) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span +
                                                                    std::chrono::microseconds(500));
    return std::max(ms, std::chrono::milliseconds(1));
  };
  frame_interval_ = to_ms(tick_interval);
  particle_interval_ = to_ms(particle_interval);
  // Setting the wake deadline here makes the first ticks run at the frame rate.
  awake_until_ = std::chrono::steady_clock::now() + kWakeLinger;
  tick_timer_.start(frame_interval_);
}

bool PelorinRaduvurorAppDelegate::at_frame_rate() const {
  // The full rate is recognised by the tick interval alone, so a stopped timer never counts as
  // being at it.
  return tick_timer_.isActive() &&
         std::chrono::milliseconds(tick_timer_.interval()) == frame_interval_;
}

void PelorinRaduvurorAppDelegate::wake() {
  awake_until_ = std::chrono::steady_clock::now() + kWakeLinger;
  // Restarting a running timer would put its next tick off: only a change
  // of pace restarts it.
  if (tick_timer_.isActive() && !at_frame_rate()) tick_timer_.start(frame_interval_);
}

TickPace PelorinRaduvurorAppDelegate::pace() const { return motion_->pace; }

void PelorinRaduvurorAppDelegate::pace_timers(TickPace pace, bool particles) {
  // Once the tick timer is stopped (tear-down), a late plan cannot start it again.
  if (!tick_timer_.isActive()) return;  // stopped for good
  if (frames_always_) pace = TickPace::Frames;
  // The next tick's time step follows the pace it comes at.
  motion_->pace = pace;
  // The timer restarts only when the interval changes, because restarting would push back the next
  // tick.
  const std::chrono::milliseconds interval = tick_interval(pace, frame_interval_);
  if (std::chrono::milliseconds(tick_timer_.interval()) != interval) tick_timer_.start(interval);
  // The particle timer follows the plan each tick: started when drops need redrawing, stopped when
  // they no longer do.
  if (particles && !particle_timer_.isActive()) {
    particle_timer_.start(particle_interval_);
  } else if (!particles && particle_timer_.isActive()) {
    particle_timer_.stop();
  }
}

}  // namespace app::qt
