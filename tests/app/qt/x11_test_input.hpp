#pragma once

// What the end-to-end tests do as a user on the test X server: find a
// program's top-level window by its title, press keys and click, all through
// the XTEST extension.

#include <optional>
#include <string>

namespace qt_test {

// A mapped top-level window: its title and where it lies.
struct XWindowInfo {
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The viewable top-level window whose title starts with `title_prefix` (and
// that is `width` wide, when not 0). WM_NAME may carry a non-ASCII title in
// another encoding, so callers give the ASCII part.
std::optional<XWindowInfo> find_top_level_window(const std::string& title_prefix, int width = 0);

// Presses and releases the key named by its keysym ("q", "comma", "Home"),
// with Ctrl held when asked.
void press_key(const char* keysym_name, bool control = false);
inline void press_ctrl(const char* keysym_name) { press_key(keysym_name, true); }

// A left click at a screen pixel.
void click_at(int x, int y);

}  // namespace qt_test
