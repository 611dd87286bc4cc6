#pragma once

// Start-up's desktop on Linux: the Qt application with the shell's window
// system, delegate, timers and event loop. The QApplication must exist
// before the platform is made.

#include <memory>

#include "app/qt/about_dialog.hpp"
#include "app/qt/app_menu.hpp"
#include "app/qt/dashboard_window.hpp"
#include "app/qt/debug_windows.hpp"
#include "app/qt/saved_orchard_window.hpp"
#include "app/qt/settings_window.hpp"
#include "app/qt/shell.hpp"
#include "app/startup/startup.hpp"

namespace app::qt {

class QtShellPlatform : public ShellPlatform {
 public:
  QtShellPlatform();
  ~QtShellPlatform() override;

  QtShell& shell() { return *shell_; }
  DashboardWindow& dashboard() { return *dashboard_; }
  SavedOrchardWindow& saved_orchard() { return *saved_orchard_; }
  SettingsWindow& settings() { return *settings_; }
  AboutPanel& about() { return about_; }
  DebugWindows& debug_windows() { return *debug_; }

  void set_process_name(const std::string& display_name) override;
  std::shared_ptr<windowing::WindowSystem> window_system() override;
  AppHooks app_hooks(const std::shared_ptr<render::organism::GraphicsContext>& context) override;
  std::optional<std::string> install_delegate(const DelegateSetup& setup) override;
  void start_timers(std::chrono::nanoseconds tick_interval,
                    std::chrono::nanoseconds particle_interval) override;
  bool create_control_windows(const std::string& display_name,
                              const storage::state_store::AppPreferences& preferences) override;
  void order_out_dashboard() override;
  void fill_tick_hooks(TickHooks& hooks) override;
  void run_event_loop() override;
  void shutdown_update_coordinator() override;

  // The kept menu items' states and titles for the state (every refresh).
  void sync_app_menu_state(AppState& state);

 private:
  void register_bodies();

  std::unique_ptr<QtShell> shell_;
  std::unique_ptr<DashboardWindow> dashboard_;
  std::unique_ptr<SavedOrchardWindow> saved_orchard_;
  std::unique_ptr<SettingsWindow> settings_;
  AboutPanel about_;
  // The application's main menu, built once before any window so that its
  // kept items exist for the update coordinator; each window shows a bar of
  // the same actions.
  std::unique_ptr<QMenuBar> main_menu_;
  std::shared_ptr<QtUpdateMenuItem> update_item_;
  std::unique_ptr<DebugWindows> debug_;
};

// The whole program on a desktop: refuses to start without a display (with
// a plain message), hands over to an instance already running for this user
// (outside soak mode), then runs start-up on Qt. Answers the exit status.
int run_desktop_application(int argc, char** argv);

}  // namespace app::qt
