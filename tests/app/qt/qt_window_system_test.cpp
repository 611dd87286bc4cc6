// The Qt window system against a real X server (Xvfb): screens and
// coordinates, the overlay's input region, its painting of presented frames
// over the desktop, clicks passing through it or not, and the popups.

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "app/orchard/popup.hpp"
#include "app/qt/qt_coordinates.hpp"
#include "app/qt/qt_window_system.hpp"
#include "app/qt/x11_window.hpp"
#include "qt_test_support.hpp"
#include "x11_test_input.hpp"

namespace {

using app::Point;
using app::Rect;
using app::qt::QtWindowSystem;
using app::windowing::OverlayPanelSpec;
using app::windowing::PointerEvent;

// A click of the left button at a point in top-left pixels, through the
// server's input path (as a user's click), at once.
void x_click(int x, int y) { qt_test::click_at(x, y, 1, std::chrono::milliseconds(0)); }

// A plain window under the overlay that counts the clicks it gets.
class DesktopWindow : public QWidget {
 public:
  DesktopWindow() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setGeometry(0, 0, qt_test::kScreenWidth, qt_test::kScreenHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(40, 90, 160));
    setPalette(p);
  }
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A frame of `width` × `height` pixels holding one opaque square.
render::gpu::PresentedFrame frame_with_square(std::uint32_t width, std::uint32_t height,
                                              render::gpu::PixelRect square,
                                              std::array<std::uint8_t, 4> rgba) {
  render::gpu::PresentedFrame frame;
  frame.width = width;
  frame.height = height;
  render::gpu::PresentedRegion region;
  region.rect = square;
  for (std::uint32_t i = 0; i < square.width * square.height; ++i) {
    region.rgba.insert(region.rgba.end(), rgba.begin(), rgba.end());
  }
  frame.regions.push_back(std::move(region));
  return frame;
}

class QtWindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::application();
    if (!qt_test::on_x11()) GTEST_SKIP() << "needs an X server (Xvfb)";
  }
};

TEST_F(QtWindowSystemTest, ScreensAreInPointsWithYUpFromThePrimaryScreen) {
  QtWindowSystem system;
  auto screens = system.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(system.main_screen(), screens[0]);
  EXPECT_EQ(screens[0].backing_scale, 1.0);
  // Ids stay the same from call to call.
  EXPECT_EQ(system.screens()[0].id, screens[0].id);

  // The pointer 100 pixels from the top is 700 points above the bottom.
  qt_test::move_pointer(300, 100);
  ASSERT_TRUE(qt_test::process_events_until([&] {
    return system.mouse_location() == (Point{300, 700});
  }));
  EXPECT_EQ(app::qt::to_qt(Point{300, 700}), QPointF(300, 100));
}

TEST_F(QtWindowSystemTest, OverlayStartsClickThroughAndChangesItsInputRegionOncePerTransition) {
  QtWindowSystem system;
  OverlayPanelSpec spec;
  spec.frame = Rect{0, 0, 1280, 800};
  auto panel = system.create_overlay_panel(spec);
  auto* view = system.current_overlay()->view();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(qt_test::process_events_until([&] { return view->isVisible(); }));
  EXPECT_EQ(panel->frame(), spec.frame);
  ASSERT_TRUE(view->windowHandle() != nullptr);
  EXPECT_EQ(app::qt::x11::input_region_rectangle_count(*view->windowHandle()), 0u);
  EXPECT_TRUE(view->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(view->windowHandle()->flags() & Qt::WindowStaysOnTopHint);

  std::size_t changes = view->input_region_changes();
  panel->set_ignores_mouse(false);
  EXPECT_EQ(app::qt::x11::input_region_rectangle_count(*view->windowHandle()), 1u);
  EXPECT_EQ(view->input_region_changes(), changes + 1);
  panel->set_ignores_mouse(false);
  panel->set_ignores_mouse(false);
  EXPECT_EQ(view->input_region_changes(), changes + 1);
  panel->set_ignores_mouse(true);
  panel->set_ignores_mouse(true);
  EXPECT_EQ(view->input_region_changes(), changes + 2);
  EXPECT_EQ(app::qt::x11::input_region_rectangle_count(*view->windowHandle()), 0u);
}

TEST_F(QtWindowSystemTest, AModalDialogMakesTheOverlayClickThroughWhileItRuns) {
  QtWindowSystem system;
  OverlayPanelSpec spec;
  spec.frame = Rect{0, 0, 1280, 800};
  auto panel = system.create_overlay_panel(spec);
  auto* view = system.current_overlay()->view();
  panel->set_ignores_mouse(false);
  ASSERT_EQ(app::qt::x11::input_region_rectangle_count(*view->windowHandle()), 1u);

  QWidget dialog;
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setGeometry(500, 300, 200, 100);
  dialog.show();
  ASSERT_TRUE(qt_test::process_events_until([&] { return view->input_region_empty(); }));
  EXPECT_EQ(app::qt::x11::input_region_rectangle_count(*view->windowHandle()), 0u);
  // The orchard still wants the mouse; it gets it back when the dialog ends.
  EXPECT_FALSE(view->ignores_mouse());
  dialog.close();
  ASSERT_TRUE(qt_test::process_events_until([&] { return !view->input_region_empty(); }));
  EXPECT_EQ(app::qt::x11::input_region_rectangle_count(*view->windowHandle()), 1u);
}

TEST_F(QtWindowSystemTest, ClicksPassThroughWhileTheOverlayIgnoresTheMouseAndReachItOtherwise) {
  DesktopWindow desktop;
  desktop.show();
  ASSERT_TRUE(qt_test::process_events_until([&] { return desktop.isVisible(); }));

  QtWindowSystem system;
  std::vector<PointerEvent> events;
  OverlayPanelSpec spec;
  spec.frame = Rect{0, 0, 1280, 800};
  spec.on_pointer = [&](const PointerEvent& e) { events.push_back(e); };
  auto panel = system.create_overlay_panel(spec);
  qt_test::process_events_for(std::chrono::milliseconds(200));

  x_click(400, 300);
  ASSERT_TRUE(qt_test::process_events_until([&] { return desktop.presses == 1; }));
  EXPECT_TRUE(events.empty());

  panel->set_ignores_mouse(false);
  // Far enough from the first click not to make a double click of it.
  x_click(600, 300);
  ASSERT_TRUE(qt_test::process_events_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(desktop.presses, 1);
  EXPECT_EQ(events[0].kind, PointerEvent::Kind::LeftDown);
  EXPECT_EQ(events[0].location, (Point{600, 500}));
  EXPECT_EQ(events[0].click_count, 1);
  EXPECT_EQ(events[1].kind, PointerEvent::Kind::LeftUp);

  // Back to click-through: the desktop gets the next click again.
  panel->set_ignores_mouse(true);
  x_click(400, 300);
  ASSERT_TRUE(qt_test::process_events_until([&] { return desktop.presses == 2; }));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(QtWindowSystemTest, PresentedFramesArePaintedOverTheDesktopAtThePanelAlpha) {
  qt_test::set_root_colour(20, 120, 60);
  ASSERT_TRUE(qt_test::start_compositor()) << "xcompmgr is needed for translucent windows";

  QtWindowSystem system;
  OverlayPanelSpec spec;
  spec.frame = Rect{0, 0, 1280, 800};
  auto panel = system.create_overlay_panel(spec);
  auto* overlay = system.current_overlay();
  auto target = overlay->present_target();
  target->configure(1280, 800, render::gpu::CompositeAlphaMode::PreMultiplied);
  target->present(frame_with_square(1280, 800, {100, 200, 50, 40}, {250, 10, 10, 255}));

  auto square_drawn = [] {
    auto shot = qt_test::take_screenshot();
    return shot.at(120, 220) == std::array<std::uint8_t, 3>{250, 10, 10};
  };
  ASSERT_TRUE(qt_test::process_events_until(square_drawn));
  auto shot = qt_test::take_screenshot();
  qt_test::keep_screenshot(shot, "qt_overlay_square");
  // Everything outside the square is the desktop.
  std::size_t wrong = 0;
  for (int y = 0; y < shot.height; y += 4) {
    for (int x = 0; x < shot.width; x += 4) {
      bool inside = x >= 100 && x < 150 && y >= 200 && y < 240;
      auto want = inside ? std::array<std::uint8_t, 3>{250, 10, 10}
                         : std::array<std::uint8_t, 3>{20, 120, 60};
      if (shot.at(x, y) != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);

  // Half the panel alpha blends the square half-way to the desktop.
  panel->set_alpha(0.5);
  auto blended = [] {
    auto px = qt_test::take_screenshot().at(120, 220);
    return std::abs(int(px[0]) - 135) <= 3 && std::abs(int(px[1]) - 65) <= 3;
  };
  EXPECT_TRUE(qt_test::process_events_until(blended));

  // A frame without regions clears the picture.
  render::gpu::PresentedFrame empty;
  empty.width = 1280;
  empty.height = 800;
  target->present(empty);
  EXPECT_TRUE(qt_test::process_events_until([] {
    return qt_test::take_screenshot().at(120, 220) == std::array<std::uint8_t, 3>{20, 120, 60};
  }));
}

TEST_F(QtWindowSystemTest, DropsDrawnAwayFromTheTreesAreClearedByTheNextFrame) {
  qt_test::set_root_colour(20, 120, 60);
  ASSERT_TRUE(qt_test::start_compositor());
  QtWindowSystem system;
  bool drops = true;
  system.set_decoration_painter([&](QPainter& painter, const QSizeF&) {
    if (!drops) return false;
    painter.fillRect(QRectF(600, 400, 10, 10), QColor(0, 0, 255));
    return true;
  });
  OverlayPanelSpec spec;
  spec.frame = Rect{0, 0, 1280, 800};
  auto panel = system.create_overlay_panel(spec);
  auto target = system.current_overlay()->present_target();
  target->configure(1280, 800, render::gpu::CompositeAlphaMode::PreMultiplied);
  panel->request_particles_redraw();
  auto at_drop = [] { return qt_test::take_screenshot().at(605, 405); };
  ASSERT_TRUE(qt_test::process_events_until([&] {
    return at_drop() == std::array<std::uint8_t, 3>{0, 0, 255};
  }));

  // The drops are gone; a frame that changes only a tree far away arrives.
  drops = false;
  target->present(frame_with_square(1280, 800, {100, 200, 50, 40}, {250, 10, 10, 255}));
  EXPECT_TRUE(qt_test::process_events_until([&] {
    return at_drop() == std::array<std::uint8_t, 3>{20, 120, 60};
  }));
}

TEST(OrchardPresentTarget, EachFrameClearsOnlyWhatTheLastOneDrewAndReportsBoth) {
  app::qt::OrchardPresentTarget target;
  target.configure(64, 32, render::gpu::CompositeAlphaMode::PreMultiplied);
  target.present(frame_with_square(64, 32, {2, 3, 4, 5}, {9, 8, 7, 255}));
  EXPECT_EQ(target.last_changed(), (std::vector<render::gpu::PixelRect>{{2, 3, 4, 5}}));
  EXPECT_EQ(target.pixel(3, 4), QColor(9, 8, 7, 255));

  target.present(frame_with_square(64, 32, {40, 10, 2, 2}, {1, 2, 3, 255}));
  EXPECT_EQ(target.last_changed(),
            (std::vector<render::gpu::PixelRect>{{2, 3, 4, 5}, {40, 10, 2, 2}}));
  EXPECT_EQ(target.pixel(3, 4).alpha(), 0);
  EXPECT_EQ(target.pixel(41, 11), QColor(1, 2, 3, 255));
  // Nothing else was ever drawn.
  int opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) opaque += target.pixel(x, y).alpha() != 0;
  }
  EXPECT_EQ(opaque, 4);
  EXPECT_EQ(target.frames_presented(), 2u);

  // The surface fills the very frame the target keeps, then presents it.
  render::gpu::PresentedFrame& next = target.frame_to_fill();
  next.regions.resize(2);
  next.regions[0].rect = {10, 20, 1, 1};
  next.regions[0].rgba = {5, 6, 7, 255};
  next.regions[1].rect = {0, 0, 3, 3};  // holds too few pixels: not shown
  next.regions[1].rgba = {1, 1, 1, 255};
  target.present(next);
  EXPECT_EQ(target.last_changed(),
            (std::vector<render::gpu::PixelRect>{{40, 10, 2, 2}, {10, 20, 1, 1}}));
  EXPECT_EQ(target.pixel(10, 20), QColor(5, 6, 7, 255));
  EXPECT_EQ(target.pixel(41, 11).alpha(), 0);
  EXPECT_EQ(target.pixel(0, 0).alpha(), 0);
}

TEST_F(QtWindowSystemTest, PopupsShowTheirTextAtTheirFrameAndFollowAlphaAndOrder) {
  QtWindowSystem system;
  app::windowing::PopupSpec spec;
  spec.frame = Rect{100, 500, 240, 62};
  spec.label_frame = Rect{8, 8, 224, 46};
  auto popup = system.create_popup(spec);
  auto* qt_popup = static_cast<app::qt::QtPopupWindow*>(popup.get());
  auto* widget = qt_popup->widget();
  ASSERT_NE(widget, nullptr);
  EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(widget->alpha(), 0.0);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowDoesNotAcceptFocus);

  popup->set_text("Fix the parser\nRunning - Tool call 5s ago");
  popup->set_alpha(1.0);
  popup->order_front();
  ASSERT_TRUE(qt_test::process_events_until([&] { return widget->isVisible(); }));
  EXPECT_EQ(widget->text(), QString("Fix the parser\nRunning - Tool call 5s ago"));
  // 500 + 62 points above the bottom of an 800-point screen is 238 from the top.
  EXPECT_EQ(widget->geometry(), QRect(100, 238, 240, 62));
  // The label is measured from the bottom: 8 points up is 8 down here too
  // (62 − 46 − 8).
  EXPECT_EQ(widget->label_rect(), QRectF(8, 8, 224, 46));

  popup->set_frame(Rect{300, 100, 240, 96});
  popup->set_label_frame(Rect{8, 8, 224, 80});
  EXPECT_EQ(widget->geometry(), QRect(300, 604, 240, 96));
  EXPECT_EQ(widget->label_rect(), QRectF(8, 8, 224, 80));

  popup->order_out();
  EXPECT_FALSE(widget->isVisible());
}

TEST_F(QtWindowSystemTest, APopupIsAsHighAsItsWrappedTextAtEveryWidth) {
  QtWindowSystem system;
  auto popup = system.create_popup(app::windowing::PopupSpec{});
  auto* widget = static_cast<app::qt::QtPopupWindow*>(popup.get())->widget();
  ASSERT_NE(widget, nullptr);
  const QFontMetricsF metrics(widget->font());
  const std::string status =
      "\nRunning - Tool call 5s ago\nAge 2h ago • Height 4.2 ft\n1.2k tokens • 3 tools";
  for (const double width : {240.0, 760.0}) {
    SCOPED_TRACE(width);
    tuning::PopupTuning tuning;
    tuning.width = width;
    const double label_width = app::popup_label_frame(tuning, 0.0).width;
    // A title that wraps into three lines at this width, then three status
    // lines.
    std::string title = "Fix";
    auto lines_of_title = [&] {
      return metrics
                 .boundingRect(QRectF(0, 0, label_width, 1e6), Qt::AlignLeft | Qt::TextWordWrap,
                               QString::fromStdString(title))
                 .height() /
             metrics.lineSpacing();
    };
    while (lines_of_title() < 2.5) title += " the parser";
    const std::string text = title + status;
    const double height = app::popup_text_height(popup.get(), text, tuning);
    // Every one of the six lines fits in the label, where counting line
    // breaks gave room for four.
    EXPECT_GE(height, 6.0 * metrics.lineSpacing() - 1.0);
    EXPECT_GT(height, 4.0 * app::kPopupLineHeight);
    const app::Rect label = app::popup_label_frame(tuning, height);
    const QRectF needed =
        metrics.boundingRect(QRectF(0, 0, label.width, 1e6), Qt::AlignLeft | Qt::TextWordWrap,
                             QString::fromStdString(text));
    EXPECT_LE(needed.height(), label.height);
    // One line of text is still at least the counted 17 points.
    EXPECT_GE(app::popup_text_height(popup.get(), "Fix", tuning), app::kPopupLineHeight);
  }
}

}  // namespace
