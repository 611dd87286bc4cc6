// Debug mode's costs: exporting three trees as PNG pictures on the GPU
// (reported per tree), and one pass of the tuning window's filter and
// layout over the whole control table, as a keystroke in the filter costs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/snapshot_export/snapshot_export.hpp"
#include "app/soak/preview_session.hpp"
#include "app/tuning_panel/tuning_window.hpp"
#include "drawing_main.hpp"
#include "offscreen_gpu.hpp"
#include "temp_folder.hpp"

namespace {

void SnapshotExportThreeTrees(benchmark::State& state) {
  auto context = bench_support::shared_graphics_context();
  if (!context) {
    state.SkipWithError("no GPU");
    return;
  }
  bench_support::TempFolder data;
  ::setenv("PELORIN_RADUVUROR_DATA_DIR", data.path.c_str(), 1);
  std::vector<domain::session::TrackedSession> sessions;
  for (int i = 1; i <= 3; ++i) {
    preview::PreviewSessionSpec spec;
    spec.title = "Bench tree " + std::to_string(i);
    spec.tool_calls = static_cast<std::uint64_t>(i * 12);
    spec.edit_calls = static_cast<std::uint64_t>(i * 3);
    spec.total_tokens = static_cast<std::uint64_t>(i) * 40000;
    auto session = preview::build_preview_session(spec);
    session.session_id = "bench-" + std::to_string(i);
    sessions.push_back(std::move(session));
  }
  const tuning::AppTuning tuning;
  for (auto _ : state) {
    auto result = app::snapshot_export::export_sessions(context, sessions, false, tuning);
    if (!result.ok()) {
      state.SkipWithError(result.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->paths);
  }
  // Per tree.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sessions.size()));
}
BENCHMARK(SnapshotExportThreeTrees)->Unit(benchmark::kMillisecond);

void TuningControlTableFilterAndLayout(benchmark::State& state) {
  const std::set<std::string> collapsed{"Accent (Deprecated)", "Placement", "Debug"};
  app::tuning_panel::controls();  // built once, outside the timing
  for (auto _ : state) {
    auto layout = app::tuning_panel::layout_tuning_document("wind", collapsed);
    benchmark::DoNotOptimize(layout.items.data());
  }
}
BENCHMARK(TuningControlTableFilterAndLayout)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_drawing_benchmarks(argc, argv); }
