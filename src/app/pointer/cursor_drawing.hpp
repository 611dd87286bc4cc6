#pragma once

// A small vector painter for the cursor pictures: paths made of lines,
// rounded rectangles and ovals, moved by affine transforms, filled (non-zero
// winding) or stroked (butt caps, mitred joins with a limit of 10, like the
// usual 2-D drawing defaults) with 4 × 4 samples per pixel, painted source
// over onto a transparent RGBA picture.
//
// Coordinates are y-up with the origin at the picture's bottom-left corner,
// in pixels; the finished picture's rows run top to bottom.

#include <array>
#include <cstdint>
#include <vector>

namespace app::cursor_drawing {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double tx = 0.0;
  double ty = 0.0;

  static Affine translation(double x, double y) { return {1.0, 0.0, 0.0, 1.0, x, y}; }
  // Counter-clockwise (y up) by `radians` about the origin.
  static Affine rotation(double radians);
  // Counter-clockwise by `radians` about (cx, cy).
  static Affine rotation_about(double cx, double cy, double radians);

  Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The transform that applies `first`, then this one.
  Affine after(const Affine& first) const;
};

// Flattened sub-paths.
struct Path {
  struct Contour {
    std::vector<Vec2> points;
    bool closed = false;
  };
  std::vector<Contour> contours;

  // An open or closed polyline through the points.
  static Path polyline(std::vector<Vec2> points, bool closed);
  // A rectangle whose corners are quarter ellipses of radii rx, ry (clamped
  // to half the sides).
  static Path rounded_rect(double x, double y, double width, double height, double rx, double ry);
  // The ellipse inscribed in the rectangle.
  static Path oval(double x, double y, double width, double height);

  // Every point moved by `transform`.
  Path transformed(const Affine& transform) const;
};

// Red, green, blue, alpha in [0, 1], straight alpha.
using Color = std::array<float, 4>;

class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height);

  // Paints the interior of `path` (non-zero winding), transformed by the
  // current transform.
  void fill(const Path& path, const Color& color);
  // Paints a band of `line_width` along `path`.
  void stroke(const Path& path, double line_width, const Color& color);

  // Concatenated before drawing: later paths are moved by it first.
  void concat(const Affine& transform) { ctm_ = ctm_.after(transform); }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // RGBA bytes, straight alpha, rows top to bottom.
  std::vector<std::uint8_t> to_rgba() const;

 private:
  // Shapes in device space, each a set of rings read with the non-zero
  // winding rule; their union is the coverage of one paint.
  void paint(const std::vector<std::vector<std::vector<Vec2>>>& shapes, const Color& color);

  std::uint32_t width_;
  std::uint32_t height_;
  Affine ctm_;
  // Premultiplied colour, four floats per pixel, rows bottom to top.
  std::vector<float> pixels_;
  // Sixteen coverage bits per pixel, rebuilt for every paint.
  std::vector<std::uint16_t> mask_;
};

}  // namespace app::cursor_drawing
