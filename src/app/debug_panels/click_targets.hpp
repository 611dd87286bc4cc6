#pragma once

// Where the program thinks trees can be clicked, drawn over the desktop
// trees: the overlay's frame in a colour that tells whether it takes the
// mouse now, a box per clickable tree, fading rings where recent mouse-downs
// landed, and in debug mode the canopy brush's circles. Each routine gives a
// draw list in the particles view's points (y up from its bottom-left
// corner); the view paints it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/orchard/tree_record.hpp"
#include "app/windowing/geometry.hpp"
#include "domain/visual/visual_state.hpp"

namespace app {

struct DrawColor {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  friend bool operator==(const DrawColor&, const DrawColor&) = default;
};

struct DrawShape {
  enum class Kind : std::uint8_t { StrokeRect, FillRect, StrokeOval, FillOval };
  Kind kind = Kind::StrokeRect;
  Rect rect;  // an oval's bounding box
  DrawColor color;
  double line_width = 1.0;

  friend bool operator==(const DrawShape&, const DrawShape&) = default;
};

using DrawList = std::vector<DrawShape>;

// One tree as the click-target overlay sees it.
struct ClickTargetTree {
  std::string session_id;
  Point visible_origin;
  CanopyBounds bounds;
};

struct ClickMark {
  Point location;  // screen points
  double age_seconds = 0.0;
};

struct ClickTargetInputs {
  Rect panel_frame;               // screen points
  Rect view_bounds;               // the particles view's own points
  bool accepting = false;         // the overlay's real input region takes the mouse
  bool mirror_accepting = false;  // the program's record says it does
  std::int64_t last_accepting_millis = 0;
  std::int64_t now_millis = 0;
  std::vector<ClickTargetTree> trees;
  std::optional<std::string> hovered_session_id;
  bool interactable_trees = true;
  bool saved_orchard_window_open = false;
  double tree_scale = 1.0;  // tree_scale_percent clamped to 25..100, / 100
  double trunk_hit_width = 54.0;
  std::vector<ClickMark> clicks;
};

DrawList click_target_draw_list(const ClickTargetInputs& inputs);

// The brush of one tree drawn at scale `scale`; empty without a brush that
// reaches anywhere.
DrawList canopy_brush_draw_list(const domain::visual::LeafDirectBrushState& brush,
                                const Point& visible_origin, const CanopyBounds& bounds,
                                const Rect& panel_frame, double scale);

// The canvas corner of a tree drawn at `scale` about its anchor.
Point scaled_canvas_corner(const Point& visible_origin, const CanopyBounds& bounds, double scale);

}  // namespace app
