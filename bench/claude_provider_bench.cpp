// What the Claude provider's cycle costs over 500 tracked transcripts (100
// conversations of a root and four subagents): a quiet cycle (every worker
// command and poll while the projects watcher reports nothing), a cycle after
// a watcher refresh that finds every file unchanged (one metadata call per
// transcript and folder), and a targeted re-read of one appended line.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "tracking/claude/provider/claude_provider.hpp"

namespace {

namespace fs = std::filesystem;
using tracking::claude::ClaudeProvider;

// With the subagent count below, each conversation has 1 + 4 transcripts, so 100 × 5 = 500
// sessions, the count the constructor checks after the first load.
constexpr int kConversations = 100;
constexpr int kSubagents = 4;

// No `ps` while measuring: the probe finds nothing.
class QuietProbe final : public tracking::claude::ClaudeProviderServices {
 public:
  // Returns an empty process state every time, so no process scan is part of any measured cycle.
  tracking::claude::process_probe::ProcessState probe_active_sessions() override { return {}; }
  void populate_active_project_slugs(tracking::claude::process_probe::ProcessState&) override {}
};

// Even n gives a user line and odd n an assistant line; the time is 10:MM:SS with minutes n / 60 %
// 60 and seconds n % 60, so n = 61 gives 10:01:01.
std::string line(const std::string& id, int n) {
  if (n % 2 == 0) {
    return fmt::format(
        R"({{"type":"user","sessionId":"{}","cwd":"/work/demo","timestamp":"2026-02-12T10:{:02}:{:02}Z","message":{{"role":"user","content":"question number {} about the build"}}}})",
        id, n / 60 % 60, n % 60, n);
  }
  return fmt::format(
      R"({{"type":"assistant","sessionId":"{}","timestamp":"2026-02-12T10:{:02}:{:02}Z","requestId":"r{}","message":{{"id":"m{}","role":"assistant","content":[{{"type":"text","text":"answer number {}"}}],"stop_reason":"end_turn","usage":{{"input_tokens":30,"output_tokens":20}}}}}})",
      id, n / 60 % 60, n % 60, n, n, n);
}

void write_transcript(const fs::path& path, const std::string& id) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  for (int n = 0; n < 20; ++n) out << line(id, n) << '\n';
}

// 500 transcripts in a temporary folder, and a provider that has read them.
class Setup {
 public:
  Setup() {
    // mkdtemp replaces the trailing XXXXXX in this writable array and creates the folder.
    char name[] = "/tmp/lumivale-provider-bench-XXXXXX";
    root_ = ::mkdtemp(name);
    projects_ = root_ / "projects";
    for (int c = 0; c < kConversations; ++c) {
      // Ten project folders of ten conversations each: c = 23 lands in -work-project-3 as
      // conversation-023.
      const std::string slug = fmt::format("-work-project-{}", c % 10);
      const std::string id = fmt::format("conversation-{:03}", c);
      write_transcript(projects_ / slug / (id + ".jsonl"), id);
      for (int a = 0; a < kSubagents; ++a) {
        // Subagent files sit under the conversation's own folder and reuse its id as sessionId; c
        // = 12, a = 3 gives agent-0123.jsonl.
        write_transcript(
            projects_ / slug / id / "subagents" / fmt::format("agent-{:03}{}.jsonl", c, a), id);
      }
    }
    // The root transcript of conversation 0, the one file the targeted re-read benchmark grows.
    appended_ = projects_ / "-work-project-0" / "conversation-000.jsonl";

    // Shared with the provider; the metadata benchmark bumps its refresh_generation to signal a
    // watcher refresh.
    status_ = std::make_shared<tracking::claude::ProjectsWatcherStatus>();
    status_->active = true;
    provider_ = ClaudeProvider::build(
        projects_,
        tracking::claude::live_hook_source(tracking::claude::hooks::ClaudeHookRuntime::disabled()),
        status_, std::nullopt, std::make_shared<QuietProbe>());
    provider_->set_audit_interval(std::chrono::seconds(300));
    provider_->set_recent_session_limit(kConversations);
    auto first = provider_->load_snapshot_if_changed();
    // The first load must succeed, yield a snapshot and hold all 500 sessions; otherwise setup
    // throws instead of timing a provider that read nothing.
    if (!first.ok() || !*first || (*first)->sessions.size() != kConversations * (kSubagents + 1)) {
      throw std::runtime_error("the provider did not read the transcripts");
    }
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  ClaudeProvider& provider() { return *provider_; }
  tracking::claude::ProjectsWatcherStatus& status() { return *status_; }
  const fs::path& appended() const { return appended_; }

 private:
  fs::path root_;
  fs::path projects_;
  fs::path appended_;
  std::shared_ptr<tracking::claude::ProjectsWatcherStatus> status_;
  std::unique_ptr<ClaudeProvider> provider_;
};

void BM_QuietCycle(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    auto result = setup.provider().load_snapshot_if_changed();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_QuietCycle);

void BM_MetadataCheckCycle(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    // A new generation on every iteration, so each cycle follows a refresh rather than being a
    // quiet one.
    setup.status().refresh_generation.fetch_add(1, std::memory_order_relaxed);
    auto result = setup.provider().load_snapshot_if_changed();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_MetadataCheckCycle)->Unit(benchmark::kMicrosecond);

void BM_TargetedRereadOfOneAppendedLine(benchmark::State& state) {
  Setup setup;
  // Starts past the 0 to 19 written at setup, so appended lines never repeat setup's numbers; n =
  // 100 is even, so the first append is a user line at 10:01:40.
  int n = 100;
  for (auto _ : state) {
    // The write is untimed; the inner scope closes the stream so the line is flushed to disk
    // before the provider reads.
    state.PauseTiming();
    {
      std::ofstream out(setup.appended(), std::ios::app | std::ios::binary);
      out << line("conversation-000", n++) << '\n';
    }
    state.ResumeTiming();
    // Names only the grown transcript, as a targeted refresh.
    setup.provider().note_refresh_paths({setup.appended()});
    auto result = setup.provider().load_snapshot_if_changed();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TargetedRereadOfOneAppendedLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
