/*
 * Header-only harness for running a Claude provider on a temporary projects folder. FakeServices
 * inherits the real services and passes metadata, discovery, parse and store calls through while
 * counting them; its clock and UTC time move only through advance. FakeHooks hands out its hints
 * once and otherwise returns fixed overlays. ProviderHarness holds the shared fakes and watcher
 * status: start() builds the provider, and cycle() clears the counts before one load, so counts
 * read afterwards belong to that cycle alone.
 */
#pragma once

// A Claude provider on a temporary projects folder, driven on a fake clock
// with a fake process probe, stand-in hooks and a file-system facade that
// counts what each cycle touches.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracking/claude/probe_samples.hpp"
#include "tracking/claude/provider/claude_provider.hpp"

namespace tracking::claude::testing {

namespace fs = std::filesystem;

// The transcript lines below carry 10:xx timestamps on the same day, earlier than this start time.
inline const base::OffsetDateTime kStartUtc =
    *base::OffsetDateTime::parse_rfc3339("2026-02-12T12:00:00Z");

// Transcript lines as Claude Code writes them. `minute` orders conversations
// in time; `n` makes each line distinct.
inline std::string user_line(const std::string& session_id, int minute, int n) {
  // Doubled braces are literal braces for fmt. The modulo keeps minutes and seconds two-digit and
  // valid, while the text keeps the full n: user_line("s1", 1, 75) gives timestamp 10:01:15 and
  // "question 75".
  return fmt::format(
      R"({{"type":"user","sessionId":"{}","cwd":"/work/demo","timestamp":"2026-02-12T10:{:02}:{:02}Z","message":{{"role":"user","content":"question {}"}}}})",
      session_id, minute % 60, n % 60, n);
}
// An assistant reply that ends the turn (the session goes idle).
inline std::string reply_line(const std::string& session_id, int minute, int n) {
  // requestId r<n> and message id m<n> keep replies with different n distinct.
  return fmt::format(
      R"({{"type":"assistant","sessionId":"{}","timestamp":"2026-02-12T10:{:02}:{:02}Z","requestId":"r{}","message":{{"id":"m{}","role":"assistant","content":[{{"type":"text","text":"answer {}"}}],"stop_reason":"end_turn","usage":{{"input_tokens":3,"output_tokens":2}}}}}})",
      session_id, minute % 60, n % 60, n, n, n);
}
// An assistant line that calls a tool (the session is at work).
inline std::string tool_line(const std::string& session_id, int minute, int n) {
  // The same n fills the requestId and the message id, t<n> for both.
  return fmt::format(
      R"({{"type":"assistant","sessionId":"{}","timestamp":"2026-02-12T10:{:02}:{:02}Z","requestId":"t{}","message":{{"id":"t{}","role":"assistant","content":[{{"type":"tool_use","name":"Bash"}}],"stop_reason":"tool_use","usage":{{"input_tokens":3,"output_tokens":2}}}}}})",
      session_id, minute % 60, n % 60, n, n);
}

inline void append_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

class FakeServices final : public ClaudeProviderServices {
 public:
  // total() adds only these five counters, so 0 means the cycle read no metadata and did no
  // discovery, parsing or store read. probes and slug_lookups are kept apart from it.
  struct Calls {
    int metadata = 0;
    int locators = 0;
    int trees = 0;
    int parses = 0;
    int store_reads = 0;
    int total() const { return metadata + locators + trees + parses + store_reads; }
  };

  MonotonicInstant monotonic_now() override { return clock; }
  base::OffsetDateTime utc_now() override { return utc; }
  // Every call is counted and returns the same preset probe_result.
  process_probe::ProcessState probe_active_sessions() override {
    ++probes;
    return probe_result;
  }
  void populate_active_project_slugs(process_probe::ProcessState& state) override {
    ++slug_lookups;
    // Slugs are filled in only when the probe found pids and no slugs are set yet. An empty pid
    // list adds nothing, and slugs already present are kept.
    if (!state.pids.empty() && state.active_project_slugs.empty()) {
      state.active_project_slugs = active_slugs;
    }
  }
  base::Result<FileMetadata> metadata(const fs::path& path) override {
    ++calls.metadata;
    return ClaudeProviderServices::metadata(path);
  }
  std::vector<discovery::ClaudeRootTreeLocator> discover_recent_root_tree_locators(
      const fs::path& projects_dir, std::size_t limit) override {
    ++calls.locators;
    return ClaudeProviderServices::discover_recent_root_tree_locators(projects_dir, limit);
  }
  std::vector<discovery::DiscoveredClaudeSession> discover_root_tree(
      const fs::path& projects_dir, const discovery::ClaudeRootTreeLocator& locator) override {
    ++calls.trees;
    return ClaudeProviderServices::discover_root_tree(projects_dir, locator);
  }
  base::Result<parser::SharedParsedTranscript> parse_session(
      const discovery::DiscoveredClaudeSession& session,
      const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
      parser::TranscriptParseCache& cache) override {
    ++calls.parses;
    // Parsed transcript paths are kept in call order.
    parsed.push_back(session.transcript_path);
    return ClaudeProviderServices::parse_session(session, process_state, now, cache);
  }
  base::Result<std::optional<store::PersistedClaudeTranscriptPathMap>> load_transcript_path_map(
      const store::ClaudeConversationStateStore& store) override {
    ++calls.store_reads;
    return ClaudeProviderServices::load_transcript_path_map(store);
  }
  base::Result<std::optional<store::PersistedClaudeConversationTree>> read_conversation(
      const fs::path& path) override {
    ++calls.store_reads;
    return ClaudeProviderServices::read_conversation(path);
  }

  void advance(std::chrono::nanoseconds span) {
    // Both clocks move by the same span, so monotonic and wall-clock time never drift apart.
    clock += span;
    utc = utc + span;
  }
  void reset_calls() {
    // Clears only the call counters and parsed paths; probes and slug_lookups keep accumulating.
    calls = {};
    parsed.clear();
  }

  // Starts 1000 hours past the default MonotonicInstant.
  MonotonicInstant clock = MonotonicInstant{} + std::chrono::hours(1000);
  base::OffsetDateTime utc = kStartUtc;
  process_probe::ProcessState probe_result;
  std::set<std::string, std::less<>> active_slugs;
  int probes = 0;
  int slug_lookups = 0;
  Calls calls;
  std::vector<fs::path> parsed;
};

// The real services without `ps` (not run in tests): the probe finds nothing.
class NoProcessesProbe final : public ClaudeProviderServices {
 public:
  // Reports an empty process state, and fills in no slugs for it.
  process_probe::ProcessState probe_active_sessions() override { return {}; }
  void populate_active_project_slugs(process_probe::ProcessState&) override {}
};

class FakeHooks final : public LiveHookSource {
 public:
  // std::exchange hands over the hints and empties the list, so each batch is delivered to only
  // one take.
  std::vector<fs::path> take_refresh_hints() override { return std::exchange(hints, {}); }
  LiveOverlayRead live_overlays(const base::OffsetDateTime&) override {
    // The time argument is ignored; whatever overlays and generation the test has set are
    // returned.
    return {overlays, generation};
  }
  std::vector<std::string> warning_messages() override { return warnings; }

  std::vector<fs::path> hints;
  std::vector<hooks::LiveSessionOverlay> overlays;
  std::uint64_t generation = 0;
  std::vector<std::string> warnings;
};

using probe_samples::resuming;

// Test base class that builds providers on dir_ with the shared fakes.
class ProviderHarness : public ::testing::Test {
 protected:
  fs::path projects() const { return dir_ / "projects"; }
  fs::path state_dir() const { return dir_ / "state"; }
  fs::path root_path(const std::string& slug, const std::string& id) const {
    return projects() / slug / (id + ".jsonl");
  }
  fs::path agent_path(const std::string& slug, const std::string& root,
                      const std::string& agent) const {
    return projects() / slug / root / "subagents" / (agent + ".jsonl");
  }

  // A transcript with a question and its answer (idle), or ending in a tool
  // call (at work).
  fs::path write_transcript(const fs::path& path, const std::string& session_id, int minute,
                            bool at_work = false) {
    // The question and its answer always use line numbers 1 and 2, and the tool call uses 3, with
    // all three at the given minute.
    fs::create_directories(path.parent_path());
    std::string text =
        user_line(session_id, minute, 1) + "\n" + reply_line(session_id, minute, 2) + "\n";
    if (at_work) text += tool_line(session_id, minute, 3) + "\n";
    test_support::write_file(path, text);
    return path;
  }

  std::unique_ptr<ClaudeProvider> make_provider(bool with_watcher, bool with_store) {
    std::optional<store::ClaudeConversationStateStore> store;
    if (with_store) store.emplace(state_dir());
    // Without a watcher the provider gets a null status. The 300 s audit interval keeps audits out
    // of the cycles the tests run.
    auto provider = ClaudeProvider::build(projects(), hooks_, with_watcher ? status_ : nullptr,
                                          std::move(store), services_);
    provider->set_audit_interval(std::chrono::seconds(300));
    return provider;
  }

  void start(bool with_watcher = true, bool with_store = false) {
    // The status is marked active before the provider is built and is never reset here.
    if (with_watcher) status_->active = true;
    provider_ = make_provider(with_watcher, with_store);
  }

  // One cycle that must not fail; null when it reported no change.
  provider::SharedSnapshot cycle() {
    // Counts are cleared first, so what a test reads after this call is what this cycle did.
    services_->reset_calls();
    auto result = provider_->load_snapshot_if_changed();
    EXPECT_TRUE(result.ok()) << result.error().chain();
    return result.ok() ? *result : nullptr;
  }

  // Raises the generation as a watcher does when it hands over a refresh.
  void raise_watcher_generation() { status_->refresh_generation.fetch_add(1); }

  std::vector<std::string> session_ids(const provider::SharedSnapshot& snapshot) const {
    std::vector<std::string> ids;
    // Sorted so comparisons do not depend on the snapshot's session order.
    for (const auto& session : snapshot->sessions) ids.push_back(session.session_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  test_support::TempDir dir_;
  // Shared pointers let tests read the counts that the provider's calls raise.
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
  std::shared_ptr<FakeHooks> hooks_ = std::make_shared<FakeHooks>();
  std::shared_ptr<ProjectsWatcherStatus> status_ = std::make_shared<ProjectsWatcherStatus>();
  std::unique_ptr<ClaudeProvider> provider_;
};

}  // namespace tracking::claude::testing
