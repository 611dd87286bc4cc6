#include "app/qt/orchard_view.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstring>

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

void OrchardPresentTarget::configure(std::uint32_t width, std::uint32_t height,
                                     CompositeAlphaMode) {
  int w = static_cast<int>(std::max<std::uint32_t>(width, 1));
  int h = static_cast<int>(std::max<std::uint32_t>(height, 1));
  if (image_.width() != w || image_.height() != h) {
    image_ = QImage(w, h, QImage::Format_RGBA8888_Premultiplied);
  }
  image_.fill(Qt::transparent);
  drawn_.clear();
  changed_ = {
      render::gpu::PixelRect{0, 0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}};
  if (on_present_) on_present_(changed_);
}

void OrchardPresentTarget::present(render::gpu::PresentedFrame frame) {
  if (image_.isNull()) configure(frame.width, frame.height, frame.alpha_mode);
  if (static_cast<std::uint32_t>(image_.width()) != frame.width ||
      static_cast<std::uint32_t>(image_.height()) != frame.height) {
    configure(frame.width, frame.height, frame.alpha_mode);
  }
  // The frame is transparent outside its regions: clearing what the last
  // frame drew is enough, the rest of the picture is transparent already.
  changed_ = drawn_;
  for (const auto& r : drawn_) {
    for (std::uint32_t row = 0; row < r.height; ++row) {
      std::memset(image_.scanLine(static_cast<int>(r.y + row)) + std::size_t{r.x} * 4, 0,
                  std::size_t{r.width} * 4);
    }
  }
  drawn_.clear();
  for (const auto& region : frame.regions) {
    const auto& r = region.rect;
    if (r.x + r.width > frame.width || r.y + r.height > frame.height) continue;
    std::size_t row_bytes = std::size_t{r.width} * 4;
    if (region.rgba.size() < row_bytes * r.height) continue;
    for (std::uint32_t row = 0; row < r.height; ++row) {
      std::uint8_t* to = image_.scanLine(static_cast<int>(r.y + row)) + std::size_t{r.x} * 4;
      std::memcpy(to, region.rgba.data() + row * row_bytes, row_bytes);
    }
    drawn_.push_back(r);
    changed_.push_back(r);
  }
  ++frames_presented_;
  if (on_present_) on_present_(changed_);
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
  const QImage& image = target_->image();
  if (image.isNull() || width() <= 0 || height() <= 0) return;
  if (decorations_shown_) {
    // Drops drawn by an earlier paint may lie anywhere.
    update();
    return;
  }
  double sx = static_cast<double>(width()) / image.width();
  double sy = static_cast<double>(height()) / image.height();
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
  const QImage& image = target_->image();
  if (!image.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width(), height()), image);
  }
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
