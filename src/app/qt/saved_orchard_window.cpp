/*
 * Builds and drives the saved-orchard control window in Qt. The window has a header with a
 * tutorial toggle and background and pointer-tool popups, an optional tutorial card, a rounded
 * viewer box in which the organism renderer draws, a horizontal scroller and a list of saved
 * trees. Construction registers the action bodies and wraps the delegate's theme and resize
 * rebuild hooks; after that, actions arrive through delegate_.perform, and the tick hooks call
 * sync and then render. Layout changes rebuild everything: rebuild_content resets
 * state.saved_orchard_panel and build_content makes a new central widget, while sync reconciles
 * the small controls and the list each tick. Replaced widgets go to discard_later and a closed
 * window to retired_, so they are not deleted from inside the callbacks that replace them.
 */
#include "app/qt/saved_orchard_window.hpp"

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionMenuItem>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/delegate.hpp"
#include "app/qt/qt_coordinates.hpp"
#include "app/qt/shell.hpp"
#include "app/qt/theme_qt.hpp"
#include "app/saved_orchard_panel/saving.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "app/saved_orchard_panel/window.hpp"
#include "app/startup/organism_scene_renderer.hpp"

namespace app::qt {

namespace sop = saved_orchard_panel;
using theme::Theme;

namespace {

// Maps 0-255 channels to Qt's 0-1 floats, e.g. 255 becomes 1.0 and 128 about 0.502. Alpha is
// always fully opaque.
QColor rgb(const sop::Rgb& colour) {
  return QColor::fromRgbF(static_cast<float>(colour.r / 255.0),
                          static_cast<float>(colour.g / 255.0),
                          static_cast<float>(colour.b / 255.0), 1.0f);
}

// Copies the panel's text runs into the dashboard run type that make_mixed_label draws, keeping
// their order and emphasis.
std::vector<dashboard::TextRun> runs_of(const std::vector<sop::TextRun>& runs) {
  std::vector<dashboard::TextRun> out;
  out.reserve(runs.size());
  for (const sop::TextRun& run : runs) out.push_back({run.text, run.emphasised});
  return out;
}

// Done, and any value the switch does not list, both fall through to the Done palette.
theme::StatePalette palette_of(sop::SeasonTone tone) {
  switch (tone) {
    case sop::SeasonTone::Active:
      return theme::StatePalette::Active;
    case sop::SeasonTone::Needs:
      return theme::StatePalette::Needs;
    case sop::SeasonTone::Waiting:
      return theme::StatePalette::Waiting;
    case sop::SeasonTone::Done:
      break;
  }
  return theme::StatePalette::Done;
}

// Items are added in the order given, so an item's index is its position in the list; callers set
// currentIndex straight from stored values on that basis.
QComboBox* make_popup(QWidget* parent, std::initializer_list<std::string_view> items,
                      const Rect& frame, double h) {
  auto* popup = new QComboBox(parent);
  place(*popup, frame, h);
  for (std::string_view item : items) popup->addItem(to_qstring(item));
  popup->show();
  return popup;
}

// Skips null popups and indices already shown. The signal blocker keeps the programmatic change
// from reaching listeners, so only a user's choice sends an action.
void sync_index(QComboBox* popup, int index) {
  if (popup == nullptr || popup->currentIndex() == index) return;
  const QSignalBlocker quiet(popup);
  popup->setCurrentIndex(index);
}

// Stored as applied_background after each build, so the next apply_background goes on to paint
// unless background_index gives this same value.
constexpr std::uint8_t kNoBackground = 3;

// Draws the menu's destructive items in the system's red: a menu item has no
// colour of its own in Qt, so the menu's style paints those titles.
class DestructiveItemStyle : public QProxyStyle {
 public:
  // Titles are matched exactly, so every item that shares a destructive title is drawn red.
  explicit DestructiveItemStyle(QStringList titles) : titles_(std::move(titles)) {}

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // Only CE_MenuItem elements whose text is in titles_ are redrawn, from a copy of the option
    // with all three text roles set to red; every other control goes to the base style unchanged.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuItem && item != nullptr && titles_.contains(item->text)) {
      QStyleOptionMenuItem red(*item);
      const QColor system_red(255, 59, 48);
      red.palette.setColor(QPalette::Text, system_red);
      red.palette.setColor(QPalette::ButtonText, system_red);
      red.palette.setColor(QPalette::WindowText, system_red);
      QProxyStyle::drawControl(element, &red, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

 private:
  QStringList titles_;
};

}  // namespace

// --- Viewer box ----------------------------------------------------------------

SavedOrchardViewerBox::SavedOrchardViewerBox(QWidget* parent) : QWidget(parent) {
  // Not opaque, so Qt paints what lies behind the box first; the mask and the clip give the box
  // its rounded corners.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Repaints only when the value actually changes.
void SavedOrchardViewerBox::set_background(std::uint8_t background) {
  if (background_ == background) return;
  background_ = background;
  update();
}

// The mask is rebuilt on every resize so the corners follow the new size. Its polygon edge is
// hard; the clip path in paintEvent draws the smooth edge inside it.
void SavedOrchardViewerBox::resizeEvent(QResizeEvent* event) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), sop::kViewerCornerRadius, sop::kViewerCornerRadius);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  QWidget::resizeEvent(event);
}

void SavedOrchardViewerBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), sop::kViewerCornerRadius, sop::kViewerCornerRadius);
  painter.setClipPath(clip);
  // Values 1 and 2 pick the dark and light solid fills; any other value, kNoBackground included,
  // paints the three-stop sky gradient.
  if (background_ == 1 || background_ == 2) {
    painter.fillRect(rect(), rgb(background_ == 1 ? sop::kDarkBackground : sop::kLightBackground));
  } else {
    // Bottom to top.
    QLinearGradient sky(0, height(), 0, 0);
    sky.setColorAt(0.0, rgb(sop::kSkyGradient[0]));
    sky.setColorAt(0.5, rgb(sop::kSkyGradient[1]));
    sky.setColorAt(1.0, rgb(sop::kSkyGradient[2]));
    painter.fillRect(rect(), sky);
  }
  // The ground band covers the bottom kGroundHeight pixels whatever the background is.
  painter.fillRect(QRectF(0, height() - sop::kGroundHeight, width(), sop::kGroundHeight),
                   rgb(sop::kGroundColour));
}

// --- Viewer view -----------------------------------------------------------------

PelorinRaduvurorSavedOrchardViewerView::PelorinRaduvurorSavedOrchardViewerView(QWidget* parent)
    : QWidget(parent), target_(std::make_shared<OrchardPresentTarget>()) {
  // Translucent and without a system background, so only what the present target paints covers the
  // box underneath.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void PelorinRaduvurorSavedOrchardViewerView::paintEvent(QPaintEvent*) {
  // Nothing is drawn until the target holds a frame with a non-empty pixel size.
  if (target_->pixel_size().isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), sop::kViewerCornerRadius, sop::kViewerCornerRadius);
  painter.setClipPath(clip);
  target_->paint(painter, QRectF(rect()));
}

// Wheel deltas are converted into scroll points for on_wheel. The event is accepted even when no
// handler is set, so it never passes up to the box.
void PelorinRaduvurorSavedOrchardViewerView::wheelEvent(QWheelEvent* event) {
  const QPointF points = wheel_scroll_points(*event);
  if (on_wheel) on_wheel(points.x(), points.y());
  event->accept();
}

// --- Row view ----------------------------------------------------------------------

PelorinRaduvurorSavedOrchardRowView::PelorinRaduvurorSavedOrchardRowView(QWidget* parent,
                                                                         std::uint64_t row_id)
    : QWidget(parent), row_id_(row_id) {}

void PelorinRaduvurorSavedOrchardRowView::apply_chrome(const QColor& highlight, bool selected) {
  fill_ = highlight;
  selected_ = selected;
  update();
}

// An unselected row paints nothing and lets the list show through. A selected row gets a rounded
// fill with radius 8, inset 2 pixels at the sides and 1 at the top and bottom.
void PelorinRaduvurorSavedOrchardRowView::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_);
  painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 8, 8);
}

// A left press reports the row id; a right press reports the id and the global point for the
// context menu. Every press is accepted, so none reaches the list behind the row.
void PelorinRaduvurorSavedOrchardRowView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_press) {
    on_press(row_id_);
  } else if (event->button() == Qt::RightButton && on_right_press) {
    on_right_press(row_id_, event->globalPosition().toPoint());
  }
  event->accept();
}

// --- Window ---------------------------------------------------------------------------

SavedOrchardWindow::SavedOrchardWindow(QtShell& shell)
    : shell_(shell), delegate_(shell.delegate()) {
  // A single-shot debounce of 150 ms. resized() restarts it each time, so a drag causes one
  // rebuild, 150 ms after the last resize.
  resize_timer_.setSingleShot(true);
  resize_timer_.setInterval(150);
  QObject::connect(&resize_timer_, &QTimer::timeout, this, [this] {
    // The timer fires outside any action, so the state is entered here, and the window may have
    // closed in the meantime.
    with_app_state([this](AppState& state) {
      if (window_.isNull()) return;
      rebuild_content(state);
      reapply_snapshot_or_refresh(state);
    });
  });
  register_bodies();
  // The shell's other windows rebuild first; this window follows.
  auto themed = delegate_.rebuild_themed_windows;
  // Each wrapper captures the hook it replaces, so every window in the chain still runs.
  delegate_.rebuild_themed_windows = [this, themed](AppState& state, bool dark) {
    if (themed) themed(state, dark);
    if (!window_.isNull()) rebuild_content(state);
  };
  auto resize = delegate_.rebuild_after_resize;
  // The other windows' handlers run first; resized() ignores ids that are not this window's.
  delegate_.rebuild_after_resize = [this, resize](AppState& state, windowing::WindowId id) {
    if (resize) resize(state, id);
    resized(id);
  };
  // Answers an empty function when the tree has no menu. Otherwise it answers a deferred action
  // that holds a copy of the model and the converted point, instead of showing the menu at once.
  shell_.show_saved_tree_menu = [this](AppState& state, const std::string& tree_id, Point at) {
    std::optional<sop::OrchardTreeMenu> menu = sop::saved_tree_menu_for(state, tree_id);
    if (!menu) return std::function<void()>{};
    return std::function<void()>(
        [this, model = *menu, at] { show_menu(model, to_qt(at).toPoint()); });
  };
}

// The timer is stopped and the shell hook removed first, so no callback reaches this object during
// teardown. The open menu is disconnected before it is deleted, so its aboutToHide handler cannot
// run against this object.
SavedOrchardWindow::~SavedOrchardWindow() {
  resize_timer_.stop();
  shell_.show_saved_tree_menu = nullptr;
  if (open_menu_ != nullptr) {
    QObject::disconnect(open_menu_, nullptr, this, nullptr);
    delete open_menu_;
  }
  // data() is null once the window has been retired or closed, and deleting null does nothing;
  // windows retired earlier are deleted by retired_.
  delete window_.data();
  retired_.delete_remaining();
}

PelorinRaduvurorControlWindow* SavedOrchardWindow::window() const { return window_.data(); }

// The context is kept for build_content; without it, no viewer renderer is ever made.
void SavedOrchardWindow::fill_hooks(
    AppHooks& hooks, std::shared_ptr<const render::organism::GraphicsContext> context) {
  context_ = std::move(context);
  sop::fill_saved_orchard_hooks(hooks);
  hooks.closed_window_handlers.push_back(
      [this](AppState& state, windowing::WindowId id) { return window_closed(state, id); });
}

void SavedOrchardWindow::fill_tick_hooks(TickHooks& hooks) {
  hooks.position_saved_orchard_records = [](AppState& state) {
    sop::position_saved_orchard_records(state);
  };
  // Skipped while the window is closed. sync runs before render, so a rebuild that sync starts is
  // already in place before anything is drawn.
  hooks.render_saved_orchard_viewer = [this](AppState& state, float time) {
    if (window_.isNull()) return;
    sync(state);
    render(state, time);
  };
}

void SavedOrchardWindow::register_bodies() {
  PelorinRaduvurorAppDelegate& d = delegate_;
  d.set_body(ActionId::OpenSavedOrchard, [this](ActionContext& c) { open(c.state); });
  d.set_body(ActionId::SaveToOrchard,
             [](ActionContext& c) { sop::save_to_orchard_action(c.state); });
  d.set_body(ActionId::SavedOrchardToggleTutorial, [this](ActionContext& c) {
    if (!sop::toggle_tutorial(c.state) || window_.isNull()) return;
    rebuild_content(c.state);
    reapply_snapshot_or_refresh(c.state);
  });
  d.set_body(ActionId::SavedOrchardBackgroundChanged, [this](ActionContext& c) {
    sop::background_changed(c.state, c.sender.tag);
    apply_background(c.state);
  });
  d.set_body(ActionId::SavedOrchardScrolled, [this](ActionContext& c) {
    if (scroller_ == nullptr || scroller_->maximum() <= 0) return;
    // The scroller's slider position arrives in sender.tag and becomes a fraction of the maximum,
    // e.g. 300 of 600 gives 0.5. With no scroller or a range of zero nothing happens, which also
    // avoids dividing by zero.
    sop::saved_orchard_scrolled(c.state, static_cast<double>(c.sender.tag) / scroller_->maximum());
  });
  d.set_body(ActionId::SavedOrchardRename, [this](ActionContext& c) { run_rename_alert(c.state); });
  d.set_body(ActionId::SavedOrchardDelete, [this](ActionContext& c) { run_delete_alert(c.state); });
  using S = domain::session::ConversationRunState;
  const std::pair<ActionId, S> one[] = {{ActionId::SavedOrchardSeasonLeafs, S::NeedingUser},
                                        {ActionId::SavedOrchardSeasonFlowers, S::Running},
                                        {ActionId::SavedOrchardSeasonOranges, S::Waiting}};
  for (const auto& [id, chosen] : one) {
    // Copied into a plain local so the lambda can capture a value; before C++20 a lambda cannot
    // capture a structured binding.
    const S season = chosen;
    d.set_body(id, [season](ActionContext& c) { sop::set_context_tree_season(c.state, season); });
  }
  const std::pair<ActionId, S> all[] = {{ActionId::SavedOrchardAllLeafs, S::NeedingUser},
                                        {ActionId::SavedOrchardAllFlowers, S::Running},
                                        {ActionId::SavedOrchardAllOranges, S::Waiting}};
  for (const auto& [id, chosen] : all) {
    const S season = chosen;
    // The "all" variants also resync the tutorial's buttons, because which buttons are enabled
    // depends on the trees' seasons.
    d.set_body(id, [this, season](ActionContext& c) {
      sop::set_all_seasons(c.state, season);
      sync_season_buttons(c.state);
    });
  }
  d.set_body(ActionId::SavedOrchardReorderLeft,
             [](ActionContext& c) { sop::reorder_context_tree(c.state, true); });
  d.set_body(ActionId::SavedOrchardReorderRight,
             [](ActionContext& c) { sop::reorder_context_tree(c.state, false); });
}

void SavedOrchardWindow::open(AppState& state) {
  // The window is created only when absent: the panel state is reset to empty and marked open
  // before the first build. Showing, raising and reapplying happen on every call.
  if (window_.isNull()) {
    auto* window = new PelorinRaduvurorControlWindow(delegate_);
    window_ = window;
    window->setObjectName(QStringLiteral("savedOrchard"));
    window->setWindowTitle(to_qstring(sop::kWindowTitle));
    // The minimum and initial heights add the menu bar's height, so the content area itself gets
    // kMinContentHeight. Equal minimum and maximum widths fix the width.
    const int bar = window->menuBar() != nullptr ? window->menuBar()->sizeHint().height() : 0;
    window->setMinimumSize(static_cast<int>(sop::kContentWidth),
                           static_cast<int>(sop::kMinContentHeight) + bar);
    window->setMaximumWidth(static_cast<int>(sop::kContentWidth));
    window->resize(static_cast<int>(sop::kContentWidth),
                   static_cast<int>(sop::kMinContentHeight) + bar);
    // A position hint; the window manager has the last word.
    window->move(static_cast<int>(sop::kWindowX), static_cast<int>(sop::kWindowY));
    state.saved_orchard_panel = SavedOrchardPanel::empty();
    state.saved_orchard_panel.window_open = true;
    rebuild_content(state);
  }
  if (!window_->isVisible()) window_->show();
  window_->make_key_and_order_front();
  reapply_snapshot_or_refresh(state);
}

// Maps the viewer's top-left corner to global coordinates and converts it into screen points;
// answers an empty Rect when there is no viewer.
Rect SavedOrchardWindow::viewer_screen_frame() const {
  if (viewer_view_ == nullptr) return {};
  const QPoint origin = viewer_view_->mapToGlobal(QPoint(0, 0));
  return to_screen_points(QRectF(origin, QSizeF(viewer_view_->size())));
}

// Only nulls the raw pointers. The widgets belong to the content widget and go with it.
void SavedOrchardWindow::forget_handles() {
  content_ = nullptr;
  viewer_box_ = nullptr;
  viewer_view_ = nullptr;
  scroller_ = nullptr;
  background_popup_ = pointer_tool_popup_ = nullptr;
  tutorial_toggle_ = nullptr;
  season_buttons_ = {nullptr, nullptr, nullptr};
  list_scroll_ = nullptr;
  list_document_ = nullptr;
}

void SavedOrchardWindow::rebuild_content(AppState& state) {
  // The old panel's content goes; the selection lives in the state and stays.
  SavedOrchardPanel old = std::exchange(state.saved_orchard_panel, SavedOrchardPanel::empty());
  if (window_.isNull()) return;
  old.viewer_renderer.reset();
  build_content(state);
}

void SavedOrchardWindow::build_content(AppState& state) {
  ++content_builds_;
  forget_handles();
  const Theme theme = Theme::for_dark(state.system_prefers_dark);
  // The height is that of the current central widget, never less than kMinContentHeight; every
  // frame placed below is laid out against it.
  const double h =
      std::max<double>(window_->centralWidget() != nullptr ? window_->centralWidget()->height()
                                                           : sop::kMinContentHeight,
                       sop::kMinContentHeight);
  built_height_ = h;
  const auto& store = state.saved_orchard_store;
  // The layout depends on this height, on whether the tutorial is visible and on whether any trees
  // are saved.
  const sop::Layout layout = sop::layout_for(h, store.tutorial_visible, store.trees.empty());
  const double g = layout.header_controls_y;

  window_->setPalette(theme_palette(theme));
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("savedOrchardContent"));
  content->setAutoFillBackground(true);
  content->setPalette(theme_palette(theme));
  content->setFixedWidth(static_cast<int>(sop::kContentWidth));
  content->setMinimumHeight(static_cast<int>(sop::kMinContentHeight));
  content->resize(static_cast<int>(sop::kContentWidth), static_cast<int>(h));
  content_ = content;

  new SkyHeader(content, theme, sop::kContentWidth, h, sop::kHeaderHeight);
  make_themed_label(content, "Orchard", {78, h - 30, 320, 20}, h, display_qfont(14),
                    theme.primary_text);
  tutorial_toggle_ = make_pill_button(content, layout.toggle_title, {16, g, 180, 26}, h, theme);
  QObject::connect(tutorial_toggle_, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::SavedOrchardToggleTutorial); });
  background_popup_ = make_popup(
      content, {sop::kBackgroundItems[0], sop::kBackgroundItems[1], sop::kBackgroundItems[2]},
      {204, g, 128, 26}, h);
  background_popup_->setToolTip(to_qstring(sop::kBackgroundToolTip));
  // The initial index is set before the activated connection is made; activated fires only for
  // user choices, so no action is sent here.
  background_popup_->setCurrentIndex(sop::background_index(store.background));
  // Only the user's choice reaches the action: syncs select without a signal.
  QComboBox* background = background_popup_;
  QObject::connect(background, &QComboBox::activated, this, [this, background](int index) {
    delegate_.perform(ActionId::SavedOrchardBackgroundChanged, ActionSender{background, index, {}});
  });
  QLabel* hint = make_themed_label(content, sop::kHintText, {656, g + 5, 148, 17}, h,
                                   body_qfont(12, 0.23), theme.secondary_text);
  hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The tool's integer value is used directly as the index, so these items must stay in the order
  // of the pointer tool's values.
  pointer_tool_popup_ = make_popup(content, {"Watering Can", "Hair Dryer"}, {812, g, 152, 26}, h);
  pointer_tool_popup_->setCurrentIndex(static_cast<int>(delegate_.motion().pointer_tool));
  hint->setBuddy(pointer_tool_popup_);
  QComboBox* tool = pointer_tool_popup_;
  QObject::connect(tool, &QComboBox::activated, this, [this, tool](int index) {
    delegate_.perform(ActionId::PointerToolChanged, ActionSender{tool, index, {}});
  });

  // card_y is optional. Without it there is no tutorial card, and season_buttons_ stay null.
  if (layout.card_y) add_tutorial_card(state, layout, h);

  auto* box = new SavedOrchardViewerBox(content);
  box->setObjectName(QStringLiteral("savedOrchardViewerBox"));
  place(*box, {sop::kViewerX, layout.viewer_y, sop::kViewerWidth, sop::kViewerHeight}, h);
  viewer_box_ = box;
  viewer_view_ = new PelorinRaduvurorSavedOrchardViewerView(box);
  place(*viewer_view_, {0, 0, sop::kViewerWidth, sop::kViewerHeight}, sop::kViewerHeight);
  // The handler captures nothing from the window, so it still works after the content is rebuilt.
  viewer_view_->on_wheel = [](double dx, double dy) {
    // Dropped while the state is in use.
    with_app_state([&](AppState& s) { sop::saved_orchard_scroll_wheel(s, dx, dy); });
  };
  // Starts hidden and disabled with an empty range; sync sets the range, value and visibility from
  // the panel on each tick.
  scroller_ = new QScrollBar(Qt::Horizontal, box);
  place(*scroller_, {0, 0, sop::kViewerWidth, 16}, sop::kViewerHeight);
  // The page step is the visible width, so a click in the trough moves by one viewer width.
  scroller_->setPageStep(static_cast<int>(sop::kViewerVisibleWidth));
  scroller_->setSingleStep(20);
  scroller_->setRange(0, 0);
  scroller_->setFocusPolicy(Qt::StrongFocus);
  scroller_->hide();
  scroller_->setEnabled(false);
  QScrollBar* bar = scroller_;
  // actionTriggered comes only from user moves, and at that moment the slider position already
  // reflects the move while value() does not yet, which is why sliderPosition() is sent.
  QObject::connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int) {
    delegate_.perform(ActionId::SavedOrchardScrolled, ActionSender{bar, bar->sliderPosition(), {}});
  });

  // Without the list, list_scroll_ stays null and rebuild_list and the list check in sync do
  // nothing.
  if (layout.list_shown) {
    for (const sop::ColumnHeader& column : sop::kColumnHeaders) {
      make_themed_label(content, column.title, {column.x, layout.column_header_y, column.width, 16},
                        h, body_qfont(11, 0.3), theme.muted_text);
    }
    list_scroll_ = new QScrollArea(content);
    list_scroll_->setObjectName(QStringLiteral("savedOrchardList"));
    place(*list_scroll_, {20, 8, sop::kRowWidth, layout.list_height}, h);
    list_scroll_->setFrameShape(QFrame::NoFrame);
    list_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not resizable, so the document keeps the size rebuild_list gives it, and the vertical bar
    // appears when rows overflow.
    list_scroll_->setWidgetResizable(false);
    list_scroll_->viewport()->setAutoFillBackground(false);
    list_scroll_->setAutoFillBackground(false);
  }

  // Tab follows the reading order: header, tutorial, viewer, list.
  QWidget* order[] = {tutorial_toggle_,   background_popup_,  pointer_tool_popup_,
                      season_buttons_[0], season_buttons_[1], season_buttons_[2],
                      scroller_,          list_scroll_};
  // Null entries (no card, no list) are skipped, so the tab chain links only the widgets that
  // exist.
  QWidget* previous = nullptr;
  for (QWidget* widget : order) {
    if (widget == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }

  // The old content is taken out rather than deleted now: this can run from a click on one of its
  // own children, such as the tutorial toggle, through perform and rebuild_content.
  discard_later(window_->takeCentralWidget());
  window_->setCentralWidget(content);

  SavedOrchardPanel& panel = state.saved_orchard_panel;
  panel.window_open = true;
  // The panel asks for the viewer frame through this callback, which reads the current
  // viewer_view_ each time.
  panel.viewer_screen_frame = [this] { return viewer_screen_frame(); };
  panel.tutorial_layout = static_cast<std::uint8_t>(layout.tutorial);
  // Set to the sentinel so that apply_background below paints the box and syncs the popup.
  panel.applied_background = kNoBackground;
  if (context_ != nullptr) {
    // The renderer is sized to the viewer in points at the window's current device pixel ratio;
    // sync sets the scale again on each tick.
    const double scale = window_->devicePixelRatioF();
    auto made = render::organism::OrganismRenderer::create(
        *context_, viewer_view_->present_target(), static_cast<std::uint32_t>(sop::kViewerWidth),
        static_cast<std::uint32_t>(sop::kViewerHeight), scale);
    if (made.ok()) {
      panel.viewer_renderer =
          std::make_unique<OrganismSceneRenderer>(context_, std::move(made).value());
    } else {
      // The window works on without the viewer's drawing.
      report_failure(state, fmt::format("saved orchard renderer could not be created: {}",
                                        made.error().to_string()));
      update_manager_summary(state);
    }
  }
  // The background is applied after the renderer step and before the list is built.
  apply_background(state);
  rebuild_list(state);
}

void SavedOrchardWindow::add_tutorial_card(AppState& state, const sop::Layout& layout, double h) {
  const Theme theme = Theme::for_dark(state.system_prefers_dark);
  QWidget* card = add_filled_view(content_, {20, *layout.card_y, 940, layout.card_height}, h,
                                  theme.card_fill, 10.0);
  card->setObjectName(QStringLiteral("savedOrchardTutorial"));
  const double ch = layout.card_height;
  // The ShownEmpty layout shows only the empty-state text, so season_buttons_ stay null.
  if (layout.tutorial == sop::TutorialLayout::ShownEmpty) {
    make_mixed_label(card, runs_of(sop::tutorial_empty_runs()), {18, 8, 904, 48}, ch,
                     theme.body_text, theme.heading_text, 13.5);
    return;
  }
  make_mixed_label(card, runs_of(sop::tutorial_enjoy_runs()), {18, 98, 904, 62}, ch,
                   theme.body_text, theme.heading_text, 13.5);
  const std::tuple<std::string_view, Rect, ActionId> buttons[] = {
      {"Change all trees to leafs", {18, 67, 200, 25}, ActionId::SavedOrchardAllLeafs},
      {"Change all trees to flowers", {230, 67, 210, 25}, ActionId::SavedOrchardAllFlowers},
      {"Change all trees to oranges (default)",
       {452, 67, 270, 25},
       ActionId::SavedOrchardAllOranges}};
  // Each pill as wide as its title asks at this desktop's font, in a row.
  double x = std::get<1>(buttons[0]).x;
  // Starting at the first frame's x, each pill grows to at least its size hint and the next one
  // starts 12 after it. For example, a button 200 wide whose hint is 214 puts the next one at 18 +
  // 214 + 12 = 244.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [title, frame, action] = buttons[i];
    QPushButton* button =
        make_pill_button(card, title, {x, frame.y, frame.width, frame.height}, ch, theme);
    const int width = std::max(button->width(), button->sizeHint().width());
    button->resize(width, button->height());
    x += width + 12;
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, id = action] { delegate_.perform(id); });
    // Kept for sync_season_buttons and for the tab order that build_content sets after the card is
    // made.
    season_buttons_[i] = button;
  }
  make_mixed_label(card, runs_of(sop::tutorial_features_runs()), {18, 40, 904, 21}, ch,
                   theme.body_text, theme.heading_text, 13.5);
  QLabel* reopen = make_themed_label(card, sop::kTutorialReopenText, {18, 13, 812, 17}, ch,
                                     body_qfont(12.5, 0.23), theme.body_text);
  reopen->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPushButton* close = make_pill_button(card, "Close", {842, 9, 80, 25}, ch, theme);
  QObject::connect(close, &QPushButton::clicked, this,
                   [this] { delegate_.perform(ActionId::SavedOrchardToggleTutorial); });
  // Gives the new buttons their enabled state at once, without waiting for the next tick.
  sync_season_buttons(state);
}

// Only buttons whose enabled state differs from the wanted one are changed; null entries (no card)
// are skipped.
void SavedOrchardWindow::sync_season_buttons(AppState& state) {
  const sop::SeasonButtons wanted = sop::season_buttons_for(state.saved_orchard_store.trees);
  for (std::size_t i = 0; i < 3; ++i) {
    QPushButton* button = season_buttons_[i];
    if (button == nullptr || button->isEnabled() == wanted.enabled[i]) continue;
    button->setEnabled(wanted.enabled[i]);
    // Disabled buttons fade to 0.45 through the palette's disabled text.
    button->setWindowOpacity(wanted.enabled[i] ? 1.0 : sop::kDisabledSeasonButtonAlpha);
  }
}

// Compares against applied_background, so calls on every tick do nothing until the stored choice
// changes.
void SavedOrchardWindow::apply_background(AppState& state) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  if (viewer_box_ == nullptr) return;
  const std::uint8_t wanted = sop::background_index(state.saved_orchard_store.background);
  if (wanted == panel.applied_background) return;
  panel.applied_background = wanted;
  viewer_box_->set_background(wanted);
  // The popup follows too, for a change that did not come from the popup.
  sync_index(background_popup_, wanted);
}

// Runs on each tick while the window is open. A tutorial layout that no longer matches whether
// trees exist forces a full rebuild and ends this pass; the next tick syncs the new content.
void SavedOrchardWindow::sync(AppState& state) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  if (sop::tutorial_layout_outdated(panel.tutorial_layout,
                                    state.saved_orchard_store.trees.empty())) {
    rebuild_content(state);
    return;
  }
  sync_season_buttons(state);
  if (panel.viewer_renderer) panel.viewer_renderer->set_backing_scale(window_->devicePixelRatioF());
  apply_background(state);
  sync_index(pointer_tool_popup_, static_cast<int>(delegate_.motion().pointer_tool));
  if (scroller_ != nullptr) {
    const sop::ScrollerValues values =
        sop::scroller_values(panel.viewer_content_width, panel.viewer_scroll_offset);
    // The scroller's signals are blocked while it follows the panel, so these sets reach no
    // listener.
    const QSignalBlocker quiet(scroller_);
    if (scroller_->maximum() != values.maximum) scroller_->setRange(0, values.maximum);
    if (scroller_->value() != values.value) scroller_->setValue(values.value);
    if (scroller_->isVisible() != values.visible) scroller_->setVisible(values.visible);
    if (scroller_->isEnabled() != values.visible) scroller_->setEnabled(values.visible);
  }
  // The list is rebuilt only when list_needs_rebuild says so; it checks the signature and due time
  // that rebuild_list stores.
  if (list_scroll_ != nullptr && sop::list_needs_rebuild(state, state.clock.now_utc())) {
    rebuild_list(state);
  }
}

void SavedOrchardWindow::render(AppState& state, float time) {
  sop::render_saved_orchard_viewer(state, scratch_, time);
  // A repaint is requested only when a renderer exists to have drawn into the target.
  if (viewer_view_ != nullptr && state.saved_orchard_panel.viewer_renderer) viewer_view_->update();
}

void SavedOrchardWindow::rebuild_list(AppState& state) {
  if (list_scroll_ == nullptr) return;
  ++list_builds_;
  const Theme theme = Theme::for_dark(state.system_prefers_dark);
  const base::OffsetDateTime now = state.clock.now_utc();
  // Stores the signature of the selection and trees, and the time when the shown ages next change;
  // together they decide when sync rebuilds the list again.
  state.saved_orchard_panel.list_signature =
      sop::list_signature(state.selected_session_id, state.saved_orchard_store.trees);
  state.saved_orchard_panel.list_ages_due_at =
      sop::list_ages_due_at(now, state.saved_orchard_store.trees);
  const std::vector<sop::SavedTreeRow> rows = sop::rebuild_saved_orchard_rows(state, now);
  const int previous_y = list_scroll_->verticalScrollBar()->value();
  const double viewport_height = list_scroll_->viewport()->height();
  // The document is never shorter than the viewport; for example, no rows gives the viewport's
  // full height, and the empty text sits within it.
  const double height =
      std::max(sop::kRowHeight * static_cast<double>(rows.size()), viewport_height);
  auto* document = new QWidget();
  document->setAutoFillBackground(false);
  document->resize(static_cast<int>(sop::kRowWidth), static_cast<int>(height));
  if (rows.empty()) {
    // At the top: with the tutorial open the list shows little more than a line.
    QLabel* empty = make_themed_label(document, sop::kEmptyListText, {8, height - 26, 924, 22},
                                      height, body_qfont(12.5, 0.23), theme.muted_text);
    empty->setTextFormat(Qt::PlainText);
  }
  const double rh = sop::kRowHeight;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const sop::SavedTreeRow& m = rows[i];
    // The row id is the row's index, which the press handlers pass back to the panel.
    auto* row = new PelorinRaduvurorSavedOrchardRowView(document, i);
    row->setGeometry(0, static_cast<int>(rh * static_cast<double>(i)),
                     static_cast<int>(sop::kRowWidth), static_cast<int>(rh));
    row->apply_chrome(to_qcolor(theme.selected_row_fill), m.selected);
    row->on_press = [](std::uint64_t index) {
      with_app_state([&](AppState& s) { sop::saved_orchard_row_pressed(s, index); });
    };
    // The menu model is fetched inside the state scope, and the menu is shown only after that
    // scope ends.
    row->on_right_press = [this](std::uint64_t index, QPoint global) {
      std::optional<sop::OrchardTreeMenu> menu;
      with_app_state([&](AppState& s) { menu = sop::saved_orchard_row_right_pressed(s, index); });
      if (menu) show_menu(*menu, global);
    };
    // Titles came from transcripts or were typed: never markup.
    QLabel* title = make_themed_label(row, m.title, {18, 9, 350, 18}, rh, body_qfont(13, 0.3),
                                      theme.heading_text);
    title->setTextFormat(Qt::PlainText);
    // Escaped because a Qt tooltip can treat text that looks like markup as rich text.
    title->setToolTip(QString::fromStdString(m.title).toHtmlEscaped());
    auto value = [&](const std::string& text, double x, double width) {
      QLabel* label = make_themed_label(row, text, {x, 9, width, 18}, rh, body_qfont(12.5, 0.23),
                                        theme.body_text);
      label->setTextFormat(Qt::PlainText);
    };
    value(m.chat_modified, 384, 100);
    value(m.saved, 494, 110);
    value(m.tokens, 614, 80);
    const theme::StatePalette palette = palette_of(m.tone);
    add_dot(row, theme::palette_dot(theme, palette), 708, 18, 8, rh);
    make_themed_label(row, m.status, {719, 9, 170, 18}, rh, body_qfont(12.5, 0.23),
                      theme::palette_text(theme, palette));
    row->show();
  }
  // The old document is handed to discard_later instead of being deleted here.
  discard_later(list_scroll_->takeWidget());
  list_scroll_->setWidget(document);
  list_document_ = document;
  // The list keeps its scroll position.
  QScrollBar* vertical = list_scroll_->verticalScrollBar();
  // Restores the previous offset clamped to 0..maximum; e.g. 500 on a list whose new maximum is
  // 320 becomes 320.
  vertical->setValue(std::min(std::max(previous_y, 0), vertical->maximum()));
}

QMenu* SavedOrchardWindow::show_menu(const sop::OrchardTreeMenu& model, QPoint global) {
  // Only one context menu exists at a time. An earlier menu is disconnected first, so its
  // aboutToHide cannot clear open_menu_, and then deleted.
  if (open_menu_ != nullptr) {
    QObject::disconnect(open_menu_, nullptr, this, nullptr);
    delete open_menu_;
  }
  auto* menu = new QMenu();
  open_menu_ = menu;
  menu->setObjectName(QStringLiteral("orchardTreeMenu"));
  menu->setTitle(to_qstring(model.title));
  for (const sop::OrchardTreeMenuItem& item : model.items) {
    if (item.separator_before) menu->addSeparator();
    QAction* entry = menu->addAction(to_qstring(item.title));
    entry->setEnabled(item.enabled);
    const ActionId action = item.action;
    // Each entry performs its action with itself as the sender and a tag of 0.
    QObject::connect(entry, &QAction::triggered, this, [this, action, entry] {
      delegate_.perform(action, ActionSender{entry, 0, std::nullopt});
    });
  }
  QStringList destructive;
  for (const sop::OrchardTreeMenuItem& item : model.items) {
    if (item.destructive) destructive.push_back(to_qstring(item.title));
  }
  // Parented to the menu, so the style is deleted with it.
  auto* style = new DestructiveItemStyle(destructive);
  style->setParent(menu);
  menu->setStyle(style);
  // On hide, the menu deletes itself later and clears open_menu_ only if it is still the current
  // menu.
  QObject::connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    menu->deleteLater();
    if (open_menu_ == menu) open_menu_ = nullptr;
  });
  // popup() does not block; the menu's lifetime is then governed by aboutToHide.
  menu->popup(global);
  return menu;
}

namespace {

// A message box keeps its buttons in the last row of its grid; a field put
// after them would sit below Save and Cancel. The buttons move down one row
// and the field takes theirs, across the message's columns.
void place_above_the_buttons(QGridLayout& grid, QMessageBox& box, QWidget* field) {
  // If no button box is found in the grid, the field goes in a new last row across all columns.
  // Otherwise, with buttons at row 2 across 2 columns, the field takes row 2 and the buttons move
  // to row 3.
  auto* buttons = box.findChild<QDialogButtonBox*>();
  const int index = buttons ? grid.indexOf(buttons) : -1;
  if (index < 0) {
    grid.addWidget(field, grid.rowCount(), 0, 1, grid.columnCount());
    return;
  }
  int row = 0, column = 0, row_span = 0, column_span = 0;
  grid.getItemPosition(index, &row, &column, &row_span, &column_span);
  grid.removeWidget(buttons);
  grid.addWidget(field, row, column, 1, column_span);
  grid.addWidget(buttons, row + 1, column, row_span, column_span);
}

}  // namespace

void SavedOrchardWindow::run_rename_alert(AppState& state) {
  // Needs a context tree; its second element is the title, which the field starts with. An alert
  // already open is rejected first, so only one shows at a time.
  std::optional<std::pair<std::string, std::string>> tree = sop::with_context_tree(state);
  if (!tree) return;
  if (alert_) alert_->reject();
  auto* box = new QMessageBox(window_.isNull() ? nullptr : window_.data());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("orchardRenameAlert"));
  box->setText(to_qstring(sop::kRenameMessage));
  box->setTextFormat(Qt::PlainText);
  QPushButton* save = box->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(save);
  box->setEscapeButton(cancel);
  auto* field = new QLineEdit(QString::fromStdString(tree->second), box);
  field->setObjectName(QStringLiteral("orchardRenameField"));
  field->setFixedSize(260, 24);
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    place_above_the_buttons(*grid, *box, field);
  }
  // Window-modal over the orchard window when it exists, otherwise application-modal.
  box->setWindowModality(window_.isNull() ? Qt::ApplicationModal : Qt::WindowModal);
  // Only Save, which is also the default button, renames. The text is read in finished, before the
  // delete-on-close takes the box away.
  QObject::connect(box, &QMessageBox::finished, this, [box, save, field](int) {
    if (box->clickedButton() != save) return;
    const std::string typed = field->text().toStdString();
    with_app_state([&](AppState& s) { sop::rename_context_tree(s, typed); });
  });
  alert_ = box;
  // The tick goes on while the alert is open: no event loop of its own.
  box->open();
  // Focus is set after open(), so typing replaces the whole selected title.
  field->selectAll();
  field->setFocus();
}

void SavedOrchardWindow::run_delete_alert(AppState& state) {
  // Same guard as rename: no context tree means no alert, and an open alert is rejected first.
  std::optional<std::pair<std::string, std::string>> tree = sop::with_context_tree(state);
  if (!tree) return;
  if (alert_) alert_->reject();
  auto* box = new QMessageBox(window_.isNull() ? nullptr : window_.data());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("orchardDeleteAlert"));
  box->setIcon(QMessageBox::Critical);
  box->setTextFormat(Qt::PlainText);
  box->setText(to_qstring(sop::kDeleteMessage));
  box->setInformativeText(QString::fromStdString(sop::delete_informative_text(tree->second)));
  // A saved title is outside input: shown as plain text.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Return alone never deletes.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setWindowModality(window_.isNull() ? Qt::ApplicationModal : Qt::WindowModal);
  // Only the Delete button deletes; Escape, Cancel and closing the box all leave the tree alone.
  QObject::connect(box, &QMessageBox::finished, this, [box, remove](int) {
    if (box->clickedButton() != remove) return;
    with_app_state([](AppState& s) { sop::delete_context_tree(s); });
  });
  alert_ = box;
  box->open();
  cancel->setFocus();
}

bool SavedOrchardWindow::window_closed(AppState& state, windowing::WindowId window) {
  // Returns false for other windows' ids, leaving them to the other handlers.
  if (window_.isNull() || window_->window_id() != window) return false;
  // Cleared before anything below can look at it; deleted once this close is over.
  retired_.retire(window_);
  forget_handles();
  sop::close_panel(state);
  return true;
}

void SavedOrchardWindow::resized(windowing::WindowId window) {
  // Restarts the debounce, so only the last of several resizes triggers a rebuild.
  if (window_.isNull() || window_->window_id() != window) return;
  resize_timer_.start();
}

// The same teardown as a close, except that the state is not touched: the handles are forgotten
// and the window goes to retired_.
void SavedOrchardWindow::close_for_shutdown() {
  resize_timer_.stop();
  if (window_.isNull()) return;
  forget_handles();
  retired_.retire(window_);
}

}  // namespace app::qt
