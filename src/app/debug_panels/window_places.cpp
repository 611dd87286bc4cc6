/*
 * Computes where the tuning and preview debug windows open, from the screen's available area and
 * the two window widths.
 */
#include "app/debug_panels/window_places.hpp"

#include <algorithm>

namespace app::debug_panels {

DebugWindowPlaces debug_window_places(int screen_left, int screen_top, int screen_width,
                                      int tuning_width, int preview_width) {
  const int right = screen_left + screen_width;
  DebugWindowPlaces places;
  places.top = screen_top + kDebugWindowTop;
  places.preview_x = right - kDebugWindowMargin - preview_width;
  places.tuning_x = places.preview_x - kDebugWindowGap - tuning_width;
  if (places.tuning_x < screen_left) {
    // Narrow screen: shift right, giving up the margin first, then the gap.
    places.tuning_x = screen_left;
    // For example, left 0, width 500, tuning 300 and preview 200 give preview_x 280 and tuning_x
    // -44, so tuning_x becomes 0 and preview_x becomes min(324, 300) = 300.
    places.preview_x =
        std::min(screen_left + tuning_width + kDebugWindowGap, right - preview_width);
    places.preview_x = std::max(places.preview_x, screen_left);
  }
  return places;
}

}  // namespace app::debug_panels
