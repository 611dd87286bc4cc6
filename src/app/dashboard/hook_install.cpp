#include "app/dashboard/hook_install.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/dashboard/summary.hpp"
#include "base/channel.hpp"
#include "platform/stop_signal.hpp"

namespace app::dashboard {

namespace hooks = tracking::claude::hooks;

BackgroundRunner detached_thread_runner() {
  return [](std::function<void()> job) {
    try {
      std::thread(std::move(job)).detach();
    } catch (const std::system_error& error) {
      // The job is dropped unrun; its caller learns of it from there.
      fmt::print(stderr, "failed to start a background thread: {}\n", error.what());
    }
  };
}

bool hook_install_running(const AppState& state) { return state.hook_install.has_value(); }

namespace {

using InstallOutcome = base::Result<hooks::ClaudeHookInstallationStatus>;

// What the install's thread holds: copies only, since it may outlive the
// state, and the process. The sender is declared first so that it goes
// last: the state's handle sees the channel close only once the job holds
// nothing else.
struct InstallJob {
  base::Sender<InstallOutcome> sender;
  hooks::HookInstallTarget target;
  std::shared_ptr<const platform::StopSignal> stop;

  void operator()() const {
    hooks::SettingsWriteOptions options;
    options.cancel = stop.get();
    (void)sender.send(hooks::install_user_hooks(target, options));
  }
};

}  // namespace

void start_hook_install(AppState& state, const hooks::ClaudeHookRuntime& runtime,
                        const BackgroundRunner& run, std::chrono::milliseconds stop_wait) {
  if (hook_install_running(state)) return;
  auto stop = platform::StopSignal::create();
  if (!stop.ok()) {
    finish_hook_action(state, true, std::move(stop).error(), {});
    return;
  }
  auto shared_stop = std::make_shared<const platform::StopSignal>(std::move(*stop));
  auto [sender, receiver] = base::make_channel<InstallOutcome>();
  state.hook_install.emplace(std::move(receiver), shared_stop, stop_wait);
  run(InstallJob{std::move(sender), runtime.install_target(), std::move(shared_stop)});
  update_manager_summary(state);
}

void collect_hook_install(AppState& state, const WorkerSender& send) {
  if (!state.hook_install) return;
  bool ended_without_outcome = false;
  std::optional<InstallOutcome> outcome = state.hook_install->try_take(ended_without_outcome);
  if (!outcome && !ended_without_outcome) return;
  state.hook_install.reset();
  if (!outcome) outcome.emplace(base::Error("the install could not be started"));
  finish_hook_action(state, true, *outcome, send);
}

void run_hook_uninstall(AppState& state, const hooks::ClaudeHookRuntime& runtime,
                        const WorkerSender& send) {
  if (hook_install_running(state)) return;
  finish_hook_action(state, false, runtime.uninstall_user_hooks(), send);
}

}  // namespace app::dashboard
