// Speed of reducing Codex rollout files into sessions.
//
// - RealRollout: the largest real rollout of the fixtures (about 1 MB),
//   read, split into lines, parsed and folded into one session.
// - Generated50MB: the real rollout's lines repeated to about 50 MB. The
//   reader keeps only the line in hand, so the peak resident memory of the
//   process grows by about a read buffer and the longest line, not the file;
//   the counters show the longest line and that growth.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_folder.hpp"
#include "tracking/codex/rollout.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGeneratedBytes = 50u << 20;

const fs::path& real_rollout() {
  static const fs::path path =
      fs::path(LUMIVALE_FIXTURES_DIR) / "codex/sessions/2026/02/23" /
      "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl";
  return path;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using bench_support::TempFolder;

struct Generated {
  TempFolder folder;
  fs::path file;
  std::size_t bytes = 0;
  std::size_t longest_line = 0;
};

// Made once; the folder goes with the process's static objects at exit.
const Generated& generated() {
  static Generated g;
  static const bool made = [] {
    const std::string source = read_all(real_rollout());
    for (std::size_t start = 0; start < source.size();) {
      const std::size_t end = std::min(source.find('\n', start), source.size());
      g.longest_line = std::max(g.longest_line, end - start);
      start = end + 1;
    }
    g.file = g.folder.path / real_rollout().filename();
    std::ofstream file(g.file, std::ios::binary);
    while (g.bytes < kGeneratedBytes) {
      file << source;
      g.bytes += source.size();
    }
    return true;
  }();
  (void)made;
  return g;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void reduce_file(benchmark::State& state, const fs::path& path, std::size_t bytes) {
  const base::OffsetDateTime now = base::OffsetDateTime::now_utc();
  for (auto _ : state) {
    auto session = tracking::codex::rollout::reduce_rollout_path_to_session(path, now);
    if (!session) {
      state.SkipWithError(session.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(session);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_RealRollout(benchmark::State& state) {
  reduce_file(state, real_rollout(), fs::file_size(real_rollout()));
}
BENCHMARK(BM_RealRollout)->Unit(benchmark::kMillisecond);

void BM_Generated50MB(benchmark::State& state) {
  const Generated& g = generated();
  const long before = peak_rss_kib();
  reduce_file(state, g.file, g.bytes);
  state.counters["longest_line_KiB"] = static_cast<double>(g.longest_line) / 1024.0;
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_Generated50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
