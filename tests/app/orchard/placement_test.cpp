#include "app/orchard/placement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/snapshot_apply.hpp"
#include "app/orchard_fixture.hpp"
#include "domain/visual/visual_state.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// --- A new tree's place -------------------------------------------------------

struct CentreCase {
  const char* name;
  double f;
  double half_width;
  // The new tree's age and the slots' (centre, half width, age).
  std::chrono::minutes age;
  std::vector<std::tuple<double, double, std::chrono::minutes>> slots;
  double centre;
};

TEST(NewTreePlace, DateOrderedCentre) {
  using std::chrono::minutes;
  // Frame 1440 wide, f = 1.3 and h = 100: margins at 161.2 and 1278.8, and
  // neighbours of h 100 stand 296.4 apart.
  const CentreCase cases[] = {
      {"FirstTreeAtTheLeftMargin", 1.3, 100, minutes(1), {}, 161.2},
      {"NewestRightOfTheRightmost", 1.3, 100, minutes(1), {{400, 100, minutes(5)}}, 696.4},
      {"AsNewAsTheLatestCountsAsNewest", 1.3, 100, minutes(5), {{400, 100, minutes(5)}}, 696.4},
      {"NewestPastTheRightMarginTakesTheFirstGap",
       1.3,
       100,
       minutes(1),
       {{400, 100, minutes(5)}, {1100, 100, minutes(6)}},
       696.4},
      {"NewestWithRoomOnlyOnTheLeft", 1.3, 100, minutes(1), {{1100, 100, minutes(5)}}, 161.2},
      {"OldestLeftOfTheLeftmost", 1.3, 100, minutes(60), {{800, 100, minutes(5)}}, 503.6},
      {"OldestWithoutRoomOnTheLeft", 1.3, 100, minutes(60), {{300, 100, minutes(5)}}, 596.4},
      {"InBetweenTakesTheFirstGap",
       1.3,
       100,
       minutes(10),
       {{1000, 100, minutes(5)}, {400, 100, minutes(20)}},
       696.4},
      // No gap fits: left 161.2 (138.8 from a tree), right 1278.8 (21.2),
      // midpoints 500, 900 (200 each) and 1200 (100): the later of the tie.
      {"NoGapTakesTheFarthestPoint",
       1.3,
       100,
       minutes(10),
       {{300, 100, minutes(5)},
        {700, 100, minutes(20)},
        {1100, 100, minutes(5)},
        {1300, 100, minutes(20)}},
       900},
      // At 30 % the neighbour stands 0.39 × (100 + 50 + 28) away.
      {"NarrowSpacing", 0.39, 100, minutes(1), {{400, 50, minutes(5)}}, 400 + 0.39 * 178},
  };
  for (const CentreCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TreeSlot> slots;
    for (const auto& [centre, half, age] : c.slots) slots.push_back({ago(age), centre, half});
    EXPECT_NEAR(date_ordered_centre_x(Rect{0, 0, 1440, 900}, c.f, c.half_width, ago(c.age), slots),
                c.centre, 1e-9);
  }
}

TEST(NewTreePlace, FrameOffsetOfASecondScreen) {
  EXPECT_NEAR(date_ordered_centre_x(Rect{1440, 0, 1920, 1080}, 1.3, 100, ago(1min), {}),
              1440 + 161.2, 1e-9);
  // A screen narrower than both margins: the left margin, min(left, right).
  EXPECT_NEAR(date_ordered_centre_x(Rect{0, 0, 200, 900}, 1.3, 100, ago(1min), {}), 200 - 161.2,
              1e-9);
}

TEST(NewTreePlace, StoredPlacementIsUsedWhileTheTreeIsOnTheScreen) {
  struct Case {
    const char* name;
    storage::state_store::WindowPlacement stored;
    std::optional<Point> origin;
  };
  const Rect frame{0, 0, 1440, 900};
  const Case cases[] = {
      {"Inside", {500, 300}, Point{500, 300}},
      // Organize at small spacing and size stands the first tree's box far
      // past the left edge while the tree itself is on the screen.
      {"BoxPastTheLeftEdge", {-155.5, 300}, Point{-155.5, 300}},
      {"CentreOnTheLeftEdge", {-180, 300}, Point{-180, 300}},
      {"CentreOnTheRightEdge", {1260, 300}, Point{1260, 300}},
      {"BoxPastTheRightEdge", {1200, 300}, Point{1200, 300}},
      // Only y is pressed into the screen.
      {"YAbove", {500, -100}, Point{500, -32}},
      {"YBelow", {500, 5000}, Point{500, 572}},
      // A tree that would stand off the screen takes a fresh place.
      {"CentreLeftOfTheScreen", {-180.5, 300}, std::nullopt},
      {"CentreRightOfTheScreen", {1260.5, 300}, std::nullopt},
      {"FarAway", {5000, 5000}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reachable_stored_placement(c.stored, frame), c.origin);
  }
  // No room for the box at all: y takes the lower end.
  EXPECT_EQ(reachable_stored_placement({-100, 100}, Rect{0, 0, 200, 200}), (Point{-100, -32}));
}

TEST(NewTreePlace, OrganizedTreesComeBackWhereTheyStoodAfterARestart) {
  OrchardFixture f;
  f.s().state_store.preferences.arrange_distance_percent = 32;
  f.s().state_store.preferences.tree_scale_percent = 63;
  const auto snapshot = make_snapshot(
      {make_session("oldest", 3h), make_session("middle", 20min), make_session("newest", 1min)});
  apply_snapshot(f.s(), snapshot);
  ASSERT_TRUE(organize_visible_trees(f.s(), true).ok());
  std::map<std::string, double> organized;
  for (const auto& [id, record] : f.s().tree_records) organized[id] = record.visible_origin.x;
  // The narrow row puts the boxes of the two left trees past the edge.
  ASSERT_LT(organized.at("oldest"), -32);
  ASSERT_LT(organized.at("middle"), -32);

  auto stored = storage::state_store::StateStore::load(f.s().state_store.path);
  ASSERT_TRUE(stored.ok());
  f.reset(std::move(*stored));
  apply_snapshot(f.s(), make_snapshot(snapshot->sessions));
  ASSERT_EQ(f.s().tree_records.size(), 3u);
  for (const auto& [id, x] : organized) {
    SCOPED_TRACE(id);
    EXPECT_EQ(f.s().tree_records.at(id).visible_origin.x, x);
  }
}

TEST(NewTreePlace, StoredPlacementsOffTheScreenDoNotPileUp) {
  OrchardFixture f;
  // Two trees stored on a wider screen that is gone: both beyond the right edge.
  f.s().state_store.placements["a"] = {2500, 0};
  f.s().state_store.placements["b"] = {2900, 0};
  apply_snapshot(f.s(), make_snapshot({make_session("a", 10min), make_session("b", 1min)}));
  const OrchardTreeRecord& a = f.s().tree_records.at("a");
  const OrchardTreeRecord& b = f.s().tree_records.at("b");
  const double fa = spacing_factor(f.s().state_store.preferences);
  // Each takes a fresh place on the screen beside the other.
  EXPECT_NEAR(std::abs(b.visible_origin.x - a.visible_origin.x),
              fa * (a.canopy_half_width + b.canopy_half_width + 28), 1e-9);
  for (const OrchardTreeRecord* record : {&a, &b}) {
    EXPECT_GE(record->visible_origin.x + 180, 0);
    EXPECT_LE(record->visible_origin.x + 180, 1440);
  }
}

// After a restart some trees come back to the places they were dragged to,
// pinned or not, and the others are arranged in the room those leave: the
// stored places are kept as they are, every tree keeps the arrangement's
// spacing from every other (none stands on a remembered tree's spot), and the
// others are ordered by the arrangement's own rule.
TEST(NewTreePlace, TreesWithoutAPlaceTakeTheRoomThePlacedOnesLeave) {
  using std::chrono::minutes;
  struct Tree {
    const char* id;
    minutes age;
    std::optional<double> stored_centre;
    bool pinned = false;
  };
  struct Case {
    const char* name;
    std::vector<Tree> trees;
    std::vector<std::string> left_to_right;
  };
  // Frame 1440 wide at f = 0.845; these trees are 50 to 65 points half wide,
  // so neighbours stand 110 to 135 apart and the margins are 65 to 75 wide.
  const Case cases[] = {
      // "new" is newer than the two placed trees: right of them, where the
      // newer pinned one stands, is taken, so it takes the first gap.
      {"NewerThanThePlacedOlderThanThePinned",
       {{"left", minutes(180), 600.0},
        {"middle", minutes(120), 900.0},
        {"new", minutes(60), std::nullopt},
        {"pinned", minutes(10), 1040.0, true}},
       {"new", "left", "middle", "pinned"}},
      // Two trees dragged to the middle and a pinned one, long quiet and
      // shown only because it is pinned, far right: the newer of the others
      // go right of it while there is room, then into the first gap.
      {"ThreePlacedAmongSix",
       {{"oldest", minutes(300), std::nullopt},
        {"left", minutes(240), 727.0},
        {"middle", minutes(200), 953.0},
        {"recent", minutes(90), std::nullopt},
        {"newest", minutes(5), std::nullopt},
        {"pinned", minutes(60 * 24 * 30), 1178.0, true}},
       {"oldest", "newest", "left", "middle", "pinned", "recent"}},
      // An unpinned tree dragged to where the row of the others goes on.
      {"PlacedWhereTheRowGoesOn",
       {{"a", minutes(60), std::nullopt},
        {"b", minutes(50), std::nullopt},
        {"c", minutes(40), std::nullopt},
        {"placed", minutes(30), 230.0}},
       {"a", "placed", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrchardFixture f;
    f.s().auto_include_window = 24h;
    std::vector<TrackedSession> sessions;
    for (const Tree& tree : c.trees) {
      sessions.push_back(make_session(tree.id, tree.age));
      if (tree.stored_centre) {
        f.s().state_store.placements[tree.id] = {*tree.stored_centre - 180, -43.2};
      }
      if (tree.pinned) f.s().state_store.pinned_conversations.insert(key_of(tree.id));
    }
    apply_snapshot(f.s(), make_snapshot(sessions));
    ASSERT_EQ(f.s().tree_records.size(), c.trees.size());

    struct Standing {
      double centre;
      std::string id;
      bool placed;
      double half_width;
      bool operator<(const Standing& other) const { return centre < other.centre; }
    };
    std::vector<Standing> row;
    for (const Tree& tree : c.trees) {
      const OrchardTreeRecord& record = f.s().tree_records.at(tree.id);
      if (tree.stored_centre) {
        EXPECT_EQ(record.visible_origin.x, *tree.stored_centre - 180) << tree.id;
      }
      row.push_back({record.visible_origin.x + 180, tree.id, tree.stored_centre.has_value(),
                     record.canopy_half_width});
    }
    std::sort(row.begin(), row.end());
    std::vector<std::string> ids;
    for (const Standing& tree : row) ids.push_back(tree.id);
    EXPECT_THAT(ids, ElementsAreArray(c.left_to_right));

    // Where the user put two trees is theirs to choose.
    const double spacing = spacing_factor(f.s().state_store.preferences);
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      for (std::size_t j = i + 1; j < row.size(); ++j) {
        if (row[i].placed && row[j].placed) continue;
        EXPECT_GE(row[j].centre - row[i].centre,
                  spacing * (row[i].half_width + row[j].half_width + 28) - 1e-9)
            << row[i].id << " and " << row[j].id << " stand too close";
      }
    }
  }
}

TEST(NewTreePlace, ThroughSnapshotApplication) {
  OrchardFixture f;
  apply_snapshot(f.s(), make_snapshot({make_session("a", 10min)}));
  const OrchardTreeRecord& a = f.s().tree_records.at("a");
  const double fa = spacing_factor(f.s().state_store.preferences);
  EXPECT_NEAR(a.visible_origin.x + 180, (a.canopy_half_width + 24) * fa, 1e-9);
  EXPECT_DOUBLE_EQ(a.visible_origin.y, 70 - 6 - a.canopy_bounds().base_px());

  // A brand-new conversation lands right of it.
  apply_snapshot(f.s(), make_snapshot({make_session("a", 10min), make_session("b", 1min)}));
  const OrchardTreeRecord& b = f.s().tree_records.at("b");
  EXPECT_NEAR(b.visible_origin.x - a.visible_origin.x,
              fa * (a.canopy_half_width + b.canopy_half_width + 28), 1e-9);

  // A tree that was dragged high comes back at its stored x, on the base line.
  f.s().state_store.placements["c"] = {700, 500};
  apply_snapshot(f.s(), make_snapshot({make_session("a", 10min), make_session("b", 1min),
                                       make_session("c", 3min)}));
  const OrchardTreeRecord& c = f.s().tree_records.at("c");
  EXPECT_EQ(c.visible_origin.x, 700);
  EXPECT_DOUBLE_EQ(c.visible_origin.y, 70 - 6 - c.canopy_bounds().base_px());
}

TEST(NewTreePlace, TreeScaleShrinksTheSpacing) {
  OrchardFixture f;
  f.s().state_store.preferences.tree_scale_percent = 50;
  apply_snapshot(f.s(), make_snapshot({make_session("a", 10min)}));
  const OrchardTreeRecord& a = f.s().tree_records.at("a");
  const double fa = spacing_factor(f.s().state_store.preferences);
  EXPECT_NEAR(a.visible_origin.x + 180, (a.canopy_half_width * 0.5 + 24) * fa, 1e-9);
}

// --- Scales, widths and the base line ---------------------------------------------

TEST(TreeScale, ClampedPercent) {
  storage::state_store::AppPreferences prefs;
  EXPECT_EQ(tree_scale(prefs), 1.0);
  prefs.tree_scale_percent = 10;
  EXPECT_EQ(tree_scale(prefs), 0.25);
  prefs.tree_scale_percent = 200;
  EXPECT_EQ(tree_scale(prefs), 1.0);
  prefs.tree_scale_percent = 80;
  EXPECT_EQ(tree_scale_for_session("a", prefs), 0.8);
  EXPECT_EQ(tree_scale_for_session("__saved-orchard-t__", prefs), 0.9);
  prefs.arrange_distance_percent = 100;
  EXPECT_DOUBLE_EQ(spacing_factor(prefs), 1.3);
  prefs.arrange_distance_percent = 30;
  EXPECT_DOUBLE_EQ(spacing_factor(prefs), 0.39);
}

TEST(CanopyHalfWidth, FollowsTheTreeHeightWithinItsBounds) {
  tuning::AppTuning tuning;
  TrackedSession session = make_session("a", 1min);
  session.total_tokens = 2'000'000;
  session.event_stats.tool_calls = 400;
  const auto visual = domain::visual::derive_visual_state_at(session, tuning, fixed_now());
  const double full = canopy_half_width_for_visual(visual, tuning, 1.0);
  EXPECT_GE(full, 50.0);
  EXPECT_LE(full, 250.0);
  EXPECT_DOUBLE_EQ(canopy_half_width_for_visual(visual, tuning, 0.9), full * 0.9);

  // A tree that has not grown at all has the narrowest canopy.
  auto seedling = visual;
  seedling.tree_levels = -0.5f;
  seedling.growth = 0.0f;
  EXPECT_DOUBLE_EQ(canopy_half_width_for_visual(seedling, tuning, 1.0), 50.0);
}

TEST(RowAnchors, MarginsAndGaps) {
  EXPECT_TRUE(adaptive_row_anchors({}).anchors.empty());
  EXPECT_EQ(adaptive_row_anchors({}).width, 0.0);
  const RowAnchors one = adaptive_row_anchors({100});
  EXPECT_THAT(one.anchors, ElementsAre(124));
  EXPECT_EQ(one.width, 248);
  const RowAnchors two = adaptive_row_anchors({100, 50});
  EXPECT_THAT(two.anchors, ElementsAre(124, 302));
  EXPECT_EQ(two.width, 376);
}

TEST(BaseLine, DockLineOrScreenBottom) {
  const windowing::Screen screen{7, Rect{0, 0, 1440, 900}, Rect{0, 70, 1440, 805}, 2.0};
  EXPECT_EQ(default_tree_base_screen_y(screen, true), 64);
  EXPECT_EQ(default_tree_base_screen_y(screen, false), -2);

  OrchardFixture f;
  f.windows->set_screens(
      {screen, windowing::Screen{8, Rect{1440, -200, 800, 600}, Rect{1440, -180, 800, 560}, 1.0}},
      1);
  // Without an overlay: the main screen.
  EXPECT_EQ(contextual_default_tree_base_screen_y(f.s()), -186);
  f.s().state_store.preferences.align_trees_with_bottom_of_window = false;
  EXPECT_EQ(contextual_default_tree_base_screen_y(f.s()), -202);
  // With an overlay: its screen.
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  f.s().tree_records.clear();
  f.s().orchard->panel.reset();
  f.s().orchard.reset();
  ensure_orchard_window_for_screen(f.s(), screen);
  EXPECT_EQ(contextual_default_tree_base_screen_y(f.s()), -2);
}

TEST(BaseLine, ToggleMovesNewAndOrganizedTrees) {
  OrchardFixture f;
  auto snapshot = make_snapshot({make_session("a", 1min)});
  apply_snapshot(f.s(), snapshot);
  const double base_px = f.s().tree_records.at("a").canopy_bounds().base_px();
  EXPECT_DOUBLE_EQ(f.s().tree_records.at("a").visible_origin.y, 64 - base_px);
  f.s().state_store.preferences.align_trees_with_bottom_of_window = false;
  ASSERT_TRUE(organize_visible_trees(f.s(), false).ok());
  EXPECT_DOUBLE_EQ(f.s().tree_records.at("a").visible_origin.y, -2 - base_px);
}

// --- Organize Trees By Date --------------------------------------------------------

struct Organize : testing::Test {
  void SetUp() override {
    sessions = {make_session("newest", 1min), make_session("oldest", 3h),
                make_session("middle", 20min)};
    apply_snapshot(f.s(), make_snapshot(sessions));
    for (auto& [id, record] : f.s().tree_records) record.canopy_half_width = 100;
  }
  OrchardFixture f;
  std::vector<TrackedSession> sessions;
};

TEST_F(Organize, OldestLeftmostOnTheBaseLineAndSaved) {
  ASSERT_TRUE(organize_visible_trees(f.s(), true).ok());
  const double fs = 0.65 * 1.3;
  const char* order[] = {"oldest", "middle", "newest"};
  const double anchors[] = {124, 352, 580};
  auto stored = storage::state_store::StateStore::load(f.s().state_store.path);
  ASSERT_TRUE(stored.ok());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(order[i]);
    const OrchardTreeRecord& record = f.s().tree_records.at(order[i]);
    EXPECT_NEAR(record.visible_origin.x, fs * anchors[i] - 180, 1e-9);
    EXPECT_DOUBLE_EQ(record.visible_origin.y, 64 - record.canopy_bounds().base_px());
    EXPECT_EQ(
        stored->placements.at(order[i]),
        (storage::state_store::WindowPlacement{record.visible_origin.x, record.visible_origin.y}));
  }
}

TEST_F(Organize, ARowWiderThanTheScreenIsCompressedToFillIt) {
  for (auto& [id, record] : f.s().tree_records) record.canopy_half_width = 250;
  f.windows->set_screens({windowing::Screen{1, Rect{0, 0, 800, 600}, Rect{0, 0, 800, 600}, 1}});
  // The overlay still covers the old screen: drop it so the new one is used.
  f.s().orchard.reset();
  ASSERT_TRUE(organize_visible_trees(f.s(), false).ok());
  // W = 3 × 500 + 2 × 28 + 48 = 1604: the spacing becomes 800 / 1604.
  const double fs = 800.0 / 1604.0;
  const OrchardTreeRecord& last = f.s().tree_records.at("newest");
  EXPECT_NEAR(last.visible_origin.x + 180 + fs * (250 + 24), 800, 1e-9);
  EXPECT_NEAR(f.s().tree_records.at("oldest").visible_origin.x + 180 - fs * (250 + 24), 0, 1e-9);
  // Nothing saved without the save flag.
  EXPECT_TRUE(f.s().state_store.placements.empty());
}

TEST_F(Organize, TheCommandReportsSuccessAndFailure) {
  organize_visible_trees_action(f.s());
  EXPECT_EQ(f.s().status_message, "Organized visible trees into their default positions.");
  EXPECT_EQ(f.summary_updates, 2);

  test_support::write_file(f.dir / "blocker", "");
  f.s().state_store.path = f.dir / "blocker" / "state.json";
  f.s().tree_records.at("oldest").visible_origin = {900, 900};
  organize_visible_trees_action(f.s());
  ASSERT_TRUE(f.s().status_message);
  EXPECT_THAT(*f.s().status_message,
              HasSubstr("Failed to save the organized tree positions: creating state directory"));
  EXPECT_THAT(f.error_lines, ElementsAre(*f.s().status_message));
  // The trees were laid out all the same.
  EXPECT_NE(f.s().tree_records.at("oldest").visible_origin, (Point{900, 900}));
}

TEST_F(Organize, DebugPreviewTreesTakeTheirOwnPlacesUnsaved) {
  f.s().debug_mode = true;
  f.s().hooks.debug_preview_sessions = [](const AppState&) {
    return std::vector<TrackedSession>{make_session("__debug-preview-2__", 0s)};
  };
  int asked = 0;
  f.s().hooks.debug_preview_origin_in_frame = [&](std::string_view id, const Rect& frame,
                                                  double anchor, double margin) {
    ++asked;
    EXPECT_EQ(id, "__debug-preview-2__");
    EXPECT_EQ(anchor, 0.5);
    EXPECT_EQ(margin, 24);
    return Point{frame.x + 10, frame.y + 20 + asked};
  };
  apply_snapshot(f.s(), f.s().last_snapshot);
  ASSERT_TRUE(organize_visible_trees(f.s(), true).ok());
  EXPECT_EQ(f.s().tree_records.at("__debug-preview-2__").visible_origin, (Point{10, 22}));
  EXPECT_FALSE(f.s().state_store.placements.contains("__debug-preview-2__"));
  EXPECT_EQ(f.s().state_store.placements.size(), 3u);
}

TEST(OrganizeWithoutSnapshot, DoesNothing) {
  OrchardFixture f;
  EXPECT_TRUE(organize_visible_trees(f.s(), true).ok());
  EXPECT_FALSE(std::filesystem::exists(f.s().state_store.path));
}

}  // namespace
}  // namespace app::test
