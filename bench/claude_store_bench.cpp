// Costs of the Claude side's disk work per cycle: a full discovery of the
// projects folder, and a store write pass.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tracking/claude/discovery.hpp"
#include "tracking/claude/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace discovery = tracking::claude::discovery;
namespace store = tracking::claude::store;

// Owns a fresh folder under the system temp directory and removes it on destruction; path() stays
// empty if mkdtemp fails, and copying is deleted so only one owner removes it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumivale-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's buffer in place, so pattern holds the created
    // name on success.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes a one-line transcript and sets both its access and modification times to modified seconds
// since the epoch.
void write_transcript(const fs::path& path, std::int64_t modified) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "{\"type\":\"user\"}\n";
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// 200 project folders of ten transcripts each: eight roots, the first of
// them with two subagents.
void BM_FullDiscovery(benchmark::State& state) {
  TempFolder temp;
  const fs::path projects = temp.path() / "projects";
  // Each transcript takes the next second, so modification times are distinct and rise in write
  // order.
  std::int64_t clock = 1'700'000'000;
  for (int p = 0; p < 200; ++p) {
    const fs::path project = projects / ("-home-me-project-" + std::to_string(p));
    for (int r = 0; r < 8; ++r) {
      // p = 12, r = 3 gives 000012-3; only r = 0 gets subagents, so 200 × 8 = 1600 roots and 400
      // subagent files.
      const std::string id = "0000" + std::to_string(p) + "-" + std::to_string(r);
      write_transcript(project / (id + ".jsonl"), ++clock);
      if (r == 0) {
        write_transcript(project / id / "subagents" / "agent-a.jsonl", ++clock);
        write_transcript(project / id / "subagents" / "agent-b.jsonl", ++clock);
      }
    }
  }
  std::size_t sessions = 0;
  for (auto _ : state) {
    // Reset per pass so the counter reports one discovery, not the sum over iterations.
    sessions = 0;
    // The limit of 2000 is above the 1600 roots written; each locator's tree is then discovered
    // and its sessions counted.
    for (const auto& locator : discovery::discover_recent_root_tree_locators(projects, 2000)) {
      sessions += discovery::discover_root_tree(projects, locator).size();
    }
    benchmark::DoNotOptimize(sessions);
  }
  state.counters["transcripts"] = static_cast<double>(sessions);
}
BENCHMARK(BM_FullDiscovery)->Unit(benchmark::kMillisecond);

// Builds a tree of three nodes, the root plus agent-1 and agent-2, each with a checkpoint of 24
// event-log entries and a 400-character last message.
store::PersistedClaudeConversationTree make_tree(int i) {
  store::PersistedClaudeConversationTree tree;
  const std::string id = "conversation-" + std::to_string(i);
  tree.root_session_id = id;
  tree.representative_session_id = id;
  tree.project = "-home-me-project";
  tree.title = "A conversation about building things " + std::to_string(i);
  tree.cwd = fs::path("/home/me/project");
  // from_unix yields a value that is dereferenced; adding i makes each tree's time differ by one
  // second.
  tree.last_updated_at = *base::OffsetDateTime::from_unix(1'700'000'000 + i);
  tree.last_received_message_excerpt = "Tool call: Bash";
  for (int n = 0; n < 3; ++n) {
    store::PersistedClaudeConversationNode node;
    node.session_id = n == 0 ? id : "agent-" + std::to_string(n);
    node.transcript_path =
        "/home/me/.claude/projects/-home-me-project/" + node.session_id + ".jsonl";
    node.title = tree.title;
    node.last_received_message_excerpt = "Updated /home/me/project/src/main.cpp";
    store::PersistedClaudeTranscriptParseCheckpoint checkpoint;
    checkpoint.line_count = 400;
    checkpoint.byte_offset = 1'000'000;
    checkpoint.source_file_size = 1'000'000;
    for (int e = 0; e < 24; ++e) {
      checkpoint.recent_event_log.push_back(
          {tree.last_updated_at, "Tool", "Bash: cargo build --release " + std::to_string(e)});
    }
    checkpoint.reducer_state.title = tree.title;
    checkpoint.reducer_state.last_message_text = std::string(400, 'x');
    node.transcript_parse_checkpoint = std::move(checkpoint);
    // transcript_paths lists the node paths in node order.
    tree.transcript_paths.push_back(node.transcript_path);
    tree.nodes.push_back(std::move(node));
  }
  return tree;
}

// One pass over 200 tracked conversations of which 50 changed.
void BM_StoreWritePass(benchmark::State& state) {
  TempFolder temp;
  const store::ClaudeConversationStateStore conversation_store(temp.path() / "state");
  store::ConversationTrees trees;
  store::RootIds dirty;
  for (int i = 0; i < 200; ++i) {
    auto tree = make_tree(i);
    // Every fourth index is dirty: 0, 4, …, 196, so 50 of the 200 trees.
    if (i % 4 == 0) dirty.insert(tree.root_session_id);
    trees.emplace(tree.root_session_id, std::move(tree));
  }
  // One timestamp for all passes, so every iteration gets identical input.
  const base::OffsetDateTime now = base::OffsetDateTime::now_utc();
  for (auto _ : state) {
    // The same trees and dirty set each pass, with an empty third argument.
    auto report = conversation_store.sync_conversation_trees(trees, dirty, {}, now);
    // A failed or incomplete report ends the run with an error rather than timing a partial pass.
    if (!report.ok() || !report->complete()) {
      state.SkipWithError("write pass failed");
      break;
    }
  }
  state.counters["dirty"] = static_cast<double>(dirty.size());
}
BENCHMARK(BM_StoreWritePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
