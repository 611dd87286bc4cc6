#pragma once

// The one conversion between the orchard's screen points (origin at the
// bottom-left corner of the primary screen, y upward) and the top-left
// coordinates of window systems like Qt's (origin at the top-left corner of
// the virtual desktop, y downward). Only the window-system layer uses it.

#include "app/windowing/geometry.hpp"

namespace app::screen_coordinates {

// A rectangle in top-left coordinates: (left, top) and its size.
struct TopLeftRect {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;

  friend bool operator==(const TopLeftRect&, const TopLeftRect&) = default;
};

// A point in top-left coordinates.
struct TopLeftPoint {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const TopLeftPoint&, const TopLeftPoint&) = default;
};

class Converter {
 public:
  // `primary` is the primary screen's geometry in top-left coordinates.
  explicit Converter(const TopLeftRect& primary)
      : left_(primary.left), bottom_(primary.top + primary.height) {}

  Point to_screen_points(TopLeftPoint p) const { return {p.x - left_, bottom_ - p.y}; }
  TopLeftPoint to_top_left(Point p) const { return {p.x + left_, bottom_ - p.y}; }

  Rect to_screen_points(const TopLeftRect& r) const {
    return {r.left - left_, bottom_ - (r.top + r.height), r.width, r.height};
  }
  TopLeftRect to_top_left(const Rect& r) const {
    return {r.x + left_, bottom_ - (r.y + r.height), r.width, r.height};
  }

 private:
  double left_;
  double bottom_;
};

}  // namespace app::screen_coordinates
