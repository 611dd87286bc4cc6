/*
 * Builds the dashboard control window and keeps it current. The constructor registers the action
 * bodies and the delegate hooks that show or rebuild it. build creates fresh content at a given
 * height, with the header, list panel, footer warning and an optional tutorial card, and stores
 * raw handles to the controls. refresh and tick read AppState and push values into those handles
 * without firing their signals. rebuild_list redraws the list only when the dashboard layer
 * returns a new ListDocument. Old content, old documents and closed windows are hidden now and
 * deleted later, and forget_handles nulls the handles whenever their widgets are replaced.
 */
#include "app/qt/dashboard_window.hpp"

#include <fmt/format.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QUrl>

#include "app/dashboard/hook_install.hpp"
#include "app/dashboard/layout.hpp"
#include "app/dashboard/links.hpp"
#include "app/dashboard/summary.hpp"
#include "app/dashboard/texts.hpp"
#include "app/dashboard/tutorial.hpp"
#include "app/dashboard/visibility_settings.hpp"
#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/orchard/visibility.hpp"
#include "app/pointer/context_menu.hpp"
#include "app/qt/app_menu.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/conversation_row_view.hpp"
#include "app/qt/delegate.hpp"
#include "app/qt/qt_coordinates.hpp"
#include "app/qt/shell.hpp"
#include "app/qt/theme_qt.hpp"
#include "app/shell/main_menu.hpp"

namespace app::qt {

namespace texts = dashboard::texts;
using dashboard::kContentMinHeight;
using dashboard::kContentWidth;
using storage::state_store::AppPreferences;
using theme::Theme;

namespace {

// Widgets changed only when their value differs, and never with signals:
// a sync sends no action.
void sync_checked(QAbstractButton* button, bool checked) {
  // Null is accepted, so a control absent from the current layout, such as the tutorial's when the
  // card is off, is skipped.
  if (button == nullptr || button->isChecked() == checked) return;
  QSignalBlocker block(button);
  button->setChecked(checked);
}

void sync_index(QComboBox* chooser, int index) {
  if (chooser == nullptr || chooser->currentIndex() == index) return;
  QSignalBlocker block(chooser);
  chooser->setCurrentIndex(index);
}

void sync_field(QLineEdit* field, const std::string& text, bool even_when_focused) {
  if (field == nullptr) return;
  // A focused field keeps what the user is typing unless the caller forces the write.
  if (field->hasFocus() && !even_when_focused) return;
  const QString value = QString::fromStdString(text);
  if (field->text() == value) return;
  QSignalBlocker block(field);
  field->setText(value);
}

void sync_text(QLabel* label, const std::string& text) {
  if (label == nullptr) return;
  const QString value = QString::fromStdString(text);
  if (label->text() != value) label->setText(value);
}

void set_alpha(QWidget* widget, double alpha) {
  if (widget == nullptr) return;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  // At full opacity the effect is removed rather than kept at 1.0.
  if (alpha >= 1.0) {
    if (effect != nullptr) widget->setGraphicsEffect(nullptr);
    return;
  }
  if (effect == nullptr) {
    // The widget takes the new effect. An existing effect of another kind fails the cast and is
    // replaced here.
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  if (effect->opacity() != alpha) effect->setOpacity(alpha);
}

QCheckBox* make_toggle(QWidget* parent, std::string_view title, const Rect& frame, double h,
                       const Theme& theme, const theme::Rgba& colour) {
  auto* box = new QCheckBox(parent);
  place(*box, frame, h);
  box->setTristate(false);
  // The box and its gap take about 22 points of the frame.
  set_button_styled_title(*box, title,
                          font_fitting(body_qfont(12.5, 0.3), to_qstring(title), frame.width - 22),
                          colour);
  (void)theme;
  box->show();
  return box;
}

// The tag carries a chooser's chosen index; controls without a value send 0.
ActionSender sender_of(QObject* control, long tag = 0) {
  return ActionSender{control, tag, std::nullopt};
}

QComboBox* make_chooser(QWidget* parent, std::initializer_list<std::string_view> items,
                        const Rect& frame, double h) {
  auto* chooser = new QComboBox(parent);
  place(*chooser, frame, h);
  for (std::string_view item : items) chooser->addItem(to_qstring(item));
  // Starts on the first item; refresh later moves it to the stored choice.
  chooser->setCurrentIndex(0);
  chooser->show();
  return chooser;
}

QLineEdit* make_value_field(QWidget* parent, const Rect& frame, double h) {
  auto* field = new QLineEdit(parent);
  place(*field, frame, h);
  field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field->show();
  return field;
}

// The entry order sets the index that AutoIncludeUnitChanged receives as its tag, and the one
// sync_index is given from the stored unit.
QComboBox* make_unit_chooser(QWidget* parent, const Rect& frame, double h) {
  return make_chooser(parent,
                      {texts::kUnitNames[0], texts::kUnitNames[1], texts::kUnitNames[2],
                       texts::kUnitNames[3], texts::kUnitNames[4]},
                      frame, h);
}

}  // namespace

DashboardWindow::DashboardWindow(QtShell& shell)
    : shell_(shell),
      delegate_(shell.delegate()),
      disabled_hooks_(tracking::claude::hooks::ClaudeHookRuntime::disabled()) {
  // Single-shot and restarted by each resize, it fires once the size has stayed still for
  // resize_settle().
  resize_timer_.setSingleShot(true);
  resize_timer_.setInterval(resize_settle());
  QObject::connect(&resize_timer_, &QTimer::timeout, this, [this] {
    with_app_state([this](AppState& state) {
      // Skips rebuilding when the window has gone, or when the content height equals the height of
      // the last build.
      if (window_.isNull() || content_height() == built_height_) return;
      rebuild(state);
      reapply_snapshot_or_refresh(state);
      refresh(state);
    });
  });
  register_bodies();
  delegate_.show_dashboard = [this](AppState& state) { show(state); };
  // The bool argument is ignored; a themed rebuild happens only while a window exists.
  delegate_.rebuild_themed_windows = [this](AppState& state, bool) {
    if (!window_.isNull()) rebuild(state);
  };
  delegate_.rebuild_after_resize = [this](AppState&, windowing::WindowId id) { resized(id); };
}

DashboardWindow::~DashboardWindow() {
  resize_timer_.stop();
  // A window that was retired already reads null here, and deleting null does nothing.
  delete window_.data();
  // Windows closed after the event loop ended never reached their deletion.
  retired_.delete_remaining();
}

const tracking::claude::hooks::ClaudeHookRuntime& DashboardWindow::hook_runtime(
    const AppState& state) const {
  // When the state carries no runtime, the disabled runtime made in the constructor answers
  // instead.
  return state.hook_runtime ? *state.hook_runtime : disabled_hooks_;
}

void DashboardWindow::fill_hooks(AppHooks& hooks) {
  hooks.update_manager_summary = [this](AppState& state) { refresh(state); };
  // Pushed rather than assigned, so handlers already in the list keep their turn. This one returns
  // true only for the dashboard's own window.
  hooks.closed_window_handlers.push_back(
      [this](AppState& state, windowing::WindowId id) { return window_closed(state, id); });
  hooks.shutdown_control_windows = [this](AppState&) { close_for_shutdown(); };
}

void DashboardWindow::register_bodies() {
  PelorinRaduvurorAppDelegate& d = delegate_;
  d.set_body(ActionId::OpenDashboard, [this](ActionContext& c) { show(c.state); });
  // Install is given a detached-thread runner, while uninstall gets the state's worker sender.
  d.set_body(ActionId::InstallClaudeHooks, [this](ActionContext& c) {
    dashboard::start_hook_install(c.state, hook_runtime(c.state),
                                  dashboard::detached_thread_runner());
  });
  d.set_body(ActionId::UninstallClaudeHooks, [this](ActionContext& c) {
    dashboard::run_hook_uninstall(c.state, hook_runtime(c.state),
                                  dashboard::worker_sender(c.state));
  });
  d.set_body(ActionId::LoadMoreConversations, [](ActionContext& c) {
    dashboard::load_more_conversations(c.state, dashboard::worker_sender(c.state));
  });
  d.set_body(ActionId::ToggleTutorial, [this](ActionContext& c) {
    // ShowDashboard and RebuildDashboard both lead to a rebuild with the card toggled, then a
    // snapshot reapply or refresh, then a control refresh. Nothing leaves the window as it is.
    switch (dashboard::toggle_tutorial(c.state, visible())) {
      case dashboard::TutorialToggleOutcome::Nothing:
        return;
      case dashboard::TutorialToggleOutcome::ShowDashboard:
        show(c.state);
        break;
      case dashboard::TutorialToggleOutcome::RebuildDashboard:
        break;
    }
    if (!window_.isNull()) rebuild(c.state);
    reapply_snapshot_or_refresh(c.state);
    refresh(c.state);
  });
  d.set_body(ActionId::OpenDiscordInvite, [](ActionContext&) {
    if (auto address = dashboard::community_invite_address()) {
      // Without an invite address the action does nothing. StrictMode leaves a malformed address
      // invalid rather than corrected.
      QDesktopServices::openUrl(QUrl(to_qstring(*address), QUrl::StrictMode));
    }
  });
  d.set_body(ActionId::ControlTextDidChange, [](ActionContext& c) {
    // Senders that are not line edits are ignored.
    if (auto* field = qobject_cast<QLineEdit*>(c.sender.object)) {
      dashboard::auto_include_text_changed(c.state, field->text().toStdString());
    }
  });
  d.set_body(ActionId::AutoIncludeValueChanged, [this](ActionContext& c) {
    auto_include_ended(c.state, qobject_cast<QLineEdit*>(c.sender.object));
  });
  d.set_body(ActionId::AutoIncludeUnitChanged,
             [](ActionContext& c) { dashboard::auto_include_unit_changed(c.state, c.sender.tag); });
  d.set_body(ActionId::ApplyVisibilitySettings,
             [](ActionContext& c) { dashboard::apply_visibility_settings(c.state); });
}

void DashboardWindow::auto_include_ended(AppState& state, QLineEdit* field) {
  // A null field counts as empty text.
  std::string typed = field != nullptr ? field->text().toStdString() : std::string();
  const std::string stored = dashboard::auto_include_editing_ended(state, typed);
  // Both editors show the stored value now, the one just edited included.
  sync_field(auto_include_field_, stored, true);
  sync_field(tutorial_field_, stored, true);
}

// --- Building ------------------------------------------------------------------

PelorinRaduvurorControlWindow* DashboardWindow::window() const { return window_.data(); }

bool DashboardWindow::visible() const { return !window_.isNull() && window_->isVisible(); }

double DashboardWindow::content_height() const {
  if (window_.isNull() || window_->centralWidget() == nullptr) return kContentMinHeight;
  // The height never drops below kContentMinHeight, and that minimum is also used when there is no
  // window or content yet.
  return std::max<double>(window_->centralWidget()->height(), kContentMinHeight);
}

void DashboardWindow::create(const std::string& display_name, const AppPreferences& preferences,
                             bool dark) {
  // Only one window at a time; a second call while it exists does nothing.
  if (!window_.isNull()) return;
  auto* window = new PelorinRaduvurorControlWindow(delegate_);
  window_ = window;
  window->setWindowTitle(QString::fromStdString(display_name));
  window->setObjectName(QStringLiteral("dashboard"));
  build(Theme::for_dark(dark), display_name, preferences, kContentMinHeight);
  // The menu bar's height is added so the content still gets the minimum height. A 24-high bar
  // makes the window kContentMinHeight + 24 tall.
  const int bar = window->menuBar() != nullptr ? window->menuBar()->sizeHint().height() : 0;
  window->resize(static_cast<int>(kContentWidth), static_cast<int>(kContentMinHeight) + bar);
  // A position hint; the window manager has the last word.
  window->move(36, 36);
  // Marks a full refresh as owed. refresh clears the mark only when it runs with the window
  // visible, and tick keeps calling it until then.
  refresh_pending_ = true;
  window->make_key_and_order_front();
}

void DashboardWindow::show(AppState& state) {
  if (window_.isNull()) {
    create(state.display_name, state.state_store.preferences, state.system_prefers_dark);
  }
  // Ages are recomputed whenever the dashboard comes back.
  state.conversation_list_dirty = true;
  if (!window_->isVisible()) window_->show();
  refresh(state);
  window_->make_key_and_order_front();
}

void DashboardWindow::order_out() {
  if (!window_.isNull()) window_->hide();
}

// Uses the current content height rather than the minimum, so a resized window keeps its size
// through a rebuild.
void DashboardWindow::rebuild(AppState& state) {
  if (window_.isNull()) return;
  build(Theme::for_dark(state.system_prefers_dark), state.display_name,
        state.state_store.preferences, content_height());
  // The new controls start from the state, and the list from its seeds.
  state.conversation_list_dirty = true;
  // The row ids belonged to the rows of the old document; clearing them makes the next list build
  // start from nothing.
  state.conversation_row_ids.clear();
}

void DashboardWindow::build(const Theme& theme, const std::string& title,
                            const AppPreferences& preferences, double height) {
  ++rebuilds_;
  // Clears every handle and the render cache before any new widget is made. Controls left out of
  // this layout, such as the tutorial's when the card is off, stay null.
  forget_handles();
  built_height_ = height;
  built_dark_ = theme.dark;
  window_->setPalette(theme_palette(theme));
  window_->setWindowTitle(QString::fromStdString(title));
  // The content has no parent until setCentralWidget makes the window its owner.
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("dashboardContent"));
  content->setAutoFillBackground(true);
  content->setPalette(theme_palette(theme));
  // The width is fixed at kContentWidth, while the height may range from the minimum up to
  // kContentMaxHeight.
  content->setMinimumSize(static_cast<int>(kContentWidth), static_cast<int>(kContentMinHeight));
  content->setMaximumSize(static_cast<int>(kContentWidth),
                          static_cast<int>(dashboard::kContentMaxHeight));
  content->resize(static_cast<int>(kContentWidth), static_cast<int>(height));
  content_ = content;
  build_static_content(theme, title, height);
  attach_controls(theme, preferences, height);
  // The old content may hold the control whose action led here (the
  // tutorial's "Close"): it goes once that action is over.
  discard_later(window_->takeCentralWidget());
  window_->setCentralWidget(content);
}

void DashboardWindow::forget_handles() {
  content_ = nullptr;
  settings_pill_ = orchard_pill_ = tutorial_link_ = tutorial_close_ = nullptr;
  hide_toggle_ = interactive_toggle_ = tutorial_interactive_ = nullptr;
  pointer_tool_ = tutorial_pointer_tool_ = unit_chooser_ = tutorial_unit_ = nullptr;
  hook_status_ = summary_ = warning_ = counter_ = hook_note_ = nullptr;
  warning_full_.clear();
  warning_details_.clear();
  scroll_ = nullptr;
  document_ = list_header_ = card_ = nullptr;
  decrease_ = increase_ = apply_button_ = install_button_ = tutorial_apply_ = nullptr;
  auto_include_field_ = tutorial_field_ = nullptr;
  cache_.reset_render();
}

// Frame y values count up from the bottom of an area of height h, the conversion build_document
// undoes for its top-down document. Items at h - 74 therefore stay a fixed distance below the top
// whatever the height.
void DashboardWindow::build_static_content(const Theme& theme, const std::string&, double h) {
  new SkyHeader(content_, theme, kContentWidth, h, dashboard::kSkyHeaderHeight);
  make_themed_label(content_, texts::kTitle, {78, h - 30, 320, 20}, h, display_qfont(14),
                    theme.primary_text);
  QPushButton* settings =
      make_pill_button(content_, texts::kSettings, {16, h - 74, 100, 26}, h, theme);
  QPushButton* orchard =
      make_pill_button(content_, texts::kOrchard, {124, h - 74, 80, 26}, h, theme);
  QObject::connect(settings, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::OpenPreferences); });
  QObject::connect(orchard, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::OpenSavedOrchard); });
  // The footer band starts at y 0, the bottom, and spans the full width.
  add_filled_view(content_, {0, 0, kContentWidth, dashboard::kFooterHeight}, h,
                  theme.footer_background, 0.0);
}

void DashboardWindow::attach_controls(const Theme& theme, const AppPreferences& prefs, double h) {
  hide_toggle_ = make_toggle(content_, texts::kHideFromScreenshots, {224, h - 73, 236, 24}, h,
                             theme, theme.primary_text);
  QObject::connect(hide_toggle_, &QCheckBox::clicked, this, [this] {
    // A click goes through the delegate's action with the box as sender. The box's own check and
    // its copy in the card are then set by refresh.
    delegate_.perform(ActionId::ToggleHideTreesInScreenCapture, sender_of(hide_toggle_));
  });
  interactive_toggle_ = make_toggle(content_, texts::kInteractiveMode, {468, h - 73, 178, 24}, h,
                                    theme, theme.primary_text);
  QObject::connect(interactive_toggle_, &QCheckBox::clicked, this, [this] {
    delegate_.perform(ActionId::ToggleInteractableTrees, sender_of(interactive_toggle_));
  });
  QLabel* tool_label = make_themed_label(content_, texts::kDoubleClickTree, {656, h - 69, 148, 17},
                                         h, body_qfont(12, 0.23), theme.secondary_text);
  tool_label->setAlignment(Qt::AlignCenter);
  pointer_tool_ =
      make_chooser(content_, {texts::kWateringCan, texts::kHairDryer}, {812, h - 75, 152, 26}, h);
  tool_label->setBuddy(pointer_tool_);
  // activated fires only for user choices, not for the blocked programmatic syncs.
  QObject::connect(pointer_tool_, &QComboBox::activated, this, [this](int index) {
    delegate_.perform(ActionId::PointerToolChanged, sender_of(pointer_tool_, index));
  });
  hook_status_ = make_themed_label(content_, texts::kHooksChecking, {18, h - 98, 944, 16}, h,
                                   body_qfont(12, 0.23), theme.secondary_text);
  // Placed outside the content (y -40) and hidden; refresh still keeps its text in step.
  summary_ = make_themed_label(content_, "", {0, -40, 10, 10}, h, body_qfont(12, 0.23),
                               theme.secondary_text);
  summary_->hide();

  create_list_panel(theme, prefs.tutorial_visible, prefs.show_project_column, h);

  warning_ =
      make_themed_label(content_, "", {16, 7, 948, 18}, h, body_qfont(12, 0.23), theme.footer_text);
  warning_->setObjectName(QStringLiteral("warning"));
  // The filter turns a click on this line into its tool tip; see eventFilter.
  warning_->installEventFilter(this);

  // The card is built only when the preference asks for it; otherwise its handles stay null.
  if (prefs.tutorial_visible) add_tutorial_card(theme, h);

  // Tab follows the reading order: header, tutorial card, then the list.
  QWidget* order[] = {hide_toggle_,        interactive_toggle_,    pointer_tool_,
                      install_button_,     tutorial_field_,        tutorial_unit_,
                      tutorial_apply_,     tutorial_pointer_tool_, tutorial_interactive_,
                      auto_include_field_, unit_chooser_,          decrease_,
                      increase_,           apply_button_,          scroll_};
  // Null entries are skipped, so the tab chain closes up over controls this layout did not build.
  QWidget* previous = nullptr;
  for (QWidget* widget : order) {
    if (widget == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

void DashboardWindow::create_list_panel(const Theme& theme, bool tutorial, bool project_column,
                                        double h) {
  // list_base moves the panel according to whether the tutorial card takes room.
  const double base = dashboard::list_base(h, tutorial);
  make_themed_label(content_, texts::kConversations, {16, base + 66, 300, 24}, h, display_qfont(16),
                    theme.heading_text);
  QLabel* showing =
      make_themed_label(content_, texts::kShowingPinnedPlusLast, {330, base + 72, 202, 16}, h,
                        body_qfont(12, 0.23), theme.muted_text);
  showing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto_include_field_ = make_value_field(content_, {540, base + 67, 44, 24}, h);
  auto_include_field_->setAccessibleName(to_qstring(texts::kShowingPinnedPlusLast));
  unit_chooser_ = make_unit_chooser(content_, {588, base + 66, 94, 26}, h);
  counter_ = make_themed_label(content_, texts::kCounterPlaceholder, {690, base + 72, 130, 16}, h,
                               body_qfont(12, 0.23), theme.body_text);
  counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  decrease_ = make_round_glyph_button(content_, texts::kMinus, texts::kDecreaseName,
                                      {830, base + 68, 23, 23}, h, theme);
  increase_ = make_round_glyph_button(content_, texts::kPlus, texts::kIncreaseName,
                                      {861, base + 68, 23, 23}, h, theme);
  apply_button_ = make_pill_button(content_, texts::kApply, {894, base + 67, 70, 25}, h, theme);
  list_header_ = new QWidget(content_);
  place(*list_header_, {20, base + 26, 940, 20}, h);
  populate_header(list_header_, theme, project_column);
  list_header_->show();

  scroll_ = new QScrollArea(content_);
  place(*scroll_, dashboard::list_scroll_frame(h, tutorial), h);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not resizable: the document keeps the size build_document gives it, and the viewport scrolls
  // over it.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  // Strong focus lets the list take the keyboard, which sync_tutorial_controls relies on.
  scroll_->setFocusPolicy(Qt::StrongFocus);
  auto* document = new QWidget();
  // An empty document 120 high until the first list build replaces it.
  document->resize(static_cast<int>(dashboard::kDocumentWidth), 120);
  document->setAutoFillBackground(false);
  scroll_->setWidget(document);
  document_ = document;
  scroll_->show();

  QObject::connect(decrease_, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::DecreaseVisibleTreeCount); });
  QObject::connect(increase_, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::IncreaseVisibleTreeCount); });
  QObject::connect(apply_button_, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::ApplyVisibilitySettings); });
  for (QLineEdit* field : {auto_include_field_}) {
    QObject::connect(field, &QLineEdit::textEdited, this, [this, field] {
      delegate_.perform(ActionId::ControlTextDidChange, sender_of(field));
    });
    QObject::connect(field, &QLineEdit::editingFinished, this, [this, field] {
      delegate_.perform(ActionId::AutoIncludeValueChanged, sender_of(field));
    });
  }
  QComboBox* unit = unit_chooser_;
  QObject::connect(unit, &QComboBox::activated, this, [this, unit](int index) {
    delegate_.perform(ActionId::AutoIncludeUnitChanged, sender_of(unit, index));
  });
}

void DashboardWindow::populate_header(QWidget* header, const Theme& theme, bool project_column) {
  struct Column {
    std::string_view title;
    double x;
    double width;
  };
  std::vector<Column> columns;
  if (project_column) columns.push_back({"Project", 18, 120});
  // Without the project column the title starts at 18 and widens from 212 to 342. In both cases it
  // ends at 360, where Chat Modified begins after a 10-point gap.
  columns.push_back({"Title", project_column ? 148.0 : 18.0, project_column ? 212.0 : 342.0});
  columns.push_back({"Chat Modified", 370, 88});
  columns.push_back({"Tokens", 468, 70});
  columns.push_back({"Flags", 548, 88});
  columns.push_back({"On screen", 646, 100});
  columns.push_back({"Status", 756, 150});
  for (const Column& column : columns) {
    // Header labels are placed within the header's own area, 20 high.
    make_themed_label(header, column.title, {column.x, 0, column.width, 16}, 20,
                      body_qfont(11, 0.3), theme.muted_text);
  }
}

void DashboardWindow::add_tutorial_card(const Theme& theme, double h) {
  card_ = add_filled_view(content_, dashboard::tutorial_card_frame(h), h, theme.card_fill, 10.0);
  // Controls inside the card are placed in the card's own area, 343 high, not in the content's.
  const double ch = 343.0;
  const auto& paragraphs = dashboard::tutorial_paragraphs();
  auto paragraph = [&](std::size_t i) {
    make_mixed_label(card_, paragraphs[i].runs, paragraphs[i].frame, ch, theme.body_text,
                     theme.heading_text, 13.5);
  };
  // Paragraphs and their controls are created in reading order, which also fixes the order in
  // which they stack.
  paragraph(0);
  install_button_ = make_pill_button(card_, "Install hooks", {762, 304, 160, 25}, ch, theme);
  QObject::connect(install_button_, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::InstallClaudeHooks); });
  hook_note_ = make_themed_label(card_, "", {662, 288, 260, 14}, ch, body_qfont(10.5, 0.23),
                                 theme.body_text);
  hook_note_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  paragraph(1);
  tutorial_pointer_tool_ =
      make_chooser(card_, {texts::kWateringCan, texts::kHairDryer}, {18, 186, 140, 26}, ch);
  QComboBox* tool = tutorial_pointer_tool_;
  QObject::connect(tool, &QComboBox::activated, this, [this, tool](int index) {
    delegate_.perform(ActionId::PointerToolChanged, sender_of(tool, index));
  });
  tutorial_interactive_ = make_toggle(card_, texts::kInteractiveMode, {170, 187, 178, 24}, ch,
                                      theme, theme.heading_text);
  QCheckBox* interactive = tutorial_interactive_;
  QObject::connect(interactive, &QCheckBox::clicked, this, [this, interactive] {
    delegate_.perform(ActionId::ToggleInteractableTrees, sender_of(interactive));
  });
  paragraph(2);
  tutorial_field_ = make_value_field(card_, {348, 265, 44, 24}, ch);
  tutorial_field_->setAccessibleName(QStringLiteral("Show trees from the last"));
  QLineEdit* field = tutorial_field_;
  QObject::connect(field, &QLineEdit::textEdited, this, [this, field] {
    delegate_.perform(ActionId::ControlTextDidChange, sender_of(field));
  });
  QObject::connect(field, &QLineEdit::editingFinished, this, [this, field] {
    delegate_.perform(ActionId::AutoIncludeValueChanged, sender_of(field));
  });
  tutorial_unit_ = make_unit_chooser(card_, {396, 264, 94, 26}, ch);
  QComboBox* unit = tutorial_unit_;
  QObject::connect(unit, &QComboBox::activated, this, [this, unit](int index) {
    delegate_.perform(ActionId::AutoIncludeUnitChanged, sender_of(unit, index));
  });
  tutorial_apply_ = make_pill_button(card_, texts::kApply, {496, 264, 70, 25}, ch, theme);
  QObject::connect(tutorial_apply_, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::ApplyVisibilitySettings); });
  paragraph(3);
  paragraph(4);
  paragraph(5);
  const auto address = dashboard::community_invite_address();
  // The help line and its link button appear only when tutorial_help_line returns a line for the
  // address.
  if (const auto help = dashboard::tutorial_help_line(address)) {
    make_mixed_label(card_, help->runs, help->frame, ch, theme.body_text, theme.heading_text, 13.5);
    const QFont link_font = body_qfont(13.5, 0.3);
    // The link starts 25 points after the width of the first run in the 0.23-tracked font. A run
    // 200 points wide puts it at x = 225.
    const double x =
        QFontMetrics(body_qfont(13.5, 0.23)).horizontalAdvance(to_qstring(help->runs[0].text)) + 25;
    QPushButton* link = tutorial_link_ =
        make_link_button(card_, *address, {x, 46, 190, 22}, ch, link_font, theme.muted_text);
    QObject::connect(link, &QPushButton::clicked, this,
                     [this] { delegate_.perform(ActionId::OpenDiscordInvite); });
  }
  QLabel* reopen = make_themed_label(card_, texts::kReopenTutorial, {18, 19, 812, 17}, ch,
                                     body_qfont(12.5, 0.23), theme.body_text);
  reopen->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPushButton* close = tutorial_close_ =
      make_pill_button(card_, texts::kClose, {842, 15, 80, 25}, ch, theme);
  // Close runs ToggleTutorial, which rebuilds the content while this click is still running; build
  // defers the old content's deletion for that reason.
  QObject::connect(close, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::ToggleTutorial); });
}

// --- Refreshing ------------------------------------------------------------------

void DashboardWindow::sync_toggles(
    AppState& state, const tracking::claude::hooks::ClaudeHookInstallationStatus& status) {
  const auto& prefs = state.state_store.preferences;
  sync_checked(interactive_toggle_, prefs.interactable_trees);
  // Both interactive toggles follow the same preference.
  sync_checked(tutorial_interactive_, prefs.interactable_trees);
  // The menu's items follow the same switches.
  const settings::AppMenuState menu =
      settings::app_menu_state(prefs, status, dashboard::hook_install_running(state));
  sync_checked(hide_toggle_, menu.hide_trees_from_screenshots_checked);
  if (hide_toggle_ != nullptr) {
    if (hide_toggle_->isEnabled() != menu.hide_trees_from_screenshots_enabled) {
      hide_toggle_->setEnabled(menu.hide_trees_from_screenshots_enabled);
    }
    // Its text keeps the theme's colour: dimmed, it reads as unavailable.
    set_alpha(hide_toggle_,
              menu.hide_trees_from_screenshots_enabled ? 1.0 : dashboard::kApplyDimmedAlpha);
    const QString tip = to_qstring(menu.screenshot_item_tool_tip);
    if (hide_toggle_->toolTip() != tip) hide_toggle_->setToolTip(tip);
  }
  // Runs from both branches of refresh, so the menu stays in step even while the dashboard is
  // hidden.
  apply_app_menu_state(delegate_, menu);
}

void DashboardWindow::sync_apply_buttons(AppState& state) {
  // The two Apply buttons are enabled and fully opaque only while a visibility change is pending.
  const bool pending = dashboard::visibility_apply_pending(state);
  for (QPushButton* button : {apply_button_, tutorial_apply_}) {
    if (button == nullptr) continue;
    if (button->isEnabled() != pending) button->setEnabled(pending);
    set_alpha(button, pending ? 1.0 : dashboard::kApplyDimmedAlpha);
  }
}

void DashboardWindow::sync_pointer_tool_choosers() {
  // The tool's value is used directly as the index into the items added as watering can, then hair
  // dryer.
  const int index = static_cast<int>(delegate_.motion().pointer_tool);
  sync_index(pointer_tool_, index);
  sync_index(tutorial_pointer_tool_, index);
}

void DashboardWindow::sync_tutorial_controls(
    AppState& state, const tracking::claude::hooks::ClaudeHookInstallationStatus& status) {
  const auto& prefs = state.state_store.preferences;
  sync_pointer_tool_choosers();
  sync_checked(tutorial_interactive_, prefs.interactable_trees);
  // The field is not forced while focused, unlike after editing ends, when both fields are
  // overwritten.
  sync_field(tutorial_field_, fmt::format("{}", prefs.auto_include_value), false);
  sync_index(tutorial_unit_, static_cast<int>(prefs.auto_include_unit));
  // The install controls exist only in the card, so the rest needs both handles.
  if (card_ == nullptr || install_button_ == nullptr) return;
  const Theme theme = Theme::for_dark(state.system_prefers_dark);
  const dashboard::InstallButtonState button =
      dashboard::install_button_state(status, dashboard::hook_install_running(state));
  // Restyled only when the title text changes. Its colour is body text once the install is
  // complete and heading text otherwise.
  if (install_button_->text() != to_qstring(button.title)) {
    set_button_styled_title(*install_button_, button.title, body_qfont(12.5, 0.3),
                            button.complete ? theme.body_text : theme.heading_text);
  }
  if (install_button_->isEnabled() != button.enabled) {
    // Qt hands the focus of a widget it disables to the next one in the tab
    // chain: here the tutorial's window field, whose selected text the next
    // key would replace. The conversation list takes it instead; keys there
    // only move through the list.
    if (!button.enabled && install_button_->hasFocus() && scroll_ != nullptr) {
      scroll_->setFocus(Qt::OtherFocusReason);
    }
    install_button_->setEnabled(button.enabled);
  }
  set_alpha(install_button_, button.alpha);
  sync_text(hook_note_, std::string(button.note));
}

void DashboardWindow::set_warning_text(const std::string& text, const std::string& details) {
  if (warning_ == nullptr) return;
  // The tool tip and the line are cached separately, so each is rewritten only when its own input
  // changes.
  if (details != warning_details_) {
    warning_->setToolTip(plain_tool_tip(details));
    warning_details_ = details;
  }
  if (text == warning_full_) return;
  warning_full_ = text;
  QString line = QString::fromStdString(text);
  // Newlines become spaces, then the line is elided to the label's width at this moment. Repeating
  // the same text returns early above.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  warning_->setText(
      QFontMetrics(warning_->font()).elidedText(line, Qt::ElideRight, warning_->width()));
}

bool DashboardWindow::eventFilter(QObject* watched, QEvent* event) {
  // A click on the footer shows what hovering shows: the whole line and the
  // warnings, for those who do not wait for a tool tip.
  if (watched == warning_ && warning_ != nullptr && event->type() == QEvent::MouseButtonRelease &&
      !warning_->toolTip().isEmpty()) {
    // Returning true stops the release here.
    QToolTip::showText(QCursor::pos(), warning_->toolTip(), warning_);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void DashboardWindow::refresh(AppState& state) {
  const bool shown = visible();
  sync_apply_buttons(state);
  const auto status = hook_runtime(state).installation_status();
  // While hidden, only the Apply buttons and the toggles (and through them the menu) are synced.
  // Everything else waits, and refresh_pending_ stays as it was.
  if (!shown) {
    sync_toggles(state, status);
    return;
  }
  refresh_pending_ = false;
  const dashboard::DashboardTexts texts = dashboard::dashboard_texts(state, status.summary());
  sync_text(hook_status_, texts.hook_status_line);
  sync_text(summary_, texts.summary);
  set_warning_text(texts.status_line, texts.status_details);
  const QString title = QString::fromStdString(texts.window_title);
  if (window_->windowTitle() != title) window_->setWindowTitle(title);
  sync_toggles(state, status);
  sync_tutorial_controls(state, status);
  rebuild_list(state);
}

void DashboardWindow::rebuild_list(AppState& state) {
  // scroll_ is null after a close or shutdown until the next build.
  if (scroll_ == nullptr) return;
  const dashboard::CounterRow row = dashboard::counter_row(state);
  sync_text(counter_, row.counter_text);
  // The counter buttons are built together with scroll_, so they exist past the check above.
  if (decrease_->isEnabled() != row.decrease_enabled) decrease_->setEnabled(row.decrease_enabled);
  if (increase_->isEnabled() != row.increase_enabled) increase_->setEnabled(row.increase_enabled);
  sync_field(auto_include_field_, row.value_text, false);
  sync_index(unit_chooser_, row.unit_index);

  const double offset = scroll_->verticalScrollBar()->value();
  const double height = scroll_->viewport()->height();
  // A document comes back only when the list must be redrawn; otherwise the current rows stay.
  if (auto document = dashboard::refresh_conversation_list(state, cache_, offset, height)) {
    build_document(state, *document);
  }
}

void DashboardWindow::build_document(AppState& state, const dashboard::ListDocument& list) {
  const Theme theme = Theme::for_dark(state.system_prefers_dark);
  const double content_height = list.geometry.content_height;
  auto* document = new QWidget();
  document->setAutoFillBackground(false);
  document->resize(static_cast<int>(dashboard::kDocumentWidth), static_cast<int>(content_height));
  // The empty-list message takes the palette's placeholder-text colour.
  const QColor secondary = window_->palette().color(QPalette::PlaceholderText);
  if (list.empty()) {
    auto* label = new QLabel(QString::fromUtf8(dashboard::kNoConversations.data()), document);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(8, 20, 908, 22);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
  }
  const bool project = list.show_project_column;
  // Looked up once per build and shared by every pinned row.
  const QIcon pin_icon = QIcon::fromTheme(QStringLiteral("pin"));
  for (const dashboard::BuiltRow& built : list.rows) {
    const dashboard::ConversationRowModel& m = built.model;
    auto* row = new PelorinRaduvurorConversationRowView(document, built.index);
    // Rows stack at index × kRowHeight. With rows 36 high, row 3 starts at y 108.
    row->setGeometry(0, static_cast<int>(built.index * dashboard::kRowHeight),
                     static_cast<int>(dashboard::kDocumentWidth),
                     static_cast<int>(dashboard::kRowHeight));
    row->apply_chrome(to_qcolor(theme.selected_row_fill), m.selected, m.hidden);
    // The callbacks go through this and receive only the index, because the list may be rebuilt
    // during them.
    row->on_click = [this](std::uint64_t index, int count) { row_clicked(index, count); };
    row->on_right_click = [this](std::uint64_t index) { row_right_clicked(index); };
    const double rh = dashboard::kRowHeight;
    // Value labels are 18 high, centred by starting at (rh - 18) / 2.
    auto value_label = [&](const std::string& text, double x, double width) {
      make_themed_label(row, text, {x, (rh - 18) / 2, width, 18}, rh, body_qfont(12.5, 0.23),
                        theme.body_text);
    };
    if (project) value_label(m.project_text, 18, 120);
    QLabel* title = make_themed_label(row, m.title_text,
                                      {project ? 148.0 : 18.0, 9, project ? 212.0 : 342.0, 18}, rh,
                                      body_qfont(13, 0.3), theme.heading_text);
    title->setTextFormat(Qt::PlainText);
    set_elided_text(*title, m.title_text);
    title->setToolTip(plain_tool_tip(m.title_text));
    value_label(m.modified_text, 370, 88);
    value_label(m.tokens_text, 468, 70);
    // The flags column starts at 548. A pin takes 18 points, so a pinned row's Hidden badge moves
    // to 566.
    double flag_x = 548;
    if (m.pinned) {
      auto* pin = new QLabel(row);
      pin->setObjectName(QStringLiteral("pin"));
      place(*pin, {flag_x, 12, 12, 12}, rh);
      pin->setPixmap(pin_pixmap(pin_icon, theme.on_screen_accent, 12));
      pin->show();
      flag_x += 18;
    }
    if (m.hidden) {
      QLabel* badge = make_themed_label(row, texts::kHidden, {flag_x, 9, 48, 18}, rh,
                                        body_qfont(11, 0.23), theme.body_text);
      badge->setAlignment(Qt::AlignCenter);
      badge->setAutoFillBackground(false);
      badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 9px;")
                               .arg(css_colour(theme.card_fill)));
    }
    if (m.on_screen) {
      add_dot(row, theme.on_screen_accent, 649.5, rh - 18, 7, rh);
      make_themed_label(row, texts::kOnScreen, {659, 9, 87, 18}, rh, body_qfont(12, 0.23),
                        theme.body_text);
    }
    add_dot(row, theme::palette_dot(theme, m.palette), 760, rh - 18, 8, rh);
    // Every backend other than Claude is labelled Codex.
    const bool claude = m.backend == domain::session::SessionBackend::Claude;
    make_two_tone_label(
        row, claude ? "Claude" : "Codex", claude ? theme.claude_accent : theme.codex_accent,
        fmt::format(" \u00b7 {}", m.status_label), theme::palette_text(theme, m.palette),
        body_qfont(12.5, 0.23), {771, 9, 135, 18}, rh);
    row->show();
  }
  if (list.geometry.more) {
    // y is where the shown rows end, measured from the top of the document.
    const double y = static_cast<double>(list.geometry.shown) * dashboard::kRowHeight;
    // The document is top-down: these frames are given from its top.
    QLabel* count = make_themed_label(document,
                                      fmt::format("Showing {} of {} recent conversations",
                                                  list.geometry.shown, list.geometry.total),
                                      {18, content_height - (y + 15) - 18, 280, 18}, content_height,
                                      body_qfont(12, 0.23), theme.muted_text);
    (void)count;
    QPushButton* more =
        make_pill_button(document, texts::kLoadMore, {794, content_height - (y + 10) - 26, 110, 26},
                         content_height, theme);
    QObject::connect(more, &QPushButton::clicked, this,
                     [this] { delegate_.perform(ActionId::LoadMoreConversations); });
  }
  // The old document may hold the row whose press led here: it goes later.
  discard_later(scroll_->takeWidget());
  // The scroll area now owns the new document.
  scroll_->setWidget(document);
  document_ = document;
  document->show();
  // The size first, then the clamped offset.
  scroll_->verticalScrollBar()->setRange(
      0, std::max(0, static_cast<int>(content_height) - scroll_->viewport()->height()));
  // setValue clamps to the range just set, so an offset past the end lands at the bottom.
  scroll_->verticalScrollBar()->setValue(static_cast<int>(list.geometry.offset));
}

void DashboardWindow::row_clicked(std::uint64_t row, int click_count) {
  with_app_state([&](AppState& state) {
    row_click_for_session(state, static_cast<std::int64_t>(row), click_count);
  });
}

void DashboardWindow::row_right_clicked(std::uint64_t row) {
  std::optional<ContextMenuModel> menu;
  with_app_state([&](AppState& state) {
    // Only the menu model is built while the state is held; showing it waits until the borrow is
    // over.
    menu = build_context_menu(row_menu_state_for_session(state, static_cast<std::int64_t>(row)));
  });
  // After the borrow ended.
  if (menu) shell_.show_context_menu(*menu, to_screen_points(QPointF(QCursor::pos())));
}

void DashboardWindow::tick(AppState& state) {
  // Hook-install results and the screenshot state are collected on every tick, even while the
  // dashboard is hidden.
  dashboard::collect_hook_install(state, dashboard::worker_sender(state));
  dashboard::refresh_screenshot_state(screenshots_,
                                      state.state_store.preferences.hide_trees_in_screen_capture,
                                      state.clock.now(), detector_);
  // Copied into the state so the rest of the program sees whether trees are hidden for a capture.
  state.trees_hidden_for_screenshot = screenshots_.trees_hidden;
  if (!visible()) return;
  sync_pointer_tool_choosers();
  // An owed full refresh comes first and already rebuilds the list.
  if (refresh_pending_) {
    refresh(state);
    return;
  }
  dashboard::mark_dirty_when_ages_stale(state, cache_);
  // The list is rebuilt when it is marked dirty (ages gone stale included), or when scrolling has
  // left what the cache rendered.
  if (state.conversation_list_dirty ||
      (scroll_ != nullptr &&
       dashboard::scroll_needs_rebuild(cache_, scroll_->verticalScrollBar()->value(),
                                       scroll_->viewport()->height()))) {
    rebuild_list(state);
  }
}

bool DashboardWindow::window_closed(AppState& state, windowing::WindowId window) {
  // Answers false for any other window, so the next handler in the list gets its turn.
  if (window_.isNull() || window_->window_id() != window) return false;
  // Cleared before anything below can look at it; deleted once this close is over.
  retired_.retire(window_);
  forget_handles();
  // A rebuilt window starts with no row ids and a list marked for rebuilding.
  state.conversation_row_ids.clear();
  state.conversation_list_dirty = true;
  return true;
}

void DashboardWindow::resized(windowing::WindowId window) {
  if (window_.isNull() || window_->window_id() != window) return;
  // Each resize restarts the timer, so a drag leads to one rebuild once it stops.
  resize_timer_.start();
}

void DashboardWindow::close_for_shutdown() {
  resize_timer_.stop();
  if (window_.isNull()) return;
  // Any retired windows the loop never deleted go in the destructor's delete_remaining.
  forget_handles();
  retired_.retire(window_);
}

}  // namespace app::qt
