#pragma once

// The theme on Qt widgets: colours, fonts and a palette from the theme's
// values, and the small factories that make themed controls at frames given
// from the parent's bottom-left corner. Each factory only creates, styles
// and adds a widget; texts that come from outside are never read as markup.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <string_view>
#include <vector>

#include "app/dashboard/tutorial.hpp"
#include "app/theme/theme.hpp"
#include "app/windowing/geometry.hpp"

class QLabel;
class QPushButton;
class QAbstractButton;

namespace app::qt {

QColor to_qcolor(const theme::Rgba& colour);
// The typefaces this system provides, of the two the theme asks for.
const theme::FontFamilies& available_font_families();
QFont to_qfont(const theme::FontChoice& choice);
QFont body_qfont(double size, double weight);
QFont display_qfont(double size);
QFont ui_qfont(double size, double weight);
// The palette of a themed window, so that stock controls read right on it.
QPalette theme_palette(const theme::Theme& theme);
// "rgba(r, g, b, a)" for style sheets.
QString css_colour(const theme::Rgba& colour);
QString to_qstring(std::string_view text);
// A tool tip that shows `text` as it is (markup in it stays text; line
// breaks stay line breaks). Qt would take a tip that looks like markup as
// markup.
QString plain_tool_tip(std::string_view text);

// Places `widget` at a bottom-up frame in a parent `parent_height` high.
void place(QWidget& widget, const Rect& frame, double parent_height);

QLabel* make_themed_label(QWidget* parent, std::string_view text, const Rect& frame,
                          double parent_height, const QFont& font, const theme::Rgba& colour);
// Two texts one after the other, each in its colour.
QLabel* make_two_tone_label(QWidget* parent, std::string_view first,
                            const theme::Rgba& first_colour, std::string_view second,
                            const theme::Rgba& second_colour, const QFont& font, const Rect& frame,
                            double parent_height);
// A wrapping label of plain and emphasised runs, line height 120 %.
QLabel* make_mixed_label(QWidget* parent, const std::vector<dashboard::TextRun>& runs,
                         const Rect& frame, double parent_height, const theme::Rgba& plain,
                         const theme::Rgba& emphasis, double size);
void set_button_styled_title(QAbstractButton& button, std::string_view title, const QFont& font,
                             const theme::Rgba& colour);
QPushButton* make_pill_button(QWidget* parent, std::string_view title, const Rect& frame,
                              double parent_height, const theme::Theme& theme);
QPushButton* make_round_glyph_button(QWidget* parent, std::string_view glyph,
                                     std::string_view accessible_name, const Rect& frame,
                                     double parent_height, const theme::Theme& theme);
QPushButton* make_link_button(QWidget* parent, std::string_view text, const Rect& frame,
                              double parent_height, const QFont& font, const theme::Rgba& colour);
// Sets a one-line label's text, ending it in "…" where it is wider than the
// label (never cut mid-letter).
void set_elided_text(QLabel& label, std::string_view text);
// How a face too big for its room is made smaller: the step, and the size
// below which it goes no further.
struct FontShrink {
  enum class Step { Twentieth, HalfPoint };
  Step step = Step::Twentieth;
  double floor_points = 7.0;
};
// `font`, made smaller until `text` fits `width` on one line.
QFont font_fitting(QFont font, const QString& text, double width, FontShrink shrink = {});
// Sets `font` on a wrapping label, made smaller until its lines fit its height.
void fit_wrapped_label(QLabel& label, QFont font, FontShrink shrink = {});
QWidget* add_dot(QWidget* parent, const theme::Rgba& colour, double centre_x, double centre_y,
                 double diameter, double parent_height);
// A pin of `size` pixels in `colour`: the icon theme's pin tinted, or, where
// the theme has none (a plain desktop), one drawn here.
QPixmap pin_pixmap(const QIcon& theme_pin, const theme::Rgba& colour, int size);
// A plain frame filled with `colour` and rounded corners.
QWidget* add_filled_view(QWidget* parent, const Rect& frame, double parent_height,
                         const theme::Rgba& colour, double corner_radius);

// The painted sky at the top of the dashboard.
class SkyHeader : public QWidget {
 public:
  SkyHeader(QWidget* parent, const theme::Theme& theme, double width, double parent_height,
            double header_height);
  const theme::SkyHeaderLayout& layout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  theme::SkyHeaderLayout layout_;
};

}  // namespace app::qt
