// The recorded mouse-downs: at most the eight newest, and a real click on a
// control window recorded with its window, title and pointer position.

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWidget>

#include "app/qt/control_window.hpp"
#include "app/qt/shell.hpp"
#include "app/shell/click_records.hpp"
#include "qt_test_support.hpp"
#include "x11_test_input.hpp"

namespace {

// Counts the presses that reach the window's central widget, so the click test can show that
// recording a click still lets it through.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The records are shared across the process, so they are cleared first; nine titles "1" to "9"
// then leave the eight newest, with "2" the oldest and "9" the newest.
TEST(LumivaleClicks, ANinthClickDropsTheFirst) {
  app::clear_lumivale_clicks();
  for (int i = 1; i <= 9; ++i) {
    app::LumivaleClickRecord record;
    record.window_title = std::to_string(i);
    app::record_lumivale_click(record);
  }
  auto clicks = app::recent_lumivale_clicks();
  ASSERT_EQ(clicks.size(), 8u);
  EXPECT_EQ(clicks.front().window_title, "2");
  EXPECT_EQ(clicks.back().window_title, "9");
}

TEST(LumivaleClicks, AClickOnAControlWindowIsRecordedAndStillDelivered) {
  qt_test::application();
  if (!qt_test::on_x11()) GTEST_SKIP() << "needs an X server (Xvfb)";
  app::clear_lumivale_clicks();
  app::qt::QtShell shell;
  app::qt::PelorinRaduvurorControlWindow window(shell.delegate());
  window.setWindowTitle("Settings");
  window.setGeometry(100, 100, 300, 200);
  auto* content = new PressCounter();
  window.setCentralWidget(content);
  window.show();
  ASSERT_TRUE(qt_test::process_events_until([&] { return window.isVisible(); }));
  qt_test::process_events_for(std::chrono::milliseconds(100));

  // The point (250, 200) lies inside the window placed at (100, 100) and 300 by 200 in size, so it
  // lands on the PressCounter that fills it.
  qt_test::click_at(250, 200, 3, std::chrono::milliseconds(0));
  ASSERT_TRUE(qt_test::process_events_until([] { return !app::recent_lumivale_clicks().empty(); }));
  auto clicks = app::recent_lumivale_clicks();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].window_class, "PelorinRaduvurorControlWindow");
  EXPECT_EQ(clicks[0].window_title, "Settings");
  // The stored y is 600, not the clicked 200, so the record does not keep the X pointer's position
  // as it was.
  EXPECT_EQ(clicks[0].mouse_location, (app::Point{250, 600}));
  EXPECT_EQ(clicks[0].window_level, 0);
  // The press must also arrive at the content: recording it must not consume it.
  EXPECT_TRUE(qt_test::process_events_until([&] { return content->presses == 1; }));
}

}  // namespace
