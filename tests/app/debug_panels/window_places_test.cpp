#include "app/debug_panels/window_places.hpp"

#include <gtest/gtest.h>

namespace app::debug_panels {
namespace {

TEST(DebugWindowPlaces, SideBySideWithoutOverlapWhereTheScreenAllows) {
  struct Case {
    int left;
    int width;
    DebugWindowPlaces expected;
  };
  // Tuning 560 wide, preview 720 wide.
  const Case cases[] = {
      {0, 1920, {1920 - 20 - 720 - 24 - 560, 1920 - 20 - 720, 36}},
      // A second screen to the right keeps the same places on it.
      {1920, 1920, {1920 + 596, 1920 + 1180, 36}},
      // Just wide enough once the margin goes.
      {0, 1304, {0, 584, 36}},
      // Too narrow: each keeps its edge.
      {0, 1280, {0, 560, 36}},
      {0, 1000, {0, 280, 36}},
  };
  for (const Case& c : cases) {
    const DebugWindowPlaces places = debug_window_places(c.left, 0, c.width, 560, 720);
    EXPECT_EQ(places, c.expected) << c.left << " " << c.width;
    if (c.width >= 560 + 24 + 720) {
      EXPECT_GE(places.preview_x - (places.tuning_x + 560), 24) << c.width;
      EXPECT_LE(places.preview_x + 720, c.left + c.width);
      EXPECT_GE(places.tuning_x, c.left);
    }
  }
}

}  // namespace
}  // namespace app::debug_panels
