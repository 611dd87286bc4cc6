#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/windowing/headless_windowing.hpp"
#include "app/windowing/screen_coordinates.hpp"
#include "app/windowing/windowing.hpp"

namespace app {
namespace {

using screen_coordinates::Converter;
using screen_coordinates::TopLeftPoint;
using screen_coordinates::TopLeftRect;
using testing::ElementsAre;

TEST(ScreenCoordinates, BothWaysForAPrimaryScreenAtTheOrigin) {
  const Converter c({0, 0, 1440, 900});
  // The primary screen's bottom-left corner is the origin of screen points.
  EXPECT_EQ(c.to_screen_points(TopLeftPoint{0, 900}), (Point{0, 0}));
  EXPECT_EQ(c.to_screen_points(TopLeftPoint{100, 0}), (Point{100, 900}));
  EXPECT_EQ(c.to_top_left(Point{100, 900}), (TopLeftPoint{100, 0}));
  // A window 200 × 50 whose top-left is at (10, 20) in Qt's terms.
  EXPECT_EQ(c.to_screen_points(TopLeftRect{10, 20, 200, 50}), (Rect{10, 830, 200, 50}));
  EXPECT_EQ(c.to_top_left(Rect{10, 830, 200, 50}), (TopLeftRect{10, 20, 200, 50}));
}

TEST(ScreenCoordinates, OffsetPrimaryAndScreensAroundIt) {
  // The primary screen sits at (1920, 300) of the virtual desktop.
  const Converter c({1920, 300, 2560, 1440});
  EXPECT_EQ(c.to_screen_points(TopLeftPoint{1920, 1740}), (Point{0, 0}));
  // A screen left of the primary, its top 100 higher, 1080 high.
  const TopLeftRect left_screen{0, 200, 1920, 1080};
  const Rect in_points = c.to_screen_points(left_screen);
  EXPECT_EQ(in_points, (Rect{-1920, 460, 1920, 1080}));
  EXPECT_EQ(c.to_top_left(in_points), left_screen);
  // Round trips of arbitrary values.
  for (const Point p : {Point{-300.5, 12.25}, Point{4000, -800}, Point{0.125, 1439.875}}) {
    EXPECT_EQ(c.to_screen_points(c.to_top_left(p)), p);
  }
  for (const TopLeftPoint p : {TopLeftPoint{5, 5}, TopLeftPoint{-10, 3000}}) {
    EXPECT_EQ(c.to_top_left(c.to_screen_points(p)), p);
  }
}

TEST(Screens, ScreenForPoint) {
  windowing::HeadlessWindowSystem windows;
  const windowing::Screen a{1, Rect{0, 0, 1440, 900}, Rect{0, 70, 1440, 805}, 2};
  const windowing::Screen b{2, Rect{1440, 0, 1920, 1080}, Rect{1440, 0, 1920, 1050}, 1};
  windows.set_screens({a, b}, 1);
  EXPECT_EQ(windowing::screen_for_point(windows, {10, 10}), a);
  // Edges count; the first screen in system order wins a shared edge.
  EXPECT_EQ(windowing::screen_for_point(windows, {1440, 500}), a);
  EXPECT_EQ(windowing::screen_for_point(windows, {1441, 1080}), b);
  // Off every screen: the main screen.
  EXPECT_EQ(windowing::screen_for_point(windows, {-5, 10}), b);
  EXPECT_EQ(windows.main_screen(), b);
}

TEST(HeadlessWindowing, RecordsWhatItIsAsked) {
  windowing::HeadlessWindowSystem windows;
  std::vector<windowing::PointerEvent> seen;
  windowing::OverlayPanelSpec spec;
  spec.frame = Rect{0, 0, 1440, 900};
  spec.on_pointer = [&](const windowing::PointerEvent& event) { seen.push_back(event); };
  auto panel = windows.create_overlay_panel(spec);
  windowing::PopupSpec popup_spec;
  popup_spec.frame = Rect{1, 2, 3, 4};
  auto popup = windows.create_popup(popup_spec);
  popup->set_text("hello");
  popup->set_alpha(0.5);
  popup->order_front();

  EXPECT_EQ(panel->screen()->id, 1u);
  EXPECT_EQ(panel->backing_scale(), 2.0);
  // A panel ignoring the mouse gets no events.
  EXPECT_FALSE(windows.deliver_pointer(panel->id(), {}));
  panel->set_ignores_mouse(false);
  windowing::PointerEvent right_down;
  right_down.kind = windowing::PointerEvent::Kind::RightDown;
  right_down.location = Point{5, 6};
  EXPECT_TRUE(windows.deliver_pointer(panel->id(), right_down));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].location, (Point{5, 6}));

  const auto popup_id = popup->id();
  popup.reset();
  panel.reset();
  EXPECT_TRUE(windows.popup(popup_id)->closed);
  EXPECT_FALSE(windows.popup(popup_id)->ordered_in);
  EXPECT_EQ(windows.popup(popup_id)->text, "hello");
  EXPECT_TRUE(windows.open_overlays().empty());
  EXPECT_THAT(windows.log(),
              ElementsAre("create overlay 1 0 0 1440 900", "create popup 2 1 2 3 4",
                          "popup 2 set_text \"hello\"", "popup 2 set_alpha 0.5",
                          "popup 2 order_front", "overlay 1 ignores_mouse no", "popup 2 order_out",
                          "popup 2 close", "overlay 1 order_out", "overlay 1 close"));

  // With the log off the windows are still followed.
  windows.clear_log();
  windows.set_log_enabled(false);
  auto quiet = windows.create_popup(popup_spec);
  quiet->set_alpha(1.0);
  EXPECT_TRUE(windows.log().empty());
  EXPECT_EQ(windows.popup(quiet->id())->alpha, 1.0);
}

}  // namespace
}  // namespace app
