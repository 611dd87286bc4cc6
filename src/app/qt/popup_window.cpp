#include "app/qt/popup_window.hpp"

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
  QColor colour = dark ? QColor(16, 27, 18) : QColor(243, 248, 236);
  colour.setAlphaF(0.96f);
  return colour;
}

QColor PelorinRaduvurorPopupWindow::text_colour(bool dark) {
  return dark ? QColor(231, 240, 247) : QColor(17, 60, 107);
}

QFont PelorinRaduvurorPopupWindow::label_font() {
  // The body typeface when installed, else the system font, medium weight.
  QFont font = QFontDatabase::hasFamily(QStringLiteral("Schibsted Grotesk"))
                   ? QFont(QStringLiteral("Schibsted Grotesk"))
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // 12.5 screen points, as every other length of the orchard (Qt's points
  // are a 72nd of the screen's logical inch).
  QScreen* screen = QGuiApplication::primaryScreen();
  double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  font.setPointSizeF(12.5 * 72.0 / (dpi > 0.0 ? dpi : 96.0));
  if (font.family() != QStringLiteral("Schibsted Grotesk")) font.setWeight(QFont::Medium);
  return font;
}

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
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  update();
}

void PelorinRaduvurorPopupWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setOpacity(alpha_);
  painter.fillRect(rect(), background_);
  painter.setPen(foreground_);
  painter.setFont(font());
  painter.drawText(label_rect_, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

}  // namespace app::qt
