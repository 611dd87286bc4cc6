/*
 * Tests the snapshot store. It covers how refresh commands are merged in a burst, how refresher
 * copies turn requests into commands, and how the background worker started by
 * SnapshotStore::spawn loads its provider, publishes changed snapshots, schedules polls and
 * maintenance, and ends. The worker owns a scripted provider whose calls arrive in order on a
 * CallRecorder. With gated loads, each load blocks until the test replies, so a test can step the
 * worker one load at a time. Every worker test finishes by dropping the store and waiting for the
 * provider's Dropped call, which shows the worker let go of it. Trace tests run in a re-executed
 * child process and compare standard error with measured durations normalised.
 */
#include "tracking/snapshot_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tracking/scripted_provider.hpp"

namespace tracking::snapshot_store {
namespace {

using namespace std::chrono_literals;
using domain::session::ProviderSnapshot;
using domain::session::TrackedSession;
using testing::ElementsAre;
using tracking::test::CallRecorder;
using tracking::test::Clock;
using tracking::test::path_texts;
using tracking::test::ProviderCall;
using tracking::test::ScriptedChild;
using tracking::test::ScriptedOptions;
using Kind = ProviderCall::Kind;

// Long enough that the fallback poll never fires during a test that does not
// ask for it.
constexpr auto kNeverPoll = std::chrono::hours(1);

// Builds sessions that carry only ids. generated_second lets two snapshots differ only in
// generated_at, which the worker ignores when deciding whether to publish.
SharedSnapshot snapshot(std::vector<std::string> ids, std::vector<std::string> warnings = {},
                        int generated_second = 0) {
  ProviderSnapshot s;
  s.generated_at = base::OffsetDateTime::from_calendar(2026, 2, 2, 10, 0, generated_second).value();
  for (auto& id : ids) {
    TrackedSession session;
    session.session_id = std::move(id);
    s.sessions.push_back(std::move(session));
  }
  s.warnings = std::move(warnings);
  return std::make_shared<const ProviderSnapshot>(std::move(s));
}

// Drops the store and checks that the worker ends: it drops its provider.
void expect_worker_ends_after_drop(std::optional<SnapshotStore>& store, ScriptedChild& child,
                                   CallRecorder& recorder) {
  // Dropping the store makes the worker stop. The reply that follows unblocks a gated load that
  // would otherwise wait forever for an answer.
  store.reset();
  child.reply(SharedSnapshot{});  // releases a gated load, if one is waiting
  // Loads that start before the worker notices the drop are answered until the provider's
  // destructor reports Dropped.
  while (true) {
    ProviderCall call = recorder.next_call();
    if (call.kind == Kind::Dropped) return;
    if (call.kind == Kind::Load) child.reply(SharedSnapshot{});
    // Leaves once any assertion has failed instead of looping on.
    if (testing::Test::HasFailure()) return;
  }
}

// record folds one command into a burst. Path lists are concatenated, duplicates included. The
// last limit wins (100, then 50, gives 50). An audit sets a flag. Every command except Stop adds
// one to count. A limit of 0 is raised to 1.
TEST(DrainedRefreshCommands, MergesABurst) {
  DrainedRefreshCommands drained;
  drained.record(RefreshPaths{{"/p/a.jsonl", "/p/b.jsonl"}});
  drained.record(SetRecentSessionLimit{100});
  drained.record(RepairAudit{});
  drained.record(SetRecentSessionLimit{50});
  drained.record(Refresh{});
  drained.record(RefreshPaths{{"/p/a.jsonl"}});
  EXPECT_EQ(drained.count, 6u);
  EXPECT_THAT(path_texts(drained.refresh_paths),
              ElementsAre("/p/a.jsonl", "/p/b.jsonl", "/p/a.jsonl"));
  EXPECT_EQ(drained.recent_limit, 50u);
  EXPECT_TRUE(drained.repair_audit);
  EXPECT_FALSE(drained.stop);
  drained.record(Stop{});
  EXPECT_TRUE(drained.stop);
  EXPECT_EQ(drained.count, 6u);  // Stop is not counted

  DrainedRefreshCommands zero;
  zero.record(SetRecentSessionLimit{0});
  EXPECT_EQ(zero.recent_limit, 1u);
}

// drain_refresh_commands records the command that woke the worker and then everything already
// queued, without waiting. When every sender is gone, it sets stop after taking whatever remained
// in the queue.
TEST(DrainedRefreshCommands, DrainTakesWhatIsWaitingAndNoticesAClosedQueue) {
  auto [sender, receiver] = base::make_channel<Command>();
  sender.send(RefreshPaths{{"/x"}});
  sender.send(RepairAudit{});
  // The starting Refresh plus the two queued commands gives a count of 3.
  DrainedRefreshCommands open = drain_refresh_commands(Refresh{}, receiver);
  EXPECT_EQ(open.count, 3u);
  EXPECT_TRUE(open.repair_audit);
  EXPECT_FALSE(open.stop);

  sender.send(Refresh{});
  { auto gone = std::move(sender); }
  DrainedRefreshCommands closed = drain_refresh_commands(Refresh{}, receiver);
  // Counts the starting Refresh and the one still queued; the closed queue sets stop but adds
  // nothing to count.
  EXPECT_EQ(closed.count, 2u);
  EXPECT_TRUE(closed.stop);
}

// Copies of a refresher invoke the same callback. to_command maps each request to the Command of
// the same kind, kept in call order.
TEST(SnapshotRefresher, CopiesShareOneCallbackAndRequestsBecomeCommands) {
  std::vector<Command> seen;
  SnapshotRefresher refresher(
      [&seen](RefreshRequest request) { seen.push_back(to_command(std::move(request))); });
  SnapshotRefresher copy = refresher;
  refresher(Refresh{});
  copy(RefreshPaths{{"/a"}});
  copy(SetRecentSessionLimit{4});
  refresher(RepairAudit{});
  EXPECT_THAT(seen, ElementsAre(Command{Refresh{}}, Command{RefreshPaths{{"/a"}}},
                                Command{SetRecentSessionLimit{4}}, Command{RepairAudit{}}));
}

// Holds the recorder, the test's ends of the child's script, and the store. child_ and store_ are
// optional so a test can spawn more than once or drop the store early.
class SnapshotWorker : public testing::Test {
 protected:
  void spawn(ScriptedOptions options, std::chrono::nanoseconds poll_interval) {
    child_.emplace(recorder_.make(std::move(options)));
    // The provider moves into the worker; afterwards child_ holds only the reply senders.
    store_.emplace(SnapshotStore::spawn(std::move(child_->provider), poll_interval));
  }
  void TearDown() override {
    // Every test leaves no worker behind.
    if (store_) expect_worker_ends_after_drop(store_, *child_, recorder_);
  }
  // Asks for a refresh and waits until the worker has started it, which
  // proves everything before it was handled.
  void refresh_and_wait_for_load() {
    store_->send(Refresh{});
    recorder_.expect_call(Kind::Load);
  }

  CallRecorder recorder_;
  std::optional<ScriptedChild> child_;
  std::optional<SnapshotStore> store_;
};

// The worker loads once at spawn, and while that gated load is held, drain_latest has nothing.
// Replying and then waiting for the next load ensures the reply was handled. The published value
// is the very pointer the child returned.
TEST_F(SnapshotWorker, RefreshesAtOnceAndPublishesTheSameSharedSnapshot) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  EXPECT_EQ(store_->drain_latest(), nullptr);
  SharedSnapshot first = snapshot({"a"});
  child_->reply(first);
  refresh_and_wait_for_load();
  EXPECT_EQ(store_->drain_latest(), first);  // the very object, not a copy
  EXPECT_EQ(store_->drain_latest(), nullptr);
}

// While the first gated load is held, four requests queue up. Once it returns, the worker drains
// them as one burst: a single Paths call with all six paths in send order, then a single Load, and
// no call for each request.
TEST_F(SnapshotWorker, BurstOfCommandsCostsOneRefresh) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  SnapshotRefresher refresher = store_->refresher();
  refresher(RefreshPaths{{"/p/1", "/p/2"}});
  refresher(RefreshPaths{{"/p/3", "/p/4"}});
  store_->send(RefreshPaths{{"/p/5", "/p/6"}});
  refresher(Refresh{});
  // Releases the initial load so the worker drains the queue.
  child_->reply(SharedSnapshot{});

  ProviderCall paths = recorder_.expect_call(Kind::Paths);
  EXPECT_THAT(path_texts(paths.paths), ElementsAre("/p/1", "/p/2", "/p/3", "/p/4", "/p/5", "/p/6"));
  recorder_.expect_call(Kind::Load);
  // Nothing else: the next call is the one the test asks for now.
  child_->reply(SharedSnapshot{});
  refresher(SetRecentSessionLimit{9});
  EXPECT_EQ(recorder_.expect_call(Kind::Limit).limit, 9u);
}

// Within one burst only the last limit is passed on: 100 then 50 gives 50. A limit of 0 arrives as
// 1. The provider sees the limit before the audit, and both before the load.
TEST_F(SnapshotWorker, LimitsAreClampedAndTheLastOfABurstWins) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  store_->send(SetRecentSessionLimit{100});
  store_->send(SetRecentSessionLimit{50});
  child_->reply(SharedSnapshot{});
  EXPECT_EQ(recorder_.expect_call(Kind::Limit).limit, 50u);
  recorder_.expect_call(Kind::Load);

  store_->send(SetRecentSessionLimit{0});
  store_->send(RepairAudit{});
  child_->reply(SharedSnapshot{});
  EXPECT_EQ(recorder_.expect_call(Kind::Limit).limit, 1u);
  recorder_.expect_call(Kind::Audit);
  recorder_.expect_call(Kind::Load);
}

// A Stop in the middle of a burst does not drop the hints around it. The paths, limit and audit
// queued before and after Stop still reach the provider, but the worker then ends without the
// burst's load.
TEST_F(SnapshotWorker, StopInsideABurstStillPassesOnTheBurstThenEnds) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  SnapshotRefresher refresher = store_->refresher();
  refresher(RefreshPaths{{"/p/a"}});
  refresher(SetRecentSessionLimit{3});
  store_->send(Stop{});
  refresher(RepairAudit{});
  refresher(Refresh{});
  // Releases the initial load; the worker then drains the whole queue, Stop included.
  child_->reply(SharedSnapshot{});

  EXPECT_THAT(path_texts(recorder_.expect_call(Kind::Paths).paths), ElementsAre("/p/a"));
  EXPECT_EQ(recorder_.expect_call(Kind::Limit).limit, 3u);
  recorder_.expect_call(Kind::Audit);
  recorder_.expect_call(Kind::Dropped);  // ended without refreshing

  // A store and refresher whose worker has gone take requests quietly.
  refresher(Refresh{});
  // The store still accepts a send after its worker has ended, and drain_latest returns null.
  store_->send(Refresh{});
  EXPECT_EQ(store_->drain_latest(), nullptr);
  // Reset here so that TearDown skips its drop check, because this test already consumed the
  // Dropped call.
  store_.reset();
}

// Publishing compares content, not pointers: the sessions in order and the warnings. A difference
// in generated_at alone does not count as a change.
TEST_F(SnapshotWorker, PublishesOnlyWhatTheUserWouldSeeChange) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  SharedSnapshot first = snapshot({"a", "b"}, {"w"}, 1);
  child_->reply(first);
  refresh_and_wait_for_load();
  EXPECT_EQ(store_->drain_latest(), first);

  // Equal but for generated_at: not sent.
  child_->reply(snapshot({"a", "b"}, {"w"}, 2));
  refresh_and_wait_for_load();
  // The reply with equal content was not published, so there is nothing to drain.
  EXPECT_EQ(store_->drain_latest(), nullptr);

  // A warning alone is a change.
  SharedSnapshot warned = snapshot({"a", "b"}, {"x"}, 3);
  child_->reply(warned);
  refresh_and_wait_for_load();
  EXPECT_EQ(store_->drain_latest(), warned);

  // So is the order of the sessions.
  SharedSnapshot reordered = snapshot({"b", "a"}, {"x"}, 4);
  child_->reply(reordered);
  refresh_and_wait_for_load();
  EXPECT_EQ(store_->drain_latest(), reordered);
}

// drain_latest holds only the newest published snapshot. An earlier one that was never read is
// replaced, not queued.
TEST_F(SnapshotWorker, DrainLatestKeepsOnlyTheNewest) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  child_->reply(snapshot({"a"}));
  refresh_and_wait_for_load();
  SharedSnapshot second = snapshot({"a", "b"});
  child_->reply(second);
  refresh_and_wait_for_load();
  EXPECT_EQ(store_->drain_latest(), second);
  EXPECT_EQ(store_->drain_latest(), nullptr);
}

// A provider error publishes nothing and keeps the last published snapshot as the baseline for
// later comparisons.
TEST_F(SnapshotWorker, FailedRefreshKeepsThePreviousSnapshotInForce) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  SharedSnapshot first = snapshot({"a"});
  child_->reply(first);
  refresh_and_wait_for_load();
  child_->reply(base::Error("gone").context("reading transcript"));
  refresh_and_wait_for_load();
  // first was never drained, and the failed refresh neither replaced nor cleared it.
  EXPECT_EQ(store_->drain_latest(), first);
  // Still compared against the snapshot before the failure.
  child_->reply(snapshot({"a"}, {}, 9));
  refresh_and_wait_for_load();
  EXPECT_EQ(store_->drain_latest(), nullptr);
}

// Without maintenance and without queued replies, each ungated load returns null at once, so the
// poll interval is the worker's only wake-up and loads come at least 60 ms apart.
TEST_F(SnapshotWorker, FallbackPollWithoutMaintenance) {
  constexpr auto poll = 60ms;
  spawn(ScriptedOptions(), poll);
  Clock::time_point previous = recorder_.expect_call(Kind::Load).at;
  for (int i = 0; i < 3; ++i) {
    // Only loads, each a full poll interval after the one before.
    Clock::time_point next = recorder_.expect_call(Kind::Load).at;
    EXPECT_GE(next - previous, poll);
    previous = next;
  }
}

// A provider that asks to be loaded again sooner than the poll is loaded
// then; one that asks at once still leaves the worker a pause, and one that
// asks later than the poll is loaded at the poll.
TEST_F(SnapshotWorker, LoadsAgainWhenTheProviderAsksBeforeThePoll) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds poll;
    std::chrono::nanoseconds asked;
    std::chrono::nanoseconds least_gap;
  };
  // Each case gives the poll interval, the delay next_load_after returns, and the least expected
  // gap between loads. A zero request expects the worker's floor kLeastWaitForAskedLoad, not zero.
  const Case cases[] = {
      {"asked sooner than the poll", std::chrono::hours(1), 50ms, 50ms},
      {"asked at once", std::chrono::hours(1), 0ms, provider::kLeastWaitForAskedLoad},
      {"asked later than the poll", 80ms, std::chrono::hours(2), 80ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spawn(ScriptedOptions().asking_for_a_load_after(c.asked), c.poll);
    Clock::time_point previous = recorder_.expect_call(Kind::Load).at;
    for (int i = 0; i < 2; ++i) {
      const Clock::time_point next = recorder_.expect_call(Kind::Load).at;
      EXPECT_GE(next - previous, c.least_gap);
      previous = next;
    }
    // Ends this case's worker before the next spawn replaces child_ and store_. It leaves store_
    // empty, so TearDown skips the last case.
    expect_worker_ends_after_drop(store_, *child_, recorder_);
  }
}

// With maintenance every 50 ms and polls every 250 ms, every quiet poll interval must contain at
// least one maintenance, and a maintenance that directly follows a load must wait the full 50 ms
// from that load.
TEST_F(SnapshotWorker, MaintenanceRunsInQuietStretchesAndEveryRefreshRestartsItsWait) {
  constexpr auto poll = 250ms;
  constexpr auto maintenance = 50ms;
  // Maintenance is scheduled from the clock read just before the previous
  // maintenance call, so consecutive calls may come a hair under the interval.
  constexpr auto slack = 5ms;
  spawn(ScriptedOptions().maintained_every(maintenance), poll);
  ProviderCall previous = recorder_.expect_call(Kind::Load);
  Clock::time_point last_load = previous.at;
  int loads = 1;
  int maintenance_since_load = 0;
  // Watches the three polls that follow the initial load.
  while (loads < 4 && !HasFailure()) {
    ProviderCall call = recorder_.next_call();
    if (call.kind == Kind::Load) {
      EXPECT_GE(call.at - last_load, poll);
      EXPECT_GE(maintenance_since_load, 1) << "no maintenance in a quiet poll interval";
      last_load = call.at;
      maintenance_since_load = 0;
      ++loads;
    } else {
      ASSERT_EQ(call.kind, Kind::Maintenance);
      // The gap rule depends on the call before: after a load the full interval is required, after
      // another maintenance the interval less the slack.
      if (previous.kind == Kind::Load) {
        EXPECT_GE(call.at - previous.at, maintenance) << "a refresh must restart the wait";
      } else {
        EXPECT_GE(call.at - previous.at, maintenance - slack);
      }
      ++maintenance_since_load;
    }
    previous = call;
  }

  // An explicit refresh restarts the wait too, and a failed maintenance
  // leaves the schedule running.
  child_->reply_maintenance(base::Error("disk full"));
  store_->send(Refresh{});
  ProviderCall load = recorder_.next_call();
  while (load.kind != Kind::Load && !HasFailure()) load = recorder_.next_call();
  ProviderCall after = recorder_.expect_call(Kind::Maintenance);
  // The refresh's load restarts the maintenance wait: the next maintenance comes a full interval
  // later, and another follows it.
  EXPECT_GE(after.at - load.at, maintenance);
  recorder_.expect_call(Kind::Maintenance);
}

// An idle worker, waiting on its hour-long poll, ends when the store is dropped rather than at the
// next poll.
TEST_F(SnapshotWorker, DroppingTheStoreWhileIdleEndsTheWorker) {
  spawn(ScriptedOptions(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  store_.reset();
  // The provider's destructor reports Dropped, so the worker has released its provider.
  recorder_.expect_call(Kind::Dropped);
}

// The store is dropped while a load is held. Whether that load then returns a changed snapshot or
// null, the worker ends without loading again.
TEST_F(SnapshotWorker, DroppingTheStoreDuringARefreshEndsTheWorker) {
  struct Case {
    const char* name;
    SharedSnapshot reply;  // what the interrupted refresh returns
  };
  const Case cases[] = {
      {"a changed snapshot finds the receiver gone", snapshot({"a"})},
      {"no change: the next wait sees Stop", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spawn(ScriptedOptions().gated_loads(), kNeverPoll);
    recorder_.expect_call(Kind::Load);
    // Dropped while the gated initial load is still waiting for its reply.
    store_.reset();
    child_->reply(c.reply);
    recorder_.expect_call(Kind::Dropped);  // and no further load
  }
}

// Moving a store moves the worker with it. Resetting the moved-from object does not stop the
// worker, and the new owner can still send to it and end it.
TEST_F(SnapshotWorker, AMovedFromStoreIsInert) {
  spawn(ScriptedOptions().gated_loads(), kNeverPoll);
  recorder_.expect_call(Kind::Load);
  {
    SnapshotStore moved = std::move(*store_);
    store_.reset();  // must not stop the worker
    // Releases the initial load so the worker can take the Refresh sent through the moved store.
    child_->reply(SharedSnapshot{});
    moved.send(Refresh{});
    recorder_.expect_call(Kind::Load);
    child_->reply(SharedSnapshot{});
  }
  // Leaving the scope destroyed moved, which ended the worker. store_ is already empty, so
  // TearDown does nothing.
  recorder_.expect_call(Kind::Dropped);
}

// Trace lines go to standard error and their switch is read once per process,
// so these run in a fresh child process with tracing on.
class SnapshotWorkerTrace : public testing::Test {
 protected:
  // Every test in this fixture runs its scenario in a re-executed process so the trace switch is
  // read afresh.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Replaces measured milliseconds with N in the two trace forms that carry them. "refresh failed
// after 12 ms:" becomes "after N ms:", while "fallback poll fired after 30 ms" has no colon and is
// left alone, which is why the expected poll line keeps 30.
std::string normalize_durations(const std::string& text) {
  static const std::regex took("took [0-9]+ ms");
  static const std::regex after("after [0-9]+ ms:");
  return std::regex_replace(std::regex_replace(text, took, "took N ms"), after, "after N ms:");
}

// Compares in the child and exits 0 only on a match; the parent shows the
// child's standard error otherwise.
[[noreturn]] void exit_comparing(const std::string& expected, const std::string& captured) {
  std::string actual = normalize_durations(captured);
  if (actual == expected) std::_Exit(0);
  std::fprintf(stderr, "expected:\n%s\nactual:\n%s\n", expected.c_str(), actual.c_str());
  std::_Exit(1);
}

// Runs four cycles in the child process: a failing initial load, a load after a burst with a limit
// and an audit, a reload with equal content, and a null reload. The trace they produce is then
// compared line by line.
void run_burst_scenario() {
  // Set before the store is spawned so the worker's first trace check finds tracing on.
  setenv("PELORIN_BACKEND_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  CallRecorder recorder;
  ScriptedChild child = recorder.make(ScriptedOptions().gated_loads());
  // With kNeverPoll only the initial load and explicit refreshes cause loads.
  std::optional<SnapshotStore> store(SnapshotStore::spawn(std::move(child.provider), kNeverPoll));

  recorder.expect_call(Kind::Load);
  for (const char* name : {"a", "b", "c"}) {
    store->send(RefreshPaths{{std::string("/p/") + name + "1", std::string("/p/") + name + "2"}});
  }
  store->send(Refresh{});
  // Cycle #1 fails. The four queued requests are then taken as one request plus three coalesced,
  // with six path hints, as the expected trace records.
  child.reply(base::Error("inner").context("outer"));

  recorder.expect_call(Kind::Paths);
  recorder.expect_call(Kind::Load);
  // The 0 limit appears as recent_limit=1 in the trace after being raised.
  store->send(SetRecentSessionLimit{0});
  store->send(RepairAudit{});
  // Cycle #2 loads one session and one warning, which differs from nothing published so far, so it
  // is traced as changed=true.
  child.reply(snapshot({"s"}, {"w"}, 1));

  recorder.expect_call(Kind::Limit);
  recorder.expect_call(Kind::Audit);
  recorder.expect_call(Kind::Load);
  store->send(Refresh{});
  // Same content with a later generated_at, traced as changed=false.
  child.reply(snapshot({"s"}, {"w"}, 2));

  recorder.expect_call(Kind::Load);
  // The null reply becomes cycle #4's unchanged-snapshot line; the store is then dropped and the
  // test waits until the provider is released.
  child.reply(SharedSnapshot{});
  store.reset();
  recorder.expect_call(Kind::Dropped);
  std::string captured = testing::internal::GetCapturedStderr();

  // Tagged trace lines and the untagged failure line, in the order the worker wrote them, with
  // durations normalised.
  exit_comparing(
      "[pelorin/backend:snapshot] cycle #1: refresh failed after N ms: outer: inner\n"
      "snapshot refresh failed: outer: inner\n"
      "[pelorin/backend:snapshot] received explicit refresh request (+3 coalesced, 6 path "
      "hint(s), recent_limit=unchanged, repair_audit=false)\n"
      "[pelorin/backend:snapshot] cycle #2: loaded 1 session(s), 1 warning(s), changed=true, "
      "took N ms\n"
      "[pelorin/backend:snapshot] received explicit refresh request (+1 coalesced, 0 path "
      "hint(s), recent_limit=1, repair_audit=true)\n"
      "[pelorin/backend:snapshot] cycle #3: loaded 1 session(s), 1 warning(s), changed=false, "
      "took N ms\n"
      "[pelorin/backend:snapshot] received explicit refresh request (+0 coalesced, 0 path "
      "hint(s), recent_limit=unchanged, repair_audit=false)\n"
      "[pelorin/backend:snapshot] cycle #4: unchanged provider snapshot (1 session(s), 1 "
      "warning(s)), took N ms\n"
      "[pelorin/backend:snapshot] received explicit refresh request (+0 coalesced, 0 path "
      "hint(s), recent_limit=unchanged, repair_audit=false)\n",
      captured);
}

TEST_F(SnapshotWorkerTrace, BurstRefreshAndFailureLines) {
  EXPECT_EXIT(run_burst_scenario(), testing::ExitedWithCode(0), "");
}

// Maintenance runs every 10 ms with one failure queued, the poll is every 30 ms, and the worker is
// dropped right after the first poll's load.
void run_poll_and_maintenance_scenario() {
  setenv("PELORIN_BACKEND_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  CallRecorder recorder;
  ScriptedChild child = recorder.make(ScriptedOptions().maintained_every(10ms));
  child.reply_maintenance(base::Error("disk full").context("writing state"));
  std::optional<SnapshotStore> store(SnapshotStore::spawn(std::move(child.provider), 30ms));
  recorder.expect_call(Kind::Load);
  // Skips calls until one of the given kind arrives, giving up after 1000, because maintenance
  // calls come in between in a varying number.
  auto wait_for = [&](Kind kind) {
    for (int calls = 0; calls < 1000; ++calls) {
      if (recorder.next_call().kind == kind) return;
    }
  };
  wait_for(Kind::Load);  // the first fallback poll
  store.reset();
  wait_for(Kind::Dropped);
  std::string captured = normalize_durations(testing::internal::GetCapturedStderr());

  // Maintenance may run a varying number of times; what matters is each
  // line's text and the order around the first failure and the first poll.
  std::vector<std::string> lines;
  std::istringstream stream(captured);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  auto index_of = [&](const std::string& line) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return static_cast<long>(i);
    }
    return -1L;
  };
  const std::string first_cycle =
      "[pelorin/backend:snapshot] cycle #1: unchanged provider snapshot (0 session(s), 0 "
      "warning(s)), took N ms";
  const std::string failed =
      "[pelorin/backend:snapshot] maintenance failed: writing state: disk full";
  // The poll delay is printed without a colon, so normalize_durations keeps the configured 30.
  const std::string poll = "[pelorin/backend:snapshot] fallback poll fired after 30 ms";
  const std::string second_cycle =
      "[pelorin/backend:snapshot] cycle #2: unchanged provider snapshot (0 session(s), 0 "
      "warning(s)), took N ms";
  // Requires the initial cycle first, the maintenance failure traced and then echoed untagged on
  // the next line, the poll firing after that failure, and cycle #2 directly after the poll line.
  bool ok =
      !lines.empty() && lines[0] == first_cycle && index_of(failed) > 0 &&
      index_of(failed) + 1 < static_cast<long>(lines.size()) &&
      lines[index_of(failed) + 1] == "snapshot maintenance failed: writing state: disk full" &&
      index_of(poll) > index_of(failed) && index_of(second_cycle) == index_of(poll) + 1;
  if (ok) std::_Exit(0);
  std::fprintf(stderr, "unexpected trace:\n%s\n", captured.c_str());
  std::_Exit(1);
}

TEST_F(SnapshotWorkerTrace, PollAndMaintenanceLines) {
  EXPECT_EXIT(run_poll_and_maintenance_scenario(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tracking::snapshot_store
