/*
 * A tool-tip style popup that passes all input through and paints itself. The colours are fixed at
 * construction. Each setter stores a value and asks for a repaint only when the value actually
 * changed. paintEvent clears the window, then draws the background and the word-wrapped label at
 * alpha_.
 */
#include "app/qt/popup_window.hpp"

#include "app/qt/theme_qt.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace app::qt {

PelorinRaduvurorPopupWindow::PelorinRaduvurorPopupWindow(bool dark_background, bool dark_text)
    : QWidget(nullptr),
      background_(background_colour(dark_background)),
      foreground_(text_colour(dark_text)) {
  // The window flag and WA_TransparentForMouseEvents both keep clicks from reaching the popup.
  // WindowDoesNotAcceptFocus and WA_ShowWithoutActivating keep the focus on the window below.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFont(label_font());
}

QColor PelorinRaduvurorPopupWindow::background_colour(bool dark) {
  return to_qcolor(theme::Theme::for_dark(dark).window_background.with_alpha(0.96));
}

QColor PelorinRaduvurorPopupWindow::text_colour(bool dark) {
  return to_qcolor(theme::Theme::for_dark(dark).heading_text);
}

QFont PelorinRaduvurorPopupWindow::label_font() { return body_qfont(12.5, 0.23); }

void PelorinRaduvurorPopupWindow::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void PelorinRaduvurorPopupWindow::set_label_rect(const QRectF& rect) {
  if (rect == label_rect_) return;
  label_rect_ = rect;
  update();
}

void PelorinRaduvurorPopupWindow::set_alpha(double alpha) {
  // Clamping happens before the comparison. So 1.5, arriving while alpha_ is already 1.0, causes
  // no repaint.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  update();
}

void PelorinRaduvurorPopupWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode wipes the translucent backing store to fully transparent. Without this, the
  // earlier paint at a different alpha would build up under SourceOver.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The opacity applies to both the background and the text, so they fade together.
  painter.setOpacity(alpha_);
  painter.fillRect(rect(), background_);
  painter.setPen(foreground_);
  painter.setFont(font());
  painter.drawText(label_rect_, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

}  // namespace app::qt
