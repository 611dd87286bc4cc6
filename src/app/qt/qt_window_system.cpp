/*
 * Adapts Qt screens, the cursor and two kinds of top-level widget to the orchard's windowing
 * interfaces. QtWindowSystem answers screen and pointer queries by converting each QScreen through
 * screen_from_qt. It creates overlay panels and popups, giving each an id from one process-wide
 * counter. Each QtOverlayPanel and QtPopupWindow reaches its widget through a QPointer, so every
 * method first checks that the widget still exists; once it is gone, a method does nothing or
 * returns a neutral value. Overlay panels share an OverlayRegistry with the system, so
 * current_overlay() names the last panel made, and a panel clears that entry when it is destroyed.
 */
#include "app/qt/qt_window_system.hpp"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWindow>
#include <cmath>

#include "app/qt/qt_coordinates.hpp"

namespace app::qt {
namespace {

// Dynamic property stamped on each QScreen to hold its id, so a screen answers the same id on
// every call for as long as Qt keeps that QScreen object.
constexpr const char* kScreenIdProperty = "lumivale_screen_id";

// Returns the id already stored on the screen, or takes the next value from a function-local
// counter starting at 1 and stores it. Ids are never reused: a screen that disappears and comes
// back as a new QScreen object gets a fresh id.
windowing::ScreenId screen_id_of(QScreen& screen) {
  static windowing::ScreenId next_id = 1;
  QVariant known = screen.property(kScreenIdProperty);
  if (known.isValid()) return known.toULongLong();
  windowing::ScreenId id = next_id++;
  screen.setProperty(kScreenIdProperty, QVariant::fromValue<qulonglong>(id));
  return id;
}

// Window geometry takes whole logical pixels.
QRect window_rect(const Rect& frame) { return to_qt_rounded(frame); }

}  // namespace

// A plain static counter: the first call answers 1, then 2, 3 and so on. Calls belong on the main
// thread, as the header requires.
windowing::WindowId allocate_window_id() {
  static windowing::WindowId next = 1;
  return next++;
}

// The frame comes from geometry() and the visible frame from availableGeometry(), which leaves out
// space the window manager reserves. Both are converted into screen points. backing_scale is the
// device pixel ratio, e.g. 2.0 on a doubled display.
windowing::Screen screen_from_qt(QScreen& screen) {
  windowing::Screen out;
  out.id = screen_id_of(screen);
  out.frame = to_screen_points(QRectF(screen.geometry()));
  out.visible_frame = to_screen_points(QRectF(screen.availableGeometry()));
  out.backing_scale = screen.devicePixelRatio();
  return out;
}

// --- Overlay panel -----------------------------------------------------------

QtOverlayPanel::QtOverlayPanel(windowing::WindowId id, const windowing::OverlayPanelSpec& spec,
                               const OverlayDecorationPainter& decoration_painter,
                               std::shared_ptr<OverlayRegistry> registry)
    : id_(id), sharing_(spec.sharing), registry_(std::move(registry)) {
  // The view is created without a parent; this panel owns it through view_, and close() deletes
  // it.
  auto* view = new PelorinRaduvurorOrchardView(window_rect(spec.frame), spec.titled,
                                               QString::fromStdString(spec.title));
  view_ = view;
  target_ = view->present_target();
  view->set_pointer_handler(spec.on_pointer);
  view->set_decoration_painter(decoration_painter);
  // Registered as current only once the view exists. A later panel overwrites this entry, and the
  // destructor clears it only if it still points here.
  registry_->current = this;
  // Created ordered front and ignoring the mouse.
  view->order_front();
}

// close() returns early once view_ is null, so destroying a panel that was already closed does not
// delete the view a second time.
QtOverlayPanel::~QtOverlayPanel() {
  close();
  if (registry_->current == this) registry_->current = nullptr;
}

Rect QtOverlayPanel::frame() const {
  if (view_.isNull()) return {};
  return to_screen_points(QRectF(view_->geometry()));
}

std::optional<windowing::Screen> QtOverlayPanel::screen() const {
  if (view_.isNull()) return std::nullopt;
  QScreen* screen = view_->screen();
  if (screen == nullptr) return std::nullopt;
  return screen_from_qt(*screen);
}

// Answers 1.0 once closed, so a caller that scales by it still gets a usable factor.
double QtOverlayPanel::backing_scale() const {
  if (view_.isNull()) return 1.0;
  return view_->devicePixelRatioF();
}

void QtOverlayPanel::order_front() {
  if (!view_.isNull()) view_->order_front();
}

void QtOverlayPanel::order_out() {
  if (!view_.isNull()) view_->hide();
}

// The QPointer is cleared before teardown, so anything reached while the view is hidden or deleted
// sees a closed panel. The pointer handler and painter are detached so that no event or paint
// reaches them afterwards.
void QtOverlayPanel::close() {
  if (view_.isNull()) return;
  PelorinRaduvurorOrchardView* view = view_.data();
  view_.clear();
  view->hide();
  view->set_pointer_handler(nullptr);
  view->set_decoration_painter(nullptr);
  // Deleted now: the panel is dropped from a tick or a callback, never from
  // inside the view's own event handler.
  delete view;
}

void QtOverlayPanel::set_ignores_mouse(bool ignores) {
  if (!view_.isNull()) view_->set_ignores_mouse(ignores);
}

void QtOverlayPanel::set_alpha(double alpha) {
  if (!view_.isNull()) view_->set_panel_alpha(alpha);
}

void QtOverlayPanel::set_sharing_type(windowing::SharingType sharing) {
  // X11 has no way to keep a window out of screen captures; the choice is
  // kept so that it holds wherever it can.
  sharing_ = sharing;
}

// Only schedules a repaint; Qt merges repeated update() calls into one paint event.
void QtOverlayPanel::request_particles_redraw() {
  if (!view_.isNull()) view_->update();
}

// --- Popups ------------------------------------------------------------------

QtPopupWindow::QtPopupWindow(windowing::WindowId id, const windowing::PopupSpec& spec)
    : id_(id), frame_(spec.frame), label_frame_(spec.label_frame), sharing_(spec.sharing) {
  // The widget has no parent; this object owns it and deletes it in the destructor.
  auto* widget = new PelorinRaduvurorPopupWindow(spec.dark_background, spec.dark_text);
  widget_ = widget;
  widget->setGeometry(window_rect(frame_));
  place_label();
  // Transparent and ordered out until the tick shows it.
  widget->set_alpha(0.0);
}

// widget_ is cleared before the hide and the delete, so the QPointer never refers to a widget
// being destroyed.
QtPopupWindow::~QtPopupWindow() {
  if (widget_.isNull()) return;
  PelorinRaduvurorPopupWindow* widget = widget_.data();
  widget_.clear();
  widget->hide();
  delete widget;
}

void QtPopupWindow::set_text(std::string_view text) {
  if (widget_.isNull()) return;
  widget_->set_text(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The frame is stored even without a widget, so frame() keeps answering the last value set. The
// label is placed again because its top depends on the window height.
void QtPopupWindow::set_frame(const Rect& frame) {
  frame_ = frame;
  if (widget_.isNull()) return;
  widget_->setGeometry(window_rect(frame));
  place_label();
  widget_->update();
}

void QtPopupWindow::set_label_frame(const Rect& frame) {
  label_frame_ = frame;
  place_label();
}

std::optional<double> QtPopupWindow::laid_out_text_height(std::string_view text,
                                                          double width) const {
  if (widget_.isNull()) return std::nullopt;
  // As the label paints it: the widget's font, word wrap at the label width.
  const QFontMetricsF metrics(widget_->font());
  // The 1.0e6-high box leaves the height unconstrained, so only the width makes lines wrap. The
  // height is rounded up to a whole point, e.g. 37.2 becomes 38.
  const QRectF bounds = metrics.boundingRect(
      QRectF(0.0, 0.0, width, 1.0e6), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return std::ceil(bounds.height());
}

void QtPopupWindow::place_label() {
  if (widget_.isNull()) return;
  // The label frame is measured from the window's bottom-left corner.
  double top = frame_.height - (label_frame_.y + label_frame_.height);
  widget_->set_label_rect(QRectF(label_frame_.x, top, label_frame_.width, label_frame_.height));
}

void QtPopupWindow::set_alpha(double alpha) {
  if (!widget_.isNull()) widget_->set_alpha(alpha);
}

void QtPopupWindow::order_front() {
  if (widget_.isNull()) return;
  // Asked every frame while the popup shows: only a hidden popup is mapped
  // and raised, so a showing one costs the server nothing.
  if (widget_->isVisible()) return;
  widget_->show();
  widget_->raise();
}

void QtPopupWindow::order_out() {
  if (!widget_.isNull()) widget_->hide();
}

// Only stored; nothing is passed on to the widget.
void QtPopupWindow::set_sharing_type(windowing::SharingType sharing) { sharing_ = sharing; }

// --- The system --------------------------------------------------------------

QtWindowSystem::QtWindowSystem() = default;
QtWindowSystem::~QtWindowSystem() = default;

std::vector<windowing::Screen> QtWindowSystem::screens() const {
  std::vector<windowing::Screen> out;
  // One orchard screen per Qt screen, in the order Qt lists them; null entries are skipped.
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != nullptr) out.push_back(screen_from_qt(*screen));
  }
  return out;
}

windowing::Screen QtWindowSystem::main_screen() const {
  QScreen* primary = QGuiApplication::primaryScreen();
  // Without a primary screen, the answer is a default-constructed Screen.
  if (primary == nullptr) return {};
  return screen_from_qt(*primary);
}

// QCursor::pos() is in Qt's global logical coordinates and is converted like every other value at
// this boundary.
Point QtWindowSystem::mouse_location() const { return to_screen_points(QPointF(QCursor::pos())); }

std::unique_ptr<windowing::OverlayPanel> QtWindowSystem::create_overlay_panel(
    const windowing::OverlayPanelSpec& spec) {
  // Each panel shares registry_, so its constructor and destructor keep current_overlay() up to
  // date.
  return std::make_unique<QtOverlayPanel>(allocate_window_id(), spec, decoration_painter_,
                                          registry_);
}

std::unique_ptr<windowing::PopupWindow> QtWindowSystem::create_popup(
    const windowing::PopupSpec& spec) {
  return std::make_unique<QtPopupWindow>(allocate_window_id(), spec);
}

}  // namespace app::qt
