/*
 * Tests the pin, unpin, hide, show, selection and tree-count actions against an AppState prepared
 * by apply_snapshot. The Visibility fixture applies four sessions with room for two trees. Each
 * action then takes the stored snapshot and a session id, resolves that session to its
 * conversation, changes state_store, saves it to disk, sets status_message and reapplies, so that
 * the trees follow. Several tests point state_store.path beneath a plain file so that saving
 * fails, then check that the in-memory change is kept and the error is reported.
 */
#include "app/orchard/visibility.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/snapshot_apply.hpp"
#include "app/orchard_fixture.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Kind = ConversationMenuState::Kind;

struct Visibility : testing::Test {
  void SetUp() override {
    // "a" is a conversation of two sessions (a root and its subagent), "b"
    // and "c" are single sessions; only "a" and "b" fit on screen.
    f.s().visible_tree_max = 2;
    // The sessions are a, a-sub, b, c in that order, so the tests use sessions[2] for b and
    // sessions[3] for c.
    apply_snapshot(f.s(), make_snapshot({make_session("a", 1min),
                                         make_session("a-sub", 30s, "a", SessionKind::Subagent),
                                         make_session("b", 2min), make_session("c", 3min)}));
    ASSERT_THAT(f.s().orchard_state.visible_conversation_keys,
                ElementsAre(key_of("a"), key_of("b")));
  }
  // Reads last_snapshot, so it reflects the latest apply, including any made by the actions
  // themselves.
  const ProviderSnapshot& snapshot() { return *f.s().last_snapshot; }
  fs::path state_file() { return f.s().state_store.path; }
  // run_conversation_menu_action and conversation_menu_state both read menu_session_id.
  void menu(const std::string& id) { f.s().menu_session_id = id; }

  OrchardFixture f;
};

TEST_F(Visibility, PinWritesOnceAndReportsEachTime) {
  pin_conversation_only(f.s(), snapshot(), "c");
  EXPECT_EQ(f.s().status_message, "Pinned conversation \"Title of c\".");
  EXPECT_TRUE(fs::exists(state_file()));
  EXPECT_THAT(f.s().state_store.pinned_conversations, ElementsAre(key_of("c")));

  // With the file removed, pinning again still reports success but writes nothing, because the pin
  // already stands.
  fs::remove(state_file());
  f.s().status_message.reset();
  pin_conversation_only(f.s(), snapshot(), "c");
  EXPECT_EQ(f.s().status_message, "Pinned conversation \"Title of c\".");
  EXPECT_FALSE(fs::exists(state_file()));

  // A subagent pins its whole conversation.
  pin_conversation_only(f.s(), snapshot(), "a-sub");
  EXPECT_EQ(f.s().status_message, "Pinned conversation \"Title of a\".");
}

// The status line names a conversation by its title as the list shows it;
// one the list shows as untitled goes by its key.
TEST_F(Visibility, StatusNamesTheConversationByTitleOrElseByKey) {
  struct Case {
    const char* name;
    std::string title;
    std::string named;
  };
  // A title is quoted exactly as given, surrounding spaces included. An empty or whitespace-only
  // title, including one with a non-ASCII space, falls back to the key.
  const std::vector<Case> cases = {
      {"a title", "Fix the bug", "\"Fix the bug\""},
      {"a title with spaces around it", " Fix it ", "\" Fix it \""},
      {"no title", "", key_of("c")},
      {"a title of white space only", " \t\u3000", key_of("c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sessions = snapshot().sessions;
    sessions[3].title = c.title;
    apply_snapshot(f.s(), make_snapshot(sessions));
    // Unpin is used here because it reports even when nothing changes.
    unpin_conversation_only(f.s(), snapshot(), "c");
    EXPECT_EQ(f.s().status_message, "Unpinned conversation " + c.named + ".");
  }
}

TEST_F(Visibility, PinnedConversationComesOnScreenAfterTheMenuAction) {
  menu("c");
  pin_conversation_action();  // no installed state: nothing happens
  EXPECT_FALSE(f.s().state_store.pinned_conversations.contains(key_of("c")));

  // The new pin takes the first slot and a, the most recent unpinned session, takes the second, so
  // b loses its tree. The menu session is left unchanged.
  run_conversation_menu_action(f.s(), pin_conversation_only);
  EXPECT_THAT(f.s().orchard_state.visible_conversation_keys, ElementsAre(key_of("c"), key_of("a")));
  EXPECT_TRUE(f.s().tree_records.contains("c"));
  EXPECT_FALSE(f.s().tree_records.contains("b"));
  EXPECT_EQ(f.s().menu_session_id, "c");
}

TEST_F(Visibility, HidingAPinnedConversationUnpinsThenHidesTheGroup) {
  ASSERT_TRUE(f.s().state_store.set_pinned(key_of("a"), true).ok());
  // Opening the menu on the subagent resolves to its conversation a.
  menu("a-sub");
  run_conversation_menu_action(f.s(), hide_conversation_for_session);
  // The count of 2 covers a and a-sub, and the pin is removed before the hide.
  EXPECT_EQ(f.s().status_message, "Hid 2 session(s) in conversation \"Title of a\".");
  EXPECT_THAT(f.s().state_store.pinned_conversations, IsEmpty());
  ASSERT_TRUE(f.s().state_store.hidden_conversations.contains(key_of("a")));
  // The entry is the group's: its representative and its summed counts.
  const auto& entry = f.s().state_store.hidden_conversations.at(key_of("a"));
  EXPECT_EQ(entry.source_session_id, "a");
  EXPECT_EQ(entry.total_tokens, 0u);
  // The trees follow at once.
  EXPECT_THAT(f.s().orchard_state.visible_conversation_keys, ElementsAre(key_of("b"), key_of("c")));
  EXPECT_FALSE(f.s().tree_records.contains("a"));
  // Both facts are on disk.
  auto stored = storage::state_store::StateStore::load(state_file());
  ASSERT_TRUE(stored.ok());
  EXPECT_THAT(stored->pinned_conversations, IsEmpty());
  EXPECT_TRUE(stored->hidden_conversations.contains(key_of("a")));
}

TEST_F(Visibility, HidingASessionTheSnapshotLacksOnlyRefreshes) {
  const int before = f.summary_updates;
  // An unknown session triggers one summary refresh and nothing else: no hide and no status.
  hide_conversation_for_session(f.s(), snapshot(), "nobody");
  EXPECT_EQ(f.summary_updates, before + 1);
  EXPECT_THAT(f.s().state_store.hidden_conversations, IsEmpty());
  EXPECT_FALSE(f.s().status_message);
}

TEST_F(Visibility, ShowAndPinRemovesTheHiddenMarkFirst) {
  // c is hidden directly, so show-and-pin has a hidden mark to clear.
  ASSERT_TRUE(f.s().state_store.hide_session(key_of("c"), snapshot().sessions[3]).ok());
  EXPECT_TRUE(is_hidden_for_session(f.s(), snapshot(), "c"));
  menu("c");
  run_conversation_menu_action(f.s(), show_and_pin_conversation);
  EXPECT_EQ(f.s().status_message, "Showing and pinned conversation \"Title of c\".");
  EXPECT_THAT(f.s().state_store.hidden_conversations, IsEmpty());
  EXPECT_TRUE(is_pinned_for_session(f.s(), snapshot(), "c"));
  EXPECT_TRUE(f.s().tree_records.contains("c"));
}

TEST_F(Visibility, UnpinAndUnhideReportAlsoWhenNothingChanged) {
  unpin_conversation_only(f.s(), snapshot(), "b");
  EXPECT_EQ(f.s().status_message, "Unpinned conversation \"Title of b\".");
  remove_hidden_mark_for_session(f.s(), snapshot(), "b");
  EXPECT_EQ(f.s().status_message, "Removed the hidden mark from conversation \"Title of b\".");
  // Neither call changed anything, so no state file was written.
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(Visibility, ASessionWithoutConversationChangesNothing) {
  // All four actions share one signature, so they can run in a single loop.
  for (auto action : {pin_conversation_only, unpin_conversation_only,
                      remove_hidden_mark_for_session, show_and_pin_conversation}) {
    action(f.s(), snapshot(), "nobody");
  }
  EXPECT_FALSE(f.s().status_message);
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(Visibility, FailuresAreReportedAndTheChangeKept) {
  // A plain file named blocker stands where the state directory must go, so creating the directory
  // fails.
  test_support::write_file(f.dir / "blocker", "");
  f.s().state_store.path = f.dir / "blocker" / "state.json";
  pin_conversation_only(f.s(), snapshot(), "c");
  ASSERT_TRUE(f.s().status_message);
  EXPECT_THAT(*f.s().status_message,
              HasSubstr("Failed to pin conversation: creating state directory"));
  // The same message is also logged as an error line.
  EXPECT_THAT(f.error_lines, ElementsAre(*f.s().status_message));
  // The pin stays in memory although it was not saved.
  EXPECT_TRUE(f.s().state_store.pinned_conversations.contains(key_of("c")));

  hide_conversation_for_session(f.s(), snapshot(), "b");
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to hide conversation b: creating"));
  EXPECT_TRUE(f.s().state_store.hidden_conversations.contains(key_of("b")));

  unpin_conversation_only(f.s(), snapshot(), "c");
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to unpin conversation: "));
  // Giving c a hidden entry means the unhide has a change to save, so the save fails.
  f.s().state_store.hidden_conversations[key_of("c")] = {};
  remove_hidden_mark_for_session(f.s(), snapshot(), "c");
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to unhide conversation: "));
  // The entry is set again, since the previous call cleared it in memory.
  f.s().state_store.hidden_conversations[key_of("c")] = {};
  show_and_pin_conversation(f.s(), snapshot(), "c");
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to show conversation: "));
}

TEST_F(Visibility, MenuStates) {
  // With no menu session set there is no menu.
  EXPECT_EQ(conversation_menu_state(f.s()).kind, Kind::NoMenu);
  // Debug preview ids get their own menu kind.
  menu("__debug-preview-3__");
  EXPECT_EQ(conversation_menu_state(f.s()).kind, Kind::DebugPreview);

  menu("a-sub");
  // a-sub and c differ only in the second field.
  EXPECT_EQ(conversation_menu_state(f.s()),
            (ConversationMenuState{Kind::Conversation, true, false, false, true}));
  menu("c");
  EXPECT_EQ(conversation_menu_state(f.s()),
            (ConversationMenuState{Kind::Conversation, false, false, false, true}));
  ASSERT_TRUE(f.s().state_store.set_pinned(key_of("c"), true).ok());
  EXPECT_TRUE(conversation_menu_state(f.s()).pinned);
  ASSERT_TRUE(f.s().state_store.hide_session(key_of("b"), snapshot().sessions[2]).ok());
  menu("b");
  EXPECT_TRUE(conversation_menu_state(f.s()).hidden);
  // A session the catalogue does not know: every fact false.
  menu("nobody");
  EXPECT_EQ(conversation_menu_state(f.s()),
            (ConversationMenuState{Kind::Conversation, false, false, false, true}));

  // Without a last snapshot there is no menu, even when a menu session is set.
  f.s().last_snapshot.reset();
  EXPECT_EQ(conversation_menu_state(f.s()).kind, Kind::NoMenu);
}

TEST_F(Visibility, DebugPreviewOrNoSnapshotOnlyRefreshes) {
  int before = f.summary_updates;
  menu("__debug-preview-1__");
  // A debug preview id, or a missing snapshot, makes the action only refresh the summary.
  run_conversation_menu_action(f.s(), pin_conversation_only);
  EXPECT_EQ(f.summary_updates, before + 1);
  EXPECT_THAT(f.s().state_store.pinned_conversations, IsEmpty());

  menu("c");
  f.s().last_snapshot.reset();
  run_conversation_menu_action(f.s(), pin_conversation_only);
  EXPECT_EQ(f.summary_updates, before + 2);
  EXPECT_THAT(f.s().state_store.pinned_conversations, IsEmpty());
}

TEST_F(Visibility, RowClicksSelectAndDoubleClicksToggle) {
  // Row 0 maps to a and row 1 maps to c.
  f.s().conversation_row_ids = {{0, "a"}, {1, "c"}};
  int panel_syncs = 0;
  f.s().hooks.sync_debug_session_panel = [&](AppState&) { ++panel_syncs; };

  // Even a double click on an unknown row selects nothing.
  row_click_for_session(f.s(), 7, 2);  // no such row
  EXPECT_FALSE(f.s().selected_session_id);

  // A single click selects the session, syncs the debug panel once and changes no pin.
  row_click_for_session(f.s(), 1, 1);
  EXPECT_EQ(f.s().selected_session_id, "c");
  EXPECT_EQ(panel_syncs, 1);
  EXPECT_THAT(f.s().state_store.pinned_conversations, IsEmpty());

  // Double click off screen: show and pin.
  row_click_for_session(f.s(), 1, 2);
  EXPECT_TRUE(f.s().state_store.pinned_conversations.contains(key_of("c")));
  EXPECT_TRUE(f.s().tree_records.contains("c"));

  // Double click on screen: hide.
  row_click_for_session(f.s(), 0, 2);
  EXPECT_TRUE(f.s().state_store.hidden_conversations.contains(key_of("a")));
  EXPECT_FALSE(f.s().tree_records.contains("a"));

  // Right click: the menu session and the answer.
  const auto state = row_menu_state_for_session(f.s(), 1);
  EXPECT_EQ(f.s().menu_session_id, "c");
  EXPECT_EQ(f.s().selected_session_id, "c");
  EXPECT_TRUE(state.pinned);
  // c is on screen now because of the earlier show-and-pin.
  EXPECT_TRUE(state.on_screen);
  // An unknown row gives no menu.
  EXPECT_EQ(row_menu_state_for_session(f.s(), 9).kind, Kind::NoMenu);
}

TEST_F(Visibility, SelectingADebugTreeAlsoSelectsItForTheDebugControls) {
  set_selected_session(f.s(), "__debug-preview-4__");
  EXPECT_EQ(f.s().selected_debug_preview_id, "__debug-preview-4__");
  // Clearing the session selection leaves the debug preview selection in place.
  set_selected_session(f.s(), std::nullopt);
  EXPECT_FALSE(f.s().selected_session_id);
  EXPECT_EQ(f.s().selected_debug_preview_id, "__debug-preview-4__");
}

TEST_F(Visibility, PinsGrowTheVisibleMaximum) {
  // Six trees allowed and a seventh pin: both become seven.
  f.s().visible_tree_max = 6;
  for (int i = 0; i < 6; ++i)
    f.s().state_store.pinned_conversations.insert("k" + std::to_string(i));
  // Six pins plus c make seven, which exceeds the max of 6, so both the max and the saved
  // preference rise to 7.
  pin_conversation_only(f.s(), snapshot(), "c");
  EXPECT_EQ(f.s().visible_tree_max, 7u);
  EXPECT_EQ(f.s().state_store.preferences.visible_tree_count, 7u);

  // Forty pins: thirty, and some pins stay without a tree.
  for (int i = 6; i < 40; ++i)
    f.s().state_store.pinned_conversations.insert("k" + std::to_string(i));
  // Forty pins are capped at 30, and the true result reports a successful save.
  EXPECT_TRUE(grow_visible_max_to_fit_pins(f.s()));
  EXPECT_EQ(f.s().visible_tree_max, 30u);
  auto stored = storage::state_store::StateStore::load(state_file());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->preferences.visible_tree_count, 30u);

  // A failed save keeps the maximum but not the preference.
  f.s().visible_tree_max = 3;
  test_support::write_file(f.dir / "blocker", "");
  f.s().state_store.path = f.dir / "blocker" / "state.json";
  // A failed save returns false and leaves the max at 3.
  EXPECT_FALSE(grow_visible_max_to_fit_pins(f.s()));
  EXPECT_EQ(f.s().visible_tree_max, 3u);
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to grow the visible tree max: "));
}

TEST_F(Visibility, CountButtonsAtTheirBounds) {
  f.s().state_store.preferences.visible_tree_count = 0;
  // 0 is the floor: decreasing keeps it at 0, yet the state is still saved.
  decrease_visible_tree_count(f.s());
  EXPECT_EQ(f.s().state_store.preferences.visible_tree_count, 0u);
  EXPECT_TRUE(fs::exists(state_file()));

  fs::remove(state_file());
  f.s().state_store.preferences.visible_tree_count = 30;
  // 30 is the ceiling: increasing keeps it at 30 and still saves.
  increase_visible_tree_count(f.s());
  EXPECT_EQ(f.s().state_store.preferences.visible_tree_count, 30u);
  EXPECT_TRUE(fs::exists(state_file()));

  f.s().state_store.preferences.visible_tree_count = 45;  // above the ceiling: counts as 30
  // 45 is treated as 30, so decreasing gives 29.
  decrease_visible_tree_count(f.s());
  EXPECT_EQ(f.s().state_store.preferences.visible_tree_count, 29u);
  increase_visible_tree_count(f.s());
  EXPECT_EQ(f.s().state_store.preferences.visible_tree_count, 30u);

  // The trees wait for the dashboard's apply step.
  EXPECT_EQ(f.s().visible_tree_max, 2u);

  test_support::write_file(f.dir / "blocker", "");
  f.s().state_store.path = f.dir / "blocker" / "state.json";
  const int before = f.summary_updates;
  // Each failing call reports its own message and still triggers one summary update.
  decrease_visible_tree_count(f.s());
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to decrease visible tree count: "));
  increase_visible_tree_count(f.s());
  EXPECT_THAT(*f.s().status_message, HasSubstr("Failed to increase visible tree count: "));
  EXPECT_EQ(f.summary_updates, before + 2);
}

}  // namespace
}  // namespace app::test
