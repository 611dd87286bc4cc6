/*
 * Tests the orchard render pass, which turns placed trees into one recorded frame of scenes drawn
 * tallest first, then by id, and ignores saved-orchard trees. A RecordingRenderer stands in for
 * the real one so each test can read back the scene order, the canvas rectangles in panel points
 * and the count of clears. Other tests check when the overlay panel is ordered in or out: when the
 * last tree goes, while screenshots hide the trees, and when submitting or fronting is switched
 * off through RenderPassOptions.
 */
#include "app/tick/render_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/motion_fixture.hpp"
#include "app/recording_renderer.hpp"
#include "support/test_support.hpp"

namespace app::test {
namespace {

using test_support::kInf;
using test_support::kNaN;

// Bounds of a tree whose canopy top lies `height` points above its base.
CanopyBounds of_height(float height) {
  // Top and base differ by height/180, so a height of 90 gives a top of −0.25 over a base of
  // −0.75, which tree_draw_height reads back as 90 below.
  return CanopyBounds{0.0f, -0.75f + height / 180.0f, 0.0f, 0.01f, -0.75f};
}

// Each test starts with an orchard window and a recording renderer on the main screen.
class RenderPass : public ::testing::Test, public MotionFixture {
 protected:
  RenderPass() { open_overlay(windows->main_screen()); }

  // Can be called again for another screen; the pointer then follows the newest renderer.
  void open_overlay(const windowing::Screen& screen) {
    ensure_orchard_window_for_screen(s(), screen);
    auto owned = std::make_unique<RecordingRenderer>();
    // The raw pointer is taken before the move hands ownership to the orchard, and it stays valid
    // while the orchard keeps that renderer.
    renderer = owned.get();
    s().orchard->renderer = std::move(owned);
  }

  const windowing::HeadlessOverlayState& panel() const {
    return *windows->overlay(state->orchard->panel->id());
  }

  RenderPassResult render(RenderPassOptions options = {}) {
    return render_orchard_pass(s(), motion.render_scratch, options);
  }

  // Reads the last recorded frame, so callers must have drawn at least one frame first.
  std::vector<std::uint64_t> drawn_identities() const {
    std::vector<std::uint64_t> ids;
    for (const auto& scene : renderer->frames.back().scenes) ids.push_back(scene.identity);
    return ids;
  }

  RecordingRenderer* renderer = nullptr;
};

// Scene identities are the 64-bit FNV-1a hash of the session id, so expected orders are compared
// as hashes.
std::uint64_t id_of(std::string_view id) { return domain::visual::fnv1a64(id); }

TEST(DrawOrder, HeightsCompareByTheTotalOrder) {
  const float ordered[] = {-kNaN, -kInf, -1.0f, -0.0f, 0.0f, 1e-30f, 1.0f, kInf, kNaN};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      // The array is listed in ascending total order, so the sign of the comparison must match the
      // sign of i − j, with −0 before +0 and each NaN outside the infinities.
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(total_order_compare(ordered[i], ordered[j]), expected) << i << " " << j;
    }
  }
  EXPECT_FLOAT_EQ(tree_draw_height(of_height(90.0f)), 90.0f);
  // A negative height clamps to zero instead of sorting below flat trees.
  EXPECT_EQ(tree_draw_height(of_height(-40.0f)), 0.0f);  // a tree still growing in
  EXPECT_EQ(tree_draw_height(CanopyBounds{0.0f, kNaN, 0.0f, 0.0f, 0.0f}), 0.0f);
  // Taller first; equal heights by id, a proper prefix first.
  EXPECT_TRUE(draws_before(200.0f, "z", 100.0f, "a"));
  EXPECT_TRUE(draws_before(100.0f, "a", 100.0f, "ab"));
  // Ids compare as strings, so "b" follows "ab" even though it is shorter.
  EXPECT_FALSE(draws_before(100.0f, "b", 100.0f, "ab"));
  EXPECT_TRUE(draws_before(kInf, "z", 5.0f, "a"));
  // NaNs have a place of their own and never break the sort.
  EXPECT_TRUE(draws_before(5.0f, "z", -kNaN, "a"));
  EXPECT_TRUE(draws_before(kNaN, "z", 5.0f, "a"));
  // The ordering is irreflexive, which a sort needs in order to stay well defined.
  EXPECT_FALSE(draws_before(kNaN, "a", kNaN, "a"));
}

// The saved-orchard tree is the tallest, yet it is left out and not counted, and the NaN-topped
// "flat" tree counts as height 0 and goes last.
TEST_F(RenderPass, TreesAreDrawnTallestFirstThenByIdWithoutSavedTrees) {
  place_tree(s(), "b", {500.0, 0.0}, of_height(90.0f));
  place_tree(s(), "tall", {100.0, 0.0}, of_height(180.0f));
  place_tree(s(), "a", {300.0, 0.0}, of_height(90.0f));
  place_tree(s(), "flat", {700.0, 0.0}, CanopyBounds{0.0f, kNaN, 0.0f, 0.0f, -0.75f});
  place_tree(s(), "__saved-orchard-s__", {900.0, 0.0}, of_height(300.0f));
  const RenderPassResult result = render();
  EXPECT_TRUE(result.drew);
  EXPECT_EQ(result.scenes, 4u);
  ASSERT_EQ(renderer->frames.size(), 1u);
  EXPECT_EQ(drawn_identities(),
            (std::vector<std::uint64_t>{id_of("tall"), id_of("a"), id_of("b"), id_of("flat")}));
  // The scratch specs are kept in draw order, so index 1 is the second tree drawn.
  EXPECT_EQ(motion.render_scratch.specs[1].session_id, "a");
}

TEST_F(RenderPass, CanvasRectanglesAreInPanelPointsFromTheTopLeft) {
  s().selected_session_id = "a";
  place_tree(s(), "a", {100.0, 50.0}, of_height(90.0f));
  place_tree(s(), "b", {600.0, 0.0}, of_height(60.0f));
  RenderPassOptions options;
  options.time = 2.5f;
  options.hour = 13.0f;
  s().debug_mode = true;
  render(options);
  const RecordedFrame& frame = renderer->frames.back();
  EXPECT_TRUE(frame.debug_mode);
  EXPECT_EQ(frame.time, 2.5f);
  EXPECT_EQ(frame.hour, 13.0f);
  ASSERT_EQ(frame.scenes.size(), 2u);
  const RecordedScene& a = frame.scenes[0];
  // Corner (−80, −130) of a 720-point canvas on a 900-point-high panel.
  EXPECT_EQ(a.canvas_rect, (std::array<float, 4>{-80.0f, 310.0f, 720.0f, 720.0f}));
  EXPECT_EQ(a.identity, id_of("a"));
  EXPECT_EQ(a.scale, 0.5f);
  EXPECT_EQ(a.opacity, 1.0f);
  EXPECT_TRUE(a.selected);
  EXPECT_FALSE(frame.scenes[1].selected);
  // The origin (600, 0) minus 180 in each axis gives the corner (420, −180), and 900 − (−180) −
  // 720 = 360 from the top.
  EXPECT_EQ(frame.scenes[1].canvas_rect, (std::array<float, 4>{420.0f, 360.0f, 720.0f, 720.0f}));
}

// The second screen starts at x = 1440 and is 1080 points high; the tree's corner (1420, −80)
// becomes (−20, 1080 + 80 − 720 = 440) in panel points.
TEST_F(RenderPass, APanelOnAnotherScreenMeasuresFromItsOwnCorner) {
  const windowing::Screen second{
      7, {1440.0, 0.0, 1920.0, 1080.0}, {1440.0, 0.0, 1920.0, 1080.0}, 2.0};
  windows->set_screens({windows->main_screen(), second}, 0);
  open_overlay(second);
  place_tree(s(), "a", {1600.0, 100.0}, of_height(90.0f));
  render();
  EXPECT_EQ(renderer->frames.back().scenes[0].canvas_rect,
            (std::array<float, 4>{-20.0f, 440.0f, 720.0f, 720.0f}));
}

TEST_F(RenderPass, AQuarterSizeTreeKeepsItsAnchor) {
  s().state_store.preferences.tree_scale_percent = 25;
  place_tree(s(), "a", {100.0, 0.0}, of_height(90.0f));  // anchor (280, 45)
  render();
  const auto rect = renderer->frames.back().scenes[0].canvas_rect;
  // At 25% the canvas is 180 points wide, so its corner is (280 − 90, 45 − 56.25) = (190, −11.25),
  // which is 900 + 11.25 − 180 = 731.25 from the top.
  EXPECT_EQ(rect, (std::array<float, 4>{190.0f, 731.25f, 180.0f, 180.0f}));
  // The anchor lies at (90, 56.25) from the small canvas's lower-left
  // corner: a quarter of (360, 225) on the full canvas.
  const float bottom = 900.0f - rect[1] - rect[3];
  EXPECT_FLOAT_EQ(280.0f - rect[0], 90.0f);
  EXPECT_FLOAT_EQ(45.0f - bottom, 56.25f);
}

TEST_F(RenderPass, TheSurfaceIsClearedExactlyOnceWhenTheLastTreeGoes) {
  place_tree(s(), "a", {100.0, 0.0});
  render();
  EXPECT_TRUE(s().orchard->drawn);
  EXPECT_EQ(renderer->clears, 0);
  s().tree_records.clear();
  const RenderPassResult gone = render();
  EXPECT_TRUE(gone.cleared);
  EXPECT_FALSE(gone.drew);
  // Further empty passes must neither clear again nor record frames.
  for (int i = 0; i < 3; ++i) render();
  EXPECT_EQ(renderer->clears, 1);
  EXPECT_EQ(renderer->frames.size(), 1u);
  // With the orchard window closed an empty overlay is ordered out.
  EXPECT_FALSE(panel().ordered_in);
  EXPECT_FALSE(s().orchard->ordered_in);
}

// The saved tree draws no scene, yet the panel stays in at the state's alpha while the option says
// the window is open.
TEST_F(RenderPass, SavedTreesAloneKeepThePanelInWhileTheOrchardWindowIsOpen) {
  place_tree(s(), "__saved-orchard-s__", {100.0, 0.0});
  s().panel_alpha = 0.4;
  RenderPassOptions open;
  open.saved_orchard_window_open = true;
  const RenderPassResult result = render(open);
  EXPECT_EQ(result.scenes, 0u);
  EXPECT_TRUE(renderer->frames.empty());
  EXPECT_TRUE(panel().ordered_in);
  EXPECT_DOUBLE_EQ(panel().alpha, 0.4);
  render();  // window closed
  EXPECT_FALSE(panel().ordered_in);
}

// Hidden passes record nothing, and the panel comes back only on the first pass after the flag is
// cleared.
TEST_F(RenderPass, ScreenshotHidingOrdersThePanelOutUntilTheFlagClears) {
  place_tree(s(), "a", {100.0, 0.0});
  s().trees_hidden_for_screenshot = true;
  const RenderPassResult hidden = render();
  EXPECT_FALSE(hidden.drew);
  EXPECT_TRUE(renderer->frames.empty());
  EXPECT_FALSE(panel().ordered_in);
  render();
  EXPECT_TRUE(renderer->frames.empty());
  s().trees_hidden_for_screenshot = false;
  render();
  EXPECT_EQ(renderer->frames.size(), 1u);
  EXPECT_TRUE(panel().ordered_in);
  EXPECT_TRUE(s().orchard->ordered_in);
}

TEST_F(RenderPass, SwitchedOffSubmittingNeitherDrawsNorClearsAndFrontingStaysAsItIs) {
  place_tree(s(), "a", {100.0, 0.0});
  RenderPassOptions off;
  off.render_submit = false;
  off.window_fronting = false;
  render(off);
  EXPECT_TRUE(renderer->frames.empty());
  EXPECT_FALSE(s().orchard->drawn);
  // The panel is ordered out by hand; with fronting off the pass must leave it out, while the
  // default options bring it back.
  s().orchard->panel->order_out();
  s().orchard->ordered_in = false;
  render(off);
  EXPECT_FALSE(panel().ordered_in);
  render();
  EXPECT_TRUE(panel().ordered_in);
}

// The fixture opens no overlay here, so the pass finds no panel and reports no scenes.
TEST(RenderPassWithoutOverlay, DoesNothing) {
  MotionFixture f;
  place_tree(f.s(), "a", {100.0, 0.0});
  const RenderPassResult result = render_orchard_pass(f.s(), f.motion.render_scratch, {});
  EXPECT_EQ(result.scenes, 0u);
  EXPECT_FALSE(result.drew);
}

}  // namespace
}  // namespace app::test
