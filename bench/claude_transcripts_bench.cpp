// Speed of reading Claude Code transcripts through the parse cache.
//
// - ColdFullParse: the largest real transcript of the fixtures, repeated to
//   about 100 MB, read by a fresh cache (read, UTF-8 check, decode every line,
//   fold the events, build the session). Compared at the end with simdjson's
//   DOM parse of the same lines in the same run.
// - ColdFullParseReal: the same for the real transcript as it is (one copy,
//   a few MB), against simdjson on the same lines.
// - AppendOneLine: one line appended to that large, already parsed transcript
//   and read again (only the new line is read); DecodeOneLine is that line
//   decoded into events alone, the floor an append is measured against;
//   AppendSystemCallsOnly is the status and read an append needs, alone.
// - Unchanged: the same transcript asked for again without a change (one
//   metadata call, no byte read).
// - AppendGiB: 1 GiB of real lines appended at once to a parsed transcript
//   (a long absence), read by one call; the process's peak resident memory
//   (VmHWM, reset before the call) shows the read holds a slice, not the
//   append.
// - GiBLineWithoutEnd: a user line of 1 GiB with no line feed (a sparse
//   file), read once (one bounded pass, the line skipped), then grown by
//   1 MiB (only that MiB read).

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/file_range.hpp"
#include "platform/file_status.hpp"
#include "temp_folder.hpp"
#include "tracking/claude/parse_cache.hpp"
#include "tracking/claude/parser.hpp"
#include "transcript_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::TranscriptCorpus;
using tracking::claude::discovery::DiscoveredClaudeSession;
using tracking::claude::parser::TranscriptParseCache;

constexpr std::size_t kTargetBytes = 100u << 20;

struct Corpus {
  TranscriptCorpus text;
  fs::path file;         // the repeated transcript on disk
  std::string one_line;  // a line to append
};

// The real transcript once, copied out of the fixtures.
struct RealCorpus {
  TranscriptCorpus text;
  fs::path file;
};

using bench_support::TempFolder;

TempFolder& temp_folder() {
  static TempFolder folder;
  return folder;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    if (temp_folder().path.empty()) return out;
    bench_support::load_transcript_corpus(out.text, kTargetBytes);
    if (out.text.lines.empty()) return out;
    out.file = temp_folder().path / "transcript.jsonl";
    std::ofstream(out.file, std::ios::binary)
        .write(out.text.bytes.data(), static_cast<std::streamsize>(out.text.size));
    // An assistant line with text and a tool use, as Claude Code appends them.
    out.one_line = R"({"type":"assistant","sessionId":"bench","timestamp":"2026-02-12T10:00:00Z",)"
                   R"("requestId":"req_b","message":{"id":"msg_b","content":[{"type":"tool_use",)"
                   R"("name":"Bash","input":{"command":"ls"}}],"usage":{"input_tokens":1,)"
                   R"("output_tokens":2}}})"
                   "\n";
    return out;
  }();
  return c;
}

const RealCorpus& real_corpus() {
  static const RealCorpus c = [] {
    RealCorpus out;
    if (temp_folder().path.empty()) return out;
    bench_support::load_transcript_corpus(out.text, 1);
    if (out.text.lines.empty()) return out;
    out.file = temp_folder().path / "real.jsonl";
    std::ofstream(out.file, std::ios::binary)
        .write(out.text.bytes.data(), static_cast<std::streamsize>(out.text.size));
    return out;
  }();
  return c;
}

DiscoveredClaudeSession session_for(const fs::path& path) {
  return {"bench", "bench-project", path, std::nullopt, domain::session::SessionKind::Root};
}

const base::OffsetDateTime kNow = base::OffsetDateTime::now_utc();

void cold_full_parse(benchmark::State& state, const TranscriptCorpus& text, const fs::path& file) {
  const TranscriptCorpus& c = text;
  if (!bench_support::check_corpus(state, c)) return;
  const DiscoveredClaudeSession session = session_for(file);
  std::size_t failures = 0;
  for (auto _ : state) {
    TranscriptParseCache cache;
    auto parsed =
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, cache);
    failures += !parsed.ok() || !(*parsed)->warnings.empty();
    benchmark::DoNotOptimize(parsed);
  }
  if (failures != 0) state.SkipWithError("the transcript did not parse cleanly");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.size));
}

void BM_ColdFullParse(benchmark::State& state) {
  cold_full_parse(state, corpus().text, corpus().file);
}

void BM_SimdjsonDom(benchmark::State& state) {
  bench_support::simdjson_dom_pass(state, corpus().text);
}

void BM_ColdFullParseReal(benchmark::State& state) {
  cold_full_parse(state, real_corpus().text, real_corpus().file);
}

void BM_SimdjsonDomReal(benchmark::State& state) {
  bench_support::simdjson_dom_pass(state, real_corpus().text);
}

// A parsed copy of the large transcript that the append and unchanged cases share.
struct ParsedCopy {
  fs::path file;
  TranscriptParseCache cache;
  bool ok = false;
};

ParsedCopy& parsed_copy() {
  static ParsedCopy copy = [] {
    ParsedCopy out;
    const Corpus& c = corpus();
    if (c.text.lines.empty()) return out;
    out.file = temp_folder().path / "growing.jsonl";
    std::error_code ec;
    fs::copy_file(c.file, out.file, fs::copy_options::overwrite_existing, ec);
    out.ok = !ec && tracking::claude::parser::parse_claude_session_file_cached(
                        session_for(out.file), {}, kNow, out.cache)
                        .ok();
    return out;
  }();
  return copy;
}

void BM_AppendOneLine(benchmark::State& state) {
  ParsedCopy& copy = parsed_copy();
  if (!copy.ok) {
    state.SkipWithError("no parsed transcript");
    return;
  }
  const DiscoveredClaudeSession session = session_for(copy.file);
  const std::string& line = corpus().one_line;
  const std::uint64_t appends_before = copy.cache.incremental_appends();
  const std::uint64_t read_before = copy.cache.bytes_read();
  std::size_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(copy.file, std::ios::binary | std::ios::app) << line;
    state.ResumeTiming();
    auto parsed =
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, copy.cache);
    failures += !parsed.ok();
    benchmark::DoNotOptimize(parsed);
  }
  if (failures != 0) state.SkipWithError("append failed");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["incremental_per_call"] =
      static_cast<double>(copy.cache.incremental_appends() - appends_before) / iterations;
  state.counters["bytes_read_per_call"] =
      static_cast<double>(copy.cache.bytes_read() - read_before) / iterations;
}

void BM_DecodeOneLine(benchmark::State& state) {
  const std::string& line = corpus().one_line;
  const DiscoveredClaudeSession session = session_for("bench.jsonl");
  std::vector<tracking::claude::parser::TranscriptEvent> events;
  std::vector<std::string> warnings;
  for (auto _ : state) {
    events.clear();
    tracking::claude::parser::parse_transcript_lines(session, line, 0, events, warnings);
    benchmark::DoNotOptimize(events);
  }
  if (!warnings.empty() || events.empty()) state.SkipWithError("the line did not decode");
}

// What an append costs the system alone: the path's status and a read of the
// new line through a descriptor kept open, as the cache does; no decoding.
void BM_AppendSystemCallsOnly(benchmark::State& state) {
  // A file of its own: the parsed copy must not grow behind its cache.
  const fs::path file = temp_folder().path / "system-calls.jsonl";
  std::ofstream(file, std::ios::binary) << corpus().one_line;
  auto reader = platform::FileRangeReader::open(file);
  if (temp_folder().path.empty() || !reader.ok()) {
    state.SkipWithError("no file to read");
    return;
  }
  const std::string& line = corpus().one_line;
  std::string buffer(line.size(), '\0');
  std::size_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::app) << line;
    state.ResumeTiming();
    auto status = platform::file_status(file);
    failures += !status.ok() ||
                !reader->read_into(status->size - line.size(), std::span<char>(buffer)).ok();
    benchmark::DoNotOptimize(buffer);
  }
  if (failures != 0) state.SkipWithError("reading failed");
}

void BM_Unchanged(benchmark::State& state) {
  ParsedCopy& copy = parsed_copy();
  if (!copy.ok) {
    state.SkipWithError("no parsed transcript");
    return;
  }
  const DiscoveredClaudeSession session = session_for(copy.file);
  const std::uint64_t hits_before = copy.cache.cache_hits();
  const std::uint64_t read_before = copy.cache.bytes_read();
  for (auto _ : state) {
    auto parsed =
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, copy.cache);
    benchmark::DoNotOptimize(parsed);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["hits_per_call"] =
      static_cast<double>(copy.cache.cache_hits() - hits_before) / iterations;
  state.counters["bytes_read_per_call"] =
      static_cast<double>(copy.cache.bytes_read() - read_before) / iterations;
}

// Peak and current resident memory of this process in KiB, from
// /proc/self/status.
struct ResidentMemory {
  std::uint64_t peak_kib = 0;
  std::uint64_t now_kib = 0;
};

// Starts the peak anew from what is resident now (writing 5 to
// /proc/self/clear_refs); false when the system cannot.
bool reset_peak_resident_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

ResidentMemory resident_memory() {
  ResidentMemory out;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t value = 0;
    fields >> key >> value;
    if (key == "VmHWM:") out.peak_kib = value;
    if (key == "VmRSS:") out.now_kib = value;
  }
  return out;
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

void report_memory(benchmark::State& state, const ResidentMemory& before,
                   const ResidentMemory& after, const TranscriptParseCache& cache) {
  state.counters["rss_before_MiB"] = static_cast<double>(before.now_kib) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(after.peak_kib) / 1024.0;
  state.counters["peak_growth_MiB"] =
      static_cast<double>(after.peak_kib - std::min(after.peak_kib, before.now_kib)) / 1024.0;
  state.counters["read_buffer_peak_MiB"] =
      static_cast<double>(cache.peak_read_buffer_bytes()) / (1 << 20);
}

void BM_AppendGiB(benchmark::State& state) {
  const RealCorpus& c = real_corpus();
  if (!bench_support::check_corpus(state, c.text)) return;
  const fs::path file = temp_folder().path / "gib-append.jsonl";
  const DiscoveredClaudeSession session = session_for(file);
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::copy_file(c.file, file, fs::copy_options::overwrite_existing, ec);
    TranscriptParseCache cache;
    const bool first =
        !ec &&
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, cache).ok();
    {
      std::ofstream out(file, std::ios::binary | std::ios::app);
      for (std::uint64_t written = 0; written < kGiB; written += c.text.size) {
        out.write(c.text.bytes.data(), static_cast<std::streamsize>(c.text.size));
      }
    }
    const std::uint64_t read_before = cache.bytes_read();
    if (!reset_peak_resident_memory()) {
      state.SkipWithError("the peak resident memory cannot be reset");
      return;
    }
    const ResidentMemory before = resident_memory();
    state.ResumeTiming();
    auto grown =
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, cache);
    state.PauseTiming();
    const ResidentMemory after = resident_memory();
    if (!first || !grown.ok() || cache.incremental_appends() != 1) {
      state.SkipWithError("the append was not read incrementally");
      return;
    }
    report_memory(state, before, after, cache);
    state.counters["appended_MiB"] =
        static_cast<double>(cache.bytes_read() - read_before) / (1 << 20);
    fs::remove(file, ec);
    state.ResumeTiming();
  }
}

void BM_GiBLineWithoutEnd(benchmark::State& state) {
  if (temp_folder().path.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path file = temp_folder().path / "gib-line.jsonl";
  const DiscoveredClaudeSession session = session_for(file);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << R"({"type":"user","message":{"content":")";
    std::error_code ec;
    fs::resize_file(file, kGiB, ec);  // sparse: no line feed in it
    TranscriptParseCache cache;
    if (!reset_peak_resident_memory()) {
      state.SkipWithError("the peak resident memory cannot be reset");
      return;
    }
    const ResidentMemory before = resident_memory();
    state.ResumeTiming();
    auto first =
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, cache);
    state.PauseTiming();
    const ResidentMemory after = resident_memory();
    const std::uint64_t first_read = cache.bytes_read();
    fs::resize_file(file, kGiB + (1 << 20), ec);
    auto grown =
        tracking::claude::parser::parse_claude_session_file_cached(session, {}, kNow, cache);
    if (ec || !first.ok() || !grown.ok() || (*grown)->warnings.size() != 1) {
      state.SkipWithError("the line was not skipped once");
      return;
    }
    report_memory(state, before, after, cache);
    state.counters["first_read_MiB"] = static_cast<double>(first_read) / (1 << 20);
    state.counters["growth_read_MiB"] =
        static_cast<double>(cache.bytes_read() - first_read) / (1 << 20);
    fs::remove(file, ec);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ColdFullParse)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ColdFullParseReal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonDomReal)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AppendOneLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeOneLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendSystemCallsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendGiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GiBLineWithoutEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::print_corpus(corpus().text);
  bench_support::SpeedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto compare = [&](const char* what, const char* ours_name, const char* simd_name) {
    const double ours = reporter.speed(ours_name);
    const double simd = reporter.speed(simd_name);
    std::printf("\n%s cold full parse: %8.1f MB/s\n", what, ours / 1e6);
    std::printf("%s simdjson DOM:    %8.1f MB/s\n", what, simd / 1e6);
    if (simd > 0) std::printf("%s ratio parse/simdjson: %6.3f\n", what, ours / simd);
  };
  compare("corpus", "BM_ColdFullParse/", "BM_SimdjsonDom/");
  compare("real", "BM_ColdFullParseReal", "BM_SimdjsonDomReal");
  const double append = reporter.time("BM_AppendOneLine");
  const double decode = reporter.time("BM_DecodeOneLine");
  const double system_calls = reporter.time("BM_AppendSystemCallsOnly");
  if (decode > 0) {
    std::printf("\nappend / decoding the line alone: %6.2fx\n", append / decode);
    std::printf("(status + read alone) / decoding the line alone: %6.2fx\n", system_calls / decode);
  }
  return 0;
}
