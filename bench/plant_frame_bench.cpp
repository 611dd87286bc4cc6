// Per-tick cost of resolving the plant frames of an orchard: 1, 10 and 50
// trees, with the structure cached (the steady state), with the leaf counts
// still easing (assignments recomputed every frame) and cold (a new resolver
// and frame per tree, as after a tuning reload or for a new tree).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "domain/plant/frame.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace {

using namespace domain::plant;
using domain::visual::VisualOrganismState;

// Per-tree state kept across ticks: the cached benchmarks reuse the same resolver, frame and
// springs every tick, while the cold one resets the resolver and frame inside its loop to measure
// a resolve without them.
struct Tree {
  VisualOrganismState visual;
  PlantStructureResolver resolver;
  CachedPlantFrame frame;
  BranchBendSpringState springs;
};

// Tree parameters cycle every 50 indices: tree_levels goes from 3.8 to 6.74, growth from 0.3 to
// 0.986 and leaf_count from 60 to 256, so 50 trees cover the whole spread and larger counts repeat
// it; each tree gets its own seed from its session id string.
std::vector<Tree> make_orchard(int count) {
  std::vector<Tree> trees(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    VisualOrganismState& visual = trees[static_cast<std::size_t>(i)].visual;
    visual.seed = domain::visual::visual_seed_for_session_id("bench-session-" + std::to_string(i));
    visual.tree_levels = 3.8f + 0.06f * static_cast<float>(i % 50);
    visual.growth = 0.3f + 0.014f * static_cast<float>(i % 50);
    visual.sway = 0.5f;
    visual.leaf_count = 60.0f + 4.0f * static_cast<float>(i % 50);
    visual.flower_count = 6.0f;
    visual.fruit_count = 4.0f;
  }
  return trees;
}

constexpr float kDt = 1.0f / 30.0f;

// The tick's call: springs, change tracking with fresh bounds every 15th frame.
void resolve_tick(std::vector<Tree>& trees, int frame_index, float time) {
  // Collision shapes are not tracked; the second flag is true only on frames 0, 15, 30 and so on,
  // so frame 14 gives false and frame 15 gives true.
  const PlantResolveFlags flags{false, frame_index % 15 == 0};
  for (Tree& tree : trees) {
    // A fresh default RenderTuning is built for each call, and BendSprings pairs this tree's
    // spring state with the tick length.
    benchmark::DoNotOptimize(resolve_cached_frame_core_profiled(
        tree.visual, tuning::RenderTuning{}, tree.resolver, flags, tree.frame,
        BendSprings{tree.springs, kDt}, time));
  }
}

void BM_ResolveFramesCached(benchmark::State& state) {
  std::vector<Tree> trees = make_orchard(static_cast<int>(state.range(0)));
  int frame_index = 0;
  float time = 0.0f;
  // This untimed first call fills every tree's resolver and frame, so the timed loop starts from
  // the cached steady state and not from a cold build.
  resolve_tick(trees, frame_index++, time);
  // The compound assignment moves time forward by kDt before the call reads it.
  for (auto _ : state) resolve_tick(trees, frame_index++, time += kDt);
  // One item is one tree resolved, so the rate is reported per tree and not per tick.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveFramesCached)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_ResolveFramesEasingCounts(benchmark::State& state) {
  std::vector<Tree> trees = make_orchard(static_cast<int>(state.range(0)));
  int frame_index = 0;
  float time = 0.0f;
  resolve_tick(trees, frame_index++, time);
  for (auto _ : state) {
    // Adding 0.01 to leaf_count on every tick keeps the count changing, the way an easing count
    // does.
    for (Tree& tree : trees) tree.visual.leaf_count += 0.01f;
    resolve_tick(trees, frame_index++, time += kDt);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveFramesEasingCounts)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// Both flags are set on every call, so collision shapes are tracked and bounds are refreshed on
// every frame; there is no untimed warm-up, so the first timed iteration also pays for the initial
// build.
void BM_ResolveFramesWithShapes(benchmark::State& state) {
  std::vector<Tree> trees = make_orchard(static_cast<int>(state.range(0)));
  float time = 0.0f;
  for (auto _ : state) {
    time += kDt;
    for (Tree& tree : trees) {
      benchmark::DoNotOptimize(resolve_cached_frame_core_profiled(
          tree.visual, tuning::RenderTuning{}, tree.resolver, PlantResolveFlags{true, true},
          tree.frame, BendSprings{tree.springs, kDt}, time));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveFramesWithShapes)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_ResolveFramesCold(benchmark::State& state) {
  std::vector<Tree> trees = make_orchard(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (Tree& tree : trees) {
      // Replacing the resolver and frame inside the timed loop throws away whatever the last call
      // left, so every call starts from nothing; passing no springs and time 0 leaves only the
      // build itself.
      tree.resolver = PlantStructureResolver{};
      tree.frame = CachedPlantFrame{};
      benchmark::DoNotOptimize(resolve_cached_frame_core_profiled(
          tree.visual, tuning::RenderTuning{}, tree.resolver, PlantResolveFlags{false, true},
          tree.frame, std::nullopt, 0.0f));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveFramesCold)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
