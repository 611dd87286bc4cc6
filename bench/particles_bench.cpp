// Cost of the wind streaks and watering drops per 30 Hz tick.
//
// Wind: every tree of the orchard steps its streaks and refills its instance
// list each tick, once with the streaks a hard-working tree keeps and once
// with every tree at the cap of 64. Watering: the orchard's 320 drops (the cap, kept full by
// pouring) against the branch capsules and leaf circles of the trees they
// can reach, taken from real resolved plant frames. The aim is well under a
// millisecond per tick for 50 trees.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bridge/watering.hpp"
#include "bridge/wind_particles.hpp"
#include "domain/plant/frame.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace {

using bridge::watering::WaterCollisionScene;
using bridge::watering::WateringEmitter;
using bridge::watering::WateringParticleState;
using bridge::wind_particles::WindInstance;
using bridge::wind_particles::WindParticleState;
using domain::visual::VisualOrganismState;

constexpr float kTick = 1.0f / 30.0f;

// A grown, leafy tree that is working hard.
VisualOrganismState busy_tree(int index) {
  VisualOrganismState visual;
  visual.seed = static_cast<float>(index * 9973 % 16777216) / 4294967296.0f;
  visual.tree_levels = 6.5f;
  visual.growth = 0.9f;
  visual.leaf_count = 220.0f;
  visual.flower_count = 8.0f;
  visual.fruit_count = 4.0f;
  visual.sway = 0.6f;
  visual.working_wind = 0.7f;
  visual.wind_activation.fill(1.0f);
  visual.ambient_wind = {0.2f, 0.05f};
  return visual;
}

struct WindTree {
  VisualOrganismState visual;
  WindParticleState particles;
  std::vector<WindInstance> instances;
};

// N busy trees, N the benchmark's argument.
std::vector<WindTree> busy_trees(const benchmark::State& state) {
  std::vector<WindTree> trees(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < trees.size(); ++i) trees[i].visual = busy_tree(static_cast<int>(i));
  return trees;
}

// One tick of streaks for every tree: step, then refill the instances.
void wind_tick(std::vector<WindTree>& trees, const tuning::RenderTuning& tuning, float& time) {
  for (WindTree& tree : trees) {
    tree.particles.step(tree.visual, tuning, false, kTick, time);
    tree.particles.render_instances_into(tree.visual, tuning, tree.instances, time);
    benchmark::DoNotOptimize(tree.instances.data());
  }
  time += kTick;
  // Stay in the same stretch of noise so the work does not drift.
  if (time > 60.0f) time -= 30.0f;
}

double streaks_per_tree(const std::vector<WindTree>& trees) {
  std::size_t live = 0;
  for (const WindTree& tree : trees) live += tree.particles.particles.size();
  return static_cast<double>(live) / static_cast<double>(trees.size());
}

// One tick of streaks for N trees.
void BM_WindTick(benchmark::State& state) {
  const tuning::RenderTuning tuning;
  std::vector<WindTree> trees = busy_trees(state);
  float time = 0.0f;
  for (int warm = 0; warm < 90; ++warm, time += kTick) {
    for (WindTree& tree : trees) tree.particles.step(tree.visual, tuning, false, kTick, time);
  }
  const double streaks = streaks_per_tree(trees);
  for (auto _ : state) wind_tick(trees, tuning, time);
  state.counters["streaks_per_tree"] = streaks;
}
BENCHMARK(BM_WindTick)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// The same with every tree at the cap of 64 streaks (more than a steady
// working tree keeps), held alive so the count stays put.
void BM_WindTickFull(benchmark::State& state) {
  const tuning::RenderTuning tuning;
  std::vector<WindTree> trees = busy_trees(state);
  for (WindTree& tree : trees) {
    for (std::size_t k = 0; k < bridge::wind_particles::kMaxWindParticles; ++k) {
      bridge::wind_particles::WindParticle streak;
      const float spread = static_cast<float>(k) / 64.0f;
      streak.position = {-1.2f + 2.4f * spread, -0.6f + 1.3f * spread};
      streak.velocity = {0.0f, 0.0f};
      streak.age = 0.5f;
      streak.fade_in = 0.18f;
      streak.hold = 1.0e9f;
      streak.fade_out = 0.9f;
      streak.phase = spread;
      streak.length = 0.2f;
      streak.alpha = 0.8f;
      tree.particles.particles.push_back(streak);
    }
  }
  float time = 3.0f;
  for (auto _ : state) wind_tick(trees, tuning, time);
  state.counters["streaks_per_tree"] = streaks_per_tree(trees);
}
BENCHMARK(BM_WindTickFull)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// The streaks of one still picture two seconds into the wind.
void BM_SimulateWindStill(benchmark::State& state) {
  const tuning::RenderTuning tuning;
  const VisualOrganismState visual = busy_tree(1);
  for (auto _ : state) {
    auto instances = bridge::wind_particles::simulate_wind_particle_instances(visual, tuning, 2.0f);
    benchmark::DoNotOptimize(instances.data());
  }
}
BENCHMARK(BM_SimulateWindStill)->Unit(benchmark::kMicrosecond);

// Collision shapes of N trees standing in a row, in panel points (a 360-point
// canvas at half scale: one canvas unit is 90 points).
WaterCollisionScene orchard_scene(int trees) {
  const tuning::RenderTuning tuning;
  WaterCollisionScene scene;
  for (int i = 0; i < trees; ++i) {
    const VisualOrganismState visual = busy_tree(i);
    domain::plant::PlantStructureResolver resolver;
    domain::plant::CachedPlantFrame frame;
    domain::plant::resolve_cached_frame_core_profiled(
        visual, tuning, resolver, {.track_collision_shapes = true}, frame, std::nullopt, 0.0f);
    const float centre_x = 200.0f + 170.0f * static_cast<float>(i);
    const float centre_y = 180.0f;
    const float unit = 90.0f;
    for (const auto& c : frame.branch_capsules) {
      scene.capsules.push_back({centre_x + c.x0 * unit, centre_y + c.y0 * unit,
                                centre_x + c.x1 * unit, centre_y + c.y1 * unit, c.radius * unit});
    }
    for (const auto& c : frame.leaf_circles) {
      scene.circles.push_back({centre_x + c.x * unit, centre_y + c.y * unit, c.radius * unit});
    }
  }
  return scene;
}

// One tick of the orchard's 320 drops while the can pours over the first tree.
void BM_WateringTick(benchmark::State& state) {
  const int trees = static_cast<int>(state.range(0));
  const WaterCollisionScene scene = orchard_scene(trees);
  tuning::InteractionTuning tuning;
  tuning.watering_particle_emission_rate = 400.0f;  // keeps the drop list at its cap
  const float width = 2560.0f;
  const float height = 900.0f;
  const WateringEmitter emitter{{140.0f, 330.0f}, {1.0f, -0.4f}, 1.0f};
  WateringParticleState drops;
  float time = 0.0f;
  for (int warm = 0; warm < 150; ++warm, time += kTick) {
    drops.step(emitter, scene, tuning, kTick, width, height, time);
  }
  std::size_t live = 0;
  std::size_t steps = 0;
  for (auto _ : state) {
    drops.step(emitter, scene, tuning, kTick, width, height, time);
    benchmark::DoNotOptimize(drops.particles.data());
    live += drops.particles.size();
    ++steps;
    time += kTick;
  }
  state.counters["drops"] = static_cast<double>(live) / static_cast<double>(steps);
  state.counters["shapes"] = static_cast<double>(scene.capsules.size() + scene.circles.size());
}
BENCHMARK(BM_WateringTick)->Arg(0)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
