/*
 * Answers the first screen, in system order, whose frame contains the point, edges included, else
 * the main screen.
 */
#include "app/windowing/windowing.hpp"

namespace app::windowing {

Screen screen_for_point(const WindowSystem& system, Point point) {
  for (const Screen& screen : system.screens()) {
    if (screen.frame.contains(point)) return screen;
  }
  return system.main_screen();
}

}  // namespace app::windowing
