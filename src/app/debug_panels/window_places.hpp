#pragma once

// Where the two debug windows open: side by side along the top of the
// screen, the preview at the right, the tuning window left of it, so that
// neither hides the other on a screen wide enough for both.

namespace app::debug_panels {

struct DebugWindowPlaces {
  int tuning_x = 0;
  int preview_x = 0;
  int top = 0;
  friend bool operator==(const DebugWindowPlaces&, const DebugWindowPlaces&) = default;
};

// The room between the windows leaves space for the window manager's frames.
inline constexpr int kDebugWindowGap = 24;
inline constexpr int kDebugWindowMargin = 20;
inline constexpr int kDebugWindowTop = 36;

// The screen's available area runs from `screen_left` over `screen_width`
// pixels. Where it is too narrow for both, the tuning window keeps the left
// edge and the preview the right one, overlapping as little as can be.
DebugWindowPlaces debug_window_places(int screen_left, int screen_top, int screen_width,
                                      int tuning_width, int preview_width);

}  // namespace app::debug_panels
