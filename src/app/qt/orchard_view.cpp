#include "app/qt/orchard_view.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "app/qt/qt_coordinates.hpp"
#include "app/qt/x11_window.hpp"

namespace app::qt {

using render::gpu::CompositeAlphaMode;
using render::gpu::TextureFormat;

std::vector<TextureFormat> OrchardPresentTarget::formats() const {
  return {TextureFormat::Rgba8Unorm, TextureFormat::Bgra8Unorm};
}

std::vector<CompositeAlphaMode> OrchardPresentTarget::alpha_modes() const {
  // The frame is painted over whatever lies below the window.
  return {CompositeAlphaMode::PreMultiplied};
}

namespace {

render::gpu::PixelRect whole(const QSize& size) {
  return {0, 0, static_cast<std::uint32_t>(size.width()),
          static_cast<std::uint32_t>(size.height())};
}

QSize frame_size(std::uint32_t width, std::uint32_t height) {
  return QSize(static_cast<int>(std::clamp<std::uint32_t>(width, 1, 65535)),
               static_cast<int>(std::clamp<std::uint32_t>(height, 1, 65535)));
}

// Whether a region lies inside the frame and holds all of its pixels.
bool paintable(const render::gpu::PresentedRegion& region, const QSize& size) {
  const auto& r = region.rect;
  return std::uint64_t{r.x} + r.width <= static_cast<std::uint64_t>(size.width()) &&
         std::uint64_t{r.y} + r.height <= static_cast<std::uint64_t>(size.height()) &&
         region.rgba.size() >= std::size_t{r.width} * 4 * r.height;
}

// The region's pixels as an image, without copying them.
QImage region_image(const render::gpu::PresentedRegion& region) {
  const auto& r = region.rect;
  return QImage(region.rgba.data(), static_cast<int>(r.width), static_cast<int>(r.height),
                static_cast<qsizetype>(r.width) * 4, QImage::Format_RGBA8888_Premultiplied);
}

}  // namespace

void OrchardPresentTarget::configure(std::uint32_t width, std::uint32_t height,
                                     CompositeAlphaMode) {
  size_ = frame_size(width, height);
  frame_.regions.clear();
  drawn_.clear();
  changed_ = {whole(size_)};
  if (on_present_) on_present_(changed_);
}

void OrchardPresentTarget::present(const render::gpu::PresentedFrame& frame) {
  const QSize size = frame_size(frame.width, frame.height);
  // The frame is transparent outside its regions: only what the last frame
  // drew and what this one draws have changed, unless the size did.
  changed_ = size == size_ ? drawn_ : std::vector{whole(size)};
  size_ = size;
  if (&frame != &frame_) frame_ = frame;
  drawn_.clear();
  for (const auto& region : frame_.regions) {
    if (!paintable(region, size_)) continue;
    drawn_.push_back(region.rect);
    changed_.push_back(region.rect);
  }
  ++frames_presented_;
  if (on_present_) on_present_(changed_);
}

void OrchardPresentTarget::paint(QPainter& painter, const QRectF& into) const {
  if (size_.isEmpty()) return;
  const double sx = into.width() / size_.width();
  const double sy = into.height() / size_.height();
  for (const auto& region : frame_.regions) {
    if (!paintable(region, size_)) continue;
    const auto& r = region.rect;
    painter.drawImage(QRectF(into.x() + r.x * sx, into.y() + r.y * sy, r.width * sx, r.height * sy),
                      region_image(region));
  }
}

QColor OrchardPresentTarget::pixel(int x, int y) const {
  for (const auto& region : frame_.regions) {
    if (!paintable(region, size_)) continue;
    const auto& r = region.rect;
    if (x >= 0 && y >= 0 && std::uint64_t(x) - r.x < r.width && std::uint64_t(y) - r.y < r.height) {
      return region_image(region).pixelColor(x - static_cast<int>(r.x), y - static_cast<int>(r.y));
    }
  }
  return QColor(0, 0, 0, 0);
}

PelorinRaduvurorOrchardView::PelorinRaduvurorOrchardView(const QRect& frame, bool titled,
                                                         const QString& title)
    : QWidget(nullptr), target_(std::make_shared<OrchardPresentTarget>()) {
  Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
  if (!titled) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
  setWindowFlags(flags);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(false);
  if (titled) setWindowTitle(title);
  setGeometry(frame);
  // The native window exists from here on, so the input region can be set
  // before the window is first shown.
  create();
  target_->on_present_ = [this](const std::vector<render::gpu::PixelRect>& changed) {
    repaint_pixels(changed);
  };
  set_ignores_mouse(true);
}

PelorinRaduvurorOrchardView::~PelorinRaduvurorOrchardView() { target_->on_present_ = nullptr; }

void PelorinRaduvurorOrchardView::repaint_pixels(
    const std::vector<render::gpu::PixelRect>& changed) {
  // Frame pixels to the view's points, rounded outwards.
  const QSize pixels = target_->pixel_size();
  if (pixels.isEmpty() || width() <= 0 || height() <= 0) return;
  if (decorations_shown_) {
    // Drops drawn by an earlier paint may lie anywhere.
    update();
    return;
  }
  double sx = static_cast<double>(width()) / pixels.width();
  double sy = static_cast<double>(height()) / pixels.height();
  QRegion region;
  for (const auto& r : changed) {
    QRectF points(r.x * sx, r.y * sy, r.width * sx, r.height * sy);
    region += points.toAlignedRect();
  }
  if (!region.isEmpty()) update(region);
}

void PelorinRaduvurorOrchardView::order_front() {
  bool was_visible = isVisible();
  show();
  raise();
  if (!was_visible) {
    if (QWindow* window = windowHandle()) x11::place_on_all_desktops(*window);
    // Mapping can give the window a fresh input region on some servers.
    input_region_known_ = false;
    apply_input_region();
  }
}

void PelorinRaduvurorOrchardView::set_ignores_mouse(bool ignores) {
  const bool starts_taking_input = ignores_mouse_ && !ignores;
  ignores_mouse_ = ignores;
  apply_input_region();
  // A window raised above the overlay since it was ordered in (the orchard
  // window, whose saved trees the overlay answers for, or any window where no
  // window manager keeps the overlay on top) would take the clicks meant for
  // a tree and hide its drops: while it takes the pointer it is on top.
  if (starts_taking_input && isVisible()) raise();
}

bool PelorinRaduvurorOrchardView::modal_dialog_running() const {
  return QApplication::activeModalWidget() != nullptr;
}

void PelorinRaduvurorOrchardView::apply_input_region() {
  bool empty = ignores_mouse_ || modal_dialog_running();
  if (input_region_known_ && empty == input_region_empty_) return;
  input_region_empty_ = empty;
  input_region_known_ = true;
  ++input_region_changes_;
  QWindow* window = windowHandle();
  if (window == nullptr) return;
  // Elsewhere than on X11 Qt's own flag stands in (it may re-create the
  // native window), so a full-screen overlay never swallows every click.
  if (!x11::set_input_region_empty(*window, empty)) {
    window->setFlag(Qt::WindowTransparentForInput, empty);
  }
}

void PelorinRaduvurorOrchardView::set_panel_alpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == panel_alpha_) return;
  panel_alpha_ = alpha;
  update();
}

bool PelorinRaduvurorOrchardView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
      // A modal dialog makes the whole overlay click-through while it runs.
      apply_input_region();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void PelorinRaduvurorOrchardView::paintEvent(QPaintEvent* event) {
  // Only the changed parts are painted (the painter clips to them).
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(event->rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setOpacity(panel_alpha_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  target_->paint(painter, QRectF(0, 0, width(), height()));
  bool whole_view = event->region().contains(rect());
  if (decoration_painter_) {
    painter.setRenderHint(QPainter::Antialiasing);
    bool drew = decoration_painter_(painter, QSizeF(width(), height()));
    // A partial paint cannot clear drops drawn elsewhere before.
    decorations_shown_ = whole_view ? drew : decorations_shown_ || drew;
  }
}

void PelorinRaduvurorOrchardView::deliver(const windowing::PointerEvent& event) {
  if (modal_dialog_running() || !on_pointer_) return;
  on_pointer_(event);
}

namespace {

windowing::PointerEvent pointer_event(windowing::PointerEvent::Kind kind, const QPointF& global,
                                      int clicks) {
  windowing::PointerEvent event;
  event.kind = kind;
  event.location = to_screen_points(global);
  event.click_count = clicks;
  return event;
}

}  // namespace

void PelorinRaduvurorOrchardView::mousePressEvent(QMouseEvent* event) {
  using Kind = windowing::PointerEvent::Kind;
  if (event->button() == Qt::LeftButton) {
    deliver(pointer_event(Kind::LeftDown, event->globalPosition(), 1));
  } else if (event->button() == Qt::RightButton) {
    deliver(pointer_event(Kind::RightDown, event->globalPosition(), 1));
  }
  event->accept();
}

void PelorinRaduvurorOrchardView::mouseDoubleClickEvent(QMouseEvent* event) {
  using Kind = windowing::PointerEvent::Kind;
  if (event->button() == Qt::LeftButton) {
    deliver(pointer_event(Kind::LeftDown, event->globalPosition(), 2));
  } else if (event->button() == Qt::RightButton) {
    deliver(pointer_event(Kind::RightDown, event->globalPosition(), 2));
  }
  event->accept();
}

void PelorinRaduvurorOrchardView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    deliver(pointer_event(windowing::PointerEvent::Kind::LeftDragged, event->globalPosition(), 1));
  }
  event->accept();
}

void PelorinRaduvurorOrchardView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    deliver(pointer_event(windowing::PointerEvent::Kind::LeftUp, event->globalPosition(), 1));
  }
  event->accept();
}

QPointF wheel_scroll_points(const QWheelEvent& event) {
  const QPoint pixels = event.pixelDelta();
  if (!pixels.isNull()) return QPointF(pixels);
  // One notch of a wheel (120 eighths of a degree) scrolls 20 points.
  const QPoint angle = event.angleDelta();
  return QPointF(angle.x() / 6.0, angle.y() / 6.0);
}

void PelorinRaduvurorOrchardView::wheelEvent(QWheelEvent* event) {
  windowing::PointerEvent pointer =
      pointer_event(windowing::PointerEvent::Kind::ScrollWheel, event->globalPosition(), 0);
  const QPointF points = wheel_scroll_points(*event);
  pointer.scroll_delta_x = points.x();
  pointer.scroll_delta_y = points.y();
  deliver(pointer);
  event->accept();
}

}  // namespace app::qt
