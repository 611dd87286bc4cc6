/*
 * Builds plain draw lists of rectangles and ovals for a debug overlay that shows where clicks
 * should land on the desktop trees, plus the circles of a tree's canopy brush. Both builders
 * convert a tree's canvas coordinates to screen points through scaled_canvas_corner. They then
 * subtract panel_frame's origin to land in the view's own points. Nothing is painted here; the
 * caller hands each list to a view that draws the shapes in order.
 */
#include "app/debug_panels/click_targets.hpp"

#include <algorithm>

#include "app/orchard/app_state.hpp"

namespace app {

namespace {

DrawShape stroke_rect(Rect rect, DrawColor color, double width) {
  return {DrawShape::Kind::StrokeRect, rect, color, width};
}

Rect circle(Point center, double radius) {
  return {center.x - radius, center.y - radius, radius * 2, radius * 2};
}

DrawColor with_alpha(DrawColor color, double alpha) {
  color.alpha = alpha;
  return color;
}

}  // namespace

Point scaled_canvas_corner(const Point& visible_origin, const CanopyBounds& bounds, double scale) {
  const Point corner{visible_origin.x - kCanvasInset, visible_origin.y - kCanvasInset};
  // The canvas is scaled about an anchor on the tree's base rather than about its corner, so the
  // corner moves toward that anchor. At scale 0.5 it lands midway between the unscaled corner and
  // the anchor.
  if (scale == 1.0) return corner;
  const Point anchor{visible_origin.x + kCanvasInset, visible_origin.y + bounds.base_px()};
  return {anchor.x - (anchor.x - corner.x) * scale, anchor.y - (anchor.y - corner.y) * scale};
}

DrawList click_target_draw_list(const ClickTargetInputs& in) {
  DrawList list;
  DrawColor status{0.25, 0.85, 0.45, 1.0};
  // Clamped at zero so a clock that steps backwards cannot give a negative age.
  const std::int64_t since_accepting =
      std::max<std::int64_t>(in.now_millis - in.last_accepting_millis, 0);
  if (in.accepting) {
    status = {1.0, 0.28, 0.22, 1.0};
  } else if (in.last_accepting_millis != 0 && since_accepting <= 2000) {
    status = {1.0, 0.62, 0.12, 1.0};
  }

  const Rect& b = in.view_bounds;
  list.push_back(
      stroke_rect({b.x + 2, b.y + 2, std::max(b.width - 4, 0.0), std::max(b.height - 4, 0.0)},
                  with_alpha(status, 0.55), 4));
  // A second, inner yellow frame flags that the real input region and the program's record of it
  // disagree.
  if (in.accepting != in.mirror_accepting) {
    list.push_back(
        stroke_rect({b.x + 7, b.y + 7, std::max(b.width - 14, 0.0), std::max(b.height - 14, 0.0)},
                    {1.0, 0.9, 0.1, 0.9}, 3));
  }

  for (const ClickTargetTree& tree : in.trees) {
    const bool saved = is_saved_orchard_session_id(tree.session_id);
    // Saved-orchard trees get boxes only while that window is open, and always at a fixed 0.9
    // scale. Every other tree needs interactable_trees and uses tree_scale.
    if (saved ? !in.saved_orchard_window_open : !in.interactable_trees) continue;
    const double k = saved ? 0.9 : in.tree_scale;
    const CanopyBounds& c = tree.bounds;
    // Before scaling, the hit box is never narrower than trunk_hit_width nor shorter than 80
    // canvas points.
    const double width =
        std::max(static_cast<double>(c.trunk_half_width) * kTreeBoxSize, in.trunk_hit_width);
    const double left = plant_to_box(c.trunk_center_x) + kCanvasInset - width / 2;
    const double bottom = c.base_px() + kCanvasInset;
    const double height = std::max(plant_to_box(c.top_point_y) + kCanvasInset - bottom, 80.0);
    const Point corner = scaled_canvas_corner(tree.visible_origin, c, k);
    // The box is built in unscaled canvas coordinates, then scaled from the corner and shifted
    // into the view's points.
    const Rect box{corner.x + k * left - in.panel_frame.x, corner.y + k * bottom - in.panel_frame.y,
                   k * width, k * height};
    const bool hovered = in.hovered_session_id == tree.session_id;
    list.push_back({DrawShape::Kind::FillRect, box, with_alpha(status, 0.2), 1});
    list.push_back(stroke_rect(box, with_alpha(status, 0.75), hovered ? 3 : 1));
  }

  for (const ClickMark& click : in.clicks) {
    // Each ring lives 4 s. At age 2 s, f is 0.5, the radius is 27 and the alpha 0.575; by the end
    // the radius grows to 40 and the alpha fades to 0.25.
    if (click.age_seconds > 4.0 || click.age_seconds < 0.0) continue;
    const double f = 1.0 - click.age_seconds / 4.0;
    const double radius = 14.0 + 26.0 * (1.0 - f);
    const Point center{click.location.x - in.panel_frame.x, click.location.y - in.panel_frame.y};
    list.push_back({DrawShape::Kind::StrokeOval,
                    circle(center, radius),
                    {1.0, 0.15, 0.6, 0.25 + 0.65 * f},
                    3});
  }
  return list;
}

DrawList canopy_brush_draw_list(const domain::visual::LeafDirectBrushState& brush,
                                const Point& visible_origin, const CanopyBounds& bounds,
                                const Rect& panel_frame, double scale) {
  DrawList list;
  // Written as !(x > 0) so that a NaN radius or strength also gives an empty list.
  if (!(brush.outer_radius > 0.0f) || !(brush.strength > 0.0f)) return list;
  // Maps a brush coordinate in -1..1 onto 180..540 canvas points; 0 gives 360.
  const auto canvas = [](float v) { return (v * 0.5f + 0.5f) * 360.0f + 180.0f; };
  const Point corner = scaled_canvas_corner(visible_origin, bounds, scale);
  const Point center{corner.x + scale * canvas(brush.origin[0]) - panel_frame.x,
                     corner.y + scale * canvas(brush.origin[1]) - panel_frame.y};
  const double outer = std::max(static_cast<double>(brush.outer_radius) * 180.0, 0.0);
  const double big = scale * outer;
  const DrawColor orange{1.0, 0.62, 0.12, 0.08};
  list.push_back({DrawShape::Kind::FillOval, circle(center, big), orange, 1});
  list.push_back({DrawShape::Kind::StrokeOval, circle(center, big), with_alpha(orange, 0.62), 1.6});
  const double inner = scale * std::max(static_cast<double>(brush.inner_radius) * 180.0, 0.0);
  if (inner > 0.5) {
    list.push_back(
        {DrawShape::Kind::StrokeOval, circle(center, inner), {1.0, 0.92, 0.38, 0.95}, 1.2});
  }
  // The release ring sits at outer_radius plus release_margin, never inside the outer ring. It is
  // drawn only when it lies more than half a point beyond that ring, matching the inner ring's 0.5
  // threshold.
  const double release = scale * std::max((static_cast<double>(brush.outer_radius) +
                                           static_cast<double>(brush.release_margin)) *
                                              180.0,
                                          outer);
  if (release > big + 0.5) {
    list.push_back(
        {DrawShape::Kind::StrokeOval, circle(center, release), {1.0, 0.76, 0.26, 0.22}, 1});
  }
  list.push_back({DrawShape::Kind::FillOval, circle(center, 2), {1.0, 0.92, 0.38, 0.95}, 1});
  return list;
}

}  // namespace app
