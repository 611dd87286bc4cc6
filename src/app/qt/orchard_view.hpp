#pragma once

// The orchard overlay on the desktop: one frameless, translucent, always-on-
// top tool window over a whole screen that never takes focus and sits on
// every virtual desktop. It is the GPU renderer's present target: the
// regions of each finished frame (premultiplied RGBA read back from the GPU)
// are kept and painted, the watering drops on top of them, in one paint, at
// the panel's alpha. While it ignores the mouse its X input region is empty, so every
// click goes to the windows below; while it accepts the mouse the region is
// the whole window again.

#include <QColor>
#include <QPainter>
#include <QSize>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>

#include "app/windowing/geometry.hpp"
#include "app/windowing/windowing.hpp"
#include "render/gpu/gpu.hpp"

namespace app::qt {

class PelorinRaduvurorOrchardView;

// Keeps the last presented frame for the view to paint: only its regions,
// whose buffers the surface fills again for the next frame, never a picture
// of the whole screen. Shared with the renderer's surface, which may outlive
// the view by a moment at shutdown: a frame presented after the view is gone
// is only kept.
class OrchardPresentTarget : public render::gpu::PresentTarget {
 public:
  std::vector<render::gpu::TextureFormat> formats() const override;
  std::vector<render::gpu::CompositeAlphaMode> alpha_modes() const override;
  void configure(std::uint32_t width, std::uint32_t height,
                 render::gpu::CompositeAlphaMode alpha_mode) override;
  render::gpu::TargetStatus status() override { return render::gpu::TargetStatus::Ready; }
  render::gpu::PresentedFrame& frame_to_fill() override { return frame_; }
  void present(const render::gpu::PresentedFrame& frame) override;

  // The configured pixel size; empty before the first frame or configuration.
  QSize pixel_size() const { return size_; }
  // Paints the last frame, premultiplied, scaled from its pixel size onto
  // `into` (the painter's composition mode and opacity apply).
  void paint(QPainter& painter, const QRectF& into) const;
  // One pixel of the last frame: transparent where it drew nothing.
  QColor pixel(int x, int y) const;
  std::size_t frames_presented() const { return frames_presented_; }
  // The pixels the last frame changed: where the previous frame drew and
  // where this one does. Only they are repainted.
  const std::vector<render::gpu::PixelRect>& last_changed() const { return changed_; }

 private:
  friend class PelorinRaduvurorOrchardView;
  QSize size_;
  render::gpu::PresentedFrame frame_;
  std::size_t frames_presented_ = 0;
  std::vector<render::gpu::PixelRect> drawn_;    // regions of the frame shown now
  std::vector<render::gpu::PixelRect> changed_;  // drawn before, or drawn now
  std::function<void(const std::vector<render::gpu::PixelRect>&)> on_present_;
};

// Paints what lies above the trees (the watering drops) into the view, whose
// size in points is given; the painter's origin is the view's top-left
// corner. Answers whether it drew anything.
// A wheel event's scroll in points: the precise pixel delta where the device
// has one, else 20 points per notch.
QPointF wheel_scroll_points(const class QWheelEvent& event);

using OverlayDecorationPainter = std::function<bool(class QPainter&, const QSizeF& size)>;

class PelorinRaduvurorOrchardView : public QWidget {
 public:
  // `frame` in top-left desktop coordinates (logical pixels).
  PelorinRaduvurorOrchardView(const QRect& frame, bool titled, const QString& title);
  ~PelorinRaduvurorOrchardView() override;

  const std::shared_ptr<OrchardPresentTarget>& present_target() const { return target_; }

  void set_pointer_handler(windowing::PointerEventHandler handler) {
    on_pointer_ = std::move(handler);
  }
  void set_decoration_painter(OverlayDecorationPainter painter) {
    decoration_painter_ = std::move(painter);
  }

  // Click-through or not. The X input region is changed only on a change.
  void set_ignores_mouse(bool ignores);
  bool ignores_mouse() const { return ignores_mouse_; }
  // Whether the input region is empty now (it also is while a modal dialog runs).
  bool input_region_empty() const { return input_region_empty_; }
  // Requests made to the window system to change the input region.
  std::size_t input_region_changes() const { return input_region_changes_; }

  void set_panel_alpha(double alpha);
  double panel_alpha() const { return panel_alpha_; }

  // Orders the window in without activating it, above other windows.
  void order_front();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void deliver(const windowing::PointerEvent& event);
  void repaint_pixels(const std::vector<render::gpu::PixelRect>& changed);
  void apply_input_region();
  bool modal_dialog_running() const;

  std::shared_ptr<OrchardPresentTarget> target_;
  windowing::PointerEventHandler on_pointer_;
  OverlayDecorationPainter decoration_painter_;
  double panel_alpha_ = 1.0;
  bool ignores_mouse_ = true;
  bool input_region_empty_ = false;
  bool input_region_known_ = false;
  std::size_t input_region_changes_ = 0;
  // Drops are on screen: the next frame repaints everything to clear them.
  bool decorations_shown_ = false;
};

}  // namespace app::qt
