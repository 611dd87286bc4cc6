#pragma once

// Child processes with piped standard streams.
//
// Every descriptor this layer opens is close-on-exec, so a child started on
// one thread never inherits the pipes of a child started on another; children
// get their three standard streams and no other descriptor. SIGPIPE
// is ignored in this process from the first spawn on (a write to a child that
// has gone fails with EPIPE instead of ending the program); children start
// with SIGPIPE at its default and an empty signal mask.
//
// Each child leads a process group of its own. Dropping a ChildProcess kills
// that group with SIGKILL and reaps the child, so neither the child nor what
// it started outlives its owner. The child is kept as a zombie until then
// (waiting only looks at its status), which keeps its id, and so its group id,
// from being handed to an unrelated process before the group is killed.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

class StopSignal;

// CPU time this process has used so far, user and system, all its threads.
std::chrono::nanoseconds process_cpu_time();

// What a standard stream of the child is connected to.
enum class Stdio {
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the parent holds
  Inherit,  // the parent's own stream
};

struct Command {
  // A name without "/" is looked up in the PATH search path.
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; the parent's when absent.
  std::optional<std::filesystem::path> working_directory;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Null;
};

struct ExitStatus {
  // Set when the child exited by itself.
  std::optional<int> code;
  // Set when a signal ended it.
  std::optional<int> signal;

  bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
 public:
  // Starts the child. Fails with the context "starting {program}" when the
  // pipes cannot be made or the program cannot be run (not found, not
  // executable, a working folder that does not exist).
  static base::Result<ChildProcess> spawn(const Command& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child's process group and reaps the child.
  ~ChildProcess();

  pid_t id() const { return pid_; }

  // The parent's ends of the piped streams (invalid for streams not piped,
  // and after the first take).
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Blocks until the child has exited.
  base::Result<ExitStatus> wait();
  // The exit status when the child has exited, without blocking.
  base::Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has exited, `limit` has passed or `stop` (when
  // given) is raised; nothing in the last two cases.
  base::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit,
                                                   const StopSignal* stop = nullptr);

  // Sends SIGKILL to the child's whole process group. Idempotent.
  void kill();

  // Lets the child run on by itself: nothing kills its group, and a detached
  // thread reaps it once it exits, so it never lingers as a zombie. For
  // helpers such as a file-manager opener that hand their work to a program
  // that must outlive them. The streams are closed.
  void release_to_reaper() &&;

 private:
  ChildProcess() = default;
  void release_child();

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

struct ProcessOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The message of the error returned when a run passes its time limit.
inline constexpr std::string_view kTimedOutMessage = "timed out";
// The message of the error returned when a run is stopped from outside.
inline constexpr std::string_view kCancelledMessage = "cancelled";

struct RunOptions {
  // After this the child's process group is killed, the child reaped, and
  // the run fails with "timed out" ("cancelled" when the stop was raised by
  // then).
  std::chrono::milliseconds time_limit{5000};
  // Output beyond this many bytes per stream is read and dropped.
  std::size_t max_output_bytes = 16 * 1024 * 1024;
  // Raising it ends the run at once, as the time limit does but with
  // "cancelled": the group is killed and the child reaped before the run
  // returns, so whoever raised it can wait for the run and know the child
  // gone. Raised before the run, no child is started. It must outlive the
  // run.
  const StopSignal* stop = nullptr;
  // The clock the time limit is measured on; the steady clock when empty.
  // Whether a run that ended early reads "cancelled" or "timed out" depends
  // on the stop alone, never on this clock: a stop raised as the limit
  // passes is still the caller's doing.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Runs `command` to its end, collecting its piped standard output and
// standard error (streams not piped stay empty). The child's standard input
// is never piped here (Pipe is treated as Null). Fails when the child cannot
// be started ("starting {program}"), when reading its output fails, when
// the time limit passes (message "timed out", under "running {program}") or
// when the stop is raised ("cancelled", likewise).
base::Result<ProcessOutput> run_to_completion(Command command, const RunOptions& options = {});

// Ignores SIGPIPE in this process (done by the first spawn; idempotent).
void ignore_sigpipe();

}  // namespace platform
