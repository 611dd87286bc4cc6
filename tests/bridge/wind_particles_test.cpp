/*
 * Checks the wind-streak system against worked numbers: the noise helper that modulates a scalar,
 * `WindParticleState::step` (which spawns, ages, marks and culls streaks), `render_instances_into`
 * (which turns live streaks into alpha-weighted instances) and `simulate_wind_particle_instances`
 * (which replays stepping from a fresh state). Three helpers set up the scene: a working tree
 * whose activation slots sum to a chosen value, a tuning with noise switched off, and a motionless
 * particle with a known fade envelope. Each test builds its own fresh state, drives `step` with a
 * time step and a time, and then inspects the particles, spawn carry, spawn counter and drag flag.
 * Many expectations are exact outputs of the spawn rate, flow weights and envelope, so any change
 * to those constants shows up here.
 */
#include "bridge/wind_particles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bridge/interaction.hpp"
#include "support/test_support.hpp"

namespace {

using bridge::interaction::noise_modulated_scalar;
using bridge::wind_particles::kMaxWindParticles;
using bridge::wind_particles::simulate_wind_particle_instances;
using bridge::wind_particles::WindInstance;
using bridge::wind_particles::WindParticle;
using bridge::wind_particles::WindParticleState;
using domain::visual::VisualOrganismState;

using test_support::kInf;
using test_support::kNaN;

// A tree at full working wind whose activation ramp sums to `activation`
// (2.25 is what a spawn rate of 0.3 gives: slots 1, 1, 0.25).
VisualOrganismState working_tree(float activation = 2.25f) {
  VisualOrganismState visual;
  visual.working_wind = 1.0f;
  // Each slot takes at most 1 and the rest carries on to the next slot, floored at 0. For example,
  // 2.25 fills the slots as 1, then 1, then 0.25, and every later slot gets 0.
  for (float& slot : visual.wind_activation) {
    slot = std::fmin(activation, 1.0f);
    activation = std::fmax(activation - 1.0f, 0.0f);
  }
  return visual;
}

// Noise off, so the spawn level is exactly the working wind.
tuning::RenderTuning steady_tuning() {
  tuning::RenderTuning tuning;
  // The table below shows that a magnitude of 0.0001 or less returns the base, floored and capped.
  // So with this setting the spawn level equals `working_wind` exactly.
  tuning.working_wind_noise_magnitude = 0.0f;
  return tuning;
}

// Zero velocity keeps the position fixed across steps, so only age and culling change. The
// envelope totals 0.18 + 1 + 0.9 = 2.08 s, and the default age of 0.5 sits inside the hold.
WindParticle still_particle(float x, float y, float age = 0.5f) {
  WindParticle particle;
  particle.position = {x, y};
  particle.velocity = {0.0f, 0.0f};
  particle.age = age;
  particle.fade_in = 0.18f;
  particle.hold = 1.0f;
  particle.fade_out = 0.9f;
  particle.length = 0.2f;
  particle.alpha = 0.8f;
  return particle;
}

// Fields follow the argument order of `noise_modulated_scalar`: cap, base, magnitude, frequency,
// time, offset.
struct NoiseCase {
  bool cap;
  float base, magnitude, frequency, time, offset;
  float expected;
};

class NoiseModulatedScalar : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseModulatedScalar, MatchesWorkedValues) {
  const NoiseCase& c = GetParam();
  // The table values fit base + 2 · magnitude · noise, sampled at time · frequency + offset, then
  // floored at 0 and capped at 1 when cap is set. For example, 0.5 + 2 · 0.25 · (−0.375) = 0.3125,
  // and frequency 2, time 0.7, offset 0.1 samples at 1.5.
  EXPECT_FLOAT_EQ(noise_modulated_scalar(c.cap, c.base, c.magnitude, c.frequency, c.time, c.offset),
                  c.expected);
}

// Lattice gradients: cell -1 and cell 0 carry -1, cell 1 carries 0.5.
INSTANTIATE_TEST_SUITE_P(
    Table, NoiseModulatedScalar,
    ::testing::Values(
        // Half way between cells 0 and 1: noise -0.375.
        NoiseCase{false, 0.5f, 0.25f, 1.0f, 0.5f, 0.0f, 0.3125f},
        NoiseCase{false, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f},  // floored at 0
        // Half way between cells 1 and 2: noise +0.375.
        NoiseCase{false, 0.0f, 0.5f, 1.0f, 1.5f, 0.0f, 0.375f},
        NoiseCase{false, 0.95f, 0.5f, 1.0f, 1.5f, 0.0f, 1.325f},  // uncapped
        NoiseCase{true, 0.95f, 0.5f, 1.0f, 1.5f, 0.0f, 1.0f},     // capped
        NoiseCase{false, 0.5f, 0.25f, 1.0f, 1.25f, 0.0f, 0.59484863f},
        // Negative positions use the cell below: -1 and 0 cancel at the middle.
        NoiseCase{false, 0.5f, 0.25f, 1.0f, -0.5f, 0.0f, 0.5f},
        NoiseCase{false, 0.3f, 0.25f, 2.0f, 0.7f, 0.1f, 0.4875f},
        // On a lattice point the noise is 0.
        NoiseCase{false, 0.4f, 0.5f, 1.0f, 3.0f, 0.0f, 0.4f},
        // Magnitude or frequency of 0.0001 or less: the base, floored and capped.
        NoiseCase{false, 1.5f, 0.0001f, 1.0f, 0.5f, 0.0f, 1.5f},
        NoiseCase{true, 1.5f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f},
        NoiseCase{false, -0.3f, 0.5f, 0.0001f, 0.5f, 0.0f, 0.0f},
        NoiseCase{true, kNaN, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f},
        // A NaN or unbounded sample position modulates to nothing.
        NoiseCase{false, 0.5f, 0.25f, 1.0f, kNaN, 0.0f, 0.0f},
        NoiseCase{false, 0.5f, 0.25f, 1.0f, kInf, 0.0f, 0.0f}));

// A position of ±1e12 cannot fit a 32-bit cell index, so the index saturates. The fractional part
// is then treated as zero, and the result is the unmodulated base 0.5.
TEST(NoiseModulatedScalar, HugePositionsSaturateTheLatticeIndex) {
  // Far beyond the 32-bit lattice the sample sits on a whole cell: no noise.
  EXPECT_FLOAT_EQ(noise_modulated_scalar(false, 0.5f, 0.25f, 1.0f, 1.0e12f, 0.0f), 0.5f);
  EXPECT_FLOAT_EQ(noise_modulated_scalar(false, 0.5f, 0.25f, 1.0f, -1.0e12f, 0.0f), 0.5f);
}

// A default `VisualOrganismState` has `working_wind` 0, so full activation still spawns nothing.
// An existing streak keeps ageing until its envelope ends.
TEST(WindParticles, IdleTreeSpawnsNothingAndExistingStreaksLiveOut) {
  VisualOrganismState visual;  // not running: working wind 0
  visual.wind_activation.fill(1.0f);
  tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;
  state.particles.push_back(still_particle(0.0f, 0.12f, 0.0f));

  // 60 steps of 1/30 s add 2.0 s of age. The time argument stays below the envelope end, so the
  // streak survives these steps.
  for (int i = 0; i < 60; ++i) state.step(visual, tuning, false, 1.0f / 30.0f, i / 30.0f);
  EXPECT_EQ(state.spawn_counter, 0u);
  ASSERT_EQ(state.particles.size(), 1u);
  EXPECT_NEAR(state.particles[0].age, 2.0f, 1e-4f);

  // Its envelope (0.18 + 1 + 0.9 s) ends before 2.1 s.
  for (int i = 0; i < 3; ++i) state.step(visual, tuning, false, 1.0f / 30.0f, 2.0f);
  EXPECT_TRUE(state.particles.empty());
}

TEST(WindParticles, SpawnRateFollowsTheTargetAndLiveCount) {
  const VisualOrganismState visual = working_tree(2.25f);
  const tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;

  // Empty tree: 2.25 / 2.33 + 2.25 * 2.4 = 6.3657 streaks per second.
  state.step(visual, tuning, false, 0.1f, 0.1f);
  EXPECT_TRUE(state.particles.empty());
  EXPECT_NEAR(state.spawn_carry, 0.63657f, 1e-4f);

  // 0.63657 + 0.4 · 6.3657 = 3.18285. Three whole streaks spawn and 0.18286 stays in the carry.
  state.step(visual, tuning, false, 0.4f, 0.5f);  // carry 3.18: three spawn
  EXPECT_EQ(state.particles.size(), 3u);
  EXPECT_EQ(state.spawn_counter, 3u);
  EXPECT_NEAR(state.spawn_carry, 0.18286f, 1e-4f);

  // Three or more live: only 2.25 / 2.33 = 0.9657 per second.
  state.step(visual, tuning, false, 0.5f, 1.0f);
  EXPECT_EQ(state.particles.size(), 3u);
  // With three live streaks only the first term remains: 0.5 s · 0.9657 = 0.48283. That is added
  // to the carry, and the total stays below 1, so nothing spawns.
  EXPECT_NEAR(state.spawn_carry, 0.18286f + 0.48283f, 1e-4f);
}

TEST(WindParticles, WorkedFirstStreak) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();  // speed 1.08
  WindParticleState state;
  // About 141 streaks per second times 0.05 s gives 7.05, so seven spawn and the fraction stays in
  // the carry.
  state.step(visual, tuning, false, 0.05f, 2.0f);  // 141 per second: seven spawn
  ASSERT_EQ(state.particles.size(), 7u);

  // Streak number 1 with the flow along +x (no wind, no drag, no hair dryer).
  const WindParticle& first = state.particles[0];
  // The calm flow points along +x. Its start lies 1.35 + 0.22 = 1.57 upstream of x = 0, so −1.4864
  // is 0.0836 into the 0.22 band along the flow.
  EXPECT_NEAR(first.position[0], -1.4864006f, 1e-6f);
  EXPECT_NEAR(first.position[1], 0.39994323f, 1e-6f);
  EXPECT_NEAR(first.velocity[0], 0.6498698f, 1e-6f);
  EXPECT_NEAR(first.velocity[1], 0.11956708f, 1e-6f);
  EXPECT_FLOAT_EQ(first.age, 0.0f);
  EXPECT_FLOAT_EQ(first.fade_in, 0.18f);
  EXPECT_NEAR(first.hold, 1.1391364f, 1e-6f);
  EXPECT_FLOAT_EQ(first.fade_out, 0.9f);
  // Phase is 0.013 times the step's time (2.0) plus a per-streak random term.
  EXPECT_NEAR(first.phase, 0.013f * 2.0f + 0.38392451f, 1e-6f);
  EXPECT_NEAR(first.length, 0.2170149f, 1e-6f);
  EXPECT_NEAR(first.alpha, 0.6512419f, 1e-6f);
  EXPECT_EQ(first.fading, 0);
}

struct FlowCase {
  const char* name;
  std::array<float, 2> ambient;
  std::array<float, 2> drag;
  std::optional<std::array<float, 3>> point_wind;  // direction x, y, magnitude
  std::array<float, 2> expected_flow;
};

class WindFlow : public ::testing::TestWithParam<FlowCase> {};

// Every spawned streak starts upstream of (0, 0.12), within the band the flow
// defines, and moves along the flow with a small sideways drift.
TEST_P(WindFlow, StreaksStartUpstreamAndMoveAlongTheFlow) {
  // Each case sets ambient wind, drag and an optional point wind, then checks every spawned streak
  // against the expected unit flow direction `(ux, uy)`.
  const FlowCase& c = GetParam();
  VisualOrganismState visual = working_tree(50.0f);
  visual.ambient_wind = c.ambient;
  visual.drag_force = c.drag;
  if (c.point_wind) {
    domain::visual::PointWindSourceState wind;
    wind.direction = {(*c.point_wind)[0], (*c.point_wind)[1]};
    wind.magnitude = (*c.point_wind)[2];
    visual.point_wind = wind;
  }
  const tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;
  state.step(visual, tuning, false, 0.3f, 1.0f);
  // One 0.3 s step from an empty state at roughly 141 per second yields about 42 streaks, which is
  // comfortably over the 20 needed for a meaningful sample.
  ASSERT_GE(state.particles.size(), 20u);

  const auto [ux, uy] = c.expected_flow;
  // Upstream distance and band half-width are weighted by the flow components. For calm +x flow,
  // `upstream` is 1.35 + 0.22 = 1.57 and `half_width` is 0.82 · 1.08 = 0.8856.
  const float upstream = 1.35f * std::fabs(ux) + 1.08f * std::fabs(uy) + 0.22f;
  const float half_width = 0.82f * (1.35f * std::fabs(uy) + 1.08f * std::fabs(ux));
  const float speed = 1.08f * 0.62f;
  for (const WindParticle& p : state.particles) {
    // Positions are measured from the spawn line: the point (0, 0.12) moved back by `upstream`
    // along the flow. `along` and `across` then project onto the flow and onto its left normal.
    const float dx = p.position[0] - (0.0f - ux * upstream);
    const float dy = p.position[1] - (0.12f - uy * upstream);
    const float along = dx * ux + dy * uy;
    const float across = -dx * uy + dy * ux;
    EXPECT_GE(along, -1e-5f) << c.name;
    EXPECT_LE(along, 0.22f + 1e-5f) << c.name;
    EXPECT_LE(std::fabs(across), half_width + 1e-5f) << c.name;
    const float v_along = p.velocity[0] * ux + p.velocity[1] * uy;
    const float v_across = -p.velocity[0] * uy + p.velocity[1] * ux;
    // Speed along the flow must lie in 0.84–1.18 of 1.08 · 0.62 = 0.6696. The worked first streak
    // has 0.64987, about 0.97 of that.
    EXPECT_GE(v_along, speed * 0.84f - 1e-5f) << c.name;
    EXPECT_LE(v_along, speed * 1.18f + 1e-5f) << c.name;
    EXPECT_LE(std::fabs(v_across), 0.12f + 1e-5f) << c.name;
  }
}

// The expected directions come from normalizing the weighted sum of unit vectors: ambient weighs
// 1, drag 0.8 and the point wind 1.35. With no wind at all the flow defaults to +x.
INSTANTIATE_TEST_SUITE_P(
    Table, WindFlow,
    ::testing::Values(
        FlowCase{"calm", {0, 0}, {0, 0}, std::nullopt, {1, 0}},
        FlowCase{"ambient up", {0, 0.3f}, {0, 0}, std::nullopt, {0, 1}},
        // Unit vectors are summed: drag 0.8 against ambient 1 leaves +x.
        FlowCase{"drag against ambient", {0.2f, 0}, {-1.4f, 0}, std::nullopt, {1, 0}},
        // The hair dryer weighs 1.35 against the ambient wind's 1.
        FlowCase{"dryer against ambient", {0, 0.5f}, {0, 0}, {{{0, -1, 0.9f}}}, {0, -1}},
        // A dryer with no push does not count.
        FlowCase{"dryer without magnitude", {0, 0}, {0, 0}, {{{0, -1, 0}}}, {1, 0}},
        // A drag push weighs 0.8 against the ambient wind's 1.
        FlowCase{
            "drag across ambient", {0.3f, 0}, {0, -1}, std::nullopt, {0.78086877f, -0.62469506f}},
        FlowCase{"diagonal", {0.1f, 0.1f}, {0, 0}, std::nullopt, {0.70710677f, 0.70710677f}}),
    [](const auto& info) {
      // GoogleTest parameter names may hold only letters, digits and underscores, so spaces in the
      // case names become underscores.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(WindParticles, NeverMoreThanSixtyFourHoweverLargeTheStep) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;
  // A 1000 s step would spawn far more than the cap. The count stops at `kMaxWindParticles`, and
  // the carry is left below one streak instead of piling up.
  state.step(visual, tuning, false, 1000.0f, 1.0f);
  EXPECT_EQ(state.particles.size(), kMaxWindParticles);
  EXPECT_LT(state.spawn_carry, 1.0f);
  for (int i = 0; i < 30; ++i) {
    state.step(visual, tuning, false, 0.05f, 1.0f + 0.05f * static_cast<float>(i));
    EXPECT_LE(state.particles.size(), kMaxWindParticles);
  }
  // An unbounded step culls every streak and leaves a usable state behind.
  state.step(visual, tuning, false, kInf, 3.0f);
  EXPECT_EQ(state.particles.size(), kMaxWindParticles);
  EXPECT_EQ(state.spawn_carry, 0.0f);
  for (const WindParticle& p : state.particles) {
    EXPECT_EQ(p.age, 0.0f);
    EXPECT_TRUE(std::isfinite(p.position[0]) && std::isfinite(p.position[1]));
  }
}

TEST(WindParticles, TinyNegativeAndNaNStepsDoNothing) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();
  // Zero, a tiny positive step, a negative step and NaN all leave the state untouched. That
  // includes the drag flag, even though dragging is passed as true.
  for (const float dt : {0.0f, 1.1920929e-7f, -1.0f, kNaN}) {
    WindParticleState state;
    state.particles.push_back(still_particle(0.0f, 0.12f));
    state.step(visual, tuning, true, dt, 1.0f);
    EXPECT_EQ(state.particles[0].age, 0.5f) << dt;
    EXPECT_EQ(state.particles[0].fading, 0) << dt;
    EXPECT_EQ(state.dragged, 0) << dt;
    EXPECT_EQ(state.spawn_carry, 0.0f) << dt;
  }
}

TEST(WindParticles, DraggingMarksStreaksOnceAndStopsSpawning) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;
  state.step(visual, tuning, false, 0.05f, 0.05f);
  const std::size_t before = state.particles.size();
  ASSERT_GT(before, 0u);

  // The step where dragging starts sets `dragged` to 1 and marks every live streak as fading.
  // Marked streaks age 7.5 times faster: 0.02 s · 7.5 = 0.15.
  state.step(visual, tuning, true, 0.02f, 0.07f);
  EXPECT_EQ(state.dragged, 1);
  ASSERT_EQ(state.particles.size(), before);  // no spawning while dragged
  for (const WindParticle& p : state.particles) {
    EXPECT_EQ(p.fading, 1);
    EXPECT_NEAR(p.age, 0.15f, 1e-5f);  // 0 + 7.5 x 0.02
  }

  // Released: new streaks come unmarked, the old ones keep their mark.
  state.step(visual, tuning, false, 0.02f, 0.09f);
  EXPECT_GT(state.particles.size(), before);
  for (std::size_t i = 0; i < state.particles.size(); ++i) {
    EXPECT_EQ(state.particles[i].fading, i < before ? 1 : 0) << i;
  }

  // Grabbed again while the first mark holds: only the newcomers change.
  state.step(visual, tuning, true, 0.01f, 0.10f);
  for (const WindParticle& p : state.particles) EXPECT_EQ(p.fading, 1);

  // Held for long: everything fades out within (0.18 + 1.6 + 0.9) / 7.5 s.
  for (int i = 0; i < 12; ++i) state.step(visual, tuning, true, 1.0f / 30.0f, 0.1f);
  EXPECT_TRUE(state.particles.empty());
}

TEST(WindParticles, HoldingStillDoesNotMarkAgain) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;
  // Marking happens only when dragging starts. With `dragged` already 1 the streak stays unmarked
  // and ages at the normal rate, 0.5 + 0.01.
  state.dragged = 1;  // was dragged on the previous step already
  state.particles.push_back(still_particle(0.0f, 0.12f));
  state.step(visual, tuning, true, 0.01f, 1.0f);
  EXPECT_EQ(state.particles[0].fading, 0);
  EXPECT_NEAR(state.particles[0].age, 0.51f, 1e-6f);
}

struct CullCase {
  float x, y, age;
  bool kept;
};

class WindCulling : public ::testing::TestWithParam<CullCase> {};

TEST_P(WindCulling, LeavesTheBoxOrOutlivesItsEnvelope) {
  const CullCase& c = GetParam();
  VisualOrganismState visual;  // idle, so nothing spawns
  WindParticleState state;
  state.particles.push_back(still_particle(c.x, c.y, c.age));
  // A 0.001 s step ages the particle a little before the checks, so age 2.07 stays below the 2.08
  // s envelope while 2.08 passes it.
  state.step(visual, steady_tuning(), false, 0.001f, 1.0f);
  EXPECT_EQ(state.particles.size(), c.kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindCulling,
    ::testing::Values(CullCase{1.89f, 0.12f, 0.5f, true},
                      CullCase{1.91f, 0.12f, 0.5f, false},  // full alpha
                      CullCase{-1.91f, 0.12f, 0.5f, false}, CullCase{0.0f, 1.74f, 0.5f, true},
                      CullCase{0.0f, 1.76f, 0.5f, false}, CullCase{0.0f, -1.50f, 0.5f, true},
                      CullCase{0.0f, -1.52f, 0.5f, false}, CullCase{0.0f, 0.12f, 2.07f, true},
                      CullCase{0.0f, 0.12f, 2.08f, false}, CullCase{kNaN, 0.12f, 0.5f, false},
                      CullCase{0.0f, 0.12f, kNaN, false}));

TEST(WindParticles, CullingKeepsTheSurvivorsInOrder) {
  VisualOrganismState visual;
  WindParticleState state;
  for (int i = 0; i < 6; ++i) {
    // Even indices sit at x = 0, 0.2 and 0.4 inside the box, while odd ones at x = 5 are culled.
    // Culling must remove streaks without reordering the rest.
    state.particles.push_back(still_particle(i % 2 == 0 ? 0.1f * i : 5.0f, 0.12f));
  }
  state.step(visual, steady_tuning(), false, 0.001f, 1.0f);
  ASSERT_EQ(state.particles.size(), 3u);
  EXPECT_FLOAT_EQ(state.particles[0].position[0], 0.0f);
  EXPECT_FLOAT_EQ(state.particles[1].position[0], 0.2f);
  EXPECT_FLOAT_EQ(state.particles[2].position[0], 0.4f);
}

struct EnvelopeCase {
  float age;
  float expected_factor;  // of the streak's peak alpha
};

class WindInstances : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(WindInstances, AlphaFollowsTheStreakEnvelope) {
  const EnvelopeCase& c = GetParam();
  const VisualOrganismState visual = working_tree();  // envelope E = 1
  WindParticleState state;
  state.particles.push_back(still_particle(0.3f, -0.2f, c.age));
  state.particles[0].velocity = {0.5f, 0.1f};
  state.particles[0].phase = 0.7f;
  std::vector<WindInstance> instances;
  state.render_instances_into(visual, steady_tuning(), instances, 1.0f);
  // Instances with alpha of 0.001 or less are left out. So at age 2.079, 0.8 · 0.0011 = 0.00089
  // produces nothing, while at 2.078, 0.8 · 0.0022 = 0.00178 produces one instance.
  if (c.expected_factor * 0.8f <= 0.001f) {
    EXPECT_TRUE(instances.empty());
    return;
  }
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_NEAR(instances[0].alpha, 0.8f * c.expected_factor, 1e-5f);
  EXPECT_EQ(instances[0].position, (std::array<float, 2>{0.3f, -0.2f}));
  EXPECT_EQ(instances[0].velocity, (std::array<float, 2>{0.5f, 0.1f}));
  EXPECT_FLOAT_EQ(instances[0].phase, 0.7f);
  EXPECT_FLOAT_EQ(instances[0].length, 0.2f);
}

// fade in 0.18 s, hold 1 s, fade out 0.9 s.
INSTANTIATE_TEST_SUITE_P(Table, WindInstances,
                         ::testing::Values(EnvelopeCase{0.0f, 0.0f}, EnvelopeCase{0.09f, 0.5f},
                                           EnvelopeCase{0.18f, 1.0f}, EnvelopeCase{1.18f, 1.0f},
                                           EnvelopeCase{1.63f, 0.5f}, EnvelopeCase{2.08f, 0.0f},
                                           EnvelopeCase{2.078f, 0.0022222f},
                                           EnvelopeCase{2.079f, 0.0011111f}));

TEST(WindParticles, InstanceAlphaScalesWithTheNoisyEnvelope) {
  VisualOrganismState visual = working_tree();
  visual.working_wind = 0.25f;
  WindParticleState state;
  state.particles.push_back(still_particle(0.0f, 0.0f, 1.0f));
  std::vector<WindInstance> instances;
  // Noise off: E = sqrt(0.25).
  state.render_instances_into(visual, steady_tuning(), instances, 4.0f);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_FLOAT_EQ(instances[0].alpha, 0.5f * 0.8f);

  // Noise on: E = sqrt of the same scalar the renderer reads.
  tuning::RenderTuning noisy;
  noisy.working_wind_noise_magnitude = 0.2f;
  noisy.working_wind_noise_frequency = 0.7f;
  visual.seed = 0.003f;
  // The noise offset is `seed` · 17.13 and the level is capped. This line recomputes exactly the
  // scalar the renderer is expected to use.
  const float level = noise_modulated_scalar(true, 0.25f, 0.2f, 0.7f, 4.0f, 0.003f * 17.13f);
  state.render_instances_into(visual, noisy, instances, 4.0f);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_FLOAT_EQ(instances[0].alpha, std::sqrt(level) * 0.8f);
  EXPECT_NE(level, 0.25f);
}

TEST(WindParticles, RenderingRefillsTheListInPlace) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();
  WindParticleState state;
  for (int i = 0; i < 40; ++i) state.step(visual, tuning, false, 1.0f / 30.0f, i / 30.0f);
  ASSERT_GT(state.particles.size(), 8u);

  // The list starts with 200 stale entries. Rendering must replace them and shrink the size
  // without reallocating, which the unchanged `data()` pointer confirms.
  std::vector<WindInstance> instances(200);  // stale content
  const WindInstance* storage = instances.data();
  state.render_instances_into(visual, tuning, instances, 40.0f / 30.0f);
  // Streaks faded below the 0.001 alpha threshold are skipped, so there can be fewer instances
  // than particles.
  EXPECT_LE(instances.size(), state.particles.size());
  EXPECT_GT(instances.size(), 0u);
  EXPECT_EQ(instances.data(), storage);
  for (const WindInstance& instance : instances) {
    EXPECT_GT(instance.alpha, 0.001f);
    EXPECT_LE(instance.alpha, 1.0f);
  }
}

TEST(SimulateWindParticleInstances, EmptyForNoTime) {
  const VisualOrganismState visual = working_tree(50.0f);
  const tuning::RenderTuning tuning = steady_tuning();
  // A duration that is zero, tiny, negative or NaN simulates nothing and returns an empty list.
  for (const float t : {0.0f, 1.1920929e-7f, -5.0f, kNaN}) {
    EXPECT_TRUE(simulate_wind_particle_instances(visual, tuning, t).empty()) << t;
  }
}

TEST(SimulateWindParticleInstances, MatchesSteppingAFreshStateInThirtiethsOfASecond) {
  VisualOrganismState visual = working_tree(3.0f);
  visual.working_wind = 0.5f;
  visual.seed = 0.0021f;
  tuning::RenderTuning tuning;  // with noise
  const float t = 1.45f;

  WindParticleState state;
  float elapsed = 0.0f;
  // Reference run: a fresh state stepped in 1/30 s slices, with the last slice shortened to land
  // exactly on t. Each call is passed the time at the end of its slice.
  while (elapsed < t) {
    const float dt = std::fmin(t - elapsed, 1.0f / 30.0f);
    state.step(visual, tuning, false, dt, elapsed + dt);
    elapsed += dt;
  }
  std::vector<WindInstance> expected;
  state.render_instances_into(visual, tuning, expected, t);

  const std::vector<WindInstance> simulated = simulate_wind_particle_instances(visual, tuning, t);
  ASSERT_FALSE(simulated.empty());
  EXPECT_EQ(simulated, expected);
  // The simulation must be deterministic for the same inputs, yet depend on `seed`, as the next
  // check shows.
  EXPECT_EQ(simulate_wind_particle_instances(visual, tuning, t), simulated);

  visual.seed = 0.0022f;
  EXPECT_NE(simulate_wind_particle_instances(visual, tuning, t), simulated);
}

TEST(SimulateWindParticleInstances, EndsWhereATimeStepNoLongerAddsUp) {
  // Past about 2^20 s a 1/30 s step no longer changes a float sum.
  VisualOrganismState visual;  // idle: every step is cheap
  const tuning::RenderTuning tuning = steady_tuning();
  // Once elapsed time is large, adding 1/30 s rounds back to the same float, and the simulation
  // has to stop there instead of looping. The idle tree keeps the result empty.
  EXPECT_TRUE(simulate_wind_particle_instances(visual, tuning, 4.0e6f).empty());
}

}  // namespace
