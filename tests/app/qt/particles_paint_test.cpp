// The watering drops painted above the trees: where each drop is drawn
// between two steps, how it fades and how debug mode colours it.

#include <gtest/gtest.h>

#include "app/qt/particles_paint.hpp"

namespace {

using app::qt::watering_drop_ovals;
using bridge::watering::WateringParticle;
using bridge::watering::WateringParticleState;

WateringParticle drop(float x, float y, float vx, float vy) {
  WateringParticle p;
  p.position = {x, y};
  p.velocity = {vx, vy};
  p.radius = 2.0f;
  p.expiry = 2.0f;
  p.collision_delay = 0.5f;
  return p;
}

tuning::InteractionTuning interaction() {
  tuning::InteractionTuning t;
  t.watering_particle_gravity = 100.0f;
  t.watering_particle_air_drag = 2.0f;
  return t;
}

TEST(WateringDropOvals, AFallingDropMovesWithDragAndGravityUntilPainted) {
  WateringParticleState state;
  state.particles.push_back(drop(100.0f, 200.0f, 30.0f, -40.0f));
  state.last_time = 10.0f;
  state.last_dt = 1.0f / 30.0f;
  // Painted 0.02 s after the step.
  auto ovals = watering_drop_ovals(state, 10.02, interaction(), false);
  ASSERT_EQ(ovals.size(), 1u);
  double tau = 10.02 - double(10.0f);  // below both caps
  double damping = 1.0 / (tau * 2.0 + 1.0);
  double x = 100.0 + 30.0 * damping * tau;
  double y = 200.0 + (-40.0 * damping - tau * 100.0 * 2.5) * tau;
  // An oval 4 wide and 5.2 tall, its corner at (x − 2, y − 2.2).
  EXPECT_NEAR(ovals[0].rect.x, x - 2.0, 1e-9);
  EXPECT_NEAR(ovals[0].rect.y, y - 2.2, 1e-9);
  EXPECT_DOUBLE_EQ(ovals[0].rect.width, 4.0);
  EXPECT_NEAR(ovals[0].rect.height, 5.2, 1e-12);
  // A new drop is at full strength: alpha 0.74 + 0.08.
  EXPECT_FLOAT_EQ(ovals[0].colour[3], 0.82f);
  EXPECT_FLOAT_EQ(ovals[0].colour[0], 0.44f);
}

TEST(WateringDropOvals, ThePredictionNeverExceedsTheLastStepNorAFrameAt24Hz) {
  struct Case {
    float last_dt;
    double now;
    double expected_tau;
  };
  for (const Case& c : {Case{1.0f / 30.0f, 12.0, 1.0 / 30.0},  // long after: the step's dt
                        Case{0.5f, 12.0, 1.0 / 24.0},          // a slow step: 1/24 s
                        Case{1.0f / 30.0f, 9.0, 0.0},          // a clock behind the step
                        Case{0.0f, 12.0, 0.0}}) {              // never stepped
    WateringParticleState state;
    auto d = drop(0.0f, 0.0f, 10.0f, 0.0f);
    d.touched = 1;  // moves by its velocity alone
    state.particles.push_back(d);
    state.last_time = 10.0f;
    state.last_dt = c.last_dt;
    auto ovals = watering_drop_ovals(state, c.now, interaction(), false);
    EXPECT_NEAR(ovals[0].rect.x + 2.0, 10.0 * c.expected_tau, 1e-6) << c.last_dt << " " << c.now;
  }
}

TEST(WateringDropOvals, DropsFadeWithAgeAndTakeDebugColours) {
  WateringParticleState state;
  auto half = drop(0, 0, 0, 0);
  half.age = 1.0f;  // half its life: fade 0.25
  auto touched = half;
  touched.touched = 1;
  auto young = drop(0, 0, 0, 0);
  young.age = 0.25f;  // before its collision age
  state.particles = {half, touched, young};
  auto plain = watering_drop_ovals(state, 0.0, interaction(), false);
  EXPECT_FLOAT_EQ(plain[0].colour[3], 0.25f * 0.74f + 0.08f);
  auto debug = watering_drop_ovals(state, 0.0, interaction(), true);
  EXPECT_EQ(debug[0].colour, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.25f}));
  EXPECT_EQ(debug[1].colour, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.25f}));
  EXPECT_FLOAT_EQ(debug[2].colour[0], 1.0f);
  EXPECT_FLOAT_EQ(debug[2].colour[3], 0.875f * 0.875f);
}

}  // namespace
