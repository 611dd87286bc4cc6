/*
 * Tests the cursor pictures and the rules that choose among them. The watering-can frames are 256
 * by 256 RGBA with the hot spot at the centre, drawn at tilts from watering_cursor_tilts;
 * refresh_watering_cursors stores ten of them in CursorState. Directions become 30-degree keys,
 * and the hair dryer's key also indexes its cache of drawn pictures; watering_frame_index maps
 * elapsed time onto a frame. choose_cursor ranks the inputs, and remember_cursor_choice reports
 * whether a choice differs from the one last set. Pixel checks redo the can's geometry here, so
 * they follow the painters' shape numbers.
 */
#include "app/pointer/cursors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using app::CanopyBounds;
using app::CursorChoice;
using app::CursorImage;
using app::CursorInputs;
using app::CursorKind;
using app::CursorState;
using app::Point;

// Float pi, so expected tilts are computed in the same precision as the float values under test.
constexpr float kPi = std::numbers::pi_v<float>;

// Pixel at (x, y) measured from the hot spot, y up.
const std::uint8_t* pixel_from_hot_spot(const CursorImage& image, double dx, double dy) {
  // Offsets are in y-up cursor space, while image rows grow downward, hence the subtraction. For
  // example, (−45, −5) reads column floor(128 − 45) = 83 and row floor(128 + 5) = 133.
  const long col = static_cast<long>(std::floor(image.hot_spot_x + dx));
  const long row = static_cast<long>(std::floor(image.hot_spot_y - dy));
  // Four bytes per pixel, so the pointer lands on the pixel's red byte; callers read [3] for
  // alpha.
  return &image.rgba[(static_cast<std::size_t>(row) * image.width + static_cast<std::size_t>(col)) *
                     4];
}

std::size_t painted_pixels(const CursorImage& image) {
  std::size_t n = 0;
  // Starting at 3 and stepping 4 visits only alpha bytes; any nonzero alpha counts, so partly
  // covered edge pixels are included.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) n += image.rgba[i] > 0 ? 1 : 0;
  return n;
}

TEST(WateringCursor, FrameZeroPutsTheSpoutTipWhereTheWaterLeaves) {
  const tuning::InteractionTuning tuning;  // tilt -18°, swing 9°
  // Frame 0 has exactly the base tilt because its swing term is sin 0 = 0.
  const float tilt = app::watering_cursor_tilts(tuning)[0];
  EXPECT_FLOAT_EQ(tilt, -18.0f * kPi / 180.0f);
  const CursorImage image = app::create_watering_cursor_frame(tilt);
  ASSERT_EQ(image.width, 256u);
  ASSERT_EQ(image.height, 256u);
  ASSERT_EQ(image.rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(image.hot_spot_x, 128u);
  EXPECT_EQ(image.hot_spot_y, 128u);

  // In the test's model the can pivots at (−45, −5) from the hot spot, and its spout tip sits at
  // (46, 34) from the pivot before rotation by the tilt.
  const double c = std::cos(static_cast<double>(tilt));
  const double s = std::sin(static_cast<double>(tilt));
  auto rotate = [&](double x, double y) { return Point{c * x - s * y, s * x + c * y}; };
  const Point tip_offset = rotate(46.0, 34.0);
  const Point tip{-45.0 + tip_offset.x, -5.0 + tip_offset.y};
  // The spout's centre line runs through the tip, painted fully in the can's colour.
  const Point inward = rotate(-14.0 / std::hypot(14.0, 9.0), -9.0 / std::hypot(14.0, 9.0));
  const std::uint8_t* on_spout = pixel_from_hot_spot(image, tip.x + inward.x, tip.y + inward.y);
  EXPECT_EQ(on_spout[3], 255);
  EXPECT_EQ(on_spout[0], 102);
  EXPECT_EQ(on_spout[1], 115);
  EXPECT_EQ(on_spout[2], 128);
  // Nothing lies further out along the pour direction.
  const Point pour = rotate(0.8411784, 0.5407575);
  for (double d : {6.0, 10.0, 20.0}) {
    EXPECT_EQ(pixel_from_hot_spot(image, tip.x + pour.x * d, tip.y + pour.y * d)[3], 0) << d;
  }
  // The rotation centre (inside the handle ring's stroke? no: between ring and body) and
  // the body's middle.
  const Point body = rotate(29.0 - 8.0, 28.0 - 8.0);
  EXPECT_EQ(pixel_from_hot_spot(image, -45.0 + body.x, -5.0 + body.y)[3], 255);
  // The ring is stroked, not filled: its centre stays clear.
  const Point ring_centre = rotate(12.0 - 8.0, 31.0 - 8.0);
  EXPECT_EQ(pixel_from_hot_spot(image, -45.0 + ring_centre.x, -5.0 + ring_centre.y)[3], 0);
  // The hot spot itself is clear: the can hangs to its left.
  EXPECT_EQ(pixel_from_hot_spot(image, 0.0, 0.0)[3], 0);
}

TEST(WateringCursor, TenFramesSwingAroundTheTilt) {
  tuning::InteractionTuning tuning;
  // Unequal tilt and swing keep the two terms apart. Frame i tilts 10 + 20·sin(2πi/10) degrees, so
  // frame 2 is about 10 + 19.0 = 29.0° and frame 7 about 10 − 19.0 = −9.0°.
  tuning.watering_cursor_tilt_degrees = 10.0f;
  tuning.watering_cursor_tilt_swing_degrees = 20.0f;
  const auto tilts = app::watering_cursor_tilts(tuning);
  ASSERT_EQ(tilts.size(), 10u);
  for (std::size_t i = 0; i < tilts.size(); ++i) {
    const float expected =
        (10.0f + 20.0f * std::sin(static_cast<float>(i) / 10.0f * 2.0f * kPi)) * kPi / 180.0f;
    EXPECT_FLOAT_EQ(tilts[i], expected) << i;
  }

  CursorState cursors;
  cursors.cursor_kind = CursorKind::Arrow;
  app::refresh_watering_cursors(cursors, tuning);
  ASSERT_EQ(cursors.watering_cursor_frames.size(), 10u);
  // Refreshing the frames resets the remembered kind to None, so the next remember_cursor_choice
  // reports a change, as the last test shows.
  EXPECT_EQ(cursors.cursor_kind, CursorKind::None);
  // Frames at opposite swings differ; every frame paints the same kind of can.
  EXPECT_NE(cursors.watering_cursor_frames[2]->rgba, cursors.watering_cursor_frames[7]->rgba);
  const std::size_t area = painted_pixels(*cursors.watering_cursor_frames[0]);
  // The lower bound keeps the can from being nearly empty; the 8% tolerance allows rotation to
  // change edge coverage between frames.
  EXPECT_GT(area, 500u);
  for (const auto& frame : cursors.watering_cursor_frames) {
    EXPECT_NEAR(static_cast<double>(painted_pixels(*frame)), static_cast<double>(area),
                area * 0.08);
  }
}

TEST(HairDryerCursor, NozzlePointsAlongTheKey) {
  // Besides the axes, 30 checks that positive keys turn counter-clockwise in y-up space.
  for (std::int16_t key : {0, 90, 180, -90, 30}) {
    const CursorImage image = app::create_hair_dryer_cursor(key);
    const double radians = key * std::numbers::pi / 180.0;
    // Rotates an offset given in the dryer's own frame by the key, so (24, 0) lies on the nozzle
    // at every angle.
    auto at = [&](double x, double y) {
      return pixel_from_hot_spot(image, std::cos(radians) * x - std::sin(radians) * y,
                                 std::sin(radians) * x + std::cos(radians) * y);
    };
    const std::uint8_t* nozzle = at(24.0, 0.0);
    EXPECT_EQ(nozzle[3], 255) << key;
    EXPECT_EQ(nozzle[0], 204) << key;  // orange 0.8, 0.4, 0.2
    EXPECT_EQ(nozzle[1], 102) << key;
    EXPECT_EQ(nozzle[2], 51) << key;
    const std::uint8_t* body = at(-5.0, 0.0);
    EXPECT_EQ(body[3], 255) << key;
    EXPECT_EQ(body[0], 51) << key;              // dark 0.2
    EXPECT_EQ(at(-9.0, -25.0)[3], 255) << key;  // handle
    EXPECT_EQ(at(-30.0, 0.0)[3], 0) << key;     // behind the body
    EXPECT_EQ(at(36.0, 0.0)[3], 0) << key;      // past the nozzle
  }
}

TEST(CursorAngleKey, RoundsHalvesAwayFromZeroInThirtyDegreeSteps) {
  struct Case {
    float degrees;
    std::int16_t key;
  };
  // Halves round away from zero, so 15 goes to 30 and 45 to 60, while 14.999 stays at 0.
  // Out-of-range values saturate to the int16 limits, and NaN gives 0.
  const Case cases[] = {
      {0.0f, 0},         {14.999f, 0},
      {15.0f, 30},       {-15.0f, -30},
      {-14.999f, 0},     {44.9f, 30},
      {45.0f, 60},       {165.0f, 180},
      {-165.0f, -180},   {180.0f, 180},
      {-180.0f, -180},   {1.0e9f, 32767},
      {-1.0e9f, -32768}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(app::angle_key_for_degrees(c.degrees), c.key) << c.degrees;
}

TEST(CursorAngleKey, HairDryerTurnsFromThePointerTowardTheTrunkMiddle) {
  // Aim point in canvas points: trunk centre 0 → 360; mid height (−0.6 + 0.6) / 2 = 0 → 360.
  const CanopyBounds bounds{0.2f, 0.6f, 0.0f, 0.01f, -0.6f};
  const Point origin{1000.0, 200.0};
  // Screen aim is origin − 180 plus the canvas aim (360, 360), here (1180, 380).
  const Point aim{origin.x - 180.0 + 360.0, origin.y - 180.0 + 360.0};
  struct Case {
    Point pointer;
    std::int16_t key;
  };
  // The key is the direction from the pointer to the aim point. A pointer 100 to the left gives 0;
  // 100 below, with y up, gives 90. atan(26/100) ≈ 14.6° rounds to 0, while 27 gives about 15.1°
  // and rounds to 30.
  const Case cases[] = {
      {aim, 30},  // the fallback direction lies at about 32.7°
      {{aim.x - 100.0, aim.y}, 0},
      {{aim.x + 100.0, aim.y}, 180},
      {{aim.x, aim.y - 100.0}, 90},
      {{aim.x, aim.y + 100.0}, -90},
      {{aim.x - 100.0, aim.y - 100.0}, 60},  // 45° rounds away from zero
      {{aim.x - 100.0, aim.y - 26.0}, 0},    // about 14.6°
      {{aim.x - 100.0, aim.y - 27.0}, 30},   // about 15.1°
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::hair_dryer_angle_key(c.pointer, origin, bounds), c.key)
        << c.pointer.x << "," << c.pointer.y;
  }
}

TEST(CursorFrameIndex, FollowsTheSpoutSwing) {
  // One swing lasts 2π / 5.2 s; frame i covers [i/10, (i+1)/10) of it.
  const float period = 2.0f * kPi / 5.2f;
  EXPECT_EQ(app::watering_frame_index(0.0f, 10), 0u);
  EXPECT_EQ(app::watering_frame_index(period * 0.35f, 10), 3u);
  EXPECT_EQ(app::watering_frame_index(period * 0.99f, 10), 9u);
  EXPECT_EQ(app::watering_frame_index(period * 1.25f, 10), 2u);
  EXPECT_EQ(app::watering_frame_index(-period * 0.25f, 10), 7u);
  EXPECT_EQ(app::watering_frame_index(std::numeric_limits<float>::quiet_NaN(), 10), 0u);
  EXPECT_EQ(app::watering_frame_index(period * 0.5f, 1), 0u);
}

// A base input with every tool and drag flag off, which the tests then switch on one by one.
CursorInputs inputs() {
  CursorInputs in;
  in.pointer = {500.0, 300.0};
  return in;
}

TEST(CursorChoice, FirstRuleThatAppliesWins) {
  CursorState cursors;
  app::refresh_watering_cursors(cursors, tuning::InteractionTuning{});
  const app::HairDryerAim aim{{400.0, 100.0}, CanopyBounds{0.0f, 0.5f, 0.0f, 0.02f, -0.7f}};

  struct Case {
    const char* name;
    bool watering, hair_dryer, has_target, dragging, hovered;
    CursorKind kind;
  };
  // The rows give the order: watering, then the dryer, then drag or hover, then the arrow. A dryer
  // with no target gives the arrow even while hovering, not the closed hand.
  const Case cases[] = {
      {"nothing", false, false, false, false, false, CursorKind::Arrow},
      {"hovered", false, false, false, false, true, CursorKind::ClosedHand},
      {"dragging", false, false, false, true, false, CursorKind::ClosedHand},
      {"watering beats hover", true, false, false, false, true, CursorKind::WateringFrame},
      {"watering beats the dryer", true, true, true, false, false, CursorKind::WateringFrame},
      {"dryer aimed", false, true, true, false, true, CursorKind::HairDryer},
      {"dryer without a tree", false, true, false, false, true, CursorKind::Arrow},
  };
  for (const Case& c : cases) {
    CursorInputs in = inputs();
    in.watering = c.watering;
    in.hair_dryer = c.hair_dryer;
    if (c.has_target) in.hair_dryer_target = aim;
    in.dragging = c.dragging;
    in.hovered = c.hovered;
    const CursorChoice choice = app::choose_cursor(cursors, in);
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    // Only the watering frame and the hair dryer carry a picture; the arrow and closed hand come
    // back with a null image.
    EXPECT_EQ(choice.image != nullptr,
              c.kind == CursorKind::WateringFrame || c.kind == CursorKind::HairDryer)
        << c.name;
  }

  // Without frames the watering can falls back to the arrow.
  CursorState bare;
  CursorInputs watering = inputs();
  watering.watering = true;
  // With no frames in the state, watering is on but the arrow is chosen.
  EXPECT_EQ(app::choose_cursor(bare, watering).kind, CursorKind::Arrow);
}

TEST(CursorChoice, HairDryerPicturesAreDrawnOncePerKey) {
  CursorState cursors;
  CursorInputs in = inputs();
  in.hair_dryer = true;
  in.hair_dryer_target = app::HairDryerAim{{0.0, 0.0}, CanopyBounds{}};
  // Aim point (360, 360) − 180 = (180, 180) in screen points.
  in.pointer = {80.0, 180.0};
  const CursorChoice first = app::choose_cursor(cursors, in);
  EXPECT_TRUE(first.cache_miss);
  EXPECT_EQ(first.angle_key, 0);
  const CursorChoice again = app::choose_cursor(cursors, in);
  EXPECT_FALSE(again.cache_miss);
  EXPECT_EQ(again.image, first.image);
  in.pointer = {180.0, 80.0};
  const CursorChoice up = app::choose_cursor(cursors, in);
  EXPECT_TRUE(up.cache_miss);
  EXPECT_EQ(up.angle_key, 90);
  // One cached picture per distinct key; repeating a key reuses the stored image and reports no
  // miss.
  EXPECT_EQ(cursors.cursor_cache.size(), 2u);
}

TEST(CursorChoice, IsSetOnlyWhenKindFrameOrKeyChanges) {
  CursorState cursors;  // nothing set yet
  CursorChoice arrow;
  // A fresh state has nothing set, so even the default arrow counts as a change.
  EXPECT_TRUE(app::remember_cursor_choice(cursors, arrow));
  EXPECT_FALSE(app::remember_cursor_choice(cursors, arrow));
  CursorChoice hand;
  hand.kind = CursorKind::ClosedHand;
  EXPECT_TRUE(app::remember_cursor_choice(cursors, hand));
  EXPECT_FALSE(app::remember_cursor_choice(cursors, hand));

  // For watering frames the frame index also counts, and for the dryer the angle key, so changing
  // either alone forces a new set.
  CursorChoice frame;
  frame.kind = CursorKind::WateringFrame;
  frame.frame_index = 3;
  EXPECT_TRUE(app::remember_cursor_choice(cursors, frame));
  EXPECT_FALSE(app::remember_cursor_choice(cursors, frame));
  frame.frame_index = 4;
  EXPECT_TRUE(app::remember_cursor_choice(cursors, frame));

  CursorChoice dryer;
  dryer.kind = CursorKind::HairDryer;
  dryer.angle_key = 30;
  EXPECT_TRUE(app::remember_cursor_choice(cursors, dryer));
  EXPECT_FALSE(app::remember_cursor_choice(cursors, dryer));
  dryer.angle_key = 60;
  EXPECT_TRUE(app::remember_cursor_choice(cursors, dryer));

  // A tuning change draws new frames and forces the next set, same frame or not.
  app::refresh_watering_cursors(cursors, tuning::InteractionTuning{});
  CursorChoice same_dryer = dryer;
  EXPECT_TRUE(app::remember_cursor_choice(cursors, same_dryer));
}

}  // namespace
