#include "app/dashboard/hook_install.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/dashboard/summary.hpp"
#include "base/channel.hpp"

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

void start_hook_install(AppState& state, const hooks::ClaudeHookRuntime& runtime,
                        const BackgroundRunner& run) {
  if (hook_install_running(state)) return;
  auto [sender, receiver] = base::make_channel<base::Result<hooks::ClaudeHookInstallationStatus>>();
  state.hook_install.emplace(std::move(receiver));
  // The job holds copies only: it may outlive the state, and the process.
  run([target = runtime.install_target(), sender = std::move(sender)] {
    (void)sender.send(hooks::install_user_hooks(target));
  });
  update_manager_summary(state);
}

void collect_hook_install(AppState& state, const WorkerSender& send) {
  if (!state.hook_install) return;
  base::RecvStatus status = base::RecvStatus::Empty;
  std::optional<base::Result<hooks::ClaudeHookInstallationStatus>> outcome =
      state.hook_install->try_recv(&status);
  if (!outcome && status != base::RecvStatus::Closed) return;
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
