/*
 * Rasterizes paths of polyline contours onto a float RGBA canvas with 4 × 4 supersampled non-zero
 * coverage. Rounded rectangles and ovals are flattened into polylines, and paths can be moved by
 * an affine transform. Fill maps contour points through the canvas transform. Stroke first builds
 * segment quads and join shapes in user space, then maps those. Both feed paint, which merges
 * coverage bits into one mask and blends each covered pixel once; to_rgba then flips rows and
 * undoes premultiplication.
 */
#include "app/pointer/cursor_drawing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace app::cursor_drawing {

namespace {

// 4 × 4 samples fill exactly the 16 bits of each mask entry.
constexpr int kSamplesPerAxis = 4;
constexpr double kMiterLimit = 10.0;
// Segments per quarter of an ellipse.
constexpr int kArcSegments = 12;

using Ring = std::vector<Vec2>;
// Rings whose combined non-zero winding is one shape.
using Shape = std::vector<Ring>;

double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// Non-zero winding number of `p` over the rings (each implicitly closed).
int winding(const Shape& shape, Vec2 p) {
  int w = 0;
  for (const Ring& ring : shape) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Vec2 a = ring[i];
      const Vec2 b = ring[(i + 1) % n];
      const double side = cross({b.x - a.x, b.y - a.y}, {p.x - a.x, p.y - a.y});
      // The half-open test on y counts a vertex shared by two edges once. An upward edge with the
      // point on its left adds one, and a downward edge with the point on its right subtracts one.
      if (a.y <= p.y) {
        if (b.y > p.y && side > 0.0) ++w;
      } else if (b.y <= p.y && side < 0.0) {
        --w;
      }
    }
  }
  return w;
}

void append_arc(Ring& ring, double cx, double cy, double rx, double ry, double from, double to) {
  for (int i = 0; i <= kArcSegments; ++i) {
    const double t = from + (to - from) * static_cast<double>(i) / kArcSegments;
    ring.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
}

// The quads of the segments and the joins between them.
void stroke_shapes(const Path::Contour& contour, double half, std::vector<Shape>& shapes) {
  // Consecutive duplicates carry no direction.
  Ring pts;
  for (const Vec2& p : contour.points) {
    // Points within 1e-9 of the last kept one are dropped, since a zero-length segment would
    // divide by zero in direction.
    if (pts.empty() || std::hypot(p.x - pts.back().x, p.y - pts.back().y) > 1e-9) pts.push_back(p);
  }
  // A closed contour that repeats its first point at the end loses that copy, so its closing
  // segment has length.
  if (contour.closed && pts.size() > 1 &&
      std::hypot(pts.front().x - pts.back().x, pts.front().y - pts.back().y) <= 1e-9) {
    pts.pop_back();
  }
  const std::size_t n = pts.size();
  if (n < 2) return;
  const std::size_t segments = contour.closed ? n : n - 1;
  auto direction = [&](std::size_t i) {
    const Vec2 a = pts[i];
    const Vec2 b = pts[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    return Vec2{(b.x - a.x) / len, (b.y - a.y) / len};
  };
  for (std::size_t i = 0; i < segments; ++i) {
    const Vec2 a = pts[i];
    const Vec2 b = pts[(i + 1) % n];
    const Vec2 d = direction(i);
    // nrm is the left normal scaled to half the width. Example: (0,0)→(10,0) at width 2 gives the
    // quad (0,1), (10,1), (10,-1), (0,-1).
    const Vec2 nrm{-d.y * half, d.x * half};
    shapes.push_back({{{a.x + nrm.x, a.y + nrm.y},
                       {b.x + nrm.x, b.y + nrm.y},
                       {b.x - nrm.x, b.y - nrm.y},
                       {a.x - nrm.x, a.y - nrm.y}}});
  }
  // Joins: at every vertex between two segments.
  const std::size_t first_join = contour.closed ? 0 : 1;
  const std::size_t last_join = contour.closed ? n : n - 1;
  // Open contours join only the inner vertices. Closed ones join every vertex, where in is the
  // segment ending there (segment n-1 wraps to vertex 0) and out is the one starting there.
  for (std::size_t v = first_join; v < last_join; ++v) {
    const std::size_t in = (v + segments - 1) % segments;
    const std::size_t out = v % segments;
    const Vec2 d1 = direction(in);
    const Vec2 d2 = direction(out);
    const double turn = cross(d1, d2);
    // A straight continuation needs no join. An exact reversal falls through with n1 + n2 zero and
    // takes the bevel branch.
    if (std::abs(turn) < 1e-12 && d1.x * d2.x + d1.y * d2.y > 0.0) continue;
    // The outer side of the turn.
    const double sign = turn > 0.0 ? -1.0 : 1.0;
    const Vec2 n1{-d1.y * sign, d1.x * sign};
    const Vec2 n2{-d2.y * sign, d2.x * sign};
    const Vec2 corner = pts[v];
    const Vec2 p1{corner.x + n1.x * half, corner.y + n1.y * half};
    const Vec2 p2{corner.x + n2.x * half, corner.y + n2.y * half};
    const Vec2 m{n1.x + n2.x, n1.y + n2.y};
    const double m_len2 = m.x * m.x + m.y * m.y;
    // |m| is 2cos(φ/2) for the angle φ between the normals, so 2/|m| is the miter length over half
    // the width. Example: a right-angle turn gives |m| = √2 and a ratio of about 1.41, so the tip
    // sits half·√2 from the corner. Ratios above 10 fall back to the bevel triangle.
    if (m_len2 > 1e-18 && 2.0 / std::sqrt(m_len2) <= kMiterLimit) {
      const double k = 2.0 * half / m_len2;
      shapes.push_back({{corner, p1, {corner.x + m.x * k, corner.y + m.y * k}, p2}});
    } else {
      shapes.push_back({{corner, p1, p2}});
    }
  }
}

}  // namespace

// In the matrix [[a, c, tx], [b, d, ty]] that after() multiplies, this is a counterclockwise
// rotation in y-up space.
Affine Affine::rotation(double radians) {
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  return {c, s, -s, c, 0.0, 0.0};
}

Affine Affine::rotation_about(double cx, double cy, double radians) {
  return translation(cx, cy).after(rotation(radians)).after(translation(-cx, -cy));
}

// The translation of first passes through this transform's linear part before this transform's own
// offset is added.
Affine Affine::after(const Affine& first) const {
  // this ∘ first
  return {a * first.a + c * first.b,        b * first.a + d * first.b,
          a * first.c + c * first.d,        b * first.c + d * first.d,
          a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
}

Path Path::polyline(std::vector<Vec2> points, bool closed) {
  Path path;
  path.contours.push_back({std::move(points), closed});
  return path;
}

// Radii are clamped to half a side, so rx = width/2 gives fully round ends. A radius of 0 makes
// each arc 13 copies of its corner, which stroke_shapes collapses.
Path Path::rounded_rect(double x, double y, double width, double height, double rx, double ry) {
  rx = std::clamp(rx, 0.0, width / 2.0);
  ry = std::clamp(ry, 0.0, height / 2.0);
  constexpr double kPi = std::numbers::pi;
  Ring ring;
  append_arc(ring, x + width - rx, y + ry, rx, ry, -kPi / 2.0, 0.0);
  append_arc(ring, x + width - rx, y + height - ry, rx, ry, 0.0, kPi / 2.0);
  append_arc(ring, x + rx, y + height - ry, rx, ry, kPi / 2.0, kPi);
  append_arc(ring, x + rx, y + ry, rx, ry, kPi, 1.5 * kPi);
  return polyline(std::move(ring), true);
}

Path Path::oval(double x, double y, double width, double height) {
  Ring ring;
  const double rx = width / 2.0;
  const double ry = height / 2.0;
  for (int i = 0; i < 4 * kArcSegments; ++i) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / (4 * kArcSegments);
    ring.push_back({x + rx + rx * std::cos(t), y + ry + ry * std::sin(t)});
  }
  return polyline(std::move(ring), true);
}

Path Path::transformed(const Affine& transform) const {
  Path out = *this;
  for (Contour& contour : out.contours) {
    for (Vec2& p : contour.points) p = transform.apply(p);
  }
  return out;
}

// Both buffers start at zero: pixels hold transparent premultiplied RGBA floats, and the mask
// holds one 16-bit sample set per pixel, reused by each paint.
Canvas::Canvas(std::uint32_t width, std::uint32_t height)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height * 4, 0.0f),
      mask_(static_cast<std::size_t>(width) * height, 0) {}

// Contours with fewer than three points enclose no area and are skipped. The rest form one shape,
// so overlapping contours merge by non-zero winding instead of painting twice.
void Canvas::fill(const Path& path, const Color& color) {
  Shape shape;
  for (const Path::Contour& contour : path.contours) {
    if (contour.points.size() < 3) continue;
    Ring ring;
    for (const Vec2& p : contour.points) ring.push_back(ctm_.apply(p));
    shape.push_back(std::move(ring));
  }
  if (shape.empty()) return;
  paint({std::move(shape)}, color);
}

void Canvas::stroke(const Path& path, double line_width, const Color& color) {
  // The negated test also rejects a NaN width.
  if (!(line_width > 0.0)) return;
  // Stroked in user space, then moved: a transform with scaling widens the
  // line with the path, as a drawing context would.
  std::vector<Shape> shapes;
  for (const Path::Contour& contour : path.contours) {
    stroke_shapes(contour, line_width / 2.0, shapes);
  }
  for (Shape& shape : shapes) {
    for (Ring& ring : shape) {
      for (Vec2& p : ring) p = ctm_.apply(p);
    }
  }
  if (shapes.empty()) return;
  paint(shapes, color);
}

// Each shape's bits are ORed into the cleared mask, so where quads and joins overlap a sample
// counts once. Every pixel in the union of the clipped boxes blends at most once.
void Canvas::paint(const std::vector<Shape>& shapes, const Color& color) {
  std::fill(mask_.begin(), mask_.end(), 0);
  long min_px = static_cast<long>(width_);
  long min_py = static_cast<long>(height_);
  long max_px = -1;
  long max_py = -1;
  for (const Shape& shape : shapes) {
    double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (const Ring& ring : shape) {
      for (const Vec2& p : ring) {
        lo_x = std::min(lo_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_x = std::max(hi_x, p.x);
        hi_y = std::max(hi_y, p.y);
      }
    }
    // A shape with no points or with NaN coordinates has no ordered box and is skipped.
    if (!(lo_x <= hi_x) || !(lo_y <= hi_y)) continue;
    const long x0 = std::max(0L, static_cast<long>(std::floor(lo_x)));
    const long y0 = std::max(0L, static_cast<long>(std::floor(lo_y)));
    const long x1 = std::min(static_cast<long>(width_) - 1, static_cast<long>(std::floor(hi_x)));
    const long y1 = std::min(static_cast<long>(height_) - 1, static_cast<long>(std::floor(hi_y)));
    for (long py = y0; py <= y1; ++py) {
      for (long px = x0; px <= x1; ++px) {
        std::uint16_t bits = 0;
        for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
          for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
            // Sample centres sit at 0.125, 0.375, 0.625 and 0.875 within the pixel; bit index is
            // sy·4 + sx.
            const Vec2 sample{static_cast<double>(px) + (sx + 0.5) / kSamplesPerAxis,
                              static_cast<double>(py) + (sy + 0.5) / kSamplesPerAxis};
            if (winding(shape, sample) != 0) {
              bits |= static_cast<std::uint16_t>(1u << (sy * kSamplesPerAxis + sx));
            }
          }
        }
        mask_[static_cast<std::size_t>(py) * width_ + static_cast<std::size_t>(px)] |= bits;
      }
    }
    min_px = std::min(min_px, x0);
    min_py = std::min(min_py, y0);
    max_px = std::max(max_px, x1);
    max_py = std::max(max_py, y1);
  }
  for (long py = min_py; py <= max_py; ++py) {
    for (long px = min_px; px <= max_px; ++px) {
      const std::size_t index =
          static_cast<std::size_t>(py) * width_ + static_cast<std::size_t>(px);
      const int covered = std::popcount(mask_[index]);
      if (covered == 0) continue;
      // Example: 8 of 16 samples covered with color alpha 0.6 blends at 0.3 over the existing
      // premultiplied value.
      const float alpha = color[3] * static_cast<float>(covered) /
                          static_cast<float>(kSamplesPerAxis * kSamplesPerAxis);
      float* dst = &pixels_[index * 4];
      for (int k = 0; k < 3; ++k) dst[k] = color[k] * alpha + dst[k] * (1.0f - alpha);
      dst[3] = alpha + dst[3] * (1.0f - alpha);
    }
  }
}

// Output row 0 comes from the canvas's last row, so canvas y grows upward in the image. Pixels
// with zero alpha stay all zero; others are divided by alpha, clamped and rounded to 0–255.
std::vector<std::uint8_t> Canvas::to_rgba() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4, 0);
  auto byte = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  for (std::uint32_t row = 0; row < height_; ++row) {
    const std::uint32_t source_row = height_ - 1 - row;
    for (std::uint32_t x = 0; x < width_; ++x) {
      const float* src = &pixels_[(static_cast<std::size_t>(source_row) * width_ + x) * 4];
      std::uint8_t* dst = &out[(static_cast<std::size_t>(row) * width_ + x) * 4];
      const float alpha = src[3];
      if (alpha <= 0.0f) continue;
      for (int k = 0; k < 3; ++k) dst[k] = byte(src[k] / alpha);
      dst[3] = byte(alpha);
    }
  }
  return out;
}

}  // namespace app::cursor_drawing
