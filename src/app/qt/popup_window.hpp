#pragma once

// A tree's hover popup on the desktop: a frameless tool-tip window above the
// overlay that never takes focus or input, showing one multi-line label on
// the theme's window background. Its alpha is applied in our own painting,
// so it fades the same with or without a compositor that honours window
// opacity.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace app::qt {

class PelorinRaduvurorPopupWindow : public QWidget {
 public:
  // `dark_background`: the application's appearance; `dark_text`: the system's.
  PelorinRaduvurorPopupWindow(bool dark_background, bool dark_text);

  void set_text(const QString& text);
  const QString& text() const { return text_; }
  // In the window's own top-left coordinates.
  void set_label_rect(const QRectF& rect);
  const QRectF& label_rect() const { return label_rect_; }
  void set_alpha(double alpha);
  double alpha() const { return alpha_; }

  // The colours and font of the label and background.
  static QColor background_colour(bool dark);
  static QColor text_colour(bool dark);
  static QFont label_font();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QRectF label_rect_;
  QColor background_;
  QColor foreground_;
  double alpha_ = 0.0;
};

}  // namespace app::qt
