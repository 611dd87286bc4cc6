/*
 * Exercises the saved-orchard window's logic apart from its views. layout_for gives positions for
 * a window height, with the tutorial shown or hidden and the store empty or not.
 * background_changed and toggle_tutorial write the store, and tutorial_layout_outdated tells a
 * render loop when to rebuild. season_buttons_for decides which season buttons can act on the
 * saved trees.
 */
#include "app/saved_orchard_panel/window.hpp"

#include <gtest/gtest.h>

#include "app/saved_orchard_panel/list.hpp"
#include "app/saved_orchard_panel/saving.hpp"
#include "saved_orchard_fixture.hpp"

namespace app::saved_orchard_panel {
namespace {

using storage::saved_orchard::SavedOrchardTree;

using test::SavedOrchardFixture;

TEST(SavedOrchardWindowLayout, ThreeFormsAtTheMinimumHeight) {
  struct Case {
    bool tutorial;
    bool empty;
    TutorialLayout layout;
    std::optional<double> card_y;
    double card_height, viewer_y;
    bool list;
    double header_y, list_height;
    std::string_view toggle;
  };
  // At the 668-point minimum with trees, the tutorial card fills 372..540 and hides the list. An
  // empty store shrinks the card to 66 points above the same 540 line, making room for a 72-point
  // list. With the tutorial hidden there is no card and the list grows to 144 points. The header
  // controls stay at 610 in every case.
  const Case cases[] = {
      {true, false, TutorialLayout::ShownWithTrees, 372, 168, 6, false, 82, 72,
       "Hide Orchard Tutorial"},
      {true, true, TutorialLayout::ShownEmpty, 474, 66, 108, true, 82, 72, "Hide Orchard Tutorial"},
      {false, false, TutorialLayout::Hidden, std::nullopt, 0, 182, true, 156, 144,
       "Show Orchard Tutorial"},
      {false, true, TutorialLayout::Hidden, std::nullopt, 0, 182, true, 156, 144,
       "Show Orchard Tutorial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tutorial << c.empty);
    const Layout layout = layout_for(668.0, c.tutorial, c.empty);
    EXPECT_EQ(layout.tutorial, c.layout);
    EXPECT_EQ(layout.card_y, c.card_y);
    EXPECT_EQ(layout.card_height, c.card_height);
    EXPECT_EQ(layout.viewer_y, c.viewer_y);
    EXPECT_EQ(layout.list_shown, c.list);
    // Header position and list height are checked only where the list is shown.
    if (c.list) {
      EXPECT_EQ(layout.column_header_y, c.header_y);
      EXPECT_EQ(layout.list_height, c.list_height);
    }
    EXPECT_EQ(layout.toggle_title, c.toggle);
    EXPECT_EQ(layout.header_controls_y, 610.0);
  }
}

TEST(SavedOrchardWindowBackground, IndexOutsideTheItemsStoresSky) {
  SavedOrchardFixture f;
  // Indexes −1 and 5, outside the items, store Sky just as 0 does, while 1 stores Dark and 2
  // stores Light.
  const std::pair<long, SavedOrchardBackground> cases[] = {
      {-1, SavedOrchardBackground::Sky}, {0, SavedOrchardBackground::Sky},
      {1, SavedOrchardBackground::Dark}, {2, SavedOrchardBackground::Light},
      {5, SavedOrchardBackground::Sky},
  };
  for (auto [index, expected] : cases) {
    // The store starts on a value other than the expected one, so each case makes a real change.
    f.s().saved_orchard_store.background = SavedOrchardBackground::Light;
    if (expected == SavedOrchardBackground::Light) {
      f.s().saved_orchard_store.background = SavedOrchardBackground::Sky;
    }
    background_changed(f.s(), index);
    EXPECT_EQ(f.s().saved_orchard_store.background, expected) << index;
    auto reloaded = storage::saved_orchard::SavedOrchardStore::load(f.dir.path() / "orchard.json");
    ASSERT_TRUE(reloaded.ok());
    EXPECT_EQ(reloaded.value().background, expected) << index;
  }
  // A failed write goes to standard error only.
  f.break_store();
  // The status message is cleared first, so its staying empty shows the failure is not put on the
  // status line.
  f.s().status_message.reset();
  background_changed(f.s(), 1);
  ASSERT_EQ(f.error_lines.size(), 1u);
  EXPECT_TRUE(f.error_lines[0].starts_with("failed to persist orchard background: "));
  EXPECT_FALSE(f.s().status_message);
}

TEST(SavedOrchardWindowTutorial, FailedToggleReportsAndAsksForNoRebuild) {
  SavedOrchardFixture f;
  // The tutorial starts visible. A successful toggle hides it, writes the store and returns true
  // to ask for a rebuild.
  EXPECT_TRUE(toggle_tutorial(f.s()));
  EXPECT_FALSE(f.s().saved_orchard_store.tutorial_visible);
  f.break_store();
  // With the store broken the call returns false and puts the failure on the status line.
  EXPECT_FALSE(toggle_tutorial(f.s()));
  // The flipped flag stays in memory.
  EXPECT_TRUE(f.s().saved_orchard_store.tutorial_visible);
  ASSERT_TRUE(f.s().status_message);
  EXPECT_TRUE(f.s().status_message->starts_with("Failed to update orchard tutorial visibility: "));
}

TEST(SavedOrchardWindowTutorial, FirstSaveAndLastDeleteEachRebuildOnce) {
  SavedOrchardFixture f;
  f.open_window();
  int rebuilds = 0;
  std::uint8_t built = static_cast<std::uint8_t>(TutorialLayout::ShownEmpty);
  // ticks mimics a render loop: each pass compares the layout last built with the store's
  // emptiness, rebuilds only when they disagree and records the new layout.
  auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const bool empty = f.s().saved_orchard_store.trees.empty();
      if (tutorial_layout_outdated(built, empty)) {
        ++rebuilds;
        built = static_cast<std::uint8_t>(layout_for(668, true, empty).tutorial);
      }
    }
  };
  // Built as ShownEmpty with an empty store, so there is nothing to rebuild.
  ticks(3);
  EXPECT_EQ(rebuilds, 0);
  f.s().last_snapshot = test::make_snapshot({test::make_session("a", std::chrono::minutes(1))});
  f.s().menu_session_id = "a";
  save_to_orchard_action(f.s());
  ticks(3);
  // The first save makes the store non-empty. Three ticks give one rebuild, because the recorded
  // layout matches afterwards.
  EXPECT_EQ(rebuilds, 1);
  f.s().saved_orchard_panel.context_tree_id = f.s().saved_orchard_store.trees.at(0).id;
  delete_context_tree(f.s());
  ticks(3);
  // Deleting the only tree returns to the empty layout, which is a second rebuild.
  EXPECT_EQ(rebuilds, 2);
  // The hidden tutorial never rebuilds for the store's emptiness.
  EXPECT_FALSE(tutorial_layout_outdated(2, true));
  EXPECT_FALSE(tutorial_layout_outdated(2, false));
}

TEST(SavedOrchardWindowSeasonButtons, EnabledWhereSomeTreeWouldChange) {
  using S = ConversationRunState;
  auto trees = [](std::initializer_list<S> states) {
    std::vector<SavedOrchardTree> out;
    for (S state : states) out.push_back(test::saved_tree("t", state));
    return out;
  };
  // In these cases a button is disabled exactly when every tree already has its season, and an
  // empty list enables all three. A lone NeedingUser tree disables the first, a lone Running tree
  // the second, and two Waiting trees the third. Interrupted together with Running leaves all
  // three enabled.
  EXPECT_EQ(season_buttons_for({}).enabled, (std::array{true, true, true}));
  EXPECT_EQ(season_buttons_for(trees({S::Running})).enabled, (std::array{true, false, true}));
  EXPECT_EQ(season_buttons_for(trees({S::NeedingUser})).enabled, (std::array{false, true, true}));
  EXPECT_EQ(season_buttons_for(trees({S::Waiting, S::Waiting})).enabled,
            (std::array{true, true, false}));
  EXPECT_EQ(season_buttons_for(trees({S::Interrupted, S::Running})).enabled,
            (std::array{true, true, true}));
}

}  // namespace
}  // namespace app::saved_orchard_panel
