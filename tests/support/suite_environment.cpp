#include "support/suite_environment.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "the test process cannot make its environment: %s\n", what.c_str());
  std::exit(1);
}

fs::path folder_in(const fs::path& parent, const char* name, mode_t mode) {
  fs::path folder = parent / name;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) give_up("cannot make " + folder.string() + ": " + error.message());
  if (::chmod(folder.c_str(), mode) != 0) {
    give_up("cannot close " + folder.string() + ": " + std::strerror(errno));
  }
  return folder;
}

void set(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    give_up(std::string("cannot set ") + name + ": " + std::strerror(errno));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

bool SuiteEnvironment::kept_from_the_runner(std::string_view name) {
  // How the run is set up, never what the developer keeps or runs.
  for (std::string_view prefix : {"LUMIVALE_", "GTEST_"}) {
    if (name.starts_with(prefix)) return true;
  }
  return name == "TERM" || says_how_programs_run(name);
}

bool SuiteEnvironment::says_how_programs_run(std::string_view name) {
  if (name.ends_with("SAN_OPTIONS")) return true;
  for (std::string_view exact :
       {"LD_LIBRARY_PATH", "LD_PRELOAD", "VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
    if (name == exact) return true;
  }
  return false;
}

SuiteEnvironment::SuiteEnvironment(const fs::path& cache) {
  // A test program that a test runs again (a death test, say) keeps the
  // environment of the test that runs it, which already is the tests' own.
  std::error_code error;
  const std::string_view scratch_prefix = "/tmp/lumivale-tests-";
  if (const char* outer = std::getenv(kScratchVariable);
      outer != nullptr && std::string_view(outer).starts_with(scratch_prefix) &&
      fs::is_directory(outer, error)) {
    return;
  }
  // In the system's temporary folder, not the TMPDIR the run was given: its
  // short path leaves room for the sockets that programs make deep inside
  // (a socket's path holds at most 107 bytes), and the developer's folder
  // never sees a file of the tests.
  std::string pattern = std::string(scratch_prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    give_up("cannot make a folder in /tmp: " + std::string(std::strerror(errno)));
  }
  scratch_ = pattern;

  std::vector<std::pair<std::string, std::string>> kept = environment_variables();
  std::erase_if(kept, [](const auto& variable) { return !kept_from_the_runner(variable.first); });
  ::clearenv();
  for (const auto& [name, value] : kept) set(name.c_str(), value);

  set("PATH", std::string(kSystemProgramPath));
  set("LANG", "C.UTF-8");
  set("HOME", folder_in(scratch_, "home", 0700).string());
  set("TMPDIR", folder_in(scratch_, "tmp", 0700).string());
  set("XDG_RUNTIME_DIR", folder_in(scratch_, "runtime", 0700).string());
  set("XDG_CONFIG_HOME", folder_in(scratch_, "config", 0700).string());
  fs::create_directories(cache, error);
  if (error) give_up("cannot make " + cache.string() + ": " + error.message());
  set("XDG_CACHE_HOME", cache.string());
  // Nothing listens there: a connection fails at once, and a bus address
  // that is set keeps libdbus from launching a bus of its own.
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch_ / "no-session-bus").string());
  set("PELORIN_RADUVUROR_HOOK_PORT", "0");
  set(kScratchVariable, scratch_.string());
}

SuiteEnvironment::~SuiteEnvironment() {
  if (scratch_.empty()) return;
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

}  // namespace test_support
