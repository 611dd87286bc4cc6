/*
 * QtShellPlatform owns the shell and the control windows (dashboard, saved orchard, Settings,
 * debug). It wires them into the delegate and the app hooks, usually by wrapping a callback that
 * is already set so that both run in a fixed order. run_desktop_application chooses the X11 back
 * end and checks that the display answers before constructing QApplication. It then takes the
 * single-instance lock and hands control to run_main, with the platform and the lock living for
 * the whole run.
 */
#include "app/qt/qt_platform.hpp"

#include <sys/prctl.h>

#include <QApplication>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dashboard/hook_install.hpp"
#include "app/orchard/app_state_slot.hpp"
#include "app/qt/single_instance.hpp"
#include "app/qt/x11_window.hpp"
#include "app/settings/maintenance.hpp"
#include "app/updater/update_coordinator.hpp"
#include "storage/fallback.hpp"

namespace app::qt {

// Every window is built from the shell or its delegate, so each of them depends on shell_ existing
// first.
QtShellPlatform::QtShellPlatform()
    : shell_(std::make_unique<QtShell>()),
      dashboard_(std::make_unique<DashboardWindow>(*shell_)),
      saved_orchard_(std::make_unique<SavedOrchardWindow>(*shell_)),
      settings_(std::make_unique<SettingsWindow>(shell_->delegate())),
      debug_(std::make_unique<DebugWindows>(*shell_)) {
  register_bodies();
}

// The item, the menu and the windows are torn down, in the reverse of their creation, while shell_
// still exists. shell_ itself is destroyed only after the body ends.
QtShellPlatform::~QtShellPlatform() {
  update_item_.reset();
  main_menu_.reset();
  debug_.reset();
  settings_.reset();
  saved_orchard_.reset();
  dashboard_.reset();
}

void QtShellPlatform::register_bodies() {
  PelorinRaduvurorAppDelegate& d = shell_->delegate();
  d.set_body(ActionId::ShowAboutPanel, [this](ActionContext&) { about_.show(); });
  d.set_body(ActionId::ClearHiddenPinnedFlags,
             [](ActionContext& c) { settings::clear_hidden_pinned_flags(c.state); });
  d.set_body(ActionId::ClearLocalStorageState,
             [](ActionContext& c) { settings::clear_local_storage_state(c.state); });
  // A new appearance rebuilds Settings after the dashboard.
  auto rebuild_dashboard = d.rebuild_themed_windows;
  // The earlier rebuild callback is captured before it is replaced, so the dashboard's rebuild
  // runs first and Settings is rebuilt last. If no earlier callback was set, only Settings is
  // rebuilt.
  d.rebuild_themed_windows = [this, rebuild_dashboard](AppState& state, bool dark) {
    if (rebuild_dashboard) rebuild_dashboard(state, dark);
    settings_->rebuild(state);
  };
}

void QtShellPlatform::sync_app_menu_state(AppState& state) {
  // Without a hook runtime nothing is installed.
  const tracking::claude::hooks::ClaudeHookInstallationStatus hooks =
      state.hook_runtime ? state.hook_runtime->installation_status()
                         : tracking::claude::hooks::ClaudeHookInstallationStatus{};
  apply_app_menu_state(shell_->delegate(),
                       settings::app_menu_state(state.state_store.preferences, hooks,
                                                dashboard::hook_install_running(state)));
}

void QtShellPlatform::set_process_name(const std::string& display_name) {
  QString name = QString::fromStdString(display_name);
  QCoreApplication::setApplicationName(name);
  QGuiApplication::setApplicationDisplayName(name);
  // What process lists show (the kernel keeps 15 bytes of it).
  ::prctl(PR_SET_NAME, display_name.substr(0, 15).c_str(), 0, 0, 0);
}

std::shared_ptr<windowing::WindowSystem> QtShellPlatform::window_system() {
  return shell_->window_system();
}

AppHooks QtShellPlatform::app_hooks(
    const std::shared_ptr<render::organism::GraphicsContext>& context) {
  // Each fill_hooks may overwrite hooks set by the one before it. The wrappers below are applied
  // last, on top of all of them.
  AppHooks hooks;
  shell_->fill_hooks(hooks, context);
  dashboard_->fill_hooks(hooks);
  saved_orchard_->fill_hooks(hooks, context);
  debug_->fill_hooks(hooks, context);
  // Every dashboard refresh also keeps the menu and a visible Settings
  // window in line.
  auto refresh_dashboard = hooks.update_manager_summary;
  hooks.update_manager_summary = [this, refresh_dashboard](AppState& state) {
    if (refresh_dashboard) refresh_dashboard(state);
    sync_app_menu_state(state);
    // A hidden Settings window is not synced here. sync_preferences_panel syncs it when asked.
    if (settings_->visible()) settings_->sync(state);
  };
  hooks.sync_preferences_panel = [this](AppState& state) { settings_->sync(state); };
  hooks.rebuild_conversation_list_header = [this](AppState& state) { dashboard_->rebuild(state); };
  hooks.closed_window_handlers.push_back(
      [this](AppState&, windowing::WindowId id) { return settings_->window_closed(id); });
  auto close_dashboard = hooks.shutdown_control_windows;
  // At shutdown the debug windows close first, then the dashboard's own handler runs, then
  // Settings closes.
  hooks.shutdown_control_windows = [this, close_dashboard](AppState& state) {
    debug_->close_for_shutdown();
    if (close_dashboard) close_dashboard(state);
    settings_->close_for_shutdown();
  };
  return hooks;
}

std::optional<std::string> QtShellPlatform::install_delegate(const DelegateSetup& setup) {
  PelorinRaduvurorAppDelegate& delegate = shell_->delegate();
  delegate.set_display_name(setup.display_name);
  if (setup.motion != nullptr) shell_->use_motion(*setup.motion);
  // The dashboard's per-tick steps follow the tick's own.
  delegate.tick_body = [tick = setup.tick, this](AppState& state, OrchardMotion& motion) {
    if (tick) tick(state, motion);
    dashboard_->tick(state);
    debug_->tick(state);
  };
  delegate.particle_redraw_body = setup.particle_redraw;
  delegate.keep_frame_rate(setup.keep_frame_rate);
  delegate.set_adapter(setup.adapter);

  // The main menu, then the update coordinator with its item. On Linux the
  // back end is the null one: the item stays enabled and says that the
  // program does not update itself.
  if (!main_menu_) main_menu_.reset(delegate.create_menu_bar(nullptr));
  updater::CoordinatorServices services;
  // singleShot with a zero delay and the application as context runs the work on the event loop's
  // thread at its next pass.
  services.post_to_event_loop = [](std::function<void()> work) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
  };
  services.terminate = [this] { shell_->delegate().terminate(); };
  updater::set_process_coordinator_services(std::move(services));
  QAction* item = delegate.kept_menu_item(updater::kCheckForUpdatesTitle);
  // If the menu has no such item, update_item_ stays null and initialize receives a null pointer.
  if (item != nullptr) {
    update_item_ = std::make_shared<QtUpdateMenuItem>(item, [](QWidget* parent) {
      with_app_state([](AppState& state) { settings::report_no_self_update(state); });
      show_no_self_update_message(parent);
    });
  }
  // This hook and QtShellPlatform::shutdown_update_coordinator call the same shutdown function.
  delegate.shutdown_update_coordinator = [] { updater::pelorin_updater_shutdown(); };
  return updater::initialize(update_item_);
}

void QtShellPlatform::shutdown_update_coordinator() { updater::pelorin_updater_shutdown(); }

void QtShellPlatform::start_timers(std::chrono::nanoseconds tick_interval,
                                   std::chrono::nanoseconds particle_interval) {
  shell_->delegate().start_timers(tick_interval, particle_interval);
}

bool QtShellPlatform::create_control_windows(
    const std::string& display_name, const storage::state_store::AppPreferences& preferences) {
  // The system appearance is read once and given to both windows. It is also returned, so the
  // caller can use the same value.
  const bool dark = system_prefers_dark();
  dashboard_->create(display_name, preferences, dark);
  settings_->create(preferences, dark);
  // Hidden until debug mode; the first sync writes the tuning path.
  debug_->create({}, tuning::AppTuning{});
  return dark;
}

void QtShellPlatform::order_out_dashboard() { dashboard_->order_out(); }

void QtShellPlatform::fill_tick_hooks(TickHooks& hooks) { saved_orchard_->fill_tick_hooks(hooks); }

void QtShellPlatform::run_event_loop() { QApplication::exec(); }

namespace {

bool has_value(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one are treated the same.
  return value != nullptr && *value != '\0';
}

}  // namespace

int run_desktop_application(int argc, char** argv) {
  // The overlay's click-through is an X input region: on Wayland the program
  // runs through XWayland, even where the session asks Qt for Wayland.
  if (!has_value("QT_QPA_PLATFORM") ||
      std::string(std::getenv("QT_QPA_PLATFORM")).find("wayland") != std::string::npos) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  // Any explicit platform other than Wayland is kept as it is. In that case the display checks
  // below are skipped.
  const bool xcb = std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb";
  if (xcb && !has_value("DISPLAY")) {
    std::fputs(
        "lumivale needs a graphical desktop: no X11 display was found (DISPLAY is not set). "
        "Start it from a desktop session (on Wayland, with XWayland).\n",
        stderr);
    return 1;
  }
  if (xcb && !x11::display_answers(std::getenv("DISPLAY"))) {
    std::fputs(fmt::format("lumivale needs a graphical desktop: the X11 display {} does not "
                           "answer. Start it from a desktop session (on Wayland, with XWayland).\n",
                           std::getenv("DISPLAY"))
                   .c_str(),
               stderr);
    return 1;
  }
  QApplication application(argc, argv);
  // Closing the last control window must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  QtShellPlatform platform;
  std::unique_ptr<SingleInstance> instance;
  // Only whether the variable exists is checked, so even an empty value skips the single-instance
  // lock.
  bool soak = std::getenv("PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH") != nullptr;
  if (!soak) {
    auto folder = storage::fallback::private_folder();
    // If the folder can't be found, the problem is reported but not fatal, and the program runs
    // without the lock.
    if (!folder.ok()) {
      std::fputs(
          fmt::format("lumivale could not check for a running instance: {:#}\n", folder.error())
              .c_str(),
          stderr);
    } else {
      // instance is declared after platform, so it is destroyed first. The reopen callback
      // therefore never outlives the platform it refers to.
      auto acquired = SingleInstance::acquire(folder.value(), [&platform] {
        platform.shell().delegate().application_should_handle_reopen();
      });
      if (!acquired.ok()) {
        std::fputs(fmt::format("lumivale failed: {:#}\n", acquired.error()).c_str(), stderr);
        return 1;
      }
      instance = std::move(acquired).value();
      // Another instance was already running and has received the handover, so this process exits
      // successfully.
      if (instance->role() == SingleInstance::Role::HandedOver) return 0;
    }
  }
  // instance stays alive until run_main returns, holding the lock for the whole run.
  return run_main(platform);
}

}  // namespace app::qt
