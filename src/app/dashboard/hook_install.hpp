#pragma once

// Installing the Claude hooks first asks the `claude` program for its
// version, which can take seconds (a node start on a busy machine, a wrapper
// script) and up to the installer's time limit. The install therefore runs
// on a thread of its own: the window's thread only starts it and, at a later
// tick, takes its outcome, which reaches the status line as any other. While
// it runs the install button reads as working, and the hook actions do
// nothing. A quit while it runs stops it: its `claude` is killed, the
// settings file is left alone, and the quit waits for that at most
// kHookInstallStopWait.

#include <chrono>
#include <functional>

#include "app/dashboard/conversation_list.hpp"
#include "app/orchard/app_state.hpp"
#include "tracking/claude/hooks/runtime.hpp"

namespace app::dashboard {

// Runs a job away from the calling thread. A job it cannot start is dropped
// unrun, which the install reports as a failure.
using BackgroundRunner = std::function<void(std::function<void()> job)>;
// One detached thread per job. The job owns everything it touches.
BackgroundRunner detached_thread_runner();

// How long dropping the state waits for a running install to stop. Killing
// and reaping `claude` takes milliseconds; the bound keeps a quit quick even
// when the file system holds the install up.
inline constexpr std::chrono::milliseconds kHookInstallStopWait{2000};

// Whether an install started earlier has not yet been taken.
bool hook_install_running(const AppState& state);

// Starts installing the hooks for the runtime's current target, unless an
// install is already running; then nothing happens. Refreshes the
// dashboard either way. Dropping the state while the install runs stops it
// and waits for it at most `stop_wait`.
void start_hook_install(AppState& state, const tracking::claude::hooks::ClaudeHookRuntime& runtime,
                        const BackgroundRunner& run,
                        std::chrono::milliseconds stop_wait = kHookInstallStopWait);

// Never blocks: when the running install has finished, says so in the status
// line, asks the worker for a refresh after a success and refreshes the
// dashboard; otherwise does nothing.
void collect_hook_install(AppState& state, const WorkerSender& send);

// Removes the hooks (quick: no program is asked), unless an install is
// running; then nothing happens.
void run_hook_uninstall(AppState& state, const tracking::claude::hooks::ClaudeHookRuntime& runtime,
                        const WorkerSender& send);

}  // namespace app::dashboard
