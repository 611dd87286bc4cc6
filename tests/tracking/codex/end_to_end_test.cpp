// The Codex provider as the application runs it: the six real rollouts in a
// home's ~/.codex/sessions, no `codex` program, the provider in a snapshot
// worker woken by the real sessions watcher.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/watcher.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using domain::session::TrackedSession;
using test_support::ScopedEnv;
using test_support::TempDir;

// Processes whose parent is this one.
std::size_t child_processes() {
  std::size_t count = 0;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The last ')' ends the command name; close + 4 skips ')', a space, the one-letter state and a
    // space, which puts `start` on the parent pid.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // ") S ppid ..."
    std::size_t start = close + 4;
    const std::size_t end = stat.find(' ', start);
    if (end != std::string::npos && stat.substr(start, end - start) == self) ++count;
  }
  return count;
}

// Expected figures for one rollout, matched by the tail of its session id.
struct Figures {
  const char* tail;
  std::uint64_t total_tokens;
  std::uint64_t messages;
};

// Counted from the files by a separate script (as in the rollout tests).
const Figures kNewestFirst[] = {
    {"4079fe9726a9", 33'944'484, 293}, {"bda6a9c575ff", 299'496, 7},
    {"95445d84846a", 6'777'923, 59},   {"7738fc5ab61a", 7'240'100, 48},
    {"f30553347322", 34'900, 2},       {"7fad920aa6f9", 1'766'028, 18},
};

TEST(CodexEndToEnd, RealRolloutsThroughTheWorkerAndTheWatcher) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_codex_rollouts());
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path sessions = home / ".codex" / "sessions";
  const fs::path day = sessions / "2026" / "02" / "23";
  fs::create_directories(day);
  fs::copy(real / test_support::kRealCodexDay, day);
  // PATH holds only an empty folder, so no `codex` program can be found; this is why the status
  // must read NotInstalled at the end.
  fs::create_directories(dir.path() / "empty-bin");
  ScopedEnv home_variable("HOME", home.string());
  ScopedEnv path_variable("PATH", (dir.path() / "empty-bin").string());
  // With both overrides unset, the sessions folder comes from HOME as HOME/.codex/sessions, which
  // is where the copies were put.
  ScopedEnv sessions_variable("CODEX_SESSIONS_DIR", std::nullopt);
  ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  ScopedEnv force("PELORIN_FORCE_POLL_CODEX_WATCHER", std::nullopt);
  // The baseline is taken before anything starts, so the final comparison shows that neither the
  // provider nor the watcher left a process behind.
  const std::size_t children_before = child_processes();

  CodexLiveRuntime live;
  auto provider = CodexProvider::with_live_runtime(live);
  // The status is read before the provider is moved into the store, because `provider` is empty
  // after the move.
  auto status = provider->app_server_status();
  auto store = snapshot_store::SnapshotStore::spawn(std::move(provider), std::chrono::seconds(30));
  // The store must exist before its refresher can be handed to the live runtime, so this wiring
  // comes after spawn.
  live.set_refresher(store.refresher());
  auto sessions_dir = CodexProvider::sessions_dir_from_environment();
  ASSERT_TRUE(sessions_dir.ok());
  auto watcher = watcher::CodexSessionsWatcher::watch(*sessions_dir, store.refresher(), live);
  ASSERT_TRUE(watcher.ok()) << watcher.error().chain();

  // Generous for a busy machine, yet short of the worker's own poll: only
  // the watcher can bring a change in time.
  constexpr std::chrono::seconds kWatcherWait{20};
  // Keeps the newest snapshot seen so far, because drain_latest returns nothing when no new
  // snapshot has arrived.
  domain::session::SharedSnapshot latest;
  const auto wait_for =
      [&](const std::function<bool(const domain::session::ProviderSnapshot&)>& done,
          std::chrono::milliseconds limit) {
        // Polls every 10 ms until `done` holds for the latest snapshot or the limit passes.
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
          if (auto snapshot = store.drain_latest()) latest = snapshot;
          if (latest && done(*latest)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
      };
  ASSERT_TRUE(
      wait_for([](const auto& s) { return s.sessions.size() == 6; }, std::chrono::seconds(10)));
  EXPECT_TRUE(latest->warnings.empty());
  // Sessions must come newest first, in the same order as kNewestFirst.
  for (std::size_t i = 0; i < 6; ++i) {
    const TrackedSession& session = latest->sessions[i];
    SCOPED_TRACE(session.session_id);
    EXPECT_TRUE(session.session_id.ends_with(kNewestFirst[i].tail));
    EXPECT_EQ(session.total_tokens, kNewestFirst[i].total_tokens);
    EXPECT_EQ(session.message_count, kNewestFirst[i].messages);
  }

  // One more prompt in one rollout.
  const fs::path small =
      day / "rollout-2026-02-23T13-19-38-019c8a70-dda7-7f33-98ea-f30553347322.jsonl";
  // The appended event is dated after every other rollout, so that session must move to index 0
  // and its message count must rise from 2 to 3.
  std::ofstream(small, std::ios::app)
      << R"({"timestamp":"2026-02-24T13:00:00.000Z","type":"event_msg","payload":{"type":"user_message","message":"one more"}})"
      << "\n";
  EXPECT_TRUE(wait_for(
      [](const auto& s) {
        return !s.sessions.empty() && s.sessions[0].session_id.ends_with("f30553347322") &&
               s.sessions[0].message_count == 3;
      },
      kWatcherWait));

  // A new day begins.
  const fs::path next_day = sessions / "2026" / "02" / "25";
  fs::create_directories(next_day);
  fs::copy_file(
      small, next_day / "rollout-2026-02-25T09-00-00-019c9999-0000-7000-8000-000000000001.jsonl");
  // A file in a folder created after the watch began must still be found, which raises the count
  // from 6 to 7.
  EXPECT_TRUE(wait_for([](const auto& s) { return s.sessions.size() == 7; }, kWatcherWait));
  EXPECT_TRUE(latest->warnings.empty());
  EXPECT_EQ(status->state.load(), CodexAppServerState::NotInstalled);
  EXPECT_EQ(child_processes(), children_before);
}

}  // namespace
}  // namespace tracking::codex
