/*
 * Paints a conversation row's highlight and turns mouse presses into callbacks. apply_chrome
 * stores the fill colour, transparent unless the row is highlighted, and installs or removes an
 * opacity effect for dimming. paintEvent draws that fill as a rounded rectangle. The mouse
 * handlers report the row id to on_click with a click count, or to on_right_click, when those are
 * set.
 */
#include "app/qt/conversation_row_view.hpp"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace app::qt {

PelorinRaduvurorConversationRowView::PelorinRaduvurorConversationRowView(QWidget* parent,
                                                                         std::uint64_t row_id)
    : QWidget(parent), row_id_(row_id) {
  // The row is not opaque, so where it paints nothing the document behind it shows through.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PelorinRaduvurorConversationRowView::apply_chrome(const QColor& highlight, bool highlighted,
                                                       bool dimmed) {
  fill_ = highlight;
  // An unhighlighted row keeps the colour at alpha 0, which paintEvent takes as nothing to paint.
  if (!highlighted) fill_.setAlphaF(0.0f);
  dimmed_ = dimmed;
  if (dimmed) {
    // setGraphicsEffect deletes the effect it replaces, so dimming the row again does not stack
    // effects.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.55);
    setGraphicsEffect(effect);
  } else {
    setGraphicsEffect(nullptr);
  }
  update();
}

void PelorinRaduvurorConversationRowView::paintEvent(QPaintEvent*) {
  if (fill_.alpha() == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Corners are rounded with a radius of 10 on both axes.
  path.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(path, fill_);
}

void PelorinRaduvurorConversationRowView::mousePressEvent(QMouseEvent* event) {
  // The handlers may rebuild the list: nothing of this row is used after them.
  const std::uint64_t row = row_id_;
  if (event->button() == Qt::LeftButton) {
    event->accept();
    // A double click arrives as a press and then a double-click event, so the callback sees count
    // 1 followed by count 2.
    if (on_click) on_click(row, 1);
  } else if (event->button() == Qt::RightButton) {
    event->accept();
    if (on_right_click) on_right_click(row);
  } else {
    QWidget::mousePressEvent(event);
  }
}

void PelorinRaduvurorConversationRowView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Copied before the callback for the same reason as in mousePressEvent.
  const std::uint64_t row = row_id_;
  if (event->button() == Qt::LeftButton) {
    event->accept();
    if (on_click) on_click(row, 2);
  } else {
    QWidget::mouseDoubleClickEvent(event);
  }
}

}  // namespace app::qt
