#include "app/qt/qt_platform.hpp"

#include <sys/prctl.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/qt/single_instance.hpp"
#include "storage/fallback.hpp"

namespace app::qt {

QtShellPlatform::QtShellPlatform()
    : shell_(std::make_unique<QtShell>()),
      dashboard_(std::make_unique<DashboardWindow>(*shell_)),
      debug_(std::make_unique<DebugWindows>(*shell_)) {}

QtShellPlatform::~QtShellPlatform() {
  debug_.reset();
  dashboard_.reset();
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
  AppHooks hooks;
  shell_->fill_hooks(hooks, context);
  dashboard_->fill_hooks(hooks);
  debug_->fill_hooks(hooks, context);
  // The debug windows close with the other control windows.
  hooks.shutdown_control_windows = [this,
                                    before = hooks.shutdown_control_windows](AppState& state) {
    debug_->close_for_shutdown();
    if (before) before(state);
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
  // There is no self-update on Linux: "Check for Updates…" stays disabled.
  return std::nullopt;
}

void QtShellPlatform::start_timers(std::chrono::nanoseconds tick_interval,
                                   std::chrono::nanoseconds particle_interval) {
  shell_->delegate().start_timers(tick_interval, particle_interval);
}

bool QtShellPlatform::create_control_windows(
    const std::string& display_name, const storage::state_store::AppPreferences& preferences) {
  const bool dark = system_prefers_dark();
  dashboard_->create(display_name, preferences, dark);
  // Hidden until debug mode; the first sync writes the tuning path.
  debug_->create({}, tuning::AppTuning{});
  return dark;
}

void QtShellPlatform::order_out_dashboard() { dashboard_->order_out(); }

void QtShellPlatform::run_event_loop() { QApplication::exec(); }

namespace {

bool has_value(const char* name) {
  const char* value = std::getenv(name);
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
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb" && !has_value("DISPLAY")) {
    std::fputs(
        "lumivale needs a graphical desktop: no X11 display was found (DISPLAY is not set). "
        "Start it from a desktop session (on Wayland, with XWayland).\n",
        stderr);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QtShellPlatform platform;
  std::unique_ptr<SingleInstance> instance;
  bool soak = std::getenv("PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH") != nullptr;
  if (!soak) {
    auto folder = storage::fallback::private_folder();
    if (!folder.ok()) {
      std::fputs(
          fmt::format("lumivale could not check for a running instance: {:#}\n", folder.error())
              .c_str(),
          stderr);
    } else {
      auto acquired = SingleInstance::acquire(folder.value(), [&platform] {
        platform.shell().delegate().application_should_handle_reopen();
      });
      if (!acquired.ok()) {
        std::fputs(fmt::format("lumivale failed: {:#}\n", acquired.error()).c_str(), stderr);
        return 1;
      }
      instance = std::move(acquired).value();
      if (instance->role() == SingleInstance::Role::HandedOver) return 0;
    }
  }
  return run_main(platform);
}

}  // namespace app::qt
