// One frame of many trees drawn by the window renderer (offscreen, handed to
// a present target that drops the pixels), the frame filled and presented
// with the regions of 3 and of 30 trees on the soak's screen, and the CPU
// time of packing the trees into GPU records.
//
//   bench_render --benchmark_filter=Frame
//   bench_render --benchmark_filter=FramePresent

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "domain/plant/frame.hpp"
#include "domain/plant/structure.hpp"
#include "domain/visual/visual_state.hpp"
#include "render/composite.hpp"
#include "render/organism.hpp"

#include "drawing_main.hpp"
#include "offscreen_gpu.hpp"

namespace {

using render::composite::OrganismScene;

using bench_support::DroppingTarget;

// n grown trees of different seeds, each with its resolved frame, laid out
// over a 1440 x 900 point panel as the orchard lays them out (360-point
// canvases at scale 0.5, overlapping).
struct Orchard {
  std::vector<domain::visual::VisualOrganismState> visuals;
  std::vector<domain::plant::CachedPlantFrame> frames;
  std::vector<OrganismScene> scenes;

  explicit Orchard(int count) {
    tuning::RenderTuning tuning;
    visuals.resize(count);
    frames.resize(count);
    for (int i = 0; i < count; ++i) {
      auto& visual = visuals[i];
      visual.seed = 0.0001f * static_cast<float>(i + 3);
      visual.accent = {0.28f, 0.96f, 0.78f, 1.0f};
      visual.tree_levels = 5.0f + static_cast<float>(i % 3);
      visual.growth = 0.9f;
      visual.leaf_count = 40.0f;
      visual.flower_count = 6.0f;
      visual.fruit_count = 3.0f;
      visual.sway = 0.5f;
      visual.ambient_wind = {0.2f, 0.0f};
      domain::plant::PlantStructureResolver resolver;
      (void)domain::plant::resolve_cached_frame_core_profiled(visual, tuning, resolver, {},
                                                              frames[i], std::nullopt, 0.0f);
    }
    for (int i = 0; i < count; ++i) {
      OrganismScene scene;
      scene.visual = &visuals[i];
      scene.frame = &frames[i];
      scene.identity = static_cast<std::uint64_t>(i + 1);
      scene.canvas_rect = {static_cast<float>((i * 97) % 1080), static_cast<float>((i * 53) % 540),
                           360.0f, 360.0f};
      scene.scale = 0.5f;
      scenes.push_back(scene);
    }
  }
};

void Frame(benchmark::State& state) {
  auto shared = bench_support::shared_graphics_context();
  if (!shared) {
    state.SkipWithError("no GPU");
    return;
  }
  int trees = static_cast<int>(state.range(0));
  double scale = static_cast<double>(state.range(1));
  Orchard orchard(trees);
  auto renderer = render::organism::OrganismRenderer::create(
      *shared, std::make_shared<DroppingTarget>(), 1440, 900, scale);
  if (!renderer.ok()) {
    state.SkipWithError(renderer.error().to_string().c_str());
    return;
  }
  tuning::RenderTuning tuning;
  float time = 0.0f;
  // The first frame uploads the tree structures; later ones only move them.
  renderer->render_many_with_scenes_and_wind_particles(*shared, orchard.scenes, false, tuning, time,
                                                       12.0f);
  for (auto _ : state) {
    time += 1.0f / 30.0f;
    renderer->render_many_with_scenes_and_wind_particles(*shared, orchard.scenes, false, tuning,
                                                         time, 12.0f);
  }
  state.counters["trees"] = trees;
}
BENCHMARK(Frame)
    ->ArgNames({"trees", "scale"})
    ->ArgsProduct({{1, 10, 50}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The soak's headless screen: 1440 x 900 points at backing scale 2.
constexpr std::uint32_t kScreenWidth = 1440;
constexpr std::uint32_t kScreenHeight = 900;
constexpr double kScreenScale = 2.0;

// Trees stand along the bottom of the screen roughly as the orchard arranges
// them: full-size 720-point canvases 240 points apart, so that neighbours
// overlap, six to a row, each further row a little higher.
void stand_along_bottom(std::vector<OrganismScene>& scenes) {
  const float canvas = 720.0f;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const auto column = static_cast<float>(i % 6);
    const auto row = static_cast<float>(i / 6);
    scenes[i].canvas_rect = {-180.0f + 240.0f * column + 40.0f * row,
                             static_cast<float>(kScreenHeight) - 540.0f - 60.0f * row, canvas,
                             canvas};
  }
}

long minor_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What the orchard pays per frame for its trees: drawing only the part of
// the frame they cover, reading back their regions, filling them into the
// frame the target keeps, presenting it. Page faults count the whole process
// (the rasterizer's threads too): fresh pages faulted in every frame are
// what a slower frame with many trees first shows, whatever the machine's load.
void FramePresent(benchmark::State& state) {
  auto shared = bench_support::shared_graphics_context();
  if (!shared) {
    state.SkipWithError("no GPU");
    return;
  }
  const int trees = static_cast<int>(state.range(0));
  Orchard orchard(trees);
  stand_along_bottom(orchard.scenes);
  auto target = std::make_shared<DroppingTarget>();
  auto renderer = render::organism::OrganismRenderer::create(*shared, target, kScreenWidth,
                                                             kScreenHeight, kScreenScale);
  if (!renderer.ok()) {
    state.SkipWithError(renderer.error().to_string().c_str());
    return;
  }
  tuning::RenderTuning tuning;
  float time = 0.0f;
  // Frames of steady size allocate nothing: the first few settle the
  // targets, the read-back buffer and the regions' buffers.
  for (int frame = 0; frame < 3; ++frame) {
    time += 1.0f / 30.0f;
    renderer->render_many_with_scenes_and_wind_particles(*shared, orchard.scenes, false, tuning,
                                                         time, 12.0f);
  }
  const long faults_before = minor_page_faults();
  for (auto _ : state) {
    time += 1.0f / 30.0f;
    renderer->render_many_with_scenes_and_wind_particles(*shared, orchard.scenes, false, tuning,
                                                         time, 12.0f);
  }
  const long faults = minor_page_faults() - faults_before;
  state.counters["faults_per_frame"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["regions"] = static_cast<double>(target->last_regions());
  state.counters["region_MB"] = static_cast<double>(target->last_bytes()) / (1 << 20);
}
BENCHMARK(FramePresent)
    ->ArgName("trees")
    ->Arg(3)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PackScenes(benchmark::State& state) {
  int trees = static_cast<int>(state.range(0));
  Orchard orchard(trees);
  tuning::RenderTuning tuning;
  render::composite::InstanceScratch scratch;
  for (auto _ : state) {
    render::composite::pack_scenes(orchard.scenes, 1440.0f, 900.0f, 2880, 1800, 1.0f, tuning, false,
                                   scratch);
    benchmark::DoNotOptimize(scratch.leaf_states.data());
  }
  state.counters["per_tree"] =
      benchmark::Counter(static_cast<double>(trees), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(PackScenes)->ArgName("trees")->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_drawing_benchmarks(argc, argv); }
