// The debug windows in this process: both created hidden, shown and hidden
// by the debug switch and Ctrl+D, a debug tree added through the window with
// its report copied, syncs that save nothing, the tuning filter and a slider
// moved with the keyboard. The pictures are kept as test output.

#include "app/qt/debug_windows.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/overlay.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/delegate.hpp"
#include "app/qt/shell.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"

namespace {

using app::AppState;
using app::AppStateSlot;
using app::qt::DebugWindows;
using app::qt::QtShell;

// Fixture that builds a QtShell, the DebugWindows made from it and a full app state with its state
// file, orchard file and tuning file in a temporary folder and a headless window system. The state
// is installed in the process-wide slot, so each test reaches it through with_app_state.
class DebugWindowsTest : public ::testing::Test {
 protected:
  // The debug windows fill the hooks before build_app_state takes the parts, since the parts are
  // moved away after that call. create runs only once the built state is in the slot.
  void SetUp() override {
    qt_test::application();
    shell_ = std::make_unique<QtShell>();
    debug_ = std::make_unique<DebugWindows>(*shell_);
    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    // The state store points at a file that does not exist yet. The first test relies on it
    // staying absent until a check box click saves it.
    parts.state_store = storage::state_store::StateStore::defaults(temp_.path() / "state.json");
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh(temp_.path() / "orchard.json");
    parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
    parts.tuning_path = temp_.path() / "render-tuning.toml";
    debug_->fill_hooks(parts.hooks, nullptr);
    // From here on, with_app_state and with_app_state_shared in the tests and in tick act on this
    // state.
    AppStateSlot::current().install(app::build_app_state(std::move(parts)));
    debug_->create(temp_.path() / "render-tuning.toml", tuning::AppTuning{});
  }
  // Teardown runs in the reverse order of SetUp: the debug windows go first, then the installed
  // state, and the shell last.
  void TearDown() override {
    debug_.reset();
    // A state that is present but borrowed is left in the slot. Only an owned one is taken out.
    if (AppStateSlot::current().has_state() && !AppStateSlot::current().is_borrowed()) {
      AppStateSlot::current().take();
    }
    shell_.reset();
  }

  // Runs an action the way a menu item or control would send it. With no sender and tag 0, the
  // action gets no control to read a value from.
  void perform(app::ActionId id, QObject* sender = nullptr, long tag = 0) {
    shell_->delegate().perform(id, app::qt::ActionSender{sender, tag, {}});
  }
  // One debug update with mutable access to the installed state. The tests call it after a change
  // so the report and check boxes catch up.
  void tick() {
    app::with_app_state([&](AppState& state) { debug_->tick(state); });
  }

  test_support::TempDir temp_;
  std::unique_ptr<QtShell> shell_;
  std::unique_ptr<DebugWindows> debug_;
};

using qt_test::clipped_texts;

// Both windows side by side on the 1280-pixel screen, for the pictures.
void show_side_by_side(QWidget* preview, QWidget* tuning) {
  // The preview's 720-pixel-wide content ends where the tuning window starts, at x 720.
  preview->move(0, 0);
  tuning->move(720, 0);
  qt_test::process_events_for(std::chrono::milliseconds(200));
}

TEST_F(DebugWindowsTest, DebugPreviewWindowShowsTheFocusedTreesReport) {
  auto* preview = debug_->preview_window();
  auto* tuning = debug_->tuning_window();
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(tuning, nullptr);
  EXPECT_FALSE(preview->isVisible());
  EXPECT_FALSE(tuning->isVisible());
  EXPECT_EQ(preview->windowTitle(), "lumivale debug preview");
  EXPECT_EQ(tuning->windowTitle(), "lumivale debug tuning");
  // The content sizes are fixed: 720 × 620 for the preview and 720 × 760 for tuning, below any
  // menu bar.
  EXPECT_EQ(preview->centralWidget()->size(), QSize(720, 620));
  EXPECT_EQ(tuning->centralWidget()->size(), QSize(720, 760));

  // One toggle of debug mode shows both windows together.
  perform(app::ActionId::ToggleDebugMode);
  ASSERT_TRUE(
      qt_test::process_events_until([&] { return preview->isVisible() && tuning->isVisible(); }));
  // With no tree added yet, the report holds only its prompt.
  EXPECT_EQ(debug_->report_view()->toPlainText(), "Click a tree to inspect its debug state.");

  auto buttons = preview->findChildren<QPushButton*>();
  auto add = std::find_if(buttons.begin(), buttons.end(),
                          [](QPushButton* b) { return b->text() == "Add Tree"; });
  ASSERT_NE(add, buttons.end());
  // The click adds the tree, and the tick then refreshes the report, which now starts with the new
  // tree's title.
  QTest::mouseClick(*add, Qt::LeftButton);
  tick();
  EXPECT_TRUE(
      debug_->report_view()->toPlainText().startsWith("Focused Tree\nTitle: Debug Tree 1\n"));
  // The selected tree's summary shows all its lines.
  bool summary_found = false;
  // A label whose height for its width is no more than its actual height shows every line of its
  // text, so none are cut off.
  for (QLabel* label : preview->centralWidget()->findChildren<QLabel*>()) {
    if (!label->text().startsWith("Selected preview:")) continue;
    summary_found = true;
    EXPECT_LE(label->heightForWidth(label->width()), label->height())
        << label->text().toStdString();
  }
  EXPECT_TRUE(summary_found);
  EXPECT_TRUE(debug_->report_view()->isReadOnly());

  perform(app::ActionId::DebugCopyFocusedReport);
  EXPECT_TRUE(QApplication::clipboard()->text().contains("Session ID: __debug-preview-1__"));

  // Syncs set the check box without saving the state file; a click saves it.
  for (int i = 0; i < 5; ++i) tick();
  // Five ticks pass without the state file appearing, so syncing the check box never saves. The
  // single click is what writes it and turns the preference on.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "state.json"));
  QTest::mouseClick(debug_->click_target_checkbox(), Qt::LeftButton);
  EXPECT_TRUE(std::filesystem::exists(temp_ / "state.json"));
  app::with_app_state_shared([](const AppState& state) {
    EXPECT_TRUE(state.state_store.preferences.debug_click_target_overlay);
  });

  // Pictures are taken only on X11, where a screen can be captured.
  if (qt_test::on_x11()) {
    show_side_by_side(preview, tuning);
    qt_test::keep_screenshot(qt_test::take_screenshot(), "debug-preview");
  }

  // Ctrl+D from the window's own menu bar hides both again.
  preview->make_key_and_order_front();
  ASSERT_TRUE(qt_test::process_events_until([&] { return preview->isActiveWindow(); }));
  QTest::keyClick(preview, Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(
      qt_test::process_events_until([&] { return !preview->isVisible() && !tuning->isVisible(); }));
}

TEST_F(DebugWindowsTest, DebugPreviewAndTuningWindowTextsShowWhole) {
  perform(app::ActionId::ToggleDebugMode);
  auto* preview = debug_->preview_window();
  auto* tuning = debug_->tuning_window();
  ASSERT_TRUE(
      qt_test::process_events_until([&] { return preview->isVisible() && tuning->isVisible(); }));
  // An empty list from clipped_texts means no label or button in the window is shown cut short.
  EXPECT_EQ(clipped_texts(preview->centralWidget()), std::vector<std::string>{});
  EXPECT_EQ(clipped_texts(tuning->centralWidget()), std::vector<std::string>{});
  // A tree's name leads the counters line once it is focused.
  perform(app::ActionId::DebugPreviewAddTree);
  qt_test::process_events_for(std::chrono::milliseconds(100));
  EXPECT_EQ(clipped_texts(preview->centralWidget()), std::vector<std::string>{});
  // The rows, reset buttons included, fit beside the scroll bar.
  QWidget* document = debug_->tuning_document();
  // The tuning rows are no wider than their scroll area's viewport, so no row runs under the
  // scroll bar.
  EXPECT_LE(document->width(), document->parentWidget()->width());
  if (qt_test::on_x11()) {
    show_side_by_side(preview, tuning);
    qt_test::keep_screenshot(qt_test::take_screenshot(), "debug-windows-texts");
  }
}

TEST_F(DebugWindowsTest, DebugTuningWindowFiltersAndMovesSliders) {
  perform(app::ActionId::ToggleDebugMode);
  auto* tuning = debug_->tuning_window();
  ASSERT_TRUE(qt_test::process_events_until([&] { return tuning->isVisible(); }));
  // With no filter, the tuning document holds 130 sliders.
  EXPECT_EQ(debug_->tuning_document()->findChildren<QSlider*>().size(), 130);  // + 1 toggle

  debug_->filter_field()->setFocus();
  // The filter matches three rows, one in each of three "Status Settings" groups, so three sliders
  // and three group titles remain.
  QTest::keyClicks(debug_->filter_field(), "glow");
  auto sliders = debug_->tuning_document()->findChildren<QSlider*>();
  ASSERT_EQ(sliders.size(), 3);
  std::size_t titles = 0;
  for (QLabel* label : debug_->tuning_document()->findChildren<QLabel*>()) {
    if (label->text().endsWith("Status Settings")) ++titles;
  }
  EXPECT_EQ(titles, 3u);

  // The first glow slider (running) to its end with the keyboard.
  QSlider* running = sliders.front();
  // findChildren does not return widgets in screen order, so the topmost slider is chosen by its
  // geometry as the running one.
  for (QSlider* s : sliders) {
    if (s->geometry().top() < running->geometry().top()) running = s;
  }
  running->setFocus();
  // End moves the slider to its maximum, which sets the running glow to exactly 1.0 in the shared
  // state.
  QTest::keyClick(running, Qt::Key_End);
  app::with_app_state_shared(
      [](const AppState& state) { EXPECT_EQ(state.tuning.visuals.running.glow, 1.0f); });
  bool found = false;
  for (QLabel* label : debug_->tuning_document()->findChildren<QLabel*>()) {
    // The row's value label shows the new value with three decimals, 1.000.
    if (label->text() == "1.000 (0.650)") found = true;
  }
  EXPECT_TRUE(found);
  if (qt_test::on_x11()) {
    show_side_by_side(debug_->preview_window(), tuning);
    qt_test::keep_screenshot(qt_test::take_screenshot(), "debug-tuning");
  }
}

}  // namespace

namespace {

// The click-target layer over three trees, painted as the overlay paints it
// and kept as a picture: a box per tree, the hovered one thicker, a click ring.
TEST_F(DebugWindowsTest, ClickTargetOverlayOverThreeTrees) {
  // The painting happens inside with_app_state, so the overlay reads the same state this test has
  // just set up.
  QImage image;
  app::with_app_state([&](AppState& state) {
    // This makes sure an orchard panel exists, so its frame can size the image.
    app::ensure_orchard_window_for_screen(state, app::overlay_or_main_screen(state));
    ASSERT_TRUE(state.orchard && state.orchard->panel);
    state.state_store.preferences.debug_click_target_overlay = true;
    state.debug_mode = true;
    const app::Rect frame = state.orchard->panel->frame();
    image = QImage(static_cast<int>(frame.width), static_cast<int>(frame.height),
                   QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 60, 110));
    // The trees stand 380 pixels apart, 150, 530 and 910 pixels from the panel's left edge and 40
    // pixels up. Base, top point and trunk width are given in the tree's own units.
    for (int i = 0; i < 3; ++i) {
      app::OrchardTreeRecord& record = state.tree_records[fmt::format("tree-{}", i)];
      record.visible_origin = {frame.x + 150 + 380.0 * i, frame.y + 40};
      record.frame.base_y = -0.8f;
      record.frame.top_point = {0.0f, 0.6f};
      record.frame.trunk_half_width = 0.1f;
    }
    state.hovered_session_id = "tree-1";
    domain::visual::LeafDirectBrushState brush;
    brush.outer_radius = 0.3f;
    brush.inner_radius = 0.1f;
    brush.release_margin = 0.1f;
    brush.strength = 1.0f;
    brush.origin = {0.0f, 0.2f};
    // Only tree-2 gets a canopy brush, so exactly one click ring is drawn.
    state.tree_records["tree-2"].displayed.canopy_brush = brush;
    QPainter painter(&image);
    // Passing false along with the debug preference and debug mode both on, the call returns true
    // because it drew something.
    EXPECT_TRUE(DebugWindows::paint_debug_overlays(painter, QSizeF(image.size()), state, false));
  });
  // The frame stroke in green (nothing takes the mouse) along the left edge.
  const QColor edge = image.pixelColor(3, image.height() / 2);
  EXPECT_GT(edge.green(), edge.red());
  qt_test::keep_screenshot(
      [&] {
        qt_test::Screenshot shot;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        shot.width = rgb.width();
        shot.height = rgb.height();
        for (int y = 0; y < rgb.height(); ++y) {
          const auto* line = rgb.constScanLine(y);
          shot.rgb.insert(shot.rgb.end(), line, line + rgb.width() * 3);
        }
        return shot;
      }(),
      "debug-click-targets");
}

}  // namespace
