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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = base::json;

constexpr std::size_t kTargetBytes = 100u << 20;

struct Corpus {
  fs::path source;
  std::string bytes;  // the repeated text, with simdjson's padding after it
  std::size_t size = 0;
  std::vector<std::string_view> lines;
};

fs::path largest_transcript() {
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

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    out.source = largest_transcript();
    std::ifstream in(out.source, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string one = buffer.str();
    if (!one.empty() && one.back() != '\n') one.push_back('\n');
    if (one.empty()) return out;
    while (out.bytes.size() < kTargetBytes) out.bytes += one;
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

bool check_corpus(benchmark::State& state) {
  if (corpus().lines.empty()) {
    state.SkipWithError("no transcript found under the fixtures' claude/projects folder");
    return false;
  }
  return true;
}

void BM_LumivaleReader(benchmark::State& state) {
  if (!check_corpus(state)) return;
  const Corpus& c = corpus();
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
  if (!check_corpus(state)) return;
  const Corpus& c = corpus();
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

void BM_SimdjsonDom(benchmark::State& state) {
  if (!check_corpus(state)) return;
  const Corpus& c = corpus();
  simdjson::dom::parser parser;
  std::size_t failures = 0;
  for (auto _ : state) {
    for (std::string_view line : c.lines) {
      // The corpus is padded at its end, and every line is followed by more
      // of it, so no copy is needed.
      auto result = parser.parse(line.data(), line.size(), false);
      failures += result.error() != simdjson::SUCCESS;
      benchmark::DoNotOptimize(result);
    }
  }
  if (failures != 0) state.SkipWithError("simdjson failed on lines");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.size));
}

BENCHMARK(BM_LumivaleReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LumivaleRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the bytes per second of every run for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && !run.error_occurred) {
        speeds[run.benchmark_name()] = it->second.value;
      }
    }
  }
  std::map<std::string, double> speeds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Corpus& c = corpus();
  std::printf("transcript: %s\ncorpus: %zu bytes in %zu lines\n", c.source.c_str(), c.size,
              c.lines.size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto speed = [&](const char* prefix) -> double {
    for (const auto& [name, value] : reporter.speeds) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0;
  };
  double ours = speed("BM_LumivaleReader");
  double records = speed("BM_LumivaleRecords");
  double simd = speed("BM_SimdjsonDom");
  std::printf("\nlumivale reader:          %8.1f MB/s\n", ours / 1e6);
  std::printf("lumivale reader+records:  %8.1f MB/s\n", records / 1e6);
  std::printf("simdjson DOM:             %8.1f MB/s\n", simd / 1e6);
  if (simd > 0) {
    std::printf("ratio reader/simdjson:    %8.3f\n", ours / simd);
    std::printf("ratio records/simdjson:   %8.3f\n", records / simd);
  }
  return 0;
}
