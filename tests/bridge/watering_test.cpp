/*
 * Tests the watering-can particle system. WateringParticleState::step takes an optional emitter, a
 * collision scene of branch capsules and leaf circles, tuning, dt, the panel size and the current
 * time. It ages and moves drops, culls expired, far-out and surplus ones, collides them with the
 * scene, and births new drops from the can. Births are seeded from the time in whole milliseconds
 * through the hash helpers, so one millisecond always sprays the same pattern; births are capped
 * per step and carry no backlog. Collisions go through WaterContactSearch, whose grid path must
 * match testing every shape in order.
 */
#include "bridge/watering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include "support/test_support.hpp"

namespace {

using bridge::watering::birth_hash;
using bridge::watering::fmix_k;
using bridge::watering::kMaxBirthsPerStep;
using bridge::watering::kMaxWateringParticles;
using bridge::watering::uniform_from_bits;
using bridge::watering::WaterCollisionScene;
using bridge::watering::WaterContactSearch;
using bridge::watering::WateringEmitter;
using bridge::watering::WateringParticle;
using bridge::watering::WateringParticleState;
using bridge::watering::WaterProbe;
using domain::plant::BranchCapsule;
using domain::plant::LeafCircle;

using test_support::kNaN;
// One 60 Hz frame; kWidth and kHeight are the panel size that step uses for culling.
constexpr float kDt = 1.0f / 60.0f;
constexpr float kWidth = 1200.0f;
constexpr float kHeight = 800.0f;

// A can at (100, 200) pouring along (3, 4), which need not be unit length, at full flow.
WateringEmitter can(float x = 100.0f, float y = 200.0f, std::array<float, 2> direction = {3, 4},
                    float flow = 1.0f) {
  return WateringEmitter{{x, y}, direction, flow};
}

// A drop already free to collide.
WateringParticle falling_drop(float x, float y, std::array<float, 2> velocity = {0, -100}) {
  // Age 0.5 is past the 0.1 s collision delay, so contacts apply in the first step, and expiry 4
  // leaves lifetime to spare. The velocity (0, -100) points down, since y grows upward in this
  // panel.
  WateringParticle drop;
  drop.position = {x, y};
  drop.velocity = velocity;
  drop.radius = 2.0f;
  drop.age = 0.5f;
  drop.expiry = 4.0f;
  drop.collision_delay = 0.1f;
  return drop;
}

// Runs one step with no emitter at time 3 and returns the survivors, so an empty result means the
// drop was removed.
std::vector<WateringParticle> step_drop(WateringParticle drop, const WaterCollisionScene& scene,
                                        float dt = kDt) {
  WateringParticleState state;
  state.particles.push_back(drop);
  state.step(std::nullopt, scene, tuning::InteractionTuning{}, dt, kWidth, kHeight, 3.0f);
  return state.particles;
}

// Pins the hash outputs so seeded spray patterns cannot drift. Zero maps to zero in both hashes,
// and uniform_from_bits(1) is fmix_k(1) scaled by 2^-32 into [0, 1).
TEST(WateringHashes, WorkedValues) {
  EXPECT_EQ(fmix_k(0), 0u);
  EXPECT_EQ(fmix_k(1), 0x31251ba7u);
  EXPECT_EQ(fmix_k(0x12345678), 0x6e07723bu);
  EXPECT_EQ(fmix_k(0xdeadbeef), 0x0fd81883u);
  EXPECT_EQ(birth_hash(0), 0u);
  EXPECT_EQ(birth_hash(1), 0x045d9b66u);
  EXPECT_EQ(birth_hash(0x12345678), 0xa8125996u);
  EXPECT_EQ(birth_hash(0xdeadbeef), 0x00b82d8eu);
  EXPECT_FLOAT_EQ(uniform_from_bits(1), static_cast<float>(0x31251ba7u) / 4294967296.0f);
}

// With no emitter and no drops, step only records the time and dt; the fractional emission carry
// stays at 0.75, neither used nor reset.
TEST(WateringParticles, NothingToDoChangesOnlyTheClock) {
  WateringParticleState state;
  state.emission_carry = 0.75f;
  state.step(std::nullopt, {}, tuning::InteractionTuning{}, 0.02f, kWidth, kHeight, 7.5f);
  EXPECT_TRUE(state.particles.empty());
  EXPECT_EQ(state.emission_carry, 0.75f);
  EXPECT_EQ(state.last_time, 7.5f);
  EXPECT_EQ(state.last_dt, 0.02f);

  // Negative and NaN dt are recorded as 0.
  state.step(std::nullopt, {}, tuning::InteractionTuning{}, -1.0f, kWidth, kHeight, 8.0f);
  EXPECT_EQ(state.last_dt, 0.0f);
  state.step(std::nullopt, {}, tuning::InteractionTuning{}, kNaN, kWidth, kHeight, 8.0f);
  EXPECT_EQ(state.last_dt, 0.0f);
}

TEST(WateringParticles, WorkedFirstDrops) {
  // dt 1/60 at 120 drops per second: two drops at 1500 ms, seed 1500 x 2.
  WateringParticleState state;
  state.step(can(), {}, tuning::InteractionTuning{}, kDt, kWidth, kHeight, 1.5f);
  ASSERT_EQ(state.particles.size(), 2u);
  // 120 per second times 1/60 s is exactly 2, so nothing is carried over.
  EXPECT_EQ(state.emission_carry, 0.0f);

  const WateringParticle& a = state.particles[0];
  EXPECT_NEAR(a.position[0], 103.17223f, 1e-3f);
  EXPECT_NEAR(a.position[1], 205.80983f, 1e-3f);
  EXPECT_NEAR(a.velocity[0], 148.15562f, 1e-3f);
  EXPECT_NEAR(a.velocity[1], 230.94429f, 1e-3f);
  EXPECT_NEAR(a.radius, 1.7324613f, 1e-6f);
  EXPECT_NEAR(a.collision_delay, 0.098769076f, 1e-6f);
  EXPECT_NEAR(a.expiry, 5.1803179f, 1e-6f);
  // A newborn drop is already aged by the frame it was born in; it starts with an upward contact
  // normal and is neither touched nor clinging.
  EXPECT_FLOAT_EQ(a.age, kDt);
  EXPECT_EQ(a.contact_normal, (std::array<float, 2>{0, 1}));
  EXPECT_EQ(a.touched, 0);
  EXPECT_EQ(a.clinging, 0);

  const WateringParticle& b = state.particles[1];  // seed + 0x4a3792eb
  EXPECT_NEAR(b.position[0], 101.44360f, 1e-3f);
  EXPECT_NEAR(b.position[1], 207.72638f, 1e-3f);
  EXPECT_NEAR(b.velocity[0], 81.583321f, 1e-3f);
  EXPECT_NEAR(b.velocity[1], 323.77960f, 1e-3f);
  EXPECT_NEAR(b.radius, 1.8787525f, 1e-6f);
  EXPECT_NEAR(b.collision_delay, 0.10938078f, 1e-6f);
  EXPECT_NEAR(b.expiry, 3.8650799f, 1e-6f);
}

TEST(WateringParticles, BirthsStayWithinTheSprayCone) {
  tuning::InteractionTuning tuning;
  tuning.watering_particle_emission_rate = 1.0e9f;  // 36 drops in a negligible step
  WateringParticleState state;
  // The can points straight down along (0, -2), so each launch direction can be measured from
  // straight down.
  state.step(can(500, 400, {0, -2}), {}, tuning, 1.0e-6f, kWidth, kHeight, 2.0f);
  ASSERT_EQ(state.particles.size(), kMaxBirthsPerStep);
  for (const WateringParticle& drop : state.particles) {
    // Velocity (r.x, 1.5 r.y) x speed, with r the pour direction turned by up to 17.5 degrees.
    const float rx = drop.velocity[0];
    const float ry = drop.velocity[1] / 1.5f;
    const float launch = std::hypot(rx, ry);
    // Launch speed lies between 0.78 and 1.24 times 265, with 0.5 of slack for float error.
    EXPECT_GE(launch, 0.78f * 265.0f - 0.5f);
    EXPECT_LE(launch, 1.24f * 265.0f + 0.5f);
    // -ry / launch is the cosine of the angle from straight down.
    const float degrees = std::acos(-ry / launch) * 180.0f / 3.14159265f;
    EXPECT_LE(degrees, 17.5f + 0.01f);
    // The spout, a lateral offset of up to 1.5 radii and two points along the ray.
    EXPECT_LE(std::fabs(drop.position[0] - 500.0f), 2.2f * 1.5f + 2.0f * std::sin(0.31f) + 0.01f);
    EXPECT_NEAR(drop.position[1], 400.0f - 2.0f * (-ry / launch), 0.01f);
    // Radius lies within 0.72 to 1.14 times 2.2, lifetime within 3.5 to 5.5 s, and collision delay
    // within 0.02 to 0.2 s.
    EXPECT_GE(drop.radius, 2.2f * 0.72f);
    EXPECT_LE(drop.radius, 2.2f * 1.14f + 1e-5f);
    EXPECT_GE(drop.expiry, 3.5f);
    EXPECT_LE(drop.expiry, 5.5f);
    EXPECT_GE(drop.collision_delay, 0.02f);
    EXPECT_LE(drop.collision_delay, 0.2f);
  }
}

// Owed drops beyond the per-step cap are dropped, not carried: a frame that
// stalled must not end in a burst.
TEST(WateringParticles, AStallGivesAtMostThirtySixDropsAndNoBacklog) {
  WateringParticleState state;
  // Half a second owes 60 drops.
  state.step(can(500, 600, {1, 0}), {}, tuning::InteractionTuning{}, 0.5f, kWidth, kHeight, 1.0f);
  // Only kMaxBirthsPerStep drops are born; a carry below 1 shows the other 24 were discarded.
  EXPECT_EQ(state.particles.size(), kMaxBirthsPerStep);
  EXPECT_LT(state.emission_carry, 1.0f);

  // The next frame adds only its own 2 drops.
  state.step(can(500, 600, {1, 0}), {}, tuning::InteractionTuning{}, kDt, kWidth, kHeight, 1.02f);
  EXPECT_EQ(state.particles.size(), kMaxBirthsPerStep + 2);

  // Any flow or rate, however large.
  tuning::InteractionTuning flood;
  flood.watering_particle_emission_rate = 1.0e30f;
  WateringParticleState flooded;
  // Even flow 1e9 at 1e30 per second stays at the cap, and the carry is zeroed rather than holding
  // an overflowed remainder.
  flooded.step(can(500, 600, {1, 0}, 1.0e9f), {}, flood, kDt, kWidth, kHeight, 1.0f);
  EXPECT_EQ(flooded.particles.size(), kMaxBirthsPerStep);
  EXPECT_EQ(flooded.emission_carry, 0.0f);
}

TEST(WateringParticles, EmissionFollowsRateAndFlow) {
  // Counts births over 60 frames; with gravity and speed zeroed, the drops stay by the spout and
  // none are culled.
  const auto drops_after_one_second = [](float flow, float rate) {
    tuning::InteractionTuning tuning;
    tuning.watering_particle_emission_rate = rate;
    tuning.watering_particle_gravity = 0.0f;  // keep them in the panel
    tuning.watering_particle_speed = 0.0f;
    WateringParticleState state;
    for (int i = 0; i < 60; ++i) {
      state.step(can(600, 400, {1, 0}, flow), {}, tuning, kDt, kWidth, kHeight, i * kDt);
    }
    return state.particles.size();
  };
  // 120 per second for 1 s gives about 120 drops, and half flow about 60; zero or negative flow, a
  // negative rate and NaN flow give none.
  EXPECT_NEAR(static_cast<double>(drops_after_one_second(1.0f, 120.0f)), 120.0, 1.0);
  EXPECT_NEAR(static_cast<double>(drops_after_one_second(0.5f, 120.0f)), 60.0, 1.0);
  EXPECT_EQ(drops_after_one_second(0.0f, 120.0f), 0u);
  EXPECT_EQ(drops_after_one_second(-1.0f, 120.0f), 0u);
  EXPECT_EQ(drops_after_one_second(1.0f, -50.0f), 0u);
  EXPECT_EQ(drops_after_one_second(kNaN, 120.0f), 0u);
}

TEST(WateringParticles, SameMillisecondSpraysTheSamePattern) {
  const auto spray = [](float time) {
    WateringParticleState state;
    state.step(can(), {}, tuning::InteractionTuning{}, 0.05f, kWidth, kHeight, time);
    return state.particles;
  };
  // 0.05 s at 120 per second is 6 drops. 1.2342 s and 1.2347 s both fall in millisecond 1234 and
  // match, while 1.2352 s falls in 1235 and differs.
  const std::vector<WateringParticle> first = spray(1.2342f);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(spray(1.2347f), first);
  EXPECT_NE(spray(1.2352f), first);
}

TEST(WateringParticles, MillisecondsSaturateForHugeOrNegativeTimes) {
  const auto spray = [](float time) {
    WateringParticleState state;
    state.step(can(), {}, tuning::InteractionTuning{}, 0.05f, kWidth, kHeight, time);
    return state.particles;
  };
  // Past 2^32 ms every time uses the largest millisecond count instead of
  // wrapping around; before 0, and NaN, use 0.
  EXPECT_EQ(spray(5.0e6f), spray(9.0e6f));
  EXPECT_EQ(spray(5.0e6f), spray(1.0e30f));
  // 2^32 ms is about 4.29e6 s, so 4e6 s still has its own pattern while 5e6 s does not.
  EXPECT_NE(spray(5.0e6f), spray(4.0e6f));
  EXPECT_EQ(spray(-3.0f), spray(0.0f));
  EXPECT_EQ(spray(kNaN), spray(0.0f));
  // A saturated time still emits the usual 6 drops.
  EXPECT_EQ(spray(5.0e6f).size(), 6u);
}

// A zero, NaN or infinite pour direction falls back to straight down: each drop starts at the
// spout's x, below the spout, with no horizontal speed.
TEST(WateringParticles, DirectionlessCanDropsStraightDown) {
  for (const std::array<float, 2> direction :
       {std::array<float, 2>{0, 0}, std::array<float, 2>{kNaN, 1},
        std::array<float, 2>{std::numeric_limits<float>::infinity(), 0}}) {
    WateringParticleState state;
    state.step(can(300, 300, direction), {}, tuning::InteractionTuning{}, 0.05f, kWidth, kHeight,
               1.0f);
    ASSERT_EQ(state.particles.size(), 6u);
    for (const WateringParticle& drop : state.particles) {
      EXPECT_FLOAT_EQ(drop.position[0], 300.0f);
      EXPECT_LT(drop.position[1], 300.0f);
      EXPECT_FLOAT_EQ(drop.velocity[0], 0.0f);
    }
  }
}

TEST(WateringParticles, DropsLiveThreeAndAHalfToFiveAndAHalfSeconds) {
  WateringParticleState state;
  const float huge = 1.0e6f;  // nothing is culled at the edges
  tuning::InteractionTuning tuning;
  // 0.3 s at 120 per second owes exactly 36 drops, which is the cap.
  state.step(can(huge / 2, huge / 2, {1, 1}), {}, tuning, 0.3f, huge, huge, 1.0f);
  const std::size_t born = state.particles.size();
  ASSERT_EQ(born, kMaxBirthsPerStep);
  float t = 0.3f;
  // Each step adds 1/30 s of age, so age tracks t; just short of the 3.5 s minimum lifetime, no
  // drop has expired yet.
  while (t < 3.45f) {
    state.step(std::nullopt, {}, tuning, 1.0f / 30.0f, huge, huge, t);
    t += 1.0f / 30.0f;
  }
  EXPECT_EQ(state.particles.size(), born);
  // Past the 5.5 s maximum lifetime, every drop is gone.
  while (t < 5.55f) {
    state.step(std::nullopt, {}, tuning, 1.0f / 30.0f, huge, huge, t);
    t += 1.0f / 30.0f;
  }
  EXPECT_TRUE(state.particles.empty());
}

// A drop position and whether the drop survives one step.
struct EdgeCase {
  float x, y;
  bool kept;
};

class WateringEdges : public ::testing::TestWithParam<EdgeCase> {};

// A motionless drop over a tiny dt is kept 31 px beyond a side edge but removed at 33, and kept 47
// px beyond the top or bottom but removed at 49. So the side margin lies between 31 and 33 px and
// the top and bottom margin between 47 and 49; a NaN position is removed.
TEST_P(WateringEdges, DropsFarOutsideThePanelGoAtOnce) {
  const EdgeCase& c = GetParam();
  WateringParticle drop = falling_drop(c.x, c.y, {0, 0});
  EXPECT_EQ(step_drop(drop, {}, 1.0e-4f).size(), c.kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WateringEdges,
    ::testing::Values(EdgeCase{-31.0f, 400.0f, true}, EdgeCase{-33.0f, 400.0f, false},
                      EdgeCase{kWidth + 31.0f, 400.0f, true},
                      EdgeCase{kWidth + 33.0f, 400.0f, false}, EdgeCase{600.0f, -47.0f, true},
                      EdgeCase{600.0f, -49.0f, false}, EdgeCase{600.0f, kHeight + 47.0f, true},
                      EdgeCase{600.0f, kHeight + 49.0f, false}, EdgeCase{kNaN, 400.0f, false}));

TEST(WateringParticles, ExpiredDropsGoAndSurvivorsKeepTheirOrder) {
  WateringParticleState state;
  for (int i = 0; i < 5; ++i) {
    WateringParticle drop = falling_drop(100.0f * static_cast<float>(i + 1), 400.0f, {0, 0});
    // Even-numbered drops live to 10 s; odd ones expire at 0.51, which age 0.5 plus the 0.02 step
    // passes.
    drop.expiry = i % 2 == 0 ? 10.0f : 0.51f;
    state.particles.push_back(drop);
  }
  state.step(std::nullopt, {}, tuning::InteractionTuning{}, 0.02f, kWidth, kHeight, 1.0f);
  ASSERT_EQ(state.particles.size(), 3u);
  // Removal compacts in order: the survivors at x 100, 300 and 500 keep their relative order.
  EXPECT_FLOAT_EQ(state.particles[0].position[0], 100.0f);
  EXPECT_FLOAT_EQ(state.particles[1].position[0], 300.0f);
  EXPECT_FLOAT_EQ(state.particles[2].position[0], 500.0f);
}

TEST(WateringParticles, OnlyTheYoungestThreeHundredTwentySurvive) {
  WateringParticleState state;
  for (int i = 0; i < 330; ++i) {
    state.particles.push_back(falling_drop(static_cast<float>(i + 1), 400.0f, {0, 0}));
  }
  // 330 drops against a limit of 320: the first ten in the list are removed, leaving x 11 to 330.
  state.step(std::nullopt, {}, tuning::InteractionTuning{}, 0.001f, kWidth, kHeight, 1.0f);
  ASSERT_EQ(state.particles.size(), kMaxWateringParticles);
  EXPECT_FLOAT_EQ(state.particles.front().position[0], 11.0f);
  EXPECT_FLOAT_EQ(state.particles.back().position[0], 330.0f);
}

// A scene holding a single branch capsule, given as its two axis ends and a radius.
WaterCollisionScene one_branch(BranchCapsule capsule) {
  WaterCollisionScene scene;
  scene.capsules.push_back(capsule);
  return scene;
}

TEST(WateringParticles, BranchHitMovesTheDropOntoTheAxisAndSlowsIt) {
  // A level branch at y = 100; the drop falls onto it from just above.
  const WaterCollisionScene scene = one_branch({0, 100, 400, 100, 4});
  // Reach is the drop radius 2 plus the branch radius 4; falling about 1.9 px from 106.5 brings
  // the drop within 6 px of the axis.
  const std::vector<WateringParticle> after =
      step_drop(falling_drop(150.0f, 106.5f, {60, -120}), scene);
  ASSERT_EQ(after.size(), 1u);
  const WateringParticle& drop = after[0];
  EXPECT_EQ(drop.touched, 1);
  EXPECT_EQ(drop.clinging, 1);
  EXPECT_FLOAT_EQ(drop.position[1], 100.0f);  // on the axis
  // Motion uses the velocity damped by 1/(1 + dt·1.9) before moving: 60 / 1.0317 is about 58.2
  // px/s, which over 1/60 s moves x by about 0.97 px.
  EXPECT_NEAR(drop.position[0], 150.0f + 60.0f / (1.0f + kDt * 1.9f) * kDt, 1e-3f);
  EXPECT_EQ(drop.contact_normal, (std::array<float, 2>{0, 1}));
  // The downward part is taken out, the rest slowed to 0.6.
  EXPECT_NEAR(drop.velocity[0], 0.6f * 60.0f / (1.0f + kDt * 1.9f), 1e-3f);
  EXPECT_FLOAT_EQ(drop.velocity[1], 0.0f);
  // The cling lasts 0.15 to 0.25 s, and the lifetime is stretched to at least 2 s past the end of
  // the cling.
  EXPECT_GE(drop.cling_timer, 0.15f);
  EXPECT_LE(drop.cling_timer, 0.25f);
  EXPECT_GE(drop.expiry, drop.age + drop.cling_timer + 2.0f);
}

TEST(WateringParticles, ClingingDropSlidesDownhillThenLetsGoAndDiesOnItsNextContact) {
  // A slope rising to the right; its upper side's normal points up and left.
  const WaterCollisionScene scene = one_branch({0, 0, 400, 400, 12});
  // 10 px above y = x at x 200 is about 7.07 px from the axis; falling about 1 px brings the drop
  // well inside the reach of 12 + 2, with normal (-1, 1)/√2.
  WateringParticle drop = falling_drop(200.0f, 210.0f, {0, -60});
  std::vector<WateringParticle> drops = step_drop(drop, scene);
  ASSERT_EQ(drops.size(), 1u);
  drop = drops[0];
  ASSERT_EQ(drop.clinging, 1);
  EXPECT_NEAR(drop.contact_normal[0], -0.70710677f, 1e-5f);
  EXPECT_NEAR(drop.contact_normal[1], 0.70710677f, 1e-5f);
  const float contact_age = drop.age;
  const float cling = drop.cling_timer;
  const std::array<float, 2> start = drop.position;

  // Slides down-left along the branch until the cling time runs out.
  float slid = 0.0f;
  // While clinging, each step moves the drop down-left along y = x, so its x and y offsets from
  // the contact point stay equal.
  while (drop.clinging == 1) {
    const std::array<float, 2> before = drop.position;
    drops = step_drop(drop, scene);
    ASSERT_EQ(drops.size(), 1u);
    drop = drops[0];
    if (drop.clinging == 1) {
      EXPECT_LT(drop.position[0], before[0]);
      EXPECT_LT(drop.position[1], before[1]);
      EXPECT_NEAR(drop.position[0] - start[0], drop.position[1] - start[1], 1e-2f);
    }
    slid = drop.age - contact_age;
    ASSERT_LT(slid, 1.0f);
  }
  // Clinging ends in the step in which the cling time runs out, so the slide lasts the cling time
  // plus at most one frame.
  EXPECT_GE(slid, cling - 1e-4f);
  EXPECT_LT(slid, cling + kDt + 1e-4f);
  EXPECT_GE(cling, 0.15f);
  EXPECT_LE(cling, 0.25f);
  // Pushed off the surface and down the slope; no contact for 0.15 s.
  EXPECT_NEAR(drop.collision_delay, drop.age + 0.15f, 1e-6f);

  // The thick branch is still within reach when the delay ends: the drop
  // dies within 0.2 s of that contact, its motion untouched by it.
  float next_contact = -1.0f;
  // Steps until the drop is removed. The first step that lowers expiry marks the new contact,
  // which sets expiry to age + 0.2 without clinging again.
  for (int i = 0; i < 60 && !drops.empty(); ++i) {
    const float expiry_before = drop.expiry;
    drops = step_drop(drop, scene);
    if (drops.empty()) break;
    if (drops[0].expiry < expiry_before && next_contact < 0.0f) {
      next_contact = drops[0].age;
      EXPECT_FLOAT_EQ(drops[0].expiry, next_contact + 0.2f);
      EXPECT_EQ(drops[0].clinging, 0);
    }
    drop = drops[0];
  }
  ASSERT_GT(next_contact, 0.0f);
  EXPECT_TRUE(drops.empty());
  EXPECT_LE(drop.age, next_contact + 0.2f);
}

TEST(WateringParticles, DownhillGoesRightOnASlopeFallingToTheRight) {
  // A slope falling to the right: the normal leans right, and the first cling step moves the drop
  // right and down.
  const WaterCollisionScene scene = one_branch({0, 400, 400, 0, 4});
  std::vector<WateringParticle> drops = step_drop(falling_drop(200.0f, 206.0f, {0, -60}), scene);
  ASSERT_EQ(drops.size(), 1u);
  ASSERT_EQ(drops[0].clinging, 1);
  EXPECT_GT(drops[0].contact_normal[0], 0.0f);
  const std::array<float, 2> start = drops[0].position;
  drops = step_drop(drops[0], scene);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_GT(drops[0].position[0], start[0]);
  EXPECT_LT(drops[0].position[1], start[1]);
}

TEST(WateringParticles, LeafHitKeepsThePosition) {
  WaterCollisionScene scene;
  // A leaf of radius 6 at (300, 300); the drop starts about 8.1 px from its centre, just past the
  // reach of 6 + 2, and falls inside it.
  scene.circles.push_back({300, 300, 6});
  const std::vector<WateringParticle> drops =
      step_drop(falling_drop(303.0f, 307.5f, {0, -60}), scene);
  ASSERT_EQ(drops.size(), 1u);
  const WateringParticle& drop = drops[0];
  EXPECT_EQ(drop.clinging, 1);
  // Where it moved to, not snapped onto the leaf's centre.
  EXPECT_NEAR(drop.position[0], 303.0f, 1e-4f);
  EXPECT_LT(drop.position[1], 307.5f);
  EXPECT_GT(drop.position[1], 305.5f);
  const float length = std::hypot(drop.contact_normal[0], drop.contact_normal[1]);
  EXPECT_NEAR(length, 1.0f, 1e-5f);
  // The normal has unit length and leans toward the drop's side of the centre.
  EXPECT_GT(drop.contact_normal[0], 0.0f);
}

TEST(WateringParticles, CollisionsWaitForTheDelay) {
  const WaterCollisionScene scene = one_branch({0, 100, 400, 100, 4});
  WateringParticle drop = falling_drop(150.0f, 103.0f, {0, -10});
  drop.age = 0.05f;  // delay 0.1
  const std::vector<WateringParticle> drops = step_drop(drop, scene);
  ASSERT_EQ(drops.size(), 1u);
  // At age 0.05 the drop is still inside its 0.1 s delay, so being within reach does nothing.
  EXPECT_EQ(drops[0].touched, 0);
}

TEST(WateringParticles, TouchedDropOnlyShortensItsLife) {
  WaterCollisionScene scene = one_branch({0, 100, 400, 100, 4});
  scene.circles.push_back({150, 102, 5});
  WateringParticle drop = falling_drop(150.0f, 103.0f, {7, -10});
  drop.touched = 1;
  drop.expiry = 4.0f;
  const std::vector<WateringParticle> drops = step_drop(drop, scene);
  ASSERT_EQ(drops.size(), 1u);
  // The same drop in an empty scene serves as the reference: contact changes neither position nor
  // velocity.
  const std::vector<WateringParticle> free = step_drop(drop, {});
  // A touched drop's expiry becomes its age after the step plus 0.2.
  EXPECT_FLOAT_EQ(drops[0].expiry, drop.age + kDt + 0.2f);
  EXPECT_EQ(drops[0].position, free[0].position);
  EXPECT_EQ(drops[0].velocity, free[0].velocity);
  EXPECT_EQ(drops[0].clinging, 0);

  // An earlier expiry is kept.
  drop.expiry = 0.6f;
  // 0.6 is earlier than 0.5 + 1/60 + 0.2, about 0.717, so it stays.
  EXPECT_FLOAT_EQ(step_drop(drop, scene)[0].expiry, 0.6f);
}

TEST(WateringParticles, FirstShapeInReachDecides) {
  // Two overlapping branches: the first one listed takes the drop.
  WaterCollisionScene scene;
  scene.capsules.push_back({0, 100, 400, 100, 4});
  scene.capsules.push_back({0, 101, 400, 101, 4});
  scene.circles.push_back({150, 102, 8});
  const std::vector<WateringParticle> drops =
      step_drop(falling_drop(150.0f, 104.0f, {0, -30}), scene);
  ASSERT_EQ(drops.size(), 1u);
  // The drop is snapped to y 100, the axis of the first capsule, not to the second capsule or the
  // leaf.
  EXPECT_FLOAT_EQ(drops[0].position[1], 100.0f);

  // A degenerate branch is a point at its first end.
  const std::vector<WateringParticle> point =
      step_drop(falling_drop(150.0f, 104.0f, {0, -30}), one_branch({150, 101, 150, 101, 2}));
  ASSERT_EQ(point.size(), 1u);
  EXPECT_EQ(point[0].position, (std::array<float, 2>{150, 101}));
}

// A scene with many shapes around a point, plus a few odd ones.
WaterCollisionScene crowded_scene(std::mt19937& random, std::size_t capsules, std::size_t circles) {
  std::uniform_real_distribution<float> coordinate(0.0f, 400.0f);
  std::uniform_real_distribution<float> offset(-30.0f, 30.0f);
  std::uniform_real_distribution<float> radius(0.2f, 6.0f);
  WaterCollisionScene scene;
  // Short capsules: each second end lies within 30 px of the first in both x and y.
  for (std::size_t i = 0; i < capsules; ++i) {
    const float x = coordinate(random);
    const float y = coordinate(random);
    scene.capsules.push_back({x, y, x + offset(random), y + offset(random), radius(random)});
  }
  for (std::size_t i = 0; i < circles; ++i) {
    scene.circles.push_back({coordinate(random), coordinate(random), radius(random)});
  }
  scene.capsules.push_back({50, 50, 50, 50, 3});       // degenerate
  scene.circles.push_back({200, 200, -9});             // negative radius reaches 9 - r
  scene.capsules.push_back({-500, 200, 900, 210, 1});  // long, crosses many cells
  return scene;
}

// Reference answers come from first_contact_linear, called once per probe and testing every shape.
std::vector<std::optional<WaterContactSearch::Contact>> linear_contacts(
    const WaterCollisionScene& scene, const std::vector<WaterProbe>& probes) {
  std::vector<std::optional<WaterContactSearch::Contact>> contacts;
  for (const WaterProbe& probe : probes) {
    contacts.push_back(
        WaterContactSearch::first_contact_linear(scene, probe.position, probe.radius));
  }
  return contacts;
}

// Presence, shape kind, index and closest point must all match exactly, not within a tolerance.
void expect_same_contacts(const std::vector<std::optional<WaterContactSearch::Contact>>& actual,
                          const std::vector<std::optional<WaterContactSearch::Contact>>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_EQ(actual[k].has_value(), expected[k].has_value()) << k;
    if (!expected[k]) continue;
    EXPECT_EQ(actual[k]->is_capsule, expected[k]->is_capsule) << k;
    EXPECT_EQ(actual[k]->index, expected[k]->index) << k;
    EXPECT_EQ(actual[k]->closest, expected[k]->closest) << k;
  }
}

TEST(WaterContactSearch, GridAnswersExactlyLikeTestingEveryShape) {
  // Fixed seeds keep the generated scenes and probes the same on every run.
  std::mt19937 random(7);
  const WaterCollisionScene scene = crowded_scene(random, 600, 900);
  std::uniform_real_distribution<float> coordinate(-20.0f, 420.0f);
  std::uniform_real_distribution<float> radius(0.0f, 3.0f);
  std::vector<WaterProbe> probes;
  for (int i = 0; i < 20000; ++i) {
    probes.push_back({{coordinate(random), coordinate(random)}, radius(random)});
  }
  probes.push_back({{kNaN, 100}, 2});  // touches nothing
  probes.push_back({{50, 50}, 0});     // on the degenerate branch

  WaterContactSearch search;
  std::vector<std::optional<WaterContactSearch::Contact>> contacts;
  search.first_contacts(scene, probes, contacts);
  // 20002 probes over about 1500 shapes is enough for the search to choose its grid.
  EXPECT_TRUE(search.used_grid());
  const auto expected = linear_contacts(scene, probes);
  expect_same_contacts(contacts, expected);
  // Requiring between 1000 and 19000 hits makes sure the probes mix contacts and misses.
  const auto hits = std::count_if(expected.begin(), expected.end(),
                                  [](const auto& contact) { return contact.has_value(); });
  EXPECT_GT(hits, 1000);
  EXPECT_LT(hits, 19000);

  // Few drops: the plain search, same answers.
  probes.resize(2);
  search.first_contacts(scene, probes, contacts);
  EXPECT_FALSE(search.used_grid());
  expect_same_contacts(contacts, linear_contacts(scene, probes));
}

TEST(WaterContactSearch, ShapesOrDropsTheGridCannotPlaceFallBackToTestingEveryShape) {
  std::mt19937 random(11);
  WaterCollisionScene scene = crowded_scene(random, 100, 100);
  std::uniform_real_distribution<float> coordinate(0.0f, 400.0f);
  std::vector<WaterProbe> probes;
  for (int i = 0; i < 200; ++i) probes.push_back({{coordinate(random), coordinate(random)}, 2});

  WaterContactSearch search;
  std::vector<std::optional<WaterContactSearch::Contact>> contacts;
  search.first_contacts(scene, probes, contacts);
  EXPECT_TRUE(search.used_grid());

  // An unbounded leaf catches every drop that no branch took first.
  scene.circles.push_back({100, 100, std::numeric_limits<float>::infinity()});
  search.first_contacts(scene, probes, contacts);
  // A leaf of infinite radius cannot be placed in grid cells, so the search tests every shape, and
  // every probe then has a contact.
  EXPECT_FALSE(search.used_grid());
  expect_same_contacts(contacts, linear_contacts(scene, probes));
  for (const auto& contact : contacts) ASSERT_TRUE(contact.has_value());

  // A NaN centre likewise forces the plain scan.
  scene.circles.back() = {kNaN, 10, 2};
  search.first_contacts(scene, probes, contacts);
  EXPECT_FALSE(search.used_grid());
  expect_same_contacts(contacts, linear_contacts(scene, probes));

  scene.circles.pop_back();
  // So does a probe far outside any grid, at x 1e30.
  probes.push_back({{1.0e30f, 5}, 2});
  search.first_contacts(scene, probes, contacts);
  EXPECT_FALSE(search.used_grid());
  expect_same_contacts(contacts, linear_contacts(scene, probes));
}

// The grid comes into play only with many drops and shapes; shapes no drop
// reaches must not change what happens to any drop.
TEST(WateringParticles, ManyShapesGiveTheSameDropsAsFew) {
  std::mt19937 random(3);
  WaterCollisionScene few;
  for (int i = 0; i < 12; ++i) {
    // Twelve near capsules and leaves between y 300 and 340, below the can's path.
    const float x = 200.0f + 40.0f * static_cast<float>(i);
    few.capsules.push_back({x, 300, x + 35, 320, 3});
    few.circles.push_back({x + 10, 340, 5});
  }
  WaterCollisionScene many = few;
  // 4000 random shapes are moved 5000 px down, far beyond any drop's reach.
  const WaterCollisionScene far = crowded_scene(random, 2000, 2000);
  for (BranchCapsule c : far.capsules) {
    c.y0 -= 5000;
    c.y1 -= 5000;
    many.capsules.push_back(c);
  }
  for (LeafCircle c : far.circles) {
    c.y -= 5000;
    many.circles.push_back(c);
  }

  WateringParticleState with_few;
  WateringParticleState with_many;
  for (int i = 0; i < 240; ++i) {
    const float t = static_cast<float>(i) * kDt;
    // The can pours for 150 frames while moving right 2.5 px per frame, then 90 frames pass with
    // no can.
    const std::optional<WateringEmitter> pouring =
        i < 150 ? std::optional(can(230.0f + static_cast<float>(i) * 2.5f, 420, {1, -1}))
                : std::nullopt;
    with_few.step(pouring, few, tuning::InteractionTuning{}, kDt, kWidth, kHeight, t);
    with_many.step(pouring, many, tuning::InteractionTuning{}, kDt, kWidth, kHeight, t);
    // Both states must hold identical drops after every step.
    ASSERT_EQ(with_few.particles, with_many.particles) << "step " << i;
  }
  std::size_t touched = 0;
  for (const WateringParticle& drop : with_few.particles) touched += drop.touched;
  // More than ten touched drops shows that the near shapes were actually hit.
  EXPECT_GT(touched, 10u);
}

}  // namespace
