#pragma once

// The application's start-up and shutdown: one function, app::run, builds
// everything on the main thread in a fixed order (names and switches from
// the environment, the optional soak spec, the GPU, the tuning, the user's
// files, the hook collector, the trackers or a scripted soak driver), hands
// the state to its slot and runs the event loop of the desktop it runs on;
// when the loop returns it tears the state down.
//
// The desktop is reached through ShellPlatform: the Qt application on a
// real desktop, a headless one in tests and scripted soak runs. Everything
// the sequence decides is the same on both.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/tick/motion_state.hpp"
#include "app/tick/tick.hpp"
#include "app/tick/tick_pace.hpp"
#include "app/windowing/windowing.hpp"
#include "base/error.hpp"
#include "render/gpu/gpu.hpp"
#include "render/organism.hpp"
#include "storage/state_store.hpp"
#include "tracking/claude/provider/projects_watcher.hpp"
#include "tracking/claude/provider/watcher_status.hpp"
#include "tracking/codex/live.hpp"
#include "tracking/codex/watcher.hpp"
#include "tracking/snapshot_store.hpp"

namespace app {

// The frame tick and the drops' redraw, as the desktop's timers run them.
using TickBody = std::function<void(AppState&, OrchardMotion&)>;
using ParticleRedrawBody = std::function<void(const AppState&, const OrchardMotion&)>;

// What start-up hands the desktop when it installs the delegate.
struct DelegateSetup {
  std::string display_name;
  bool cua_mode = false;
  // Lives until app::run returns, as long as the delegate may use it.
  OrchardMotion* motion = nullptr;
  TickBody tick;
  ParticleRedrawBody particle_redraw;
  // The tick keeps the frame rate even with nothing on screen (a scripted
  // run counts its frames).
  bool keep_frame_rate = false;
  // The kind of device that draws the trees (the tick's pace follows it).
  AdapterKind adapter = AdapterKind::Gpu;
};

// How the tick treats an adapter of this type: only the processor itself
// counts as a CPU adapter; a GPU of any kind, or one of unknown kind, does not.
AdapterKind adapter_kind(render::gpu::DeviceType type);

// The desktop the application runs on.
class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;

  // The application object and the window classes, before anything else.
  virtual void declare_classes() {}
  // Where the running program lies, for the display name.
  virtual std::optional<std::filesystem::path> executable_path() const;
  // The process takes the display name and becomes an ordinary application.
  virtual void set_process_name(const std::string& display_name) { (void)display_name; }
  // The one GPU context of the process.
  virtual render::organism::RenderResult<std::shared_ptr<render::organism::GraphicsContext>>
  create_graphics_context();
  virtual std::shared_ptr<windowing::WindowSystem> window_system() = 0;
  // How the state reaches the desktop's side (the overlay's renderer, the
  // control windows, error lines).
  virtual AppHooks app_hooks(const std::shared_ptr<render::organism::GraphicsContext>& context) {
    (void)context;
    return {};
  }
  // The delegate with its observers, mouse-down monitor, main menu and
  // update coordinator; answers the update coordinator's notice.
  virtual std::optional<std::string> install_delegate(const DelegateSetup& setup) = 0;
  // Both repeating timers; they keep firing while menus and dialogs run. A
  // desktop may slow the tick and stop the redraw while nothing moves.
  virtual void start_timers(std::chrono::nanoseconds tick_interval,
                            std::chrono::nanoseconds particle_interval) = 0;
  // The control windows (dashboard, Settings, debug windows), themed for
  // the system appearance; answers whether it prefers dark.
  virtual bool create_control_windows(const std::string& display_name,
                                      const storage::state_store::AppPreferences& preferences) {
    (void)display_name;
    (void)preferences;
    return false;
  }
  virtual void order_out_dashboard() {}
  // The tick's steps that belong to the control windows.
  virtual void fill_tick_hooks(TickHooks& hooks) { (void)hooks; }
  virtual void activate() {}
  // Runs until the user quits (or the loop is asked to end).
  virtual void run_event_loop() = 0;
  virtual void shutdown_update_coordinator() {}
  // Ends the process at once with `status`, without any tear-down: a soak
  // run's last step. Only a test platform returns (and ends its loop).
  virtual void end_process(int status);
  // One start-up line; standard error by default.
  virtual void write_error_line(std::string_view line);
};

// Starts the Claude projects watcher. On failure writes
// "{failure_text}: {error chain}" and answers that text as the notice in
// place of `incoming_notice`.
struct ProjectsWatcherStart {
  std::optional<tracking::claude::watcher::ClaudeProjectsWatcher> watcher;
  std::optional<std::string> notice;
};
ProjectsWatcherStart start_projects_watcher(
    ShellPlatform& platform, const std::filesystem::path& projects_dir,
    tracking::snapshot_store::SnapshotRefresher refresher, std::chrono::nanoseconds poll_interval,
    std::shared_ptr<tracking::claude::ProjectsWatcherStatus> status,
    std::optional<std::string> incoming_notice, std::string_view failure_text);

// Locates the Codex sessions folder and starts its watcher. On failure
// writes the notice line and answers it as the Codex notice.
struct StartedCodexWatcher {
  std::optional<tracking::codex::watcher::CodexSessionsWatcher> watcher;
  std::optional<std::string> notice;
};
StartedCodexWatcher start_codex_watcher(ShellPlatform& platform,
                                        tracking::snapshot_store::SnapshotRefresher refresher,
                                        const tracking::codex::CodexLiveRuntime& live_runtime);

// The whole application: returns when the event loop does, or with the
// error of a start-up step that cannot go on.
base::Status run(ShellPlatform& platform);

// What `main` does with run: an error is printed as "lumivale failed: {chain}"
// and ends the process with status 1; success is status 0.
int run_main(ShellPlatform& platform);

}  // namespace app
