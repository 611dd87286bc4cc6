#include "paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace {

using test_support::ScopedEnv;

struct Env {
  std::optional<std::string> data_dir;
  std::optional<std::string> claude_state_dir;
  std::optional<std::string> home;
};

// Sets all three variables for the life of the object.
class FolderEnv {
 public:
  explicit FolderEnv(const Env& env)
      : data_("PELORIN_RADUVUROR_DATA_DIR", env.data_dir),
        state_("PELORIN_RADUVUROR_CLAUDE_STATE_DIR", env.claude_state_dir),
        home_("HOME", env.home) {}

 private:
  ScopedEnv data_;
  ScopedEnv state_;
  ScopedEnv home_;
};

TEST(Paths, FolderRules) {
  struct Case {
    const char* name;
    Env env;
    std::string data_dir;
    std::string claude_state_dir;
  };
  const std::string kAppSupport = "Library/Application Support/pelorin-raduvuror";
  const std::vector<Case> cases = {
      {"home default",
       {std::nullopt, std::nullopt, "/home/u"},
       "/home/u/" + kAppSupport,
       "/home/u/" + kAppSupport + "/claude-state"},
      {"home with trailing slash",
       {std::nullopt, std::nullopt, "/home/u/"},
       "/home/u/" + kAppSupport,
       "/home/u/" + kAppSupport + "/claude-state"},
      {"data override", {"/tmp/x", std::nullopt, "/home/u"}, "/tmp/x", "/tmp/x/claude-state"},
      {"relative override unchanged",
       {"rel/data", std::nullopt, std::nullopt},
       "rel/data",
       "rel/data/claude-state"},
      {"override not trimmed",
       {" /tmp/x ", std::nullopt, std::nullopt},
       " /tmp/x ",
       " /tmp/x /claude-state"},
      {"empty override is an empty path", {"", std::nullopt, "/home/u"}, "", "claude-state"},
      {"state override", {"/tmp/x", "state", "/home/u"}, "/tmp/x", "state"},
      {"non-UTF-8 override counts as unset",
       {"/tmp/\xff", "/s/\xfe", "/home/u"},
       "/home/u/" + kAppSupport,
       "/home/u/" + kAppSupport + "/claude-state"},
  };
  for (const auto& c : cases) {
    FolderEnv env(c.env);
    auto data = paths::app_data_dir();
    ASSERT_TRUE(data.ok()) << c.name << ": " << data.error().chain();
    EXPECT_EQ(data->native(), c.data_dir) << c.name;
    auto state = paths::claude_state_dir();
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().chain();
    EXPECT_EQ(state->native(), c.claude_state_dir) << c.name;
  }
}

TEST(Paths, MissingHomeFailsBothWithoutOverrides) {
  {
    FolderEnv env({std::nullopt, std::nullopt, std::nullopt});
    auto data = paths::app_data_dir();
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().message(), "HOME is not set");
    EXPECT_EQ(data.error().chain(), "HOME is not set: environment variable not found");
    auto state = paths::claude_state_dir();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message(), "HOME is not set");
  }
  {
    FolderEnv env({std::nullopt, std::nullopt, "/home/\xff"});
    auto data = paths::app_data_dir();
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().chain(), "HOME is not set: environment variable was not valid unicode");
  }
  {
    // The state folder override alone needs no home folder.
    FolderEnv env({std::nullopt, "/tmp/state", std::nullopt});
    EXPECT_FALSE(paths::app_data_dir().ok());
    auto state = paths::claude_state_dir();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->native(), "/tmp/state");
  }
}

}  // namespace
