/*
 * Converts between Qt's y-down desktop coordinates and the orchard's y-up screen points. Every
 * call builds a new Converter from the primary screen's current geometry, so a screen change is
 * seen on the next call.
 */
#include "app/qt/qt_coordinates.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace app::qt {

screen_coordinates::Converter current_converter() {
  QScreen* primary = QGuiApplication::primaryScreen();
  // With no primary screen the converter is built from an all-zero rect.
  if (primary == nullptr) return screen_coordinates::Converter({0.0, 0.0, 0.0, 0.0});
  QRect g = primary->geometry();
  return screen_coordinates::Converter({static_cast<double>(g.x()), static_cast<double>(g.y()),
                                        static_cast<double>(g.width()),
                                        static_cast<double>(g.height())});
}

Point to_screen_points(const QPointF& global) {
  return current_converter().to_screen_points(
      screen_coordinates::TopLeftPoint{global.x(), global.y()});
}

Rect to_screen_points(const QRectF& global) {
  return current_converter().to_screen_points(
      screen_coordinates::TopLeftRect{global.x(), global.y(), global.width(), global.height()});
}

QPointF to_qt(Point point) {
  auto p = current_converter().to_top_left(point);
  return {p.x, p.y};
}

QRectF to_qt(const Rect& rect) {
  auto r = current_converter().to_top_left(rect);
  return {r.left, r.top, r.width, r.height};
}

// The edges are rounded rather than the size, so neighbouring rects still meet. Left 10.4 and
// width 10.2 become left 10 and right 21, a width of 11. Each side is kept at least 1 pixel.
QRect to_qt_rounded(const Rect& rect) {
  QRectF r = to_qt(rect);
  auto round = [](double v) { return static_cast<int>(std::lround(v)); };
  int left = round(r.left());
  int top = round(r.top());
  return {left, top, std::max(round(r.left() + r.width()) - left, 1),
          std::max(round(r.top() + r.height()) - top, 1)};
}

}  // namespace app::qt
