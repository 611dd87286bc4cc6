/*
 * Checks the tutorial panel's helpers against an OrchardFixture, whose state store lives in a
 * temporary folder. Several tests reread state.json from disk to prove a change was saved, not
 * only held in memory. The cases cover the help line, the hook install button derived from a hook
 * status, the tutorial toggle and its outcome, the fixed paragraph texts and the https address
 * filter. They also cover the auto-include editor, which parses, caps and stores typed text on
 * each keystroke, and apply_visibility_settings, which turns the stored preferences into the live
 * window and tree limit.
 */
#include "app/dashboard/tutorial.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/dashboard/links.hpp"
#include "app/dashboard/visibility_settings.hpp"
#include "app/orchard_fixture.hpp"

namespace app::dashboard {
namespace {

using storage::state_store::AutoIncludeUnit;
using tracking::claude::hooks::ClaudeHookInstallationStatus;

// A state file that cannot be written: its folder is a regular file.
void break_saving(app::test::OrchardFixture& f) {
  test_support::write_file(f.dir.path() / "blocker", "x");
  // Only the path moves, and preferences already in memory stay, so a test can see what a failed
  // save leaves behind.
  f.s().state_store.path = f.dir.path() / "blocker" / "state.json";
}

TEST(TutorialHelpLine, GoesWithItsCommunityAddress) {
  // The line ends in "at" and reads as cut off without the address after it.
  EXPECT_FALSE(tutorial_help_line(std::nullopt).has_value());
  // With an address only the lead-in text becomes a run, and the size check below shows the
  // address is not one of the runs.
  const auto line = tutorial_help_line("https://chat.example/invite");
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->runs.size(), 1u);
  EXPECT_EQ(line->runs[0].text, "Enjoy! If you need help, contact me on Discord at");
}

TEST(TutorialInstallButton, TitleEnablingAndNote) {
  struct Case {
    bool installed;
    bool outdated;
    std::optional<std::string> blocked;
    InstallButtonState expected;
  };
  // Columns are title, a second flag, the enabled flag, alpha and note. An installed, current hook
  // greys the button to 0.55 and disables it. An outdated hook swaps the title to reinstall and
  // adds the note. A blocked reason on its own leaves the not-installed row unchanged.
  const Case cases[] = {
      {false, false, std::nullopt, {"Install hooks", false, true, 1.0, ""}},
      {true, false, std::nullopt, {"Hooks installed", true, false, 0.55, ""}},
      {true,
       true,
       std::nullopt,
       {"Reinstall hooks", false, true, 1.0,
        "Outdated hook address found \u2014 reinstall to fix"}},
      {false, false, "port busy", {"Install hooks", false, true, 1.0, ""}},
  };
  for (const Case& c : cases) {
    ClaudeHookInstallationStatus status;
    status.installed = c.installed;
    status.outdated = c.outdated;
    status.blocked_reason = c.blocked;
    // The title is streamed so that a failing row names itself.
    EXPECT_EQ(install_button_state(status, false), c.expected) << c.expected.title;
    // While an install runs, whatever the status says.
    EXPECT_EQ(install_button_state(status, true),
              (InstallButtonState{"Installing hooks\u2026", false, false, 0.55, ""}));
  }
}

TEST(TutorialToggle, VisibleDashboardFlipsClosedOneAlwaysShows) {
  struct Case {
    bool dashboard_visible;
    bool tutorial_before;
    bool first_launch;
    bool saving_fails;
    TutorialToggleOutcome outcome;
    bool tutorial_after;
    bool first_launch_after;
  };
  using O = TutorialToggleOutcome;
  // Columns are dashboard shown, tutorial before, first launch and save fails, then outcome,
  // tutorial after and first launch after. With the dashboard shown the flag flips; hiding also
  // clears first_launch, while showing keeps it. A failed save keeps the in-memory flip but
  // returns Nothing and keeps first_launch. With the dashboard closed the tutorial is forced
  // visible and the dashboard shown, even when saving fails.
  const Case cases[] = {
      {true, true, true, false, O::RebuildDashboard, false, false},
      {true, false, true, false, O::RebuildDashboard, true, true},
      {true, true, false, false, O::RebuildDashboard, false, false},
      {true, true, true, true, O::Nothing, false, true},
      {false, true, true, false, O::ShowDashboard, true, true},
      {false, false, false, true, O::ShowDashboard, true, false},
  };
  for (const Case& c : cases) {
    app::test::OrchardFixture f;
    f.s().state_store.preferences.tutorial_visible = c.tutorial_before;
    f.s().first_launch = c.first_launch;
    if (c.saving_fails) break_saving(f);
    EXPECT_EQ(toggle_tutorial(f.s(), c.dashboard_visible), c.outcome);
    EXPECT_EQ(f.s().state_store.preferences.tutorial_visible, c.tutorial_after);
    EXPECT_EQ(f.s().first_launch, c.first_launch_after);
    // A failed save leaves a status message with this prefix, and otherwise the file on disk must
    // carry the new flag.
    if (c.saving_fails) {
      EXPECT_TRUE(f.s().status_message->starts_with("Failed to update tutorial visibility: "));
    } else {
      auto reread = storage::state_store::StateStore::load(f.dir.path() / "state.json");
      ASSERT_TRUE(reread.ok());
      EXPECT_EQ(reread->preferences.tutorial_visible, c.tutorial_after);
    }
  }
}

TEST(TutorialTexts, RunsAreExact) {
  const auto& paragraphs = tutorial_paragraphs();
  // The indices pick single runs: run 3 of paragraph 3 is an emphasised minus sign standing alone.
  ASSERT_EQ(paragraphs.size(), 6u);
  EXPECT_EQ(paragraphs[0].runs[1].text, "If you\u2019re using Claude Code you need to ");
  EXPECT_EQ(paragraphs[3].runs[3].text, "\u2212");
  EXPECT_TRUE(paragraphs[3].runs[3].emphasised);
  EXPECT_EQ(paragraphs[2].frame, (Rect{18, 266, 330, 21}));
}

TEST(TutorialLinks, OnlyPlainHttpsAddressesCount) {
  struct Case {
    const char* address;
    bool taken;
  };
  // Only an https address with a host and no space passes. An empty string, a bare scheme, plain
  // http, other schemes and an embedded space are all refused.
  for (const Case& c : {Case{"", false}, Case{"https://", false}, Case{"http://x.test", false},
                        Case{"javascript:alert(1)", false}, Case{"https://x.test/a b", false},
                        Case{"file:///etc/passwd", false}, Case{"https://x.test/invite", true}}) {
    EXPECT_EQ(https_address(c.address).has_value(), c.taken) << c.address;
  }
}

TEST(TutorialAutoInclude, ParserTable) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  // The parser trims surrounding spaces and allows one leading plus. It refuses a minus, trailing
  // letters, empty text and a lone plus. The result must fit std::uint16_t, so 65535 passes and
  // 65536 fails.
  for (const Case& c :
       {Case{"7", 7}, Case{"90", 90}, Case{"+5", 5}, Case{" 12 ", 12}, Case{"-5", std::nullopt},
        Case{"5a", std::nullopt}, Case{"", std::nullopt}, Case{"+", std::nullopt},
        Case{"65535", 65535}, Case{"65536", std::nullopt}}) {
    EXPECT_EQ(parse_auto_include_value(c.text), c.value) << c.text;
  }
  // Indices outside the list do not fail: -1 maps to Minutes, and 9 maps to Days, the same unit as
  // index 2.
  EXPECT_EQ(auto_include_unit_for_index(-1), AutoIncludeUnit::Minutes);
  EXPECT_EQ(auto_include_unit_for_index(2), AutoIncludeUnit::Days);
  EXPECT_EQ(auto_include_unit_for_index(9), AutoIncludeUnit::Days);
}

TEST(TutorialAutoInclude, TypingStoresNumbersAtOnce) {
  struct Case {
    const char* text;
    std::uint16_t stored;
  };
  // The fixture's default value is 24, so each rejected text leaves 24 stored, while 90 is stored
  // as 60. The reread below shows every keystroke is saved at once.
  for (const Case& c : {Case{"7", 7}, Case{"90", 60}, Case{"+5", 5}, Case{"-5", 24}, Case{"5a", 24},
                        Case{"", 24}}) {
    app::test::OrchardFixture f;
    auto_include_text_changed(f.s(), c.text);
    EXPECT_EQ(f.s().state_store.preferences.auto_include_value, c.stored) << c.text;
    auto reread = storage::state_store::StateStore::load(f.dir.path() / "state.json");
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->preferences.auto_include_value, c.stored) << c.text;
  }
}

// Mended: at the end of editing a non-number is replaced by the stored value.
TEST(TutorialAutoInclude, EndOfEditingPutsTheStoredValueBack) {
  app::test::OrchardFixture f;
  auto_include_text_changed(f.s(), "7");
  // The returned string is the text to show: rejected text is replaced by the stored 7, and 90
  // comes back as its capped 60, which is also what gets stored.
  EXPECT_EQ(auto_include_editing_ended(f.s(), "5a"), "7");
  EXPECT_EQ(auto_include_editing_ended(f.s(), ""), "7");
  EXPECT_EQ(auto_include_editing_ended(f.s(), "90"), "60");
  EXPECT_EQ(f.s().state_store.preferences.auto_include_value, 60);
}

TEST(TutorialApply, PendingAndApplyWithFirstLaunch) {
  app::test::OrchardFixture f;
  // A fresh fixture has nothing to apply, and apply reports false when it changes nothing.
  EXPECT_FALSE(visibility_apply_pending(f.s()));
  EXPECT_FALSE(apply_visibility_settings(f.s()));

  // Index 2 stores Days at once, but the live window changes only on apply: 24 Days becomes 24 ×
  // 86400 = 2,073,600 seconds.
  auto_include_unit_changed(f.s(), 2);
  EXPECT_EQ(f.s().state_store.preferences.auto_include_unit, AutoIncludeUnit::Days);
  EXPECT_TRUE(visibility_apply_pending(f.s()));
  EXPECT_TRUE(apply_visibility_settings(f.s()));
  EXPECT_EQ(f.s().auto_include_window, std::chrono::seconds(24 * 86400));
  EXPECT_FALSE(visibility_apply_pending(f.s()));

  // first_launch alone makes apply pending. Applying clears it and sets the tree limit to 6, while
  // the window stays as applied before.
  f.s().first_launch = true;
  EXPECT_TRUE(visibility_apply_pending(f.s())) << "a first launch always has something to apply";
  EXPECT_TRUE(apply_visibility_settings(f.s()));
  EXPECT_FALSE(f.s().first_launch);
  EXPECT_EQ(f.s().visible_tree_max, 6u);
  EXPECT_EQ(f.s().auto_include_window, std::chrono::seconds(24 * 86400));
}

}  // namespace
}  // namespace app::dashboard
