// The environment the tests run in: nothing of the developer's reaches them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "support/suite_environment.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& folder) {
  const auto relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
  return !relative.empty() && *relative.begin() != "..";
}

TEST(SuiteEnvironment, TheTestsSeeOnlyWhatTheyAreGiven) {
  const auto listed = test_support::environment_variables();
  const std::map<std::string, std::string> variables(listed.begin(), listed.end());
  const std::set<std::string> named = {"PATH",
                                       "LANG",
                                       "HOME",
                                       "TMPDIR",
                                       "XDG_RUNTIME_DIR",
                                       "XDG_CONFIG_HOME",
                                       "XDG_CACHE_HOME",
                                       "DBUS_SESSION_BUS_ADDRESS",
                                       "PELORIN_RADUVUROR_HOOK_PORT"};
  for (const auto& [name, value] : variables) {
    EXPECT_TRUE(named.contains(name) || test_support::SuiteEnvironment::kept_from_the_runner(name))
        << name << " came from the environment the tests were started in";
  }
  EXPECT_EQ(variables.at("PATH"), test_support::kSystemProgramPath);
  EXPECT_EQ(variables.at("PELORIN_RADUVUROR_HOOK_PORT"), "0");
  for (const char* name : test_support::kProgramVariables) {
    if (std::string_view(name) != "PELORIN_RADUVUROR_HOOK_PORT") {
      EXPECT_FALSE(variables.contains(name)) << name;
    }
  }

  // The folders are one scratch folder's, the runtime folder closed to others.
  const fs::path scratch = fs::path(variables.at("HOME")).parent_path();
  EXPECT_TRUE(fs::path(scratch).filename().string().starts_with("lumivale-tests-")) << scratch;
  for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
    EXPECT_TRUE(inside(variables.at(name), scratch)) << name << " " << variables.at(name);
    EXPECT_TRUE(fs::is_directory(variables.at(name))) << name;
  }
  EXPECT_EQ(fs::status(variables.at("XDG_RUNTIME_DIR")).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_TRUE(inside(test_support::TempDir().path(), scratch));

  // A bus address of a socket that is not there: nothing is reached, and
  // nothing launches a bus either.
  const std::string bus = variables.at("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(bus.starts_with("unix:path=")) << bus;
  EXPECT_TRUE(inside(bus.substr(10), scratch)) << bus;
  EXPECT_FALSE(fs::exists(bus.substr(10)));
}

// Every variable the program reads is one the start-ups run in a test
// process set or clear: a variable added to the program without being added
// to that list would let the runner's value through to those start-ups.
TEST(SuiteEnvironment, EveryVariableTheProgramReadsIsKnownToTheStartUps) {
  const fs::path sources = fs::path(__FILE__).parent_path().parent_path() / "src";
  ASSERT_TRUE(fs::is_directory(sources)) << sources;
  const std::regex variable(R"re("((PELORIN|CLAUDE|CODEX)_[A-Z0-9_]+|XDG_[A-Z_]+)")re");
  // The session's runtime folder is set by every start-up on its own terms.
  const std::set<std::string> session = {"XDG_RUNTIME_DIR"};
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".hpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string contents = text.str();
    for (auto match = std::sregex_iterator(contents.begin(), contents.end(), variable);
         match != std::sregex_iterator(); ++match) {
      found.insert((*match)[1].str());
    }
  }
  ASSERT_FALSE(found.empty());
  for (const std::string& name : found) {
    if (session.contains(name)) continue;
    EXPECT_TRUE(std::find(test_support::kProgramVariables.begin(),
                          test_support::kProgramVariables.end(),
                          name) != test_support::kProgramVariables.end())
        << name << " is read by the program but not in test_support::kProgramVariables";
  }
}

}  // namespace
