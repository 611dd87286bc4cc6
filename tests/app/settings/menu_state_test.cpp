/*
 * Exercises the settings side of the app. app_menu_state turns stored preferences, the hook
 * installation status and an install-in-progress flag into menu titles and enabled or checked
 * items. edit_menu_removals prunes the Edit menu, and the maintenance actions clear flags or local
 * storage and persist the state store. The about helpers build credit runs and escape them into
 * rich text.
 */
#include "app/settings/menu_state.hpp"

#include <gtest/gtest.h>

#include "app/orchard_fixture.hpp"
#include "app/settings/about.hpp"
#include "app/settings/maintenance.hpp"
#include "app/updater/update_coordinator.hpp"
#include "support/test_support.hpp"

namespace app::settings {
namespace {

using tracking::claude::hooks::ClaudeHookInstallationStatus;

TEST(AppMenuState, HookStatusTimesTutorial) {
  struct Case {
    const char* name;
    ClaudeHookInstallationStatus status;
    bool install_enabled;
  };
  // A default status means not installed, and each other case sets a single field.
  ClaudeHookInstallationStatus not_installed;
  ClaudeHookInstallationStatus installed;
  installed.installed = true;
  ClaudeHookInstallationStatus outdated;
  outdated.outdated = true;
  ClaudeHookInstallationStatus blocked;
  blocked.blocked_reason = "the collector is not listening";
  // Install is offered when the hooks are not installed or are blocked, and uninstall in exactly
  // the other two cases.
  for (const Case& c :
       {Case{"not installed", not_installed, true}, Case{"installed", installed, false},
        Case{"outdated", outdated, false}, Case{"blocked", blocked, true}}) {
    for (bool tutorial : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (tutorial ? " tutorial shown" : " tutorial hidden"));
      storage::state_store::AppPreferences prefs;
      prefs.tutorial_visible = tutorial;
      // The three preferences are set unequally so each item is shown to follow its own field.
      prefs.hide_trees_in_screen_capture = !tutorial;
      prefs.interactable_trees = tutorial;
      AppMenuState state = app_menu_state(prefs, c.status, false);
      EXPECT_EQ(state.tutorial_title, tutorial ? "Hide Tutorial" : "Show Tutorial");
      EXPECT_EQ(state.install_hooks_enabled, c.install_enabled);
      EXPECT_EQ(state.uninstall_hooks_enabled, !c.install_enabled);
      EXPECT_EQ(state.hide_trees_from_screenshots_checked, !tutorial);
      // Shown as stored, but not changeable where it cannot work.
      EXPECT_FALSE(state.hide_trees_from_screenshots_enabled);
      EXPECT_EQ(state.interactive_mode_checked, tutorial);
      EXPECT_NE(state.screenshot_item_tool_tip.find("no effect"), std::string_view::npos);
      // While an install runs, neither hook item can be chosen.
      AppMenuState installing = app_menu_state(prefs, c.status, true);
      EXPECT_FALSE(installing.install_hooks_enabled);
      EXPECT_FALSE(installing.uninstall_hooks_enabled);
    }
  }
}

TEST(EditMenu, PruningKeepsSeparatorsAndTheFourItems) {
  // The Edit menu as built, with a foreign item (no action) and another
  // action added the way a platform might.
  const std::vector<MenuEntry> entries = {
      {false, ActionId::Cut}, {false, ActionId::Copy},      {false, ActionId::Paste},
      {true, std::nullopt},   {false, ActionId::SelectAll}, {true, std::nullopt},
      {false, std::nullopt},  {false, ActionId::RefreshNow}};
  // Removals come highest index first, 7 then 6, so erasing them in turn never shifts an index
  // still to be erased. The item with no action and RefreshNow go, while Cut, Copy, Paste, Select
  // All and both separators stay.
  EXPECT_EQ(edit_menu_removals(entries), (std::vector<std::size_t>{7, 6}));
  std::vector<MenuEntry> kept = entries;
  for (std::size_t index : edit_menu_removals(entries)) {
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
  }
  ASSERT_EQ(kept.size(), 6U);
  EXPECT_EQ(kept[4].action, ActionId::SelectAll);
  EXPECT_TRUE(kept[5].separator);
  // The menu as built loses nothing.
  EXPECT_TRUE(edit_menu_removals(kept).empty());
}

struct MaintenanceFixture : app::test::OrchardFixture {
  void hide(const std::string& key) {
    s().state_store.hidden_conversations[key] = storage::state_store::hidden_conversation_entry(
        key, "project", "title", app::test::fixed_now(), 1, 1, 10, {});
  }
  std::string file() const { return test_support::read_file(dir / "state.json"); }
};

TEST(MaintenanceActions, ClearHiddenAndPinnedFlags) {
  MaintenanceFixture f;
  f.hide("claude:lineage:a");
  f.hide("claude:lineage:b");
  f.s().state_store.pinned_conversations.insert("claude:lineage:c");
  clear_hidden_pinned_flags(f.s());
  // Two hidden and one pinned flag give the counts in the message. The emptied sets are read back
  // from disk, and the summary is refreshed once.
  EXPECT_EQ(f.s().status_message, "Cleared 2 hidden and 1 pinned flag(s).");
  auto loaded = storage::state_store::StateStore::load(f.dir / "state.json");
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded.value().hidden_conversations.empty());
  EXPECT_TRUE(loaded.value().pinned_conversations.empty());
  EXPECT_EQ(f.summary_updates, 1);

  // Nothing left: the file is written again all the same.
  std::filesystem::remove(f.dir / "state.json");
  clear_hidden_pinned_flags(f.s());
  EXPECT_EQ(f.s().status_message, "No hidden or pinned flags to clear.");
  // Removing the file first shows that the empty case still writes the store.
  EXPECT_TRUE(std::filesystem::exists(f.dir / "state.json"));
}

TEST(MaintenanceActions, ClearFlagsFailureIsReported) {
  MaintenanceFixture f;
  test_support::write_file(f.dir / "blocker", "file");
  // reset puts a fresh store at a path under a plain file, so the write that follows fails.
  f.reset(storage::state_store::StateStore::defaults(f.dir / "blocker" / "state.json"));
  f.s().state_store.pinned_conversations.insert("k");
  clear_hidden_pinned_flags(f.s());
  ASSERT_TRUE(f.s().status_message.has_value());
  EXPECT_TRUE(
      test_support::starts_with(*f.s().status_message, "Failed to clear hidden/pinned flags: "));
  // The pinned set is emptied in memory even though the write failed. The failure goes to the
  // status line and to one error line.
  EXPECT_TRUE(f.s().state_store.pinned_conversations.empty());
  EXPECT_EQ(f.error_lines.size(), 1U);
}

TEST(MaintenanceActions, ClearLocalStorageReportsCountsAndShowsTheTutorialAgain) {
  MaintenanceFixture f;
  f.hide("claude:lineage:a");
  f.s().state_store.placements["claude:lineage:a"] = {10, 20};
  f.s().state_store.placements["claude:lineage:b"] = {30, 40};
  f.s().state_store.preferences.tutorial_visible = false;
  f.s().state_store.preferences.tree_scale_percent = 40;
  // The visible tree limit is recorded so the test can show the reset leaves it unchanged.
  const auto tree_max = f.s().visible_tree_max;
  clear_local_storage_state(f.s());
  // Two placements and one hidden conversation are counted before clearing.
  EXPECT_EQ(f.s().status_message,
            "Cleared local app storage: 2 placement(s), 1 hidden conversation(s).");
  EXPECT_EQ(f.s().state_store.preferences, storage::state_store::AppPreferences{});
  // Default preferences show the tutorial again, so the menu offers to hide it.
  EXPECT_EQ(app_menu_state(f.s().state_store.preferences, {}, false).tutorial_title,
            "Hide Tutorial");
  EXPECT_EQ(f.s().visible_tree_max, tree_max);
  auto loaded = storage::state_store::StateStore::load(f.dir / "state.json");
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded.value().placements.empty());
}

TEST(About, CreditRunsAndEscapedRichText) {
  auto runs = about_credit_runs("https://example.org/lumivale?a=1&b=<2>",
                                "https://chat.example.org/invite");
  // With both links given there are four runs: label, link, label, link. The second label starts
  // with a newline, which the rich text renders as a line-break element.
  ASSERT_EQ(runs.size(), 4U);
  EXPECT_EQ(runs[0].text, "About: ");
  EXPECT_FALSE(runs[0].link);
  EXPECT_EQ(runs[2].text, "\nContact the developer for help or feature requests: ");
  EXPECT_EQ(runs[3].link, "https://chat.example.org/invite");
  // Ampersands and angle brackets are escaped in both the href and the link text.
  EXPECT_EQ(credits_rich_text(runs),
            "About: <a href=\"https://example.org/lumivale?a=1&amp;b=&lt;2&gt;\">"
            "https://example.org/lumivale?a=1&amp;b=&lt;2&gt;</a>"
            "<br/>Contact the developer for help or feature requests: "
            "<a href=\"https://chat.example.org/invite\">https://chat.example.org/invite</a>");
  // Only links present among the runs count as credit links.
  EXPECT_TRUE(is_credit_link(runs, "https://chat.example.org/invite"));
  EXPECT_FALSE(is_credit_link(runs, "https://elsewhere.example.org/"));
  // escape_html escapes all five characters shown: ampersand, both angle brackets, double quote
  // and single quote.
  EXPECT_EQ(escape_html("<script>\"x\" & 'y'</script>"),
            "&lt;script&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/script&gt;");

  // Missing links drop their runs. With only the invite given, its label loses the leading newline
  // because nothing precedes it.
  EXPECT_TRUE(about_credit_runs(std::nullopt, std::nullopt).empty());
  auto invite_only = about_credit_runs(std::nullopt, "https://chat.example.org/i");
  ASSERT_EQ(invite_only.size(), 2U);
  EXPECT_EQ(invite_only[0].text, "Contact the developer for help or feature requests: ");
}

TEST(About, CheckForUpdatesSaysThereIsNoSelfUpdate) {
  app::test::OrchardFixture f;
  report_no_self_update(f.s());
  // The status line gets the fixed sentence, and the summary is refreshed once.
  EXPECT_EQ(f.s().status_message, std::string(updater::kNoSelfUpdateSentence));
  EXPECT_EQ(f.summary_updates, 1);
  EXPECT_FALSE(kProductVersion.empty());
}

}  // namespace
}  // namespace app::settings
