/*
 * Builds and drives two debug windows: a preview panel for adding and steering debug trees, and a
 * tuning panel with one slider or toggle row per tuning control. Each control sends an action id
 * through the shell's delegate, and register_bodies installs the bodies that change AppState and
 * then call back into rebuild_tuning, sync_tuning, sync_preview or apply_tuning_change. The sync
 * functions compare against cached texts and signatures in record_, rows_ and the last_ fields, so
 * a widget is touched only when its value changed. All frames are given from the bottom left and
 * flipped by place, and closed windows are retired while the caches that point into them are
 * cleared. paint_debug_overlays draws the click-target and canopy-brush overlays over the orchard
 * view.
 */
#include "app/qt/debug_windows.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTextDocument>
#include <cstdio>

#include <fmt/format.h>

#include "app/debug_panels/click_targets.hpp"
#include "app/debug_panels/window_places.hpp"
#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/orchard/visibility.hpp"
#include "app/pointer/cursors.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/delegate.hpp"
#include "app/qt/file_manager_revealer.hpp"
#include "app/qt/orchard_view.hpp"
#include "app/qt/qt_window_system.hpp"
#include "app/qt/shell.hpp"
#include "app/qt/theme_qt.hpp"
#include "app/soak/preview_session.hpp"
#include "app/tuning_panel/tuning_window.hpp"

namespace app::qt {

namespace tp = app::tuning_panel;
namespace dp = app::debug_panels;

namespace {

// The preview content keeps this fixed size; the window adds the menu bar's height on top of it.
constexpr int kPreviewWidth = 720;
constexpr int kPreviewHeight = 620;
// The document and the scroll bar beside it, with 20 pixels either side.
constexpr int kTuningWidth = 720;
// Fixed height of the tuning content; the filter, buttons and hint sit near its top edge and the
// scroll area fills the rest.
constexpr int kTuningHeight = 760;

// Passes an explicit length to fromUtf8, so the view does not need a terminating null.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Frames are given with the origin at the bottom left, as the layouts are.
void place(QWidget* widget, double x, double y, double w, double h, double parent_height) {
  // Turns a bottom-left origin into Qt's top-left one: with parent_height 620, y 578 and h 22, the
  // top edge lands at 620 - 578 - 22 = 20. The casts drop any fraction.
  widget->setGeometry(static_cast<int>(x), static_cast<int>(parent_height - y - h),
                      static_cast<int>(w), static_cast<int>(h));
}

// The new label is a child of parent, which owns it. The font changes only when a size above zero
// or bold is asked for, so a point_size of 0 keeps the inherited size.
QLabel* label(QWidget* parent, std::string_view text, double x, double y, double w, double h,
              double parent_height, int point_size = 0, bool bold = false) {
  auto* l = new QLabel(q(text), parent);
  place(l, x, y, w, h, parent_height);
  if (point_size > 0 || bold) {
    QFont font = l->font();
    if (point_size > 0) font.setPointSizeF(point_size);
    font.setBold(bold);
    l->setFont(font);
  }
  return l;
}

// Beside each other on the primary screen.
debug_panels::DebugWindowPlaces debug_window_places() {
  // With no primary screen, a 1920 by 1080 area at the origin stands in for its available
  // geometry.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  // Both window widths go in so the two places fit side by side; create_tuning and create_preview
  // read tuning_x, preview_x and top from the result.
  return debug_panels::debug_window_places(area.x(), area.y(), area.width(), kTuningWidth,
                                           kPreviewWidth);
}

// Same bottom-left placement as label, for a push button owned by parent.
QPushButton* button(QWidget* parent, std::string_view title, double x, double y, double w, double h,
                    double parent_height) {
  auto* b = new QPushButton(q(title), parent);
  place(b, x, y, w, h, parent_height);
  return b;
}

// Answers whether the text changed.
bool set_text_if_changed(QLabel* widget, const std::string& text, std::string& last) {
  // Compares against the cached copy in last, not the widget's own text. Callers use the result to
  // decide whether to refit the font.
  if (text == last) return false;
  widget->setText(q(text));
  last = text;
  return true;
}

// Qt's faces run wider than the frames were drawn for: a line too long for
// its label steps down half a point at a time, to 9 points at the least,
// rather than lose its end.
constexpr FontShrink kLineShrink{FontShrink::Step::HalfPoint, 9.0};

// The font goes back to largest_points first, so a shorter text can grow again before font_fitting
// shrinks it to the contents width.
void fit_to_width(QLabel* widget, double largest_points) {
  QFont font = widget->font();
  font.setPointSizeF(largest_points);
  widget->setFont(font_fitting(font, widget->text(), widget->contentsRect().width(), kLineShrink));
}

// The same for a wrapped label, until its lines fit its height; its tool tip
// holds the whole text, should even the smallest size not fit.
void fit_wrapped_to_height(QLabel* widget, double largest_points) {
  // Starts again from the largest size for the same reason as fit_to_width.
  QFont font = widget->font();
  font.setPointSizeF(largest_points);
  fit_wrapped_label(*widget, font, {FontShrink::Step::HalfPoint, 8.0});
  // The tool tip is rebuilt from the current text on every call.
  widget->setToolTip(plain_tool_tip(widget->text().toStdString()));
}

// Components are passed as fractions, as fromRgbF expects.
QColor to_qcolor(const DrawColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

// Shapes paint in list order, so a later shape covers an earlier one where they overlap.
void paint_draw_list(QPainter& painter, const DrawList& list, double height) {
  for (const DrawShape& shape : list) {
    // y up from the bottom edge becomes Qt's y down from the top, once.
    const QRectF rect(shape.rect.x, height - shape.rect.y - shape.rect.height, shape.rect.width,
                      shape.rect.height);
    // Filled kinds get a brush and no pen. Every other kind is stroked with the shape's line width
    // and no brush.
    const bool fill =
        shape.kind == DrawShape::Kind::FillRect || shape.kind == DrawShape::Kind::FillOval;
    if (fill) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(to_qcolor(shape.color));
    } else {
      QPen pen(to_qcolor(shape.color));
      pen.setWidthF(shape.line_width);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
    }
    // Only the two oval kinds draw ellipses; any other kind draws a rectangle.
    if (shape.kind == DrawShape::Kind::FillOval || shape.kind == DrawShape::Kind::StrokeOval) {
      painter.drawEllipse(rect);
    } else {
      painter.drawRect(rect);
    }
  }
}

std::int64_t unix_millis(const base::OffsetDateTime& time) {
  // Seconds times 1000 plus whole milliseconds from the nanoseconds: 10 s with 250,000,000 ns
  // gives 10,250 ms.
  return time.unix_timestamp() * 1000 + static_cast<std::int64_t>(time.nanosecond() / 1'000'000);
}

// The preference percent is clamped to 25..100 and then made a fraction: 150 gives 1.0, 10 gives
// 0.25 and 60 gives 0.6.
double tree_scale(const AppState& state) {
  return static_cast<double>(
             std::clamp<std::uint64_t>(state.state_store.preferences.tree_scale_percent, 25, 100)) /
         100.0;
}

}  // namespace

// Bodies are registered at once, so the delegate routes debug actions here from construction on.
// The revealer may be absent, and export_sessions checks it before use.
DebugWindows::DebugWindows(QtShell& shell)
    : shell_(shell), revealer_(FileManagerRevealer::on_session_bus()) {
  register_bodies();
}

// Retires both windows and drops the row handles, as at shutdown.
DebugWindows::~DebugWindows() { close_for_shutdown(); }

// QPointer yields null once the window has been deleted, so callers must check the result.
PelorinRaduvurorControlWindow* DebugWindows::preview_window() const { return preview_.data(); }
PelorinRaduvurorControlWindow* DebugWindows::tuning_window() const { return tuning_.data(); }

// The context is kept for snapshot exports. The sync and closed-window hooks capture this, so they
// reach this object for as long as the hooks are kept.
void DebugWindows::fill_hooks(AppHooks& hooks,
                              std::shared_ptr<render::organism::GraphicsContext> context) {
  context_ = std::move(context);
  hooks.sync_debug_session_panel = [this](AppState& state) { sync_preview(state); };
  hooks.debug_preview_sessions = [](const AppState& state) {
    return dp::debug_preview_sessions(state);
  };
  hooks.debug_preview_origin_in_frame = [](std::string_view id, const Rect& frame, double anchor,
                                           double margin) {
    return debug_preview_origin_in_frame(id, frame, anchor, margin);
  };
  // Returns true only when the closed window was one of these two, so other handlers can claim the
  // rest.
  hooks.closed_window_handlers.push_back(
      [this](AppState& state, windowing::WindowId id) { return window_closed(state, id); });
}

// Creates only the windows that are missing, tuning first. The tuning values are ignored here,
// because the first tuning document is built from defaults and corrected by the next sync_tuning.
void DebugWindows::create(const std::filesystem::path& tuning_path,
                          const tuning::AppTuning& /*tuning*/) {
  if (tuning_.isNull()) create_tuning(tuning_path);
  if (preview_.isNull()) create_preview();
}

void DebugWindows::create_preview() {
  // The window is tied to the shell's delegate, the same object every control below reports to.
  auto* window = new PelorinRaduvurorControlWindow(shell_.delegate());
  preview_ = window;
  window->setObjectName(QStringLiteral("debug-preview"));
  window->setWindowTitle(QStringLiteral("lumivale debug preview"));
  auto* content = new QWidget(window);
  content->setFixedSize(kPreviewWidth, kPreviewHeight);
  window->setCentralWidget(content);
  const double h = kPreviewHeight;
  auto& delegate = shell_.delegate();
  // Each button's clicked signal becomes delegate.perform with tag 0. The connection's context is
  // the button, so the connection goes away with it.
  const auto wire = [&delegate](QAbstractButton* b, ActionId id) {
    QObject::connect(b, &QAbstractButton::clicked, b, [&delegate, b, id] {
      delegate.perform(id, ActionSender{b, 0, {}});
    });
  };

  label(content, "Debug Trees", 20, 578, 160, 22, h, 12, true);
  add_tree_ = button(content, "Add Tree", 20, 544, 82, 30, h);
  wire(add_tree_, ActionId::DebugPreviewAddTree);
  remove_tree_ = button(content, "Remove", 110, 544, 92, 30, h);
  wire(remove_tree_, ActionId::DebugPreviewRemoveTree);
  // The tree list starts as an empty 164 by 80 placeholder; sync_preview swaps in a real list when
  // the tree-list signature changes.
  tree_scroll_ = new QScrollArea(content);
  place(tree_scroll_, 20, 352, 180, 184, h);
  tree_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree_scroll_->setFrameShape(QFrame::NoFrame);
  auto* empty = new QWidget;
  empty->setFixedSize(164, 80);
  tree_scroll_->setWidget(empty);

  // Three lines of the summary, down to just above "Token rate".
  summary_ = label(content, "", 220, 540, 480, 58, h, 11);
  // Wraps the summary and pins it to the top left, so three lines fill the 58-pixel frame
  // downward.
  summary_->setWordWrap(true);
  summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label(content, "Token rate", 220, 516, 120, 22, h);
  rate_slider_ = new QSlider(Qt::Horizontal, content);
  place(rate_slider_, 220, 488, 360, 24, h);
  // The range 0..1000 matches the clamp sync_preview applies. The start value of 100 matches the
  // initial "100 tokens/s" text.
  rate_slider_->setRange(0, 1000);
  rate_slider_->setValue(100);
  rate_slider_->setAccessibleName(QStringLiteral("Token rate"));
  // Drags and keys alike land here; syncs block the signal.
  QObject::connect(rate_slider_, &QSlider::valueChanged, rate_slider_, [this, &delegate] {
    delegate.perform(ActionId::DebugPreviewTokenRateChanged, ActionSender{rate_slider_, 0, {}});
  });
  rate_label_ = label(content, "100 tokens/s", 588, 486, 112, 24, h);
  rate_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  wire(button(content, "Add Tool", 220, 446, 84, 30, h), ActionId::DebugPreviewAddToolCall);
  wire(button(content, "Add Edit", 312, 446, 84, 30, h), ActionId::DebugPreviewAddEditCall);
  wire(button(content, "Add Blocked", 404, 446, 100, 30, h), ActionId::DebugPreviewAddBlockedCall);
  wire(button(content, "Compact", 512, 446, 76, 30, h), ActionId::DebugPreviewCompact);
  // Placeholder counts; sync_preview replaces them with the view's counters text and refits the
  // font to 12 points.
  counters_ = label(content, "Tool calls: 0    Edit calls: 0    Blocked calls: 0", 220, 412, 480,
                    22, h, 12, true);
  label(content, "State", 220, 380, 120, 22, h);
  state_popup_ = new QComboBox(content);
  place(state_popup_, 320, 374, 260, 28, h);
  // The item order Running, Idle, Blocked is the index passed to debug_preview_state_changed and
  // set back from view.state_index.
  state_popup_->addItems(
      {QStringLiteral("Running"), QStringLiteral("Idle"), QStringLiteral("Blocked")});
  state_popup_->setAccessibleName(QStringLiteral("State"));
  // activated fires only for user choices, not for setCurrentIndex, so the sync's programmatic
  // changes send no action.
  QObject::connect(state_popup_, &QComboBox::activated, state_popup_, [this, &delegate] {
    delegate.perform(ActionId::DebugPreviewStateChanged, ActionSender{state_popup_, 0, {}});
  });
  // Wide enough for the heading in bold, up to the check box.
  label(content, "Focused Tree Debug State", 20, 320, 292, 22, h, 12, true);
  click_targets_ = new QCheckBox(QStringLiteral("Visualize click targets"), content);
  place(click_targets_, 320, 316, 260, 24, h);
  // clicked, not toggled: a sync setting the box never saves the state file.
  wire(click_targets_, ActionId::DebugClickTargetsToggled);
  wire(button(content, "Copy Report", 592, 314, 108, 28, h), ActionId::DebugCopyFocusedReport);
  // Read-only, but selectable by mouse and keyboard so a report can be copied by hand. It starts
  // with the no-focus text until a tree is focused.
  report_ = new QPlainTextEdit(content);
  place(report_, 20, 20, 680, 292, h);
  report_->setReadOnly(true);
  report_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  report_->setPlainText(q(dp::kNoFocusReport));
  report_->setAccessibleName(QStringLiteral("Focused tree debug report"));
  QFont report_font = report_->font();
  report_font.setPointSizeF(11);
  report_->setFont(report_font);

  // Adds the menu bar's height so the fixed 620-pixel content is not squeezed by it.
  const int bar = window->menuBar() != nullptr ? window->menuBar()->sizeHint().height() : 0;
  window->setFixedSize(kPreviewWidth, kPreviewHeight + bar);
  // A position hint; the window manager has the last word.
  const debug_panels::DebugWindowPlaces places = debug_window_places();
  window->move(places.preview_x, places.top);
  // Starts from a fresh record, so sync_preview compares against no earlier window's values.
  record_ = {};
  // Stays hidden until order_both shows it in debug mode.
  window->hide();
}

void DebugWindows::create_tuning(const std::filesystem::path& tuning_path) {
  auto* window = new PelorinRaduvurorControlWindow(shell_.delegate());
  tuning_ = window;
  window->setObjectName(QStringLiteral("debug-tuning"));
  window->setWindowTitle(QStringLiteral("lumivale debug tuning"));
  auto* content = new QWidget(window);
  content->setFixedSize(kTuningWidth, kTuningHeight);
  window->setCentralWidget(content);
  const double h = kTuningHeight;
  auto& delegate = shell_.delegate();
  const auto wire = [&delegate](QAbstractButton* b, ActionId id) {
    QObject::connect(b, &QAbstractButton::clicked, b, [&delegate, b, id] {
      delegate.perform(id, ActionSender{b, 0, {}});
    });
  };
  // The buttons keep to their texts, so the filter field has room for its
  // placeholder beside the clear button.
  wire(button(content, "Reset Defaults", 20, 714, 110, 32, h), ActionId::ResetTuningDefaults);
  // Reload and save both act on the tuning path given to create.
  wire(button(content, "Reload File", 138, 714, 92, 32, h), ActionId::ReloadTuningFromFile);
  wire(button(content, "Save Active TOML", 238, 714, 132, 32, h), ActionId::SaveTuningToFile);
  filter_ = new QLineEdit(content);
  place(filter_, 380, 716, 200, 26, h);
  filter_->setPlaceholderText(QStringLiteral("Filter controls"));
  filter_->setClearButtonEnabled(true);
  filter_->setAccessibleName(QStringLiteral("Filter controls"));
  // textEdited fires only for user edits. sync_tuning's setText on this field therefore does not
  // loop back into another rebuild.
  QObject::connect(filter_, &QLineEdit::textEdited, filter_, [this](const QString& text) {
    with_app_state([&](AppState& state) {
      state.debug_tuning_filter = text.toStdString();
      rebuild_tuning(state);
      sync_tuning(state);
    });
  });
  // Three lines: the status, and the save hint, whose path usually takes a
  // line of its own. The band between the rows and the buttons holds them.
  hint_ = label(content, tp::tuning_hint_text(false, tuning_path), 20, 655,
                tp::kTuningDocumentWidth, 54, h, 11);
  // Plain text, so a path in the hint is never read as rich-text markup.
  hint_->setWordWrap(true);
  hint_->setTextFormat(Qt::PlainText);
  fit_wrapped_to_height(hint_, 11);
  // Seeds the cache with the shown text, so sync_tuning refits only when the hint really changes.
  last_hint_ = tp::tuning_hint_text(false, tuning_path);
  tuning_scroll_ = new QScrollArea(content);
  // The scroll bar takes room of its own here (it does not float over the
  // rows), so the area grows by its width and the reset buttons stay whole.
  place(tuning_scroll_, 20, 20,
        tp::kTuningDocumentWidth + tuning_scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent),
        632, h);
  // The document has a fixed width, so only vertical scrolling is offered.
  tuning_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tuning_scroll_->setFrameShape(QFrame::NoFrame);
  // Empty caches make the first sync_tuning write the live filter and values into this new window.
  last_filter_.clear();
  last_values_signature_.clear();
  // Same menu bar allowance as the preview window.
  const int bar = window->menuBar() != nullptr ? window->menuBar()->sizeHint().height() : 0;
  window->setFixedSize(kTuningWidth, kTuningHeight + bar);
  const debug_panels::DebugWindowPlaces places = debug_window_places();
  window->move(places.tuning_x, places.top);
  window->hide();
  // A new window starts from an empty filter with every accordion collapsed.
  std::set<std::string> collapsed;
  // The first document uses an empty filter, the accordions' starting collapse state and default
  // values. Live values arrive with the next sync_tuning, because the rebuild clears the values
  // signature.
  for (const auto& accordion : tp::kAccordions) {
    if (accordion.starts_collapsed) collapsed.emplace(accordion.title);
  }
  rebuild_tuning_document("", collapsed, tuning::AppTuning{});
}

void DebugWindows::rebuild_tuning(AppState& state) {
  // Rebuilds from the filter, collapsed accordions and live tuning held in the state.
  rebuild_tuning_document(state.debug_tuning_filter, state.collapsed_tuning_accordions,
                          state.tuning);
}

void DebugWindows::rebuild_tuning_document(const std::string& filter,
                                           const std::set<std::string>& collapsed,
                                           const tuning::AppTuning& live) {
  // Does nothing before the window and its scroll area exist.
  if (tuning_.isNull() || tuning_scroll_ == nullptr) return;
  auto& delegate = shell_.delegate();
  // The layout decides every item, frame and the total height; this loop only creates the widgets
  // for them.
  const tp::TuningDocumentLayout layout = tp::layout_tuning_document(filter, collapsed);
  auto* document = new QWidget;
  document->setFixedSize(static_cast<int>(tp::kTuningDocumentWidth),
                         static_cast<int>(layout.height));
  const double h = layout.height;
  // Built once and used as the fallback, both to show a changed value and to decide whether reset
  // is enabled.
  static const tuning::AppTuning defaults{};
  // Row handles point into the document being replaced, so they are dropped and rebuilt with it.
  rows_.clear();
  for (const tp::TuningDocumentItem& item : layout.items) {
    const auto& f = item.frame;
    switch (item.kind) {
      case tp::TuningDocumentItem::Kind::AccordionHeader: {
        auto* header = button(document, item.text, f.x, f.y, f.width, f.height, h);
        // The title without its glyph, for screen readers.
        header->setAccessibleName(q(item.text).mid(2));
        // The tag is the accordion's index, range-checked by the ToggleDebugTuningAccordion body.
        const int tag = item.tag;
        QObject::connect(header, &QPushButton::clicked, header, [&delegate, header, tag] {
          delegate.perform(ActionId::ToggleDebugTuningAccordion, ActionSender{header, tag, {}});
        });
        break;
      }
      case tp::TuningDocumentItem::Kind::GroupTitle:
      case tp::TuningDocumentItem::Kind::EmptyNote:
        label(document, item.text, f.x, f.y, f.width, f.height, h, 12,
              item.kind == tp::TuningDocumentItem::Kind::GroupTitle);
        break;
      case tp::TuningDocumentItem::Kind::Row: {
        const tp::TuningControlDescriptor& d = *item.descriptor;
        const double value = d.target.value(live);
        const double fallback = d.target.value(defaults);
        Row row;
        // The tag is the control's index into tp::controls(); sync_tuning and the slider, toggle
        // and reset bodies all look the row up by it.
        row.index = static_cast<std::size_t>(item.tag);
        row.name = label(document, d.label, 0, f.y, tp::kTuningNameWidth, 22, h);
        fit_to_width(row.name, 11.5);
        row.name->setToolTip(q(d.help));
        const long tag = item.tag;
        // Toggle controls show their formatted value on a button that sends a toggle action. Every
        // other kind gets a slider.
        if (d.kind == tp::TuningControlKind::Toggle) {
          auto* toggle =
              button(document, d.formatted_value(value), tp::kTuningControlX, f.y - 2, 84, 24, h);
          toggle->setAccessibleName(q(d.label));
          toggle->setToolTip(q(d.help));
          QObject::connect(toggle, &QPushButton::clicked, toggle, [&delegate, toggle, tag] {
            delegate.perform(ActionId::DebugTuningToggleChanged, ActionSender{toggle, tag, {}});
          });
          row.toggle = toggle;
        } else {
          auto* slider = new QSlider(Qt::Horizontal, document);
          place(slider, tp::kTuningControlX, f.y - 2, tp::kTuningSliderWidth, 24, h);
          // Integer steps 0..kSliderSteps, with 1% of the range per arrow key and 10% per page.
          slider->setRange(0, tp::kSliderSteps);
          slider->setSingleStep(tp::kSliderSteps / 100);
          slider->setPageStep(tp::kSliderSteps / 10);
          // The value is set before the signal is connected, so building a row sends no change
          // action.
          slider->setValue(tp::slider_position(d, value));
          slider->setToolTip(q(d.help));
          slider->setAccessibleName(q(d.label));
          QObject::connect(slider, &QSlider::valueChanged, slider, [&delegate, slider, tag] {
            delegate.perform(ActionId::DebugTuningSliderChanged, ActionSender{slider, tag, {}});
          });
          row.slider = slider;
        }
        row.value = label(document, tp::tuning_row_value_text(d, value, fallback),
                          tp::kTuningValueX, f.y, tp::kTuningValueWidth, 22, h, 11);
        fit_to_width(row.value, 11);
        // Enabled only while the value differs from its default; sync_tuning also dims it when
        // disabled.
        row.reset = button(document, "↺", tp::kTuningResetX, f.y - 2, 24, 24, h);
        row.reset->setToolTip(QStringLiteral("Reset this control to its built-in default value."));
        row.reset->setAccessibleName(q(fmt::format("Reset {}", d.label)));
        row.reset->setEnabled(tp::tuning_row_changed(value, fallback));
        QPushButton* reset = row.reset;
        QObject::connect(reset, &QPushButton::clicked, reset, [&delegate, reset, tag] {
          delegate.perform(ActionId::DebugTuningResetControl, ActionSender{reset, tag, {}});
        });
        rows_.push_back(row);
        break;
      }
    }
  }
  // takeWidget hands back the old document, which goes to discard_later instead of being deleted
  // in place. This rebuild can run inside the click handler of a header in that old document.
  discard_later(tuning_scroll_->takeWidget());
  tuning_scroll_->setWidget(document);
  tuning_document_ = document;
  // Clearing the signature makes the next sync_tuning write values, colours and reset states into
  // the fresh rows.
  last_values_signature_.clear();
}

void DebugWindows::sync_tuning(AppState& state) {
  if (tuning_.isNull()) return;
  // The hint depends on debug mode and the tuning path.
  const std::string hint = tp::tuning_hint_text(state.debug_mode, state.tuning_path);
  if (set_text_if_changed(hint_, hint, last_hint_)) fit_wrapped_to_height(hint_, 11);
  // Writes a filter changed elsewhere back into the field. setText does not emit textEdited, so
  // this write starts no rebuild.
  if (state.debug_tuning_filter != last_filter_) {
    filter_->setText(q(state.debug_tuning_filter));
    last_filter_ = state.debug_tuning_filter;
  }
  // The signature covers only the controls that have rows, so a change in a filtered-out control
  // causes no repaint.
  std::vector<std::size_t> indices;
  indices.reserve(rows_.size());
  for (const Row& row : rows_) indices.push_back(row.index);
  std::string signature = tp::tuning_values_signature(indices, state.tuning);
  // Unchanged values for every built row mean nothing below needs to run.
  if (signature == last_values_signature_) return;
  static const tuning::AppTuning defaults{};
  const auto& table = tp::controls();
  for (const Row& row : rows_) {
    // row.index came from the layout's tag, so it indexes the same control table.
    const tp::TuningControlDescriptor& d = table[row.index];
    const double value = d.target.value(state.tuning);
    const double fallback = d.target.value(defaults);
    if (row.toggle != nullptr) row.toggle->setText(q(d.formatted_value(value)));
    if (row.slider != nullptr) {
      // From the stored value; the quantised position is never read back.
      const QSignalBlocker block(row.slider);
      row.slider->setValue(tp::slider_position(d, value));
    }
    // Only a changed text needs its size found again.
    const QString text = q(tp::tuning_row_value_text(d, value, fallback));
    // Comparing against the label's own text skips setText and the font refit when nothing
    // changed.
    if (row.value->text() != text) {
      row.value->setText(text);
      fit_to_width(row.value, 11);
    }
    // When control text is asked for, the style sheet is cleared so the default palette applies;
    // otherwise name and value take the given colour.
    const tp::TuningValueColor color = tp::tuning_value_color(value, fallback);
    const QString style =
        color.is_control_text
            ? QString()
            : QStringLiteral("color: %1;")
                  .arg(QColor::fromRgbF(color.red, color.green, color.blue).name());
    row.name->setStyleSheet(style);
    row.value->setStyleSheet(style);
    const bool changed = tp::tuning_row_changed(value, fallback);
    row.reset->setEnabled(changed);
    // One opacity effect per reset button is created on first sync and reused afterward; an
    // unchanged row's button is dimmed to 0.45.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row.reset->graphicsEffect());
    if (effect == nullptr) {
      effect = new QGraphicsOpacityEffect(row.reset);
      row.reset->setGraphicsEffect(effect);
    }
    effect->setOpacity(changed ? 1.0 : 0.45);
  }
  last_values_signature_ = std::move(signature);
}

void DebugWindows::sync_preview(AppState& state) {
  // Only runs in debug mode with the preview window alive.
  if (!state.debug_mode || preview_.isNull()) return;
  // The selected id is brought in line with the trees before the view is built from it.
  dp::sync_selected_debug_preview_id(state);
  const dp::DebugSessionPanelView view = dp::debug_session_panel_view(state);
  auto& delegate = shell_.delegate();
  if (view.tree_list_signature != record_.tree_list_signature) {
    auto* document = new QWidget;
    // Rows sit 32 pixels apart with at least 80 pixels of height: 5 rows give 160, and 1 row gives
    // 80.
    document->setFixedSize(164, std::max(32 * static_cast<int>(view.rows.size()), 80));
    // The tag map is rebuilt with the list, tag i mapping to debug_preview_trees[i]. view.rows
    // must therefore not outnumber the state's preview trees.
    state.debug_preview_ids_by_tag.clear();
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
      state.debug_preview_ids_by_tag[static_cast<std::int64_t>(i)] =
          state.debug_preview_trees[i].id;
      auto* row = new QPushButton(document);
      row->setGeometry(2, 32 * static_cast<int>(i), 160, 28);
      // A long name and state get a smaller face, then an ellipsis; the
      // whole line stays the row's accessible name.
      const QString title = q(view.rows[i].title);
      // The room for text is the button width minus its margin on both sides; the font shrinks
      // toward it first, then the text is elided.
      const int room = row->width() - 2 * row->style()->pixelMetric(QStyle::PM_ButtonMargin);
      const QFont font = font_fitting(row->font(), title, room, kLineShrink);
      row->setFont(font);
      row->setText(QFontMetrics(font).elidedText(title, Qt::ElideRight, room));
      row->setAccessibleName(title);
      row->setToolTip(q(view.rows[i].tool_tip));
      const long tag = view.rows[i].tag;
      QObject::connect(row, &QPushButton::clicked, row, [&delegate, row, tag] {
        delegate.perform(ActionId::SelectDebugPreview, ActionSender{row, tag, {}});
      });
      // Tab order follows the list from top to bottom.
      if (previous != nullptr) QWidget::setTabOrder(previous, row);
      previous = row;
    }
    discard_later(tree_scroll_->takeWidget());
    tree_scroll_->setWidget(document);
    record_.tree_list_signature = view.tree_list_signature;
  }
  {
    // Follows the saved preference on every sync. The signal blocker keeps setChecked from
    // emitting.
    const QSignalBlocker block(click_targets_);
    click_targets_->setChecked(state.state_store.preferences.debug_click_target_overlay);
  }
  set_text_if_changed(summary_, view.summary_text, record_.summary_text);
  // Only a changed counters text is refit to its width.
  if (set_text_if_changed(counters_, view.counters_text, record_.counters_text)) {
    fit_to_width(counters_, 12);
  }
  // The popup, slider and buttons are touched only when the controls signature changed.
  if (view.controls_signature != record_.controls_signature) {
    if (view.has_tree) {
      const QSignalBlocker block_popup(state_popup_);
      const QSignalBlocker block_slider(rate_slider_);
      state_popup_->setCurrentIndex(view.state_index);
      // Clamped to the slider's top of 1000 and rounded: 1234.6 becomes 1000 and 99.5 becomes 100.
      // The blockers keep this from sending rate or state actions.
      rate_slider_->setValue(static_cast<int>(std::lround(std::min(view.token_rate, 1000.0f))));
      rate_label_->setText(q(view.rate_text));
    }
    // Without a tree, state, rate and remove are disabled; adding a tree is always allowed.
    state_popup_->setEnabled(view.has_tree);
    rate_slider_->setEnabled(view.has_tree);
    remove_tree_->setEnabled(view.has_tree);
    add_tree_->setEnabled(true);
    record_.controls_signature = view.controls_signature;
  }
  const Instant now = state.clock.now();
  // report_due decides from the report signature and the time whether the report is built again.
  if (dp::report_due(record_, view.report_signature, now)) {
    const auto focused = dp::focused_debug_session_id(state);
    std::string text =
        focused ? dp::debug_report_for_session(state, *focused, shell_.motion().tick_profile,
                                               overlay_click_state(state), recent_lumivale_clicks())
                : std::string(dp::kNoFocusReport);
    // Replacing the text resets selection and scroll position, so an unchanged report is left in
    // place.
    if (text != record_.report_text) {
      report_->setPlainText(q(text));
      record_.report_text = std::move(text);
    }
    record_.report_signature = view.report_signature;
    record_.last_report_refresh = now;
  }
}

void DebugWindows::order_both(const AppState& state) {
  // Missing windows are skipped. In debug mode both are shown and raised; otherwise both are
  // hidden.
  for (auto* window : {tuning_.data(), preview_.data()}) {
    if (window == nullptr) continue;
    if (state.debug_mode) {
      window->show();
      window->raise();
    } else {
      window->hide();
    }
  }
}

void DebugWindows::tick(AppState& state) {
  // Nothing is synced while debug mode is off.
  if (!state.debug_mode) return;
  sync_tuning(state);
  sync_preview(state);
}

void DebugWindows::close_for_shutdown() {
  retired_.retire(tuning_);
  retired_.retire(preview_);
  // Row handles point into the tuning document, so they go with the windows.
  rows_.clear();
}

bool DebugWindows::window_closed(AppState& state, windowing::WindowId window) {
  // Closing the preview clears its record and the tag map, so a new preview rebuilds everything
  // and stale tags select nothing.
  if (!preview_.isNull() && preview_->window_id() == window) {
    retired_.retire(preview_);
    record_ = {};
    state.debug_preview_ids_by_tag.clear();
    return true;
  }
  // Closing the tuning window drops the row handles into its document.
  if (!tuning_.isNull() && tuning_->window_id() == window) {
    retired_.retire(tuning_);
    rows_.clear();
    return true;
  }
  return false;
}

dp::OverlayClickState DebugWindows::overlay_click_state(const AppState& state) const {
  dp::OverlayClickState out;
  // With no orchard panel the default state is returned, with exists left unset.
  if (!state.orchard || !state.orchard->panel) return out;
  out.exists = true;
  out.mirror_accepting = !state.orchard->ignores_mouse;
  const QtOverlayPanel* panel = shell_.window_system()->current_overlay();
  // The live overlay view decides acceptance when present; otherwise the mirrored flag from the
  // orchard state stands in.
  out.accepting = panel != nullptr && panel->view() != nullptr ? !panel->view()->ignores_mouse()
                                                               : out.mirror_accepting;
  return out;
}

void DebugWindows::toggle_debug(AppState& state) {
  // Order: flip the mode, create missing windows, rebuild the tuning document only when entering
  // debug mode, sync both, show or hide them, then redraw the particles the debug overlays draw
  // over.
  dp::toggle_debug_mode(state);
  if (tuning_.isNull() || preview_.isNull()) create(state.tuning_path, state.tuning);
  if (state.debug_mode) rebuild_tuning(state);
  sync_tuning(state);
  sync_preview(state);
  order_both(state);
  if (state.orchard && state.orchard->panel) state.orchard->panel->request_particles_redraw();
  update_manager_summary(state);
}

void DebugWindows::apply_tuning_change(AppState& state, OrchardMotion& motion,
                                       std::optional<std::string> message) {
  // The status message is replaced only when one is given.
  if (message) state.status_message = std::move(message);
  // Watering cursors follow the interaction tuning, then the snapshot is reapplied before the
  // panels sync to the new values.
  refresh_watering_cursors(motion.cursors, state.tuning.interaction);
  reapply_snapshot_or_refresh(state);
  sync_tuning(state);
  sync_preview(state);
  order_both(state);
}

void DebugWindows::export_sessions(AppState& state, const std::vector<TrackedSession>& sessions,
                                   bool single) {
  auto result =
      snapshot_export::export_sessions(context_, sessions, state.debug_mode, state.tuning);
  // A failure goes both to stderr and to the status line.
  if (!result.ok()) {
    const std::string message = fmt::format("Snapshot export failed: {:#}", result.error());
    std::fputs((message + "\n").c_str(), stderr);
    state.status_message = message;
  } else {
    // A single export names its first path, and a multiple export names the directory and the
    // count. A present revealer is then asked to show the result.
    state.status_message =
        single ? fmt::format("Exported snapshot to {}", result->paths.front().string())
               : fmt::format("Exported {} snapshot(s) to {}", result->paths.size(),
                             result->directory.string());
    if (revealer_) revealer_->reveal(*result);
  }
  update_manager_summary(state);
}

void DebugWindows::register_bodies() {
  PelorinRaduvurorAppDelegate& d = shell_.delegate();
  d.set_body(ActionId::ToggleDebugMode, [this](ActionContext& c) { toggle_debug(c.state); });
  d.set_body(ActionId::DebugPreviewAddTree,
             [](ActionContext& c) { dp::debug_preview_add_tree(c.state); });
  d.set_body(ActionId::DebugPreviewRemoveTree,
             [](ActionContext& c) { dp::debug_preview_remove_tree(c.state); });
  d.set_body(ActionId::DebugPreviewCompact,
             [](ActionContext& c) { dp::debug_preview_compact(c.state); });
  d.set_body(ActionId::SelectDebugPreview,
             [](ActionContext& c) { dp::select_debug_preview(c.state, c.sender.tag); });
  d.set_body(ActionId::DebugPreviewStateChanged, [this](ActionContext& c) {
    // The state comes from the popup's current index rather than from the sender.
    dp::debug_preview_state_changed(c.state, state_popup_->currentIndex());
  });
  d.set_body(ActionId::DebugPreviewTokenRateChanged, [this](ActionContext& c) {
    // When the state hands back a rate, the slider moves to it, clamped to 1000. The blocker keeps
    // this from firing the action again.
    if (auto rate = dp::debug_preview_token_rate_changed(c.state, rate_slider_->value())) {
      const QSignalBlocker block(rate_slider_);
      rate_slider_->setValue(static_cast<int>(std::lround(std::min(*rate, 1000.0f))));
    }
  });
  d.set_body(ActionId::DebugPreviewAddToolCall, [](ActionContext& c) {
    dp::debug_preview_add_call(c.state, dp::DebugPreviewCall::Tool);
  });
  d.set_body(ActionId::DebugPreviewAddEditCall, [](ActionContext& c) {
    dp::debug_preview_add_call(c.state, dp::DebugPreviewCall::Edit);
  });
  d.set_body(ActionId::DebugPreviewAddBlockedCall, [](ActionContext& c) {
    dp::debug_preview_add_call(c.state, dp::DebugPreviewCall::Blocked);
  });
  d.set_body(ActionId::DebugCopyFocusedReport, [this](ActionContext& c) {
    const dp::CopyReport copy = dp::copy_focused_report(
        c.state, c.motion.tick_profile, overlay_click_state(c.state), recent_lumivale_clicks());
    // Transcript text goes to the clipboard only on request, never to a log.
    if (copy.text) QApplication::clipboard()->setText(q(*copy.text));
    c.state.status_message = copy.status;
    update_manager_summary(c.state);
  });
  d.set_body(ActionId::DebugClickTargetsToggled, [this](ActionContext& c) {
    // The checkbox has already flipped when clicked fires. A failed save is reported in the status
    // line, while the preference stays changed in memory.
    c.state.state_store.preferences.debug_click_target_overlay = click_targets_->isChecked();
    if (auto saved = c.state.state_store.save(); !saved.ok()) {
      c.state.status_message =
          fmt::format("Failed to save click-target setting: {}", saved.error().message());
      update_manager_summary(c.state);
    }
    if (c.state.orchard && c.state.orchard->panel)
      c.state.orchard->panel->request_particles_redraw();
  });
  d.set_body(ActionId::ExportVisibleSnapshots, [this](ActionContext& c) {
    // Without a loaded snapshot, the export only reports that in the status line.
    if (!c.state.last_snapshot) {
      c.state.status_message = "No session snapshot is loaded yet.";
      update_manager_summary(c.state);
      return;
    }
    // Hidden conversations are worked out first, so only the sessions still presented are
    // exported.
    const auto hidden = active_hidden_conversation_keys(c.state, *c.state.last_snapshot);
    const auto sessions = presented_visible_sessions(c.state, *c.state.last_snapshot, hidden);
    if (sessions.empty()) {
      c.state.status_message = "No visible sessions are available to export.";
      update_manager_summary(c.state);
      return;
    }
    export_sessions(c.state, sessions, false);
  });
  d.set_body(ActionId::ExportSnapshot, [this](ActionContext& c) {
    // Acts on the session the menu was opened for. Preview ids are looked up among the debug
    // preview trees, and other ids in the last snapshot. With duplicates, the last match wins.
    if (!c.state.menu_session_id) return;
    const std::string& id = *c.state.menu_session_id;
    std::optional<TrackedSession> session;
    // A preview session is built fresh from its tree at the current clock times.
    if (is_debug_preview_session_id(id)) {
      for (const DebugPreviewTree& tree : c.state.debug_preview_trees) {
        if (tree.id == id) {
          session = debug_preview_session(tree, c.state.clock.now(), c.state.clock.now_utc());
        }
      }
    } else if (c.state.last_snapshot) {
      for (const TrackedSession& s : c.state.last_snapshot->sessions) {
        if (s.session_id == id) session = s;
      }
    }
    // An id that matches nothing exports nothing and sets no message.
    if (!session) return;
    export_sessions(c.state, {*session}, true);
  });
  d.set_body(ActionId::DebugTuningSliderChanged, [this](ActionContext& c) {
    auto* slider = qobject_cast<QSlider*>(c.sender.object);
    // A sender that is not a slider, or a tag outside the control table, is ignored.
    if (slider == nullptr || c.sender.tag < 0 ||
        static_cast<std::size_t>(c.sender.tag) >= tp::controls().size()) {
      return;
    }
    const auto& row = tp::controls()[static_cast<std::size_t>(c.sender.tag)];
    // The slider position is turned back into a control value. Only an applied change refreshes
    // cursors, snapshot and panels.
    if (tp::apply_slider_value(c.state.tuning, c.sender.tag,
                               tp::slider_value(row, slider->value()))) {
      apply_tuning_change(c.state, c.motion, std::nullopt);
    }
  });
  d.set_body(ActionId::DebugTuningToggleChanged, [this](ActionContext& c) {
    if (tp::apply_toggle(c.state.tuning, c.sender.tag)) {
      apply_tuning_change(c.state, c.motion, std::nullopt);
    }
  });
  d.set_body(ActionId::DebugTuningResetControl, [this](ActionContext& c) {
    // A negative tag becomes index 0.
    const std::size_t index = static_cast<std::size_t>(std::max<long>(c.sender.tag, 0));
    if (tp::reset_tuning_control_to_default(c.state.tuning, index)) {
      // The tuning is sanitized after the reset, before the change is applied.
      tuning::sanitize_tuning(c.state.tuning);
      apply_tuning_change(c.state, c.motion, std::nullopt);
    }
  });
  d.set_body(ActionId::ToggleDebugTuningAccordion, [this](ActionContext& c) {
    // A tag outside the accordion table is ignored.
    if (c.sender.tag < 0 || c.sender.tag >= static_cast<long>(tp::kAccordions.size())) return;
    const std::string title(tp::kAccordions[static_cast<std::size_t>(c.sender.tag)].title);
    auto& collapsed = c.state.collapsed_tuning_accordions;
    // erase returns 0 for a title not yet collapsed, so the title is then inserted. Each click
    // flips membership.
    if (!collapsed.erase(title)) collapsed.insert(title);
    rebuild_tuning(c.state);
    sync_tuning(c.state);
  });
  // A replacement tuning from the file outcome is installed first. An outcome that asks for apply
  // goes through apply_tuning_change with its message; otherwise only the status, summary and
  // tuning panel are updated.
  const auto file_action = [this](ActionContext& c, const tp::TuningFileOutcome& outcome) {
    if (outcome.install) c.state.tuning = *outcome.install;
    if (outcome.apply) {
      apply_tuning_change(c.state, c.motion, outcome.message);
      return;
    }
    c.state.status_message = outcome.message;
    update_manager_summary(c.state);
    sync_tuning(c.state);
  };
  d.set_body(ActionId::SaveTuningToFile, [file_action](ActionContext& c) {
    file_action(c, tp::save_tuning_to_file(c.state.tuning, c.state.tuning_path));
  });
  d.set_body(ActionId::ReloadTuningFromFile, [file_action](ActionContext& c) {
    file_action(c, tp::reload_tuning_from_file(c.state.tuning_path));
  });
  d.set_body(ActionId::ResetTuningDefaults, [file_action](ActionContext& c) {
    file_action(c, tp::reset_tuning_defaults(c.state.tuning_path));
  });
  d.set_body(ActionId::RestoreTuningFile, [file_action](ActionContext& c) {
    file_action(c, tp::restore_tuning_file(c.state.tuning_path));
  });
}

bool DebugWindows::paint_debug_overlays(QPainter& painter, const QSizeF& size,
                                        const AppState& state, bool overlay_accepting) {
  // Returns false, and draws nothing, without an orchard panel or when neither the click-target
  // overlay nor debug mode is on.
  if (!state.orchard || !state.orchard->panel) return false;
  const bool targets = state.state_store.preferences.debug_click_target_overlay;
  if (!targets && !state.debug_mode) return false;
  const Rect panel = state.orchard->panel->frame();
  // The painter's state is saved so antialiasing and pens set here do not leak to the caller.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (targets) {
    ClickTargetInputs in;
    in.panel_frame = panel;
    // The view bounds start at the origin and take the painted size.
    in.view_bounds = {0, 0, size.width(), size.height()};
    in.accepting = overlay_accepting;
    in.mirror_accepting = !state.orchard->ignores_mouse;
    in.last_accepting_millis = state.last_overlay_accepting_millis;
    in.now_millis = unix_millis(state.clock.now_utc());
    in.hovered_session_id = state.hovered_session_id;
    in.interactable_trees = state.state_store.preferences.interactable_trees;
    // The saved-viewer hook is checked before it is called.
    in.saved_orchard_window_open =
        state.hooks.saved_orchard_viewer_exists && state.hooks.saved_orchard_viewer_exists(state);
    in.tree_scale = tree_scale(state);
    in.trunk_hit_width = state.tuning.interaction.trunk_hit_width;
    for (const auto& [id, record] : state.tree_records) {
      in.trees.push_back({id, record.visible_origin, record.canopy_bounds()});
    }
    const Instant now = state.clock.now();
    // Each recent click is passed with its age in seconds.
    for (const LumivaleClickRecord& click : recent_lumivale_clicks()) {
      in.clicks.push_back(
          {click.mouse_location, std::chrono::duration<double>(now - click.recorded_at).count()});
    }
    paint_draw_list(painter, click_target_draw_list(in), size.height());
  }
  if (state.debug_mode) {
    for (const auto& [id, record] : state.tree_records) {
      if (!record.displayed.canopy_brush) continue;
      // Saved orchard trees are drawn at a fixed 0.9 scale; all others use the preference scale.
      const double k = is_saved_orchard_session_id(id) ? 0.9 : tree_scale(state);
      paint_draw_list(painter,
                      canopy_brush_draw_list(*record.displayed.canopy_brush, record.visible_origin,
                                             record.canopy_bounds(), panel, k),
                      size.height());
    }
  }
  painter.restore();
  return true;
}

}  // namespace app::qt
