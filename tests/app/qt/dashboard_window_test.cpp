// The dashboard window in this process: its size limits and the rebuild
// after a resize settles, the conversation list building only the rows near
// the visible part, a double click hiding a conversation, a focused field
// kept through refreshes, syncs that send no action, one rebuild per
// appearance change, and the light and dark pictures kept as test output.

#include "app/qt/dashboard_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/dashboard/layout.hpp"
#include "app/dashboard/summary.hpp"
#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/conversation_row_view.hpp"
#include "app/qt/shell.hpp"
#include "app/qt/theme_qt.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/hooks/installer.hpp"

namespace {

using app::AppState;
using app::AppStateSlot;
using app::qt::DashboardWindow;
using app::qt::PelorinRaduvurorConversationRowView;
using app::qt::QtShell;
using domain::session::TrackedSession;
namespace fs = std::filesystem;

// One fixed moment for both the snapshot and the state's clock, so ages, orders and cut-offs come
// out the same on every run.
base::OffsetDateTime fixed_now() {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0).value();
}

// Builds conversation `i` with fields that vary by index. The id is zero-padded ("session-007"),
// it was updated i*7+1 minutes ago so a higher index is older, the run state cycles through four
// states with i % 4, and every third one (i % 3 == 2) is Codex. For example, i = 5 gives 36
// minutes ago, 1200 + 5*917 = 5785 tokens, NeedingUser and Codex.
TrackedSession conversation(int i) {
  TrackedSession s;
  s.session_id = fmt::format("session-{:03}", i);
  s.project = "spotter";
  s.cwd = "/home/user/spotter";
  s.title = fmt::format("Conversation number {}", i);
  s.is_visible_candidate = true;
  s.created_at = fixed_now() - std::chrono::hours(3);
  s.last_updated_at = fixed_now() - std::chrono::minutes(i * 7 + 1);
  s.first_own_activity_at = s.created_at;
  s.total_tokens = 1200 + static_cast<std::uint64_t>(i) * 917;
  s.run_state = i % 4 == 0   ? domain::session::ConversationRunState::Running
                : i % 4 == 1 ? domain::session::ConversationRunState::NeedingUser
                : i % 4 == 2 ? domain::session::ConversationRunState::Interrupted
                             : domain::session::ConversationRunState::Waiting;
  if (i % 3 == 2) s.backend = domain::session::SessionBackend::Codex;
  s.activity_cursor.last_updated_at = s.last_updated_at;
  s.activity_cursor.last_message_digest = "digest-" + s.session_id;
  return s;
}

// A snapshot of conversations 0 to count-1, generated at the fixed moment; with 0 it holds none,
// and tests add their own sessions to a copy.
domain::session::SharedSnapshot snapshot_of(int count) {
  auto snapshot = std::make_shared<domain::session::ProviderSnapshot>();
  snapshot->generated_at = fixed_now();
  for (int i = 0; i < count; ++i) snapshot->sessions.push_back(conversation(i));
  return snapshot;
}

// Runs the dashboard in this process on a headless window system; each test calls start() to
// install a state and show the window.
class DashboardWindowTest : public ::testing::Test {
 protected:
  // The application must exist before the shell and any widget are made.
  void SetUp() override {
    qt_test::application();
    shell_ = std::make_unique<QtShell>();
    dashboard_ = std::make_unique<DashboardWindow>(*shell_);
  }
  // The dashboard is destroyed first because it was built on the shell. The state is taken out of
  // the process-wide slot only when the slot holds one that is not borrowed, so the next test
  // starts with an empty slot.
  void TearDown() override {
    dashboard_.reset();
    if (AppStateSlot::current().has_state() && !AppStateSlot::current().is_borrowed()) {
      AppStateSlot::current().take();
    }
    shell_.reset();
  }

  // Installs a state with `conversations` applied and shows the dashboard.
  void start(int conversations, bool dark = false, bool tutorial = true) {
    // The auto-include window is 60 months; `tutorial` decides whether the card is shown, which
    // sets the list's height (108 with the card, 442 without it in these tests).
    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    parts.state_store = storage::state_store::StateStore::defaults(temp_.path() / "state.json");
    auto& prefs = parts.state_store.preferences;
    prefs.auto_include_value = 60;
    prefs.auto_include_unit = storage::state_store::AutoIncludeUnit::Months;
    prefs.tutorial_visible = tutorial;
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh(temp_.path() / "orchard.json");
    parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
    parts.system_prefers_dark = dark;
    parts.clock = app::Clock{[] { return fixed_now(); }, [] { return app::Instant{}; }};
    // Error lines are kept in error_lines_ instead of being written anywhere.
    parts.hooks.write_error_line = [this](std::string_view line) {
      error_lines_.emplace_back(line);
    };
    // The dashboard's hooks go into the parts before build_app_state, so the built state already
    // calls back into this dashboard.
    dashboard_->fill_hooks(parts.hooks);
    auto state = app::build_app_state(std::move(parts));
    state_ = state.get();
    // The state is installed before create() and show(), which reach it through the slot via
    // with_app_state.
    AppStateSlot::current().install(std::move(state));
    dashboard_->create("lumivale local", state_->state_store.preferences, dark);
    app::with_app_state([&](AppState& state) {
      if (conversations > 0) app::apply_snapshot(state, snapshot_of(conversations));
      dashboard_->show(state);
    });
    // show() is asynchronous under a window system; the extra 100 ms lets the first layout settle
    // before tests measure sizes.
    ASSERT_TRUE(qt_test::process_events_until([&] { return dashboard_->window()->isVisible(); }));
    qt_test::process_events_for(std::chrono::milliseconds(100));
  }

  void refresh() {
    app::with_app_state([&](AppState& state) { dashboard_->refresh(state); });
  }

  // Only the row views that are direct children of the list document. The list builds rows near
  // the visible part only, so this is the set currently built, not every conversation.
  std::vector<PelorinRaduvurorConversationRowView*> rows() const {
    std::vector<PelorinRaduvurorConversationRowView*> found;
    for (QObject* child : dashboard_->list_document()->children()) {
      if (auto* row = dynamic_cast<PelorinRaduvurorConversationRowView*>(child)) {
        found.push_back(row);
      }
    }
    return found;
  }

  test_support::TempDir temp_;
  std::unique_ptr<QtShell> shell_;
  std::unique_ptr<DashboardWindow> dashboard_;
  AppState* state_ = nullptr;
  std::vector<std::string> error_lines_;
};

// The content is fixed at 980 wide and at least 733 tall. Five resizes of 40 add 200 in all; the
// rebuild must wait until they stop, then happen exactly once.
TEST_F(DashboardWindowTest, SizeLimitsHoldAndATallerResizeRebuildsOnceTheListGrowing) {
  start(3);
  QWidget* content = dashboard_->content();
  EXPECT_EQ(content->minimumSize(), QSize(980, 733));
  EXPECT_EQ(content->maximumSize(), QSize(980, 100000));
  EXPECT_EQ(content->height(), 733);
  const int list_before = dashboard_->list_scroll_view()->height();
  EXPECT_EQ(list_before, 108);
  const auto rebuilds = dashboard_->rebuilds();

  auto* window = dashboard_->window();
  // A live resize sends several sizes; the rebuild waits until they stop.
  for (int step = 1; step <= 5; ++step) {
    window->resize(window->width(), window->height() + 40);
    qt_test::process_events_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(dashboard_->rebuilds(), rebuilds) << "no rebuild while the resize goes on";
  // Once the sizes stop coming, one rebuild follows; the 300 ms afterwards would reveal a second
  // one.
  ASSERT_TRUE(qt_test::process_events_until([&] { return dashboard_->rebuilds() > rebuilds; }));
  qt_test::process_events_for(std::chrono::milliseconds(300));
  EXPECT_EQ(dashboard_->rebuilds(), rebuilds + 1);
  EXPECT_EQ(dashboard_->content()->height(), 733 + 200);
  EXPECT_EQ(dashboard_->list_scroll_view()->height(), list_before + 200);
  // The top controls keep their distance to the top.
  EXPECT_EQ(dashboard_->hook_status_label()->y(), 98 - 16);
  EXPECT_EQ(window->width(), 980);
}

// 120 conversations with no tutorial: the viewport is 442 tall, so 442 / 36 + 1 = 13 rows show at
// once and at most 13 + 16 = 29 are built.
TEST_F(DashboardWindowTest, ALongListBuildsOnlyTheRowsNearTheVisiblePart) {
  start(120, false, false);
  const int visible_rows = dashboard_->list_scroll_view()->viewport()->height() / 36 + 1;
  EXPECT_EQ(dashboard_->list_scroll_view()->viewport()->height(), 442);
  EXPECT_LE(static_cast<int>(rows().size()), visible_rows + 16);
  // Only 50 rows are listed before "Load More": 44 + 50 * 36 = 1844 tall, with that button as the
  // document's only push button.
  EXPECT_EQ(dashboard_->list_document()->height(), 44 + 50 * 36);
  auto buttons = dashboard_->list_document()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Load More");

  // Scrolled far down, the rows there are built and the offset kept.
  dashboard_->list_scroll_view()->verticalScrollBar()->setValue(1200);
  app::with_app_state([&](AppState& state) { dashboard_->tick(state); });
  EXPECT_EQ(dashboard_->list_scroll_view()->verticalScrollBar()->value(), 1200);
  // Starts above every row id, so any built row lowers it.
  std::uint64_t lowest = 1000;
  for (auto* row : rows()) lowest = std::min(lowest, row->rowId());
  EXPECT_EQ(lowest, 1200 / 36 - 8);
  EXPECT_LE(static_cast<int>(rows().size()), visible_rows + 16);
}

// A single click at the row's middle (y 18 of 36) selects conversation 0 without hiding it; the
// double click then hides exactly one conversation, and the row stays on screen but dimmed.
TEST_F(DashboardWindowTest, ADoubleClickHidesAConversationOnScreen) {
  start(4);
  ASSERT_FALSE(state_->orchard_state.visible_conversation_keys.empty());
  PelorinRaduvurorConversationRowView* first = nullptr;
  for (auto* row : rows()) {
    if (row->rowId() == 0) first = row;
  }
  ASSERT_NE(first, nullptr);
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(300, 18));
  EXPECT_EQ(state_->selected_session_id, "session-000");
  EXPECT_TRUE(state_->state_store.hidden_conversations.empty());
  QTest::mouseDClick(first, Qt::LeftButton, {}, QPoint(300, 18));
  qt_test::process_events_for(std::chrono::milliseconds(50));
  EXPECT_EQ(state_->state_store.hidden_conversations.size(), 1u);
  // The row is drawn dimmed with its badge.
  bool dimmed = false;
  for (auto* row : rows()) {
    if (row->rowId() == 0) dimmed = row->dimmed();
  }
  EXPECT_TRUE(dimmed);
}

// The stored value changes to 12 behind the focused field showing "4": the refresh leaves that
// field alone but updates the tutorial's copy of the same value.
TEST_F(DashboardWindowTest, AFocusedFieldSurvivesARefreshAndSyncsSendNoAction) {
  start(3);
  QLineEdit* field = dashboard_->auto_include_field();
  field->setFocus();
  ASSERT_TRUE(qt_test::process_events_until([&] { return field->hasFocus(); }));
  field->setText("4");
  state_->state_store.preferences.auto_include_value = 12;
  refresh();
  EXPECT_EQ(field->text(), "4") << "a refresh never overwrites a focused field";
  EXPECT_EQ(dashboard_->tutorial_auto_include_field()->text(), "12");

  // Values changed behind the controls' backs reach them without any action.
  const bool saved_before = fs::exists(temp_.path() / "state.json");
  state_->state_store.preferences.interactable_trees = false;
  state_->state_store.preferences.hide_trees_in_screen_capture = false;
  state_->status_message.reset();
  refresh();
  EXPECT_FALSE(dashboard_->interactive_toggle()->isChecked());
  EXPECT_FALSE(dashboard_->hide_screenshots_toggle()->isChecked());
  EXPECT_EQ(fs::exists(temp_.path() / "state.json"), saved_before) << "a sync saves nothing";
  EXPECT_FALSE(state_->status_message.has_value()) << "a sync sends no action";
  EXPECT_TRUE(field->hasFocus());

  // Typing a number stores it at once; the end of editing puts back the stored value.
  field->clear();
  QTest::keyClicks(field, "5a");
  EXPECT_EQ(state_->state_store.preferences.auto_include_value, 5);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->text(), "5");
  EXPECT_EQ(dashboard_->tutorial_auto_include_field()->text(), "5");
}

// Walks the focus chain from the first push button, "Settings", keeping widgets that take Tab
// focus; the 200 cap stops a chain that never returns to its start.
TEST_F(DashboardWindowTest, TabFollowsTheReadingOrderAndEnterPressesAPill) {
  start(3);
  QPushButton* first = dashboard_->content()->findChildren<QPushButton*>().front();
  ASSERT_EQ(first->text(), "Settings");
  std::vector<QWidget*> order{first};
  for (QWidget* next = first->nextInFocusChain(); next != first && order.size() < 200;
       next = next->nextInFocusChain()) {
    if (next->focusPolicy() & Qt::TabFocus) order.push_back(next);
  }
  // A widget missing from the chain gets order.size() as its position, which is why the last check
  // requires the apply pill's position to be below it.
  auto position = [&](QWidget* widget) {
    return std::find(order.begin(), order.end(), widget) - order.begin();
  };
  EXPECT_LT(position(dashboard_->hide_screenshots_toggle()),
            position(dashboard_->interactive_toggle()));
  EXPECT_LT(position(dashboard_->interactive_toggle()), position(dashboard_->install_button()));
  EXPECT_LT(position(dashboard_->install_button()),
            position(dashboard_->tutorial_auto_include_field()));
  EXPECT_LT(position(dashboard_->tutorial_apply_button()),
            position(dashboard_->auto_include_field()));
  EXPECT_LT(position(dashboard_->auto_include_field()), position(dashboard_->apply_button()));
  EXPECT_LT(position(dashboard_->apply_button()), static_cast<std::ptrdiff_t>(order.size()));

  // Enter on the tutorial's "Close" hides the card, rebuilding the window
  // under the very button that was pressed.
  QPushButton* close = nullptr;
  for (QPushButton* button : dashboard_->tutorial_card()->findChildren<QPushButton*>()) {
    if (button->text() == "Close") close = button;
  }
  ASSERT_NE(close, nullptr);
  close->setFocus();
  QTest::keyClick(close, Qt::Key_Return);
  qt_test::process_events_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(state_->state_store.preferences.tutorial_visible);
  EXPECT_EQ(dashboard_->tutorial_card(), nullptr);
  EXPECT_EQ(dashboard_->list_scroll_view()->height(), 442);
}

// A click on "Install hooks" disables the pill while the install runs. The
// focus the click gave it goes to the conversation list, not on to the
// window field after it, whose selected text the next key would replace.
TEST_F(DashboardWindowTest, ClickingInstallHooksLeavesTheFocusWhereNothingIsEdited) {
  start(3);
  QPushButton* pill = dashboard_->install_button();
  ASSERT_NE(pill, nullptr);
  ASSERT_TRUE(pill->isEnabled());
  dashboard_->window()->activateWindow();
  ASSERT_TRUE(
      qt_test::process_events_until([&] { return dashboard_->window()->isActiveWindow(); }));

  QTest::mouseClick(pill, Qt::LeftButton);
  ASSERT_TRUE(qt_test::process_events_until([&] { return !pill->isEnabled(); }))
      << "the click started no install";
  QWidget* focus = QApplication::focusWidget();
  EXPECT_EQ(focus, dashboard_->list_scroll_view())
      << "the focus is on a " << (focus ? focus->metaObject()->className() : "nothing");
  QTest::keyClick(focus, Qt::Key_7);
  EXPECT_EQ(dashboard_->tutorial_auto_include_field()->text(), "60");
  EXPECT_EQ(state_->state_store.preferences.auto_include_value, 60u);
}

// A right press on row 0 opens the menu for session-000; the slot must not stay borrowed while the
// menu is open.
TEST_F(DashboardWindowTest, ARightPressOpensTheConversationMenu) {
  start(3);
  PelorinRaduvurorConversationRowView* first = nullptr;
  for (auto* row : rows()) {
    if (row->rowId() == 0) first = row;
  }
  ASSERT_NE(first, nullptr);
  QTest::mouseClick(first, Qt::RightButton, {}, QPoint(300, 18));
  ASSERT_TRUE(
      qt_test::process_events_until([&] { return shell_->open_context_menu() != nullptr; }));
  EXPECT_EQ(state_->menu_session_id, "session-000");
  EXPECT_FALSE(AppStateSlot::current().is_borrowed());
  shell_->open_context_menu()->close();
}

// Switching to dark rebuilds once; a second call with the same value changes nothing and so does
// not rebuild. The window's palette then carries the dark background.
TEST_F(DashboardWindowTest, AnAppearanceChangeRebuildsOnce) {
  start(3);
  const auto rebuilds = dashboard_->rebuilds();
  shell_->delegate().system_theme_changed(true);
  EXPECT_EQ(dashboard_->rebuilds(), rebuilds + 1);
  shell_->delegate().system_theme_changed(true);
  EXPECT_EQ(dashboard_->rebuilds(), rebuilds + 1);
  EXPECT_EQ(dashboard_->window()->palette().color(QPalette::Window), QColor(16, 27, 18));
}

// A stored visible tree count of 9 that has not been applied yet enables both apply pills;
// clicking one applies it as the maximum and disables it again.
TEST_F(DashboardWindowTest, TheApplyPillsFollowWhatIsPending) {
  start(3);
  EXPECT_FALSE(dashboard_->apply_button()->isEnabled());
  app::with_app_state([&](AppState& state) {
    state.state_store.preferences.visible_tree_count = 9;
    dashboard_->refresh(state);
  });
  EXPECT_TRUE(dashboard_->apply_button()->isEnabled());
  EXPECT_TRUE(dashboard_->tutorial_apply_button()->isEnabled());
  QTest::mouseClick(dashboard_->apply_button(), Qt::LeftButton);
  EXPECT_EQ(state_->visible_tree_max, 9u);
  EXPECT_FALSE(dashboard_->apply_button()->isEnabled());
}

// What a tool tip shows for `tip`, read the way Qt reads it.
QString shown_tool_tip(const QString& tip) {
  QTextDocument document;
  if (Qt::mightBeRichText(tip)) {
    document.setHtml(tip);
  } else {
    document.setPlainText(tip);
  }
  return document.toPlainText().trimmed();
}

// Titles and warnings that contain markup or entities must show exactly as written: "<img src=x>"
// as those characters, and "Tom &amp; Jerry" with the literal "&amp;" and not as "&". The footer
// tip lists the status message first, then each warning on its own bulleted line.
TEST_F(DashboardWindowTest, TitleAndFooterToolTipsShowOutsideTextAsText) {
  const std::string titles[] = {"<img src=x>", "<b>bold</b> & more", "Tom &amp; Jerry",
                                "plain words"};
  auto snapshot = std::make_shared<domain::session::ProviderSnapshot>(*snapshot_of(0));
  for (int i = 0; i < 4; ++i) {
    TrackedSession s = conversation(i);
    s.title = titles[i];
    snapshot->sessions.push_back(s);
  }
  snapshot->warnings = {"<i>not italic</i>", "a & b"};
  start(0);
  app::with_app_state([&](AppState& state) {
    app::apply_snapshot(state, snapshot);
    state.status_message = "Loaded <img src=y> & more";
    dashboard_->refresh(state);
  });
  std::vector<QString> tips;
  for (auto* row : rows()) {
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (!label->toolTip().isEmpty()) tips.push_back(shown_tool_tip(label->toolTip()));
    }
  }
  for (const std::string& title : titles) {
    EXPECT_NE(std::find(tips.begin(), tips.end(), QString::fromStdString(title)), tips.end())
        << title;
  }
  EXPECT_EQ(shown_tool_tip(dashboard_->warning_label()->toolTip()),
            QStringLiteral("Loaded <img src=y> & more\n\u2022 <i>not italic</i>\n\u2022 a & b"));
}

// The label shows the title cut to its width with a trailing U+2026 ellipsis, while its tool tip
// holds the whole title.
TEST_F(DashboardWindowTest, ALongTitleEndsInAnEllipsisAndItsToolTipKeepsItWhole) {
  const std::string long_title =
      "Refactor the snapshot application so that pinned conversations keep their places "
      "across restarts and never pile up";
  auto snapshot = std::make_shared<domain::session::ProviderSnapshot>(*snapshot_of(0));
  TrackedSession s = conversation(0);
  s.title = long_title;
  snapshot->sessions.push_back(s);
  start(0);
  app::with_app_state([&](AppState& state) {
    app::apply_snapshot(state, snapshot);
    dashboard_->refresh(state);
  });
  QLabel* title = nullptr;
  for (auto* row : rows()) {
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (shown_tool_tip(label->toolTip()) == QString::fromStdString(long_title)) title = label;
    }
  }
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
}

// The footer counts the snapshot's warnings; a click on it opens a tool tip listing them.
TEST_F(DashboardWindowTest, ClickingTheFooterShowsTheWarnings) {
  start(3);
  app::with_app_state([&](AppState& state) {
    auto snapshot = std::make_shared<domain::session::ProviderSnapshot>(*state.last_snapshot);
    snapshot->warnings = {"cannot read /p/x.jsonl: permission denied"};
    app::apply_snapshot(state, snapshot);
    dashboard_->refresh(state);
  });
  QLabel* footer = dashboard_->warning_label();
  EXPECT_EQ(footer->text(), "1 warning(s) in latest snapshot.");
  QTest::mouseClick(footer, Qt::LeftButton, {}, QPoint(40, 8));
  ASSERT_TRUE(qt_test::process_events_until([] { return QToolTip::isVisible(); }));
  EXPECT_TRUE(shown_tool_tip(QToolTip::text())
                  .contains(QStringLiteral("cannot read /p/x.jsonl: permission denied")));
  QToolTip::hideText();
}

// A failed install's line is cut at the footer's width; what is cut off is
// the end of the path, not why the install failed and that nothing changed.
TEST_F(DashboardWindowTest, ACutInstallFailureLineStillShowsWhyAndThatNothingChanged) {
  // A fake claude that exits with status 1, placed six long folder names deep so that the failure
  // line, which ends with its path, is longer than the footer.
  start(3);
  const test_support::ProgramFolders folders;
  // A Claude Code that cannot tell its version, deep down a long path.
  fs::path folder = temp_.path();
  for (int i = 0; i < 6; ++i) folder /= "a-rather-long-folder-name-" + std::to_string(i);
  fs::create_directories(folder);
  test_support::write_file(folder / "claude", "#!/bin/sh\nexit 1\n");
  fs::permissions(folder / "claude", fs::perms::owner_all);
  tracking::claude::hooks::HookInstallTarget target;
  target.enabled = true;
  target.collector_url = "http://127.0.0.1:4600/hooks";
  target.settings_path = temp_.path() / "settings.json";
  target.program_search_path = folder.string();
  target.managed_settings_dir = "/nonexistent-folder";
  const auto installed = tracking::claude::hooks::install_user_hooks(target);
  ASSERT_FALSE(installed.ok());

  app::with_app_state(
      [&](AppState& state) { app::dashboard::finish_hook_action(state, true, installed, {}); });
  const QString shown = dashboard_->warning_label()->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "the line was not long enough to be cut";
  EXPECT_TRUE(shown.startsWith(
      "Failed to install Claude hooks: could not read the version of Claude Code (it exited "
      "with status 1); hooks were not changed"))
      << shown.toStdString();
  EXPECT_TRUE(shown_tool_tip(dashboard_->warning_label()->toolTip())
                  .endsWith(QString::fromStdString((folder / "claude").string())));
}

// With no usable icon theme the pin must still be drawn. The theme names are restored right after
// the refresh and before any assertion, so a failing check cannot leave them changed for later
// tests.
TEST_F(DashboardWindowTest, APinnedRowShowsAPinWhereTheIconThemeHasNone) {
  const QString theme = QIcon::themeName();
  const QString fallback = QIcon::fallbackThemeName();
  QIcon::setThemeName(QStringLiteral("no-such-theme"));
  QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
  start(3);
  app::with_app_state([&](AppState& state) {
    const auto catalog = app::catalog_for_snapshot(state, *state.last_snapshot);
    // Pins the second group only, so exactly one row must show a pin label.
    state.state_store.pinned_conversations.insert(catalog->groups[1].key);
    state.conversation_list_dirty = true;
    dashboard_->refresh(state);
  });
  QIcon::setThemeName(theme);
  QIcon::setFallbackThemeName(fallback);
  std::vector<QLabel*> pins;
  for (auto* row : rows()) {
    for (QLabel* label : row->findChildren<QLabel*>(QStringLiteral("pin"))) pins.push_back(label);
  }
  ASSERT_EQ(pins.size(), 1u);
  const QImage image = pins[0]->pixmap().toImage();
  ASSERT_FALSE(image.isNull());
  // Counts pixels with alpha above 128; more than a sixth of the image must be painted, which a
  // blank pixmap would not reach.
  int painted = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
  }
  EXPECT_GT(painted, image.width() * image.height() / 6) << "the pin is drawn, not blank";
}

// The toggle is disabled and its tip says it has no effect: it mirrors the stored choice for both
// values, and a click changes neither the box nor the preference.
TEST_F(DashboardWindowTest, HideFromScreenshotsShowsTheStoredChoiceButCannotBeChanged) {
  start(3);
  QCheckBox* toggle = dashboard_->hide_screenshots_toggle();
  for (bool stored : {true, false}) {
    app::with_app_state([&](AppState& state) {
      state.state_store.preferences.hide_trees_in_screen_capture = stored;
      dashboard_->refresh(state);
    });
    EXPECT_EQ(toggle->isChecked(), stored);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(toggle->toolTip().contains(QStringLiteral("no effect")))
        << toggle->toolTip().toStdString();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(state_->state_store.preferences.hide_trees_in_screen_capture, stored);
    EXPECT_EQ(toggle->isChecked(), stored);
  }
}

// Runs the picture test twice, with the parameter giving the appearance: false for light, true for
// dark.
class DashboardPicture : public DashboardWindowTest, public ::testing::WithParamInterface<bool> {};

// Twelve conversations, with session-001 selected and the third group pinned, are drawn under a
// compositor and the screenshot is kept. The pixel 3 above the content's bottom edge, at x 970,
// must be within 2 of the theme's footer background in each channel.
TEST_P(DashboardPicture, IsKeptInTheTestOutput) {
  if (!qt_test::on_x11()) GTEST_SKIP() << "needs an X server (Xvfb)";
  ASSERT_TRUE(qt_test::start_compositor());
  const bool dark = GetParam();
  start(12, dark);
  app::with_app_state([&](AppState& state) {
    state.selected_session_id = "session-001";
    state.state_store.pinned_conversations.insert(
        state.last_snapshot ? app::catalog_for_snapshot(state, *state.last_snapshot)->groups[2].key
                            : std::string());
    state.conversation_list_dirty = true;
    dashboard_->refresh(state);
  });
  qt_test::process_events_for(std::chrono::milliseconds(400));
  qt_test::Screenshot shot = qt_test::take_screenshot();
  EXPECT_FALSE(qt_test::keep_screenshot(shot, dark ? "dashboard-dark" : "dashboard-light").empty());
  // The footer band, just above the content's bottom edge.
  const QPoint footer = dashboard_->content()->mapToGlobal(QPoint(970, 733 - 3));
  const app::theme::Theme theme = app::theme::Theme::for_dark(dark);
  const auto pixel = shot.at(footer.x(), footer.y());
  const QColor expected = app::qt::to_qcolor(theme.footer_background);
  EXPECT_NEAR(pixel[0], expected.red(), 2);
  EXPECT_NEAR(pixel[1], expected.green(), 2);
  EXPECT_NEAR(pixel[2], expected.blue(), 2);
}

// Names the two instances "Light" and "Dark" instead of by index.
INSTANTIATE_TEST_SUITE_P(LightAndDark, DashboardPicture, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
