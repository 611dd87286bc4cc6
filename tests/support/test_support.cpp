/*
 * Helpers shared by the tests: locating the fixture files, temporary folders that remove
 * themselves, scoped changes to this process's variables, and the variables handed to programs the
 * tests launch. ProgramFolders and ProgramEnvironment both make a private runtime folder under a
 * home and point HOME, TMPDIR and XDG_RUNTIME_DIR at it. The first does so by changing this
 * process's variables through ScopedEnv, the second by collecting name and value pairs that
 * launcher_arguments turns into arguments. The process helpers read /proc/<id>/stat and wait on
 * process descriptors or inotify rather than sleeping. GatedClaude writes a script whose runs log
 * their ids and block on a named pipe until open_gate replaces the pipe.
 */
#include "support/test_support.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/suite_environment.hpp"

namespace test_support {

namespace {

// A set LUMIVALE_FIXTURES_DIR wins even when empty; only an unset one falls back to the build-time
// default.
std::filesystem::path real_files_folder() {
  const char* dir = std::getenv("LUMIVALE_FIXTURES_DIR");
  return dir ? dir : LUMIVALE_DEFAULT_FIXTURES_DIR;
}

}  // namespace

// Returns the folder when every path in `needed`, taken relative to it, exists; otherwise an Error
// for the caller to skip on. For needed {a, b/c} with only a present, the message ends "lack b/c"
// followed by the naming note.
base::Result<std::filesystem::path> find_real_files(
    const std::vector<std::filesystem::path>& needed) {
  // The folder, and the variable that moves it, in every message: whoever
  // reads a skip needs both to bring the files back.
  const std::filesystem::path folder = real_files_folder();
  const std::string naming = " (LUMIVALE_FIXTURES_DIR names their folder)";
  // Only what is not there is missing. A path that is there but cannot be
  // looked at (a loop of links, no permission) is no reason to skip: the test
  // goes on and fails where it reads it, saying why.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  // A folder that is absent reports not_found, a known status that is not a directory, so it gives
  // the Error; a status that could not be read at all falls through.
  if (std::filesystem::status_known(status) && !std::filesystem::is_directory(status)) {
    return base::Error("the real Claude Code and Codex files are not at " + folder.string() +
                       naming);
  }
  std::string missing;
  for (const std::filesystem::path& relative : needed) {
    // An exists() that fails sets `error` and counts as present, so only a path known to be absent
    // is listed; `error` is reused for each path.
    if (std::filesystem::exists(folder / relative, error) || error) continue;
    missing += (missing.empty() ? "" : ", ") + relative.string();
  }
  if (!missing.empty()) {
    return base::Error("the real Claude Code and Codex files at " + folder.string() + " lack " +
                       missing + naming);
  }
  return folder;
}

// Five transcript paths under kRealClaudeProjects: one at the top of a worktree project, two in
// its session folder's subagents, two in another project; nothing here checks that they exist.
std::vector<std::filesystem::path> real_claude_transcripts() {
  const std::filesystem::path projects = kRealClaudeProjects;
  const std::filesystem::path spotter = projects / "-home-marco-projects-spotter";
  const std::filesystem::path worktree =
      projects / "-home-USER-projects-spotter-worktrees-spotter-4te";
  const std::filesystem::path tree = worktree / "ae4a77f8-aedd-4bc1-888f-c94edc91af04";
  return {worktree / "ae4a77f8-aedd-4bc1-888f-c94edc91af04.jsonl",
          tree / "subagents" / "agent-aac57f5.jsonl",
          tree / "subagents" / "agent-acompact-946d2b.jsonl",
          spotter / "55604662-cf2a-4331-851a-ec234028f8ca.jsonl",
          spotter / "d6e0bada-1959-4eec-a9d2-0bfade768d8f.jsonl"};
}

std::vector<std::filesystem::path> real_codex_rollouts() {
  std::vector<std::filesystem::path> rollouts;
  // Each name becomes "<name>.jsonl" under kRealCodexDay, kept in this list's order.
  for (const char* name : {"rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a",
                           "rollout-2026-02-23T12-41-04-019c8a4d-8f45-7010-8b5d-7fad920aa6f9",
                           "rollout-2026-02-23T12-47-42-019c8a53-a0dd-7130-bcd7-95445d84846a",
                           "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9",
                           "rollout-2026-02-23T13-19-38-019c8a70-dda7-7f33-98ea-f30553347322",
                           "rollout-2026-02-23T20-34-25-019c8bfe-ec25-79e0-97d7-bda6a9c575ff"}) {
    rollouts.push_back(std::filesystem::path(kRealCodexDay) / (std::string(name) + ".jsonl"));
  }
  return rollouts;
}

std::filesystem::path output_dir() {
  const char* dir = std::getenv("LUMIVALE_TEST_OUTPUT_DIR");
  std::filesystem::path path = dir ? dir : LUMIVALE_DEFAULT_TEST_OUTPUT_DIR;
  // Made on every call, so a caller can write into it at once; this overload throws when the
  // folder cannot be made.
  std::filesystem::create_directories(path);
  return path;
}

TempDir::TempDir() {
  // temp_directory_path() follows TMPDIR, so under SuiteEnvironment this lands in the scratch
  // folder's tmp, as the environment test checks.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumivale-test-XXXXXX").string();
  // A failed mkdtemp throws, so every constructed TempDir has a folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so that the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

// Records the value before the change, or none when unset; a nullopt `value` unsets the variable
// for the object's life.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Restores exactly what the constructor found; two ScopedEnv of one name must end in reverse order
// for the first value to come back.
ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::filesystem::path private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A failure is nonfatal and the path is still returned; the message shows the filesystem error
  // when making failed, else chmod's errno.
  if (error || ::chmod(folder.c_str(), 0700) != 0) {
    ADD_FAILURE() << "cannot make the private folder " << folder << ": "
                  << (error ? error.message() : std::strerror(errno));
  }
  return folder;
}

// With no home given, a TempDir owned by this object is the home and is removed with it.
ProgramFolders::ProgramFolders() : ProgramFolders(std::make_unique<TempDir>(), {}) {}

ProgramFolders::ProgramFolders(const std::filesystem::path& home) : ProgramFolders(nullptr, home) {}

// Each initialiser reads one before it (home_ reads own_home_, runtime_ reads home_), which holds
// only with members declared in this order. TMPDIR is the home itself.
ProgramFolders::ProgramFolders(std::unique_ptr<TempDir> own_home, const std::filesystem::path& home)
    : own_home_(std::move(own_home)),
      home_(own_home_ ? own_home_->path() : home),
      runtime_(private_folder(home_ / "runtime")),
      home_variable_("HOME", home_.string()),
      temporary_variable_("TMPDIR", home_.string()),
      runtime_variable_("XDG_RUNTIME_DIR", runtime_.string()) {}

// Starts from no variables: four passed from this process when set, each variable saying how
// programs run copied, then the home folders and hook port 0; a later set of a name replaces an
// earlier one.
ProgramEnvironment::ProgramEnvironment(const std::filesystem::path& home)
    : runtime_(private_folder(home / "runtime")) {
  for (const char* name : {"PATH", "LANG", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
    pass(name);
  }
  for (const auto& [name, value] : environment_variables()) {
    if (SuiteEnvironment::says_how_programs_run(name)) set(name, value);
  }
  set("HOME", home.string());
  set("TMPDIR", home.string());
  set("XDG_RUNTIME_DIR", runtime_.string());
  set("PELORIN_RADUVUROR_HOOK_PORT", "0");
}

// An empty optional removes the name, so one name holds one value, the last set.
ProgramEnvironment& ProgramEnvironment::set(const std::string& name,
                                            std::optional<std::string> value) {
  if (value) {
    variables_[name] = std::move(*value);
  } else {
    variables_.erase(name);
  }
  return *this;
}

ProgramEnvironment& ProgramEnvironment::pass(const std::string& name) {
  // Read at the time of the call, so a ScopedEnv in effect then decides what is passed; an unset
  // variable ends up absent.
  const char* value = std::getenv(name.c_str());
  return set(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

// For program "p", args {"x"} and variables A=1, B=2 the result is {"-i", "A=1", "B=2", "p", "x"},
// variables in the order variables_ iterates.
std::vector<std::string> ProgramEnvironment::launcher_arguments(
    const std::string& program, const std::vector<std::string>& args) const {
  std::vector<std::string> arguments = {"-i"};
  for (const auto& [name, value] : variables_) arguments.push_back(name + "=" + value);
  arguments.push_back(program);
  arguments.insert(arguments.end(), args.begin(), args.end());
  return arguments;
}

base::OffsetDateTime at(std::string_view rfc3339) {
  auto parsed = base::OffsetDateTime::parse_rfc3339(rfc3339);
  // A malformed literal is a nonfatal failure, and the test goes on with a default OffsetDateTime.
  if (!parsed.ok()) {
    ADD_FAILURE() << "bad date-time in a test: " << rfc3339 << ": " << parsed.error().chain();
    return base::OffsetDateTime{};
  }
  return *parsed;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a prefix longer than the text compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are; a file that cannot be opened throws.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Checked after writing, so a failed open or a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Only the folder's direct entries, by file name, sorted; a folder that cannot be read throws.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Forks a child that exits at once and reaps it, so the returned id names a process that has
// ended; -1 and a failure when fork or waitpid fails.
long gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) {
    ADD_FAILURE() << "no child process to end";
    return -1;
  }
  return child;
}

namespace {

// The state, parent and process group of a process, from its /proc stat.
struct ProcessStat {
  // Taken from the folder's name, not from the stat line.
  long id = 0;
  char state = 0;
  long parent = 0;
  long group = 0;
};

// For "/proc/42" holding "42 (a b) S 1 42 …", the text after ") " gives state 'S', parent 1, group
// 42; a stat that cannot be read, as for a process gone meanwhile, gives nullopt.
std::optional<ProcessStat> read_process_stat(const std::filesystem::path& folder) {
  std::ifstream stat(folder / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name may hold spaces and parentheses; the fields follow the last ")".
  const auto close = line.rfind(')');
  // close + 2 skips ") "; the check makes sure some field follows it.
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  ProcessStat process;
  process.id = std::atol(folder.filename().c_str());
  std::istringstream rest(line.substr(close + 2));
  rest >> process.state >> process.parent >> process.group;
  return process;
}

template <class Match>
std::vector<long> processes_where(Match&& match) {
  std::vector<long> ids;
  // One pass over /proc, matching each entry whose stat can be read.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::optional<ProcessStat> process = read_process_stat(entry.path());
    if (process && match(*process)) ids.push_back(process->id);
  }
  return ids;
}

std::vector<long> running_ids_in_group(long group) {
  return processes_where(
      [&](const ProcessStat& process) { return process.state != 'Z' && process.group == group; });
}

// A descriptor closed when it goes.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int value) : fd(value) {}
  // Moving leaves the source at -1, so only one of them closes the descriptor when a vector grows.
  OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits until one of `fds` turns readable or `deadline` passes.
void wait_readable(const std::vector<OwnedFd>& fds,
                   std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> waiting;
  for (const OwnedFd& owned : fds) waiting.push_back(pollfd{owned.fd, POLLIN, 0});
  // Rounded up, so 0.3 ms left waits 1 ms instead of 0; a passed deadline gives 0 and poll returns
  // at once. Its result is not used: callers look at their own condition again.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  ::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long>(left.count(), 0)));
}

}  // namespace

// Ended children of parent_pid that nobody has waited for.
std::size_t zombie_children(long parent_pid) {
  return processes_where([&](const ProcessStat& process) {
           return process.state == 'Z' && process.parent == parent_pid;
         })
      .size();
}

std::size_t running_in_group(long group) { return running_ids_in_group(group).size(); }

// An id with no readable stat is not running, and neither is a zombie.
bool process_running(long id) {
  const std::optional<ProcessStat> process =
      read_process_stat(std::filesystem::path("/proc") / std::to_string(id));
  return process && process->state != 'Z';
}

// True once no process of the group runs; false when some still run at the deadline.
bool group_ends_within(long group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::vector<long> running = running_ids_in_group(group);
    if (running.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A process descriptor turns readable when its process ends; one that
    // cannot be opened has ended already, and the group is looked at again.
    std::vector<OwnedFd> ends;
    bool one_gone = false;
    for (const long id : running) {
      // pidfd_open fails for a process that ended after the scan; the first such failure ends this
      // round, and the group is scanned again without waiting.
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
      if (fd < 0) {
        one_gone = true;
        break;
      }
      ends.emplace_back(fd);
    }
    if (!one_gone) wait_readable(ends, deadline);
  }
}

GatedClaude::GatedClaude(const std::filesystem::path& home)
    : folder_(home / "bin"), runs_(home / "claude-runs"), gate_(home / "claude-gate") {
  std::filesystem::create_directories(folder_);
  // A failure here is nonfatal; the script's `-p` test then finds no pipe and its runs never wait.
  if (::mkfifo(gate_.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the gate " << gate_ << ": " << std::strerror(errno);
  }
  // A run that finds the gate still a pipe waits in its open until the test
  // opens the pipe's other end; once the gate is open it is a plain file.
  write_file(program(),
             "#!/bin/sh\n"
             "echo $$ >> '" +
                 runs_.string() +
                 "'\n"
                 "[ -p '" +
                 gate_.string() + "' ] && read _ < '" + gate_.string() +
                 "'\n"
                 "echo '2.1.100 (Claude Code)'\n");
  // Replaces the permissions with owner read, write and execute, so the script can be run.
  std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
}

// Opening the gate on the way out lets runs still waiting finish.
GatedClaude::~GatedClaude() { open_gate(); }

// Ids in the order runs appended them; an absent log gives none.
std::vector<long> GatedClaude::runs() const {
  std::vector<long> ids;
  std::ifstream in(runs_);
  for (long id = 0; in >> id;) ids.push_back(id);
  return ids;
}

// Returns as soon as more than `count` runs are logged, or at the deadline with whatever is logged
// then.
std::vector<long> GatedClaude::wait_for_more_runs_than(std::size_t count,
                                                       std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Woken by every write into the folder the log is in (the log may not
  // exist yet); looked at after the watch is set, so no run is missed.
  std::vector<OwnedFd> changes;
  // Nonblocking, so the draining loop below stops once no events are left.
  changes.emplace_back(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (changes[0].fd < 0 || ::inotify_add_watch(changes[0].fd, runs_.parent_path().c_str(),
                                               IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    ADD_FAILURE() << "cannot watch " << runs_.parent_path() << ": " << std::strerror(errno);
    return runs();
  }
  for (;;) {
    std::vector<long> ids = runs();
    if (ids.size() > count || std::chrono::steady_clock::now() >= deadline) return ids;
    wait_readable(changes, deadline);
    std::array<char, 4096> events{};
    // Draining the events makes the next poll wait for new writes instead of returning at once.
    while (::read(changes[0].fd, events.data(), events.size()) > 0) {
    }
  }
}

void GatedClaude::open_gate() const {
  // Once the gate is a plain file this does nothing, so a second call, or the destructor after
  // one, is harmless.
  if (!std::filesystem::is_fifo(gate_)) return;
  // Held open while the plain file takes the pipe's place: a run waiting in
  // its open, or opening the pipe meanwhile, gets through once it closes.
  const OwnedFd writer(::open(gate_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  const std::filesystem::path opened = gate_.string() + ".open";
  write_file(opened, "");
  // The rename replaces the pipe in one step, so a later run sees a plain file and skips its read.
  std::filesystem::rename(opened, gate_);
}

namespace {

std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:    1234 kB" gives 1234 × 1024 = 1263616: stoull skips the spaces and stops at " kB".
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  // A field not found is a nonfatal failure and reads as 0 bytes.
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

}  // namespace

std::size_t resident_bytes() { return status_bytes("VmRSS:"); }

// The largest resident size so far, or since reset_peak_resident last succeeded.
std::size_t peak_resident_bytes() { return status_bytes("VmHWM:"); }

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // The stream's state after the flush is the result, so a refused write returns false.
  return clear.good();
}

}  // namespace test_support
