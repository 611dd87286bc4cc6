// The real program in debug mode: Xvfb with a compositor, the real Claude
// transcripts in a temporary home, no session bus and a recording xdg-open
// first on PATH. Ctrl+D shows both debug windows, "Add Tree" puts a debug
// tree on the desktop, "Copy Report" puts its report on the clipboard, the
// tree's "Screenshot to PNG" writes a 512 x 512 RGBA picture and hands its
// folder to xdg-open (reaped: no zombie), the tuning filter narrows the
// rows, and Ctrl+Q ends the program with status 0.

#include <gtest/gtest.h>
#include <png.h>

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app_end_to_end.hpp"
#include "platform/process.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"
#include "x11_test_input.hpp"

namespace debug_e2e {

namespace fs = std::filesystem;
using std::chrono::seconds;

using qt_test::click_at;
using qt_test::move_window;
using qt_test::press_key;
using qt_test::XWindowInfo;

std::optional<XWindowInfo> find_window(const std::string& title) {
  return qt_test::find_top_level_window(title);
}

// A point of a control window's content, frames given bottom-up.
std::pair<int, int> content_point(const XWindowInfo& window, int content_height, double x,
                                  double y_from_bottom) {
  const int menu_bar = window.height - content_height;
  return {window.x + static_cast<int>(x),
          window.y + menu_bar + content_height - static_cast<int>(y_from_bottom)};
}

// Whether the rows in a band of the tuning window's list are all one colour.
// The band covers the value column, right of where the desktop trees stand:
// the overlay may be stacked above the window and draw a tree over the rows.
bool band_is_blank(const qt_test::Screenshot& shot, const XWindowInfo& window) {
  auto [x0, y0] = content_point(window, 760, 520, 300);
  const auto first = shot.at(x0, y0);
  for (int y = y0; y < y0 + 200; y += 2) {
    for (int x = x0; x < x0 + 180; x += 2) {
      if (shot.at(x, y) != first) return false;
    }
  }
  return true;
}

class DebugAndExportEndToEnd : public qt_test::AppEndToEnd {
 protected:
  DebugAndExportEndToEnd() : AppEndToEnd({30, 60, 110}) {}

  void SetUp() override {
    AppEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home_ / "bin");
    {
      std::ofstream script(home_ / "bin" / "xdg-open");
      script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (home_ / "xdg-open.txt").string()
             << "'\n";
    }
    fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  // A stand-in xdg-open that notes its arguments; the session bus the
  // program is given is not there, so the reveal falls back to it.
  platform::ChildProcess launch() {
    return AppEndToEnd::launch({{"PATH", (home_ / "bin").string() + ":/usr/bin:/bin"}});
  }
};

TEST_F(DebugAndExportEndToEnd, DebugWindowsTreeReportExportAndFilter) {
  platform::ChildProcess app = launch();
  auto dashboard = wait_for("lumivale local");
  ASSERT_TRUE(dashboard) << "no dashboard";
  click_at(dashboard->x + 600, dashboard->y + 40);
  qt_test::process_events_for(std::chrono::milliseconds(300));

  // 1. Ctrl+D shows both debug windows.
  press_key("d", true);
  auto preview = wait_for("lumivale debug preview");
  auto tuning = wait_for("lumivale debug tuning");
  ASSERT_TRUE(preview) << "Ctrl+D did not show the debug preview window";
  ASSERT_TRUE(tuning) << "Ctrl+D did not show the debug tuning window";

  // 2. "Add Tree".
  move_window(*preview, 0, 36);
  ASSERT_TRUE(qt_test::process_events_until(
      [&] {
        preview = find_window("lumivale debug preview");
        return preview && preview->x == 0;
      },
      seconds(10)));
  auto [ax, ay] = content_point(*preview, 620, 61, 559);
  click_at(ax, ay);
  qt_test::process_events_for(std::chrono::milliseconds(800));

  // 3. "Copy Report".
  auto [cx, cy] = content_point(*preview, 620, 646, 328);
  click_at(cx, cy);
  QString copied;
  EXPECT_TRUE(qt_test::process_events_until(
      [&] {
        copied = QGuiApplication::clipboard()->text();
        return copied.startsWith("Focused Tree");
      },
      seconds(20)))
      << copied.toStdString();
  EXPECT_TRUE(copied.contains("Session ID: __debug-preview-1__"));
  qt_test::keep_screenshot(qt_test::take_screenshot(), "debug-e2e-windows");
  move_window(*preview, 1180, 36);
  qt_test::process_events_for(std::chrono::milliseconds(300));

  // 4. Right click on the debug tree's trunk, "Screenshot to PNG".
  // The first debug tree stands at x 0.5 × (1280 − 360) − 216 = 244, 24 up.
  const int trunk_x = 244 + 180;
  const int trunk_y = 800 - 24 - 70;
  qt_test::move_pointer(trunk_x, trunk_y);
  qt_test::process_events_for(std::chrono::milliseconds(1500));
  click_at(trunk_x, trunk_y, 3);
  qt_test::process_events_for(std::chrono::milliseconds(800));
  press_key("Down", false);
  press_key("Return", false);
  const fs::path snapshots = home_ / "data" / "snapshots";
  std::optional<fs::path> picture;
  EXPECT_TRUE(qt_test::process_events_until(
      [&] {
        if (!fs::exists(snapshots)) return false;
        for (const auto& folder : fs::directory_iterator(snapshots)) {
          const fs::path file =
              folder.path() / "01-Debug-Preview-running-thinking-__debug-preview-1__.png";
          if (fs::exists(file) && fs::file_size(file) > 0) picture = file;
        }
        return picture.has_value();
      },
      seconds(60)))
      << "no exported picture";
  if (picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, picture->c_str()));
    EXPECT_EQ(image.width, 512u);
    EXPECT_EQ(image.height, 512u);
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    std::size_t opaque = 0;
    for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] > 0 ? 1 : 0;
    EXPECT_GT(opaque, 1000u) << "no tree pixels";
    fs::copy_file(*picture, test_support::output_dir() / "export-debug-tree.png",
                  fs::copy_options::overwrite_existing);
    // The recording xdg-open got the picture's folder; nothing is left unreaped.
    EXPECT_TRUE(qt_test::process_events_until(
        [&] {
          return fs::exists(home_ / "xdg-open.txt") &&
                 test_support::read_file(home_ / "xdg-open.txt") ==
                     picture->parent_path().string() + "\n";
        },
        seconds(20)));
    EXPECT_TRUE(qt_test::process_events_until(
        [&] { return test_support::zombie_children(app.id()) == 0; }, seconds(10)));
  }

  // 5. Typing "glow" into the filter leaves three groups: the list's lower part is blank.
  tuning = find_window("lumivale debug tuning");
  ASSERT_TRUE(tuning);
  EXPECT_FALSE(band_is_blank(qt_test::take_screenshot(), *tuning));
  // Shown without taking the keyboard; as a window manager would on a click.
  qt_test::focus_window(*tuning);
  qt_test::process_events_for(std::chrono::milliseconds(300));
  auto [fx, fy] = content_point(*tuning, 760, 475, 729);
  click_at(fx, fy);
  qt_test::process_events_for(std::chrono::milliseconds(300));
  qt_test::focus_window(*tuning);
  qt_test::process_events_for(std::chrono::milliseconds(300));
  click_at(fx, fy);
  qt_test::process_events_for(std::chrono::milliseconds(300));
  for (const char* key : {"g", "l", "o", "w"}) press_key(key, false);
  EXPECT_TRUE(qt_test::process_events_until(
      [&] { return band_is_blank(qt_test::take_screenshot(), *tuning); }, seconds(20)))
      << "the filter did not narrow the rows";
  qt_test::keep_screenshot(qt_test::take_screenshot(), "debug-e2e-filter");

  // 6. Ctrl+Q ends the program with status 0.
  press_key("q", true);
  ASSERT_TRUE(qt_test::process_events_until([&] { return app.try_wait().value().has_value(); },
                                            seconds(60)))
      << "Ctrl+Q did not end the program";
  EXPECT_EQ(app.wait().value().code, 0);
}

}  // namespace debug_e2e
