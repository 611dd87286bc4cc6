// The real program on a desktop: Xvfb with a compositor and a desktop of one
// known colour, `lumivale` in soak mode with three scripted trees. The
// screenshot shows the desktop untouched outside the trees' canvases and a
// tree in every canvas; a click on empty desktop reaches the window below
// the overlay, a click on a trunk does not; with the pointer over the first
// tree its popup opens beside the pointer. The screenshots are kept in the
// build folder.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "platform/process.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"
#include "x11_test_input.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 3> kDesktop{30, 60, 110};
// The popup's light background (243, 248, 236) at alpha 0.96 over the desktop.
constexpr std::array<int, 3> kPopupOverDesktop{235, 240, 231};

// Clicks as they were: at once, without resting the pointer first.
void x_click(int x, int y, unsigned int button = 1) {
  qt_test::click_at(x, y, button, std::chrono::milliseconds(0));
}

// The desktop itself: a window in the desktop's colour under everything,
// counting the clicks that reach it.
class Desktop : public QWidget {
 public:
  Desktop() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setGeometry(0, 0, qt_test::kScreenWidth, qt_test::kScreenHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(kDesktop[0], kDesktop[1], kDesktop[2]));
    setPalette(p);
  }
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct Tree {
  std::string session_id;
  double origin_x = 0;  // screen points, y up
  double origin_y = 0;
  float trunk_center_x = 0;
  float base_y = 0;
  float top_point_y = 0;

  double base_px() const { return (base_y * 0.5 + 0.5) * 360.0; }
  double trunk_x() const { return origin_x + (trunk_center_x * 0.5 + 0.5) * 360.0; }
};

double f64_bits(const base::json::Value& v) {
  std::uint64_t bits = v.as_u64();
  double out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

float f32_bits(const base::json::Value& v) {
  auto bits = static_cast<std::uint32_t>(v.as_u64());
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

std::vector<Tree> trees_of_report(const fs::path& report) {
  std::string text = test_support::read_file(report);
  base::json::Document document;
  auto parsed = document.parse(text);
  EXPECT_TRUE(parsed.ok());
  std::vector<Tree> trees;
  if (!parsed.ok()) return trees;
  auto list = parsed.value().find("final_tree_fingerprints");
  if (!list || !list->is_array()) return trees;
  for (base::json::Value entry : list->elements()) {
    Tree tree;
    tree.session_id = std::string(entry.find("session_id")->as_string());
    tree.origin_x = f64_bits(*entry.find("visible_origin_x"));
    tree.origin_y = f64_bits(*entry.find("visible_origin_y"));
    tree.trunk_center_x = f32_bits(*entry.find("trunk_center_x"));
    tree.base_y = f32_bits(*entry.find("base_y"));
    tree.top_point_y = f32_bits(*entry.find("top_point_y"));
    trees.push_back(tree);
  }
  return trees;
}

// Screen points (y up) to the screenshot's pixels (y down).
int to_row(double y) { return static_cast<int>(qt_test::kScreenHeight - y); }

// The pixels other than the desktop around a tree's trunk, just above its base.
std::size_t trunk_pixels(const qt_test::Screenshot& shot, const Tree& tree) {
  std::size_t pixels = 0;
  int cx = static_cast<int>(tree.trunk_x());
  for (int row = to_row(tree.origin_y + tree.base_px() + 60);
       row <= to_row(tree.origin_y + tree.base_px() + 10); ++row) {
    for (int x = cx - 20; x <= cx + 20; ++x) {
      if (x >= 0 && x < shot.width && row >= 0 && row < shot.height &&
          shot.at(x, row) != kDesktop) {
        ++pixels;
      }
    }
  }
  return pixels;
}

// The screen once every tree shows its trunk, or as it is when they still do
// not after a bound that only a program that never draws them reaches.
qt_test::Screenshot screenshot_once_trunks_show(const std::vector<Tree>& trees) {
  qt_test::Screenshot shot;
  qt_test::process_events_until(
      [&] {
        shot = qt_test::take_screenshot();
        return std::all_of(trees.begin(), trees.end(),
                           [&](const Tree& tree) { return trunk_pixels(shot, tree) > 50; });
      },
      std::chrono::seconds(60));
  return shot;
}

class DesktopEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::application();
    if (!qt_test::on_x11()) GTEST_SKIP() << "needs an X server (Xvfb)";
    qt_test::set_root_colour(kDesktop[0], kDesktop[1], kDesktop[2]);
    ASSERT_TRUE(qt_test::start_compositor());
    fs::create_directories(home_ / "data");
    write_state("");
  }

  // Popups show on hover; everything else as a new user has it. `places`:
  // the state file's own keys (placements, pins) before the preferences.
  void write_state(const std::string& places) {
    test_support::write_file(home_ / "data" / "state.json", R"({
  "schema_version": 2,)" + places + R"(
  "preferences": {
    "show_conversation_status_on_hover": true,
    "show_project_column": true,
    "auto_include_value": 60,
    "auto_include_unit": "Months",
    "tutorial_visible": true,
    "show_hover_popup_status_line": true,
    "show_hover_popup_age_height_line": true,
    "show_hover_popup_stats_line": true,
    "interactable_trees": true,
    "align_trees_with_bottom_of_window": true,
    "hide_trees_in_screen_capture": true,
    "visible_tree_count": 3,
    "claude_projects_poll_interval_seconds": 300,
    "tree_scale_percent": 100,
    "arrange_distance_percent": 65,
    "debug_click_target_overlay": false,
    "auto_include_window_confirmed": true
  }
})");
  }

  // Starts the program with a soak of three trees measuring `frames` frames.
  platform::ChildProcess launch(const std::string& name, std::uint64_t frames) {
    fs::path spec = home_ / (name + "-spec.json");
    test_support::write_file(
        spec, R"({"tree_count": 3, "setup_frames": 10, "measured_frames": )" +
                  std::to_string(frames) +
                  R"(, "snapshot_update_interval_frames": 5, "tick_interval_seconds": 0.0333,
                  "driver": "static_snapshot"})");
    report_ = home_ / (name + "-report.json");
    test_support::ProgramEnvironment environment(home_.path());
    environment.set("PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH", spec.string())
        .set("PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH", report_.string())
        .set("PELORIN_RADUVUROR_DATA_DIR", (home_ / "data").string());
    for (const char* display : qt_test::kDisplayVariables) environment.pass(display);
    platform::Command command;
    command.program = test_support::ProgramEnvironment::kLauncher;
    command.args = environment.launcher_arguments(LUMIVALE_BINARY);
    command.stdout_mode = platform::Stdio::Null;
    command.stderr_mode = platform::Stdio::Inherit;
    auto child = platform::ChildProcess::spawn(command);
    EXPECT_TRUE(child.ok());
    return std::move(child).value();
  }

  // Runs a short soak of `frames` frames to its end and reads where its
  // trees stood (placement depends only on the screen, the stored state and
  // the scripted sessions, so the next run puts them there too).
  std::vector<Tree> trees_after_short_run(const std::string& name, std::uint64_t frames) {
    platform::ChildProcess child = launch(name, frames);
    EXPECT_TRUE(qt_test::process_events_until([&] { return child.try_wait().value().has_value(); },
                                              std::chrono::seconds(180)));
    EXPECT_EQ(child.wait().value().code, 0);
    return trees_of_report(report_);
  }

  bool wait_for_measuring(platform::ChildProcess& child) {
    fs::path marker = report_;
    marker.replace_extension("phase.json");
    return qt_test::process_events_until(
        [&] {
          if (child.try_wait().value().has_value()) return true;
          return fs::exists(marker) &&
                 test_support::read_file(marker).find("measured") != std::string::npos;
        },
        std::chrono::seconds(120));
  }

  test_support::TempDir home_;
  fs::path report_;
};

TEST_F(DesktopEndToEndTest, TreesOnTheDesktopClicksThroughAndPopups) {
  Desktop desktop;
  desktop.show();
  ASSERT_TRUE(qt_test::process_events_until([&] { return desktop.isVisible(); }));
  // Where the pointer rests: nowhere near a tree.
  qt_test::move_pointer(1100, 150);

  // A short run tells where the trees stand.
  std::vector<Tree> trees = trees_after_short_run("placement", 20);
  ASSERT_EQ(trees.size(), 3u);

  platform::ChildProcess app = launch("desktop", 100000);
  ASSERT_TRUE(wait_for_measuring(app));
  ASSERT_FALSE(app.try_wait().value().has_value()) << "the program ended early";

  // --- The picture ---------------------------------------------------------
  qt_test::Screenshot shot = screenshot_once_trunks_show(trees);
  qt_test::keep_screenshot(shot, "desktop_three_trees");
  auto in_a_canvas = [&](int x, int row) {
    for (const Tree& tree : trees) {
      double left = tree.origin_x - 180.0;
      double bottom = tree.origin_y - 180.0;
      double px_left = left;
      double px_top = qt_test::kScreenHeight - (bottom + 720.0);
      if (x >= px_left - 1 && x <= px_left + 721 && row >= px_top - 1 && row <= px_top + 721) {
        return true;
      }
    }
    return false;
  };
  std::size_t stray = 0;
  for (int row = 0; row < shot.height; ++row) {
    for (int x = 0; x < shot.width; ++x) {
      if (!in_a_canvas(x, row) && shot.at(x, row) != kDesktop) ++stray;
    }
  }
  EXPECT_EQ(stray, 0u) << "pixels outside every canvas differ from the desktop";
  for (const Tree& tree : trees) {
    EXPECT_GT(trunk_pixels(shot, tree), 50u) << tree.session_id << " has no trunk in its canvas";
  }

  // --- Clicks ---------------------------------------------------------------
  x_click(1100, 150);
  EXPECT_TRUE(qt_test::process_events_until([&] { return desktop.presses == 1; }))
      << "a click on empty desktop did not reach the window below";

  const Tree& first = trees.front();
  int trunk_x = static_cast<int>(first.trunk_x());
  int trunk_row = to_row(first.origin_y + first.base_px() + 40.0);
  qt_test::move_pointer(trunk_x, trunk_row);
  // The popup opens beside the pointer once the tick sees the hover.
  auto popup_at = [&](int x, int row) {
    auto px = qt_test::take_screenshot().at(x, row);
    for (int i = 0; i < 3; ++i) {
      if (std::abs(int(px[i]) - kPopupOverDesktop[i]) > 6) return false;
    }
    return true;
  };
  ASSERT_TRUE(qt_test::process_events_until([&] { return popup_at(trunk_x + 21, trunk_row); },
                                            std::chrono::seconds(30)))
      << "no popup beside the pointer";
  qt_test::keep_screenshot(qt_test::take_screenshot(), "desktop_popup");
  // Its left edge is 18 points right of the pointer.
  EXPECT_FALSE(popup_at(trunk_x + 16, trunk_row));

  x_click(trunk_x, trunk_row);
  qt_test::process_events_for(std::chrono::milliseconds(700));
  EXPECT_EQ(desktop.presses, 1) << "a click on a trunk went through the overlay";

  // A right click on the trunk opens the tree's menu at the pointer (above
  // it here, at the bottom of the screen), over the popup; Escape closes it.
  auto popup_or_desktop = [&](int x, int row) {
    auto px = qt_test::take_screenshot().at(x, row);
    bool popup = true;
    for (int i = 0; i < 3; ++i) popup = popup && std::abs(int(px[i]) - kPopupOverDesktop[i]) <= 6;
    return popup || px == kDesktop;
  };
  ASSERT_TRUE(popup_or_desktop(trunk_x + 40, trunk_row - 12));
  x_click(trunk_x, trunk_row, 3);
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return !popup_or_desktop(trunk_x + 40, trunk_row - 12); }, std::chrono::seconds(30)))
      << "no menu at the pointer after a right click on the trunk";
  qt_test::keep_screenshot(qt_test::take_screenshot(), "desktop_tree_menu");
  EXPECT_EQ(desktop.presses, 1);
  qt_test::press_key("Escape");
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return popup_or_desktop(trunk_x + 40, trunk_row - 12); }, std::chrono::seconds(30)))
      << "the menu did not close";

  // Away from the tree the overlay lets clicks through again.
  qt_test::move_pointer(1100, 150);
  EXPECT_TRUE(qt_test::process_events_until([&] {
    x_click(1100, 150);
    qt_test::process_events_for(std::chrono::milliseconds(100));
    return desktop.presses >= 2;
  }));
  EXPECT_FALSE(app.try_wait().value().has_value()) << "the program ended during the test";
}

// A restart with two of the three trees stored where they were dragged: the
// newest, pinned, far right, and the middle one where the oldest would stand
// by itself (the left margin is 62 to 232 points from the edge, by the
// oldest tree's width). The oldest, without a place of its own, is put
// beside them instead of behind the middle one, which keeps its place.
TEST_F(DesktopEndToEndTest, AfterARestartNoTreeStandsBehindAPlacedOne) {
  const std::string tree = "__app-subprocess-soak-tree-";
  const double middle_x = 150 - 180;
  const double newest_x = 900 - 180;
  write_state(fmt::format(R"(
  "placements": {{"{0}2__": {{"x": {1}, "y": -43.2}}, "{0}3__": {{"x": {2}, "y": 311.5}}}},
  "pinned_conversations": ["claude:lineage:{0}3__"],)",
                          tree, middle_x, newest_x));
  Desktop desktop;
  desktop.show();
  ASSERT_TRUE(qt_test::process_events_until([&] { return desktop.isVisible(); }));
  qt_test::move_pointer(1100, 150);

  std::vector<Tree> trees = trees_after_short_run("restart", 20);
  ASSERT_EQ(trees.size(), 3u);
  for (const Tree& t : trees) {
    if (t.session_id == tree + "2__") {
      EXPECT_EQ(t.origin_x, middle_x);
    } else if (t.session_id == tree + "3__") {
      EXPECT_EQ(t.origin_x, newest_x);
    }
  }
  // Neighbours at the arrangement's spacing (65 %) stand at least
  // 0.845 × (50 + 50 + 28) points apart, whatever their widths.
  for (std::size_t i = 0; i < trees.size(); ++i) {
    for (std::size_t j = i + 1; j < trees.size(); ++j) {
      EXPECT_GE(std::abs(trees[i].origin_x - trees[j].origin_x), 0.845 * 128 - 1e-9)
          << trees[i].session_id << " and " << trees[j].session_id << " share a spot";
    }
  }

  platform::ChildProcess app = launch("restart-desktop", 100000);
  ASSERT_TRUE(wait_for_measuring(app));
  ASSERT_FALSE(app.try_wait().value().has_value()) << "the program ended early";
  qt_test::Screenshot shot = screenshot_once_trunks_show(trees);
  qt_test::keep_screenshot(shot, "desktop_restart_placed_and_unplaced");
  for (const Tree& t : trees) {
    EXPECT_GT(trunk_pixels(shot, t), 50u) << t.session_id << " shows no trunk";
  }
}

}  // namespace

namespace {

// A display number no X server listens on here (no socket, no lock file).
std::string display_without_server() {
  for (int number = 913; number < 1000; ++number) {
    if (!fs::exists(fmt::format("/tmp/.X11-unix/X{}", number)) &&
        !fs::exists(fmt::format("/tmp/.X{}-lock", number))) {
      return fmt::format(":{}", number);
    }
  }
  return ":999";
}

TEST(DesktopProgram, SaysSoPlainlyWithoutADisplay) {
  const std::string silent = display_without_server();
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> asked_platform;
    std::string said;
  };
  const std::string not_set =
      "lumivale needs a graphical desktop: no X11 display was found (DISPLAY is not set).";
  // Also where the session asks Qt for Wayland: the program needs XWayland.
  // A display that does not answer is said the same plain way, not by Qt's abort.
  const Case cases[] = {
      {std::nullopt, std::nullopt, not_set},
      {std::nullopt, "wayland", not_set},
      {silent, std::nullopt,
       fmt::format("lumivale needs a graphical desktop: the X11 display {} does not answer.",
                   silent)},
  };
  // Were it to get further, it would find no one's lock but its own.
  test_support::TempDir home;
  for (const Case& c : cases) {
    test_support::ProgramEnvironment environment(home.path());
    environment.set("DISPLAY", c.display)
        .set("QT_QPA_PLATFORM", c.asked_platform)
        .set("WAYLAND_DISPLAY",
             c.asked_platform ? std::optional<std::string>("wayland-0") : std::nullopt);
    platform::Command command;
    command.program = test_support::ProgramEnvironment::kLauncher;
    command.args = environment.launcher_arguments(LUMIVALE_BINARY);
    command.stderr_mode = platform::Stdio::Pipe;
    platform::RunOptions run;
    run.time_limit = std::chrono::seconds(60);
    auto output = platform::run_to_completion(command, run);
    ASSERT_TRUE(output.ok()) << output.error().chain();
    EXPECT_EQ(output.value().status.code, 1) << c.display.value_or("(unset)");
    EXPECT_NE(output.value().stderr_bytes.find(c.said), std::string::npos)
        << output.value().stderr_bytes;
  }
}

TEST(DesktopProgram, ASecondLaunchHandsOverToTheRunningOneAndExits) {
  qt_test::application();
  if (!qt_test::on_x11()) GTEST_SKIP() << "needs an X server (Xvfb)";
  test_support::TempDir home;
  fs::create_directories(home / "projects");
  test_support::ProgramEnvironment environment(home.path());
  environment.set("PELORIN_RADUVUROR_DATA_DIR", (home / "data").string())
      .set("CLAUDE_PROJECTS_DIR", (home / "projects").string())
      .set("CODEX_HOME", (home / "codex").string())
      .set("PELORIN_DISABLE_CODEX_APP_SERVER", "1")
      .set("PELORIN_DISABLE_CLAUDE_PROCESS_PROBE", "1");
  for (const char* display : qt_test::kDisplayVariables) environment.pass(display);

  platform::Command command;
  command.program = test_support::ProgramEnvironment::kLauncher;
  command.args = environment.launcher_arguments(LUMIVALE_BINARY);
  command.stdout_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Null;
  auto first = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(first.ok());
  // In the runtime folder, as in a login session: that is where the second
  // launch must look too.
  const fs::path socket = environment.runtime() / "pelorin-raduvuror" / "instance.socket";
  ASSERT_TRUE(qt_test::process_events_until(
      [&] { return fs::exists(socket) || first.value().try_wait().value().has_value(); },
      std::chrono::seconds(120)));
  ASSERT_FALSE(first.value().try_wait().value().has_value()) << "the first launch ended";

  command.stderr_mode = platform::Stdio::Pipe;
  platform::RunOptions run;
  run.time_limit = std::chrono::seconds(60);
  auto second = platform::run_to_completion(command, run);
  ASSERT_TRUE(second.ok()) << second.error().chain();
  EXPECT_EQ(second.value().status.code, 0) << second.value().stderr_bytes;
  EXPECT_FALSE(first.value().try_wait().value().has_value()) << "the running one ended";
}

}  // namespace
