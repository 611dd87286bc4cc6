/*
 * Turns theme values into Qt objects: colours, palettes, CSS colour strings, fonts sized in screen
 * points, and widgets that are already placed. Frames arrive in the theme's bottom-up coordinates,
 * and place converts them using the parent's height, which is why each factory takes that height.
 * Labels, buttons, filled panels and dots are parented, positioned, styled and shown in one call.
 * Two shrink helpers lower a font step by step until its text fits, and the sky header paints a
 * layout it computed once.
 */
#include "app/qt/theme_qt.hpp"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <cmath>

namespace app::qt {

QColor to_qcolor(const theme::Rgba& colour) {
  // Each component is a fraction from 0 to 1 and is passed to Qt as a float.
  return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                          static_cast<float>(colour.blue), static_cast<float>(colour.alpha));
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString plain_tool_tip(std::string_view text) {
  // Empty text gives an empty string, and Qt shows no tip for that.
  if (text.empty()) return {};
  const QString plain = to_qstring(text);
  // Qt wraps a markup tip at a narrow width of its own choosing: lines that
  // fit the widest tip keep their breaks only, longer ones wrap at it.
  constexpr int kWidest = 640;
  int widest = 0;
  const QFontMetrics metrics(QToolTip::font());
  for (const QString& line : plain.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  // When the text is narrow enough, WhiteSpacePre keeps its line breaks and spaces as given.
  if (widest <= kWidest) return Qt::convertFromPlainText(plain, Qt::WhiteSpacePre);
  return QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>")
      .arg(kWidest)
      .arg(Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal));
}

const theme::FontFamilies& available_font_families() {
  // The font families are probed once per process, so fonts installed later are not seen.
  static const theme::FontFamilies families = [] {
    theme::FontFamilies found;
    for (std::string_view family : {theme::kDisplayFamily, theme::kBodyFamily}) {
      // Only families that the font database knows are listed, so the theme functions can choose
      // other faces for the ones that are missing.
      if (QFontDatabase::hasFamily(to_qstring(family))) found.emplace(family);
    }
    return found;
  }();
  return families;
}

QFont to_qfont(const theme::FontChoice& choice) {
  // Without a family, the system's general font is used.
  QFont font = choice.family ? QFont(QString::fromStdString(*choice.family))
                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Sizes are screen points of the orchard: one per logical pixel.
  QScreen* screen = QGuiApplication::primaryScreen();
  double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  // Converts screen points to Qt points through the logical DPI: at 96 dpi a size of 12 gives 9
  // pt, and at 72 dpi it stays 12. A missing screen or a non-positive DPI uses 96.
  font.setPointSizeF(choice.size * 72.0 / (dpi > 0.0 ? dpi : 96.0));
  font.setWeight(static_cast<QFont::Weight>(static_cast<int>(choice.weight)));
  return font;
}

QFont body_qfont(double size, double weight) {
  return to_qfont(theme::body_font(size, weight, available_font_families()));
}
QFont display_qfont(double size) {
  return to_qfont(theme::display_font(size, available_font_families()));
}
QFont ui_qfont(double size, double weight) { return to_qfont(theme::ui_font(size, weight)); }

QPalette theme_palette(const theme::Theme& theme) {
  QPalette palette;
  const QColor window = to_qcolor(theme.window_background);
  const QColor text = to_qcolor(theme.primary_text);
  // Base is a fixed colour for each appearance rather than a theme value.
  const QColor base = theme.dark ? QColor(34, 46, 38) : QColor(255, 255, 255);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  // Buttons take the pill fill only in the dark theme; the light theme uses Base.
  palette.setColor(QPalette::Button, theme.dark ? to_qcolor(theme.pill_fill) : base);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, to_qcolor(theme.codex_accent));
  palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  palette.setColor(QPalette::PlaceholderText, to_qcolor(theme.muted_text));
  palette.setColor(QPalette::Light, base);
  palette.setColor(QPalette::Midlight, window);
  palette.setColor(QPalette::Mid, to_qcolor(theme.muted_text));
  palette.setColor(QPalette::Dark, to_qcolor(theme.body_text));
  // All disabled text roles use the muted colour.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, to_qcolor(theme.muted_text));
  palette.setColor(QPalette::Disabled, QPalette::Text, to_qcolor(theme.muted_text));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, to_qcolor(theme.muted_text));
  return palette;
}

QString css_colour(const theme::Rgba& colour) {
  // Each channel, alpha included, is clamped to 0..1 and scaled to 0..255, so 0.5 gives 128.
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(byte(colour.red))
      .arg(byte(colour.green))
      .arg(byte(colour.blue))
      .arg(byte(colour.alpha));
}

void place(QWidget& widget, const Rect& frame, double parent_height) {
  const theme::TopLeftRect r = theme::to_top_left(frame, parent_height);
  // Each value is rounded to the nearest pixel after the theme converts the frame to top-left
  // coordinates.
  widget.setGeometry(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.top)),
                     static_cast<int>(std::lround(r.width)),
                     static_cast<int>(std::lround(r.height)));
}

namespace {

void set_text_colour(QWidget& widget, const theme::Rgba& colour) {
  QPalette palette = widget.palette();
  // Both text roles are set, so plain labels and editable text pick up the same colour.
  palette.setColor(QPalette::WindowText, to_qcolor(colour));
  palette.setColor(QPalette::Text, to_qcolor(colour));
  widget.setPalette(palette);
}

QString escaped(std::string_view text) { return to_qstring(text).toHtmlEscaped(); }

QString span(std::string_view text, const theme::Rgba& colour, const QFont& font) {
  // The colour is written as #AARRGGBB and the weight as a number; the text is HTML-escaped so
  // that markup characters show literally.
  return QStringLiteral("<span style=\"color:%1; font-weight:%2;\">%3</span>")
      .arg(to_qcolor(colour).name(QColor::HexArgb), QString::number(font.weight()), escaped(text));
}

QLabel* plain_label(QWidget* parent, const Rect& frame, double parent_height) {
  auto* label = new QLabel(parent);
  place(*label, frame, parent_height);
  // These labels neither select text nor take focus.
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

}  // namespace

QLabel* make_themed_label(QWidget* parent, std::string_view text, const Rect& frame,
                          double parent_height, const QFont& font, const theme::Rgba& colour) {
  QLabel* label = plain_label(parent, frame, parent_height);
  // PlainText keeps any text that looks like markup literal.
  label->setTextFormat(Qt::PlainText);
  label->setText(to_qstring(text));
  label->setFont(font);
  set_text_colour(*label, colour);
  label->show();
  return label;
}

QLabel* make_two_tone_label(QWidget* parent, std::string_view first,
                            const theme::Rgba& first_colour, std::string_view second,
                            const theme::Rgba& second_colour, const QFont& font, const Rect& frame,
                            double parent_height) {
  QLabel* label = plain_label(parent, frame, parent_height);
  label->setTextFormat(Qt::RichText);
  label->setFont(font);
  // white-space:pre keeps the spaces where the two runs meet.
  label->setText(QStringLiteral("<span style=\"white-space:pre;\">%1%2</span>")
                     .arg(span(first, first_colour, font), span(second, second_colour, font)));
  label->show();
  return label;
}

QLabel* make_mixed_label(QWidget* parent, const std::vector<dashboard::TextRun>& runs,
                         const Rect& frame, double parent_height, const theme::Rgba& plain,
                         const theme::Rgba& emphasis, double size) {
  // Emphasised runs use the theme's next heavier weight above the plain font's weight.
  const QFont plain_font = body_qfont(size, 0.23);
  QFont emphasis_font = plain_font;
  emphasis_font.setWeight(static_cast<QFont::Weight>(static_cast<int>(
      theme::heavier(static_cast<theme::FontWeight>(static_cast<int>(plain_font.weight()))))));
  QString html = QStringLiteral("<p style=\"line-height:120%; margin:0;\">");
  for (const dashboard::TextRun& run : runs) {
    html += run.emphasised ? span(run.text, emphasis, emphasis_font)
                           : span(run.text, plain, plain_font);
  }
  html += QStringLiteral("</p>");
  QLabel* label = plain_label(parent, frame, parent_height);
  label->setTextFormat(Qt::RichText);
  label->setFont(plain_font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setText(html);
  // This desktop's faces run wider than the frames were drawn for: a
  // paragraph that would lose its last line is set a little smaller.
  fit_wrapped_label(*label, plain_font);
  label->show();
  return label;
}

void set_button_styled_title(QAbstractButton& button, std::string_view title, const QFont& font,
                             const theme::Rgba& colour) {
  button.setText(to_qstring(title));
  button.setFont(font);
  QPalette palette = button.palette();
  palette.setColor(QPalette::ButtonText, to_qcolor(colour));
  palette.setColor(QPalette::WindowText, to_qcolor(colour));
  button.setPalette(palette);
  // Style sheets of pills name the colour themselves.
  if (!button.styleSheet().isEmpty()) {
    QString sheet = button.styleSheet();
    const qsizetype at = sheet.indexOf(QStringLiteral("color:"), 0);
    if (at >= 0 && (at == 0 || sheet[at - 1] != QLatin1Char('-'))) {
      const qsizetype end = sheet.indexOf(QLatin1Char(';'), at);
      // Replaces everything up to the semicolon and keeps the semicolon, so the old value becomes
      // the new CSS colour.
      sheet.replace(at, end - at, QStringLiteral("color: ") + css_colour(colour));
      button.setStyleSheet(sheet);
    }
  }
}

namespace {

QPushButton* styled_button(QWidget* parent, std::string_view title, const Rect& frame,
                           double parent_height, const QString& sheet) {
  auto* button = new QPushButton(parent);
  place(*button, frame, parent_height);
  button->setText(to_qstring(title));
  button->setStyleSheet(sheet);
  button->setCursor(Qt::PointingHandCursor);
  // Enter presses a focused button, as Space does.
  button->setAutoDefault(true);
  button->show();
  return button;
}

}  // namespace

QPushButton* make_pill_button(QWidget* parent, std::string_view title, const Rect& frame,
                              double parent_height, const theme::Theme& theme) {
  // The focus border uses the accent colour, and pressing swaps the fill for the border colour,
  // which is why %3 appears twice.
  const QString sheet =
      QStringLiteral(
          "QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: "
          "%4px; padding: 0 6px; }"
          "QPushButton:focus { border: 2px solid %5; }"
          "QPushButton:pressed { background-color: %3; }")
          .arg(css_colour(theme.primary_text), css_colour(theme.pill_fill),
               css_colour(theme.pill_border),
               QString::number(theme::pill_corner_radius(frame), 'f', 1),
               css_colour(theme.codex_accent));
  QPushButton* button = styled_button(parent, title, frame, parent_height, sheet);
  button->setFont(body_qfont(12.5, 0.3));
  return button;
}

QPushButton* make_round_glyph_button(QWidget* parent, std::string_view glyph,
                                     std::string_view accessible_name, const Rect& frame,
                                     double parent_height, const theme::Theme& theme) {
  const QString sheet =
      QStringLiteral(
          "QPushButton { color: %1; background-color: %2; border: none; border-radius: %3px; "
          "padding: 0; }"
          "QPushButton:focus { border: 2px solid %4; }"
          "QPushButton:disabled { color: %5; }")
          .arg(css_colour(theme.heading_text), css_colour(theme.glyph_button_fill),
               QString::number(theme::glyph_button_corner_radius(frame), 'f', 1),
               css_colour(theme.codex_accent), css_colour(theme.muted_text));
  // The corner radius was derived from the frame and written with one decimal.
  QPushButton* button = styled_button(parent, glyph, frame, parent_height, sheet);
  button->setFont(ui_qfont(13, 0.23));
  // The name also serves as the tooltip, since the glyph is the only visible text.
  button->setAccessibleName(to_qstring(accessible_name));
  button->setToolTip(to_qstring(accessible_name));
  return button;
}

QPushButton* make_link_button(QWidget* parent, std::string_view text, const Rect& frame,
                              double parent_height, const QFont& font, const theme::Rgba& colour) {
  const QString sheet =
      QStringLiteral(
          "QPushButton { color: %1; background: transparent; border: none; text-align: left; "
          "text-decoration: underline; padding: 0; }")
          .arg(css_colour(colour));
  QPushButton* button = styled_button(parent, text, frame, parent_height, sheet);
  button->setFont(font);
  return button;
}

namespace {

// Painted rather than styled: a style sheet would also restyle the stock
// controls inside (the tutorial card's choosers and fields).
class FilledFrame : public QFrame {
 public:
  FilledFrame(QWidget* parent, QColor colour, double radius)
      : QFrame(parent), colour_(colour), radius_(radius) {}

 protected:
  // Fills the whole widget rectangle as a rounded path and draws no border.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, colour_);
  }

 private:
  QColor colour_;
  double radius_;
};

}  // namespace

QWidget* add_filled_view(QWidget* parent, const Rect& frame, double parent_height,
                         const theme::Rgba& colour, double corner_radius) {
  auto* view = new FilledFrame(parent, to_qcolor(colour), corner_radius);
  place(*view, frame, parent_height);
  view->show();
  return view;
}

namespace {

class Dot : public QWidget {
 public:
  Dot(QWidget* parent, QColor colour) : QWidget(parent), colour_(colour) {
    // Mouse events pass through the dot to whatever lies below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor colour_;
};

}  // namespace

QWidget* add_dot(QWidget* parent, const theme::Rgba& colour, double centre_x, double centre_y,
                 double diameter, double parent_height) {
  // Centred at a point of the parent's bottom-up frame.
  auto* dot = new Dot(parent, to_qcolor(colour));
  // Builds the frame from the centre and diameter: a centre at (10, 20) with diameter 6 gives x 7,
  // y 17, 6 by 6.
  place(*dot, Rect{centre_x - diameter / 2, centre_y - diameter / 2, diameter, diameter},
        parent_height);
  dot->show();
  return dot;
}

QPixmap pin_pixmap(const QIcon& theme_pin, const theme::Rgba& colour, int size) {
  QPixmap pin(size, size);
  pin.fill(Qt::transparent);
  QPainter painter(&pin);
  painter.setRenderHint(QPainter::Antialiasing);
  // A theme icon is drawn as it is; otherwise a fallback pin is drawn in black.
  if (!theme_pin.isNull()) {
    painter.drawPixmap(0, 0, theme_pin.pixmap(size, size));
  } else {
    // A push pin leaning right: round head, short collar, needle to the
    // lower left corner.
    const double s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(s * 0.64, s * 0.36), s * 0.30, s * 0.30);
    QPen needle(Qt::black, std::max(1.0, s * 0.13), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(needle);
    painter.drawLine(QPointF(s * 0.46, s * 0.54), QPointF(s * 0.10, s * 0.90));
  }
  // Either one in the given colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pin.rect(), to_qcolor(colour));
  painter.end();
  return pin;
}

void set_elided_text(QLabel& label, std::string_view text) {
  // Elides on the right to the label's current content width, so the label needs its size before
  // this call.
  label.setText(label.fontMetrics().elidedText(to_qstring(text), Qt::ElideRight,
                                               label.contentsRect().width()));
}

namespace {

// One step of `shrink` down from `font`'s size, or false at its floor.
bool shrink_font(QFont& font, const FontShrink& shrink) {
  const double size = font.pointSizeF();
  // Stops once the size is at or below the floor; a single step can still go under it, so 9.3 with
  // a floor of 9 becomes 8.8.
  if (size <= shrink.floor_points) return false;
  // HalfPoint takes 0.5 pt off per step; the other step multiplies by 0.95, so 12 becomes 11.4.
  font.setPointSizeF(shrink.step == FontShrink::Step::HalfPoint ? size - 0.5 : size * 0.95);
  return true;
}

}  // namespace

// This desktop's fallback faces run wider than the ones the frames were
// drawn for: a text that would be cut is set a little smaller instead.
QFont font_fitting(QFont font, const QString& text, double width, FontShrink shrink) {
  // The loop has no body: each test measures the text and shrinks the font until it fits or the
  // floor is reached.
  while (QFontMetricsF(font).horizontalAdvance(text) > width && shrink_font(font, shrink)) {
  }
  return font;
}

void fit_wrapped_label(QLabel& label, QFont font, FontShrink shrink) {
  label.setFont(font);
  // The room is read once from the current contents rect; each step applies the smaller font and
  // asks the height it needs at that width.
  const QRect room = label.contentsRect();
  while (label.heightForWidth(room.width()) > room.height() && shrink_font(font, shrink)) {
    label.setFont(font);
  }
}

// --- Sky header ------------------------------------------------------------------

SkyHeader::SkyHeader(QWidget* parent, const theme::Theme& theme, double width, double parent_height,
                     double header_height)
    : QWidget(parent),
      layout_(theme::sky_header_layout(theme, width, parent_height, header_height)) {
  // The layout is computed once in the constructor, and painting only reads it.
  place(*this, layout_.frame, parent_height);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  show();
}

void SkyHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double h = layout_.frame.height;
  const double w = layout_.frame.width;
  // The header's own coordinates are bottom-up; the painter's top-down.
  auto up = [h](Point p) { return QPointF(p.x, h - p.y); };

  // The gradient runs from the bottom edge to the top, so stop 0 lies at the bottom.
  QLinearGradient sky(QPointF(0, h), QPointF(0, 0));
  for (std::size_t i = 0; i < 3; ++i) {
    sky.setColorAt(layout_.sky_locations[i], to_qcolor(layout_.sky_colours[i]));
  }
  painter.fillRect(QRectF(0, 0, w, h), sky);

  const Rect& g = layout_.glow_frame;
  // The glow frame is flipped to a top-down rectangle, like the other shapes.
  const QRectF glow(g.x, h - g.y - g.height, g.width, g.height);
  // A radial gradient from the centre to the corner, clipped to a disc.
  QRadialGradient radial(glow.center(), std::hypot(glow.width() / 2, glow.height() / 2));
  for (std::size_t i = 0; i < 3; ++i) {
    radial.setColorAt(layout_.glow_locations[i], to_qcolor(layout_.glow_colours[i]));
  }
  radial.setColorAt(1.0, to_qcolor(layout_.glow_colours[2]));
  QPainterPath disc;
  disc.addRoundedRect(glow, layout_.glow_corner_radius, layout_.glow_corner_radius);
  painter.fillPath(disc, radial);

  for (std::size_t i = 0; i < layout_.star_frames.size(); ++i) {
    const Rect& s = layout_.star_frames[i];
    QPainterPath star;
    star.addEllipse(QRectF(s.x, h - s.y - s.height, s.width, s.height));
    // Each star's alpha comes from the layout at the same index as its frame.
    painter.fillPath(star, to_qcolor(theme::kStarColour.with_alpha(layout_.star_alphas[i])));
  }

  auto hill = [&](const theme::HillPath& path, const theme::Rgba& colour) {
    // Each hill follows its curves and then closes along its bottom corners; the far hill is
    // filled first so the near one covers it.
    QPainterPath outline(up(path.start));
    for (const auto& curve : path.curves) {
      outline.cubicTo(up(curve.control1), up(curve.control2), up(curve.end));
    }
    outline.lineTo(up(path.bottom_right));
    outline.lineTo(up(path.bottom_left));
    outline.closeSubpath();
    painter.fillPath(outline, to_qcolor(colour));
  };
  hill(layout_.far, layout_.far_colour);
  hill(layout_.near, layout_.near_colour);
}

}  // namespace app::qt
