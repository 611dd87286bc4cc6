// The provider in a real snapshot worker with the real projects watcher, over
// the real transcripts laid out as Claude Code lays them out under a
// temporary home folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider_harness.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/provider/claude_provider.hpp"
#include "tracking/claude/provider/projects_watcher.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::claude::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using domain::session::ProviderSnapshot;
using domain::session::TrackedSession;
using tracking::snapshot_store::SnapshotStore;

constexpr auto kPatience = 20s;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_claude_transcripts());
    home_ = dir_ / "home";
    projects_ = home_ / ".claude" / "projects";
    fs::create_directories(projects_);
    fs::copy(real / test_support::kRealClaudeProjects, projects_, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(projects_)) {
      if (entry.is_regular_file() && entry.path().extension() == ".jsonl") {
        transcripts_.push_back(entry.path());
      }
    }
    ASSERT_GE(transcripts_.size(), 3u);
  }

  // A worker over a fresh provider on `projects_` and the state folder;
  // with `watch`, the projects watcher feeds it.
  void start(bool watch) {
    auto status = std::make_shared<ProjectsWatcherStatus>();
    auto provider = ClaudeProvider::build(
        projects_, live_hook_source(hooks::ClaudeHookRuntime::disabled()), watch ? status : nullptr,
        store::ClaudeConversationStateStore(dir_ / "state"), std::make_shared<NoProcessesProbe>());
    provider->set_audit_interval(300s);
    store_.emplace(SnapshotStore::spawn(std::move(provider), 30s));
    if (watch) {
      auto watcher = watcher::ClaudeProjectsWatcher::watch(projects_, store_->refresher(), 1s,
                                                           status, platform::WatchMode::Native);
      ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
      watcher_.emplace(std::move(*watcher));
    }
  }
  void stop() {
    watcher_.reset();
    store_.reset();
  }

  // The newest snapshot that satisfies `test`, waiting for it.
  provider::SharedSnapshot wait_for(const std::function<bool(const ProviderSnapshot&)>& test,
                                    std::chrono::milliseconds patience = kPatience) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      if (auto snapshot = store_->drain_latest()) {
        latest_ = snapshot;
        if (test(*snapshot)) return snapshot;
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  test_support::TempDir dir_;
  fs::path home_;
  fs::path projects_;
  std::vector<fs::path> transcripts_;
  std::optional<SnapshotStore> store_;
  std::optional<watcher::ClaudeProjectsWatcher> watcher_;
  provider::SharedSnapshot latest_;
};

const TrackedSession* find_session(const ProviderSnapshot& snapshot, const std::string& id) {
  for (const auto& session : snapshot.sessions) {
    if (session.session_id == id) return &session;
  }
  return nullptr;
}

TEST_F(EndToEnd, SessionsAppearFollowAppendsAndComeBackFromTheStore) {
  start(/*watch=*/true);
  auto shown =
      wait_for([&](const ProviderSnapshot& s) { return s.sessions.size() == transcripts_.size(); });
  ASSERT_TRUE(shown) << (latest_ ? latest_->sessions.size() : 0) << " sessions";

  // A line appended to a transcript shows in the next snapshot, soon.
  const fs::path target =
      projects_ / "-home-marco-projects-spotter" / "55604662-cf2a-4331-851a-ec234028f8ca.jsonl";
  const std::string id = "55604662-cf2a-4331-851a-ec234028f8ca";
  const TrackedSession* before = find_session(*shown, id);
  ASSERT_NE(before, nullptr);
  const std::uint64_t messages = before->message_count;
  const auto appended_at = Clock::now();
  append_text(
      target,
      R"({"type":"user","sessionId":")" + id +
          R"(","timestamp":"2030-01-01T00:00:00Z","message":{"role":"user","content":"one more question"}})" +
          "\n");
  auto updated = wait_for([&](const ProviderSnapshot& s) {
    const TrackedSession* session = find_session(s, id);
    return session && session->message_count == messages + 1;
  });
  ASSERT_TRUE(updated);
  EXPECT_LT(Clock::now() - appended_at, 1s);
  EXPECT_EQ(find_session(*updated, id)->last_message_text, "one more question");

  // The worker writes the store at its first maintenance tick (5 s after
  // the last refresh, nothing having been written yet), or once the
  // conversations have been quiet for a minute.
  // The path map is the last file of a write pass, so once it exists no
  // conversation file is still missing.
  const fs::path stored = dir_ / "state" / "conversations" / (id + ".json");
  const fs::path path_map = dir_ / "state" / "indexes" / "transcript-path-map.json";
  auto written = [&] {
    return fs::exists(path_map) && fs::exists(stored) &&
           test_support::read_file(stored).find("one more question") != std::string::npos;
  };
  const auto deadline = Clock::now() + 90s;
  while (!written() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(path_map));
  ASSERT_TRUE(fs::exists(stored));
  ASSERT_NE(test_support::read_file(stored).find("one more question"), std::string::npos);
  // The big conversation with two subagents: its context is its root's
  // window (102,168 tokens by the root's last assistant usage), not the sum
  // with the subagents' (139,534 and 18,893).
  auto big = ClaudeProviderServices().read_conversation(
      dir_ / "state" / "conversations" / "ae4a77f8-aedd-4bc1-888f-c94edc91af04.json");
  ASSERT_TRUE(big.ok() && big->has_value());
  EXPECT_EQ((*big)->nodes.size(), 3u);
  EXPECT_EQ((*big)->current_context_tokens, 102168u);
  stop();

  // Again on the same state folder, without the watcher: the worker's first
  // refresh answers from the store alone.
  start(/*watch=*/false);
  auto restored = wait_for([](const ProviderSnapshot&) { return true; });
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->sessions.size(), transcripts_.size());
  for (const auto& session : restored->sessions) {
    EXPECT_EQ(session.title_source, domain::session::TitleSource::Fallback) << session.session_id;
  }
  const TrackedSession* kept = find_session(*restored, id);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->message_count, messages + 1);
}

}  // namespace
}  // namespace tracking::claude::testing
