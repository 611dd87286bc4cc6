#include "tracking/own_thread_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tracking/scripted_provider.hpp"

namespace tracking::provider {
namespace {

using testing::ElementsAre;
using tracking::test::CallRecorder;
using tracking::test::Clock;
using tracking::test::kPatience;
using tracking::test::path_texts;
using tracking::test::ProviderCall;
using tracking::test::ScriptedChild;
using tracking::test::ScriptedOptions;
using Kind = ProviderCall::Kind;

SharedSnapshot snapshot_of(const std::string& id) {
  ProviderSnapshot s;
  domain::session::TrackedSession session;
  session.session_id = id;
  s.sessions.push_back(std::move(session));
  return std::make_shared<const ProviderSnapshot>(std::move(s));
}

// The provider on its thread, with the refreshes it asks for on a channel.
struct Bench {
  CallRecorder recorder;
  ScriptedChild child;
  std::unique_ptr<OwnThreadProvider> own;
  base::Receiver<int> refreshes;

  explicit Bench(ScriptedOptions options) : Bench(std::move(options), base::make_channel<int>()) {}

  // Whether the thread asked the worker for a refresh in time.
  bool asked_for_refresh() { return refreshes.recv_timeout(kPatience).has_value(); }

 private:
  Bench(ScriptedOptions options, std::pair<base::Sender<int>, base::Receiver<int>> channel)
      : child(recorder.make(std::move(options))),
        own(OwnThreadProvider::spawn(std::move(child.provider))),
        refreshes(std::move(channel.second)) {
    own->refresh_target().set(snapshot_store::SnapshotRefresher(
        [sender = channel.first](snapshot_store::RefreshRequest) { (void)sender.send(1); }));
  }
};

TEST(OwnThreadProvider, TheCallerNeverWaitsForALoadAndTakesItsResultLater) {
  Bench bench(ScriptedOptions{}.gated_loads());
  // The inner load waits for the test; the caller does not.
  auto first = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, nullptr);
  bench.recorder.expect_call(Kind::Load);
  auto meanwhile = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(meanwhile.ok());
  EXPECT_EQ(*meanwhile, nullptr);

  const SharedSnapshot loaded = snapshot_of("a");
  bench.child.reply(loaded);
  ASSERT_TRUE(bench.asked_for_refresh());
  auto taken = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, loaded);  // the very snapshot
  auto last = bench.own->load_snapshot();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, loaded);

  // The call asked during the load gave one more load; nothing new came of it.
  bench.recorder.expect_call(Kind::Load);
  bench.child.reply(SharedSnapshot{});
  bench.own.reset();
  bench.child.reply(SharedSnapshot{});
  while (bench.recorder.next_call().kind != Kind::Dropped && !testing::Test::HasFailure()) {
  }
}

TEST(OwnThreadProvider, HintsLimitsAndAuditsReachTheInnerProviderBeforeItsLoad) {
  Bench bench(ScriptedOptions{});
  bench.own->note_refresh_paths({"/p/a.jsonl", "/p/b.jsonl"});
  bench.own->set_recent_session_limit(7);
  bench.own->request_repair_audit();
  ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());
  EXPECT_THAT(path_texts(bench.recorder.expect_call(Kind::Paths).paths),
              ElementsAre("/p/a.jsonl", "/p/b.jsonl"));
  EXPECT_EQ(bench.recorder.expect_call(Kind::Limit).limit, 7u);
  bench.recorder.expect_call(Kind::Audit);
  bench.recorder.expect_call(Kind::Load);
}

TEST(OwnThreadProvider, WhatIsHandedOverAsksForNoLoadOfItsOwn) {
  // Providers that fail at once, or find something new at every load, must
  // not keep the thread and the worker busy: only a later call asks again.
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing" : "always new");
    Bench bench(ScriptedOptions{}.named("codex").naming_itself());
    EXPECT_EQ(bench.own->source_name(), "codex");
    for (int load = 0; load < 3; ++load) {
      if (fails) {
        bench.child.reply(base::Error("timed out"));
      } else {
        bench.child.reply(snapshot_of("a"));
      }
    }
    ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());
    bench.recorder.expect_call(Kind::Load);
    ASSERT_TRUE(bench.asked_for_refresh());
    auto handed = bench.own->load_snapshot_if_changed();
    if (fails) {
      ASSERT_FALSE(handed.ok());
      EXPECT_EQ(handed.error().chain(), "timed out");
    } else {
      ASSERT_TRUE(handed.ok());
      EXPECT_NE(*handed, nullptr);
    }
    // Left alone, the thread loads nothing and so has nothing to bring.
    EXPECT_FALSE(bench.refreshes.recv_timeout(std::chrono::milliseconds(200)).has_value());
    const Clock::time_point asked = Clock::now();
    auto next = bench.own->load_snapshot_if_changed();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, nullptr);
    EXPECT_GE(bench.recorder.expect_call(Kind::Load).at, asked);
  }
}

TEST(OwnThreadProvider, HintsNotedBeforeAHandOverStillAskForALoad) {
  Bench bench(ScriptedOptions{});
  bench.child.reply(snapshot_of("a"));
  ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());
  bench.recorder.expect_call(Kind::Load);
  ASSERT_TRUE(bench.asked_for_refresh());
  bench.own->note_refresh_paths({"/p/a.jsonl"});
  auto handed = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(handed.ok());
  EXPECT_NE(*handed, nullptr);
  EXPECT_THAT(path_texts(bench.recorder.expect_call(Kind::Paths).paths), ElementsAre("/p/a.jsonl"));
  bench.recorder.expect_call(Kind::Load);
}

TEST(OwnThreadProvider, ItsLoadRefresherLoadsAfterAHandOverAndTellsTheWorkerOfNews) {
  // The inner provider's own triggers go to the thread: a hand-over, which
  // asks for no load, cannot swallow them.
  Bench bench(ScriptedOptions{});
  const snapshot_store::SnapshotRefresher load = bench.own->refresh_target().load_refresher();
  bench.child.reply(snapshot_of("a"));
  ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());
  bench.recorder.expect_call(Kind::Load);
  ASSERT_TRUE(bench.asked_for_refresh());
  auto handed = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(handed.ok());
  EXPECT_NE(*handed, nullptr);

  const SharedSnapshot changed = snapshot_of("b");
  bench.child.reply(changed);
  load(snapshot_store::Refresh{});
  bench.recorder.expect_call(Kind::Load);
  ASSERT_TRUE(bench.asked_for_refresh());
  auto taken = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, changed);

  // Hints come along; a load that brings nothing asks the worker for nothing.
  load(snapshot_store::RefreshPaths{{"/p/c.jsonl"}});
  EXPECT_THAT(path_texts(bench.recorder.expect_call(Kind::Paths).paths), ElementsAre("/p/c.jsonl"));
  bench.recorder.expect_call(Kind::Load);
  EXPECT_FALSE(bench.refreshes.recv_timeout(std::chrono::milliseconds(200)).has_value());

  // Once the provider is gone, asking does nothing.
  bench.own.reset();
  load(snapshot_store::Refresh{});
  while (bench.recorder.next_call().kind != Kind::Dropped && !testing::Test::HasFailure()) {
  }
}

// The worker does not see the inner provider's own wish for another load;
// the thread runs that load itself, and tells the worker when it brings news.
TEST(OwnThreadProvider, RunsTheLoadItsProviderAsksForAndTellsTheWorkerOfNews) {
  constexpr auto asked = std::chrono::milliseconds(50);
  Bench bench(ScriptedOptions().asking_for_a_load_after(asked));
  bench.child.reply(snapshot_of("a"));
  ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());
  const Clock::time_point first = bench.recorder.expect_call(Kind::Load).at;
  ASSERT_TRUE(bench.asked_for_refresh());

  const SharedSnapshot changed = snapshot_of("b");
  bench.child.reply(changed);
  const Clock::time_point second = bench.recorder.expect_call(Kind::Load).at;
  EXPECT_GE(second - first, asked);
  ASSERT_TRUE(bench.asked_for_refresh());
  auto taken = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, changed);
}

TEST(OwnThreadProvider, ALoadFinishedBeforeTheWorkerIsKnownIsToldWhenItIs) {
  CallRecorder recorder;
  ScriptedChild child = recorder.make(ScriptedOptions{});
  auto own = OwnThreadProvider::spawn(std::move(child.provider));
  child.reply(snapshot_of("a"));
  ASSERT_TRUE(own->load_snapshot_if_changed().ok());
  recorder.expect_call(Kind::Load);
  // The thread takes up maintenance only after it has kept what it loaded.
  ASSERT_TRUE(own->run_maintenance().ok());
  recorder.expect_call(Kind::Maintenance);

  auto [sender, refreshes] = base::make_channel<int>();
  own->refresh_target().set(snapshot_store::SnapshotRefresher(
      [sender = sender](snapshot_store::RefreshRequest) { (void)sender.send(1); }));
  EXPECT_TRUE(refreshes.recv_timeout(kPatience).has_value());
  auto taken = own->load_snapshot_if_changed();
  ASSERT_TRUE(taken.ok());
  EXPECT_NE(*taken, nullptr);
}

TEST(OwnThreadProvider, ASnapshotThenAFailureAreBothHandedOverInOrder) {
  Bench bench(ScriptedOptions{}.gated_loads());
  ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());
  bench.recorder.expect_call(Kind::Load);
  ASSERT_TRUE(bench.own->load_snapshot_if_changed().ok());  // one more load after this one
  const SharedSnapshot loaded = snapshot_of("a");
  bench.child.reply(loaded);
  ASSERT_TRUE(bench.asked_for_refresh());
  bench.recorder.expect_call(Kind::Load);
  bench.child.reply(base::Error("gone"));
  ASSERT_TRUE(bench.asked_for_refresh());

  auto taken = bench.own->load_snapshot_if_changed();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, loaded);
  ASSERT_TRUE(bench.asked_for_refresh());  // the failure waits for the next cycle
  auto failed = bench.own->load_snapshot_if_changed();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "gone");
}

TEST(OwnThreadProvider, MaintenanceRunsOnTheThread) {
  Bench bench(ScriptedOptions{}.maintained_every(std::chrono::seconds(5)));
  EXPECT_EQ(bench.own->maintenance_interval(), std::chrono::nanoseconds(std::chrono::seconds(5)));
  EXPECT_TRUE(bench.own->run_maintenance().ok());
  bench.recorder.expect_call(Kind::Maintenance);
}

}  // namespace
}  // namespace tracking::provider
