// The orchard window of saved trees in process, over a three-tree
// orchard.json: the Orchard Tree menu with its alerts (answers given by the
// test), the background pop-up, the per-tick sync, and the viewer drawn on
// the GPU on each background (screenshots orchard-*.png).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <string>

#include "app/orchard/app_state_slot.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/saved_orchard_window.hpp"
#include "app/qt/shell.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "app/tick/tick.hpp"
#include "base/date_time.hpp"
#include "qt_test_support.hpp"
#include "render/organism.hpp"
#include "storage/saved_orchard.hpp"
#include "support/test_support.hpp"

namespace {

using app::ActionId;
using app::AppState;
using app::AppStateSlot;
using app::qt::SavedOrchardWindow;
using domain::session::ConversationRunState;
using storage::saved_orchard::SavedOrchardStore;
using storage::saved_orchard::SavedOrchardTree;

using RowView = app::qt::PelorinRaduvurorSavedOrchardRowView;

// The rows of the list (the row class has no meta-object of its own, so
// findChildren cannot tell it from other widgets).
std::vector<RowView*> rows_of(QWidget* document) {
  std::vector<RowView*> rows;
  for (QWidget* child : document->findChildren<QWidget*>()) {
    if (auto* row = dynamic_cast<RowView*>(child)) rows.push_back(row);
  }
  return rows;
}

// Builds a fresh store at folder/orchard.json with three trees, one in each of the three run
// states, and saves it to disk. tutorial_visible is false, so the window opens with the tutorial
// pill rather than the card, and the first test then clicks that pill.
std::filesystem::path write_three_tree_orchard(const std::filesystem::path& folder) {
  SavedOrchardStore store = SavedOrchardStore::fresh(folder / "orchard.json");
  store.tutorial_visible = false;
  const base::OffsetDateTime now = base::OffsetDateTime::now_utc();
  // The first title carries HTML tags. The rename test expects the field to hold them verbatim,
  // and expects every row label to be plain text.
  const std::tuple<const char*, const char*, ConversationRunState, float> trees[] = {
      {"tree-1", "Refactor the <b>parser</b>", ConversationRunState::Running, 0.11f},
      {"tree-2", "Fix the flaky test", ConversationRunState::NeedingUser, 0.52f},
      {"tree-3", "Write the release notes", ConversationRunState::Waiting, 0.83f}};
  for (const auto& [id, title, season, seed] : trees) {
    SavedOrchardTree tree;
    tree.id = id;
    tree.title = title;
    tree.seed = seed;
    tree.run_state = season;
    // All three trees share the same stats and the same times relative to now: created 5 hours
    // ago, chat modified 2 hours ago, saved 3 minutes ago.
    tree.total_tokens = 250'000;
    tree.event_stats.tool_calls = 40;
    tree.event_stats.edit_file_calls = 12;
    tree.event_stats.thinking_steps = 30;
    tree.created_at = now - std::chrono::hours(5);
    tree.chat_modified_at = now - std::chrono::hours(2);
    tree.saved_at = now - std::chrono::minutes(3);
    store.trees.push_back(tree);
  }
  // EXPECT_TRUE is used, not ASSERT_TRUE, because gtest's fatal assertions return void and cannot
  // sit in a function that returns a path. On failure the path is still returned, and the load in
  // SetUp then fails.
  EXPECT_TRUE(store.save().ok());
  return store.path;
}

class SavedOrchardWindowTest : public ::testing::Test {
 protected:
  // The order matters: the orchard file exists before the store loads it, and the window exists
  // before it fills the hooks. The hooks are filled before build_app_state takes ownership of
  // parts.
  void SetUp() override {
    qt_test::application();
    orchard_file_ = write_three_tree_orchard(temp_.path());
    shell_ = std::make_unique<app::qt::QtShell>();
    window_ = std::make_unique<SavedOrchardWindow>(*shell_);
    auto context = render::organism::GraphicsContext::create();
    // Without a GPU, create() fails and context_ stays null. The GPU tests skip on that, while the
    // others run with the null context handed to fill_hooks.
    if (context.ok()) context_ = std::move(context).value();

    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    parts.state_store = storage::state_store::StateStore::defaults(temp_.path() / "state.json");
    // The store is read back from disk, so the state starts from exactly what save() wrote.
    auto loaded = SavedOrchardStore::load(orchard_file_);
    ASSERT_TRUE(loaded.ok());
    parts.saved_orchard_store = std::move(loaded).value();
    parts.window_system = shell_->window_system();
    parts.hooks.write_error_line = [this](std::string_view line) {
      error_lines_.emplace_back(line);
    };
    window_->fill_hooks(parts.hooks, context_);
    window_->fill_tick_hooks(tick_hooks_);
    auto state = app::build_app_state(std::move(parts));
    // Installs an empty snapshot so last_snapshot is not null when ticks run.
    state->last_snapshot = std::make_shared<domain::session::ProviderSnapshot>();
    // state_ is taken before ownership moves into the slot, and it stays valid until TearDown
    // takes the state out again.
    state_ = state.get();
    AppStateSlot::current().install(std::move(state));
    // Every delegate tick runs the orchard tick with the hooks the window filled, so ticks() is
    // what drives the window's sync.
    shell_->delegate().tick_body = [this](AppState& s, app::OrchardMotion& motion) {
      app::run_orchard_tick(s, motion, tick_hooks_);
    };
  }

  // Teardown runs in reverse: the window goes before the state and the shell it was built against.
  // The state is taken only if a test left it installed.
  void TearDown() override {
    window_.reset();
    if (AppStateSlot::current().has_state()) AppStateSlot::current().take();
    shell_.reset();
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      // Each tick is followed by 5 ms of event processing, so queued repaints and deferred Qt work
      // land between ticks.
      shell_->delegate().tick();
      qt_test::process_events_for(std::chrono::milliseconds(5));
    }
  }

  void open() {
    // Opens the window through the delegate action, as the menu does. An ASSERT here ends only
    // this helper, not the test. The three ticks afterwards let the first sync fill the list.
    ASSERT_TRUE(shell_->delegate().perform(ActionId::OpenSavedOrchard));
    ASSERT_NE(window_->window(), nullptr);
    qt_test::process_events_until([&] { return window_->window()->isVisible(); });
    ticks(3);
  }

  std::string file_text() { return test_support::read_file(orchard_file_); }

  // Opens the row's menu and chooses the item with this title.
  void choose_from_row_menu(std::size_t row, const QString& title) {
    // Matches by rowId, not by position, because findChildren order is not the row order. If no
    // row has that id, the helper fails.
    RowView* found = nullptr;
    for (RowView* view : rows_of(window_->list_document())) {
      if (view->rowId() == row) found = view;
    }
    ASSERT_NE(found, nullptr);
    // Calls the row's right-press handler directly with a global point, as a right click would.
    // The window then exposes the menu it opened through open_menu().
    found->on_right_press(row, found->mapToGlobal(QPoint(20, 10)));
    QMenu* menu = window_->open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Orchard Tree");
    for (QAction* action : menu->actions()) {
      if (action->text() == title) {
        // trigger() fires the action without the menu ever being executed, so the menu is closed
        // by hand afterwards.
        action->trigger();
        menu->close();
        return;
      }
    }
    // Reached only when no item text matches exactly, and the match includes the ellipsis
    // character.
    FAIL() << "no item " << title.toStdString();
  }

  test_support::TempDir temp_;
  std::filesystem::path orchard_file_;
  std::unique_ptr<app::qt::QtShell> shell_;
  std::unique_ptr<SavedOrchardWindow> window_;
  std::shared_ptr<render::organism::GraphicsContext> context_;
  app::TickHooks tick_hooks_;
  AppState* state_ = nullptr;
  std::vector<std::string> error_lines_;
};

TEST_F(SavedOrchardWindowTest, ItsFixedTextsShowWholeWithTheTutorialOpen) {
  // Skips without a GPU because the tutorial card and the viewer need the graphics context.
  if (context_ == nullptr) GTEST_SKIP() << "no GPU";
  open();
  // The tutorial card, with its season pills, opened by its pill.
  const auto pills = window_->window()->centralWidget()->findChildren<QPushButton*>();
  // The pill must be the only push button in the central widget.
  ASSERT_EQ(pills.size(), 1);
  ASSERT_EQ(pills[0]->text(), "Show Orchard Tutorial");
  QTest::mouseClick(pills[0], Qt::LeftButton);
  ticks(3);
  ASSERT_NE(window_->window()->centralWidget()->findChild<QWidget*>("savedOrchardTutorial"),
            nullptr);
  // An empty result from clipped_texts is what the test name means by every fixed text showing
  // whole.
  EXPECT_EQ(qt_test::clipped_texts(window_->window()->centralWidget()), std::vector<std::string>{});
  // Empty, the list says how to fill it.
  app::with_app_state([&](AppState& state) {
    while (!state.saved_orchard_store.trees.empty()) state.saved_orchard_store.trees.pop_back();
  });
  // The trees are removed in memory only, so the next sync is what empties the list.
  ticks(3);
  const auto notes = window_->list_document()->findChildren<QLabel*>();
  // With no trees, the list holds exactly one label: the note on how to fill it.
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(qt_test::clipped_texts(window_->window()->centralWidget()), std::vector<std::string>{});
}

TEST_F(SavedOrchardWindowTest, SyncWritesNothingAndABackgroundChangeWritesOnce) {
  open();
  // Deleting the file first means any write by the sync would make it reappear. The three rows
  // still show because they come from memory.
  std::filesystem::remove(orchard_file_);
  ticks(10);
  EXPECT_FALSE(std::filesystem::exists(orchard_file_)) << "a sync wrote orchard.json";
  EXPECT_EQ(rows_of(window_->list_document()).size(), 3u);

  QComboBox* background = window_->background_popup();
  background->setCurrentIndex(1);
  // setCurrentIndex alone does not emit activated, since Qt emits activated only for user choices.
  // The signal is therefore emitted by hand.
  background->activated(1);
  // Checked without processing events, so the save must happen synchronously inside the activated
  // handler.
  ASSERT_TRUE(std::filesystem::exists(orchard_file_));
  EXPECT_NE(file_text().find("\"Dark\""), std::string::npos);
  std::filesystem::remove(orchard_file_);
  ticks(5);
  // Five more ticks after a second removal must not rewrite the file, yet the viewer keeps
  // background 1.
  EXPECT_FALSE(std::filesystem::exists(orchard_file_));
  EXPECT_EQ(window_->viewer_box()->background(), 1);
}

TEST_F(SavedOrchardWindowTest, RenameAndDeletePersistThroughTheirAlerts) {
  open();
  choose_from_row_menu(0, QString::fromUtf8("Rename\u2026"));
  QMessageBox* rename = window_->open_alert();
  ASSERT_NE(rename, nullptr);
  // The alert is window-modal, so the ticks further down keep running while it is open.
  EXPECT_EQ(rename->windowModality(), Qt::WindowModal);
  auto* field = rename->findChild<QLineEdit*>(QStringLiteral("orchardRenameField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Refactor the <b>parser</b>");
  // The field comes before the buttons, as in every dialog that asks for a text.
  rename->layout()->activate();
  // The bottom edge of the field in the box's coordinates. Every button's top must be at or below
  // it.
  const int field_bottom = field->mapTo(rename, QPoint(0, field->height())).y();
  for (QAbstractButton* button : rename->buttons()) {
    EXPECT_LE(field_bottom, button->mapTo(rename, QPoint(0, 0)).y())
        << button->text().toStdString();
  }
  // The tick goes on while the alert is open.
  ticks(3);
  // The leading and trailing spaces must not reach the file, which is expected to hold "Parser
  // rewrite".
  field->setText(QStringLiteral("  Parser rewrite "));
  for (QAbstractButton* button : rename->buttons()) {
    if (button->text() == "Save") button->click();
  }
  qt_test::process_events_for(std::chrono::milliseconds(20));
  EXPECT_NE(file_text().find("\"Parser rewrite\""), std::string::npos);

  // Row 1 is tree-2, "Fix the flaky test".
  choose_from_row_menu(1, QString::fromUtf8("Delete\u2026"));
  QMessageBox* remove = window_->open_alert();
  ASSERT_NE(remove, nullptr);
  // Cancel is both the default and the escape button, so Enter or Esc keeps the tree.
  EXPECT_EQ(remove->defaultButton()->text(), "Cancel");
  EXPECT_EQ(remove->escapeButton(), static_cast<QAbstractButton*>(remove->defaultButton()));
  auto* informative = remove->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(informative, nullptr);
  // The informative text is plain, so a tree title shown in it is not read as markup.
  EXPECT_EQ(informative->textFormat(), Qt::PlainText);
  for (QAbstractButton* button : remove->buttons()) {
    if (button->text() == "Delete") button->click();
  }
  qt_test::process_events_for(std::chrono::milliseconds(20));
  EXPECT_EQ(file_text().find("Fix the flaky test"), std::string::npos);
  // The store shrinks at once, but the rows follow only after the ticks below.
  EXPECT_EQ(state_->saved_orchard_store.trees.size(), 2u);
  ticks(3);
  EXPECT_EQ(rows_of(window_->list_document()).size(), 2u);
  // Row titles are plain text.
  for (QLabel* label : window_->list_document()->findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
}

TEST_F(SavedOrchardWindowTest, MenuEnablingFollowsTheRowAndTheSeason) {
  // Row 0 is tree-1, which is in the Running state.
  open();
  for (RowView* row : rows_of(window_->list_document())) {
    if (row->rowId() != 0) continue;
    row->on_right_press(0, row->mapToGlobal(QPoint(5, 5)));
  }
  QMenu* menu = window_->open_menu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::pair<std::string, bool>> items;
  for (QAction* action : menu->actions()) {
    items.emplace_back(action->isSeparator() ? "---" : action->text().toStdString(),
                       action->isEnabled());
  }
  // The current state's item is disabled, and so is "Reorder up", because row 0 is first.
  // Separators report enabled.
  const std::vector<std::pair<std::string, bool>> expected{
      {"Rename\u2026", true},
      {"Change state to leafs (Needs you)", true},
      {"Change state to flowers (Active)", false},
      {"Change state to oranges (Default)", true},
      {"Reorder up (to the left)", false},
      {"Reorder down (to the right)", true},
      {"---", true},
      {"Delete\u2026", true}};
  EXPECT_EQ(items, expected);
  menu->close();
  // Opening the row menu also selects that tree, under a prefixed session id.
  EXPECT_EQ(state_->selected_session_id, "__saved-orchard-tree-1__");
}

TEST_F(SavedOrchardWindowTest, ViewerOnEachBackground) {
  if (context_ == nullptr) GTEST_SKIP() << "no GPU";
  // On X11, a grey root and a compositor are set up before the window opens, so the screenshot
  // shows the window as drawn.
  if (qt_test::on_x11()) {
    qt_test::set_root_colour(40, 40, 40);
    qt_test::start_compositor();
  }
  open();
  EXPECT_EQ(window_->window()->windowTitle(), "lumivale orchard");
  ticks(60);  // the trees grow in
  const std::pair<int, const char*> backgrounds[] = {
      {0, "orchard-sky"}, {1, "orchard-dark"}, {2, "orchard-light"}};
  // Each background is chosen through activated, given 40 ticks, and kept as its own screenshot.
  // Off X11, only the screenshots are kept.
  for (auto [index, name] : backgrounds) {
    window_->background_popup()->activated(index);
    ticks(40);
    ASSERT_TRUE(state_->saved_orchard_panel.viewer_drawn);
    qt_test::process_events_for(std::chrono::milliseconds(100));
    const qt_test::Screenshot shot = qt_test::take_screenshot();
    qt_test::keep_screenshot(shot, name);
    if (!qt_test::on_x11()) continue;
    const QPoint origin = window_->viewer_view()->mapToGlobal(QPoint(0, 0));
    // The ground strip at the viewer's bottom left, clear of any tree.
    const auto ground = shot.at(origin.x() + 4, origin.y() + 358 - 20);
    EXPECT_NEAR(ground[0], 60, 6) << name;
    EXPECT_NEAR(ground[1], 130, 6) << name;
    EXPECT_NEAR(ground[2], 60, 6) << name;
    // Something other than the background above the ground: the trees.
    const auto sky = shot.at(origin.x() + 4, origin.y() + 4);
    int tree_pixels = 0;
    for (int y = origin.y() + 40; y < origin.y() + 318; y += 3) {
      for (int x = origin.x() + 20; x < origin.x() + 920; x += 3) {
        const auto p = shot.at(x, y);
        // A pixel counts as a tree pixel when its summed channel distance from the sky sample
        // exceeds 60. For example, sky (100, 150, 200) against (120, 160, 240) gives 20 + 10 + 40
        // = 70, which counts.
        if (std::abs(p[0] - sky[0]) + std::abs(p[1] - sky[1]) + std::abs(p[2] - sky[2]) > 60) {
          ++tree_pixels;
        }
      }
    }
    // The grid has 300 columns and 93 rows, about 27,900 samples, so more than 200 means at least
    // roughly 0.7 % of them differ from the sky.
    EXPECT_GT(tree_pixels, 200) << name;
  }
}

}  // namespace
