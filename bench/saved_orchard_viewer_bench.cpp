// One tick of the orchard window's viewer with 20 saved trees: positioning
// the trees on the ground strip and building the scenes (CPU), and the same
// with the draw on the GPU into a present target that drops the pixels.
//
//   bench_saved_orchard_viewer --benchmark_filter=SavedOrchardViewer

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/orchard/app_state.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "app/startup/organism_scene_renderer.hpp"
#include "app/tick/render_pass.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "drawing_main.hpp"
#include "offscreen_gpu.hpp"
#include "render/organism.hpp"

namespace {

using app::AppState;

constexpr int kSavedTrees = 20;

// A fixed moment serves as both the app clock and every tree's chat_modified_at, so runs do not
// depend on the wall clock; value() expects the calendar date to be valid.
base::OffsetDateTime bench_now() {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0).value();
}

// Builds a whole app state on a headless window system with a frozen clock, then puts kSavedTrees
// trees straight into the saved-orchard store and opens the viewer.
std::unique_ptr<AppState> orchard_with_saved_trees() {
  app::AppStateParts parts;
  parts.display_name = "lumivale";
  parts.state_store = storage::state_store::StateStore::defaults("/nonexistent/state.json");
  parts.saved_orchard_store =
      storage::saved_orchard::SavedOrchardStore::fresh("/nonexistent/orchard.json");
  parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
  parts.clock = app::Clock{[] { return bench_now(); }, [] { return app::Instant{}; }};
  app::saved_orchard_panel::fill_saved_orchard_hooks(parts.hooks);
  auto state = app::build_app_state(std::move(parts));
  for (int i = 0; i < kSavedTrees; ++i) {
    storage::saved_orchard::SavedOrchardTree tree;
    tree.id = "tree-" + std::to_string(1000 + i);
    tree.title = "Saved " + std::to_string(i);
    // Seeds are spread evenly over [0, 1); tree 5 gets 0.25.
    tree.seed = static_cast<float>(i) / kSavedTrees;
    // i % 4 cycles through the underlying values 0 to 3 of the run-state enum.
    tree.run_state = static_cast<domain::session::ConversationRunState>(i % 4);
    // Token totals rise by 60,000 per tree: tree 0 has 10,000 and tree 19 has 1,150,000.
    tree.total_tokens = 10'000u + 60'000u * static_cast<unsigned>(i);
    // Tool calls cycle over seven values, from 4 up to 4 + 9 * 6 = 58.
    tree.event_stats.tool_calls = 4u + 9u * static_cast<unsigned>(i % 7);
    tree.event_stats.edit_file_calls = static_cast<unsigned>(i % 5);
    tree.chat_modified_at = bench_now();
    state->saved_orchard_store.trees.push_back(tree);
  }
  state->saved_orchard_panel.window_open = true;
  // The last two numbers, 940 and 358, are the same sizes the GPU benchmark gives its renderer.
  state->saved_orchard_panel.viewer_screen_frame = [] { return app::Rect{100, 200, 940, 358}; };
  // An empty provider snapshot is stored first so that reapplying has a snapshot to work from.
  state->last_snapshot = std::make_shared<domain::session::ProviderSnapshot>();
  app::reapply_snapshot_or_refresh(*state);
  // The half widths are cached after the first positioning.
  app::saved_orchard_panel::position_saved_orchard_records(*state);
  return state;
}

// Each iteration repositions the records and rebuilds the scenes into the same scratch, moving
// time forward by one 30 Hz tick per call; the scenes counter reports the last build.
void SavedOrchardViewerTickCpu(benchmark::State& bench) {
  auto state = orchard_with_saved_trees();
  app::RenderPassScratch scratch;
  float t = 0.0f;
  for (auto _ : bench) {
    app::saved_orchard_panel::position_saved_orchard_records(*state);
    app::saved_orchard_panel::build_saved_orchard_scenes(*state, scratch, t += 1.0f / 30.0f);
    benchmark::DoNotOptimize(scratch.scenes.data());
  }
  bench.counters["scenes"] = static_cast<double>(scratch.scenes.size());
}
BENCHMARK(SavedOrchardViewerTickCpu)->Unit(benchmark::kMicrosecond);

void SavedOrchardViewerTickGpu(benchmark::State& bench) {
  auto context = bench_support::shared_graphics_context();
  if (!context) {
    bench.SkipWithError("no GPU");
    return;
  }
  auto renderer = render::organism::OrganismRenderer::create(
      *context, std::make_shared<bench_support::DroppingTarget>(), 940, 358, 1.0);
  if (!renderer.ok()) {
    bench.SkipWithError("no viewer renderer");
    return;
  }
  auto state = orchard_with_saved_trees();
  // The viewer takes ownership of the renderer, while the graphics context stays shared with it.
  state->saved_orchard_panel.viewer_renderer =
      std::make_unique<app::OrganismSceneRenderer>(context, std::move(renderer).value());
  app::RenderPassScratch scratch;
  float t = 0.0f;
  // The first frames build the pipelines and buffers.
  for (int i = 0; i < 3; ++i) {
    app::saved_orchard_panel::render_saved_orchard_viewer(*state, scratch, t += 1.0f / 30.0f);
  }
  for (auto _ : bench) {
    // Positioning is timed here just as in the CPU benchmark, so the gap between the two results
    // is the draw; real time is used because that draw includes waiting on the GPU.
    app::saved_orchard_panel::position_saved_orchard_records(*state);
    app::saved_orchard_panel::render_saved_orchard_viewer(*state, scratch, t += 1.0f / 30.0f);
  }
  bench.counters["scenes"] = static_cast<double>(scratch.scenes.size());
}
BENCHMARK(SavedOrchardViewerTickGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_support::run_drawing_benchmarks(argc, argv); }
