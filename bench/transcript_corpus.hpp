// A large corpus made of the biggest real Claude Code transcript of the
// fixtures, and simdjson's DOM parse of it as the yardstick that benchmarks
// reading transcripts compare themselves with in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bench_support {

// The largest .jsonl file under the fixtures' claude/projects folder; empty
// when there is none.
inline std::filesystem::path largest_claude_transcript() {
  namespace fs = std::filesystem;
  fs::path root = fs::path(LUMIVALE_FIXTURES_DIR) / "claude" / "projects";
  fs::path best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".jsonl") continue;
    std::uintmax_t size = it->file_size();
    if (size > best_size) {
      best_size = size;
      best = it->path();
    }
  }
  return best;
}

// The transcript repeated to at least the target size and cut into its
// non-empty lines, as the tracker reads JSONL.
struct TranscriptCorpus {
  std::filesystem::path source;
  std::string bytes;  // the repeated text, with simdjson's padding after it
  std::size_t size = 0;
  std::vector<std::string_view> lines;  // views into `bytes`
};

// Fills `out`, left empty when there is no transcript. The lines point into
// `out.bytes`.
inline void load_transcript_corpus(TranscriptCorpus& out, std::size_t target_bytes) {
  out.source = largest_claude_transcript();
  std::ifstream in(out.source, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string one = buffer.str();
  if (one.empty()) return;
  if (one.back() != '\n') one.push_back('\n');
  while (out.bytes.size() < target_bytes) out.bytes += one;
  out.size = out.bytes.size();
  out.bytes.append(simdjson::SIMDJSON_PADDING, ' ');
  std::string_view all(out.bytes.data(), out.size);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) out.lines.push_back(line);
    start = end + 1;
  }
}

// Skips the benchmark when there is no transcript to read.
inline bool check_corpus(benchmark::State& state, const TranscriptCorpus& corpus) {
  if (corpus.lines.empty()) {
    state.SkipWithError("no transcript found under the fixtures' claude/projects folder");
    return false;
  }
  return true;
}

// simdjson's DOM parser on every line of the corpus.
inline void simdjson_dom_pass(benchmark::State& state, const TranscriptCorpus& corpus) {
  if (!check_corpus(state, corpus)) return;
  simdjson::dom::parser parser;
  std::size_t failures = 0;
  for (auto _ : state) {
    for (std::string_view line : corpus.lines) {
      // The corpus is padded at its end, and every line is followed by more
      // of it, so no copy is needed.
      auto result = parser.parse(line.data(), line.size(), false);
      failures += result.error() != simdjson::SUCCESS;
      benchmark::DoNotOptimize(result);
    }
  }
  if (failures != 0) state.SkipWithError("simdjson failed on lines");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size));
}

inline void print_corpus(const TranscriptCorpus& corpus) {
  std::printf("transcript: %s\ncorpus: %zu bytes in %zu lines\n", corpus.source.c_str(),
              corpus.size, corpus.lines.size());
}

// Keeps the bytes per second of every run for the closing comparison.
class SpeedReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && !run.error_occurred) {
        speeds_[run.benchmark_name()] = it->second.value;
      }
      if (!run.error_occurred && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  // The real time per iteration (in the run's unit) of the run whose name
  // starts with `prefix`; 0 when it did not run or failed.
  double time(std::string_view prefix) const { return find(times_, prefix); }

  // The bytes per second of the run whose name starts with `prefix`; 0 when
  // it did not run or failed.
  double speed(std::string_view prefix) const { return find(speeds_, prefix); }

 private:
  static double find(const std::map<std::string, double>& values, std::string_view prefix) {
    for (const auto& [name, value] : values) {
      if (std::string_view(name).substr(0, prefix.size()) == prefix) return value;
    }
    return 0;
  }

  std::map<std::string, double> speeds_;
  std::map<std::string, double> times_;
};

}  // namespace bench_support
