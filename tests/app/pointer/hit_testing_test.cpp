#include "app/pointer/hit_testing.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/motion_fixture.hpp"
#include "app/pointer/pointer_tools.hpp"

namespace app::test {
namespace {

// Trunk centre x of a tree at `origin` with the trunk in the middle: origin.x + 180.
constexpr double kMid = 180.0;

TEST(TrunkBand, GeometryFollowsTheCanopyBoundsWithMinimumSizes) {
  const TrunkBand thin = trunk_band({100.0, 0.0}, short_tree(), 54.0);
  EXPECT_DOUBLE_EQ(thin.width, 54.0);  // a 2-point trunk is hit over 54 points
  EXPECT_DOUBLE_EQ(thin.left, 100.0 + kMid - 27.0);
  EXPECT_DOUBLE_EQ(thin.bottom, 45.0);
  EXPECT_DOUBLE_EQ(thin.height, 80.0);  // a short tree is hit up to 80 points up

  const TrunkBand tall = trunk_band({0.0, 0.0}, tall_tree(), 20.0);
  EXPECT_NEAR(tall.width, 40.0, 1e-4);
  EXPECT_NEAR(tall.height, 261.0, 1e-3);
  EXPECT_NEAR(tall.centre().y, 45.0 + 130.5, 1e-3);
}

TEST(TreeHit, TableOfPointsAroundOneTree) {
  MotionFixture f;
  place_tree(f.s(), "a", {100.0, 0.0});
  const double cx = 100.0 + kMid;
  struct Case {
    const char* name;
    Point p;
    bool cua;
    bool hit;
  };
  const Case cases[] = {
      {"trunk foot", {cx, 45.0}, false, true},
      {"band corner, edges included", {cx + 27.0, 125.0}, false, true},
      {"other band corner", {cx - 27.0, 125.0}, false, true},
      {"just right of the band", {cx + 27.01, 60.0}, false, false},
      {"just below the base", {cx, 44.99}, false, false},
      {"just above 80 points", {cx, 125.01}, false, false},
      {"canopy area, not the trunk", {cx + 100.0, 200.0}, false, false},
      {"CUA: box corner", {460.0, 360.0}, true, true},
      {"CUA: box origin", {100.0, 0.0}, true, true},
      {"CUA: left of the box", {99.9, 100.0}, true, false},
      {"CUA: above the box", {cx, 360.1}, true, false},
  };
  for (const Case& c : cases) {
    f.s().cua_mode = c.cua;
    EXPECT_EQ(session_id_for_tree_hit_at_screen_point(f.s(), c.p).has_value(), c.hit) << c.name;
  }
}

TEST(TreeHit, NearestCanvasCentreWinsAndTiesGoToTheFirst) {
  const CanopyBounds bounds = short_tree();
  // Two identical trees at the same place: the first in order wins.
  const HitTree same[] = {{"b", {0.0, 0.0}, bounds, 1.0}, {"a", {0.0, 0.0}, bounds, 1.0}};
  EXPECT_EQ(nearest_tree_hit(same, {kMid, 50.0}, false, 54.0), "b");
  // Overlapping bands: the canvas centre nearer to the pointer wins, even later.
  const HitTree shifted[] = {{"a", {0.0, 0.0}, bounds, 1.0}, {"b", {20.0, 0.0}, bounds, 1.0}};
  EXPECT_EQ(nearest_tree_hit(shifted, {kMid + 5.0, 50.0}, false, 54.0), "a");
  EXPECT_EQ(nearest_tree_hit(shifted, {kMid + 15.0, 50.0}, false, 54.0), "b");
  // Exactly between the two centres: a tie, the first wins.
  EXPECT_EQ(nearest_tree_hit(shifted, {kMid + 10.0, 50.0}, false, 54.0), "a");
}

TEST(TreeHit, ScaledTreesAreTestedInTheirUnscaledSpace) {
  const CanopyBounds bounds = short_tree();  // anchor (180, 45), band 45..125
  const HitTree full[] = {{"full", {0.0, 0.0}, bounds, 1.0}};
  const HitTree half[] = {{"half", {0.0, 0.0}, bounds, 0.5}};
  // 41 points above the base: within the full tree's 80, outside the half tree's 40.
  EXPECT_TRUE(nearest_tree_hit(full, {kMid, 86.0}, false, 54.0));
  EXPECT_FALSE(nearest_tree_hit(half, {kMid, 86.0}, false, 54.0));
  EXPECT_TRUE(nearest_tree_hit(half, {kMid, 75.0}, false, 54.0));
  // The band narrows too: 54 points wide becomes 27 on screen.
  EXPECT_TRUE(nearest_tree_hit(half, {kMid + 13.0, 50.0}, false, 54.0));
  EXPECT_FALSE(nearest_tree_hit(half, {kMid + 14.0, 50.0}, false, 54.0));

  // A saved tree (drawn at 0.9) and a conversation tree at full size, side by side.
  MotionFixture f;
  f.s().hooks.saved_orchard_viewer_exists = [](const AppState&) { return true; };
  place_tree(f.s(), "__saved-orchard-s1__", {0.0, 0.0});
  place_tree(f.s(), "conv", {1000.0, 0.0});
  EXPECT_FALSE(session_id_for_tree_hit_at_screen_point(f.s(), {kMid, 120.0}));
  EXPECT_EQ(session_id_for_tree_hit_at_screen_point(f.s(), {1000.0 + kMid, 120.0}), "conv");
}

TEST(InteractionGate, InteractableOffPassesClicksThroughConversationTrees) {
  MotionFixture f;
  bool viewer = true;
  f.s().hooks.saved_orchard_viewer_exists = [&](const AppState&) { return viewer; };
  place_tree(f.s(), "conv", {0.0, 0.0});
  place_tree(f.s(), "__debug-preview-1__", {400.0, 0.0});
  place_tree(f.s(), "__saved-orchard-x__", {800.0, 0.0});
  const Point on_conv{kMid, 50.0};
  const Point on_debug{400.0 + kMid, 50.0};
  const Point on_saved{800.0 + kMid, 50.0};

  EXPECT_TRUE(orchard_hit_test(f.s(), on_conv, false));
  EXPECT_FALSE(orchard_hit_test(f.s(), on_conv, true));  // a modal window runs

  f.s().state_store.preferences.interactable_trees = false;
  EXPECT_FALSE(orchard_hit_test(f.s(), on_conv, false));
  EXPECT_FALSE(orchard_hit_test(f.s(), on_debug, false));
  EXPECT_TRUE(orchard_hit_test(f.s(), on_saved, false));  // the viewer is open
  viewer = false;
  EXPECT_FALSE(orchard_hit_test(f.s(), on_saved, false));

  // A click on a tree that fails the gate selects nothing and grabs nothing.
  orchard_mouse_down(f.s(), f.motion, on_conv, 1, f.instant);
  EXPECT_FALSE(f.s().selected_session_id);
  EXPECT_FALSE(f.motion.active_drag);
}

TEST(InteractionSnapshot, HoverIsTheLastGatedTreeVisitedAndNearbyCountsGatedOutTrees) {
  MotionFixture f;
  f.s().hooks.saved_orchard_viewer_exists = [](const AppState&) { return false; };
  // "a" and "b" overlap at the pointer; hover reports the one visited last.
  place_tree(f.s(), "a", {0.0, 0.0});
  place_tree(f.s(), "b", {5.0, 0.0});
  place_tree(f.s(), "c", {2000.0, 0.0});
  const InteractionSnapshot both = evaluate_interaction_snapshot(f.s(), {kMid + 3.0, 50.0});
  EXPECT_EQ(both.hovered_session_id, "b");
  EXPECT_EQ(both.trunk_hit_session_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(both.nearby_session_ids.empty());
  // The click rule picks the nearest canvas centre instead.
  EXPECT_EQ(session_id_for_tree_hit_at_screen_point(f.s(), {kMid + 1.0, 50.0}), "a");

  // Gated out: no hover, but trees within 250 points of the pointer are nearby;
  // saved trees never are.
  f.s().state_store.preferences.interactable_trees = false;
  place_tree(f.s(), "__saved-orchard-z__", {0.0, 0.0});
  const InteractionSnapshot off = evaluate_interaction_snapshot(f.s(), {-250.0, 100.0});
  EXPECT_FALSE(off.hovered_session_id);
  EXPECT_TRUE(off.trunk_hit_session_ids.empty());
  EXPECT_EQ(off.nearby_session_ids, (std::set<std::string>{"a"}));  // b's box is 255 away
}

TEST(Drag, GrabUsesTheTrunkBandAndSavedTreesAreNeverDragged) {
  MotionFixture f;
  f.s().watering_session_id = "x";
  place_tree(f.s(), "a", {100.0, 0.0});
  begin_drag_for_session(f.s(), f.motion, "a", {290.0, 60.0});
  EXPECT_FALSE(f.s().watering_session_id);
  ASSERT_TRUE(f.motion.active_drag);
  const ActiveDrag& drag = *f.motion.active_drag;
  EXPECT_EQ(drag.session_id, "a");
  EXPECT_DOUBLE_EQ(drag.trunk_band_left, kMid - 27.0);
  EXPECT_DOUBLE_EQ(drag.trunk_band_width, 54.0);
  EXPECT_DOUBLE_EQ(drag.trunk_band_height, 80.0);
  EXPECT_DOUBLE_EQ(drag.trunk_base_offset, 45.0);
  EXPECT_DOUBLE_EQ(drag.grab_offset_x, 290.0 - 100.0 - (kMid - 27.0));
  EXPECT_DOUBLE_EQ(drag.grab_offset_y, 15.0);
  EXPECT_FALSE(drag.moved_across_screens);

  // No record: the earlier drag stays; a saved tree: stays too.
  begin_drag_for_session(f.s(), f.motion, "missing", {0.0, 0.0});
  EXPECT_EQ(f.motion.active_drag->session_id, "a");
  place_tree(f.s(), "__saved-orchard-s__", {600.0, 0.0});
  f.s().hair_dryer_session_id = "y";
  begin_drag_for_session(f.s(), f.motion, "__saved-orchard-s__", {780.0, 50.0});
  EXPECT_EQ(f.motion.active_drag->session_id, "a");
  EXPECT_FALSE(f.s().hair_dryer_session_id);  // the tool stops all the same
}

TEST(Drag, BottomAlignmentSnapsTheBase) {
  ActiveDrag drag;
  drag.trunk_band_left = 153.0;
  drag.trunk_band_width = 54.0;
  drag.trunk_base_offset = 36.0;
  drag.trunk_band_height = 80.0;
  // Grabbed at the trunk foot: the base follows the pointer.
  const double base_px = 36.0;
  const Rect frame{0.0, 0.0, 1440.0, 900.0};
  const Rect docked{0.0, 70.0, 1440.0, 805.0};
  const Rect no_dock{0.0, 0.0, 1440.0, 875.0};
  struct Case {
    const char* name;
    Point pointer;
    bool align;
    const Rect* visible;
    double base;  // where the base line ends up
  };
  const Case cases[] = {
      {"both high: stays", {600.0, 300.0}, true, &docked, 300.0},
      {"alignment off: stays", {600.0, 100.0}, false, &docked, 100.0},
      {"near the dock: dock line", {600.0, 100.0}, true, &docked, 64.0},
      {"just 50 above: still snaps", {600.0, 120.0}, true, &docked, 64.0},
      // The snap aims 2 points below the screen; the band's clamp keeps the base on it.
      {"50 below the dock: screen bottom", {600.0, 20.0}, true, &docked, 0.0},
      {"less than 50 below: dock line", {600.0, 21.0}, true, &docked, 64.0},
      {"no dock, far below: dock line, clamped", {600.0, -60.0}, true, &no_dock, 0.0},
  };
  for (const Case& c : cases) {
    const Point origin = dragged_origin(drag, c.pointer, base_px, c.align, *c.visible, frame);
    EXPECT_DOUBLE_EQ(origin.y + base_px, c.base) << c.name;
    EXPECT_DOUBLE_EQ(origin.x, c.pointer.x - 153.0) << c.name;
  }
  // A pointer low but the grabbed base high (grabbed far up the trunk) still snaps.
  ActiveDrag high = drag;
  high.grab_offset_y = -200.0;
  EXPECT_DOUBLE_EQ(dragged_origin(high, {600.0, 100.0}, base_px, true, docked, frame).y + base_px,
                   64.0);
}

TEST(Drag, TheTrunkBandNeverLeavesTheScreen) {
  ActiveDrag drag;
  drag.trunk_band_left = 153.0;
  drag.trunk_band_width = 54.0;
  drag.trunk_base_offset = 36.0;
  drag.trunk_band_height = 80.0;
  const Rect frame{100.0, 0.0, 1000.0, 800.0};
  const Point left = dragged_origin(drag, {-500.0, 400.0}, 36.0, false, frame, frame);
  EXPECT_DOUBLE_EQ(left.x + 153.0, 100.0);
  const Point right = dragged_origin(drag, {5000.0, 400.0}, 36.0, false, frame, frame);
  EXPECT_DOUBLE_EQ(right.x + 153.0 + 54.0, 1100.0);
  const Point top = dragged_origin(drag, {500.0, 5000.0}, 36.0, false, frame, frame);
  EXPECT_DOUBLE_EQ(top.y + 36.0 + 80.0, 800.0);
  // A screen narrower than the band: the lower bound wins.
  const Rect tiny{0.0, 0.0, 20.0, 20.0};
  const Point squeezed = dragged_origin(drag, {5000.0, 5000.0}, 36.0, false, tiny, tiny);
  EXPECT_DOUBLE_EQ(squeezed.x, -153.0);
  EXPECT_DOUBLE_EQ(squeezed.y, -36.0);
}

TEST(Drag, MovesTheTreeLeansItAndStoresThePlacementOnRelease) {
  MotionFixture f;
  f.s().state_store.preferences.align_trees_with_bottom_of_window = false;
  f.s().tuning.interaction.drag_force_scale = 0.5f;
  OrchardTreeRecord& record = place_tree(f.s(), "a", {100.0, 200.0});
  f.s().status_message.reset();
  orchard_mouse_down(f.s(), f.motion, {280.0, 250.0}, 1, f.instant);
  EXPECT_EQ(f.s().selected_session_id, "a");
  ASSERT_TRUE(f.motion.active_drag);
  apply_active_drag_to_screen_point(f.s(), f.motion, {380.0, 270.0});
  EXPECT_DOUBLE_EQ(record.visible_origin.x, 200.0);
  EXPECT_NEAR(record.visible_origin.y, 220.0, 1e-9);
  // k = 3.2 × 0.5: the tree leans against the motion.
  EXPECT_FLOAT_EQ(record.push_velocity[0], -1.6f * 100.0f);
  EXPECT_FLOAT_EQ(record.push_velocity[1], -0.35f * 1.6f * 20.0f);

  const int summaries = f.summary_updates;
  orchard_mouse_up(f.s(), f.motion);
  EXPECT_FALSE(f.motion.active_drag);
  ASSERT_EQ(f.s().state_store.placements.count("a"), 1u);
  EXPECT_DOUBLE_EQ(f.s().state_store.placements["a"].x, 200.0);
  const auto saved = storage::state_store::StateStore::load(f.dir.path() / "state.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_NEAR(saved.value().placements.at("a").y, 220.0, 1e-9);
  EXPECT_EQ(f.summary_updates, summaries + 1);
}

TEST(Drag, APlainClickStoresThePositionButDebugTreesAreNotStored) {
  MotionFixture f;
  place_tree(f.s(), "a", {100.0, 0.0});
  place_tree(f.s(), "__debug-preview-2__", {600.0, 0.0});
  orchard_mouse_down(f.s(), f.motion, {280.0, 50.0}, 1, f.instant);
  orchard_mouse_up(f.s(), f.motion);
  EXPECT_EQ(f.s().state_store.placements.count("a"), 1u);
  orchard_mouse_down(f.s(), f.motion, {780.0, 50.0}, 1, f.instant);
  EXPECT_TRUE(f.motion.active_drag);
  orchard_mouse_up(f.s(), f.motion);
  EXPECT_EQ(f.s().state_store.placements.count("__debug-preview-2__"), 0u);
}

TEST(Drag, ChangingTheToolCancelsTheDragWithoutStoringIt) {
  MotionFixture f;
  place_tree(f.s(), "a", {100.0, 0.0});
  orchard_mouse_down(f.s(), f.motion, {280.0, 50.0}, 1, f.instant);
  apply_active_drag_to_screen_point(f.s(), f.motion, {380.0, 50.0});
  pointer_tool_changed(f.s(), f.motion, 1);
  EXPECT_EQ(f.motion.pointer_tool, PointerTool::HairDryer);
  EXPECT_FALSE(f.motion.active_drag);
  EXPECT_EQ(f.s().status_message, "Double-click tool switched to Hair Dryer.");
  orchard_mouse_up(f.s(), f.motion);
  EXPECT_TRUE(f.s().state_store.placements.empty());
  pointer_tool_changed(f.s(), f.motion, 0);
  EXPECT_EQ(f.s().status_message, "Double-click tool switched to Watering Can.");
}

TEST(Drag, NothingMovesWhileAToolRuns) {
  MotionFixture f;
  OrchardTreeRecord& record = place_tree(f.s(), "a", {100.0, 0.0});
  begin_drag_for_session(f.s(), f.motion, "a", {280.0, 50.0});
  f.s().hair_dryer_session_id = "a";
  apply_active_drag_to_screen_point(f.s(), f.motion, {600.0, 300.0});
  EXPECT_DOUBLE_EQ(record.visible_origin.x, 100.0);
  // Mouse up stops the tool first and leaves the drag alone.
  orchard_mouse_up(f.s(), f.motion);
  EXPECT_FALSE(f.s().hair_dryer_session_id);
  EXPECT_TRUE(f.motion.active_drag);
}

TEST(Drag, DoubleClickStartsTheToolAndDropsTheDrag) {
  MotionFixture f;
  place_tree(f.s(), "a", {100.0, 0.0});
  orchard_mouse_down(f.s(), f.motion, {280.0, 50.0}, 1, f.instant);
  ASSERT_TRUE(f.motion.active_drag);
  orchard_mouse_down(f.s(), f.motion, {280.0, 50.0}, 2, f.instant);
  EXPECT_FALSE(f.motion.active_drag);
  EXPECT_EQ(f.s().watering_session_id, "a");
  orchard_mouse_up(f.s(), f.motion);
  EXPECT_FALSE(f.s().watering_session_id);
  EXPECT_TRUE(f.s().state_store.placements.empty());
}

TEST(Drag, CrossingScreensCarriesEveryTreeAndSavesThemAllOnRelease) {
  MotionFixture f;
  using windowing::Screen;
  const Screen left{1, {0.0, 0.0, 1000.0, 800.0}, {0.0, 50.0, 1000.0, 750.0}, 1.0};
  const Screen right{2, {1000.0, 0.0, 2000.0, 1600.0}, {1000.0, 0.0, 2000.0, 1600.0}, 2.0};
  f.windows->set_screens({left, right}, 0);
  f.s().state_store.preferences.align_trees_with_bottom_of_window = false;
  ensure_orchard_window_for_screen(f.s(), left);
  place_tree(f.s(), "a", {100.0, 0.0});
  place_tree(f.s(), "b", {500.0, 400.0});
  place_tree(f.s(), "__debug-preview-1__", {800.0, 0.0});

  begin_drag_for_session(f.s(), f.motion, "a", {280.0, 50.0});
  apply_active_drag_to_screen_point(f.s(), f.motion, {1500.0, 300.0});
  ASSERT_TRUE(f.motion.active_drag);
  EXPECT_TRUE(f.motion.active_drag->moved_across_screens);
  // The overlay now covers the right screen.
  ASSERT_TRUE(f.s().orchard);
  EXPECT_EQ(f.s().orchard->panel->frame(), right.frame);
  // "b" kept its relative place: x 0.5 → 2000, y 0.5 → 800 (within the clamp).
  EXPECT_DOUBLE_EQ(f.s().tree_records["b"].visible_origin.x, 2000.0);
  EXPECT_DOUBLE_EQ(f.s().tree_records["b"].visible_origin.y, 800.0);
  // The dragged tree follows the pointer on the new screen.
  EXPECT_DOUBLE_EQ(f.s().tree_records["a"].visible_origin.x, 1500.0 - 180.0);

  orchard_mouse_up(f.s(), f.motion);
  const auto& placements = f.s().state_store.placements;
  EXPECT_EQ(placements.size(), 2u);
  EXPECT_EQ(placements.count("b"), 1u);
  EXPECT_EQ(placements.count("__debug-preview-1__"), 0u);
}

TEST(Drag, RemappingToAnotherScreenKeepsTheRelativePlaceAndClamps) {
  const Rect old_frame{0.0, 0.0, 1000.0, 800.0};
  const Rect new_frame{-2000.0, 100.0, 2000.0, 400.0};
  const Point middle = remap_origin_to_screen({500.0, 400.0}, old_frame, new_frame);
  EXPECT_DOUBLE_EQ(middle.x, -1000.0);
  EXPECT_DOUBLE_EQ(middle.y, 172.0);  // 300 clamped to 100 + 400 − 328
  // Outside the old screen: the relative place is capped to [0, 1] first.
  const Point far = remap_origin_to_screen({5000.0, -5000.0}, old_frame, new_frame);
  EXPECT_DOUBLE_EQ(far.x, -328.0);
  EXPECT_DOUBLE_EQ(far.y, 100.0);
  // A degenerate old screen puts the trees at the new origin.
  const Point degenerate = remap_origin_to_screen({300.0, 300.0}, {0.0, 0.0, 0.0, 0.0}, new_frame);
  EXPECT_DOUBLE_EQ(degenerate.x, -2000.0);
  EXPECT_DOUBLE_EQ(degenerate.y, 100.0);
}

TEST(ScrollWheel, TheLargerDeltaScrollsTheViewerWithinItsContent) {
  EXPECT_FALSE(scrolled_viewer_offset(10.0, 0.0, 0.0, 2000.0));
  EXPECT_DOUBLE_EQ(*scrolled_viewer_offset(100.0, -30.0, 10.0, 2000.0), 130.0);
  EXPECT_DOUBLE_EQ(*scrolled_viewer_offset(100.0, 5.0, -5.0, 2000.0), 95.0);  // x on ties
  EXPECT_DOUBLE_EQ(*scrolled_viewer_offset(100.0, 0.0, 500.0, 2000.0), 0.0);
  EXPECT_DOUBLE_EQ(*scrolled_viewer_offset(1000.0, 0.0, -500.0, 2000.0), 1060.0);
  EXPECT_DOUBLE_EQ(*scrolled_viewer_offset(50.0, 0.0, -500.0, 600.0), 0.0);
}

}  // namespace
}  // namespace app::test
