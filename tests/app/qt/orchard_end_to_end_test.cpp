// The real program with the orchard window of saved trees: Xvfb with a
// compositor, a temporary home holding copies of the real Claude
// transcripts. The first dashboard row's menu saves its tree into
// orchard.json; the dashboard's "Orchard" pill opens "lumivale orchard",
// whose viewer shows the tree on the ground strip; a right click on the tree
// (taken by the overlay) opens "Orchard Tree" and renames it; Ctrl+Q ends with 0; after
// a restart the window shows the tree again and orchard.json is unchanged.
// The pictures are kept in the build folder's test output.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dashboard/layout.hpp"
#include "app/theme/theme.hpp"
#include "app_end_to_end.hpp"
#include "platform/process.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"
#include "x11_test_input.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::array<std::uint8_t, 3> kDesktop{30, 60, 110};

using qt_test::click_at;
using qt_test::XWindowInfo;

// A key, with time for the program to act on it.
void press_key(const char* key) { qt_test::press_key(key, false, std::chrono::milliseconds(100)); }

// The x of the brown bark of the first tree on a row of the viewer, or -1.
int trunk_x_on_row(const qt_test::Screenshot& shot, int from_x, int to_x, int y) {
  for (int x = from_x; x < to_x; ++x) {
    const auto p = shot.at(x, y);
    // The brown bark: red over blue, not a grey or black background.
    if (p[0] > 50 && p[0] < 140 && p[1] < 100 && p[0] - p[2] > 25) return x + 3;
  }
  return -1;
}

// Pixels of the watering drops' light blue inside a rectangle.
int drop_pixels(const qt_test::Screenshot& shot, int left, int top, int width, int height) {
  int count = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const auto p = shot.at(x, y);
      if (p[2] > 190 && p[1] > 130 && p[2] - p[0] > 60 && p[1] - p[0] > 30) ++count;
    }
  }
  return count;
}

class OrchardEndToEnd : public qt_test::AppEndToEnd {
 protected:
  OrchardEndToEnd() : AppEndToEnd(kDesktop) {}

  // Screen pixel of a point of the dashboard's content (H 733).
  static std::pair<int, int> dashboard_point(const XWindowInfo& window, double x,
                                             double y_from_top) {
    const int menu_bar = window.height - 733;
    return {window.x + static_cast<int>(x), window.y + menu_bar + static_cast<int>(y_from_top)};
  }

  // The orchard window's viewer: its top-left corner on the screen (the
  // tutorial shown with trees: viewer box at y 6 of a 668-high content).
  static std::pair<int, int> viewer_top_left(const XWindowInfo& window) {
    const int menu_bar = window.height - 668;
    return {window.x + 20, window.y + menu_bar + (668 - 6 - 358)};
  }

  std::string orchard_text() {
    const fs::path file = home_ / "data" / "orchard.json";
    return fs::exists(file) ? test_support::read_file(file) : std::string();
  }

  void open_orchard_from(const XWindowInfo& dashboard) {
    auto [x, y] = dashboard_point(dashboard, 164, 61);
    click_at(x, y);
  }

  // The ground strip's green, and something drawn above it.
  static bool viewer_shows_tree(const qt_test::Screenshot& shot, const XWindowInfo& window) {
    auto [vx, vy] = viewer_top_left(window);
    const auto ground = shot.at(vx + 4, vy + 358 - 15);
    if (std::abs(ground[0] - 60) > 8 || std::abs(ground[1] - 130) > 8) return false;
    const auto sky = shot.at(vx + 4, vy + 30);
    int ink = 0;
    for (int y = vy + 60; y < vy + 318; y += 2) {
      for (int x = vx + 20; x < vx + 600; x += 2) {
        const auto p = shot.at(x, y);
        if (std::abs(p[0] - sky[0]) + std::abs(p[1] - sky[1]) + std::abs(p[2] - sky[2]) > 60) ++ink;
      }
    }
    return ink > 100;
  }
};

TEST_F(OrchardEndToEnd, SaveOpenQuitAndReopen) {
  platform::ChildProcess app = launch();
  std::optional<XWindowInfo> dashboard = wait_for("lumivale local", 980);
  ASSERT_TRUE(dashboard) << "no dashboard";
  // Wait for the conversations, then right-click the first row.
  const app::Rect list = app::dashboard::list_scroll_frame(733, true);
  const double row_top = app::theme::to_top_left(list, 733).top;
  // The list shows the conversations once the first snapshot has arrived.
  qt_test::process_events_for(std::chrono::seconds(6));
  {
    auto [x, y] = dashboard_point(*dashboard, 20 + 200, row_top + 18);
    click_at(x, y, 3);
  }
  qt_test::process_events_for(std::chrono::milliseconds(500));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-e2e-1-row-menu");
  // "Save to Orchard" is the third item of a conversation's menu.
  press_key("Down");
  press_key("Down");
  press_key("Down");
  press_key("Return");
  ASSERT_TRUE(qt_test::process_events_until(
      [&] { return orchard_text().find("source_session_id") != std::string::npos; }, seconds(30)))
      << "the row's menu did not save the tree";
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-e2e-1-saved");

  open_orchard_from(*dashboard);
  std::optional<XWindowInfo> orchard = wait_for("lumivale orchard", 980);
  ASSERT_TRUE(orchard) << "the Orchard pill did not open the orchard window";
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return viewer_shows_tree(qt_test::take_screenshot(), *orchard); }, seconds(30)))
      << "the viewer shows no tree above the ground strip";
  qt_test::process_events_for(std::chrono::seconds(1));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-e2e-2-viewer");

  // A right click on the tree's trunk, taken by the overlay above the
  // window, opens "Orchard Tree"; its first item renames the tree.
  {
    auto [vx, vy] = viewer_top_left(*orchard);
    const qt_test::Screenshot shot = qt_test::take_screenshot();
    const int trunk_y = vy + 358 - 50;
    const int trunk_x = trunk_x_on_row(shot, vx + 20, vx + 600, trunk_y);
    ASSERT_GE(trunk_x, 0) << "no trunk found above the ground strip";
    qt_test::move_pointer(trunk_x, trunk_y);
    qt_test::process_events_for(std::chrono::seconds(1));
    click_at(trunk_x, trunk_y, 3);
    qt_test::process_events_for(std::chrono::milliseconds(600));
    qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-e2e-3-tree-menu");
    press_key("Down");
    press_key("Return");
    qt_test::process_events_for(std::chrono::milliseconds(600));
    for (const char* key : {"r", "e", "n", "a", "m", "e", "d"}) press_key(key);
    qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-e2e-3-rename");
    press_key("Return");
    EXPECT_TRUE(qt_test::process_events_until(
        [&] { return orchard_text().find("\"title\": \"renamed\"") != std::string::npos; },
        seconds(20)))
        << "the overlay's Orchard Tree menu did not rename the tree";
  }

  const std::string saved = orchard_text();
  // The keyboard goes back to the orchard window (an empty spot of its header).
  click_at(orchard->x + 600, orchard->y + (orchard->height - 668) + 10);
  qt_test::process_events_for(std::chrono::milliseconds(300));
  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(app));

  platform::ChildProcess again = launch();
  dashboard = wait_for("lumivale local", 980);
  ASSERT_TRUE(dashboard);
  qt_test::process_events_for(std::chrono::seconds(2));
  open_orchard_from(*dashboard);
  orchard = wait_for("lumivale orchard", 980);
  ASSERT_TRUE(orchard) << "the orchard window did not open after the restart";
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return viewer_shows_tree(qt_test::take_screenshot(), *orchard); }, seconds(30)));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-e2e-5-restart");
  EXPECT_EQ(orchard_text(), saved) << "orchard.json changed across the restart";
  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(again));
}

// A saved tree in the viewer answers the pointer like a tree on the desktop,
// also when trees stand on the desktop already, so that the overlay was on
// the screen before the orchard window opened above it: a right click on its
// trunk opens "Orchard Tree" (its first item renames the tree), and a double
// click held and dragged waters it with drops over the window.
TEST_F(OrchardEndToEnd, ViewerTreesAnswerThePointerAboveTheWindow) {
  const std::string stats =
      R"({"thinking_steps": 1, "tool_calls": 40, "edit_file_calls": 3, "blocked_events": 0,
          "queue_enqueues": 0, "queue_dequeues": 0})";
  const std::string time = "[2026, 33, 12, 0, 0, 0, 0, 0, 0]";
  test_support::write_file(
      home_ / "data" / "orchard.json",
      R"({"schema_version": 1, "background": "Dark", "tutorial_visible": true, "trees": [)"
      R"({"id": "tree-1", "title": "Kept", "seed": 0.25, "run_state": "Waiting", "event_stats": )" +
          stats + R"(, "total_tokens": 900000, "source_session_id": "s", "source_project": "p", )" +
          R"("created_at": )" + time + R"(, "chat_modified_at": )" + time + R"(, "saved_at": )" +
          time + "}]}");
  // One conversation tree on the desktop: the transcripts are months old.
  test_support::write_file(home_ / "data" / "state.json",
                           R"({"preferences": {"auto_include_value": 60, "auto_include_unit": )"
                           R"("Months", "visible_tree_count": 1}})");
  platform::ChildProcess app = launch();
  std::optional<XWindowInfo> dashboard = wait_for("lumivale local", 980);
  ASSERT_TRUE(dashboard) << "no dashboard";
  // The conversation's tree comes to the desktop at its left edge, and the
  // overlay with it: its trunk shows on the screen's last rows.
  ASSERT_TRUE(qt_test::process_events_until(
      [] {
        return trunk_x_on_row(qt_test::take_screenshot(), 0, 400, qt_test::kScreenHeight - 4) >= 0;
      },
      seconds(30)))
      << "no tree came to the desktop";
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-viewer-1-desktop");

  open_orchard_from(*dashboard);
  std::optional<XWindowInfo> orchard = wait_for("lumivale orchard", 980);
  ASSERT_TRUE(orchard) << "the Orchard pill did not open the orchard window";
  // Clear of the desktop's tree at the left edge, as a user would drag it.
  qt_test::move_window(*orchard, 290, orchard->y);
  qt_test::process_events_for(std::chrono::milliseconds(500));
  orchard = wait_for("lumivale orchard", 980);
  ASSERT_TRUE(orchard);
  auto [vx, vy] = viewer_top_left(*orchard);
  const int trunk_y = vy + 358 - 50;
  int trunk_x = -1;
  EXPECT_TRUE(qt_test::process_events_until(
      [&] {
        trunk_x = trunk_x_on_row(qt_test::take_screenshot(), vx + 20, vx + 900, trunk_y);
        return trunk_x >= 0;
      },
      seconds(30)))
      << "no trunk found above the ground strip";
  qt_test::process_events_for(std::chrono::seconds(1));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-viewer-2-window");
  ASSERT_GE(trunk_x, 0);

  // Right click after a hover: the "Orchard Tree" menu, whose first item renames.
  qt_test::move_pointer(trunk_x, trunk_y);
  qt_test::process_events_for(std::chrono::seconds(1));
  click_at(trunk_x, trunk_y, 3);
  qt_test::process_events_for(std::chrono::milliseconds(600));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-viewer-3-tree-menu");
  press_key("Down");
  press_key("Return");
  qt_test::process_events_for(std::chrono::milliseconds(600));
  for (const char* key : {"w", "e", "t"}) press_key(key);
  press_key("Return");
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return orchard_text().find("\"title\": \"wet\"") != std::string::npos; }, seconds(20)))
      << "a right click on the viewer's tree opened no Orchard Tree menu";
  qt_test::process_events_for(std::chrono::milliseconds(500));

  // Double click held on the trunk, then dragged a little: drops fall.
  const qt_test::Screenshot before = qt_test::take_screenshot();
  const int dry = drop_pixels(before, vx, vy, 940, 358);
  qt_test::move_pointer(trunk_x, trunk_y);
  qt_test::process_events_for(std::chrono::seconds(1));
  qt_test::press_button(1);
  qt_test::release_button(1);
  qt_test::press_button(1);
  // The pointer keeps moving, as a hand that waters does, until drops show.
  int wet = 0;
  int step = 0;
  qt_test::process_events_until(
      [&] {
        qt_test::move_pointer(trunk_x + (step % 2 == 0 ? 6 : -6), trunk_y - 40 - step % 20);
        ++step;
        const qt_test::Screenshot shot = qt_test::take_screenshot();
        wet = std::max(wet, drop_pixels(shot, vx, vy, 940, 358));
        if (wet < dry + 40) return false;
        qt_test::keep_screenshot(shot, "orchard-viewer-4-watering");
        return true;
      },
      seconds(30));
  qt_test::release_button(1);
  EXPECT_GE(wet, dry + 40) << "watering the viewer's tree showed no drops (" << dry << " before, "
                           << wet << " at most while watering)";
  qt_test::process_events_for(std::chrono::milliseconds(300));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "orchard-viewer-5-after");

  click_at(orchard->x + 600, orchard->y + (orchard->height - 668) + 10);
  qt_test::process_events_for(std::chrono::milliseconds(300));
  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(app));
}

}  // namespace
