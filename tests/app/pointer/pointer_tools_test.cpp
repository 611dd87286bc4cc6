/*
 * Tests the orchard app's pointer tools: the watering can and its drops, the hair dryer and the
 * canopy brush. Each test builds tuning values, tree records and pointer positions, calls the
 * pointer_tools functions, and checks the results against hand-worked numbers. The expectations
 * share one geometry: a tree's canvas is a 720-point square whose corner sits 180 points up-left
 * of the record's visible_origin, and plant units map to 180 points each about the canvas centre,
 * so canvas 360 is plant 0 and canvas 540 is plant 1. Several tests run the same values through
 * more than one entry point to show they agree.
 */
#include "app/pointer/pointer_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "app/motion_fixture.hpp"
#include "support/test_support.hpp"

namespace app::test {
namespace {

using bridge::watering::WateringParticle;
using bridge::watering::WateringParticleState;
using domain::plant::LeafCircle;

using test_support::kInf;
using test_support::kNaN;

// The same table is run through three paths: the free clamp, sanitize_tuning on a whole AppTuning,
// and watering_hold_duration on a tuning that was never sanitized. All three must give the same
// value.
TEST(WateringHold, ClampedOnceIntoASaneRange) {
  struct Case {
    float in;
    float out;
  };
  // Negative values, NaN and minus infinity all become 0. Values above 60 and plus infinity become
  // 60, so 1e30 gives 60. Values already in range, such as 0.42, pass through exactly.
  const Case cases[] = {{0.42f, 0.42f}, {0.0f, 0.0f},   {-3.0f, 0.0f},  {kNaN, 0.0f},
                        {kInf, 60.0f},  {1e30f, 60.0f}, {60.0f, 60.0f}, {-kInf, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(sane_watering_hold_seconds(c.in), c.out) << c.in;
    tuning::AppTuning tuning;
    tuning.interaction.watering_hold_seconds = c.in;
    sanitize_tuning(tuning);
    EXPECT_EQ(tuning.interaction.watering_hold_seconds, c.out) << c.in;
    // The duration is safe even for a tuning nobody sanitized.
    tuning.interaction.watering_hold_seconds = c.in;
    // The clamped float is widened to double before scaling to nanoseconds, so 0.42f is compared
    // at its exact float value rounded to whole nanoseconds.
    EXPECT_EQ(watering_hold_duration(tuning.interaction),
              std::chrono::nanoseconds(std::llround(static_cast<double>(c.out) * 1e9)))
        << c.in;
  }
}

// Golden spout, direction and tilt values for an active can at three times and panel offsets. In
// the first case the tilt equals −18° in radians (−0.3141593). Each expected direction has unit
// length, e.g. 0.9671² + 0.2544² ≈ 1.
TEST(WateringCan, EmitterGoldenVectors) {
  struct Case {
    Point pointer;
    Rect panel;
    float t;
    float tilt_degrees;
    float swing_degrees;
    // Worked out in double precision.
    float spout_x, spout_y, direction_x, direction_y, tilt;
  };
  const Case cases[] = {
      {{500.0, 400.0},
       {0.0, 0.0, 1440.0, 900.0},
       0.0f,
       -18.0f,
       9.0f,
       509.2551776f,
       413.1211398f,
       0.9671114f,
       0.2543526f,
       -0.3141593f},
      {{500.0, 400.0},
       {100.0, 50.0, 1440.0, 900.0},
       0.3f,
       -18.0f,
       9.0f,
       405.7526770f,
       371.3849536f,
       0.9154189f,
       0.4025023f,
       -0.1570888f},
      {{1200.5, 30.25},
       {-1440.0, 0.0, 1440.0, 900.0},
       1.7f,
       10.0f,
       20.0f,
       2626.2262733f,
       73.4982759f,
       0.5909504f,
       0.8067077f,
       0.3672222f},
  };
  for (const Case& c : cases) {
    tuning::InteractionTuning tuning;
    tuning.watering_cursor_tilt_degrees = c.tilt_degrees;
    tuning.watering_cursor_tilt_swing_degrees = c.swing_degrees;
    const WateringCanState can = watering_can_state(true, c.pointer, c.panel, tuning, c.t);
    EXPECT_TRUE(can.active);
    // The spout is checked to 2e-3 points, while the direction and tilt are checked to 1e-6.
    EXPECT_NEAR(can.spout[0], c.spout_x, 2e-3) << c.t;
    EXPECT_NEAR(can.spout[1], c.spout_y, 2e-3) << c.t;
    EXPECT_NEAR(can.direction[0], c.direction_x, 1e-6) << c.t;
    EXPECT_NEAR(can.direction[1], c.direction_y, 1e-6) << c.t;
    EXPECT_NEAR(can.tilt, c.tilt, 1e-6) << c.t;
    // An active can always reports full strength, and its emitter copies the can's spout and
    // direction with a flow of 1.
    EXPECT_EQ(can.strength, 1.0f);
    const auto emitter = can.emitter();
    ASSERT_TRUE(emitter);
    EXPECT_EQ(emitter->spout, can.spout);
    EXPECT_EQ(emitter->direction, can.direction);
    EXPECT_EQ(emitter->flow, 1.0f);
  }
  // An inactive can ignores the pointer: its spout is zero, its strength is zero and it has no
  // emitter.
  const WateringCanState idle =
      watering_can_state(false, {500.0, 400.0}, {}, tuning::InteractionTuning{}, 0.0f);
  EXPECT_FALSE(idle.active);
  EXPECT_EQ(idle.spout, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(idle.strength, 0.0f);
  EXPECT_FALSE(idle.emitter());
}

// Starting the watering tool drops any active drag and makes the session the watering target. It
// clears the hair-dryer target and sets watered_until to the start instant plus the 2-second hold.
TEST(WateringCan, StartingWatersTheTreeAndPointingAtItsCanvasKeepsItWatered) {
  MotionFixture f;
  f.s().tuning.interaction.watering_hold_seconds = 2.0f;
  OrchardTreeRecord& record = place_tree(f.s(), "a", {0.0, 0.0});
  ActiveDrag drag;
  drag.session_id = "a";
  f.motion.active_drag = drag;
  start_pointer_tool_for_session(f.s(), f.motion, "a", f.instant);
  EXPECT_FALSE(f.motion.active_drag);
  EXPECT_EQ(f.s().watering_session_id, "a");
  EXPECT_FALSE(f.s().hair_dryer_session_id);
  ASSERT_TRUE(record.watered_until);
  EXPECT_EQ(*record.watered_until, f.instant + std::chrono::seconds(2));

  // A tree without a record: only the session is set.
  start_pointer_tool_for_session(f.s(), f.motion, "ghost", f.instant);
  EXPECT_EQ(f.s().watering_session_id, "ghost");

  // With the hair dryer selected, starting on "a" sets the hair-dryer target and clears the
  // watering one. The two targets are never both set in these checks.
  f.motion.pointer_tool = PointerTool::HairDryer;
  start_pointer_tool_for_session(f.s(), f.motion, "a", f.instant);
  EXPECT_EQ(f.s().hair_dryer_session_id, "a");
  EXPECT_FALSE(f.s().watering_session_id);
}

// The wind follows the tree whose drawn canvas centre is nearest the pointer. An exact tie goes to
// the first record in the map, which is "a".
TEST(HairDryer, FollowsThePointerToTheNearestTree) {
  MotionFixture f;
  place_tree(f.s(), "a", {0.0, 0.0});
  place_tree(f.s(), "b", {1000.0, 0.0});
  const std::optional<std::string> started = "a";
  // Started on "a", the pointer next to "b": the wind goes to "b".
  EXPECT_EQ(resolve_active_hair_dryer_session_id(started, f.s().tree_records, {1150.0, 200.0}, 1.0),
            "b");
  EXPECT_EQ(resolve_active_hair_dryer_session_id(started, f.s().tree_records, {100.0, 200.0}, 1.0),
            "a");
  // Half-way between the canvas centres (180 and 1180): the first tree.
  EXPECT_EQ(resolve_active_hair_dryer_session_id(started, f.s().tree_records, {680.0, 180.0}, 1.0),
            "a");
  // Without a started session there is no target, even when trees exist.
  EXPECT_FALSE(resolve_active_hair_dryer_session_id(std::nullopt, f.s().tree_records, {}, 1.0));
  std::map<std::string, OrchardTreeRecord> none;
  // With no records to compare, the started id is returned unchanged.
  EXPECT_EQ(resolve_active_hair_dryer_session_id(started, none, {}, 1.0), "a");

  // Shrunk trees are measured at their drawn centres: the anchor's x, and the
  // box's middle pulled toward the base line.
  std::map<std::string, OrchardTreeRecord> shrunk;
  OrchardTreeRecord& left = shrunk["left"];
  left.visible_origin = {0.0, 0.0};
  left.frame.base_y = -0.75f;  // base 45
  OrchardTreeRecord& right = shrunk["right"];
  right.visible_origin = {400.0, 0.0};
  right.frame.base_y = -0.75f;
  // Drawn at 0.5: centres (180, 112.5) and (580, 112.5).
  EXPECT_EQ(resolve_active_hair_dryer_session_id(started, shrunk, {370.0, 112.5}, 0.5), "left");
  EXPECT_EQ(resolve_active_hair_dryer_session_id(started, shrunk, {390.0, 112.5}, 0.5), "right");
}

// Wind is produced only when the record's session is the active hair-dryer target. The point
// distances become plant units: 36 / 180 = 0.2 inner and 270 / 180 = 1.5 outer. The magnitude and
// cone angle pass through unchanged, and progress is 1.
TEST(HairDryer, BlowsFromThePointerTowardTheTrunkMiddleOfTheTargetOnly) {
  tuning::AppTuning tuning;
  tuning.interaction.hair_dryer_force_magnitude = 0.7f;
  tuning.interaction.hair_dryer_min_distance = 36.0f;
  tuning.interaction.hair_dryer_max_distance = 270.0f;
  tuning.interaction.hair_dryer_cone_angle_degrees = 40.0f;
  OrchardTreeRecord record;
  record.visible_origin = {100.0, 0.0};
  record.frame.base_y = -0.5f;
  record.frame.top_point = {0.0f, 0.5f};  // trunk middle at plant (0, 0): canvas (360, 360)
  // The pointer 90 points left of the aim point.
  const Point pointer{100.0 - 180.0 + 270.0, 180.0};
  const auto wind = interaction_point_wind_for_record(record, "a", "a", pointer, tuning);
  ASSERT_TRUE(wind);
  EXPECT_FLOAT_EQ(wind->origin[0], -0.5f);  // canvas 270
  EXPECT_FLOAT_EQ(wind->origin[1], 0.0f);   // canvas 360
  // The pointer is level with the aim point, so the unit direction points straight along +x.
  EXPECT_FLOAT_EQ(wind->direction[0], 1.0f);
  EXPECT_FLOAT_EQ(wind->direction[1], 0.0f);
  EXPECT_FLOAT_EQ(wind->magnitude, 0.7f);
  EXPECT_FLOAT_EQ(wind->inner_radius, 0.2f);
  EXPECT_FLOAT_EQ(wind->outer_radius, 1.5f);
  EXPECT_FLOAT_EQ(wind->cone_angle_degrees, 40.0f);
  EXPECT_FLOAT_EQ(wind->progress, 1.0f);

  // A different target, or no target at all, gives no wind for this record.
  EXPECT_FALSE(interaction_point_wind_for_record(record, "a", "b", pointer, tuning));
  EXPECT_FALSE(interaction_point_wind_for_record(record, "a", std::nullopt, pointer, tuning));
  // On the aim point itself there is no direction to blow in.
  EXPECT_FALSE(interaction_point_wind_for_record(record, "a", "a", {280.0, 180.0}, tuning));
  // A NaN pointer coordinate also yields no wind.
  EXPECT_FALSE(interaction_point_wind_for_record(record, "a", "a", {kNaN, 180.0}, tuning));
}

// Brush radii are converted from points to plant units: 18 / 180 = 0.1 and 9 / 180 = 0.05. A
// negative release margin and a negative strength are raised to 0, and a 120° entry cone is
// lowered to 90°.
TEST(CanopyBrush, ActsNearTheLeavesInsideTheCanvas) {
  tuning::InteractionTuning tuning;
  tuning.canopy_brush_outer_radius = 18.0f;                    // 0.1
  tuning.canopy_brush_inner_radius = 9.0f;                     // 0.05
  tuning.canopy_brush_release_margin = -4.0f;                  // floored at 0
  tuning.canopy_brush_rotation_strength = -1.0f;               // floored at 0
  tuning.canopy_brush_entry_cone_half_angle_degrees = 120.0f;  // capped at 90
  tuning.canopy_brush_capture_blend_seconds = 0.3f;
  const Point origin{0.0, 0.0};
  // One leaf disc at plant (0, 0.5) of radius 0.05: canvas (360, 450).
  const LeafCircle discs[] = {{0.0f, 0.5f, 0.05f}};
  // Reach: 0.05 + 0.1 + 0.0889 = 0.2389 plant units = 43 points.
  const Point on_leaf{180.0, 270.0};
  const auto brush = canopy_brush_state(origin, discs, on_leaf, tuning);
  ASSERT_TRUE(brush);
  // Here the brush centre is the lone disc's centre, in plant units.
  EXPECT_FLOAT_EQ(brush->origin[0], 0.0f);
  EXPECT_FLOAT_EQ(brush->origin[1], 0.5f);
  EXPECT_FLOAT_EQ(brush->inner_radius, 0.05f);
  EXPECT_FLOAT_EQ(brush->outer_radius, 0.1f);
  EXPECT_FLOAT_EQ(brush->release_margin, 0.0f);
  EXPECT_FLOAT_EQ(brush->strength, 0.0f);
  EXPECT_FLOAT_EQ(brush->entry_half_angle_degrees, 90.0f);
  EXPECT_FLOAT_EQ(brush->blend_seconds, 0.3f);

  // Moving the pointer 42 points stays inside the 43-point reach, while 44 points falls outside
  // it.
  EXPECT_TRUE(canopy_brush_state(origin, discs, {180.0 + 42.0, 270.0}, tuning));
  EXPECT_FALSE(canopy_brush_state(origin, discs, {180.0 + 44.0, 270.0}, tuning));
  // With no leaf discs there is never a brush.
  EXPECT_FALSE(canopy_brush_state(origin, {}, on_leaf, tuning));
  // Outside the canvas square nothing is brushed, however near the leaves.
  const LeafCircle edge[] = {{2.2f, 0.0f, 0.2f}};
  EXPECT_TRUE(canopy_brush_state(origin, edge, {540.0, 180.0}, tuning));
  EXPECT_FALSE(canopy_brush_state(origin, edge, {540.5, 180.0}, tuning));
  // No brush radius, no brush.
  tuning.canopy_brush_outer_radius = 0.01f;
  EXPECT_FALSE(canopy_brush_state(origin, discs, on_leaf, tuning));
}

// Builds a drop with radius 2, age 0.5 and expiry 2. The touched flag is stored as 1 or 0.
WateringParticle drop_at(float x, float y, bool touched, std::array<float, 2> velocity = {0, 0}) {
  WateringParticle drop;
  drop.position = {x, y};
  drop.velocity = velocity;
  drop.radius = 2.0f;
  drop.age = 0.5f;
  drop.expiry = 2.0f;
  drop.touched = touched ? 1 : 0;
  return drop;
}

TEST(WateringContact, TouchedDropsInOrNearTheCanvasKeepTheTreeWatered) {
  OrchardTreeRecord record;
  record.visible_origin = {200.0, 200.0};  // canvas [20, 740] in panel points below
  const Rect panel{0.0, 0.0, 1440.0, 900.0};
  const tuning::InteractionTuning tuning;
  WateringParticleState drops;
  // An empty particle state never counts as contact.
  EXPECT_FALSE(orchard_watering_contact_active_for_record(record, drops, panel, tuning, 1.0f, 1.0));
  drops.particles = {drop_at(400.0f, 400.0f, false)};
  // An untouched drop gives no contact, even in the middle of the canvas.
  EXPECT_FALSE(orchard_watering_contact_active_for_record(record, drops, panel, tuning, 1.0f, 1.0));
  drops.particles = {drop_at(400.0f, 400.0f, true)};
  EXPECT_TRUE(orchard_watering_contact_active_for_record(record, drops, panel, tuning, 1.0f, 1.0));
  // 24 points of margin plus the radius: 20 − 26 = −6 is the edge.
  drops.particles = {drop_at(-6.0f, 400.0f, true)};
  EXPECT_TRUE(orchard_watering_contact_active_for_record(record, drops, panel, tuning, 1.0f, 1.0));
  drops.particles = {drop_at(-6.5f, 400.0f, true)};
  EXPECT_FALSE(orchard_watering_contact_active_for_record(record, drops, panel, tuning, 1.0f, 1.0));
  // Drops are seen where they will be: the last step was 1/30 s ago at most 1/24.
  drops.last_time = 1.0f;
  drops.last_dt = 1.0f / 30.0f;
  // At 1 + 1/60 s, the drop moving 300 points/s is projected 1/60 s ahead, i.e. 5 points, from −10
  // to −5. That is inside the −6 edge. At time 1.0 nothing has elapsed, so it stays at −10 and is
  // outside.
  drops.particles = {drop_at(-10.0f, 400.0f, true, {300.0f, 0.0f})};
  EXPECT_TRUE(orchard_watering_contact_active_for_record(record, drops, panel, tuning,
                                                         1.0f + 1.0f / 60.0f, 1.0));
  EXPECT_FALSE(orchard_watering_contact_active_for_record(record, drops, panel, tuning, 1.0f, 1.0));
}

TEST(WaterInfluence, DropsInTheCanvasInItsNormalizedUnits) {
  const Rect panel{100.0, 50.0, 1440.0, 900.0};
  const tuning::InteractionTuning tuning;
  WateringParticleState drops;
  drops.particles = {
      drop_at(360.0f, 540.0f, true, {90.0f, -180.0f}),  // in the canvas (panel points)
      drop_at(2000.0f, 2000.0f, true),                  // far away
  };
  // The vector starts with a dummy entry. The size check afterwards shows the call replaces its
  // contents rather than appending.
  std::vector<WaterInfluenceParticle> out{{1, 2, 3, 4, 5, 6, 7, 8}};
  // The canvas corner at the panel's corner; scale 1.
  watering_influence_particles_for_canvas_frame_into({100.0, 50.0}, drops, panel, tuning, out, 0.0f,
                                                     1.0);
  // The far-away drop is left out, so only the drop inside the canvas remains.
  ASSERT_EQ(out.size(), 1u);
  const WaterInfluenceParticle& p = out[0];
  EXPECT_FLOAT_EQ(p[0], 0.0f);  // canvas 360: plant 0
  EXPECT_FLOAT_EQ(p[1], 1.0f);  // canvas 540: plant 1
  // The radius and velocity are divided by 180 points per unit: radius 2 / 180, and velocity (90,
  // −180) becomes (0.5, −1).
  EXPECT_FLOAT_EQ(p[2], 2.0f / 180.0f);
  // The entry equals (1 − age / expiry)², here (1 − 0.5 / 2)² = 0.75².
  EXPECT_FLOAT_EQ(p[3], 0.75f * 0.75f);  // 1 − 0.5 / 2, squared
  EXPECT_FLOAT_EQ(p[4], 0.5f);
  EXPECT_FLOAT_EQ(p[5], -1.0f);
  EXPECT_EQ(p[6], 0.0f);
  EXPECT_EQ(p[7], 0.0f);

  // At half size a drawn canvas of 360 points holds the whole plant square.
  drops.particles = {drop_at(180.0f, 180.0f, true, {90.0f, -180.0f}),
                     drop_at(360.0f, 540.0f, true)};  // beyond the small canvas
  // At scale 0.5 a unit is 90 points, so the radius becomes 2 / 90 = 4 / 180 and the velocity
  // becomes (1, −2). The drop at (360, 540) lies outside the 360-point drawn canvas and is
  // dropped.
  watering_influence_particles_for_canvas_frame_into({100.0, 50.0}, drops, panel, tuning, out, 0.0f,
                                                     0.5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0][0], 0.0f);
  EXPECT_FLOAT_EQ(out[0][1], 0.0f);
  EXPECT_FLOAT_EQ(out[0][2], 4.0f / 180.0f);
  EXPECT_FLOAT_EQ(out[0][4], 1.0f);
  EXPECT_FLOAT_EQ(out[0][5], -2.0f);

  // A falling drop not yet touching anything is extrapolated with drag and gravity.
  tuning::InteractionTuning calm;
  calm.watering_particle_air_drag = 0.0f;
  calm.watering_particle_gravity = 40.0f;
  drops.particles = {drop_at(360.0f, 360.0f, false, {0.0f, 0.0f})};
  drops.last_time = 2.0f;
  drops.last_dt = 0.1f;
  watering_influence_particles_for_canvas_frame_into({100.0, 50.0}, drops, panel, calm, out,
                                                     2.0f + 0.5f, 1.0);
  ASSERT_EQ(out.size(), 1u);
  // e = min(0.5, 0.1, 1/24) = 1/24: fall = e × e × 2.5 × 40.
  const float e = 1.0f / 24.0f;
  // Dividing the fall by 360 and multiplying by 2 is the same as dividing by 180 points per unit.
  // The negative sign shows the drop moving toward lower plant y.
  EXPECT_NEAR(out[0][1], (-e * e * 2.5f * 40.0f) / 360.0f * 2.0f, 1e-6);
}

// Stepping with an idle can and no drops does no work. A pouring can creates drops, and the report
// counts the one capsule and two leaf discs taken from the tree frame.
TEST(WateringStep, DropsOutliveTheToolAndIdleCansCostNothing) {
  MotionFixture f;
  OrchardTreeRecord& record = place_tree(f.s(), "a", {0.0, 0.0});
  record.frame.branch_capsules = {{0.0f, -0.75f, 0.0f, 0.0f, 0.02f}};
  record.frame.leaf_circles = {{0.0f, 0.5f, 0.05f}, {0.2f, 0.4f, 0.05f}};
  const Rect panel{0.0, 0.0, 1440.0, 900.0};
  const WateringCanState idle;
  EXPECT_FALSE(step_orchard_watering_particles(f.s(), f.motion, idle, panel, f.s().tuning, 1.0f,
                                               1.0f / 30.0f)
                   .stepped);

  const WateringCanState pouring =
      watering_can_state(true, {180.0, 600.0}, panel, f.s().tuning.interaction, 1.0f);
  const WateringStepReport first = step_orchard_watering_particles(
      f.s(), f.motion, pouring, panel, f.s().tuning, 1.0f, 1.0f / 30.0f);
  EXPECT_TRUE(first.stepped);
  EXPECT_GT(first.live_drops, 0u);
  EXPECT_EQ(first.capsules, 1u);
  EXPECT_EQ(first.discs, 2u);
  // The scene is in panel points: the capsule's foot at the tree's base line.
  EXPECT_FLOAT_EQ(f.motion.watering_scene.capsules[0].x0, 180.0f);
  EXPECT_FLOAT_EQ(f.motion.watering_scene.capsules[0].y0, 45.0f);
  EXPECT_FLOAT_EQ(f.motion.watering_scene.capsules[0].radius, 3.6f);

  // The tool stopped: the drops keep falling until none is left.
  const WateringStepReport after = step_orchard_watering_particles(
      f.s(), f.motion, idle, panel, f.s().tuning, 1.0f + 1.0f / 30.0f, 1.0f / 30.0f);
  EXPECT_TRUE(after.stepped);
  // The loop is capped at 600 steps (20 s at 30 steps per second), so it stops even if drops never
  // run out.
  float t = 1.1f;
  for (int i = 0; i < 600 && !f.s().watering_particles.particles.empty(); ++i, t += 1.0f / 30.0f) {
    step_orchard_watering_particles(f.s(), f.motion, idle, panel, f.s().tuning, t, 1.0f / 30.0f);
  }
  EXPECT_TRUE(f.s().watering_particles.particles.empty());
  // Once every drop is gone and the can is idle, stepping reports no work again.
  EXPECT_FALSE(
      step_orchard_watering_particles(f.s(), f.motion, idle, panel, f.s().tuning, t, 1.0f / 30.0f)
          .stepped);
}

// The scale callback returns 0.5 for every session. Leaf circles are scaled about the tree's
// anchor, and the panel's x of 100 is subtracted.
TEST(WateringStep, TheCollisionSceneFollowsEachTreesScale) {
  std::map<std::string, OrchardTreeRecord> records;
  OrchardTreeRecord& record = records["a"];
  record.visible_origin = {300.0, 100.0};
  record.frame.base_y = -0.75f;  // anchor (480, 145)
  record.frame.leaf_circles = {{0.0f, -0.75f, 0.1f}, {1.0f, 1.0f, 0.1f}};
  bridge::watering::WaterCollisionScene scene;
  build_water_collision_scene(
      records, {100.0, 0.0, 1440.0, 900.0}, [](std::string_view) { return 0.5; }, scene);
  ASSERT_EQ(scene.circles.size(), 2u);
  // The anchor stays put: (480 − 100, 145) in the panel.
  EXPECT_FLOAT_EQ(scene.circles[0].x, 380.0f);
  EXPECT_FLOAT_EQ(scene.circles[0].y, 145.0f);
  // The anchor disc keeps its position, and its radius becomes 0.1 × 180 × 0.5 = 9 points.
  EXPECT_FLOAT_EQ(scene.circles[0].radius, 9.0f);
  // The box's top-right corner comes half-way toward it.
  EXPECT_FLOAT_EQ(scene.circles[1].x, 380.0f + 90.0f);
  EXPECT_FLOAT_EQ(scene.circles[1].y, 145.0f + 157.5f);
}

// With leaf discs, the point is the mean of their centres: plant 0 maps to 180 and plant 0.5 to
// 270, giving a mean of 225 from the origin. Without discs, the top point at 270 is used, offset
// by 28 points in y.
TEST(CanopyBrushPoint, MeanDiscCentreElseBelowTheTop) {
  OrchardTreeRecord record;
  record.visible_origin = {100.0, 10.0};
  record.frame.leaf_circles = {{0.0f, 0.0f, 0.1f}, {0.5f, 0.5f, 0.1f}};
  const Point mean = canopy_brush_screen_point_for_record(record);
  EXPECT_DOUBLE_EQ(mean.x, 100.0 + (180.0 + 270.0) / 2.0);
  EXPECT_DOUBLE_EQ(mean.y, 10.0 + (180.0 + 270.0) / 2.0);
  record.frame.leaf_circles.clear();
  record.frame.top_point = {0.5f, 0.5f};  // top at 270 points
  const Point top = canopy_brush_screen_point_for_record(record);
  EXPECT_DOUBLE_EQ(top.x, 100.0 + 270.0);
  EXPECT_DOUBLE_EQ(top.y, 10.0 + 270.0 - 28.0);
}

}  // namespace
}  // namespace app::test
