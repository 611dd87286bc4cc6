/*
 * Drives SoakDriver one tick at a time by setting its tick_count by hand, then calling
 * apply_interaction_scenario, current_mouse_location or the installed clock. Each test then checks
 * what the driver left on AppState and OrchardMotion (forced pointer, tool, session ids) and in
 * its own measurements. Scenarios count their own ticks from the end of set-up. Expected points
 * are built from the trunk centres that plant_three_trees lays out.
 */
#include "app/soak/soak_driver.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/orchard/app_state.hpp"
#include "app/tick/motion_state.hpp"

namespace app {
namespace {

// Fixes three trees and a snapshot update every frame, so only the scenario, the set-up and
// measured frame counts and the tick length vary between tests.
AppSubprocessSoakSpec spec_of(AppSubprocessSoakScenario scenario, std::uint64_t setup,
                              std::uint64_t measured, double tick) {
  AppSubprocessSoakSpec spec;
  spec.tree_count = 3;
  spec.setup_frames = setup;
  spec.measured_frames = measured;
  spec.snapshot_update_interval_frames = 1;
  spec.tick_interval_seconds = tick;
  spec.scenario = scenario;
  return spec;
}

// Three trees whose ids sort in another order than their places: "a"
// (the first tree) stands right, "b" left, "c" in the middle. With empty
// canopy bounds a trunk band is 80 points high from y + 180, so its centre
// is (x + 180, y + 220).
void plant_three_trees(AppState& state) {
  // operator[] creates each record with defaults and only the visible origin is set, which keeps
  // the canopy bounds empty as the layout above assumes.
  state.tree_records["a"].visible_origin = {1000.0, 0.0};
  state.tree_records["b"].visible_origin = {0.0, 0.0};
  state.tree_records["c"].visible_origin = {500.0, 0.0};
}

TEST(SoakScenario, WateringAcrossTreesVisitsEachTreeLeftToRight) {
  // Three trees at 1/30 s: two seconds, 60 ticks, over each tree.
  SoakDriver driver(spec_of(AppSubprocessSoakScenario::WateringAcrossTrees, 5, 400, 1.0 / 30.0),
                    "unused.json");
  AppState state;
  plant_three_trees(state);
  OrchardMotion motion;
  for (std::uint64_t tick = 0; tick < 5 + 200; ++tick) {
    driver.state().tick_count = tick;
    driver.apply_interaction_scenario(state, motion, Instant{});
    if (tick < 5) {
      // The set-up leaves the pointer to the window system.
      EXPECT_EQ(motion.forced_pointer, std::nullopt);
      continue;
    }
    ASSERT_TRUE(motion.forced_pointer.has_value()) << tick;
    const Point p = *motion.forced_pointer;
    // d counts ticks since set-up ended, so d = 0 is the first tick of the scenario.
    const std::uint64_t d = tick - 5;
    if (d >= 180) {
      EXPECT_EQ(p.x, kScenarioPointerAway.x) << d;
      EXPECT_EQ(state.watering_session_id, std::nullopt) << d;
      continue;
    }
    // d 0 to 59 aims at "b" (x 0), 60 to 119 at "c" (x 500) and 120 to 179 at "a" (x 1000), each
    // plus the 180-point trunk offset; d = 75, for example, expects x near 680.
    const double expected_x = (d < 60 ? 0.0 : d < 120 ? 500.0 : 1000.0) + 180.0;
    // The pointer may sway up to 18 points either side of the trunk centre; the 1e-9 absorbs
    // rounding.
    EXPECT_NEAR(p.x, expected_x, 18.0 + 1e-9) << d;
    EXPECT_EQ(p.y, 220.0 + 24.0) << d;
    // The can waters the first tree every tick of the sweep.
    EXPECT_EQ(state.watering_session_id, "a") << d;
    EXPECT_EQ(motion.pointer_tool, PointerTool::WateringCan);
  }
  // 205 ticks ran, but only the 180 ticks of the sweep count; neither set-up ticks nor ticks with
  // the pointer away add to interaction_tick_count.
  EXPECT_EQ(driver.state().measurements.interaction_tick_count, 180u);
}

TEST(SoakScenario, WateringFiveSecondsThenThePointerGoesAway) {
  SoakDriver driver(spec_of(AppSubprocessSoakScenario::WateringFiveSeconds, 0, 100, 0.1),
                    "unused.json");
  AppState state;
  plant_three_trees(state);
  OrchardMotion motion;
  // With 0.1 s ticks and no set-up, five seconds are ticks 0 to 49, and only these three are
  // sampled.
  for (std::uint64_t d : {0u, 10u, 49u}) {
    driver.state().tick_count = d;
    driver.apply_interaction_scenario(state, motion, Instant{});
    // The sway is 18 sin(0.08 d) around tree "a"'s trunk centre at x 1180; d = 10 expects 1180 +
    // 18 sin(0.8).
    EXPECT_NEAR(motion.forced_pointer->x, 1180.0 + 18.0 * std::sin(0.08 * d), 1e-9);
    EXPECT_EQ(state.watering_session_id, "a");
  }
  driver.state().tick_count = 50;
  driver.apply_interaction_scenario(state, motion, Instant{});
  EXPECT_EQ(motion.forced_pointer->x, kScenarioPointerAway.x);
  EXPECT_EQ(state.watering_session_id, std::nullopt);
  // Only the three calls inside the five seconds count; the call at tick 50 does not.
  EXPECT_EQ(driver.state().measurements.interaction_tick_count, 3u);
}

TEST(SoakScenario, HairDryerCirclesTheFirstTree) {
  SoakDriver driver(spec_of(AppSubprocessSoakScenario::HairDryerCircle, 2, 100, 0.1),
                    "unused.json");
  AppState state;
  plant_three_trees(state);
  OrchardMotion motion;
  for (std::uint64_t tick = 2; tick < 40; ++tick) {
    driver.state().tick_count = tick;
    driver.apply_interaction_scenario(state, motion, Instant{});
    // 0.14 radians per tick after the two set-up ticks, on a 120-point circle centred on "a"'s
    // trunk centre (1180, 220) with no vertical offset.
    const double angle = 0.14 * static_cast<double>(tick - 2);
    EXPECT_NEAR(motion.forced_pointer->x, 1180.0 + 120.0 * std::cos(angle), 1e-9);
    EXPECT_NEAR(motion.forced_pointer->y, 220.0 + 120.0 * std::sin(angle), 1e-9);
    EXPECT_EQ(state.hair_dryer_session_id, "a");
  }
  EXPECT_EQ(motion.pointer_tool, PointerTool::HairDryer);
  // Back in the set-up phase the tools rest.
  driver.state().tick_count = 1;
  driver.apply_interaction_scenario(state, motion, Instant{});
  EXPECT_EQ(state.hair_dryer_session_id, std::nullopt);
}

TEST(SoakScenario, ThePointerOfASoakRun) {
  struct Case {
    bool offscreen;
    bool over_first_tree;
    bool trees;
    Point expected;
  };
  // Offscreen wins over the first-tree flag. The first-tree flag with no trees falls back to the
  // same far-off point, and over a tree it yields the bare trunk centre of "a".
  const Case cases[] = {
      {false, false, true, {7.0, 8.0}},  // the window system's pointer
      {true, true, true, {-1000000.0, -1000000.0}},
      {false, true, true, {1180.0, 220.0}},
      {false, true, false, {-1000000.0, -1000000.0}},
  };
  for (const Case& c : cases) {
    AppSubprocessSoakSpec spec = spec_of(AppSubprocessSoakScenario::None, 0, 10, 0.1);
    spec.force_mouse_offscreen = c.offscreen;
    spec.force_mouse_over_first_tree = c.over_first_tree;
    SoakDriver driver(spec, "unused.json");
    AppState state;
    if (c.trees) plant_three_trees(state);
    const Point p = driver.current_mouse_location(state, {7.0, 8.0});
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST(SoakClock, FrameInstantsAreVirtual) {
  SoakDriver driver(spec_of(AppSubprocessSoakScenario::None, 0, 10, 0.25), "unused.json");
  const Instant start = Instant{} + std::chrono::hours(1);
  driver.set_start_instant(start);
  Clock clock = Clock::system();
  driver.install_clock(clock);
  // At tick_count 0 the clock already reads one tick past the start. The expected instants fit
  // start + (tick_count + 1) × 0.25 s, so tick 7 gives 8 × 0.25 = 2 s.
  EXPECT_EQ(clock.now(), start + std::chrono::milliseconds(250));
  driver.state().tick_count = 7;
  EXPECT_EQ(clock.now(), start + std::chrono::seconds(2));
  // The static driver ages its sessions against the scripted snapshot.
  EXPECT_EQ(clock.now_utc().to_string(), "2023-11-20T17:06:40Z");
}

}  // namespace
}  // namespace app
