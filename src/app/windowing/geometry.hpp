#pragma once

// Points and rectangles of the orchard in global screen points: the origin is
// the bottom-left corner of the primary screen and y grows upward. Only the
// window-system boundary converts to a top-left system (screen_coordinates).

namespace app {

struct Point {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0.0;  // left edge
  double y = 0.0;  // bottom edge
  double width = 0.0;
  double height = 0.0;

  double max_x() const { return x + width; }
  double max_y() const { return y + height; }
  // Edges included.
  bool contains(Point p) const { return p.x >= x && p.x <= max_x() && p.y >= y && p.y <= max_y(); }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// `value` clamped to [low, high], the lower end winning when the range is
// empty (high < low).
inline double clamp_low_wins(double value, double low, double high) {
  if (value > high) value = high;
  if (value < low) value = low;
  return value;
}

}  // namespace app
