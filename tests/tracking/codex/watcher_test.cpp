#include "tracking/codex/watcher.hpp"

#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracking/codex/provider_world.hpp"

namespace tracking::codex::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// Far beyond what anything here takes on a busy machine; waits end as soon
// as what they wait for came.
constexpr milliseconds kGenerousWait{30000};
using test_support::ScopedEnv;
using test_support::TempDir;

// The refresh requests a watcher made, with when they came. The watcher's
// threads may outlive a test's scope, so they share the record.
struct Requests {
  struct Record {
    std::mutex lock;
    std::vector<Clock::time_point> at;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();

  snapshot_store::SnapshotRefresher refresher() const {
    return snapshot_store::SnapshotRefresher(
        [record = record](snapshot_store::RefreshRequest request) {
          EXPECT_TRUE(std::holds_alternative<snapshot_store::Refresh>(request));
          std::lock_guard guard(record->lock);
          record->at.push_back(Clock::now());
        });
  }
  std::size_t count() const {
    std::lock_guard guard(record->lock);
    return record->at.size();
  }
  Clock::time_point at(std::size_t i) const {
    std::lock_guard guard(record->lock);
    return record->at.at(i);
  }
  // Waits until at least `n` came; false after `limit`.
  bool wait_for(std::size_t n, milliseconds limit = kGenerousWait) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (count() >= n) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return count() >= n;
  }
};

platform::WatchEvent modified(std::vector<fs::path> paths) {
  return platform::WatchEvent{platform::WatchEventKind::Modified, std::move(paths)};
}

// The debounce loop alone, fed by hand.
struct Loop {
  TempDir dir;
  fs::path sessions = fs::canonical(dir.path());
  CodexLiveRuntime live;
  Requests requests;
  std::optional<platform::WatchSender> sender;
  std::thread thread;

  // What `queued` gives for the loop's folder waits in the channel before
  // the loop starts.
  explicit Loop(
      const std::function<std::vector<platform::WatchEvent>(const fs::path&)>& queued = {}) {
    auto [tx, rx] = base::make_channel<platform::WatchResult>();
    sender.emplace(std::move(tx));
    if (queued) {
      for (platform::WatchEvent& event : queued(sessions)) sender->send(std::move(event));
    }
    thread = std::thread([rx = std::move(rx), this, refresher = requests.refresher()]() mutable {
      run_debounce_loop(std::move(rx), refresher, kDebounceWindow, sessions, live);
    });
  }
  ~Loop() { finish(); }
  void finish() {
    sender.reset();
    if (thread.joinable()) thread.join();
  }
  void send(platform::WatchEvent event) { sender->send(std::move(event)); }
  fs::path file(const std::string& name) const { return sessions / name; }
};

TEST(CodexSessionsWatcherLoop, AnImmediateRefreshThenAtMostOneDebounced) {
  // Queued before the loop runs, so all of them fall in the first window
  // however slowly this test runs.
  Loop loop([](const fs::path& sessions) {
    return std::vector<platform::WatchEvent>{
        modified({sessions / "a"}), modified({sessions / "b"}),
        modified({sessions / "c", "/elsewhere/x"}),
        modified({"/elsewhere/y"})};  // dropped inside the window
  });
  ASSERT_TRUE(loop.requests.wait_for(2));
  std::this_thread::sleep_for(milliseconds(400));
  loop.finish();
  EXPECT_EQ(loop.requests.count(), 2u);
  const auto paths = loop.live.take_changed_transcript_paths();
  EXPECT_EQ(paths, (std::vector<fs::path>{loop.file("a"), loop.file("b"), loop.file("c"),
                                          "/elsewhere/x"}));
}

TEST(CodexSessionsWatcherLoop, TheWindowDoesNotStretch) {
  // A steady stream, one event every few milliseconds: a window that moved
  // with each event would never close while it lasts; one that does not
  // move brings a refresh every window.
  Loop loop;
  std::size_t sent = 0;
  const auto deadline = Clock::now() + kGenerousWait;
  while (loop.requests.count() < 3 && Clock::now() < deadline) {
    loop.send(modified({loop.file(std::to_string(sent++))}));
    std::this_thread::sleep_for(milliseconds(5));
  }
  loop.finish();
  EXPECT_GE(loop.requests.count(), 3u);
  // Every path of the stream was noted, in order.
  std::vector<fs::path> expected;
  for (std::size_t i = 0; i < sent; ++i) expected.push_back(loop.file(std::to_string(i)));
  EXPECT_EQ(loop.live.take_changed_transcript_paths(), expected);
}

TEST(CodexSessionsWatcherLoop, PathlessAndIrrelevantEvents) {
  Loop loop;
  loop.send(modified({"/elsewhere/x"}));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(loop.requests.count(), 0u);
  loop.send(modified({}));
  ASSERT_TRUE(loop.requests.wait_for(1));
  // An ancestor of the sessions folder counts (its creation, say).
  std::this_thread::sleep_for(milliseconds(300));
  loop.send(modified({loop.sessions.parent_path()}));
  ASSERT_TRUE(loop.requests.wait_for(2));
  loop.finish();
  EXPECT_EQ(loop.requests.count(), 2u);
  EXPECT_TRUE(event_is_relevant(modified({loop.sessions}), loop.sessions));
  EXPECT_FALSE(event_is_relevant(modified({loop.sessions.string() + "x"}), loop.sessions));
  EXPECT_EQ(describe_event(modified({"/a", "/b c"})), R"(kind=Modified paths=["/a", "/b c"])");
}

TEST(CodexSessionsWatcherPoller, ChangedAndNewFilesOnlyNotDeletedOnes) {
  TempDir dir;
  const fs::path day = fs::canonical(dir.path()) / "2026" / "02" / "23";
  fs::create_directories(day);
  const fs::path kept = day / codex_test::rollout_name("000000000001");
  const fs::path gone = day / codex_test::rollout_name("000000000002");
  test_support::write_file(kept, "{}\n");
  test_support::write_file(gone, "{}\n");
  auto [tx, rx] = base::make_channel<platform::WatchResult>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread poller = spawn_rollout_signature_poller(std::move(tx), fs::canonical(dir.path()),
                                                      milliseconds(50), stop);
  std::this_thread::sleep_for(milliseconds(120));
  fs::remove(gone);
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_FALSE(rx.try_recv());
  test_support::write_file(kept, "{}\n{}\n");
  auto event = rx.recv_timeout(kGenerousWait);
  ASSERT_TRUE(event && event->ok());
  EXPECT_EQ(event->value().paths, std::vector<fs::path>{kept});
  stop->store(true);
  poller.join();
}

TEST(CodexSessionsWatcherPoller, ComparesSignaturesAndNeverReportsAVanishedFile) {
  const TranscriptFileSignature old_signature{100, 10};
  const TranscriptFileSignature grown{200, 20};
  const RolloutSignatureMap before{
      {"/s/kept", old_signature}, {"/s/grown", old_signature}, {"/s/gone", old_signature}};
  // "gone" was listed, then deleted before its metadata could be read.
  const RolloutSignatureMap now{{"/s/fresh", grown},
                                {"/s/gone", std::nullopt},
                                {"/s/grown", grown},
                                {"/s/kept", old_signature},
                                {"/s/unreadable", std::nullopt}};
  EXPECT_EQ(changed_rollout_paths(before, now), (std::vector<fs::path>{"/s/fresh", "/s/grown"}));
  EXPECT_TRUE(changed_rollout_paths(now, now).empty());
}

struct ModeCase {
  const char* name;
  platform::WatchMode mode;
};

TEST(CodexSessionsWatcher, ASessionsFolderCreatedAfterTheStart) {
  for (const ModeCase& c : {ModeCase{"native", platform::WatchMode::Native},
                            ModeCase{"polling", platform::WatchMode::Polling}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path home = fs::canonical(dir.path());
    for (int i = 0; i < 20; ++i) fs::create_directories(home / fmt::format("folder{}", i) / "deep");
    const fs::path sessions = home / ".codex" / "sessions";
    CodexLiveRuntime live;
    Requests requests;
    // A folder may be added again when an event and a rescan both reach it;
    // inotify gives the same watch back, so what counts is which folders.
    struct WatchedFolders {
      std::mutex mutex;
      std::set<std::string> paths;
      std::size_t size() {
        std::lock_guard lock(mutex);
        return paths.size();
      }
    };
    auto watches = std::make_shared<WatchedFolders>();
    WatchOptions options;
    options.mode = c.mode;
    options.poll_interval = milliseconds(100);
    options.signature_poll_interval = milliseconds(100);
    options.test_hooks.add_watch = [watches](int fd, const char* path, std::uint32_t mask) {
      {
        std::lock_guard lock(watches->mutex);
        watches->paths.insert(path);
      }
      return ::inotify_add_watch(fd, path, mask);
    };
    auto watcher = CodexSessionsWatcher::watch(sessions, requests.refresher(), live, options);
    ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
    EXPECT_EQ(requests.count(), 1u);  // the start's own refresh
    EXPECT_EQ(watcher->watch_root(), home);
    if (c.mode == platform::WatchMode::Native) {
      EXPECT_EQ(watches->size(), 1u);
    }

    fs::create_directories(sessions);
    const fs::path day = sessions / "2026" / "02" / "23";
    fs::create_directories(day);
    const fs::path rollout = day / codex_test::rollout_name("000000000001");
    test_support::write_file(rollout, "{}\n");
    const auto deadline = Clock::now() + kGenerousWait;
    bool seen = false;
    std::vector<fs::path> paths;
    while (!seen && Clock::now() < deadline) {
      for (fs::path& path : live.take_changed_transcript_paths()) {
        seen = seen || path == rollout;
        paths.push_back(std::move(path));
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(seen);
    // The home's own folders were never watched: root, .codex, sessions and
    // the sessions folder's three new folders at most.
    if (c.mode == platform::WatchMode::Native) {
      std::lock_guard lock(watches->mutex);
      EXPECT_LE(watches->paths.size(), 6u) << fmt::format("{}", fmt::join(watches->paths, ", "));
      for (const std::string& path : watches->paths) {
        EXPECT_EQ(path.find((home / "folder").string()), std::string::npos) << path;
      }
    }
  }
}

TEST(CodexSessionsWatcher, PollingFollowsNoLinkLoop) {
  TempDir dir;
  const fs::path sessions = fs::canonical(dir.path());
  const fs::path day = sessions / "2026" / "02" / "23";
  fs::create_directories(day);
  // A link back up: a walk that followed links would never end.
  fs::create_directory_symlink(sessions, day / "loop");
  CodexLiveRuntime live;
  Requests requests;
  WatchOptions options;
  options.mode = platform::WatchMode::Polling;
  options.poll_interval = milliseconds(100);
  auto watcher = CodexSessionsWatcher::watch(sessions, requests.refresher(), live, options);
  ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
  const fs::path rollout = day / codex_test::rollout_name("000000000003");
  test_support::write_file(rollout, "{}\n");
  const auto deadline = Clock::now() + kGenerousWait;
  bool seen = false;
  while (!seen && Clock::now() < deadline) {
    for (const fs::path& path : live.take_changed_transcript_paths())
      seen = seen || path == rollout;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(seen);
}

TEST(CodexSessionsWatcher, AnEmptyForceVariableStillPolls) {
  TempDir dir;
  ScopedEnv force(kForcePollVariable, "");
  Requests requests;
  auto watcher = CodexSessionsWatcher::watch(dir.path(), requests.refresher(), CodexLiveRuntime());
  ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
  EXPECT_EQ(watcher->mode(), platform::WatchMode::Polling);
}

TEST(CodexSessionsWatcher, AfterADropTheThreadsEnd) {
  TempDir dir;
  Requests requests;
  std::weak_ptr<Requests::Record> token = requests.record;
  {
    auto watcher =
        CodexSessionsWatcher::watch(dir.path(), requests.refresher(), CodexLiveRuntime());
    ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
    requests.record.reset();
    EXPECT_FALSE(token.expired());  // the event loop holds the refresher
  }
  const auto deadline = Clock::now() + kGenerousWait;
  while (!token.expired() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(token.expired());
}

}  // namespace
}  // namespace tracking::codex::watcher
