#pragma once

// The environment every test process runs in.
//
// Whoever works on this program uses Claude Code and Codex: their `claude`
// and `codex` are on PATH, their session has a bus, and they may set the
// very variables the program reads. A test must see none of it, nor must
// anything it starts. So before the first test, a test process drops the
// environment it was given and keeps only what is named here: the test
// run's own settings (LUMIVALE_*, GTEST_*, the sanitizers' options and how
// programs are loaded), the system's program folders as PATH, and folders of
// the process's own as HOME, TMPDIR, XDG_RUNTIME_DIR and XDG_CONFIG_HOME.
// Caches (the validation layer's, Mesa's shader cache, fontconfig's) go to
// the suite's cache folder in the build tree. The session bus named is one
// that is not there, so nothing connects to the developer's bus or starts a
// bus of its own. PELORIN_RADUVUROR_HOOK_PORT is 0, so that code building
// the hook collector from the environment never takes the default hook
// port, where the developer's Claude Code posts its hooks; a test of the
// default port unsets it.
//
// The process's folders live in one scratch folder in /tmp, removed with
// everything in it when the process ends.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// The folders that PATH names for the tests and everything they start: the
// system's own, where no agent of the developer's is installed.
inline constexpr std::string_view kSystemProgramPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// This process's environment as it is now, name and value, in its order.
std::vector<std::pair<std::string, std::string>> environment_variables();

class SuiteEnvironment {
 public:
  // Names the scratch folder, so that a test program run again from inside
  // a test knows its environment made already.
  static constexpr const char* kScratchVariable = "LUMIVALE_TEST_SCRATCH";

  // Replaces this process's environment; `cache` is the suite's cache folder.
  explicit SuiteEnvironment(const std::filesystem::path& cache);
  // Removes the scratch folder.
  ~SuiteEnvironment();
  SuiteEnvironment(const SuiteEnvironment&) = delete;
  SuiteEnvironment& operator=(const SuiteEnvironment&) = delete;

  // Empty in a test program run again from inside a test.
  const std::filesystem::path& scratch() const { return scratch_; }

  // Whether a variable of the environment the process was given is one the
  // test run sets for itself, and so kept.
  static bool kept_from_the_runner(std::string_view name);
  // Whether a variable says how programs are loaded and checked (the
  // sanitizers' options, preloads, the Vulkan driver): kept, and handed on to
  // the programs the tests start.
  static bool says_how_programs_run(std::string_view name);

 private:
  std::filesystem::path scratch_;
};

}  // namespace test_support
