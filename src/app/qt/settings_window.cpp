/*
 * Builds and keeps the preferences window. `create` makes one fixed-size control window, and
 * `build` lays out a content widget of labels, sliders and check boxes at fixed frames. It wires
 * each control to a delegate action and seeds the sliders from the preferences. `sync` asks the
 * preferences panel view for every check state, value, text, enabling and alpha and pushes only
 * what differs, with signals blocked, so only the user's own changes reach the delegate. The
 * handles are raw pointers into the current content: `forget_handles` clears them before every
 * build and retire, and every sync helper skips a null one.
 */
#include "app/qt/settings_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSlider>

#include "app/qt/control_window.hpp"
#include "app/qt/delegate.hpp"
#include "app/qt/theme_qt.hpp"
#include "app/settings/preferences_panel.hpp"

namespace app::qt {

namespace s = app::settings;
using storage::state_store::AppPreferences;
using theme::Theme;

namespace {

// Every `place` call gets this height, because the frames count y up from the bottom: the first,
// topmost rows sit at y 410 and the last slider at y 30.
constexpr double kHeight = s::kContentHeight;

// Plain text format keeps any markup-looking text literal instead of letting the label read it as
// rich text.
QLabel* make_plain_label(QWidget* parent, std::string_view text, const Rect& frame,
                         Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(to_qstring(text));
  label->setAlignment(alignment);
  place(*label, frame, kHeight);
  label->show();
  return label;
}

// Two states only, matching the bool that `sync_checked` writes.
QCheckBox* make_check_box(QWidget* parent, std::string_view title, const Rect& frame) {
  auto* box = new QCheckBox(to_qstring(title), parent);
  box->setTristate(false);
  place(*box, frame, kHeight);
  box->show();
  return box;
}

// Tracking makes `valueChanged` fire on every step of a drag, not only on release. Strong focus
// lets the slider join the Tab chain built in `build`.
QSlider* make_slider(QWidget* parent, std::string_view name, s::SliderRange range,
                     const Rect& frame) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(range.minimum, range.maximum);
  slider->setTracking(true);
  slider->setFocusPolicy(Qt::StrongFocus);
  slider->setAccessibleName(to_qstring(name));
  place(*slider, frame, kHeight);
  slider->show();
  return slider;
}

void sync_checked(QCheckBox* box, bool checked) {
  // Returning early on an equal state skips the blocker, and the blocker keeps a state-driven
  // change from echoing back as a user action.
  if (box == nullptr || box->isChecked() == checked) return;
  QSignalBlocker block(box);
  box->setChecked(checked);
}

void sync_enabled(QWidget* widget, bool enabled) {
  if (widget != nullptr && widget->isEnabled() != enabled) widget->setEnabled(enabled);
}

// Blocking matters here because `valueChanged` is wired to the delegate. Without it, each sync
// would re-apply the slider action with the value it just read from the state.
void sync_value(QSlider* slider, int value) {
  if (slider == nullptr || slider->value() == value) return;
  QSignalBlocker block(slider);
  slider->setValue(value);
}

// The value texts keep their frames: a longer text takes a smaller font.
void sync_text(QLabel* label, const std::string& text) {
  // The font is refitted only when the text really changes, and it is fitted to the label's
  // current width; a wider text gets a smaller font, and the frame stays put.
  if (label == nullptr) return;
  const QString value = QString::fromStdString(text);
  if (label->text() == value) return;
  label->setFont(font_fitting(QApplication::font(), value, label->width()));
  label->setText(value);
}

void sync_alpha(QWidget* widget, double alpha) {
  if (widget == nullptr) return;
  // The effect is made once per widget, parented to it, and reused on later syncs; opacity is set
  // only when it differs.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  if (effect->opacity() != alpha) effect->setOpacity(alpha);
}

}  // namespace

// Bodies are registered at once, so `OpenPreferences` can run before any window exists.
SettingsWindow::SettingsWindow(PelorinRaduvurorAppDelegate& delegate) : delegate_(delegate) {
  register_bodies();
}

SettingsWindow::~SettingsWindow() {
  // The live window is deleted directly, and windows retired earlier are deleted after it.
  delete window_.data();
  retired_.delete_remaining();
}

void SettingsWindow::register_bodies() {
  PelorinRaduvurorAppDelegate& d = delegate_;
  d.set_body(ActionId::OpenPreferences, [this](ActionContext& c) { open(c.state); });
  // Reads the value of the slider that sent the action. When the sender is not a slider, it gives
  // nullopt and the slider bodies below do nothing.
  auto slider_value = [](ActionContext& c) -> std::optional<double> {
    if (auto* slider = qobject_cast<QSlider*>(c.sender.object)) return slider->value();
    return std::nullopt;
  };
  d.set_body(ActionId::TreeScaleChanged, [slider_value](ActionContext& c) {
    if (auto value = slider_value(c)) s::apply_tree_scale_slider(c.state, *value);
  });
  d.set_body(ActionId::ArrangeDistanceChanged, [slider_value](ActionContext& c) {
    if (auto value = slider_value(c)) s::apply_arrange_distance_slider(c.state, *value);
  });
  d.set_body(ActionId::ClaudeProjectsPollIntervalChanged, [slider_value](ActionContext& c) {
    if (auto value = slider_value(c)) s::claude_projects_poll_interval_changed(c.state, *value);
  });
  // The toggles get the action's motion context along with the state.
  d.set_body(ActionId::ToggleShowConversationStatusOnHover,
             [](ActionContext& c) { s::toggle_show_hover_status_preference(c.state, &c.motion); });
  d.set_body(ActionId::ToggleShowProjectColumn,
             [](ActionContext& c) { s::toggle_show_project_column(c.state, &c.motion); });
  d.set_body(ActionId::ToggleShowHoverPopupStatusLine,
             [](ActionContext& c) { s::toggle_show_hover_popup_status_line(c.state, &c.motion); });
  d.set_body(ActionId::ToggleShowHoverPopupAgeHeightLine, [](ActionContext& c) {
    s::toggle_show_hover_popup_age_height_line(c.state, &c.motion);
  });
  d.set_body(ActionId::ToggleShowHoverPopupStatsLine,
             [](ActionContext& c) { s::toggle_show_hover_popup_stats_line(c.state, &c.motion); });
}

bool SettingsWindow::visible() const { return !window_.isNull() && window_->isVisible(); }

void SettingsWindow::create(const AppPreferences& preferences, bool dark) {
  // Does nothing once a window exists, so repeated opens reuse it.
  if (!window_.isNull()) return;
  auto* window = new PelorinRaduvurorControlWindow(delegate_);
  window_ = window;
  window->setObjectName(QStringLiteral("settings"));
  window->setWindowTitle(to_qstring(s::kWindowTitle));
  // Titled, closable, minimisable; not resizable.
  window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  build(Theme::for_dark(dark), preferences);
  // Adding the menu bar's height keeps the full content height below the bar; with no bar it adds
  // nothing.
  const int bar = window->menuBar() != nullptr ? window->menuBar()->sizeHint().height() : 0;
  window->setFixedSize(static_cast<int>(s::kContentWidth), static_cast<int>(kHeight) + bar);
  // A position hint; the window manager has the last word.
  window->move(static_cast<int>(s::kOriginX), static_cast<int>(s::kOriginY));
}

void SettingsWindow::build(const Theme& theme, const AppPreferences& preferences) {
  // Clears the old handles first, so none points into content that is about to be replaced.
  forget_handles();
  window_->setPalette(theme_palette(theme));
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("settingsContent"));
  content->setAutoFillBackground(true);
  // The content gets its own copy of the themed palette, with the theme's window background, which
  // auto-fill paints.
  QPalette palette = theme_palette(theme);
  palette.setColor(QPalette::Window, to_qcolor(theme.window_background));
  content->setPalette(palette);
  content->setFixedSize(static_cast<int>(s::kContentWidth), static_cast<int>(kHeight));
  content_ = content;

  const auto right = Qt::AlignRight | Qt::AlignVCenter;
  // Top to bottom, which is also the Tab order.
  make_plain_label(content, s::kTreeSizeLabel, {20, 410, 240, 20});
  tree_size_value_ = make_plain_label(content, "", {262, 410, 138, 20}, right);
  sync_text(tree_size_value_, s::percent_text(preferences.tree_scale_percent));
  tree_size_ = make_slider(content, s::kTreeSizeLabel, s::kTreeSizeRange, {20, 380, 380, 24});
  make_plain_label(content, s::kSpacingLabel, {20, 350, 320, 20});
  spacing_value_ = make_plain_label(content, "", {262, 350, 138, 20}, right);
  sync_text(spacing_value_, s::percent_text(preferences.arrange_distance_percent));
  spacing_ = make_slider(content, s::kSpacingLabel, s::kSpacingRange, {20, 320, 380, 24});
  align_trees_ = make_check_box(content, s::kAlignTreesTitle, {20, 282, 380, 24});
  show_hover_labels_ = make_check_box(content, s::kShowHoverLabelsTitle, {20, 248, 380, 24});
  show_project_column_ = make_check_box(content, s::kShowProjectColumnTitle, {20, 218, 380, 24});
  label_content_ = make_plain_label(content, s::kLabelContentLabel, {20, 184, 240, 18});
  status_line_ = make_check_box(content, s::kStatusLineTitle, {40, 158, 360, 24});
  age_height_line_ = make_check_box(content, s::kAgeHeightLineTitle, {40, 132, 360, 24});
  stats_line_ = make_check_box(content, s::kStatsLineTitle, {40, 106, 360, 24});
  make_plain_label(content, s::kPollIntervalLabel, {20, 62, 208, 20});
  // Its value is the longest of the three ("300s fallback (restart to apply)").
  poll_interval_value_ = make_plain_label(content, "", {232, 62, 168, 20}, right);
  sync_text(poll_interval_value_,
            s::poll_interval_text(preferences.claude_projects_poll_interval_seconds));
  poll_interval_ =
      make_slider(content, s::kPollIntervalLabel, s::kPollIntervalRange, {20, 30, 380, 24});
  poll_interval_->setTickPosition(QSlider::TicksBelow);
  // The range is split into `kPollIntervalTickMarks - 1` gaps, because n marks have n-1 gaps
  // between them. For example, a range of 10 to 310 with 4 marks gives a tick every 100; the
  // division is an integer one.
  poll_interval_->setTickInterval((s::kPollIntervalRange.maximum - s::kPollIntervalRange.minimum) /
                                  (s::kPollIntervalTickMarks - 1));
  poll_interval_->setPageStep(50);

  // Each control sends its action, with itself as the sender.
  auto send_on = [this](auto* control, auto signal, ActionId action) {
    // The connection's context is `this`, so it goes away with this object. The control itself is
    // the sender, so `slider_value` can cast it back to a slider.
    QObject::connect(control, signal, this, [this, control, action] {
      delegate_.perform(action, ActionSender{control, 0, std::nullopt});
    });
  };
  // Every change, by drag, click or key, reaches the same body; a sync sets
  // the sliders with their signals blocked.
  send_on(tree_size_, &QSlider::valueChanged, ActionId::TreeScaleChanged);
  send_on(spacing_, &QSlider::valueChanged, ActionId::ArrangeDistanceChanged);
  send_on(poll_interval_, &QSlider::valueChanged, ActionId::ClaudeProjectsPollIntervalChanged);
  // `clicked` comes from the user only.
  for (auto [box, action] : std::initializer_list<std::pair<QCheckBox*, ActionId>>{
           {align_trees_, ActionId::ToggleAlignTreesWithBottomOfWindow},
           {show_hover_labels_, ActionId::ToggleShowConversationStatusOnHover},
           {show_project_column_, ActionId::ToggleShowProjectColumn},
           {status_line_, ActionId::ToggleShowHoverPopupStatusLine},
           {age_height_line_, ActionId::ToggleShowHoverPopupAgeHeightLine},
           {stats_line_, ActionId::ToggleShowHoverPopupStatsLine}}) {
    send_on(box, &QCheckBox::clicked, action);
  }

  // Links each control to the next in the listed order; the labels take no part in the chain.
  QWidget* previous = nullptr;
  for (QWidget* next : std::initializer_list<QWidget*>{
           tree_size_, spacing_, align_trees_, show_hover_labels_, show_project_column_,
           status_line_, age_height_line_, stats_line_, poll_interval_}) {
    if (previous != nullptr) QWidget::setTabOrder(previous, next);
    previous = next;
  }

  // The previous content is taken out of the window and handed to `discard_later` rather than
  // deleted here. The new content then becomes the central widget.
  discard_later(window_->takeCentralWidget());
  window_->setCentralWidget(content);
  // The controls start from the preferences, without sending anything.
  const s::PreferencesPanelView view = s::preferences_panel_view(preferences);
  // Only the sliders are seeded here; check states, enabling and alpha come from `sync`, which
  // `open` and `rebuild` call after building.
  sync_value(tree_size_, view.tree_size);
  sync_value(spacing_, view.spacing);
  sync_value(poll_interval_, view.poll_interval);
}

void SettingsWindow::forget_handles() {
  content_ = nullptr;
  tree_size_ = spacing_ = poll_interval_ = nullptr;
  tree_size_value_ = spacing_value_ = poll_interval_value_ = label_content_ = nullptr;
  align_trees_ = show_hover_labels_ = show_project_column_ = nullptr;
  status_line_ = age_height_line_ = stats_line_ = nullptr;
}

void SettingsWindow::open(AppState& state) {
  // The window is created only on first use, with the dark theme when the system prefers dark.
  // Every open then syncs it and brings it to the front.
  if (window_.isNull()) create(state.state_store.preferences, state.system_prefers_dark);
  sync(state);
  window_->make_key_and_order_front();
}

void SettingsWindow::sync(AppState& state) {
  // The check on `content_` also covers a retired window, whose handles `close_for_shutdown` has
  // already cleared.
  if (window_.isNull() || content_ == nullptr) return;
  const s::PreferencesPanelView view = s::preferences_panel_view(state.state_store.preferences);
  sync_checked(show_hover_labels_, view.show_hover_labels);
  sync_checked(show_project_column_, view.show_project_column);
  sync_checked(status_line_, view.status_line);
  sync_checked(age_height_line_, view.age_height_line);
  sync_checked(stats_line_, view.stats_line);
  sync_checked(align_trees_, view.align_trees);
  sync_value(poll_interval_, view.poll_interval);
  sync_value(tree_size_, view.tree_size);
  sync_value(spacing_, view.spacing);
  sync_text(poll_interval_value_, view.poll_interval_text);
  sync_text(tree_size_value_, view.tree_size_text);
  sync_text(spacing_value_, view.spacing_text);
  // The three popup-line boxes share one enabling from the view, and their heading label fades by
  // the view's alpha.
  for (QCheckBox* line : {status_line_, age_height_line_, stats_line_}) {
    sync_enabled(line, view.label_lines_enabled);
  }
  sync_alpha(label_content_, view.label_content_alpha);
}

void SettingsWindow::rebuild(AppState& state) {
  if (window_.isNull()) return;
  // Builds everything again for the current theme, then syncs, since `build` alone leaves the
  // check boxes and texts untouched.
  build(Theme::for_dark(state.system_prefers_dark), state.state_store.preferences);
  sync(state);
}

bool SettingsWindow::window_closed(windowing::WindowId window) {
  // Returns false for any other window id, leaving that close to the caller.
  if (window_.isNull() || window_->window_id() != window) return false;
  close_for_shutdown();
  return true;
}

void SettingsWindow::close_for_shutdown() {
  if (window_.isNull()) return;
  // Handles are cleared before the window is retired, so a later `sync` returns early instead of
  // touching retired controls.
  forget_handles();
  retired_.retire(window_);
}

}  // namespace app::qt
