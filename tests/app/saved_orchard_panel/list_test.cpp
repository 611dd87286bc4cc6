/*
 * Tests the saved-orchard panel's list logic. This covers the change signature, the relative-time
 * and token texts, when rows need rebuilding, row selection, context-menu enabling, and the
 * actions that write the store. Most tests build a SavedOrchardFixture, add trees by id and call
 * panel functions on f.s(). They then check the store in memory, the orchard file and the error
 * lines. Whether a write happened is read from whether the file exists, since the fixture starts
 * without one.
 */
#include "app/saved_orchard_panel/list.hpp"

#include <gtest/gtest.h>

#include "app/saved_orchard_panel/viewer.hpp"
#include "saved_orchard_fixture.hpp"

namespace app::saved_orchard_panel {
namespace {

using storage::saved_orchard::SavedOrchardTree;

using test::SavedOrchardFixture;
using S = ConversationRunState;

// The signature is "focus:" plus the selected session id (empty when none). After it comes one
// ';'-ended record per tree in store order: id, title, state, tokens, then the modified and saved
// timestamps. A change to any shown field therefore gives a different string.
TEST(SavedTreeListSignature, SelectionThenEveryTreeInStoreOrder) {
  std::vector<SavedOrchardTree> trees{test::saved_tree("a", S::NeedingUser), test::saved_tree("b")};
  const std::int64_t modified = trees[0].chat_modified_at.unix_timestamp();
  const std::int64_t saved = trees[0].saved_at.unix_timestamp();
  EXPECT_EQ(list_signature(std::nullopt, trees),
            fmt::format("focus:|a|Tree a|NeedingUser|4200|{0}|{1};b|Tree b|Waiting|4200|{0}|{1};",
                        modified, saved));
  // With no trees only the focus part remains.
  EXPECT_EQ(list_signature("__saved-orchard-b__", {}), "focus:__saved-orchard-b__|");
}

// 59.999 s floors to "59s". Minutes start at 60 s, hours at 3600 s and days at 86400 s. A time in
// the future reads "0s ago".
TEST(SavedTreeListTexts, RelativeTimesAndTokens) {
  const base::OffsetDateTime now = test::fixed_now();
  auto before = [&](std::chrono::nanoseconds span) { return now - span; };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::pair<base::OffsetDateTime, const char*> times[] = {
      {before(milliseconds(59'999)), "59s ago"},
      {before(seconds(60)), "1m ago"},
      {before(seconds(3599)), "59m ago"},
      {before(seconds(3600)), "1h ago"},
      {before(seconds(86399)), "23h ago"},
      {before(seconds(86400)), "1d ago"},
      {now + seconds(30), "0s ago"},
      {now, "0s ago"},
  };
  for (const auto& [then, text] : times) EXPECT_EQ(saved_orchard_relative_text(now, then), text);
  // Below 1000 tokens the count prints plainly, then with one decimal and k. 999999 gives
  // "1000.0k" because M starts only at 1,000,000. 2,450,000 rounds to "2.5M".
  const std::pair<std::uint64_t, const char*> tokens[] = {{0, "0"},          {999, "999"},
                                                          {1000, "1.0k"},    {999999, "1000.0k"},
                                                          {1000000, "1.0M"}, {2'450'000, "2.5M"}};
  for (auto [count, text] : tokens) EXPECT_EQ(saved_tree_tokens_text(count), text);
}

TEST(SavedTreeListAges, RowsRebuildWhenAnAgeTextWouldChange) {
  SavedOrchardFixture f;
  f.add_trees({"a"});
  // saved 5 s ago, modified 3 h ago: the seconds text is the first to change.
  EXPECT_TRUE(list_needs_rebuild(f.s(), f.now));
  // Less than a second after f.now the seconds text has not changed, so no rebuild is needed.
  EXPECT_FALSE(list_needs_rebuild(f.s(), f.now + std::chrono::milliseconds(999)));
  const auto rows = rebuild_saved_orchard_rows(f.s(), f.now + std::chrono::seconds(1));
  EXPECT_EQ(rows.at(0).saved, "6s ago");
  EXPECT_TRUE(list_needs_rebuild(f.s(), f.now + std::chrono::seconds(1)));
  // Never more than one unit behind over a long open window.
  base::OffsetDateTime shown_at = f.now + std::chrono::seconds(1);
  // From 2 s to about 66 min the age passes from seconds to minutes to an hour. Each step rebuilds
  // when asked and checks that the text shown since then still equals the current one.
  for (int s = 2; s < 4000; ++s) {
    const base::OffsetDateTime t = f.now + std::chrono::seconds(s);
    if (list_needs_rebuild(f.s(), t)) shown_at = t;
    const auto& tree = f.s().saved_orchard_store.trees[0];
    ASSERT_EQ(saved_orchard_relative_text(shown_at, tree.saved_at),
              saved_orchard_relative_text(t, tree.saved_at))
        << s;
  }
}

// Row ids map to tree ids by store position. Pressing row 0 selects tree a's session, and pressing
// a row id that is not in the map leaves the selection as it was.
TEST(SavedTreeListRows, SelectionStatusAndRowIds) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b"});
  f.s().saved_orchard_store.trees[1].run_state = S::Running;
  f.s().selected_session_id = "__saved-orchard-b__";
  const auto rows = rebuild_saved_orchard_rows(f.s(), f.now);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].selected);
  EXPECT_TRUE(rows[1].selected);
  // The default state shows as "Oranges (Default)" and Running as "Flowers (Active)". The
  // fixture's 4200 tokens read "4.2k".
  EXPECT_EQ(rows[0].status, "Oranges (Default)");
  EXPECT_EQ(rows[0].tone, SeasonTone::Done);
  EXPECT_EQ(rows[1].status, "Flowers (Active)");
  EXPECT_EQ(rows[1].tokens, "4.2k");
  EXPECT_EQ(rows[0].chat_modified, "3h ago");
  EXPECT_EQ(f.s().saved_orchard_panel.row_tree_ids,
            (std::map<std::uint64_t, std::string>{{0, "a"}, {1, "b"}}));
  saved_orchard_row_pressed(f.s(), 0);
  EXPECT_EQ(f.s().selected_session_id, "__saved-orchard-a__");
  saved_orchard_row_pressed(f.s(), 7);
  EXPECT_EQ(f.s().selected_session_id, "__saved-orchard-a__");
}

// Four seasons times first, middle and last position. The seven items are Rename, three season
// items, move left, move right and Delete. The season item matching the tree's state is disabled:
// leafs for NeedingUser, flowers for Running, oranges for Interrupted and Waiting. Moving left is
// disabled at index 0 and moving right at the last index.
TEST(OrchardTreeMenuEnabling, FourSeasonsTimesThreePositions) {
  struct Position {
    std::size_t index;
    bool left, right;
  };
  const Position positions[] = {{0, false, true}, {1, true, true}, {2, true, false}};
  const std::tuple<S, bool, bool, bool> seasons[] = {
      {S::Running, true, false, true},
      {S::NeedingUser, false, true, true},
      {S::Interrupted, true, true, false},
      {S::Waiting, true, true, false},
  };
  for (auto [season, leafs, flowers, oranges] : seasons) {
    for (Position p : positions) {
      SavedOrchardFixture f;
      f.add_trees({"a", "b", "c"});
      f.s().saved_orchard_store.trees[p.index].run_state = season;
      const std::string id = f.s().saved_orchard_store.trees[p.index].id;
      // The rows are rebuilt inside the argument so the row-id map exists before the right press
      // looks the row up.
      const std::optional<OrchardTreeMenu> menu = saved_orchard_row_right_pressed(f.s(), [&] {
        rebuild_saved_orchard_rows(f.s(), f.now);
        return static_cast<std::uint64_t>(p.index);
      }());
      ASSERT_TRUE(menu);
      EXPECT_EQ(menu->title, "Orchard Tree");
      ASSERT_EQ(menu->items.size(), 7u);
      const std::array<bool, 7> enabled{true, leafs, flowers, oranges, p.left, p.right, true};
      for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(menu->items[i].enabled, enabled[i]) << i << " at " << p.index;
      }
      // A right press also makes that tree the context tree and selects its session.
      EXPECT_EQ(f.s().saved_orchard_panel.context_tree_id, id);
      EXPECT_EQ(f.s().selected_session_id, saved_tree_session_id(id));
    }
  }
  // With both moves allowed, the fixed texts are checked: Rename and Delete end in an ellipsis,
  // and Delete sits after a separator and is marked destructive.
  const OrchardTreeMenu menu = build_saved_orchard_context_menu(true, true, S::Waiting);
  EXPECT_EQ(menu.items[0].title, "Rename\u2026");
  EXPECT_EQ(menu.items[6].title, "Delete\u2026");
  EXPECT_TRUE(menu.items[6].separator_before);
  EXPECT_TRUE(menu.items[6].destructive);
  EXPECT_EQ(menu.items[6].action, ActionId::SavedOrchardDelete);
}

// Moving the first tree left or the last tree right changes nothing and writes no file. Moving b
// left then writes and puts b first.
TEST(SavedTreeListActions, ReorderAtTheEndsLeavesTheFileUntouched) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b"});
  f.s().saved_orchard_panel.context_tree_id = "a";
  reorder_context_tree(f.s(), true);
  EXPECT_FALSE(f.file_exists());
  f.s().saved_orchard_panel.context_tree_id = "b";
  reorder_context_tree(f.s(), false);
  EXPECT_FALSE(f.file_exists());
  reorder_context_tree(f.s(), true);
  ASSERT_TRUE(f.file_exists());
  EXPECT_EQ(f.s().saved_orchard_store.trees[0].id, "b");
}

// A title that is blank or equal after trimming writes nothing and keeps the signature. A real
// rename is stored trimmed and written, and the signature is cleared so the list rebuilds.
TEST(SavedTreeListActions, BlankOrUnchangedRenameWritesNothing) {
  SavedOrchardFixture f;
  f.add_trees({"a"});
  f.s().saved_orchard_panel.context_tree_id = "a";
  f.s().saved_orchard_panel.list_signature = "kept";
  rename_context_tree(f.s(), "  \t ");
  rename_context_tree(f.s(), " Tree a ");
  EXPECT_FALSE(f.file_exists());
  EXPECT_EQ(f.s().saved_orchard_panel.list_signature, "kept");
  rename_context_tree(f.s(), "  New name ");
  EXPECT_EQ(f.s().saved_orchard_store.trees[0].title, "New name");
  EXPECT_TRUE(f.file_text().find("\"New name\"") != std::string::npos);
  EXPECT_EQ(f.s().saved_orchard_panel.list_signature, "");
  // The tree vanished while the alert was open.
  f.s().saved_orchard_panel.context_tree_id = "gone";
  rename_context_tree(f.s(), "Other");
  delete_context_tree(f.s());
  EXPECT_EQ(f.s().saved_orchard_store.trees.size(), 1u);
  // For an unknown context id, rename and delete leave the store alone, and the context id ends up
  // cleared.
  EXPECT_FALSE(f.s().saved_orchard_panel.context_tree_id);
}

// break_store makes writes fail. Trees are handled in store order and the first failed write stops
// the run, with exactly one error line.
TEST(SavedTreeListActions, AllSeasonsStopAtTheFirstFailedWrite) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b", "c"});
  f.s().saved_orchard_store.trees[0].run_state = S::Running;  // already flowering
  f.break_store();
  set_all_seasons(f.s(), S::Running);
  // "a" needed no write; "b" changed in memory and failed to write; "c" untouched.
  EXPECT_EQ(f.s().saved_orchard_store.trees[1].run_state, S::Running);
  EXPECT_EQ(f.s().saved_orchard_store.trees[2].run_state, S::Waiting);
  ASSERT_EQ(f.error_lines.size(), 1u);
  EXPECT_TRUE(f.error_lines[0].starts_with("Failed to change orchard tree state: "));
}

TEST(SavedTreeListActions, AllSeasonsWriteOncePerChangedTree) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b"});
  f.s().saved_orchard_panel.list_signature = "kept";
  // The fixture's trees are already Waiting, so nothing is written and the signature stays.
  set_all_seasons(f.s(), S::Waiting);
  EXPECT_FALSE(f.file_exists());
  EXPECT_EQ(f.s().saved_orchard_panel.list_signature, "kept");
  set_all_seasons(f.s(), S::NeedingUser);
  auto reloaded = storage::saved_orchard::SavedOrchardStore::load(f.dir.path() / "orchard.json");
  ASSERT_TRUE(reloaded.ok());
  // All trees changed, and the reloaded file shows each of them NeedingUser.
  for (const auto& tree : reloaded.value().trees) EXPECT_EQ(tree.run_state, S::NeedingUser);
  EXPECT_EQ(f.s().saved_orchard_panel.list_signature, "");
}

TEST(SavedTreeListActions, SeasonOfOneTreeKeepsTheContext) {
  SavedOrchardFixture f;
  f.add_trees({"a"});
  f.s().saved_orchard_panel.context_tree_id = "a";
  // Waiting is already the tree's season, so there is no write. Running then writes, and the
  // context tree is kept.
  set_context_tree_season(f.s(), S::Waiting);
  EXPECT_FALSE(f.file_exists());
  set_context_tree_season(f.s(), S::Running);
  EXPECT_TRUE(f.file_exists());
  EXPECT_EQ(f.s().saved_orchard_panel.context_tree_id, "a");
}

TEST(SavedTreeListActions, AFailedDeleteChangesNothingAndSaysSo) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b"});
  select_saved_orchard_tree(f.s(), "b");
  f.s().saved_orchard_panel.context_tree_id = "b";
  f.break_store();
  // The failed delete keeps the tree, the selection and the context. The error goes both to the
  // error lines and to the status message.
  delete_context_tree(f.s());
  ASSERT_EQ(f.s().saved_orchard_store.trees.size(), 2u);
  EXPECT_EQ(f.s().saved_orchard_store.trees[1].id, "b");
  EXPECT_EQ(f.s().selected_session_id, "__saved-orchard-b__");
  EXPECT_EQ(f.s().saved_orchard_panel.context_tree_id, "b");
  ASSERT_EQ(f.error_lines.size(), 1u);
  EXPECT_TRUE(f.error_lines[0].starts_with("Failed to delete orchard tree: "));
  EXPECT_EQ(f.s().status_message, f.error_lines[0]);
}

TEST(SavedTreeListActions, DeletingTheSelectedTreeClearsTheSelection) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b"});
  select_saved_orchard_tree(f.s(), "b");
  f.s().saved_orchard_panel.context_tree_id = "b";
  // Deleting the selected tree clears the selection and the context tree.
  delete_context_tree(f.s());
  EXPECT_FALSE(f.s().selected_session_id);
  EXPECT_FALSE(f.s().saved_orchard_panel.context_tree_id);
  ASSERT_EQ(f.s().saved_orchard_store.trees.size(), 1u);
  // Deleting another tree keeps the selection.
  select_saved_orchard_tree(f.s(), "a");
  f.add_trees({"c"});
  f.s().saved_orchard_panel.context_tree_id = "c";
  delete_context_tree(f.s());
  EXPECT_EQ(f.s().selected_session_id, "__saved-orchard-a__");
  // The tree's title is set in curly quotes.
  EXPECT_EQ(delete_informative_text("T"), "This will remove \u201cT\u201d from the Orchard.");
}

}  // namespace
}  // namespace app::saved_orchard_panel
