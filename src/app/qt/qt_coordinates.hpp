#pragma once

// Qt's desktop coordinates (top-left origin, y down, logical pixels) to the
// orchard's screen points (bottom-left of the primary screen, y up) and back.

#include <QPointF>
#include <QRect>
#include <QRectF>

#include "app/windowing/geometry.hpp"
#include "app/windowing/screen_coordinates.hpp"

namespace app::qt {

// The conversion for the primary screen as it is now (screens can be
// re-arranged while the program runs).
screen_coordinates::Converter current_converter();

Point to_screen_points(const QPointF& global);
Rect to_screen_points(const QRectF& global);
QPointF to_qt(Point point);
QRectF to_qt(const Rect& rect);
// Rounded to whole logical pixels, as window geometry is.
QRect to_qt_rounded(const Rect& rect);

}  // namespace app::qt
