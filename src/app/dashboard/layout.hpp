#pragma once

// Where the dashboard's parts sit. Frames are given from the bottom-left
// corner of the content area, H high (the menu bar lies above it).

#include "app/windowing/geometry.hpp"

namespace app::dashboard {

inline constexpr double kContentWidth = 980.0;
inline constexpr double kContentMinHeight = 733.0;
inline constexpr double kContentMaxHeight = 100000.0;
inline constexpr double kSkyHeaderHeight = 150.0;
inline constexpr double kFooterHeight = 38.0;

// The list's row of controls sits `base` points above the bottom edge: 132
// with the tutorial and 466 without, plus what the window grew.
inline double list_base(double content_height, bool tutorial_visible) {
  return (tutorial_visible ? 132.0 : 466.0) + (content_height - kContentMinHeight);
}
inline Rect list_scroll_frame(double content_height, bool tutorial_visible) {
  return {20.0, 46.0, 940.0, list_base(content_height, tutorial_visible) - 24.0};
}
inline Rect tutorial_card_frame(double content_height) {
  return {20.0, content_height - 499.0, 940.0, 343.0};
}

}  // namespace app::dashboard
