#pragma once

// The viewer of the orchard window: saved trees side by side in store order
// on the ground strip, scrolled horizontally. Each saved tree owns a tree
// record whose position lies inside the viewer on the screen, so the
// desktop overlay hit-tests, brushes and waters it like any tree.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/tick/render_pass.hpp"
#include "app/windowing/geometry.hpp"

namespace app::saved_orchard_panel {

inline constexpr double kViewerVisibleWidth = 940.0;
inline constexpr double kDefaultCanopyHalfWidth = 130.0;
inline constexpr double kTrunkBaseAboveViewer = 38.0;
inline constexpr double kSelectionAnchorFromLeft = 470.0;
inline constexpr double kViewerCanvasSize = 648.0;  // 720 × 0.9

// "__saved-orchard-{id}__".
std::string saved_tree_session_id(std::string_view tree_id);

struct AnchorPositions {
  std::vector<std::pair<std::string, double>> anchors;  // session id, anchor x
  double content_width = 0.0;
};
AnchorPositions saved_orchard_anchor_positions(const AppState& state);

// Every tick: fills the half-width cache and puts each saved tree's record
// on the ground strip at its scrolled anchor.
void position_saved_orchard_records(AppState& state);
std::optional<Point> initial_origin_for_saved_orchard_session(const AppState& state,
                                                              std::string_view session_id);
// Selects the tree and scrolls it to the middle of the viewer where the
// content allows.
void select_saved_orchard_tree(AppState& state, std::string_view tree_id);

// The horizontal scroller: a range 0..round(overflow) of points, one page
// the viewer's width, the value the offset; hidden without overflow.
struct ScrollerValues {
  int maximum = 0;
  int page_step = 940;
  int value = 0;
  bool visible = false;
  double knob_proportion = 1.0;
  double fraction = 0.0;  // the offset as 0..1 of the overflow
  friend bool operator==(const ScrollerValues&, const ScrollerValues&) = default;
};
ScrollerValues scroller_values(double content_width, double offset);
// The scroller moved to `fraction` (0..1) of the overflow.
void saved_orchard_scrolled(AppState& state, double fraction);
// A wheel over the viewer; false when it did nothing.
bool saved_orchard_scroll_wheel(AppState& state, double delta_x, double delta_y);
bool saved_orchard_pointer_over_viewer(const AppState& state, Point p);

// One scene per saved tree with a record, in draw order, into `scratch`.
void build_saved_orchard_scenes(AppState& state, RenderPassScratch& scratch, float time);
// The canvas rectangle in the viewer, measured from its top edge.
std::array<float, 4> viewer_scene_rect(Point canvas_origin, const Rect& viewer);
// Draws the viewer (or clears it once when the last tree went).
void render_saved_orchard_viewer(AppState& state, RenderPassScratch& scratch, float time);

// Fills the state's hooks that reach the viewer.
void fill_saved_orchard_hooks(AppHooks& hooks);

}  // namespace app::saved_orchard_panel
