/*
 * Tests the session-provider interface, the snapshot ordering rule, the composite provider that
 * merges child providers, and the static provider. Children are scripted providers made by
 * CallRecorder. Each child answers a load from a reply the test queued beforehand, or returns a
 * null snapshot when none is queued. Every call a child receives lands in order on the recorder's
 * shared channel, so tests can check both the results and the order in which children were asked.
 * Small builders make sessions from an id, a minute and a message count, and wrap them in shared
 * immutable snapshots that tests compare by pointer to prove a snapshot was passed on rather than
 * copied.
 */
#include "tracking/provider.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tracking/scripted_provider.hpp"
#include "tracking/static_provider.hpp"

namespace tracking::provider {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using tracking::test::CallRecorder;
using tracking::test::ProviderCall;
using tracking::test::ScriptedOptions;
using Kind = ProviderCall::Kind;

// A fixed timestamp that varies only in the minute, so a larger minute means a more recently
// updated session; value() assumes the calendar fields are valid.
base::OffsetDateTime at_minute(int minute) {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 10, minute, 0).value();
}

// Sets only the id, the update time and the message count; every other field keeps its default,
// which lets the ordering test set project by hand to tell equal-key copies apart.
TrackedSession session(std::string id, int minute, std::uint64_t messages = 0) {
  TrackedSession s;
  s.session_id = std::move(id);
  s.last_updated_at = at_minute(minute);
  s.message_count = messages;
  return s;
}

// Wraps the sessions as a pointer to const so it can be handed to providers as a SharedSnapshot.
// By default there are no warnings and the timestamp is minute 0.
SharedSnapshot snapshot(std::vector<TrackedSession> sessions,
                        std::vector<std::string> warnings = {},
                        base::OffsetDateTime generated_at = at_minute(0)) {
  return std::make_shared<const ProviderSnapshot>(
      ProviderSnapshot{generated_at, std::move(sessions), std::move(warnings)});
}

// Session ids in snapshot order, so merged order can be compared with ElementsAre.
std::vector<std::string> ids(const ProviderSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& s : snapshot.sessions) out.push_back(s.session_id);
  return out;
}

// A child that does not name itself falls back to the interface's source name "session" and
// reports no maintenance interval. The static provider shares those defaults, its maintenance
// succeeds, and it accepts hints, limits and audits without any observable effect.
TEST(SessionProvider, InterfaceDefaults) {
  CallRecorder recorder;
  auto child = recorder.make();
  SessionProvider& provider = *child.provider;
  EXPECT_EQ(provider.source_name(), "session");
  EXPECT_EQ(provider.maintenance_interval(), std::nullopt);
  static_provider::StaticSnapshotProvider fixed(snapshot({}));
  EXPECT_TRUE(fixed.run_maintenance().ok());
  EXPECT_EQ(fixed.maintenance_interval(), std::nullopt);
  EXPECT_EQ(fixed.source_name(), "session");
  fixed.note_refresh_paths({"/a"});
  fixed.set_recent_session_limit(3);
  fixed.request_repair_audit();
}

// load_snapshot rests on load_snapshot_if_changed. A quiet first round with nothing cached is an
// error naming the provider. A quiet round after a success returns the cached pointer. A child
// error is returned with its whole context chain.
TEST(SessionProvider, LoadSnapshotFallsBackToTheLastOne) {
  CallRecorder recorder;
  auto child = recorder.make(ScriptedOptions().named("Codex"));
  // No reply is queued, so the scripted load returns null and there is no last snapshot to fall
  // back on.
  auto first = child.provider->load_snapshot();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().chain(), "Codex provider reported no changes before initial snapshot");

  SharedSnapshot s = snapshot({session("a", 1)});
  child.reply(s);
  EXPECT_EQ(child.provider->load_snapshot().value(), s);
  EXPECT_EQ(child.provider->load_snapshot().value(), s);  // nothing new: the last one

  // The chain puts context before cause, joined by ": ", as the expected text shows.
  child.reply(base::Error("disk gone").context("reading rollouts"));
  auto failed = child.provider->load_snapshot();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "reading rollouts: disk gone");
}

// Expected order: a later last_updated_at comes first. At equal time, more messages come first.
// Then ids compare byte-wise, so "B" comes before "b", which comes before "bb". Sessions with
// equal keys keep their input order, which the two "same" copies, told apart only by project,
// check. "old" has 100 messages yet comes last, because time decides first.
TEST(SnapshotOrder, NewestThenMoreMessagesThenIdByteWiseStably) {
  // first_copy and second_copy share every sort key; second_copy is placed earlier in the input,
  // so a stable sort keeps it first.
  TrackedSession first_copy = session("same", 5, 3);
  first_copy.project = "first";
  TrackedSession second_copy = first_copy;
  second_copy.project = "second";
  std::vector<TrackedSession> sessions = {
      session("old", 1, 100), session("b", 5, 3),        second_copy,
      session("B", 5, 3),     session("many", 5, 9),     first_copy,
      session("bb", 5, 3),    session("\xc3\xa9", 5, 3), session("newest", 8, 0),
  };
  sort_sessions_for_snapshot(sessions);
  std::vector<std::string> order;
  // The project is appended so the two equal-key copies can be told apart in the result.
  for (const auto& s : sessions)
    order.push_back(s.session_id + (s.project.empty() ? "" : "/" + s.project));
  EXPECT_THAT(order, ElementsAre("newest", "many", "B", "b", "bb", "same/second", "same/first",
                                 "\xc3\xa9", "old"));
}

// A round in which one child returns a snapshot and another returns an error counts as changed. In
// the next round no replies are queued, both children return null, and the composite returns null
// as well.
TEST(CompositeProvider, AllChildrenUnchangedIsUnchanged) {
  CallRecorder recorder;
  auto claude = recorder.make(ScriptedOptions().named("claude"));
  auto codex = recorder.make(ScriptedOptions().named("codex").naming_itself());
  claude.reply(snapshot({session("a", 1)}));
  codex.reply(base::Error("boom"));
  CompositeSessionProvider composite = CompositeSessionProvider{}
                                           .with_provider(std::move(claude.provider))
                                           .with_provider(std::move(codex.provider));
  ASSERT_NE(composite.load_snapshot_if_changed().value(), nullptr);
  // The earlier failure does not make a later quiet round count as a change.
  EXPECT_EQ(composite.load_snapshot_if_changed().value(), nullptr);
  // Children are asked in the order they were added, every round.
  std::vector<std::string> asked;
  while (auto call = recorder.pending_call()) asked.push_back(call->provider);
  // Only load calls are on the channel here, two per round and in insertion order.
  EXPECT_THAT(asked, ElementsAre("claude", "codex", "claude", "codex"));
}

// After a successful merge, a failing child leads to a new snapshot that keeps that child's
// previous sessions and warnings, puts the failure warning in front, and carries a fresh
// generated_at. A child that does not name itself is labelled with the default "session"; a
// self-naming child is labelled with its own name.
TEST(CompositeProvider, FailingChildKeepsItsLastSessionsBesideTheWarning) {
  CallRecorder recorder;
  auto claude = recorder.make(ScriptedOptions().named("claude"));  // keeps the default name
  auto codex = recorder.make(ScriptedOptions().named("codex").naming_itself());
  // The merged order follows sort_sessions_for_snapshot across children: c1 at minute 3, x1 at
  // minute 2, c2 at minute 1, interleaving the two children.
  claude.reply(snapshot({session("c1", 3), session("c2", 1)}, {"claude warning"}));
  codex.reply(snapshot({session("x1", 2)}, {"codex warning"}));
  CompositeSessionProvider composite;
  composite.with_provider(std::move(claude.provider)).with_provider(std::move(codex.provider));
  SharedSnapshot merged = composite.load_snapshot_if_changed().value();
  ASSERT_NE(merged, nullptr);
  EXPECT_THAT(ids(*merged), ElementsAre("c1", "x1", "c2"));
  // Warnings keep the order in which children were added.
  EXPECT_THAT(merged->warnings, ElementsAre("claude warning", "codex warning"));

  claude.reply(base::Error("permission denied").context("reading /p/t.jsonl"));
  // Taken before the load so generated_at can be shown to be freshly stamped, rather than the
  // fixed minute 0 of the inputs.
  base::OffsetDateTime before = base::OffsetDateTime::now_utc();
  SharedSnapshot after_failure = composite.load_snapshot_if_changed().value();
  ASSERT_NE(after_failure, nullptr);
  // A new object, not the previous merge reused.
  EXPECT_NE(after_failure, merged);
  // The failing first child does not name itself, so its failure is prefixed with the default
  // "session provider".
  EXPECT_THAT(after_failure->warnings,
              ElementsAre("session provider refresh failed: reading /p/t.jsonl: permission denied",
                          "claude warning", "codex warning"));
  EXPECT_THAT(ids(*after_failure), ElementsAre("c1", "x1", "c2"));
  EXPECT_GE(after_failure->generated_at, before);

  // The self-naming child's failure carries its own name and also goes to the front.
  codex.reply(base::Error("app-server exited"));
  SharedSnapshot codex_failed = composite.load_snapshot_if_changed().value();
  ASSERT_NE(codex_failed, nullptr);
  EXPECT_EQ(codex_failed->warnings.front(), "codex provider refresh failed: app-server exited");
}

// With a single child, its snapshot comes back as the same pointer, neither re-sorted (b stays
// before a) nor restamped (minute 42). load_snapshot later returns that same pointer.
TEST(CompositeProvider, SingleChildSnapshotPassesThroughByPointer) {
  CallRecorder recorder;
  auto only = recorder.make();
  SharedSnapshot s = snapshot({session("b", 1), session("a", 1)}, {}, at_minute(42));
  only.reply(s);
  CompositeSessionProvider composite;
  composite.with_provider(std::move(only.provider));
  EXPECT_EQ(composite.load_snapshot_if_changed().value(), s);
  // Still the same object when the composite is asked for its snapshot later.
  EXPECT_EQ(composite.load_snapshot().value(), s);
}

// A sole child that fails before any success still yields a non-null snapshot: no sessions and
// only the failure warning, under the default name.
TEST(CompositeProvider, SingleChildFailingFirstGivesOnlyTheWarning) {
  CallRecorder recorder;
  auto only = recorder.make();
  only.reply(base::Error("no projects folder"));
  CompositeSessionProvider composite;
  composite.with_provider(std::move(only.provider));
  SharedSnapshot s = composite.load_snapshot_if_changed().value();
  ASSERT_NE(s, nullptr);
  EXPECT_THAT(s->sessions, IsEmpty());
  EXPECT_THAT(s->warnings, ElementsAre("session provider refresh failed: no projects folder"));
}

// A child that returned null and has never succeeded adds no sessions and no warnings; the other
// child's content passes through unchanged.
TEST(CompositeProvider, ChildWithoutASnapshotYetContributesNothing) {
  CallRecorder recorder;
  auto first = recorder.make();
  auto second = recorder.make();
  second.reply(snapshot({session("s", 1)}, {"w"}));
  CompositeSessionProvider composite;
  composite.with_provider(std::move(first.provider)).with_provider(std::move(second.provider));
  SharedSnapshot s = composite.load_snapshot_if_changed().value();
  ASSERT_NE(s, nullptr);
  EXPECT_THAT(ids(*s), ElementsAre("s"));
  EXPECT_THAT(s->warnings, ElementsAre("w"));
}

// With no children the composite never reports a change, has no maintenance interval, and its
// maintenance succeeds. load_snapshot fails with the "composite" no-change message because nothing
// was ever cached.
TEST(CompositeProvider, EmptyCompositeHasNothing) {
  CompositeSessionProvider composite;
  EXPECT_EQ(composite.load_snapshot_if_changed().value(), nullptr);
  EXPECT_EQ(composite.maintenance_interval(), std::nullopt);
  EXPECT_TRUE(composite.run_maintenance().ok());
  auto loaded = composite.load_snapshot();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(),
            "composite provider reported no changes before initial snapshot");
}

// Each kind of call reaches every child in insertion order before the next kind starts, matching
// the order of the test's own calls. Every child gets the full path list and the same limit.
TEST(CompositeProvider, HintsLimitsAndAuditsReachEveryChildInOrder) {
  CallRecorder recorder;
  auto first = recorder.make(ScriptedOptions().named("first"));
  auto second = recorder.make(ScriptedOptions().named("second"));
  CompositeSessionProvider composite;
  composite.with_provider(std::move(first.provider)).with_provider(std::move(second.provider));
  composite.note_refresh_paths({"/a.jsonl", "/b.jsonl"});
  composite.set_recent_session_limit(7);
  composite.request_repair_audit();

  for (const char* name : {"first", "second"}) {
    ProviderCall call = recorder.expect_call(Kind::Paths);
    EXPECT_EQ(call.provider, name);
    EXPECT_THAT(tracking::test::path_texts(call.paths), ElementsAre("/a.jsonl", "/b.jsonl"));
  }
  for (const char* name : {"first", "second"}) {
    ProviderCall call = recorder.expect_call(Kind::Limit);
    EXPECT_EQ(call.provider, name);
    EXPECT_EQ(call.limit, 7u);
  }
  EXPECT_EQ(recorder.expect_call(Kind::Audit).provider, "first");
  EXPECT_EQ(recorder.expect_call(Kind::Audit).provider, "second");
}

// The composite's interval is the shortest among its children. Children with none are ignored, and
// when no child has one the result is none.
TEST(CompositeProvider, MaintenanceIntervalIsTheShortestReported) {
  using std::chrono::seconds;
  struct Case {
    std::vector<std::optional<std::chrono::nanoseconds>> children;
    std::optional<std::chrono::nanoseconds> expected;
  };
  const Case cases[] = {
      {{seconds(5), std::nullopt}, seconds(5)},
      {{std::nullopt, seconds(9), seconds(5)}, seconds(5)},
      {{std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    CallRecorder recorder;
    CompositeSessionProvider composite;
    for (auto interval : c.children) {
      // Only the provider is kept; the test's reply ends are dropped at once, which is harmless
      // because these children are never loaded.
      composite.with_provider(recorder.make(ScriptedOptions().maintained_every(interval)).provider);
    }
    EXPECT_EQ(composite.maintenance_interval(), c.expected);
  }
}

// run_maintenance calls children in order and returns the first error without calling later
// children. The queued error is used up, so the next round succeeds and reaches all three
// children.
TEST(CompositeProvider, MaintenanceStopsAtTheFirstError) {
  CallRecorder recorder;
  auto first = recorder.make(ScriptedOptions().named("first"));
  auto second = recorder.make(ScriptedOptions().named("second"));
  auto third = recorder.make(ScriptedOptions().named("third"));
  second.reply_maintenance(base::Error("disk full").context("writing state"));
  CompositeSessionProvider composite;
  composite.with_provider(std::move(first.provider))
      .with_provider(std::move(second.provider))
      .with_provider(std::move(third.provider));
  base::Status status = composite.run_maintenance();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(), "writing state: disk full");
  EXPECT_EQ(recorder.expect_call(Kind::Maintenance).provider, "first");
  EXPECT_EQ(recorder.expect_call(Kind::Maintenance).provider, "second");
  // The third child was never called in the failing round.
  EXPECT_FALSE(recorder.pending_call().has_value());

  EXPECT_TRUE(composite.run_maintenance().ok());  // the next round reaches everyone
  EXPECT_EQ(recorder.expect_call(Kind::Maintenance).provider, "first");
  EXPECT_EQ(recorder.expect_call(Kind::Maintenance).provider, "second");
  EXPECT_EQ(recorder.expect_call(Kind::Maintenance).provider, "third");
}

// The trace switch is read once per process, so this runs in a fresh child
// process with tracing on; it exits 0 only when the line matches.
void run_composite_failure_with_tracing() {
  // Set inside the re-run child process before any tracing happens, so the once-per-process read
  // of the switch sees it on.
  setenv("PELORIN_BACKEND_TRACE", "1", 1);
  // Trace lines go to standard error, so it is captured around the load.
  testing::internal::CaptureStderr();
  CallRecorder recorder;
  auto codex = recorder.make(ScriptedOptions().named("codex").naming_itself());
  codex.reply(base::Error("app-server exited").context("reading rollouts"));
  CompositeSessionProvider composite;
  composite.with_provider(std::move(codex.provider));
  auto loaded = composite.load_snapshot_if_changed();
  const std::string captured = testing::internal::GetCapturedStderr();
  const std::string warning = "codex provider refresh failed: reading rollouts: app-server exited";
  // Passes only if the composite's single warning is the failure text and the trace printed
  // exactly that text once, behind the provider tag.
  const bool ok = loaded.ok() && *loaded && (*loaded)->warnings == std::vector{warning} &&
                  captured == "[pelorin/backend:provider] " + warning + "\n";
  // _Exit skips static destructors and gtest teardown in the child process, so the exit code is
  // exactly the verdict.
  if (ok) std::_Exit(0);
  std::fprintf(stderr, "unexpected trace:\n%s\n", captured.c_str());
  std::_Exit(1);
}

TEST(CompositeProvider, AChildFailureIsTracedAsItsWarning) {
  // The threadsafe style re-runs the test binary for the child instead of only forking, so the
  // child starts fresh and reads the trace switch anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts any standard error output; only the exit code decides the result.
  EXPECT_EXIT(run_composite_failure_with_tracing(), testing::ExitedWithCode(0), "");
}

// The static provider returns its snapshot on the first changed-check and null on every later one,
// while load_snapshot keeps returning the same pointer.
TEST(StaticSnapshotProvider, HandsOutItsSnapshotOnce) {
  SharedSnapshot s = snapshot({session("a", 1)});
  static_provider::StaticSnapshotProvider provider(s);
  EXPECT_EQ(provider.load_snapshot_if_changed().value(), s);
  EXPECT_EQ(provider.load_snapshot_if_changed().value(), nullptr);
  EXPECT_EQ(provider.load_snapshot_if_changed().value(), nullptr);
  EXPECT_EQ(provider.load_snapshot().value(), s);
}

}  // namespace
}  // namespace tracking::provider
