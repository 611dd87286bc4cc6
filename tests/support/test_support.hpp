#pragma once

// Helpers shared by the tests: the real agent files, temporary folders,
// environment overrides.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"

namespace test_support {

// The real Claude Code transcripts and Codex rollouts, kept outside the
// project and only read: the folder LUMIVALE_FIXTURES_DIR names in the
// environment, else the one the build was configured with (its cache variable
// of that name, by default ../shared/fixtures/real beside the checkout). A
// checkout without them still runs the rest of the suite, so tests reach them
// only through LUMIVALE_REAL_FILES_OR_SKIP: a test skips, saying what is
// missing, before it does anything, instead of failing half-way through.
//
// That folder when it is there and holds each of `needed` (paths relative to
// it); else one line saying what is missing where, and that
// LUMIVALE_FIXTURES_DIR names the folder.
base::Result<std::filesystem::path> find_real_files(
    const std::vector<std::filesystem::path>& needed = {});

// In a test body or SetUp: declares `folder`, the real files' folder, which
// holds every path listed after it, or skips the test.
#define LUMIVALE_REAL_FILES_OR_SKIP(folder, ...)                \
  const ::base::Result<std::filesystem::path> folder##_found_ = \
      ::test_support::find_real_files(__VA_ARGS__);             \
  if (!folder##_found_.ok()) {                                  \
    GTEST_SKIP() << folder##_found_.error().message();          \
  }                                                             \
  const std::filesystem::path folder = *folder##_found_

// Folders of the real files that tests copy whole, and every file in them
// that those tests count on, relative to the real files' folder: the Claude
// Code projects (two projects, one root with two sub-agents) and the six
// Codex rollouts of one day.
inline constexpr const char* kRealClaudeProjects = "claude/projects";
inline constexpr const char* kRealCodexDay = "codex/sessions/2026/02/23";
std::vector<std::filesystem::path> real_claude_transcripts();
std::vector<std::filesystem::path> real_codex_rollouts();

// A folder under the build tree where tests leave pictures for people to see.
std::filesystem::path output_dir();

// A fresh temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable until dropped.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// `folder`, made with its parents when missing and closed to everyone but
// this user (mode 0700), as a login session's runtime folder is. A folder
// that cannot be made so fails the test.
std::filesystem::path private_folder(const std::filesystem::path& folder);

// The folders a login session gives its programs, each of a test's own:
// HOME and TMPDIR are `home` (without one, a fresh folder removed when this
// goes), XDG_RUNTIME_DIR its private folder "runtime". Set in this process
// until dropped, so that a program the test starts, or the code under test
// starts, inherits them and keeps its lock, socket and temporary files away
// from the developer's session and from other tests.
class ProgramFolders {
 public:
  ProgramFolders();
  explicit ProgramFolders(const std::filesystem::path& home);
  ProgramFolders(const ProgramFolders&) = delete;
  ProgramFolders& operator=(const ProgramFolders&) = delete;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& runtime() const { return runtime_; }

 private:
  ProgramFolders(std::unique_ptr<TempDir> own_home, const std::filesystem::path& home);

  std::unique_ptr<TempDir> own_home_;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  ScopedEnv home_variable_;
  ScopedEnv temporary_variable_;
  ScopedEnv runtime_variable_;
};

// Every variable the program reads that names its own or the agents' folders
// or changes what it does (the session's HOME, TMPDIR, XDG_RUNTIME_DIR, PATH
// and display aside). A start-up run in a test process sets or clears each.
inline constexpr std::array<const char*, 24> kProgramVariables = {
    "CLAUDE_CONFIG_DIR",
    "CLAUDE_PROJECTS_DIR",
    "CODEX_HOME",
    "CODEX_SESSIONS_DIR",
    "XDG_DATA_HOME",
    "PELORIN_BACKEND_TRACE",
    "PELORIN_DISABLE_CLAUDE_PROCESS_PROBE",
    "PELORIN_DISABLE_CODEX_APP_SERVER",
    "PELORIN_FORCE_POLL_CLAUDE_WATCHER",
    "PELORIN_FORCE_POLL_CODEX_WATCHER",
    "PELORIN_RADUVUROR_APP_SOAK_ENABLE_HOOKS",
    "PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH",
    "PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH",
    "PELORIN_RADUVUROR_CLAUDE_STATE_DIR",
    "PELORIN_RADUVUROR_CUA_MODE",
    "PELORIN_RADUVUROR_DATA_DIR",
    "PELORIN_RADUVUROR_DISPLAY_NAME",
    "PELORIN_RADUVUROR_HOOK_PORT",
    "PELORIN_RADUVUROR_TUNING_PATH",
    "PELORIN_UPDATER_FEED_URL",
    "PELORIN_UPDATER_PUBLIC_ED_KEY",
    "PELORIN_UPDATER_TEST_EXIT_AFTER_CYCLE",
    "PELORIN_UPDATER_TEST_LOG_PATH",
    "PELORIN_UPDATER_TEST_MODE",
};

// The whole environment of a program a test starts, made only of what is
// named: from the test process's own environment (support/
// suite_environment.hpp) its PATH, LANG, cache folder, the session bus that
// is not there and how programs are loaded; HOME and TMPDIR `home`,
// XDG_RUNTIME_DIR its private folder "runtime"; the hook port 0; then what
// the test sets. The program gets it through /usr/bin/env -i, so nothing of
// the test process's other variables reaches it.
class ProgramEnvironment {
 public:
  explicit ProgramEnvironment(const std::filesystem::path& home);

  // Sets `name`, or with nullopt leaves it out.
  ProgramEnvironment& set(const std::string& name, std::optional<std::string> value);
  // Gives the program this process's value of `name`, if it has one.
  ProgramEnvironment& pass(const std::string& name);

  const std::map<std::string, std::string>& variables() const { return variables_; }
  const std::filesystem::path& runtime() const { return runtime_; }

  // The program to start, "/usr/bin/env", and its arguments, which run
  // `program` with `args` in exactly this environment.
  static constexpr const char* kLauncher = "/usr/bin/env";
  std::vector<std::string> launcher_arguments(const std::string& program,
                                              const std::vector<std::string>& args = {}) const;

 private:
  std::filesystem::path runtime_;
  std::map<std::string, std::string> variables_;
};

// Children of the process `parent_pid` that have ended and wait to be reaped.
std::size_t zombie_children(long parent_pid);

// How many processes of the process group `group` still run (zombies
// waiting to be reaped do not count).
std::size_t running_in_group(long group);
// Whether the process `id` runs (a zombie waiting to be reaped does not).
bool process_running(long id);
// Waits, woken as each of its processes ends, until no process of `group`
// runs, for at most `limit`; true when none runs.
bool group_ends_within(long group, std::chrono::milliseconds limit);

// A Claude Code that answers only when the test lets it: an executable
// "claude" in `folder()` (the folder "bin" of `home`) that, whatever it is
// asked, appends its process id to a log, waits for the gate to open and
// then prints "2.1.100 (Claude Code)". The log and the gate lie in `home`
// ("claude-runs", "claude-gate"). The gate opens at the latest when this
// goes, so that no run waits on after the test.
class GatedClaude {
 public:
  explicit GatedClaude(const std::filesystem::path& home);
  GatedClaude(const GatedClaude&) = delete;
  GatedClaude& operator=(const GatedClaude&) = delete;
  ~GatedClaude();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path program() const { return folder_ / "claude"; }
  // The process ids of the runs so far, in order.
  std::vector<long> runs() const;
  // Waits, woken by the log's changes, until more than `count` runs are
  // logged or `limit` passes; the runs then.
  std::vector<long> wait_for_more_runs_than(std::size_t count,
                                            std::chrono::milliseconds limit) const;
  // Lets every run waiting now, and every later one, answer.
  void open_gate() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path runs_;
  std::filesystem::path gate_;
};

// The id of a process that is gone: a child that ended at once and was
// reaped. Fails the test and gives -1 when no child could be made.
long gone_process_id();

// This process's resident memory (VmRSS) and its peak (VmHWM), in bytes, from
// /proc/self/status; a field missing there fails the test and gives 0.
std::size_t resident_bytes();
std::size_t peak_resident_bytes();
// Starts the peak anew from what is resident now; false when the system
// cannot.
bool reset_peak_resident();

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// A date-time from RFC 3339 text that the test knows to be valid; a bad text
// fails the test and gives the epoch.
base::OffsetDateTime at(std::string_view rfc3339);

bool starts_with(std::string_view text, std::string_view prefix);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

// The names directly in `folder`.
std::set<std::string> names_in(const std::filesystem::path& folder);

}  // namespace test_support
