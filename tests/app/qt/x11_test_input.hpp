#pragma once

// What the end-to-end tests do as a user on the test X server: find a
// program's top-level window by its title, press keys and click, all through
// the XTEST extension, and move windows as a window manager would.

#include <chrono>
#include <optional>
#include <string>

namespace qt_test {

// A mapped top-level window: its title and where it lies.
struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How a window's title is matched. WM_NAME may carry a non-ASCII title in
// another encoding, so such callers give the ASCII start.
enum class TitleMatch { Exact, Prefix };

// The viewable top-level window with that title (and that is `width` wide,
// when not 0).
std::optional<XWindowInfo> find_top_level_window(const std::string& title, int width = 0,
                                                 TitleMatch match = TitleMatch::Exact);

// Moves a window, as the window manager would (Xvfb has none).
void move_window(const XWindowInfo& window, int x, int y);
// Gives a window the keyboard, as a window manager would on a click.
void focus_window(const XWindowInfo& window);
// Whether the keyboard goes to the window (or a window inside it).
bool has_keyboard(const XWindowInfo& window);

// Presses and releases the key named by its keysym ("q", "comma", "Home"),
// with Ctrl held when asked, then lets `settle` pass.
void press_key(const char* keysym_name, bool control = false,
               std::chrono::milliseconds settle = std::chrono::milliseconds(0));
inline void press_ctrl(const char* keysym_name) { press_key(keysym_name, true); }

// Moves the pointer to a screen pixel.
void move_pointer(int x, int y);

// A click at a screen pixel with the button (1 left, 3 right): the pointer
// rests there for `hover` first, so the program sees it arrive (enter
// events, the overlay taking input) before the press.
void click_at(int x, int y, unsigned int button = 1,
              std::chrono::milliseconds hover = std::chrono::milliseconds(150));

// Presses or releases a pointer button (1 left, 3 right) where the pointer is.
void press_button(unsigned int button);
void release_button(unsigned int button);

}  // namespace qt_test
