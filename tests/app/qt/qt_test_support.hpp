#pragma once

// A display for the window tests: each test process starts its own Xvfb
// (unless LUMIVALE_TEST_QPA=offscreen asks for Qt's offscreen platform) and
// one QApplication on it, torn down after the last test. The screenshot
// tests also start a compositor, so that translucent windows blend with what
// lies below them as they do on a desktop.

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qt_test {

// The application, created on first use.
QApplication& application();

// Whether the windows are real X windows (Xvfb), not offscreen ones.
bool on_x11();

// What application() sets for the tests' display, which a program the tests
// start on that display needs too.
inline constexpr const char* kDisplayVariables[] = {"DISPLAY", "QT_QPA_PLATFORM",
                                                    "QT_SCALE_FACTOR"};

// Processes events until `done` answers true or `limit` passes; answers `done()`.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
// Processes events for a while (for things nothing can be waited on).
void process_events_for(std::chrono::milliseconds span);

// The X server's screen size in pixels (Xvfb is started at 1280 × 800).
inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 800;

// Paints the root window in one colour (also for the compositor, which
// draws the root from the pixmap it is given).
void set_root_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Starts xcompmgr once; answers whether it runs.
bool start_compositor();

// The whole screen as the user sees it: RGB bytes, rows top to bottom.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
Screenshot take_screenshot();
// Writes it as a PNG into the build folder's test output; answers the path.
std::string keep_screenshot(const Screenshot& shot, const std::string& name);

// The fixed texts shown in `content` (the widget and every child shown in
// it) that their controls cut off at the fonts in use: labels too narrow for
// their line or too low for their wrapped lines (plain or markup), buttons
// and check boxes narrower than their text asks, a field's placeholder
// beside its clear button.
std::vector<std::string> clipped_texts(QWidget* content);

}  // namespace qt_test
