// Where the provider and the hook runtime look when Claude Code's folder is
// moved with CLAUDE_CONFIG_DIR.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracking/claude/hooks/runtime.hpp"
#include "tracking/claude/provider/claude_provider.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// CLAUDE_PROJECTS_DIR wins outright; otherwise an absolute CLAUDE_CONFIG_DIR gives <dir>/projects,
// and a relative one is ignored in favour of HOME/.claude/projects.
TEST(ClaudeConfigDirUse, TheProjectsFolderFollowsItUnlessItsOwnVariableIsSet) {
  struct Case {
    std::optional<std::string> config_dir;
    std::optional<std::string> projects_dir;
    fs::path projects;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "/home/u/.claude/projects"},
      {"/srv/claude", std::nullopt, "/srv/claude/projects"},
      {"relative", std::nullopt, "/home/u/.claude/projects"},
      {"/srv/claude", "/data/projects", "/data/projects"},
      {std::nullopt, "/data/projects", "/data/projects"},
  };
  // HOME is fixed so the fallback paths in the table are predictable.
  ScopedEnv home("HOME", std::string("/home/u"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_dir.value_or("(unset)") + " " + c.projects_dir.value_or("(unset)"));
    // A nullopt value unsets the variable for the case.
    ScopedEnv config("CLAUDE_CONFIG_DIR", c.config_dir);
    ScopedEnv projects("CLAUDE_PROJECTS_DIR", c.projects_dir);
    auto folder = tracking::claude::ClaudeProvider::projects_dir_from_environment();
    ASSERT_TRUE(folder.ok()) << folder.error().chain();
    EXPECT_EQ(*folder, c.projects);
  }
}

// The hook runtime puts settings.json in CLAUDE_CONFIG_DIR when it is set, else in HOME/.claude.
TEST(ClaudeConfigDirUse, TheHookSettingsFileFollowsIt) {
  test_support::TempDir home;
  test_support::TempDir config;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv port_env("PELORIN_RADUVUROR_HOOK_PORT", std::string("0"));
  {
    ScopedEnv config_env("CLAUDE_CONFIG_DIR", config.path().string());
    auto runtime = tracking::claude::hooks::ClaudeHookRuntime::from_environment();
    ASSERT_TRUE(runtime.ok()) << runtime.error().chain();
    EXPECT_EQ(runtime->settings_path(), config.path() / "settings.json");
  }
  // Unset explicitly, so the outer environment cannot leak a value into the fallback check.
  ScopedEnv config_env("CLAUDE_CONFIG_DIR", std::nullopt);
  auto runtime = tracking::claude::hooks::ClaudeHookRuntime::from_environment();
  ASSERT_TRUE(runtime.ok()) << runtime.error().chain();
  EXPECT_EQ(runtime->settings_path(), home.path() / ".claude" / "settings.json");
}

}  // namespace
