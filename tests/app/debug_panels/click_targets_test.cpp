/*
 * Tests the debug overlay that shows where clicks would land, drawn as a DrawList that
 * click_target_draw_list builds from a ClickTargetInputs value and compared shape by shape. In
 * each case the first shape is the window frame, whose colour shows whether the overlay takes the
 * mouse. Tree boxes, click rings or a mismatch frame follow it. Positions come from each tree's
 * visible origin and canopy bounds, moved into panel coordinates by subtracting the panel frame's
 * origin. canopy_brush_draw_list is checked the same way.
 */
#include "app/debug_panels/click_targets.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

// A tree whose canopy is narrow (trunk band 0.05 x 360 = 18 < 54) and short.
ClickTargetTree small_tree(std::string id, Point origin) {
  ClickTargetTree tree;
  tree.session_id = std::move(id);
  tree.visible_origin = origin;
  tree.bounds.trunk_center_x = 0.0f;
  tree.bounds.trunk_half_width = 0.05f;
  tree.bounds.base_y = -1.0f;        // base line at the box's bottom
  tree.bounds.top_point_y = -0.75f;  // 45 points above it
  return tree;
}

// The panel origin (100, 50) is subtracted from every expected position below, and the colour test
// measures back from now_millis 1,000,000.
ClickTargetInputs inputs() {
  ClickTargetInputs in;
  in.panel_frame = {100, 50, 1000, 800};
  in.view_bounds = {0, 0, 1000, 800};
  in.now_millis = 1'000'000;
  return in;
}

TEST(ClickTargetOverlay, FrameColourTellsWhetherTheOverlayTakesTheMouse) {
  struct Case {
    bool accepting;
    std::int64_t last;
    DrawColor color;
  };
  // Last accepting exactly 2000 ms ago still counts as recent (orange), while 2001 ms does not
  // (green). Zero means never, and a time after now, as from a clock set back, is treated as
  // recent.
  const Case cases[] = {
      {true, 0, {1.0, 0.28, 0.22, 0.55}},
      {false, 1'000'000 - 2000, {1.0, 0.62, 0.12, 0.55}},
      {false, 1'000'000 - 2001, {0.25, 0.85, 0.45, 0.55}},
      {false, 0, {0.25, 0.85, 0.45, 0.55}},
      {false, 1'000'500, {1.0, 0.62, 0.12, 0.55}},  // a clock that went back
  };
  for (const Case& c : cases) {
    ClickTargetInputs in = inputs();
    in.accepting = c.accepting;
    in.mirror_accepting = c.accepting;
    in.last_accepting_millis = c.last;
    const DrawList list = click_target_draw_list(in);
    ASSERT_EQ(list.size(), 1u);
    // The frame is inset 2 points on each side of the view, so 1000 × 800 becomes 996 × 796,
    // stroked 4 wide.
    EXPECT_EQ(list[0], (DrawShape{DrawShape::Kind::StrokeRect, {2, 2, 996, 796}, c.color, 4}));
  }
}

TEST(ClickTargetOverlay, MismatchAddsAnInsetFrame) {
  ClickTargetInputs in = inputs();
  in.accepting = false;
  in.mirror_accepting = true;
  // A tiny view shows the inset arithmetic: the extra frame sits 7 points in. Its width 10 − 14
  // would go negative and is held at 0, while its height is 20 − 14 = 6.
  in.view_bounds = {0, 0, 10, 20};
  const DrawList list = click_target_draw_list(in);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rect, (Rect{2, 2, 6, 16}));
  EXPECT_EQ(list[1],
            (DrawShape{DrawShape::Kind::StrokeRect, {7, 7, 0, 6}, {1.0, 0.9, 0.1, 0.9}, 3}));
}

TEST(ClickTargetOverlay, BoxesKeepTheirMinimumsAndShrinkTowardTheAnchor) {
  ClickTargetInputs in = inputs();
  in.trees = {small_tree("s1", {400, 100})};
  in.hovered_session_id = "s1";
  DrawList list = click_target_draw_list(in);
  // The three shapes are the frame, then the tree's fill, then its outline.
  ASSERT_EQ(list.size(), 3u);
  // Canvas corner (220, -80); box 54 wide centred on x 360, 80 high from 180.
  const Rect full{220 + 333 - 100, -80 + 180 - 50, 54, 80};
  // The box is raised to its 54 × 80 minimum. The 333 is 360 − 27, which centres 54 on the trunk,
  // and its y is the base line, origin y 100 less the panel's 50.
  EXPECT_EQ(list[1].rect, full);
  EXPECT_EQ(list[1].kind, DrawShape::Kind::FillRect);
  EXPECT_EQ(list[1].color.alpha, 0.2);
  // Hover thickens the outline from 1 to 3.
  EXPECT_EQ(list[2].line_width, 3);  // hovered
  EXPECT_EQ(list[2].color.alpha, 0.75);

  // Half scale halves the minimum box to 27 × 40 around the trunk's base point (220 + 360, 100),
  // not around the canvas corner.
  in.tree_scale = 0.5;
  in.hovered_session_id.reset();
  list = click_target_draw_list(in);
  // Anchor (580, 100): the bottom edge stays on the base line.
  EXPECT_EQ(list[1].rect, (Rect{580 - 13.5 - 100, 100 - 50, 27, 40}));
  EXPECT_EQ(list[2].line_width, 1);
}

TEST(ClickTargetOverlay, SavedTreesOnlyWithTheOrchardWindowOpen) {
  ClickTargetInputs in = inputs();
  in.trees = {small_tree("__saved-orchard-7__", {400, 100}), small_tree("s1", {800, 100})};
  in.interactable_trees = false;
  // Neither tree shows here: live trees need interactable_trees, and the saved one, known by its
  // id prefix, needs the saved orchard window.
  EXPECT_EQ(click_target_draw_list(in).size(), 1u);  // the frame alone
  in.saved_orchard_window_open = true;
  const DrawList list = click_target_draw_list(in);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NEAR(list[1].rect.width, 54 * 0.9, 1e-9);  // saved trees stand at 0.9
  in.interactable_trees = true;
  in.saved_orchard_window_open = false;
  // With the two flags swapped, only the live tree s1 is drawn.
  EXPECT_EQ(click_target_draw_list(in).size(), 3u);
}

TEST(ClickTargetOverlay, ClickRingsGrowAndFadeForFourSeconds) {
  ClickTargetInputs in = inputs();
  // The clicks are at (300, 250), aged 0, 4.0 and 4.5 seconds, and the last is past the
  // four-second life and draws nothing.
  in.clicks = {{{300, 250}, 0.0}, {{300, 250}, 4.0}, {{300, 250}, 4.5}};
  const DrawList list = click_target_draw_list(in);
  ASSERT_EQ(list.size(), 3u);
  // A new ring is 28 across, centred at the panel point (200, 200), at alpha 0.9. At four seconds
  // it has grown to 80 and faded to 0.25.
  EXPECT_EQ(list[1],
            (DrawShape{DrawShape::Kind::StrokeOval, {186, 186, 28, 28}, {1.0, 0.15, 0.6, 0.9}, 3}));
  EXPECT_EQ(
      list[2],
      (DrawShape{DrawShape::Kind::StrokeOval, {160, 160, 80, 80}, {1.0, 0.15, 0.6, 0.25}, 3}));
}

TEST(ClickTargetOverlay, CanopyBrushCircles) {
  domain::visual::LeafDirectBrushState brush;
  brush.origin = {0.0f, 0.0f};
  brush.inner_radius = 0.1f;
  brush.outer_radius = 0.2f;
  brush.release_margin = 0.1f;
  brush.strength = 1.0f;
  CanopyBounds bounds;
  bounds.base_y = -1.0f;
  // The panel origin (100, 50) is subtracted as before. At scale 1.0 the inner radius 0.1 becomes
  // 0.1 × 360 = 36 points, a circle 72 across.
  const DrawList list = canopy_brush_draw_list(brush, {400, 100}, bounds, {100, 50, 1, 1}, 1.0);
  ASSERT_EQ(list.size(), 5u);
  // Centre: corner (220, -80) + 360 - panel (100, 50) = (480, 230).
  EXPECT_NEAR(list[0].rect.x + list[0].rect.width / 2, 480, 1e-4);
  EXPECT_NEAR(list[0].rect.width, 72, 1e-4);
  EXPECT_NEAR(list[3].rect.width, 108, 1e-4);
  EXPECT_EQ(list[4].rect.width, 4);
  // With zero strength the same brush yields an empty list.
  brush.strength = 0.0f;
  EXPECT_TRUE(canopy_brush_draw_list(brush, {400, 100}, bounds, {}, 1.0).empty());
}

}  // namespace
}  // namespace app
