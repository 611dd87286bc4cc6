/*
 * Exercises the horizontal viewer that shows saved trees side by side. Anchor positions come from
 * each tree's cached canopy half width, and selection and scrolling both move one clamped scroll
 * offset. Drawing sends the placed tree records to a renderer owned by the panel state. Records
 * must first be built by reapply_snapshot_or_refresh and placed by position_saved_orchard_records
 * before render_saved_orchard_viewer draws them. RecordingRenderer counts draws and clears instead
 * of painting.
 */
#include "app/saved_orchard_panel/viewer.hpp"

#include <gtest/gtest.h>

#include "app/orchard/snapshot_apply.hpp"
#include "app/saved_orchard_panel/window.hpp"
#include "saved_orchard_fixture.hpp"

namespace app::saved_orchard_panel {
namespace {

using storage::saved_orchard::SavedOrchardTree;

using test::SavedOrchardFixture;

// Records what the viewer asked of its renderer.
class RecordingRenderer : public OrchardSceneRenderer {
 public:
  void set_backing_scale(double) override {}
  void render_scenes(std::span<const OrchardScene> scenes, bool, const tuning::RenderTuning&, float,
                     float) override {
    // Counts each pass and copies the scenes, because a span does not own them.
    ++draws;
    last.assign(scenes.begin(), scenes.end());
  }
  void clear_surface() override { ++clears; }
  int draws = 0;
  int clears = 0;
  std::vector<OrchardScene> last;
};

TEST(SavedOrchardViewerAnchors, CachedWidthsOrTheDefault) {
  SavedOrchardFixture f;
  f.add_trees({"a"});
  // No cached width: 130 → anchor 154, content 308.
  AnchorPositions positions = saved_orchard_anchor_positions(f.s());
  ASSERT_EQ(positions.anchors.size(), 1u);
  EXPECT_EQ(positions.anchors[0].first, "__saved-orchard-a__");
  EXPECT_EQ(positions.anchors[0].second, 154.0);
  EXPECT_EQ(positions.content_width, 308.0);
  // Each anchor is the half width plus a 24-point margin, and the content is both halves plus a
  // margin on each side. With 225 the anchor is 249 and the content 498.
  for (double w : {60.0, 117.0, 225.0}) {
    f.s().saved_orchard_panel.canopy_half_widths["a"] = w;
    positions = saved_orchard_anchor_positions(f.s());
    EXPECT_EQ(positions.anchors[0].second, w + 24.0);
    EXPECT_EQ(positions.content_width, 2.0 * w + 48.0);
  }
  f.add_trees({"b"});
  f.s().saved_orchard_panel.canopy_half_widths["b"] = 100.0;
  positions = saved_orchard_anchor_positions(f.s());
  // The second anchor is the first anchor plus the first half width, a 28-point gap and its own
  // half width: 249 + 225 + 28 + 100 = 602.
  EXPECT_EQ(positions.anchors[1].second, 249.0 + 225.0 + 28.0 + 100.0);
}

TEST(SavedOrchardViewerSelection, OffsetClampsAtBothEnds) {
  SavedOrchardFixture f;
  f.add_trees({"a", "b", "c", "d", "e", "f", "g", "h"});
  // Eight default trees: anchors 154 + 288 i, content 2324, overflow 1384.
  EXPECT_EQ(saved_orchard_anchor_positions(f.s()).content_width, 2324.0);
  struct Case {
    const char* id;
    double offset;
  };
  for (Case c :
       {Case{"a", 0.0}, Case{"b", 0.0}, Case{"d", 154.0 + 3 * 288.0 - 470.0}, Case{"h", 1384.0}}) {
    select_saved_orchard_tree(f.s(), c.id);
    EXPECT_EQ(f.s().saved_orchard_panel.viewer_scroll_offset, c.offset) << c.id;
    EXPECT_EQ(f.s().selected_session_id, saved_tree_session_id(c.id));
    // Selecting also stores the content width it measured.
    EXPECT_EQ(f.s().saved_orchard_panel.viewer_content_width, 2324.0);
  }
  // An unknown tree changes nothing.
  f.s().saved_orchard_panel.list_signature = "kept";
  select_saved_orchard_tree(f.s(), "zz");
  // A sentinel in list_signature shows the call returned before writing the list signature.
  EXPECT_EQ(f.s().saved_orchard_panel.list_signature, "kept");
  EXPECT_EQ(f.s().selected_session_id, saved_tree_session_id("h"));
}

TEST(SavedOrchardViewerScroller, HiddenWithoutOverflowElseAPageOfPoints) {
  // With content no wider than the 940-point viewer the scroller is hidden. For 1880 content at
  // offset 470, the fifth value is the visible share, 940 / 1880 = 0.5, and the sixth is the
  // offset over the overflow, 470 / 940 = 0.5.
  EXPECT_EQ(scroller_values(800.0, 0.0), (ScrollerValues{0, 940, 0, false, 1.0, 0.0}));
  EXPECT_EQ(scroller_values(0.0, 0.0), (ScrollerValues{0, 940, 0, false, 1.0, 0.0}));
  EXPECT_EQ(scroller_values(1880.0, 470.0), (ScrollerValues{940, 940, 470, true, 0.5, 0.5}));

  SavedOrchardFixture f;
  f.open_window();
  f.s().saved_orchard_panel.viewer_content_width = 1880.0;
  // A scroller fraction is multiplied by the overflow: 0.25 × 940 = 235, while 3.0 would give 2820
  // and is clamped to 940.
  saved_orchard_scrolled(f.s(), 0.25);
  EXPECT_EQ(f.s().saved_orchard_panel.viewer_scroll_offset, 235.0);
  saved_orchard_scrolled(f.s(), 3.0);
  EXPECT_EQ(f.s().saved_orchard_panel.viewer_scroll_offset, 940.0);
}

TEST(SavedOrchardViewerWheel, LargerDeltaMovesTheOffsetXOnTies) {
  SavedOrchardFixture f;
  f.open_window();
  struct Case {
    double dx, dy, expected;
  };
  // The offset subtracts the delta of larger magnitude, and x wins ties. From 100, dy −30 gives
  // 130, (−20, −20) uses dx for 120, and (−5, 40) uses dy for 60. dy 500 clamps to 0 and dy −5000
  // clamps to 940.
  for (Case c : {Case{0, -30, 130}, Case{-20, -20, 120}, Case{-5, 40, 60}, Case{50, 0, 50},
                 Case{0, 500, 0}, Case{0, -5000, 940}}) {
    // Width and offset are reset each case so no case starts from the previous result.
    f.s().saved_orchard_panel.viewer_content_width = 1880.0;
    f.s().saved_orchard_panel.viewer_scroll_offset = 100.0;
    EXPECT_TRUE(saved_orchard_scroll_wheel(f.s(), c.dx, c.dy));
    EXPECT_EQ(f.s().saved_orchard_panel.viewer_scroll_offset, c.expected) << c.dx << "," << c.dy;
  }
  // With both deltas zero the call reports the wheel event as not handled.
  EXPECT_FALSE(saved_orchard_scroll_wheel(f.s(), 0.0, 0.0));
}

TEST(SavedOrchardViewerPointer, EdgesOfTheViewerCount) {
  SavedOrchardFixture f;
  // With the window closed, a point inside the fixture's frame is not over the viewer.
  EXPECT_FALSE(saved_orchard_pointer_over_viewer(f.s(), {150, 250}));
  f.open_window();
  // Both corners count, since the frame runs from (100, 200) to (1040, 558) inclusive. Half a
  // point past the right edge, or below y 200, is outside.
  EXPECT_TRUE(saved_orchard_pointer_over_viewer(f.s(), {100, 200}));
  EXPECT_TRUE(saved_orchard_pointer_over_viewer(f.s(), {1040, 558}));
  EXPECT_FALSE(saved_orchard_pointer_over_viewer(f.s(), {1040.5, 300}));
  EXPECT_FALSE(saved_orchard_pointer_over_viewer(f.s(), {500, 199.5}));
}

TEST(SavedOrchardViewerScene, RectangleMeasuredFromTheViewerTop) {
  const Rect viewer{100, 200, 940, 358};
  // x is the point's offset from the viewer's left edge, 50 − 100 = −50. y is the distance from
  // the viewer's top, 558, down to the point, which is 408, less the 648-point side, giving −240.
  const std::array<float, 4> rect = viewer_scene_rect({50, 150}, viewer);
  EXPECT_EQ(rect, (std::array<float, 4>{-50.0f, 358.0f + 50.0f - 648.0f, 648.0f, 648.0f}));
}

TEST(SavedOrchardViewerDrawing, SavedTreesInDrawOrderThenOneClear) {
  SavedOrchardFixture f;
  f.add_trees({"b", "a", "c"});
  f.open_window();
  auto renderer = std::make_unique<RecordingRenderer>();
  // The panel takes ownership of the renderer, so a reference is kept first to read the counts
  // afterwards.
  RecordingRenderer& recorded = *renderer;
  f.s().saved_orchard_panel.viewer_renderer = std::move(renderer);
  f.s().last_snapshot = test::make_snapshot({});
  // An empty snapshot still yields one record per saved tree, built from the store.
  reapply_snapshot_or_refresh(f.s());
  ASSERT_EQ(f.s().tree_records.size(), 3u);
  position_saved_orchard_records(f.s());
  // Positions: trunk base 38 points above the viewer bottom at the anchor.
  for (const auto& [id, anchor] : saved_orchard_anchor_positions(f.s()).anchors) {
    const OrchardTreeRecord& record = f.s().tree_records.at(id);
    // The point 180 points right of each record's visible origin lines up with the viewer's x plus
    // that tree's anchor.
    EXPECT_DOUBLE_EQ(record.visible_origin.x + 180.0, 100.0 + anchor);
    EXPECT_DOUBLE_EQ(record.visible_origin.y + record.canopy_bounds().base_px(), 238.0);
  }
  // Equal heights (same seed and look): ascending session ids.
  for (auto& [id, record] : f.s().tree_records) record.frame = {};
  RenderPassScratch scratch;
  render_saved_orchard_viewer(f.s(), scratch, 1.0f);
  ASSERT_EQ(recorded.draws, 1);
  ASSERT_EQ(recorded.last.size(), 3u);
  EXPECT_EQ(recorded.last[0].identity, domain::visual::fnv1a64("__saved-orchard-a__"));
  EXPECT_EQ(recorded.last[1].identity, domain::visual::fnv1a64("__saved-orchard-b__"));
  EXPECT_EQ(recorded.last[2].identity, domain::visual::fnv1a64("__saved-orchard-c__"));
  // At backing scale 1.0 each scene is drawn at half scale on a 648-point canvas.
  EXPECT_EQ(recorded.last[0].scale, 0.5f);
  EXPECT_EQ(recorded.last[0].canvas_rect[2], 648.0f);
  EXPECT_TRUE(f.s().saved_orchard_panel.viewer_drawn);

  // The FNV-1a 64 of the id's bytes.
  EXPECT_EQ(domain::visual::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(domain::visual::fnv1a64("a"), 0xaf63dc4c8601ec8cull);

  // The last tree removed: one clear, then nothing.
  f.s().saved_orchard_store.trees.clear();
  reapply_snapshot_or_refresh(f.s());
  // Three passes after the store empties add one clear and no draw, so the surface is cleared once
  // on the change rather than every pass.
  for (int i = 0; i < 3; ++i) render_saved_orchard_viewer(f.s(), scratch, 2.0f);
  EXPECT_EQ(recorded.clears, 1);
  EXPECT_EQ(recorded.draws, 1);
  EXPECT_FALSE(f.s().saved_orchard_panel.viewer_drawn);
}

TEST(SavedOrchardViewerDrawing, WithoutRendererNothingIsDrawnButTreesArePlaced) {
  SavedOrchardFixture f;
  f.add_trees({"a"});
  f.open_window();
  f.s().last_snapshot = test::make_snapshot({});
  reapply_snapshot_or_refresh(f.s());
  position_saved_orchard_records(f.s());
  RenderPassScratch scratch;
  render_saved_orchard_viewer(f.s(), scratch, 1.0f);
  EXPECT_FALSE(f.s().saved_orchard_panel.viewer_drawn);
  // Without a renderer the pass still measures the canopy half width and keeps the record.
  EXPECT_TRUE(f.s().saved_orchard_panel.canopy_half_widths.contains("a"));
  EXPECT_TRUE(f.s().tree_records.contains("__saved-orchard-a__"));
}

}  // namespace
}  // namespace app::saved_orchard_panel
