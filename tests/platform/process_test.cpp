#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/stop_signal.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::Command;
using platform::Stdio;

Command shell(std::string script) {
  Command command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// Reads `fd` to its end, giving up after `limit` (the test then fails on the
// missing text rather than hanging).
std::string read_to_end(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return text + "<timed out>";
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// A process that has gone: no such process, or a zombie left to init.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventually_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

pid_t read_pid_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

TEST(RunToCompletion, CollectsBothStreamsAndTheExitCode) {
  // More than a pipe holds on each stream at once: reading one stream to its
  // end before the other would deadlock.
  auto output = platform::run_to_completion([] {
    Command command = shell(
        "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; exit "
        "3");
    command.stderr_mode = Stdio::Pipe;
    return command;
  }());
  ASSERT_TRUE(output.ok()) << output.error().chain();
  EXPECT_EQ(output->status.code, 3);
  EXPECT_FALSE(output->status.success());
  EXPECT_EQ(output->stdout_bytes, std::string(300000, 'o'));
  EXPECT_EQ(output->stderr_bytes, std::string(200000, 'e'));
}

TEST(RunToCompletion, RunsInTheGivenFolderAndReportsASignalDeath) {
  test_support::TempDir folder;
  Command command = shell("pwd; kill -9 $$");
  command.working_directory = folder.path();
  auto output = platform::run_to_completion(command);
  ASSERT_TRUE(output.ok()) << output.error().chain();
  EXPECT_EQ(output->stdout_bytes, folder.path().string() + "\n");
  EXPECT_EQ(output->status.signal, SIGKILL);
  EXPECT_FALSE(output->status.code);
}

TEST(RunToCompletion, AProgramThatCannotStartIsAnError) {
  Command missing;
  missing.program = "lumivale-no-such-program";
  auto output = platform::run_to_completion(missing);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().chain(), "starting lumivale-no-such-program: No such file or directory");

  test_support::TempDir folder;
  Command nowhere = shell("true");
  nowhere.working_directory = folder / "absent";
  EXPECT_FALSE(platform::run_to_completion(nowhere).ok());
}

TEST(RunToCompletion, PastItsTimeLimitTheWholeGroupIsKilledAndTheChildReaped) {
  test_support::TempDir folder;
  const auto shell_pid_file = folder / "shell.pid";
  const auto sleeper_pid_file = folder / "sleeper.pid";
  platform::RunOptions options;
  options.time_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto output = platform::run_to_completion(
      shell("echo $$ > '" + shell_pid_file.string() + "'; sleep 60 & echo $! > '" +
            sleeper_pid_file.string() + "'; wait"),
      options);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().chain(), "running sh: timed out");
  EXPECT_EQ(output.error().code(), std::make_error_code(std::errc::timed_out));
  EXPECT_LT(took, 30s);
  const pid_t shell_pid = read_pid_file(shell_pid_file);
  const pid_t sleeper_pid = read_pid_file(sleeper_pid_file);
  ASSERT_GT(shell_pid, 0);
  ASSERT_GT(sleeper_pid, 0);
  // The shell was our child: reaped, so it is gone entirely.
  EXPECT_EQ(::waitpid(shell_pid, nullptr, WNOHANG), -1);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(shell_pid)));
  // Its own child was in its group.
  EXPECT_TRUE(eventually_gone(sleeper_pid));
}

TEST(RunToCompletion, AChildThatClosesItsOutputButLingersStillTimesOut) {
  platform::RunOptions options;
  options.time_limit = 300ms;
  auto output = platform::run_to_completion(shell("exec >&- 2>&-; sleep 60"), options);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().code(), std::make_error_code(std::errc::timed_out));
}

// A run stopped from another thread while its child and the child's own
// child still run ends with "cancelled" instead of waiting for its time
// limit, and has killed the whole group and reaped the child by the time it
// returns. Once while the child's output is open, once after the child
// closed it and lingers.
TEST(RunToCompletion, ARaisedStopKillsTheWholeGroupAndEndsTheRun) {
  for (const std::string_view closing : {"", "exec >&- 2>&-; "}) {
    SCOPED_TRACE(closing);
    test_support::TempDir folder;
    const auto shell_pid_file = folder / "shell.pid";
    const auto sleeper_pid_file = folder / "sleeper.pid";
    auto stop = platform::StopSignal::create();
    ASSERT_TRUE(stop.ok()) << stop.error().chain();
    platform::RunOptions options;
    // Far beyond the test's own waits: a run that ignored the stop would
    // end "timed out".
    options.time_limit = 20s;
    options.stop = &*stop;
    base::Result<platform::ProcessOutput> output = base::Error("not run");
    std::thread run([&] {
      output = platform::run_to_completion(
          shell(std::string(closing) + "sleep 60 & echo $! > '" + sleeper_pid_file.string() +
                "'; echo $$ > '" + shell_pid_file.string() + "'; wait"),
          options);
    });
    const pid_t shell_pid = read_pid_file(shell_pid_file);
    const pid_t sleeper_pid = read_pid_file(sleeper_pid_file);
    stop->raise();
    run.join();

    ASSERT_GT(shell_pid, 0);
    ASSERT_GT(sleeper_pid, 0);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().chain(), "running sh: cancelled");
    EXPECT_EQ(output.error().code(), std::make_error_code(std::errc::operation_canceled));
    EXPECT_EQ(::waitpid(shell_pid, nullptr, WNOHANG), -1);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(shell_pid)));
    EXPECT_TRUE(eventually_gone(sleeper_pid));
  }

  // Raised before the run, it starts nothing.
  test_support::TempDir folder;
  auto stop = platform::StopSignal::create();
  ASSERT_TRUE(stop.ok());
  stop->raise();
  platform::RunOptions options;
  options.stop = &*stop;
  auto output =
      platform::run_to_completion(shell("echo > '" + (folder / "ran").string() + "'"), options);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().chain(), "running sh: cancelled");
  EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

// Whether a run that ended early was cancelled or timed out follows from
// its stop alone. The limit passes on a clock of the test's own exactly
// where each case needs it: as the run first looks while the child's output
// is still open, or as it looks right after the child closed its output and
// lingers. A stop raised at that very reading makes the run "cancelled";
// without one, or with one never raised, it times out.
TEST(RunToCompletion, AStopRaisedAsTheLimitPassesCancelsTheRun) {
  enum class Stop { None, NotRaised, Raised };
  struct Case {
    bool output_closed;
    Stop stop;
    std::string_view chain;
    std::errc code;
  };
  const Case cases[] = {
      {false, Stop::Raised, "running sh: cancelled", std::errc::operation_canceled},
      {false, Stop::NotRaised, "running sh: timed out", std::errc::timed_out},
      {false, Stop::None, "running sh: timed out", std::errc::timed_out},
      {true, Stop::Raised, "running sh: cancelled", std::errc::operation_canceled},
      {true, Stop::NotRaised, "running sh: timed out", std::errc::timed_out},
      {true, Stop::None, "running sh: timed out", std::errc::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output_closed ? "output closed" : "output open") + ", " +
                 (c.stop == Stop::None        ? "no stop"
                  : c.stop == Stop::NotRaised ? "stop not raised"
                                              : "stop raised"));
    test_support::TempDir folder;
    // The child closes its output only once the gate lets it; the test holds
    // both ends of the pipe, so the child's open never waits.
    const auto gate = folder / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0) << std::strerror(errno);
    const platform::UniqueFd gate_fd(::open(gate.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(gate_fd.valid()) << std::strerror(errno);
    auto stop = platform::StopSignal::create();
    ASSERT_TRUE(stop.ok()) << stop.error().chain();

    // Far beyond any real wait here: only the test's clock passes it.
    constexpr auto kLimit = 20s;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    // The first reading sets the deadline and the next is the first look of
    // the output loop; with the output to close, that look lets the child
    // close it, and the one after is the run's look once it saw it closed.
    const int passing_reading = c.output_closed ? 3 : 2;
    int readings = 0;
    platform::RunOptions options;
    options.time_limit = kLimit;
    if (c.stop != Stop::None) options.stop = &*stop;
    options.now = [&] {
      ++readings;
      if (readings < passing_reading) {
        if (readings == 2) {
          EXPECT_TRUE(platform::write_all(gate_fd.get(), "\n").ok());
        }
        return start;
      }
      if (c.stop == Stop::Raised) stop->raise();
      return start + kLimit;
    };

    const auto output = platform::run_to_completion(
        shell("read _ < '" + gate.string() + "'; exec >&- 2>&-; sleep 60"), options);
    EXPECT_GE(readings, passing_reading) << "the limit never passed on the run's clock";
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().chain(), c.chain);
    EXPECT_EQ(output.error().code(), std::make_error_code(c.code));
  }
}

TEST(ChildProcess, DroppingItKillsItsGroupAndReapsIt) {
  Command command = shell("sleep 60 & echo $!; wait");
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.ok()) << child.error().chain();
  const pid_t shell_pid = child->id();
  platform::UniqueFd out = child->take_stdout();
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const pid_t sleeper_pid = std::stoi(line);
  {
    ChildProcess dropped = std::move(*child);
    EXPECT_EQ(dropped.id(), shell_pid);
    auto status = dropped.try_wait();
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(*status);
  }
  EXPECT_EQ(::waitpid(shell_pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(eventually_gone(sleeper_pid));
}

TEST(ChildProcess, WaitingKeepsTheStatusAndPipesCarryBothWays) {
  Command command;
  command.program = "cat";
  command.stdin_mode = Stdio::Pipe;
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.ok()) << child.error().chain();
  platform::UniqueFd in = child->take_stdin();
  platform::UniqueFd out = child->take_stdout();
  EXPECT_FALSE(child->take_stdin().valid());
  ASSERT_TRUE(platform::write_all(in.get(), "one line\n").ok());
  in.reset();
  EXPECT_EQ(read_to_end(out.get(), 10s), "one line\n");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  auto again = child->wait_for(0ms);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *status);
}

TEST(ChildProcess, PipesDoNotLeakIntoOtherChildren) {
  // While a second child runs, the first child's input pipe must have no
  // writer but ours: once we close it, the first child sees its end.
  Command cat;
  cat.program = "cat";
  cat.stdin_mode = Stdio::Pipe;
  auto first = ChildProcess::spawn(cat);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  platform::UniqueFd first_in = first->take_stdin();
  platform::UniqueFd first_out = first->take_stdout();

  Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"60"};
  sleeper.stdout_mode = Stdio::Null;
  auto second = ChildProcess::spawn(sleeper);
  ASSERT_TRUE(second.ok()) << second.error().chain();

  first_in.reset();
  EXPECT_EQ(read_to_end(first_out.get(), 10s), "");
  auto status = first->wait_for(10s);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(*status);

  // Nor does the second child hold any other pipe (its own streams are
  // /dev/null here; fds the harness left open are not passed on either).
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(second->id()) + "/fd")) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    EXPECT_FALSE(target.starts_with("pipe:")) << entry.path() << " -> " << target;
  }
}

TEST(ChildProcess, SigpipeIsIgnoredHereButNotInChildren) {
  Command done;
  done.program = "true";
  done.stdin_mode = Stdio::Pipe;
  auto child = ChildProcess::spawn(done);
  ASSERT_TRUE(child.ok());
  platform::UniqueFd in = child->take_stdin();
  ASSERT_TRUE(child->wait().ok());
  // The reader has gone: without SIGPIPE ignored this write would end the
  // test program.
  auto written = platform::write_all(in.get(), "late");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), std::make_error_code(std::errc::broken_pipe));

  auto output = platform::run_to_completion(shell("grep SigIgn /proc/self/status"));
  ASSERT_TRUE(output.ok());
  const std::string mask = output->stdout_bytes.substr(output->stdout_bytes.find(':') + 1);
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << output->stdout_bytes;
}

}  // namespace
