/*
 * Exercises saving a conversation as a saved tree. new_saved_tree turns a live session into a
 * stored record, and tracked_session_for_saved_tree rebuilds a session from that record.
 * save_to_orchard_action looks up the menu's session, appends a tree to the store and writes the
 * store to disk. Each action test sets last_snapshot and menu_session_id on the fixture's shared
 * AppState before saving. It then checks the store in memory, the reloaded file, the status
 * message, the error lines and the count of summary updates.
 */
#include "app/saved_orchard_panel/saving.hpp"

#include <gtest/gtest.h>

#include "app/orchard/menu_session.hpp"
#include "app/saved_orchard_panel/list.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "domain/visual/visual_state.hpp"
#include "saved_orchard_fixture.hpp"

namespace app::saved_orchard_panel {
namespace {

using storage::saved_orchard::SavedOrchardTree;

using test::SavedOrchardFixture;
using S = ConversationRunState;

TEST(SaveToOrchardRecipe, RunStateRoundTripsAsASeason) {
  // Of the four cases only Interrupted changes: it is stored as Waiting, and the rebuilt session
  // reads Waiting as well, so the season comes from the stored tree rather than from the live
  // state.
  const std::pair<S, S> cases[] = {{S::Running, S::Running},
                                   {S::NeedingUser, S::NeedingUser},
                                   {S::Interrupted, S::Waiting},
                                   {S::Waiting, S::Waiting}};
  for (auto [live, season] : cases) {
    TrackedSession session = test::make_session("s", std::chrono::minutes(2));
    session.run_state = live;
    // Distinct values in all six slots let the round-trip comparison catch any slot that is
    // dropped or moved.
    session.event_stats = {1, 2, 3, 4, 5, 6};
    const SavedOrchardTree tree = new_saved_tree(session, 0.5f, "tree-1", test::fixed_now());
    EXPECT_EQ(tree.run_state, season);
    const TrackedSession back = tracked_session_for_saved_tree(tree);
    EXPECT_EQ(back.run_state, season);
    EXPECT_EQ(back.event_stats, session.event_stats);
    EXPECT_EQ(tree.source_session_id, "s");
    // The tree's modification time is the session's last_updated_at, while saved_at is the clock
    // passed in, not anything taken from the session.
    EXPECT_EQ(tree.chat_modified_at, session.last_updated_at);
    EXPECT_EQ(tree.saved_at, test::fixed_now());
  }
}

TEST(SaveToOrchardRecipe, TitleFallsBackToProjectThenUntitled) {
  TrackedSession session = test::make_session("s", std::chrono::minutes(2));
  // Each case trims blanks from both strings: a title with text wins, a blank title falls back to
  // the trimmed project, and both blank give the fixed placeholder. The one session is reused, and
  // each case overwrites both fields.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"  A title ", "proj", "A title"},
      {" \t", " my-project ", "my-project"},
      {"", " \n ", "Untitled conversation"},
  };
  for (auto [title, project, expected] : cases) {
    session.title = title;
    session.project = project;
    EXPECT_EQ(new_saved_tree(session, 0.f, "t", test::fixed_now()).title, expected);
  }
}

// The whole session is compared with operator==, so a field added to TrackedSession must be set
// here unless its default already matches. Worked through: event_stats {7, 8, 9, 1, 2, 3} gives
// tool_call_count 8 and edit_file_call_count 9, the second and third slots. The message counts are
// fixed at 1, and the id is the tree id wrapped in the saved-orchard prefix and suffix.
TEST(SaveToOrchardSession, EveryFieldOfTheSavedTreeSession) {
  SavedOrchardTree tree = test::saved_tree("tree-9", S::NeedingUser);
  tree.source_project = "proj-x";
  tree.event_stats = {7, 8, 9, 1, 2, 3};
  TrackedSession expected;
  expected.session_id = "__saved-orchard-tree-9__";
  expected.backend = domain::session::SessionBackend::Claude;
  expected.kind = domain::session::SessionKind::Root;
  expected.project = "proj-x";
  expected.title = tree.title;
  expected.title_source = domain::session::TitleSource::Fallback;
  expected.created_at = tree.created_at;
  expected.last_updated_at = tree.chat_modified_at;
  expected.total_tokens = 4200;
  expected.run_state = S::NeedingUser;
  expected.recent_event = domain::session::ConversationEventKind::Idle;
  expected.event_stats = tree.event_stats;
  expected.message_count = 1;
  expected.user_message_count = 1;
  expected.is_visible_candidate = true;
  expected.activity_cursor.message_count = 1;
  expected.activity_cursor.user_message_count = 1;
  expected.activity_cursor.tool_call_count = 8;
  expected.activity_cursor.edit_file_call_count = 9;
  expected.activity_cursor.last_updated_at = tree.chat_modified_at;
  EXPECT_EQ(tracked_session_for_saved_tree(tree), expected);
}

TEST(SaveToOrchardAction, TwoSavesGiveTwoIdsWithOneSeedAndPersist) {
  SavedOrchardFixture f;
  TrackedSession session = test::make_session("conv", std::chrono::minutes(2));
  f.s().last_snapshot = test::make_snapshot({session});
  f.s().menu_session_id = "conv";
  save_to_orchard_action(f.s());
  // The clock moves one second between saves. The ids still differ, and both seeds equal the
  // visual seed derived for the session at the later time, so the seed does not change over that
  // second.
  f.now = f.now + std::chrono::seconds(1);
  save_to_orchard_action(f.s());
  const auto& trees = f.s().saved_orchard_store.trees;
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_NE(trees[0].id, trees[1].id);
  EXPECT_EQ(trees[0].seed, trees[1].seed);
  EXPECT_EQ(trees[0].seed,
            domain::visual::derive_visual_state_at(session, f.s().tuning, f.now).seed);
  EXPECT_EQ(f.s().status_message, "Saved \"Title of conv\" to the Orchard.");
  EXPECT_TRUE(f.error_lines.empty());
  EXPECT_EQ(f.summary_updates, 2);
  // Reloading the file shows both trees were written, in the same order as in memory.
  auto reloaded = storage::saved_orchard::SavedOrchardStore::load(f.dir.path() / "orchard.json");
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded.value().trees, trees);
}

TEST(SaveToOrchardAction, FailedSaveKeepsTheTreeAndReports) {
  SavedOrchardFixture f;
  f.s().last_snapshot = test::make_snapshot({test::make_session("conv", std::chrono::minutes(2))});
  f.s().menu_session_id = "conv";
  // break_store turns the store's folder into a plain file, so the write fails after the tree has
  // already been appended. The tree stays in memory, and the same message reaches both the error
  // lines and the status line.
  f.break_store();
  save_to_orchard_action(f.s());
  EXPECT_EQ(f.s().saved_orchard_store.trees.size(), 1u);
  ASSERT_EQ(f.error_lines.size(), 1u);
  EXPECT_TRUE(f.error_lines[0].starts_with("Failed to save to the Orchard: "));
  EXPECT_EQ(f.s().status_message, f.error_lines[0]);
  // The summary is refreshed once per save, whether the write succeeds or not.
  EXPECT_EQ(f.summary_updates, 1);
}

// The list shows the figure the dashboard shows for the conversation: the
// tokens of all its sessions, the subagent's included.
TEST(SaveToOrchardAction, KeepsTheConversationsTokensAsTheDashboardShowsThem) {
  SavedOrchardFixture f;
  TrackedSession root = test::make_session("conv", std::chrono::minutes(2));
  root.total_tokens = 49'700;
  TrackedSession sub = test::make_session("conv-sub", std::chrono::minutes(1), "conv",
                                          domain::session::SessionKind::Subagent);
  sub.total_tokens = 2'400;
  f.s().last_snapshot = test::make_snapshot({root, sub});
  f.s().menu_session_id = "conv";
  save_to_orchard_action(f.s());
  const auto& trees = f.s().saved_orchard_store.trees;
  ASSERT_EQ(trees.size(), 1u);
  // 49,700 root tokens plus 2,400 subagent tokens give 52,100, which the list text shows in
  // thousands with one decimal.
  EXPECT_EQ(trees[0].total_tokens, 52'100u);
  EXPECT_EQ(saved_tree_tokens_text(trees[0].total_tokens), "52.1k");
}

TEST(SaveToOrchardLookup, MenuSessionFromSnapshotOrPreviewHook) {
  SavedOrchardFixture f;
  // menu_session_for_actions yields nothing in each of three cases: no menu id, no snapshot, or an
  // id the snapshot lacks.
  EXPECT_FALSE(menu_session_for_actions(f.s()));
  f.s().menu_session_id = "conv";
  EXPECT_FALSE(menu_session_for_actions(f.s()));  // no snapshot
  f.s().last_snapshot = test::make_snapshot({test::make_session("conv", std::chrono::minutes(2))});
  ASSERT_TRUE(menu_session_for_actions(f.s()));
  EXPECT_EQ(menu_session_for_actions(f.s())->session_id, "conv");
  f.s().menu_session_id = "gone";
  EXPECT_FALSE(menu_session_for_actions(f.s()));
  // Debug preview trees come from their hook, never from the snapshot.
  f.s().menu_session_id = "__debug-preview-2__";
  EXPECT_FALSE(menu_session_for_actions(f.s()));
  f.s().hooks.debug_preview_sessions = [](const AppState&) {
    return std::vector<TrackedSession>{test::make_session("__debug-preview-2__", {})};
  };
  ASSERT_TRUE(menu_session_for_actions(f.s()));
  // The saved tree keeps the preview id as its source, so saving resolves the session through the
  // same lookup as the menu.
  save_to_orchard_action(f.s());
  EXPECT_EQ(f.s().saved_orchard_store.trees.at(0).source_session_id, "__debug-preview-2__");
}

}  // namespace
}  // namespace app::saved_orchard_panel
