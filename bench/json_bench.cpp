// Reading speed of the JSON layer on a real Claude Code transcript, against
// simdjson's DOM parser on the same lines in the same run.
//
// The largest transcript under the fixtures' claude/projects folder is
// repeated to about 100 MB and parsed line by line, as the tracker reads
// JSONL. Three cases: our reader alone, our reader plus a record read of every
// line (the shape of a transcript line record), and simdjson. At the end the
// speeds and the ratio of ours to simdjson are printed.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "transcript_corpus.hpp"

namespace {

namespace json = base::json;
using bench_support::TranscriptCorpus;

constexpr std::size_t kTargetBytes = 100u << 20;

const TranscriptCorpus& corpus() {
  static const TranscriptCorpus c = [] {
    TranscriptCorpus out;
    bench_support::load_transcript_corpus(out, kTargetBytes);
    return out;
  }();
  return c;
}

// The shape of a transcript line record: the keys the tracker reads, one
// alias pair, nested records and free-form values kept as handles.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
};
struct Block {
  std::string_view type;
  std::optional<std::string_view> text;
  std::optional<std::string_view> name;
};
struct Message {
  std::optional<std::vector<Block>> content;
  std::optional<Usage> usage;
  std::optional<std::string_view> stop_reason;
};
struct Snapshot {
  std::optional<std::string_view> timestamp;
};
struct Line {
  std::optional<std::string_view> type, timestamp, session_id, parent_session_id, cwd, slug,
      ai_title, custom_title, last_prompt, operation;
  std::optional<json::Value> data;
  std::optional<Message> message;
  std::optional<json::Value> tool_use_result;
  std::optional<Snapshot> snapshot;
  std::optional<std::string_view> stop_reason;
};

constexpr auto kOpt = json::Presence::Optional;
constexpr auto kDef = json::Presence::Defaulted;

base::Status from_json(json::Value v, Usage& out);
base::Status from_json(json::Value v, Block& out);
base::Status from_json(json::Value v, Message& out);
base::Status from_json(json::Value v, Snapshot& out);

const json::Record<Usage, 4> kUsage{
    "struct RawUsage",
    {{json::field<&Usage::input_tokens>("input_tokens", kDef),
      json::field<&Usage::output_tokens>("output_tokens", kDef),
      json::field<&Usage::cache_creation_input_tokens>("cache_creation_input_tokens", kDef),
      json::field<&Usage::cache_read_input_tokens>("cache_read_input_tokens", kDef)}}};
const json::Record<Block, 3> kBlock{
    "struct RawContentBlock",
    {{json::field<&Block::type>("type"), json::field<&Block::text>("text", kOpt),
      json::field<&Block::name>("name", kOpt)}}};
const json::Record<Message, 3> kMessage{
    "struct RawClaudeMessage",
    {{json::field<&Message::content>("content", kOpt), json::field<&Message::usage>("usage", kOpt),
      json::field<&Message::stop_reason>("stop_reason", kOpt, "stopReason")}},
    json::ShortArray::Missing};
const json::Record<Snapshot, 1> kSnapshot{"struct RawSnapshotRecord",
                                          {{json::field<&Snapshot::timestamp>("timestamp", kOpt)}}};
const json::Record<Line, 15> kLine{
    "struct RawClaudeLine",
    {{json::field<&Line::type>("type", kOpt), json::field<&Line::timestamp>("timestamp", kOpt),
      json::field<&Line::session_id>("sessionId", kOpt),
      json::field<&Line::parent_session_id>("parentSessionId", kOpt),
      json::field<&Line::cwd>("cwd", kOpt), json::field<&Line::slug>("slug", kOpt),
      json::field<&Line::ai_title>("aiTitle", kOpt),
      json::field<&Line::custom_title>("customTitle", kOpt),
      json::field<&Line::last_prompt>("lastPrompt", kOpt),
      json::field<&Line::operation>("operation", kOpt), json::field<&Line::data>("data", kOpt),
      json::field<&Line::message>("message", kOpt),
      json::field<&Line::tool_use_result>("toolUseResult", kOpt),
      json::field<&Line::snapshot>("snapshot", kOpt),
      json::field<&Line::stop_reason>("stop_reason", kOpt, "stopReason")}},
    json::ShortArray::Missing};

base::Status from_json(json::Value v, Usage& out) { return kUsage.read(v, out); }
base::Status from_json(json::Value v, Block& out) { return kBlock.read(v, out); }
base::Status from_json(json::Value v, Message& out) { return kMessage.read(v, out); }
base::Status from_json(json::Value v, Snapshot& out) { return kSnapshot.read(v, out); }

void BM_LumivaleReader(benchmark::State& state) {
  const TranscriptCorpus& c = corpus();
  if (!bench_support::check_corpus(state, c)) return;
  json::Document doc;
  std::size_t failures = 0;
  for (auto _ : state) {
    for (std::string_view line : c.lines) {
      auto root = doc.parse(line);
      failures += !root.ok();
      benchmark::DoNotOptimize(root);
    }
  }
  if (failures != 0) state.SkipWithError("lines failed to parse");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.size));
}

void BM_LumivaleRecords(benchmark::State& state) {
  const TranscriptCorpus& c = corpus();
  if (!bench_support::check_corpus(state, c)) return;
  json::Document doc;
  std::size_t failures = 0;
  for (auto _ : state) {
    for (std::string_view line : c.lines) {
      auto root = doc.parse(line);
      if (!root.ok()) {
        ++failures;
        continue;
      }
      Line record;
      auto status = kLine.read(*root, record);
      failures += !status.ok();
      benchmark::DoNotOptimize(record);
    }
  }
  // A user line whose content is a plain string is refused by the record
  // rule; the real transcript has a few.
  state.counters["refused_lines_per_pass"] =
      static_cast<double>(failures) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.size));
}

void BM_SimdjsonDom(benchmark::State& state) { bench_support::simdjson_dom_pass(state, corpus()); }

BENCHMARK(BM_LumivaleReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LumivaleRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::print_corpus(corpus());
  bench_support::SpeedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double ours = reporter.speed("BM_LumivaleReader");
  double records = reporter.speed("BM_LumivaleRecords");
  double simd = reporter.speed("BM_SimdjsonDom");
  std::printf("\nlumivale reader:          %8.1f MB/s\n", ours / 1e6);
  std::printf("lumivale reader+records:  %8.1f MB/s\n", records / 1e6);
  std::printf("simdjson DOM:             %8.1f MB/s\n", simd / 1e6);
  if (simd > 0) {
    std::printf("ratio reader/simdjson:    %8.3f\n", ours / simd);
    std::printf("ratio records/simdjson:   %8.3f\n", records / simd);
  }
  return 0;
}
