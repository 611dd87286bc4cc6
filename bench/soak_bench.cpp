// The benchmark of record: whole soak runs of the application (start-up,
// scripted snapshots, the frame tick, the GPU renderer drawing the orchard)
// on the headless desktop, for 3, 10 and 30 trees. Each run writes its JSON
// report into the build folder (soak-reports/soak-<n>-trees.json); the
// report's tick and stage averages are shown as counters.
//
//   bench_soak

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "app/startup/headless_shell.hpp"
#include "app/startup/startup.hpp"
#include "base/json/value.hpp"
#include "drawing_main.hpp"

namespace {

namespace fs = std::filesystem;

// Written into spec.json: 30 frames to settle, then 120 measured frames, which at the spec's tick
// of 1/30 s make four seconds.
constexpr std::uint64_t kSetupFrames = 30;
constexpr std::uint64_t kMeasuredFrames = 120;

// Reads the whole file as bytes; if the file cannot be opened, the result is empty and fails to
// parse further down.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// HOME, the data folder and the temporary folder of one run, all fresh.
fs::path prepare_world(std::int64_t trees) {
  // mkdtemp replaces the trailing XXXXXX in place in the string's buffer, so afterwards pattern
  // holds the path of the directory it created; if it fails, an empty path is returned.
  std::string pattern = (fs::temp_directory_path() / "lumivale-soak-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  const fs::path root = pattern;
  fs::create_directories(root / "home" / ".claude" / "projects");
  fs::create_directories(root / "data");
  // The doubled braces are fmt escapes that produce the JSON's literal braces; snapshots are
  // updated every 5 frames.
  std::ofstream(root / "spec.json") << fmt::format(
      R"({{"tree_count": {}, "setup_frames": {}, "measured_frames": {},
          "snapshot_update_interval_frames": 5, "tick_interval_seconds": 0.0333333333333}})",
      trees, kSetupFrames, kMeasuredFrames);
  // setenv with overwrite set to 1 points the home and data folders of this process at the fresh
  // world, so the run starts with empty folders.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("PELORIN_RADUVUROR_DATA_DIR", (root / "data").c_str(), 1);
  setenv("PELORIN_RADUVUROR_HOOK_PORT", "0", 1);
  setenv("PELORIN_DISABLE_CLAUDE_PROCESS_PROBE", "1", 1);
  setenv("PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH", (root / "spec.json").c_str(), 1);
  // These are removed so that values inherited from the caller's environment cannot send the run
  // to other folders, tuning or hooks.
  for (const char* name :
       {"CLAUDE_PROJECTS_DIR", "PELORIN_RADUVUROR_TUNING_PATH",
        "PELORIN_RADUVUROR_CLAUDE_STATE_DIR", "PELORIN_RADUVUROR_APP_SOAK_ENABLE_HOOKS"}) {
    unsetenv(name);
  }
  return root;
}

void BM_SoakRun(benchmark::State& state) {
  const std::int64_t trees = state.range(0);
  const fs::path reports = LUMIVALE_SOAK_REPORTS_DIR;
  const fs::path report = reports / fmt::format("soak-{}-trees.json", trees);
  fs::path world;
  for (auto _ : state) {
    // The pause covers deleting the previous world, creating a new one and building the platform,
    // so only app::run is timed.
    state.PauseTiming();
    if (!world.empty()) fs::remove_all(world);
    world = prepare_world(trees);
    // The report path includes the tree count, so each argument writes its own file in the reports
    // folder.
    setenv("PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH", report.c_str(), 1);
    app::HeadlessShellOptions options;
    options.echo_error_lines = true;
    app::HeadlessShellPlatform platform(std::move(options));
    state.ResumeTiming();
    const base::Status status = app::run(platform);
    // A run fails if app::run returns an error or the platform exits with a nonzero status; when
    // the status is ok, the message names the unwritten report.
    if (!status.ok() || platform.exit_status() != 0) {
      state.SkipWithError(status.ok() ? "the soak report was not written"
                                      : status.error().chain().c_str());
      break;
    }
  }
  // This also removes the world of a run that stopped early through the break.
  if (!world.empty()) fs::remove_all(world);

  // The report is read after the loop, so the counters show the last run; a key missing from the
  // report simply leaves that counter out.
  const std::string text = read_text(report);
  base::json::Document document;
  auto root = document.parse(text);
  if (!root.ok()) {
    state.SkipWithError("the soak report does not parse");
    return;
  }
  for (const char* key :
       {"average_tick_ms", "min_tick_ms", "max_tick_ms", "average_resolve_cached_frame_ms",
        "average_wind_particle_step_ms", "average_render_ms", "average_popup_sync_ms",
        "average_cpu_ms_per_frame"}) {
    if (auto value = root->find(key)) state.counters[key] = value->as_f64();
  }
  if (auto frames = root->find("profiled_frame_count")) {
    state.counters["profiled_frames"] = static_cast<double>(frames->as_u64());
  }
}

// Iterations(1) makes each tree count run exactly one whole soak.
BENCHMARK(BM_SoakRun)->Arg(3)->Arg(10)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_drawing_benchmarks(argc, argv); }
