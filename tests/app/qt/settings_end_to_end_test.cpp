// The real program with the Settings window: Xvfb with a compositor, a fresh
// home and data folder. Ctrl+, opens "lumivale settings"; a click on "Show
// Project column" is saved within a second; a click on the tree-size slider
// and Home store 25; Ctrl+Q ends with status 0; after a restart state.json is
// byte for byte the same and Settings shows both values again; "Check for
// Updates…" of the application menu says that there is no self-update.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app_end_to_end.hpp"
#include "platform/process.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"
#include "x11_test_input.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

using qt_test::click_at;
using qt_test::XWindowInfo;

std::optional<XWindowInfo> find_window(const std::string& title, int width = 0) {
  return qt_test::find_top_level_window(title, width, qt_test::TitleMatch::Prefix);
}

void press(const char* key, bool control) { qt_test::press_key(key, control); }

constexpr int kContentHeight = 460;

// Screen pixel of a content point given from the content's top left.
std::pair<int, int> content_point(const XWindowInfo& window, int x, int y_from_top) {
  const int menu_bar = window.height - kContentHeight;
  return {window.x + x, window.y + menu_bar + y_from_top};
}

// The pixels of a content rectangle (from the top left), for comparing.
std::vector<std::array<std::uint8_t, 3>> region(const qt_test::Screenshot& shot,
                                                const XWindowInfo& window, int left, int top,
                                                int width, int height) {
  std::vector<std::array<std::uint8_t, 3>> out;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      auto [sx, sy] = content_point(window, x, y);
      out.push_back(shot.at(sx, sy));
    }
  }
  return out;
}

class SettingsEndToEnd : public qt_test::AppEndToEnd {
 protected:
  SettingsEndToEnd() : AppEndToEnd({30, 60, 110}, /*with_transcripts=*/false) {}

  // A product build ignores these: no feed, no test log, no quitting.
  platform::ChildProcess launch() {
    return AppEndToEnd::launch(
        {{"PELORIN_UPDATER_FEED_URL", "https://updates.example.org/feed"},
         {"PELORIN_UPDATER_PUBLIC_ED_KEY", "key"},
         {"PELORIN_UPDATER_TEST_LOG_PATH", (home_ / "updates.jsonl").string()},
         {"PELORIN_UPDATER_TEST_MODE", "probe"}});
  }

  std::optional<XWindowInfo> wait_for(const std::string& title, int width, bool shown,
                                      seconds limit = seconds(60)) {
    std::optional<XWindowInfo> window;
    qt_test::process_events_until(
        [&] {
          window = find_window(title, width);
          return window.has_value() == shown;
        },
        limit);
    return window;
  }

  // Focuses the dashboard (its menu bar row) and opens Settings with Ctrl+,.
  std::optional<XWindowInfo> open_settings() {
    auto dashboard = wait_for("lumivale local", 980, true);
    EXPECT_TRUE(dashboard) << "no dashboard";
    if (!dashboard) return std::nullopt;
    click_at(dashboard->x + 600, dashboard->y + 40);
    qt_test::process_events_for(milliseconds(300));
    press("comma", true);
    return wait_for("lumivale settings", 420, true);
  }

  fs::path state_file() const { return home_ / "data" / "state.json"; }
  std::string state_text() const {
    return fs::exists(state_file()) ? test_support::read_file(state_file()) : std::string();
  }
  bool saved(const std::string& fragment) const {
    return state_text().find(fragment) != std::string::npos;
  }

  bool quit(platform::ChildProcess& app) {
    press("q", true);
    if (!qt_test::process_events_until([&] { return app.try_wait().value().has_value(); },
                                       seconds(60))) {
      return false;
    }
    const int code = app.wait().value().code.value_or(-1);
    if (code != 0) ADD_FAILURE() << "exit status " << code;
    return code == 0;
  }
};

TEST_F(SettingsEndToEnd, PreferencesSurviveARestartAndUpdatesAreExplained) {
  std::vector<std::array<std::uint8_t, 3>> shown_before;
  {
    platform::ChildProcess app = launch();
    std::optional<XWindowInfo> settings = open_settings();
    ASSERT_TRUE(settings) << "Ctrl+, did not open lumivale settings";

    // "Show Project column": its box at (20, 218) from the bottom.
    auto [bx, by] = content_point(*settings, 28, kContentHeight - 218 - 12);
    click_at(bx, by);
    ASSERT_TRUE(qt_test::process_events_until(
        [&] { return saved(R"("show_project_column": false)"); }, seconds(1)))
        << "the Project column was not saved within a second";

    // The tree-size slider takes the keyboard after a click; Home is 25.
    auto [sx, sy] = content_point(*settings, 200, kContentHeight - 380 - 12);
    click_at(sx, sy);
    qt_test::process_events_for(milliseconds(300));
    press("Home", false);
    ASSERT_TRUE(qt_test::process_events_until([&] { return saved(R"("tree_scale_percent": 25)"); },
                                              seconds(5)))
        << "Home on the tree-size slider did not store 25";
    qt_test::process_events_for(milliseconds(300));
    auto shot = qt_test::take_screenshot();
    qt_test::keep_screenshot(shot, "settings-e2e-changed");
    // The tree-size value text and the Project column box.
    shown_before = region(shot, *settings, 262, 30, 138, 20);
    auto box = region(shot, *settings, 20, kContentHeight - 218 - 24, 20, 24);
    shown_before.insert(shown_before.end(), box.begin(), box.end());

    if (auto dashboard = find_window("lumivale local", 980)) {
      click_at(dashboard->x + 600, dashboard->y + 40);
      qt_test::process_events_for(milliseconds(500));
      qt_test::keep_screenshot(qt_test::take_screenshot(), "settings-e2e-dashboard-no-project");
    }
    EXPECT_TRUE(quit(app)) << "Ctrl+Q did not end the program with status 0";
  }
  const std::string before_restart = state_text();
  ASSERT_FALSE(before_restart.empty());

  platform::ChildProcess app = launch();
  std::optional<XWindowInfo> settings = open_settings();
  ASSERT_TRUE(settings) << "Ctrl+, did not open lumivale settings after the restart";
  qt_test::process_events_for(milliseconds(500));
  EXPECT_EQ(state_text(), before_restart) << "the restart changed state.json";
  {
    auto shot = qt_test::take_screenshot();
    qt_test::keep_screenshot(shot, "settings-e2e-restarted");
    auto shown = region(shot, *settings, 262, 30, 138, 20);
    auto box = region(shot, *settings, 20, kContentHeight - 218 - 24, 20, 24);
    shown.insert(shown.end(), box.begin(), box.end());
    EXPECT_TRUE(shown == shown_before) << "Settings does not show the stored values";
  }

  // The application menu (the first of the bar) and its second item.
  click_at(settings->x + 30, settings->y + (settings->height - kContentHeight) / 2);
  qt_test::process_events_for(milliseconds(400));
  press("Down", false);
  press("Down", false);
  press("Return", false);
  qt_test::process_events_for(milliseconds(500));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "settings-e2e-menu-chosen");
  auto message = wait_for("Check for Updates", 0, true, seconds(10));
  ASSERT_TRUE(message) << "Check for Updates… showed no message";
  qt_test::process_events_for(milliseconds(300));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "settings-e2e-no-self-update");
  press("Return", false);
  EXPECT_FALSE(wait_for("Check for Updates", 0, false, seconds(10)))
      << "Enter did not close the message";
  // No test switch of a product build wrote a log.
  EXPECT_FALSE(fs::exists(home_ / "updates.jsonl"));
  // The keyboard goes back to Settings (there is no window manager to do it).
  auto [fx, fy] = content_point(*settings, 300, 10);
  click_at(fx, fy);
  qt_test::process_events_for(milliseconds(300));
  EXPECT_TRUE(quit(app)) << "Ctrl+Q did not end the program with status 0";
}

}  // namespace
