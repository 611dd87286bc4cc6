// Cost of the Codex provider's cycles over a generated sessions folder: 50
// rollouts of about 300 KB (cut from the largest real rollout) in the 7
// newest day folders, 500 small ones in older day folders, no `codex`.
//
// - FullLoadColdCache: a new provider's first load; bytes read per load.
// - IdleCycle: a cycle with nothing changed; rollout_bytes_read is the goal 0.
// - CycleAfterOneAppendedLine: one line appended to one rollout, then a
//   cycle; about one file read per cycle.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "temp_folder.hpp"
#include "tracking/codex/provider.hpp"

namespace {

namespace fs = std::filesystem;
using tracking::codex::CodexLiveRuntime;
using tracking::codex::CodexProvider;
using tracking::codex::CodexProviderServices;

// 300 KiB; the large rollouts are cut at the last line feed at or before this offset.
constexpr std::size_t kRolloutBytes = 300u << 10;

// Points the provider at the generated folder, reports no codex program and drops trace text.
class NoCodexServices final : public CodexProviderServices {
 public:
  explicit NoCodexServices(fs::path sessions) : sessions_(std::move(sessions)) {}
  base::Result<fs::path> sessions_dir() override { return sessions_; }
  std::optional<fs::path> locate_codex_program() override { return std::nullopt; }
  void trace(std::string_view) override {}

 private:
  fs::path sessions_;
};

constexpr std::string_view kRealId = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";

// Zero-pads n to twelve digits as the last group, so n = 7 ends in 000000000007 and every n gives
// a distinct id.
std::string session_id(int n) { return fmt::format("019c8a4c-ed82-79a1-aa28-{:012}", n); }
std::string rollout_name(int n) {
  return fmt::format("rollout-2026-02-23T10-00-00-{}.jsonl", session_id(n));
}

// The rollout text with its session id replaced, so each file is a session
// of its own (the provider keys its cache by that id).
std::string with_id(std::string text, int n) {
  const std::string id = session_id(n);
  // Replaces every occurrence; the search resumes at the replaced spot, which now holds the new
  // id.
  for (std::size_t at = text.find(kRealId); at != std::string::npos; at = text.find(kRealId, at)) {
    text.replace(at, kRealId.size(), id);
  }
  return text;
}

// Built once through corpus() and shared by all three benchmarks, so lines appended by one run
// stay in the file for any later run in the process.
struct Corpus {
  bench_support::TempFolder folder;
  fs::path sessions;
  fs::path appended;

  Corpus() {
    sessions = folder.path / "sessions";
    const fs::path source =
        fs::path(LUMIVALE_FIXTURES_DIR) / "codex/sessions/2026/02/23" /
        "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl";
    std::ifstream in(source, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps whole lines up to 300 KiB: rfind finds the last line feed at or before that offset;
    // with none, npos + 1 wraps to 0 and the text is empty.
    std::string big = whole.substr(0, whole.rfind('\n', kRolloutBytes) + 1);
    // The first two lines; with fewer than two line feeds the wrapped npos + 1 makes this empty
    // too.
    std::string small = whole.substr(0, whole.find('\n', whole.find('\n') + 1) + 1);
    int n = 0;
    for (int day = 0; day < 7; ++day) {
      const fs::path folder = sessions / "2026" / "03" / fmt::format("{:02}", 20 + day);
      fs::create_directories(folder);
      // Day 0 takes eight rollouts and the other six days take seven, so 8 + 42 = 50 large
      // rollouts numbered 0 to 49.
      for (int i = 0; i < (day < 1 ? 8 : 7); ++i) {
        const fs::path path = folder / rollout_name(n++);
        // rollout_name(n++) has already advanced n, so n - 1 keeps the file name and its contents
        // on the same id.
        std::ofstream(path, std::ios::binary) << with_id(big, n - 1);
        // Ends as the last large rollout, number 49 in the newest day folder, the file the append
        // benchmark grows.
        appended = path;
      }
    }
    for (int i = 0; i < 500; ++i) {
      // Numbers 50 to 549 spread over days 1 to 25 of the older month, twenty per folder.
      const fs::path folder = sessions / "2026" / "01" / fmt::format("{:02}", 1 + i % 25);
      fs::create_directories(folder);
      std::ofstream(folder / rollout_name(n), std::ios::binary) << with_id(small, n);
      ++n;
    }
  }
};

Corpus& corpus() {
  static Corpus instance;
  return instance;
}

std::unique_ptr<CodexProvider> new_provider() {
  return CodexProvider::with_services(CodexLiveRuntime(),
                                      std::make_shared<NoCodexServices>(corpus().sessions));
}

void FullLoadColdCache(benchmark::State& state) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // A new provider each iteration, so every load starts with an empty cache.
    auto provider = new_provider();
    auto snapshot = provider->load_snapshot_if_changed();
    if (!snapshot.ok() || !*snapshot) state.SkipWithError("load failed");
    // Taken from the last iteration only, so the counter is bytes per load, not a sum.
    bytes = provider->rollout_bytes_read();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["rollout_bytes_read"] = static_cast<double>(bytes);
}
BENCHMARK(FullLoadColdCache)->Unit(benchmark::kMillisecond);

void IdleCycle(benchmark::State& state) {
  auto provider = new_provider();
  if (!provider->load_snapshot_if_changed().ok()) state.SkipWithError("load failed");
  const std::uint64_t before = provider->rollout_bytes_read();
  for (auto _ : state) {
    auto snapshot = provider->load_snapshot_if_changed();
    // After the warm-up load above, a cycle that fails or returns a snapshot is reported as an
    // error.
    if (!snapshot.ok() || *snapshot) state.SkipWithError("an idle cycle loaded");
  }
  state.counters["rollout_bytes_read"] =
      static_cast<double>(provider->rollout_bytes_read() - before);
}
BENCHMARK(IdleCycle)->Unit(benchmark::kMicrosecond);

void CycleAfterOneAppendedLine(benchmark::State& state) {
  auto provider = new_provider();
  if (!provider->load_snapshot_if_changed().ok()) state.SkipWithError("load failed");
  const std::uint64_t before = provider->rollout_bytes_read();
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed append of one user_message line; the temporary stream closes at the end of the
    // statement, flushing before the timed load.
    std::ofstream(corpus().appended, std::ios::app | std::ios::binary)
        << R"({"timestamp":"2026-03-26T10:00:00.000Z","type":"event_msg","payload":{"type":"user_message","message":"more"}})"
        << "\n";
    state.ResumeTiming();
    auto snapshot = provider->load_snapshot_if_changed();
    if (!snapshot.ok() || !*snapshot) state.SkipWithError("the append was not seen");
  }
  // kAvgIterations divides the total bytes read by the iteration count, giving bytes per cycle.
  state.counters["rollout_bytes_read_per_cycle"] =
      benchmark::Counter(static_cast<double>(provider->rollout_bytes_read() - before),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(CycleAfterOneAppendedLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
