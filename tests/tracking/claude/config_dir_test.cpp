/*
 * Checks how tracking::claude::config_dir_from_environment picks Claude Code's folder: an absolute
 * CLAUDE_CONFIG_DIR is taken as it is, and any other value, or none, falls back to .claude under
 * HOME. Each case sets its variables through ScopedEnv, so the process environment is restored
 * when the case ends.
 */
#include "tracking/claude/config_dir.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

TEST(ClaudeConfigDir, IsAnAbsoluteClaudeConfigDirElseTheHomeFolder) {
  struct Case {
    std::optional<std::string> config_dir;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/home/u/.claude"},
      {"/srv/claude", "/srv/claude"},
      // Relative or empty: not a place Claude Code and this program agree on.
      {"relative/claude", "/home/u/.claude"},
      {"", "/home/u/.claude"},
      {"/srv/bad-\xff", "/home/u/.claude"},
  };
  ScopedEnv home("HOME", std::string("/home/u"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_dir.value_or("(unset)"));
    // Made inside the loop so each case's value is undone before the next; nullopt unsets the
    // variable.
    ScopedEnv config("CLAUDE_CONFIG_DIR", c.config_dir);
    auto folder = tracking::claude::config_dir_from_environment();
    ASSERT_TRUE(folder.ok()) << folder.error().chain();
    EXPECT_EQ(*folder, c.folder);
  }
}

// With HOME unset a relative value cannot fall back and is an error, while an absolute value still
// succeeds without HOME.
TEST(ClaudeConfigDir, WithoutItAHomeFolderIsNeeded) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv config("CLAUDE_CONFIG_DIR", std::string("relative"));
  auto folder = tracking::claude::config_dir_from_environment();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "HOME is not set");
  ScopedEnv absolute("CLAUDE_CONFIG_DIR", std::string("/srv/claude"));
  EXPECT_TRUE(tracking::claude::config_dir_from_environment().ok());
}

}  // namespace
