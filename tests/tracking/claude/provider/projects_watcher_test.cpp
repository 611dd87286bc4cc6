/*
 * Tests the debounce loop on hand-made events and the whole projects watcher on real folders. A
 * Recorder turns every refresh request into a Received on a channel, stamped with the status's
 * refresh_generation and the time, so tests read requests in order with a timeout. The
 * DebounceLoop fixture runs run_debounce_loop on its own thread with a 200 ms window and feeds it
 * WatchEvents through a channel; dropping the sender ends the loop. ProjectsWatcherModes starts
 * ClaudeProjectsWatcher on a temporary folder, once in Native mode and once in Polling mode.
 */
#include "tracking/claude/provider/projects_watcher.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::WatchEvent;
using platform::WatchEventKind;
using platform::WatchMode;
using test_support::TempDir;
using tracking::claude::ProjectsWatcherStatus;
using tracking::claude::watcher::ClaudeProjectsWatcher;
using tracking::snapshot_store::Refresh;
using tracking::snapshot_store::RefreshPaths;
using tracking::snapshot_store::RefreshRequest;
using tracking::snapshot_store::SnapshotRefresher;

// Generous: CI machines may be slow and loaded.
constexpr auto kPatience = 10s;
// How long a test listens to be fairly sure that nothing more comes.
constexpr auto kQuietSpell = 600ms;

// One refresh request as the recorder saw it, plus when it arrived.
struct Received {
  RefreshRequest request;
  std::uint64_t generation = 0;  // the status's generation when it was handed over
  Clock::time_point at;

  // True only for the plain Refresh alternative.
  bool is_refresh() const { return std::holds_alternative<Refresh>(request); }
  std::vector<fs::path> paths() const {
    // Any request that is not RefreshPaths, a plain refresh included, yields an empty list, so
    // comparing it against an expected path list fails.
    if (const auto* with_paths = std::get_if<RefreshPaths>(&request)) return with_paths->paths;
    return {};
  }
};

// A refresher that records every request with the generation at that moment.
class Recorder {
 public:
  Recorder() : status_(std::make_shared<ProjectsWatcherStatus>()) {
    auto [sender, receiver] = base::make_channel<Received>();
    receiver_.emplace(std::move(receiver));
    auto status = status_;
    // The lambda holds its own copy of the shared status and reads the generation at the moment of
    // the call, so each Received shows whatever the code under test had raised by then.
    refresher_.emplace([sender = std::move(sender), status](RefreshRequest request) {
      sender.send(Received{std::move(request), status->refresh_generation.load(), Clock::now()});
    });
  }

  const SnapshotRefresher& refresher() const { return *refresher_; }
  const std::shared_ptr<ProjectsWatcherStatus>& status() const { return status_; }

  std::optional<Received> next(std::chrono::milliseconds patience = kPatience) {
    // Returns an empty optional when nothing arrives within `patience`.
    return receiver_->recv_timeout(patience);
  }
  // Waits for a request that names `path`, skipping others.
  std::optional<Received> next_naming(const fs::path& path) {
    // A single deadline covers the whole search, so skipped requests cannot stretch the wait past
    // kPatience.
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      auto received = receiver_->recv_until(deadline);
      if (!received) return std::nullopt;
      for (const fs::path& named : received->paths()) {
        if (named == path) return received;
      }
    }
    return std::nullopt;
  }
  // Keeps discarding until one whole spell passes with nothing, so it can take longer than `spell`
  // while requests keep arriving.
  void drain_for(std::chrono::milliseconds spell) {
    while (receiver_->recv_timeout(spell)) {
    }
  }

 private:
  std::shared_ptr<ProjectsWatcherStatus> status_;
  std::optional<base::Receiver<Received>> receiver_;
  std::optional<SnapshotRefresher> refresher_;
};

// The debounce loop on a thread of its own, fed with hand-made events.
class DebounceLoop : public testing::Test {
 protected:
  // The path is never touched on disk: the events are hand-made, and this path only has to match
  // the root the loop compares against.
  DebounceLoop() : projects_("/home/u/.claude/projects") {
    auto [sender, receiver] = base::make_channel<platform::WatchResult>();
    events_.emplace(std::move(sender));
    // Arguments: the event receiver, the recorder's refresher, a 200 ms window, the shared status,
    // the projects root and a default CatchUp.
    thread_ = std::thread(tracking::claude::watcher::run_debounce_loop, std::move(receiver),
                          recorder_.refresher(), std::chrono::nanoseconds(200ms),
                          recorder_.status(), projects_, tracking::claude::watcher::CatchUp{});
  }
  ~DebounceLoop() override {
    // Dropping the sender closes the channel. The loop then returns, so the join below cannot wait
    // forever.
    events_.reset();
    // A test may already have joined the thread itself.
    if (thread_.joinable()) thread_.join();
  }

  Clock::time_point send(WatchEventKind kind, std::vector<fs::path> paths) {
    // The time is taken before sending, so `at - last >= 200ms` measures from no later than the
    // real send.
    const auto at = Clock::now();
    events_->send(WatchEvent{kind, std::move(paths)});
    return at;
  }
  fs::path in_projects(const std::string& relative) const { return projects_ / relative; }

  fs::path projects_;
  Recorder recorder_;
  std::optional<platform::WatchSender> events_;
  std::thread thread_;
};

// Trace: the first event is handed over at once with generation 1. Two more arrive 50 ms later
// inside the window, and one of them names the path twice. All of these collapse into one batch
// with the path once, generation 2, at least 200 ms after the last event.
TEST_F(DebounceLoop, FirstChangeAtOnceThenOneBatchAfterTheLastChange) {
  const fs::path transcript = in_projects("p/abc.jsonl");
  send(WatchEventKind::Modified, {transcript});
  auto immediate = recorder_.next();
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->paths(), std::vector<fs::path>{transcript});
  EXPECT_EQ(immediate->generation, 1u);
  EXPECT_TRUE(recorder_.status()->active.load());

  std::this_thread::sleep_for(50ms);
  send(WatchEventKind::Modified, {transcript});
  const auto last = send(WatchEventKind::Modified, {transcript, transcript});

  auto batch = recorder_.next();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths(), std::vector<fs::path>{transcript});
  EXPECT_EQ(batch->generation, 2u);
  EXPECT_GE(batch->at - last, 200ms);
  // kQuietSpell, 600 ms, outlasts the 200 ms window, so a second batch would have shown up by
  // then.
  EXPECT_FALSE(recorder_.next(kQuietSpell)) << "one batch per window";
}

// Without a second change the window ends with no further request, and the generation stays at the
// 1 the first request raised.
TEST_F(DebounceLoop, ALoneChangeClosesItsWindowSilently) {
  send(WatchEventKind::Modified, {in_projects("p/abc.jsonl")});
  ASSERT_TRUE(recorder_.next());
  EXPECT_FALSE(recorder_.next(kQuietSpell));
  EXPECT_EQ(recorder_.status()->refresh_generation.load(), 1u);
}

// A subagent's first change is reported under its own path. A change to the root falling into the
// window the subagent opened joins the same batch, which lists the root first and then the agent.
TEST_F(DebounceLoop, SubagentFilesGroupUnderTheirRoot) {
  const fs::path agent = in_projects("p/abc/subagents/agent-1.jsonl");
  const fs::path root = in_projects("p/abc.jsonl");
  send(WatchEventKind::Modified, {agent});
  auto immediate = recorder_.next();
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->paths(), std::vector<fs::path>{agent}) << "the hint is the file itself";

  // The root's change falls in the window the subagent opened.
  send(WatchEventKind::Modified, {root});
  send(WatchEventKind::Modified, {agent});
  auto batch = recorder_.next();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths(), (std::vector<fs::path>{root, agent}));
  EXPECT_FALSE(recorder_.next(kQuietSpell));
}

// One event naming files of two conversations gives one request for each. Their arrival order is
// not fixed, so the lists are sorted before comparing.
TEST_F(DebounceLoop, OneEventForTwoConversationsRefreshesEach) {
  const fs::path first = in_projects("p/one.jsonl");
  const fs::path second = in_projects("q/two/subagents/agent-x.jsonl");
  send(WatchEventKind::Modified, {first, second});
  std::vector<std::vector<fs::path>> seen;
  for (int i = 0; i < 2; ++i) {
    auto received = recorder_.next();
    ASSERT_TRUE(received);
    seen.push_back(received->paths());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::vector<fs::path>>{{first}, {second}}));
}

// Each case is an event that cannot be placed under a single conversation. One stray non-jsonl
// file is enough to spoil the whole event, and so are an empty path list or a Rescan. Such an
// event throws away the open window with its gathered path and yields exactly two plain refreshes.
TEST_F(DebounceLoop, UnplaceableChangesResetEveryWindow) {
  struct Case {
    const char* name;
    WatchEventKind kind;
    std::vector<fs::path> paths;
  } cases[] = {
      {"new project folder", WatchEventKind::Created, {in_projects("p")}},
      {"mixed with a transcript",
       WatchEventKind::Created,
       {in_projects("p/abc.jsonl"), in_projects("p/notes.txt")}},
      {"the projects folder itself", WatchEventKind::Removed, {projects_}},
      {"an ancestor", WatchEventKind::Created, {"/home/u/.claude"}},
      {"lost events", WatchEventKind::Rescan, {projects_}},
      {"no paths at all", WatchEventKind::Modified, {}},
  };
  // All cases run one after another on the same loop. The quiet spell at the end of each case
  // outlasts the window, so the next case starts with no window open and gets an immediate request
  // for its first change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An open window that gathered a path...
    const fs::path open = in_projects("open/session.jsonl");
    send(WatchEventKind::Modified, {open});
    ASSERT_TRUE(recorder_.next());
    send(WatchEventKind::Modified, {open});

    // ...is dropped with what it gathered; two plain refreshes instead.
    send(c.kind, c.paths);
    for (int i = 0; i < 2; ++i) {
      auto received = recorder_.next();
      ASSERT_TRUE(received);
      EXPECT_TRUE(received->is_refresh()) << i;
    }
    EXPECT_FALSE(recorder_.next(kQuietSpell));
  }
}

// "projects-old" begins with the same characters as the projects path but lies outside it. Neither
// event gives a request, and the generation stays 0.
TEST_F(DebounceLoop, ChangesBesideTheProjectsFolderAreIgnored) {
  send(WatchEventKind::Modified, {"/home/u/.claude/history.jsonl", "/home/u/other/x.jsonl"});
  send(WatchEventKind::Modified, {"/home/u/.claude/projects-old/p/abc.jsonl"});
  EXPECT_FALSE(recorder_.next(kQuietSpell));
  EXPECT_EQ(recorder_.status()->refresh_generation.load(), 0u);
}

// The error goes to stderr in the form "filesystem watcher error: <context>: <message>". The loop
// then carries on, and the next event is handled as usual.
TEST_F(DebounceLoop, WatcherErrorsAreReportedAndPassedOver) {
  testing::internal::CaptureStderr();
  events_->send(base::Error("inotify went away").context("polling /x"));
  const fs::path transcript = in_projects("p/abc.jsonl");
  send(WatchEventKind::Modified, {transcript});
  auto received = recorder_.next();
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->paths(), std::vector<fs::path>{transcript});
  EXPECT_NE(printed.find("filesystem watcher error: polling /x: inotify went away\n"),
            std::string::npos)
      << printed;
}

// A channel closed while a window holds a gathered path still gets that batch, no sooner than 200
// ms after the last change.
TEST_F(DebounceLoop, ClosingTheChannelStillSendsWhatAnOpenWindowGathered) {
  const fs::path transcript = in_projects("p/abc.jsonl");
  send(WatchEventKind::Modified, {transcript});
  ASSERT_TRUE(recorder_.next());
  const auto last = send(WatchEventKind::Modified, {transcript});
  events_.reset();  // the file watcher is gone

  auto batch = recorder_.next();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths(), std::vector<fs::path>{transcript});
  EXPECT_GE(batch->at - last, 200ms);
  // No reset is needed first: the loop returned once its channel closed.
  thread_.join();  // and the loop ends by itself
}

// ---------------------------------------------------------------------------
// The whole watcher on a real folder, in both modes.

void append(const fs::path& path, const std::string& text) {
  // Append and binary mode write the bytes unchanged at the end of the file. Closing the stream at
  // the end of scope flushes them, so the watcher can see the change.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

class ProjectsWatcherModes : public testing::TestWithParam<WatchMode> {
 protected:
  base::Result<ClaudeProjectsWatcher> watch(const fs::path& projects) {
    return ClaudeProjectsWatcher::watch(projects, recorder_.refresher(), 50ms, recorder_.status(),
                                        GetParam());
  }
  // The plain refresh that every start sends, which counts no generation.
  void expect_start_refresh() {
    auto start = recorder_.next();
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->is_refresh());
    // The start refresh comes before any change, so the generation is still 0.
    EXPECT_EQ(start->generation, 0u);
    EXPECT_TRUE(recorder_.status()->active.load());
  }

  TempDir dir_;
  Recorder recorder_;
};

// Against a real file, the first append is reported at once with generation 1. A second append
// inside the window becomes one batch, no sooner than 200 ms after it, and nothing follows.
TEST_P(ProjectsWatcherModes, AnAppendedLineIsReportedAtOnceAndOnceMoreAfterTheWindow) {
  const fs::path projects = dir_ / "projects";
  const fs::path transcript = projects / "p" / "abc.jsonl";
  fs::create_directories(transcript.parent_path());
  test_support::write_file(transcript, "{\"type\":\"user\"}\n");

  auto watcher = watch(projects);
  ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
  EXPECT_EQ(watcher->mode(), GetParam());
  expect_start_refresh();

  append(transcript, "{\"type\":\"assistant\"}\n");
  auto immediate = recorder_.next();
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->paths(), std::vector<fs::path>{transcript});
  EXPECT_EQ(immediate->generation, 1u);

  // More lines while the window is open: gathered into one batch that comes
  // no sooner than 200 ms after the last of them.
  append(transcript, "{\"type\":\"assistant\"}\n");
  const auto last = Clock::now();
  auto batch = recorder_.next();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths(), std::vector<fs::path>{transcript});
  EXPECT_GE(batch->at - last, 200ms);
  EXPECT_FALSE(recorder_.next(kQuietSpell));
}

// The folders and the file appear before the watcher could have added watches on the new folders,
// yet the file is still reported. next_naming passes over other requests on the way, such as those
// for the created folders.
TEST_P(ProjectsWatcherModes, AFolderCreatedAndWrittenAtOnceIsNotMissed) {
  const fs::path projects = dir_ / "projects";
  fs::create_directories(projects / "p");
  auto watcher = watch(projects);
  ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
  expect_start_refresh();

  const fs::path agent = projects / "p" / "abc" / "subagents" / "agent-1.jsonl";
  fs::create_directories(agent.parent_path());
  test_support::write_file(agent, "{}\n");
  EXPECT_TRUE(recorder_.next_naming(agent));

  // The new folders are watched from now on.
  recorder_.drain_for(kQuietSpell);
  append(agent, "{}\n");
  EXPECT_TRUE(recorder_.next_naming(agent));
}

// inotify watches held by this process, from the kernel's own accounts.
std::size_t inotify_watch_count() {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 only matches at the start, so this is a prefix test.
      if (line.rfind("inotify wd:", 0) == 0) ++count;
    }
  }
  return count;
}

// Only part of the projects path exists at the start. In Native mode, the 40 nested folders under
// home must not raise the watch count above 2.
TEST_P(ProjectsWatcherModes, AProjectsFolderCreatedAfterTheStartIsWatched) {
  const fs::path home = dir_ / "home";
  // A home folder with many folders, which must not all be watched.
  fs::path deep = home / "deep";
  for (int i = 0; i < 40; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  const fs::path projects = home / ".claude" / "projects";
  auto watcher = watch(projects);
  ASSERT_TRUE(watcher.ok()) << watcher.error().chain();
  expect_start_refresh();
  if (GetParam() == WatchMode::Native) {
    EXPECT_LE(inotify_watch_count(), 2u);
  }

  // Beside the chain: no hints. (Polling sees the home folder's own time
  // change, a change to an ancestor, which asks for a plain refresh.)
  test_support::write_file(home / "notes.txt", "x");
  fs::create_directories(home / "elsewhere");
  test_support::write_file(home / "elsewhere" / "abc.jsonl", "{}\n");
  // Reads until a quiet spell passes. Every request in that time must be a plain refresh: none may
  // carry a path hint.
  while (auto received = recorder_.next(kQuietSpell)) {
    EXPECT_TRUE(received->is_refresh()) << received->paths().front();
  }

  // The whole chain at once, with a transcript in it.
  const fs::path transcript = projects / "p" / "abc.jsonl";
  fs::create_directories(transcript.parent_path());
  test_support::write_file(transcript, "{}\n");
  // The missing folders and the transcript appear together, and the transcript is still reported.
  EXPECT_TRUE(recorder_.next_naming(transcript));
  // home, .claude, projects and p.
  if (GetParam() == WatchMode::Native) {
    EXPECT_LE(inotify_watch_count(), 5u);
  }

  recorder_.drain_for(kQuietSpell);
  append(transcript, "{}\n");
  EXPECT_TRUE(recorder_.next_naming(transcript));
}

// With a relative path none of whose parts exist, the start fails with "watching <path>" and the
// status is never marked active.
TEST_P(ProjectsWatcherModes, StartFailsOnlyWhenNothingOfThePathExists) {
  auto watcher = ClaudeProjectsWatcher::watch("relative-nowhere/projects", recorder_.refresher(),
                                              50ms, recorder_.status(), GetParam());
  ASSERT_FALSE(watcher.ok());
  EXPECT_EQ(watcher.error().message(), "watching relative-nowhere/projects");
  EXPECT_FALSE(recorder_.status()->active.load());
}

INSTANTIATE_TEST_SUITE_P(BothModes, ProjectsWatcherModes,
                         testing::Values(WatchMode::Native, WatchMode::Polling),
                         [](const auto& info) {
                           // Gives the parameterised tests readable "Native" and "Polling"
                           // suffixes.
                           return info.param == WatchMode::Native ? "Native" : "Polling";
                         });

// The variable is set to "0", a value that might read as false, and polling is still forced. watch
// is called without a mode here.
TEST(ProjectsWatcherEnvironment, AnyValueOfTheSwitchForcesPolling) {
  TempDir dir;
  Recorder recorder;
  test_support::ScopedEnv force(tracking::claude::watcher::kForcePollVariable, "0");
  auto watcher =
      ClaudeProjectsWatcher::watch(dir.path(), recorder.refresher(), 1s, recorder.status());
  ASSERT_TRUE(watcher.ok());
  EXPECT_EQ(watcher->mode(), WatchMode::Polling);
}

}  // namespace
