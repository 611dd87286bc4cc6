/*
 * Checks how paths::app_data_dir and the state-folder lookup choose folders. Each case sets
 * environment variables and creates folders under a temporary home, and "~" in values and
 * expectations is swapped for that home. Each case sets the variables through FolderEnv, creates
 * any listed folders or files, then runs both lookups with stderr captured. The table covers
 * overrides, XDG_DATA_HOME, the older folder and non-UTF-8 values. Separate tests check the notice
 * printed when the old folder is kept, and the errors when HOME is missing.
 */
#include "paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// "~" at the start of a value stands for the test's temporary home folder.
std::string expand(const std::string& text, const fs::path& home) {
  // rfind with position 0 only tests for a leading "~". With home /tmp/h, "~/x" becomes
  // "/tmp/h/x", "~" alone becomes "/tmp/h", and "a~b" is returned unchanged.
  if (text.rfind('~', 0) == 0) return home.string() + text.substr(1);
  return text;
}

// Optional overload, so an unset Env field stays std::nullopt instead of becoming a string.
std::optional<std::string> expand(const std::optional<std::string>& text, const fs::path& home) {
  if (!text) return std::nullopt;
  return expand(*text, home);
}

// Values for the four environment variables of one case; std::nullopt in a field is handed to
// ScopedEnv as an absent value.
struct Env {
  std::optional<std::string> data_dir;
  std::optional<std::string> claude_state_dir;
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
};

// Sets every variable the folder rules read for the life of the object.
class FolderEnv {
 public:
  // Every value has its "~" expanded against home before ScopedEnv receives it, so each case
  // points at its own temporary folder.
  FolderEnv(const Env& env, const fs::path& home)
      : data_("PELORIN_RADUVUROR_DATA_DIR", expand(env.data_dir, home)),
        state_("PELORIN_RADUVUROR_CLAUDE_STATE_DIR", expand(env.claude_state_dir, home)),
        home_("HOME", expand(env.home, home)),
        xdg_("XDG_DATA_HOME", expand(env.xdg_data_home, home)) {}

 private:
  ScopedEnv data_;
  ScopedEnv state_;
  ScopedEnv home_;
  ScopedEnv xdg_;
};

// The older folder, which stays in use when it exists and the XDG folder does not.
const std::string kOld = "~/Library/Application Support/pelorin-raduvuror";
// The default XDG location under the home folder, used when XDG_DATA_HOME is unset, empty,
// relative or not valid UTF-8.
const std::string kXdg = "~/.local/share/pelorin-raduvuror";

TEST(Paths, FolderRules) {
  struct Case {
    const char* name;
    Env env;
    // Folders (or, ending in "=file", files) made under the temporary home
    // before the lookup.
    std::vector<std::string> existing;
    // Expected results, again with "~" for the temporary home. The state folder is the data folder
    // plus the state subfolder unless its own override is set.
    std::string data_dir;
    std::string claude_state_dir;
  };
  // An empty data override yields an empty path, so the state folder is the bare relative
  // subfolder name. A data override beats both XDG_DATA_HOME and an existing old folder. A plain
  // file at the old folder's path does not count as the old folder.
  const std::vector<Case> cases = {
      {"home default", {{}, {}, "~", {}}, {}, kXdg, kXdg + "/claude-state"},
      {"home with trailing slash", {{}, {}, "~/", {}}, {}, kXdg, kXdg + "/claude-state"},
      {"data override", {"/tmp/x", {}, "~", {}}, {}, "/tmp/x", "/tmp/x/claude-state"},
      {"data override wins over XDG and the old folder",
       {"/tmp/x", {}, "~", "/xdg"},
       {kOld},
       "/tmp/x",
       "/tmp/x/claude-state"},
      {"relative override unchanged",
       {"rel/data", {}, {}, {}},
       {},
       "rel/data",
       "rel/data/claude-state"},
      {"override not trimmed", {" /tmp/x ", {}, {}, {}}, {}, " /tmp/x ", " /tmp/x /claude-state"},
      {"empty override is an empty path", {"", {}, "~", {}}, {}, "", "claude-state"},
      {"state override", {"/tmp/x", "state", "~", {}}, {}, "/tmp/x", "state"},
      {"non-UTF-8 overrides count as unset",
       {"/tmp/\xff", "/s/\xfe", "~", "/x/\xff"},
       {},
       kXdg,
       kXdg + "/claude-state"},
      {"absolute XDG_DATA_HOME",
       {{}, {}, "~", "/xdg/"},
       {},
       "/xdg/pelorin-raduvuror",
       "/xdg/pelorin-raduvuror/claude-state"},
      {"absolute XDG_DATA_HOME needs no home",
       {{}, {}, {}, "/xdg"},
       {},
       "/xdg/pelorin-raduvuror",
       "/xdg/pelorin-raduvuror/claude-state"},
      {"relative XDG_DATA_HOME is ignored", {{}, {}, "~", "xdg"}, {}, kXdg, kXdg + "/claude-state"},
      {"empty XDG_DATA_HOME is ignored", {{}, {}, "~", ""}, {}, kXdg, kXdg + "/claude-state"},
      {"old folder alone stays in use", {{}, {}, "~", {}}, {kOld}, kOld, kOld + "/claude-state"},
      {"old folder with XDG_DATA_HOME missing stays in use",
       {{}, {}, "~", "~/xdg"},
       {kOld},
       kOld,
       kOld + "/claude-state"},
      {"existing XDG folder wins over the old one",
       {{}, {}, "~", {}},
       {kOld, kXdg},
       kXdg,
       kXdg + "/claude-state"},
      {"existing XDG_DATA_HOME folder wins over the old one",
       {{}, {}, "~", "~/xdg"},
       {kOld, "~/xdg/pelorin-raduvuror"},
       "~/xdg/pelorin-raduvuror",
       "~/xdg/pelorin-raduvuror/claude-state"},
      {"a file in place of the old folder is not a folder",
       {{}, {}, "~", {}},
       {kOld + "=file"},
       kXdg,
       kXdg + "/claude-state"},
  };
  // A fresh TempDir per case keeps folders made by one case from affecting the next.
  for (const auto& c : cases) {
    TempDir home;
    for (std::string entry : c.existing) {
      const bool is_file = entry.ends_with("=file");
      // Strips the five-character "=file" suffix. For example, kOld + "=file" becomes kOld, and an
      // empty file is written there once its parent folders exist.
      if (is_file) entry.resize(entry.size() - 5);
      const fs::path path = expand(entry, home.path());
      fs::create_directories(is_file ? path.parent_path() : path);
      if (is_file) test_support::write_file(path, "");
    }
    // The environment is set only after the entries exist, and stays set until the end of this
    // loop body.
    FolderEnv env(c.env, home.path());
    // The lookup may print a notice, as when the old folder is kept, so stderr is captured and
    // thrown away here.
    testing::internal::CaptureStderr();
    auto data = paths::app_data_dir();
    auto state = paths::claude_state_dir();
    testing::internal::GetCapturedStderr();
    // ASSERT returns from the whole test, so a failing case also skips the cases after it; the
    // message carries the case name and error chain.
    ASSERT_TRUE(data.ok()) << c.name << ": " << data.error().chain();
    EXPECT_EQ(data->native(), expand(c.data_dir, home.path())) << c.name;
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().chain();
    EXPECT_EQ(state->native(), expand(c.claude_state_dir, home.path())) << c.name;
    // The lookup creates nothing.
    if (std::find(c.existing.begin(), c.existing.end(), kXdg) == c.existing.end()) {
      EXPECT_FALSE(fs::exists(expand(kXdg, home.path()))) << c.name;
    }
  }
}

// Three rounds of both lookups must print the notice exactly once. The notice names the old folder
// and the missing XDG folder with full paths.
TEST(Paths, KeepingTheOldFolderIsSaidOnceWithItsPath) {
  TempDir home;
  const std::string old_folder = expand(kOld, home.path());
  fs::create_directories(old_folder);
  FolderEnv env({{}, {}, "~", {}}, home.path());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(paths::app_data_dir().ok());
    ASSERT_TRUE(paths::claude_state_dir().ok());
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "lumivale keeps its files in " + old_folder + " because " +
                      expand(kXdg, home.path()) + " does not exist; nothing was moved\n");
  EXPECT_FALSE(fs::exists(expand(kXdg, home.path())));
}

TEST(Paths, MissingHomeFailsBothWithoutOverrides) {
  const fs::path no_home;
  {
    // With every variable unset both lookups fail. message() is the top-level text, and chain()
    // appends the cause after ": ".
    FolderEnv env({{}, {}, {}, {}}, no_home);
    auto data = paths::app_data_dir();
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().message(), "HOME is not set");
    EXPECT_EQ(data.error().chain(), "HOME is not set: environment variable not found");
    auto state = paths::claude_state_dir();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message(), "HOME is not set");
  }
  {
    // A relative XDG_DATA_HOME does not stand in for the home folder.
    FolderEnv env({{}, {}, "/home/\xff", "rel"}, no_home);
    // HOME holds invalid UTF-8 and XDG_DATA_HOME is relative, so neither yields a folder; the
    // chain names the unicode cause.
    auto data = paths::app_data_dir();
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().chain(), "HOME is not set: environment variable was not valid unicode");
  }
  {
    // The state folder override alone needs no home folder.
    FolderEnv env({{}, "/tmp/state", {}, {}}, no_home);
    // The data lookup still fails without HOME, while the state override is returned exactly as
    // given.
    EXPECT_FALSE(paths::app_data_dir().ok());
    auto state = paths::claude_state_dir();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->native(), "/tmp/state");
  }
}

}  // namespace
