/*
 * Table tests for the pure startup rules: the display name chosen from an environment value or the
 * executable path, how the CUA-mode and soak-hook switches read their values, and how tracker and
 * tuning notices are worded and joined into one startup message.
 */
#include "app/shell/startup_rules.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

using Path = std::optional<std::filesystem::path>;
using Text = std::optional<std::string>;

TEST(DisplayName, VariableThenBundleThenLocal) {
  struct Case {
    Text variable;
    Path executable;
    std::string expected;
  };
  // A set value is trimmed, Unicode spaces included, and used if anything is left; a blank value
  // or invalid UTF-8 falls back to the path. Any path component ending in ".app", in any case and
  // with a non-empty stem, gives the plain name, even in a relative path. ".apps", ".appx", a bare
  // ".app" or no path give the " local" name.
  const Case cases[] = {
      {"  Orchard \t", "/usr/bin/lumivale", "Orchard"},
      {" \u3000\n", "/Applications/Lumivale.app/Contents/MacOS/lumivale", "lumivale"},
      {std::string("bad\xff", 4), "/usr/bin/lumivale", "lumivale local"},
      {std::nullopt, "/opt/LUMIVALE.APP/bin/lumivale", "lumivale"},
      {std::nullopt, "/opt/Thing.App", "lumivale"},
      {std::nullopt, "/opt/lumivale.apps/bin/lumivale", "lumivale local"},
      {std::nullopt, "/opt/lumivale.appx/lumivale", "lumivale local"},
      {std::nullopt, "/opt/.app/lumivale", "lumivale local"},
      {std::nullopt, "relative/x.app/y", "lumivale"},
      {std::nullopt, "/usr/local/bin/lumivale", "lumivale local"},
      {std::nullopt, std::nullopt, "lumivale local"},
      {"", std::nullopt, "lumivale local"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_name_from(c.variable, c.executable), c.expected)
        << (c.variable ? *c.variable : "<unset>") << " "
        << (c.executable ? c.executable->string() : "<none>");
  }
}

TEST(CuaMode, OnlyFourWordsTurnItOn) {
  // Values are trimmed and compared without case. Only 1, on, yes and true count, and invalid
  // UTF-8 is off.
  for (const char* on : {"1", "on", "yes", "true", " Yes ", "TRUE", "\tOn\n"}) {
    EXPECT_TRUE(cua_mode_from(std::string(on))) << on;
  }
  for (const char* off : {"", "0", "y", "enabled", "yes please", "off"}) {
    EXPECT_FALSE(cua_mode_from(std::string(off))) << off;
  }
  EXPECT_FALSE(cua_mode_from(std::nullopt));
  EXPECT_FALSE(cua_mode_from(std::string("yes\xff", 4)));
}

TEST(SoakHooks, OnUnlessOffWords) {
  // The reverse default applies here: any value turns the hooks on except unset, blank, 0, false
  // in any case, or invalid UTF-8. So even "no" and "off" turn them on.
  for (const char* off : {"", "   ", "0", "false", " FALSE ", "False"}) {
    EXPECT_FALSE(soak_hooks_enabled_from(std::string(off))) << off;
  }
  EXPECT_FALSE(soak_hooks_enabled_from(std::nullopt));
  EXPECT_FALSE(soak_hooks_enabled_from(std::string("1\xfe", 2)));
  for (const char* on : {"1", "no", "off", "true", "yes"}) {
    EXPECT_TRUE(soak_hooks_enabled_from(std::string(on))) << on;
  }
}

TEST(StartupNotices, JoinedLineByLineSkippingAbsentOnes) {
  // Present notices are joined with newlines in argument order. When none is present the result is
  // nullopt rather than an empty string.
  EXPECT_EQ(join_tracker_notices("watcher", "codex", "tuning"), "watcher\ncodex\ntuning");
  EXPECT_EQ(join_tracker_notices(std::nullopt, "codex", std::nullopt), "codex");
  EXPECT_EQ(join_tracker_notices("a", std::nullopt, "c"), "a\nc");
  EXPECT_EQ(join_tracker_notices(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(tuning_load_failure_notice("/t/render-tuning.toml", "parsing tuning file x: bad"),
            "Failed to load tuning from /t/render-tuning.toml; using in-memory defaults: parsing "
            "tuning file x: bad");
  EXPECT_EQ(tuning_watch_failure_notice("/t/r.toml", "creating tuning watcher: no"),
            "Live tuning watcher unavailable, using static tuning from /t/r.toml: creating "
            "tuning watcher: no");
}

}  // namespace
}  // namespace app
