// The Settings window, About and the live menu in this process, on the Qt
// platform the program uses: the window keeps its 420 × 460 content, a sync
// saves nothing, a drag of the tree-size slider saves each distinct value
// once, keys reach the same body, the Edit menu prunes a foreign item,
// About hands only its configured links to the URL opener, "Check for
// Updates…" says there is no self-update, and the light and dark pictures
// are kept as test output.

#include "app/qt/settings_window.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/orchard/app_state_slot.hpp"
#include "app/qt/about_dialog.hpp"
#include "app/qt/app_menu.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/qt_platform.hpp"
#include "app/settings/preferences_panel.hpp"
#include "app/shell/main_menu.hpp"
#include "app/updater/update_coordinator.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"

namespace {

using app::AppState;
using app::AppStateSlot;
using app::qt::QtShellPlatform;
namespace fs = std::filesystem;

// A click on a check box's indicator, where a user clicks.
void click_box(QCheckBox* box) {
  // The point is in the box's own coordinates, 8 px from its left edge and halfway down.
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  // SetUp only creates the platform. start() builds the state, so each test can choose light or
  // dark.
  void SetUp() override {
    qt_test::application();
    platform_ = std::make_unique<QtShellPlatform>();
  }
  void TearDown() override {
    // The updater is shut down first. A state that is currently borrowed is left in the slot.
    app::updater::pelorin_updater_shutdown();
    if (AppStateSlot::current().has_state() && !AppStateSlot::current().is_borrowed()) {
      AppStateSlot::current().take();
    }
    platform_.reset();
  }

  // The delegate is installed before the hooks are taken from the platform. notice_ keeps what
  // install_delegate returns, and the update test expects it to be empty.
  void start(bool dark = false) {
    app::DelegateSetup setup;
    setup.display_name = "lumivale local";
    notice_ = platform_->install_delegate(setup);
    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    parts.state_store = storage::state_store::StateStore::defaults(state_path());
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh(temp_.path() / "orchard.json");
    parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
    parts.system_prefers_dark = dark;
    parts.hooks = platform_->app_hooks(nullptr);
    // The wrapper captures the platform's own hook by value, counts each call, and then forwards
    // it. If the platform gave no hook, it only counts.
    auto sync = parts.hooks.sync_preferences_panel;
    parts.hooks.sync_preferences_panel = [this, sync](AppState& state) {
      ++panel_syncs_;
      if (sync) sync(state);
    };
    parts.hooks.write_error_line = [this](std::string_view line) { errors_.emplace_back(line); };
    // The window is created hidden from the store's preferences, before parts is moved into the
    // state.
    platform_->settings().create(parts.state_store.preferences, dark);
    auto state = app::build_app_state(std::move(parts));
    state_ = state.get();
    AppStateSlot::current().install(std::move(state));
  }

  app::qt::SettingsWindow& settings() { return platform_->settings(); }
  app::qt::PelorinRaduvurorAppDelegate& delegate() { return platform_->shell().delegate(); }
  fs::path state_path() const { return temp_.path() / "state.json"; }

  void open() {
    ASSERT_TRUE(delegate().perform(app::ActionId::OpenPreferences));
    // The 100 ms afterwards lets the shown window finish its layout.
    ASSERT_TRUE(qt_test::process_events_until([&] { return settings().visible(); }));
    qt_test::process_events_for(std::chrono::milliseconds(100));
  }

  test_support::TempDir temp_;
  std::unique_ptr<QtShellPlatform> platform_;
  AppState* state_ = nullptr;
  std::optional<std::string> notice_;
  int panel_syncs_ = 0;
  std::vector<std::string> errors_;
};

TEST_F(SettingsWindowTest, SettingsIsCreatedHiddenKeepsItsSizeAndASyncSavesNothing) {
  start();
  ASSERT_NE(settings().window(), nullptr);
  EXPECT_FALSE(settings().visible());
  open();
  EXPECT_EQ(settings().window()->windowTitle(), QStringLiteral("lumivale settings"));
  EXPECT_EQ(settings().content()->size(), QSize(420, 460));
  EXPECT_EQ(settings().tree_size_slider()->accessibleName(), QStringLiteral("Tree size"));
  // 300 s is the default fallback interval shown on the label.
  EXPECT_EQ(settings().poll_interval_value_label()->text(),
            QStringLiteral("300s fallback (restart to apply)"));
  // The hover labels are off: their three lines are disabled.
  EXPECT_FALSE(settings().status_line_toggle()->isEnabled());
  EXPECT_TRUE(settings().show_project_column_toggle()->isChecked());

  // Preferences changed behind the window's back, then a sync: the controls
  // follow and nothing is saved.
  state_->state_store.preferences.tree_scale_percent = 40;
  state_->state_store.preferences.show_conversation_status_on_hover = true;
  state_->state_store.preferences.claude_projects_poll_interval_seconds = 120;
  app::with_app_state([&](AppState& state) { settings().sync(state); });
  EXPECT_EQ(settings().tree_size_slider()->value(), 40);
  EXPECT_EQ(settings().tree_size_value_label()->text(), QStringLiteral("40%"));
  EXPECT_EQ(settings().poll_interval_slider()->value(), 120);
  EXPECT_TRUE(settings().status_line_toggle()->isEnabled());
  EXPECT_FALSE(fs::exists(state_path()));
  EXPECT_FALSE(state_->status_message.has_value());

  // Closing forgets it; the next "Settings…" builds it again.
  settings().window()->close();
  // Closing drops the window, and the reopened one reads 40 back from the state.
  ASSERT_TRUE(qt_test::process_events_until([&] { return settings().window() == nullptr; }));
  open();
  EXPECT_EQ(settings().tree_size_slider()->value(), 40);
}

TEST_F(SettingsWindowTest, DraggingTheTreeSizeSliderSavesEachDistinctValueOnce) {
  start();
  open();
  QSlider* slider = settings().tree_size_slider();
  const int before = panel_syncs_;
  // Holding the slider down makes the position changes count as a drag.
  slider->setSliderDown(true);
  for (int position : {90, 90, 85, 85, 85, 60, 60}) slider->setSliderPosition(position);
  slider->setSliderDown(false);
  // Seven positions but only three distinct values, 90, 85 and 60, so exactly three syncs:
  // repeated positions trigger nothing.
  EXPECT_EQ(panel_syncs_ - before, 3);
  auto loaded = storage::state_store::StateStore::load(state_path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().preferences.tree_scale_percent, 60);

  // Keys go through the same body.
  slider->setFocus();
  // Home, Right and End reach 25, 26 and 100, the range and single step the preferences keep.
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(state_->state_store.preferences.tree_scale_percent, 25);
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(state_->state_store.preferences.tree_scale_percent, 26);
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(state_->state_store.preferences.tree_scale_percent, 100);
  EXPECT_TRUE(errors_.empty());
}

// The dashboard's visible labels reading exactly `text`.
int dashboard_labels(QtShellPlatform& platform, const QString& text) {
  // Counts labels that are visible relative to the content and whose text matches exactly.
  // isVisibleTo ignores whether the top-level window is shown. Without dashboard content, the
  // count is 0.
  int found = 0;
  if (platform.dashboard().content() == nullptr) return 0;
  for (QLabel* label : platform.dashboard().content()->findChildren<QLabel*>()) {
    if (label->isVisibleTo(platform.dashboard().content()) && label->text() == text) ++found;
  }
  return found;
}

TEST_F(SettingsWindowTest, CheckBoxesRunTheirBodies) {
  start();
  // The dashboard is created and shown so the header change made from Settings can be observed.
  app::with_app_state([&](AppState& state) {
    platform_->dashboard().create("lumivale local", state.state_store.preferences, false);
    platform_->dashboard().show(state);
  });
  qt_test::process_events_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dashboard_labels(*platform_, QStringLiteral("Project")), 1);
  open();
  click_box(settings().show_hover_labels_toggle());
  EXPECT_TRUE(state_->state_store.preferences.show_conversation_status_on_hover);
  EXPECT_EQ(state_->status_message, "Default hover status is now on.");
  // Turning hover labels on enables the stats line toggle below it.
  EXPECT_TRUE(settings().stats_line_toggle()->isEnabled());
  click_box(settings().stats_line_toggle());
  EXPECT_EQ(state_->status_message, "Hover label stats line is now off.");
  click_box(settings().show_project_column_toggle());
  EXPECT_EQ(state_->status_message, "The Project column is now hidden.");
  // The dashboard's list header lost its Project column.
  qt_test::process_events_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dashboard_labels(*platform_, QStringLiteral("Project")), 0);
  EXPECT_EQ(dashboard_labels(*platform_, QStringLiteral("Title")), 1);
  // Reading the file back shows each click was saved at once.
  auto loaded = storage::state_store::StateStore::load(state_path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded.value().preferences.show_project_column);
  EXPECT_FALSE(loaded.value().preferences.show_hover_popup_stats_line);
}

TEST_F(SettingsWindowTest, KeepsLightAndDarkPictures) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // TearDown and SetUp are called by hand to get a fresh platform for each theme. On the first
    // pass nothing is installed yet, and gtest's own TearDown handles the last pass.
    TearDown();
    SetUp();
    start(dark);
    open();
    const QImage picture = settings().window()->grab().toImage();
    const fs::path path =
        test_support::output_dir() / (dark ? "settings-dark.png" : "settings-light.png");
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    // The content's background is the theme's window colour, not the stock grey.
    const QColor background = settings().content()->palette().color(QPalette::Window);
    // Lightness below 128 must match dark exactly, in both directions.
    EXPECT_EQ(dark, background.lightness() < 128);
  }
}

QMenu* edit_menu_of(QMainWindow* window) {
  // Looks for the top-level menu titled exactly "Edit", and returns null if there is none.
  for (QAction* action : window->menuBar()->actions()) {
    if (action->menu() != nullptr && action->text() == QStringLiteral("Edit")) {
      return action->menu();
    }
  }
  return nullptr;
}

TEST_F(SettingsWindowTest, EditMenuPrunesAForeignItemWhenItOpens) {
  start();
  open();
  QMenu* edit = edit_menu_of(settings().window());
  ASSERT_NE(edit, nullptr);
  // The foreign item is added before the menu opens. Pruning happens when it is shown, so it is
  // gone from the list read afterwards.
  edit->addAction(QStringLiteral("Emoji & Symbols"));
  edit->popup(QPoint(10, 10));
  ASSERT_TRUE(qt_test::process_events_until([&] { return edit->isVisible(); }));
  edit->hide();
  QStringList titles;
  for (QAction* action : edit->actions()) {
    titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
  }
  EXPECT_EQ(titles, (QStringList{"Cut", "Copy", "Paste", "---", "Select All"}));
}

TEST_F(SettingsWindowTest, MenuStateFollowsTheClearingCommands) {
  start();
  state_->state_store.preferences.tutorial_visible = false;
  state_->state_store.pinned_conversations.insert("claude:lineage:a");
  // Refreshes the kept menu items from the pinned conversation and the hidden tutorial set above.
  app::with_app_state([&](AppState& state) { app::update_manager_summary(state); });
  QAction* tutorial = delegate().kept_menu_item(app::kHideTutorialTitle);
  ASSERT_NE(tutorial, nullptr);
  EXPECT_EQ(tutorial->text(), QStringLiteral("Show Tutorial"));
  ASSERT_TRUE(delegate().perform(app::ActionId::ClearHiddenPinnedFlags));
  // One pinned flag was set and no hidden ones, which gives these counts.
  EXPECT_EQ(state_->status_message, "Cleared 0 hidden and 1 pinned flag(s).");
  ASSERT_TRUE(delegate().perform(app::ActionId::ClearLocalStorageState));
  // Clearing local storage makes the tutorial visible again, so the item now offers to hide it.
  EXPECT_EQ(tutorial->text(), QStringLiteral("Hide Tutorial"));
  QAction* install = delegate().kept_menu_item(app::kInstallHooksTitle);
  ASSERT_NE(install, nullptr);
  EXPECT_TRUE(install->isEnabled());
  EXPECT_FALSE(delegate().kept_menu_item(app::kUninstallHooksTitle)->isEnabled());
}

TEST_F(SettingsWindowTest, CheckForUpdatesSaysThereIsNoSelfUpdate) {
  start();
  EXPECT_FALSE(notice_.has_value());
  QAction* item = delegate().kept_menu_item(app::updater::kCheckForUpdatesTitle);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isEnabled());
  QString shown;
  // Queued before trigger(), this runs inside the message box's modal loop. It records the text,
  // and Return ends that loop so trigger() can return.
  QTimer::singleShot(0, [&] {
    qt_test::process_events_until([] { return QApplication::activeModalWidget() != nullptr; });
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  item->trigger();
  EXPECT_EQ(shown.toStdString(), app::updater::kNoSelfUpdateSentence);
  EXPECT_EQ(state_->status_message, std::string(app::updater::kNoSelfUpdateSentence));
}

TEST_F(SettingsWindowTest, AboutOpensOnlyItsConfiguredLinks) {
  std::vector<QUrl> opened;
  // Built without any app state. The opener only records the URLs it is handed.
  app::qt::AboutDialog dialog(app::settings::about_credit_runs("https://lumivale.example.org/",
                                                               "https://chat.example.org/invite"),
                              [&](const QUrl& url) { opened.push_back(url); });
  dialog.show();
  ASSERT_TRUE(qt_test::process_events_until([&] { return dialog.isVisible(); }));
  EXPECT_TRUE(dialog.credits_label()->text().contains("href=\"https://chat.example.org/invite\""));
  // The links take the keyboard: Tab reaches the first, Enter opens it.
  dialog.credits_label()->setFocus();
  QTest::keyClick(dialog.credits_label(), Qt::Key_Tab);
  QTest::keyClick(dialog.credits_label(), Qt::Key_Return);
  // The configured link is recorded, while the link to another host must never reach the opener.
  dialog.open_link(QStringLiteral("https://chat.example.org/invite"));
  dialog.open_link(QStringLiteral("https://elsewhere.example.org/"));
  ASSERT_FALSE(opened.empty());
  // The last recorded URL is the configured link, whichever link the Tab and Enter keys opened
  // before it.
  EXPECT_EQ(opened.back(), QUrl(QStringLiteral("https://chat.example.org/invite")));
  for (const QUrl& url : opened) {
    EXPECT_NE(url.host(), QStringLiteral("elsewhere.example.org"));
  }
  // Esc closes it.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SettingsWindowTest, AboutIsOneDialogRaisedAgain) {
  start();
  ASSERT_TRUE(delegate().perform(app::ActionId::ShowAboutPanel));
  app::qt::AboutDialog* first = platform_->about().dialog();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(qt_test::process_events_until([&] { return first->isVisible(); }));
  first->hide();
  // A second ShowAboutPanel reuses the same dialog and shows it again instead of building another.
  ASSERT_TRUE(delegate().perform(app::ActionId::ShowAboutPanel));
  EXPECT_EQ(platform_->about().dialog(), first);
  EXPECT_TRUE(first->isVisible());
  first->hide();
}

}  // namespace
