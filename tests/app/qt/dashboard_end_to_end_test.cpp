// The real program with the dashboard: Xvfb with a compositor, a temporary
// home whose Claude projects folder holds copies of the real transcripts.
// The dashboard opens as the main window titled with the display name and
// lists the three conversations; Ctrl+W closes it while the program runs
// on, a second launch hands over and brings it back, Ctrl+T hides and shows
// the tutorial (saved in state.json), Ctrl+Q ends the program with status 0.
// The pictures are kept in the build folder's test output.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
using qt_test::press_ctrl;
using qt_test::XWindowInfo;

// Whether the settings file at `settings` holds the program's own hooks.
bool holds_own_hooks(const fs::path& settings) {
  return fs::exists(settings) &&
         test_support::read_file(settings).find("lumivale live tracking") != std::string::npos;
}

// The dashboard: the viewable top-level window 980 wide titled `title`.
std::optional<XWindowInfo> find_dashboard(const std::string& title) {
  return qt_test::find_top_level_window(title, 980);
}

bool near(std::array<std::uint8_t, 3> pixel, const app::theme::Rgba& colour, int tolerance) {
  const double rgb[3] = {colour.red * 255, colour.green * 255, colour.blue * 255};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(pixel[i] - rgb[i]) > tolerance) return false;
  }
  return true;
}

class DashboardEndToEnd : public qt_test::AppEndToEnd {
 protected:
  DashboardEndToEnd() : AppEndToEnd(kDesktop) {}

  std::optional<XWindowInfo> wait_for_dashboard(bool shown) {
    std::optional<XWindowInfo> window;
    qt_test::process_events_until(
        [&] {
          window = find_dashboard("lumivale local");
          return window.has_value() == shown;
        },
        seconds(60));
    return window;
  }

  // Screen pixel of a point of the content area (bottom-up frames, H 733).
  static std::pair<int, int> screen_point(const XWindowInfo& window, double x, double y_from_top) {
    const int menu_bar = window.height - 733;
    return {window.x + static_cast<int>(x), window.y + menu_bar + static_cast<int>(y_from_top)};
  }

  // Whether the row band `row` of the list shows text in the title, age and
  // tokens columns (the list starts at the scroll view's top).
  static bool row_has_texts(const qt_test::Screenshot& shot, const XWindowInfo& window,
                            bool tutorial, int row) {
    const app::Rect list = app::dashboard::list_scroll_frame(733, tutorial);
    const double top = app::theme::to_top_left(list, 733).top + row * 36.0;
    const auto background = app::theme::Theme::for_dark(false).window_background;
    auto ink = [&](double left, double width) {
      int pixels = 0;
      for (double y = top + 8; y < top + 28; y += 1) {
        for (double x = left; x < left + width; x += 1) {
          auto [sx, sy] = screen_point(window, 20 + x, y);
          if (!near(shot.at(sx, sy), background, 40)) ++pixels;
        }
      }
      return pixels > 8;
    };
    return ink(148, 212) && ink(370, 88) && ink(468, 70);
  }

  // Whether the list itself is drawn: the empty Flags cell of row `row`
  // shows the window's background (a desktop still showing through would
  // pass for text in row_has_texts).
  static bool list_drawn(const qt_test::Screenshot& shot, const XWindowInfo& window, bool tutorial,
                         int row) {
    const app::Rect list = app::dashboard::list_scroll_frame(733, tutorial);
    const double top = app::theme::to_top_left(list, 733).top + row * 36.0;
    auto [x, y] = screen_point(window, 20 + 630, top + 18);
    return near(shot.at(x, y), app::theme::Theme::for_dark(false).window_background, 4);
  }

  // Whether the tutorial card covers an empty spot of it (its fill over the
  // window's background), or the window's background shows there.
  static bool card_shown(const XWindowInfo& window) {
    const auto theme = app::theme::Theme::for_dark(false);
    auto [x, y] = screen_point(window, 950, 440);
    const auto pixel = qt_test::take_screenshot().at(x, y);
    const double a = theme.card_fill.alpha;
    const app::theme::Rgba blended{
        theme.card_fill.red * a + theme.window_background.red * (1 - a),
        theme.card_fill.green * a + theme.window_background.green * (1 - a),
        theme.card_fill.blue * a + theme.window_background.blue * (1 - a), 1.0};
    return near(pixel, blended, 4);
  }
  static bool card_gone(const XWindowInfo& window) {
    auto [x, y] = screen_point(window, 950, 440);
    return near(qt_test::take_screenshot().at(x, y),
                app::theme::Theme::for_dark(false).window_background, 4);
  }

  // The screen pixel of the tutorial card's "Install hooks" pill.
  static std::pair<int, int> install_pill(const XWindowInfo& window) {
    const auto card = app::theme::to_top_left(app::dashboard::tutorial_card_frame(733), 733);
    return screen_point(window, card.x + 762 + 80, card.top + (343 - 304 - 25) + 12);
  }

  // The program with the programs of `bin` found first on its search path.
  platform::ChildProcess launch_with_programs_in(const fs::path& bin) {
    const char* search_path = std::getenv("PATH");
    return launch({{"PATH", bin.string() + ":" + (search_path ? search_path : "/usr/bin:/bin")},
                   {"PELORIN_RADUVUROR_HOOK_PORT", std::string("0")}});
  }

  // Clicks the pill until `claude` has been asked for its version more than
  // `asked` times. A click the window did
  // not take yet (or one made while a failed install was still being taken)
  // is made again.
  static bool click_until_claude_asked(std::pair<int, int> pill,
                                       const test_support::GatedClaude& claude, std::size_t asked) {
    return qt_test::process_events_until(
        [&] {
          click_at(pill.first, pill.second);
          return qt_test::process_events_until([&] { return claude.runs().size() > asked; },
                                               seconds(3));
        },
        seconds(60));
  }

  bool tutorial_saved_as(bool visible) {
    const std::string text = test_support::read_file(home_ / "data" / "state.json");
    return text.find(visible ? R"("tutorial_visible": true)" : R"("tutorial_visible": false)") !=
           std::string::npos;
  }
};

TEST_F(DashboardEndToEnd, MainWindowListReopenTutorialAndQuit) {
  platform::ChildProcess app = launch();
  std::optional<XWindowInfo> window = wait_for_dashboard(true);
  ASSERT_TRUE(window) << "no dashboard titled with the display name";
  EXPECT_EQ(window->title, "lumivale local");
  EXPECT_EQ(window->x, 36);

  // The three conversations: rows 0 to 2 carry title, age and tokens.
  ASSERT_TRUE(qt_test::process_events_until(
      [&] {
        auto shot = qt_test::take_screenshot();
        return row_has_texts(shot, *window, true, 0) && row_has_texts(shot, *window, true, 2);
      },
      seconds(60)))
      << "the list never showed the fixture conversations";
  qt_test::process_events_for(std::chrono::milliseconds(300));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "dashboard-e2e-tutorial");

  // Ctrl+W closes the dashboard; the program runs on.
  auto [cx, cy] = screen_point(*window, 600, 10);
  click_at(cx, cy);
  qt_test::process_events_for(std::chrono::milliseconds(200));
  press_ctrl("w");
  EXPECT_FALSE(wait_for_dashboard(false)) << "Ctrl+W did not close the dashboard";
  qt_test::process_events_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(app.try_wait().value().has_value()) << "closing the dashboard ended the program";

  // A second launch hands over and ends with 0; the dashboard is back.
  {
    platform::ChildProcess second = launch();
    ASSERT_TRUE(qt_test::process_events_until([&] { return second.try_wait().value().has_value(); },
                                              seconds(60)));
    EXPECT_EQ(second.wait().value().code, 0);
  }
  window = wait_for_dashboard(true);
  ASSERT_TRUE(window) << "a second launch did not bring the dashboard back";

  EXPECT_TRUE(qt_test::process_events_until([&] { return card_shown(*window); }, seconds(30)));
  // Ctrl+T hides the tutorial: saved, and the list moves up to show every row.
  std::tie(cx, cy) = screen_point(*window, 600, 10);
  click_at(cx, cy);
  qt_test::process_events_for(std::chrono::milliseconds(200));
  press_ctrl("t");
  ASSERT_TRUE(qt_test::process_events_until([&] { return tutorial_saved_as(false); }, seconds(30)))
      << "Ctrl+T did not hide the tutorial";
  EXPECT_TRUE(qt_test::process_events_until([&] { return card_gone(*window); }, seconds(30)))
      << "the tutorial card is still shown";
  qt_test::process_events_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(qt_test::process_events_until(
      [&] {
        auto shot = qt_test::take_screenshot();
        return row_has_texts(shot, *window, false, 0) && row_has_texts(shot, *window, false, 2);
      },
      seconds(30)))
      << "the list did not move up";
  {
    auto shot = qt_test::take_screenshot();
    qt_test::keep_screenshot(shot, "dashboard-e2e-list");
    EXPECT_FALSE(row_has_texts(shot, *window, false, 3)) << "more than three conversations listed";
  }
  press_ctrl("t");
  EXPECT_TRUE(qt_test::process_events_until([&] { return tutorial_saved_as(true); }, seconds(30)))
      << "Ctrl+T did not show the tutorial again";
  EXPECT_TRUE(qt_test::process_events_until([&] { return card_shown(*window); }, seconds(30)))
      << "the tutorial card did not come back";
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return row_has_texts(qt_test::take_screenshot(), *window, true, 0); }, seconds(30)));

  // Ctrl+Q ends the program with status 0.
  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(app));
}

// With CLAUDE_CONFIG_DIR set, Claude Code keeps its transcripts and its
// settings there: the trees come from its "projects", and the tutorial's
// install button writes the hooks into its "settings.json", not into the
// home folder's.
TEST_F(DashboardEndToEnd, FollowsClaudeCodesConfigFolder) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_claude_transcripts());
  const fs::path config = home_ / "claude-config";
  fs::remove_all(home_ / ".claude" / "projects");
  fs::create_directories(home_ / ".claude" / "projects");
  fs::create_directories(config);
  fs::copy(real / test_support::kRealClaudeProjects, config / "projects",
           fs::copy_options::recursive);

  platform::ChildProcess app = launch(
      {{"CLAUDE_CONFIG_DIR", config.string()}, {"PELORIN_RADUVUROR_HOOK_PORT", std::string("0")}});
  std::optional<XWindowInfo> window = wait_for_dashboard(true);
  ASSERT_TRUE(window) << "no dashboard titled with the display name";
  ASSERT_TRUE(qt_test::process_events_until(
      [&] {
        auto shot = qt_test::take_screenshot();
        return list_drawn(shot, *window, true, 0) && row_has_texts(shot, *window, true, 0) &&
               row_has_texts(shot, *window, true, 2);
      },
      seconds(60)))
      << "the list never showed the conversations of the config folder";
  qt_test::keep_screenshot(qt_test::take_screenshot(), "dashboard-e2e-config-folder-list");

  const auto [bx, by] = install_pill(*window);
  click_at(bx, by);
  const fs::path settings = config / "settings.json";
  ASSERT_TRUE(qt_test::process_events_until([&] { return holds_own_hooks(settings); }, seconds(30)))
      << "the hooks did not reach " << settings;
  qt_test::keep_screenshot(qt_test::take_screenshot(), "dashboard-e2e-config-folder");
  EXPECT_FALSE(fs::exists(home_ / ".claude" / "settings.json"));

  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(app));
}

// A `claude` that takes its time to tell its version (a node start on a busy
// machine, a wrapper script) does not freeze the dashboard while the hooks
// are installed. The fake `claude` on the program's search path answers only
// once the test opens its gate, so no pause has to be long enough: while it
// waits, a click on the interactive-mode check box must take effect and a
// second click on the pill must start nothing. The installer gives `claude`
// ten seconds before it ends it; a round in which the check box answered
// only after that (a machine too busy to take a click within ten seconds,
// or a window that waited for the check) proves nothing and is played
// again, and three such rounds fail.
TEST_F(DashboardEndToEnd, InstallingHooksLeavesTheDashboardAnswering) {
  const test_support::GatedClaude claude(home_.path());
  const auto run_count = [&] { return claude.runs().size(); };
  const auto last_run_alive = [&] { return test_support::process_running(claude.runs().back()); };
  platform::ChildProcess app = launch_with_programs_in(claude.folder());
  std::optional<XWindowInfo> window = wait_for_dashboard(true);
  ASSERT_TRUE(window) << "no dashboard titled with the display name";
  ASSERT_TRUE(qt_test::process_events_until([&] { return card_shown(*window); }, seconds(60)))
      << "the tutorial card with its install pill never showed";

  const std::pair<int, int> pill = install_pill(*window);
  const auto [pill_x, pill_y] = pill;
  // The interactive-mode check box: (468, h - 73, 178, 24) bottom-up.
  const auto [box_x, box_y] = screen_point(*window, 468 + 9, 733 - (733 - 73 + 24) + 12);
  bool interactive = true;  // the preference's default
  const auto interactive_saved = [&](bool value) {
    const fs::path state = home_ / "data" / "state.json";
    return fs::exists(state) && test_support::read_file(state).find(
                                    value ? R"("interactable_trees": true)"
                                          : R"("interactable_trees": false)") != std::string::npos;
  };

  bool answered_while_checking = false;
  std::size_t rounds = 0;
  for (; rounds < 3 && !answered_while_checking; ++rounds) {
    SCOPED_TRACE(rounds);
    // After a round ended by the time limit the pill takes clicks again
    // once the failure has been taken: click until claude is asked.
    ASSERT_TRUE(click_until_claude_asked(pill, claude, rounds))
        << "the install never asked claude for its version";
    qt_test::keep_screenshot(qt_test::take_screenshot(), "dashboard-e2e-installing-hooks");
    click_at(pill_x, pill_y);
    click_at(box_x, box_y);
    interactive = !interactive;
    ASSERT_TRUE(
        qt_test::process_events_until([&] { return interactive_saved(interactive); }, seconds(60)))
        << "the check box never took the click";
    answered_while_checking = last_run_alive();
  }
  ASSERT_TRUE(answered_while_checking) << "the dashboard took no click while claude --version ran";

  claude.open_gate();
  const fs::path settings = home_ / ".claude" / "settings.json";
  ASSERT_TRUE(qt_test::process_events_until([&] { return holds_own_hooks(settings); }, seconds(60)))
      << "the hooks did not reach " << settings;
  // One more click that must take effect: every click before it was taken,
  // the second one on the pill included, which started nothing.
  click_at(box_x, box_y);
  interactive = !interactive;
  ASSERT_TRUE(
      qt_test::process_events_until([&] { return interactive_saved(interactive); }, seconds(60)));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "dashboard-e2e-hooks-installed");
  EXPECT_EQ(run_count(), rounds) << "a click made while installing started another install";

  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(app));
}

// Ctrl+Q while the install still waits for `claude --version` ends the
// program and takes that `claude` with it: it is gone by the time the
// program has ended, what it started ends too, and the settings file was
// never written.
TEST_F(DashboardEndToEnd, QuittingWhileInstallingLeavesNoClaudeRunning) {
  const test_support::GatedClaude claude(home_.path());
  platform::ChildProcess app = launch_with_programs_in(claude.folder());
  std::optional<XWindowInfo> window = wait_for_dashboard(true);
  ASSERT_TRUE(window) << "no dashboard titled with the display name";
  ASSERT_TRUE(qt_test::process_events_until([&] { return card_shown(*window); }, seconds(60)))
      << "the tutorial card with its install pill never showed";
  ASSERT_TRUE(click_until_claude_asked(install_pill(*window), claude, 0))
      << "the install never asked claude for its version";
  const long asked = claude.runs().front();

  // Not wrapped in ASSERT_NO_FATAL_FAILURE: the gate below opens either way.
  quit_with_ctrl_q(app);
  // The program reaped its child before it ended; a `claude` handed to init
  // would still be there.
  const bool claude_left = fs::exists(fs::path("/proc") / std::to_string(asked));
  // Whatever happened, the gated `claude` may now answer and end.
  claude.open_gate();
  ASSERT_FALSE(HasFatalFailure()) << "Ctrl+Q did not end the program";
  EXPECT_FALSE(claude_left) << "the program ended while its claude --version still ran";
  EXPECT_TRUE(test_support::group_ends_within(asked, seconds(10)));
  EXPECT_FALSE(fs::exists(home_ / ".claude" / "settings.json"));
}

}  // namespace
