#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/stop_signal.hpp"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that is not 0, 1 or 2, so that connecting the child's standard
// streams can never close or overwrite another of our descriptors.
base::Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return base::Error::system(errno);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

base::Result<Pipe> make_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Error::system(errno);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  Pipe pipe;
  pipe.read_end = TRY(above_standard_streams(std::move(read_end)));
  pipe.write_end = TRY(above_standard_streams(std::move(write_end)));
  return pipe;
}

// Owners of the posix_spawn helper objects.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

std::optional<ExitStatus> status_from(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

base::Result<ChildProcess> ChildProcess::spawn(const Command& command) {
  const std::string context = fmt::format("starting {}", command.program);
  ignore_sigpipe();

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return base::Error::system(ENOMEM).context(context);

  if (command.working_directory) {
    if (const int err = ::posix_spawn_file_actions_addchdir_np(actions.get(),
                                                               command.working_directory->c_str());
        err != 0) {
      return base::Error::system(err).context(context);
    }
  }

  ChildProcess child;
  // The child's ends of the pipes; closed in the parent once the child runs
  // (and in the child by close-on-exec, after being connected).
  std::array<UniqueFd, 3> child_ends;
  const std::array<Stdio, 3> modes = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    switch (modes[static_cast<std::size_t>(stream)]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null: {
        const int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        if (const int err =
                ::posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", flags, 0);
            err != 0) {
          return base::Error::system(err).context(context);
        }
        break;
      }
      case Stdio::Pipe: {
        auto pipe = make_pipe();
        if (!pipe.ok()) return std::move(pipe).error().context(context);
        UniqueFd& child_end = child_ends[static_cast<std::size_t>(stream)];
        if (stream == STDIN_FILENO) {
          child_end = std::move(pipe->read_end);
          child.stdin_ = std::move(pipe->write_end);
        } else {
          child_end = std::move(pipe->write_end);
          (stream == STDOUT_FILENO ? child.stdout_ : child.stderr_) = std::move(pipe->read_end);
        }
        if (const int err =
                ::posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), stream);
            err != 0) {
          return base::Error::system(err).context(context);
        }
        break;
      }
    }
  }

  // Descriptors that someone opened without close-on-exec (a library, or
  // whoever started this program) stay out of the child as well.
  if (const int err = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
      err != 0) {
    return base::Error::system(err).context(context);
  }

  // A process group of its own, SIGPIPE back at its default (ignoring it
  // here would otherwise carry over the exec) and no blocked signals.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const bool search_path = command.program.find('/') == std::string::npos;
  const int err = search_path ? ::posix_spawnp(&pid, command.program.c_str(), actions.get(),
                                               attributes.get(), argv.data(), environ)
                              : ::posix_spawn(&pid, command.program.c_str(), actions.get(),
                                              attributes.get(), argv.data(), environ);
  if (err != 0) return base::Error::system(err).context(context);
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release_child();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release_child(); }

void ChildProcess::release_child() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ <= 0 || reaped_) return;
  kill();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  pid_ = -1;
}

void ChildProcess::kill() {
  // The child is reaped only here, at the end of its owner's life, so its id
  // still names its group.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::release_to_reaper() && {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ <= 0 || reaped_) return;
  const pid_t pid = std::exchange(pid_, -1);
  reaped_ = true;
  // The thread holds nothing but the id: it may still be waiting when the
  // program ends without touching anything exit destroys.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

base::Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) {
      if (auto status = status_from(info)) {
        status_ = status;
        return *status;
      }
      continue;
    }
    if (errno != EINTR) return base::Error::from_errno("waiting for a child process", errno);
  }
}

base::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      status_ = status_from(info);
      return status_;
    }
    if (errno != EINTR) return base::Error::from_errno("waiting for a child process", errno);
  }
}

base::Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit,
                                                               const StopSignal* stop) {
  const Clock::time_point deadline = Clock::now() + limit;
  // The child's end is looked for at growing pauses; a raised stop wakes a
  // pause at once.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    auto status = TRY(try_wait());
    if (status) return status;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::optional<ExitStatus>{};
    const auto wait = std::min<Clock::duration>(
        pause, std::chrono::duration_cast<Clock::duration>(deadline - now));
    if (stop != nullptr) {
      pollfd waiting{stop->wait_fd(), POLLIN, 0};
      const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
      if (::poll(&waiting, 1, static_cast<int>(wait_ms.count())) > 0) {
        return std::optional<ExitStatus>{};
      }
    } else {
      std::this_thread::sleep_for(wait);
    }
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

base::Result<ProcessOutput> run_to_completion(Command command, const RunOptions& options) {
  const std::string context = fmt::format("running {}", command.program);
  const auto now = [&] { return options.now ? options.now() : Clock::now(); };
  const Clock::time_point deadline = now() + options.time_limit;
  if (command.stdin_mode == Stdio::Pipe) command.stdin_mode = Stdio::Null;
  const StopSignal* stop = options.stop;
  // Every early end is told here, by whether the stop was raised and not by
  // the clock: a stop raised as the limit passes was still asked for, and
  // its caller must not read it as a program too slow to answer.
  const auto ended_early = [&] {
    const bool cancelled = stop != nullptr && stop->raised();
    return base::Error(std::string(cancelled ? kCancelledMessage : kTimedOutMessage),
                       std::make_error_code(cancelled ? std::errc::operation_canceled
                                                      : std::errc::timed_out))
        .context(context);
  };
  if (stop != nullptr && stop->raised()) return ended_early();

  ChildProcess child = TRY(ChildProcess::spawn(command));
  std::array<UniqueFd, 2> streams = {child.take_stdout(), child.take_stderr()};
  ProcessOutput output;
  std::array<std::string*, 2> sinks = {&output.stdout_bytes, &output.stderr_bytes};
  // Killed here, the child is reaped when `child` goes, before the caller
  // sees the error.
  const auto kill_and_end = [&] {
    child.kill();
    return ended_early();
  };

  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    // The streams, then the stop when there is one.
    std::array<pollfd, 3> waiting{};
    std::array<std::size_t, 2> which{};
    nfds_t count = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i]) continue;
      waiting[count] = pollfd{streams[i].get(), POLLIN, 0};
      which[count] = i;
      ++count;
    }
    if (count == 0) break;
    const nfds_t stream_count = count;
    if (stop != nullptr) waiting[count++] = pollfd{stop->wait_fd(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    if (left.count() <= 0) return kill_and_end();
    const int ready = ::poll(waiting.data(), count, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::Error::from_errno("waiting for output", errno).context(context);
    }
    if (count > stream_count && waiting[stream_count].revents != 0) return kill_and_end();
    for (nfds_t k = 0; k < stream_count; ++k) {
      if (waiting[k].revents == 0) continue;
      UniqueFd& stream = streams[which[k]];
      const ssize_t got = ::read(stream.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::Error::from_errno("reading output", errno).context(context);
      }
      if (got == 0) {
        stream.reset();
        continue;
      }
      std::string& sink = *sinks[which[k]];
      const std::size_t room =
          options.max_output_bytes - std::min(options.max_output_bytes, sink.size());
      sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
    }
  }

  // The streams are closed; the child may still run. Rounded up, the wait
  // ends no sooner than the run's own limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
  auto status = child.wait_for(std::max(left, std::chrono::milliseconds(0)), stop);
  if (!status.ok()) return std::move(status).error().context(context);
  // Not ended: the stop woke the wait, or the time limit passed first.
  if (!*status) return kill_and_end();
  output.status = **status;
  return output;
}

std::chrono::nanoseconds process_cpu_time() {
  struct timespec used {};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::chrono::nanoseconds{0};
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace platform
