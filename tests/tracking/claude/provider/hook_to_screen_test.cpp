// The real hook collector and the provider in a snapshot worker: a hook that
// changes what a tree says shows in the next snapshot at once, without
// waiting for the poll and without any transcript changing.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "provider_harness.hpp"
#include "tracking/claude/hooks/raw_client.hpp"
#include "tracking/claude/provider/claude_provider.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::claude::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using domain::session::ConversationRunState;
using domain::session::ProviderSnapshot;
using tracking::snapshot_store::RefreshRequest;
using tracking::snapshot_store::SnapshotRefresher;
using tracking::snapshot_store::SnapshotStore;

std::optional<ConversationRunState> session_run_state(const ProviderSnapshot& snapshot,
                                                      const std::string& id) {
  for (const auto& session : snapshot.sessions) {
    if (session.session_id == id) return session.run_state;
  }
  return std::nullopt;
}

// A permission prompt posted to the live collector must move s1 from Waiting to NeedingUser within
// 1 s. The store below is spawned with 30 s, far beyond that second, and the transcript is checked
// to be untouched, so only the hook can have caused the change.
TEST(HookToScreen, APermissionPromptShowsAtOnceAndABurstRefreshesAtMostTwice) {
  test_support::TempDir dir;
  const fs::path projects = dir / "projects";
  const fs::path transcript = projects / "-work-demo" / "s1.jsonl";
  fs::create_directories(transcript.parent_path());
  test_support::write_file(transcript,
                           user_line("s1", 1, 1) + "\n" + reply_line("s1", 1, 2) + "\n");

  auto runtime = hooks::ClaudeHookRuntime::create(dir / "settings.json", 0);
  ASSERT_FALSE(runtime.collector_warning()) << *runtime.collector_warning();
  // The collector URL is read back for its port so the test posts to wherever the runtime actually
  // listens.
  const std::uint16_t port = hooks_test::port_of(runtime.collector_url());
  // A watcher that runs and reports nothing: no cycle looks at the files.
  auto status = std::make_shared<ProjectsWatcherStatus>();
  status->active = true;
  auto provider = ClaudeProvider::build(projects, live_hook_source(runtime), status, std::nullopt,
                                        std::make_shared<NoProcessesProbe>());
  // Keeps the provider's audit at 300 s, far beyond this test's few seconds, so no audit cycle
  // falls inside it.
  provider->set_audit_interval(300s);
  SnapshotStore store = SnapshotStore::spawn(std::move(provider), 30s);
  auto refreshes = std::make_shared<std::atomic<int>>(0);
  // Every request is counted before it is forwarded to the store's own refresher, so the count is
  // exactly the number of refreshes the runtime asked for.
  runtime.set_refresher(
      SnapshotRefresher([refreshes, forward = store.refresher()](RefreshRequest request) {
        refreshes->fetch_add(1);
        forward(std::move(request));
      }));

  // Polls every 1 ms until the deadline and succeeds on the first drained snapshot whose s1 has
  // the wanted state. A drain that yields nothing, or a snapshot without s1, only means trying
  // again.
  auto wait_for = [&](ConversationRunState state, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      if (auto snapshot = store.drain_latest();
          snapshot && session_run_state(*snapshot, "s1") == state) {
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  // A user line followed by an end_turn reply makes the first snapshot show s1 as Waiting. Size
  // and write time are taken only after that, as the baseline for the checks below.
  ASSERT_TRUE(wait_for(ConversationRunState::Waiting, 10s));
  const auto size = fs::file_size(transcript);
  const auto modified = fs::last_write_time(transcript);

  // Doubled braces are literal braces for fmt; the single {} receives the transcript path.
  const std::string prompt =
      fmt::format(R"({{"hook_event_name":"Notification","notification_type":"permission_prompt",)"
                  R"("session_id":"s1","tool_name":"Bash","transcript_path":"{}"}})",
                  transcript.string());
  const auto posted = Clock::now();
  ASSERT_EQ(hooks_test::exchange_bytes(port, hooks_test::post_hook(prompt)),
            hooks_test::kNoContent);
  ASSERT_TRUE(wait_for(ConversationRunState::NeedingUser, 1s));
  // Dividing microseconds by 1000.0 keeps the fraction, so 1234 µs prints as 1.234 ms.
  const auto shown = Clock::now() - posted;
  EXPECT_LT(shown, 1s);
  std::cout << "hook POST to snapshot: "
            << std::chrono::duration_cast<std::chrono::microseconds>(shown).count() / 1000.0
            << " ms\n";
  // Exactly one refresh so far: the one the prompt hook triggered.
  EXPECT_EQ(refreshes->load(), 1);
  EXPECT_EQ(fs::file_size(transcript), size);
  EXPECT_EQ(fs::last_write_time(transcript), modified);

  // Twenty hooks in a burst: one refresh at the first, one more for the rest.
  std::this_thread::sleep_for(hooks::kHookRefreshWindow + 100ms);
  // The sleep above outlasts the refresh window, so the burst opens a fresh window and is counted
  // from zero.
  refreshes->store(0);
  for (int i = 0; i < 20; ++i) {
    const std::string tool = fmt::format(
        R"({{"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Tool{}"}})", i);
    ASSERT_EQ(hooks_test::exchange_bytes(port, hooks_test::post_hook(tool)),
              hooks_test::kNoContent);
  }
  ASSERT_TRUE(wait_for(ConversationRunState::Running, 2s));
  std::this_thread::sleep_for(hooks::kHookRefreshWindow + 100ms);
  // The bounds follow the rule stated above: one refresh at the first hook and at most one more
  // for the other nineteen.
  EXPECT_GE(refreshes->load(), 1);
  EXPECT_LE(refreshes->load(), 2);
}

}  // namespace
}  // namespace tracking::claude::testing
