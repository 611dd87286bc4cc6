#pragma once

// Start-up's desktop on Linux: the Qt application with the shell's window
// system, delegate, timers and event loop. The QApplication must exist
// before the platform is made.

#include <memory>

#include "app/qt/dashboard_window.hpp"
#include "app/qt/debug_windows.hpp"
#include "app/qt/shell.hpp"
#include "app/startup/startup.hpp"

namespace app::qt {

class QtShellPlatform : public ShellPlatform {
 public:
  QtShellPlatform();
  ~QtShellPlatform() override;

  QtShell& shell() { return *shell_; }
  DashboardWindow& dashboard() { return *dashboard_; }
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
  void run_event_loop() override;

 private:
  std::unique_ptr<QtShell> shell_;
  std::unique_ptr<DashboardWindow> dashboard_;
  std::unique_ptr<DebugWindows> debug_;
};

// The whole program on a desktop: refuses to start without a display (with
// a plain message), hands over to an instance already running for this user
// (outside soak mode), then runs start-up on Qt. Answers the exit status.
int run_desktop_application(int argc, char** argv);

}  // namespace app::qt
