#pragma once

// The few X11 window properties Qt has no portable call for: the input
// region that makes a window click-through without re-creating it, and the
// hints that keep a window on every virtual desktop. Every call does nothing
// on another platform (offscreen tests, Wayland without XWayland).

#include <cstddef>
#include <cstdint>
#include <optional>

class QWindow;

namespace app::qt::x11 {

// Whether the application talks to an X server.
bool available();

// Whether an X server answers at the display name (as in DISPLAY), asked
// before Qt is: Qt aborts the process when the server it is given does not.
bool display_answers(const char* name);

// Empty input region (every click goes to the window below) or the whole
// window. Answers whether the request reached the server.
bool set_input_region_empty(QWindow& window, bool empty);

// The number of rectangles of the window's input region as the server has
// it, or none without X11. A window with an empty region has 0.
std::optional<std::size_t> input_region_rectangle_count(const QWindow& window);

// _NET_WM_DESKTOP = all desktops and the sticky state, for window managers
// that read them when the window is mapped and later.
void place_on_all_desktops(QWindow& window);

}  // namespace app::qt::x11
