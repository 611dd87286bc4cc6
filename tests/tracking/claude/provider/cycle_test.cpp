/*
 * Tests how the Claude provider chooses the work of each cycle and what it publishes.
 * ProviderHarness starts the provider over FakeServices, which count calls, probes and slug
 * lookups and keep a clock the tests move; cycle() returns a snapshot only when something visible
 * changed. way_taken reads the counters, which the checks here treat as covering only the latest
 * cycle, to tell which way that cycle took. The tests cover watcher, hook and hint events,
 * overlays, Running ageing into Waiting, replies settling, the delays asked for through
 * next_load_after, polling without a watcher, the probe's rate limits, targeted re-reads of
 * deleted, new, unreadable and pipe transcripts, and which hint paths are believed.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "provider_harness.hpp"
#include "tracking/claude/provider/hint_paths.hpp"

namespace tracking::claude::testing {
namespace {

using namespace std::chrono_literals;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

// Which way a cycle took, told from what it touched.
enum class Way { QuietSkip, MetadataCheck, Targeted, FullDiscovery };

// Ways are compared by name so a failure prints something readable.
const char* way_name(Way way) {
  switch (way) {
    case Way::QuietSkip:
      return "quiet skip";
    case Way::MetadataCheck:
      return "metadata check";
    case Way::Targeted:
      return "targeted re-read";
    case Way::FullDiscovery:
      return "full discovery";
  }
  // Reached only for a value outside the enum.
  return "?";
}

class CycleTest : public ProviderHarness {
 protected:
  void SetUp() override {
    // Two conversations in project p; b also has a subagent, so the first discovery parses three
    // files.
    write_transcript(root_path("p", "a"), "a", 1);
    write_transcript(root_path("p", "b"), "b", 2);
    write_transcript(agent_path("p", "b", "agent-1"), "b", 3);
  }

  Way way_taken() const {
    // The checks run in order: any locator call means full discovery even when parses happened
    // too; no call at all is a quiet skip; parses or tree walks without locators are targeted;
    // what is left is a metadata check.
    const auto& calls = services_->calls;
    if (calls.locators > 0) return Way::FullDiscovery;
    if (calls.total() == 0) return Way::QuietSkip;
    if (calls.parses > 0 || calls.trees > 0) return Way::Targeted;
    return Way::MetadataCheck;
  }
};

TEST_F(CycleTest, TakesTheCheapestSoundWay) {
  start(/*with_watcher=*/true);
  struct Step {
    const char* name;
    std::function<void()> before;
    Way way;
    bool changed;
    int parses = -1;  // checked when not negative
  };
  const fs::path a = root_path("p", "a");
  const fs::path b = root_path("p", "b");
  // Each step's before runs ahead of one cycle, and the steps share one provider, so each relies
  // on the state the steps before it left. The clock does not move until the audit steps.
  const std::vector<Step> steps = {
      {"first cycle: nothing known yet", [] {}, Way::FullDiscovery, true, 3},
      {"nothing happened", [] {}, Way::QuietSkip, false},
      {"watcher refresh, files unchanged", [&] { raise_watcher_generation(); }, Way::MetadataCheck,
       false},
      {"the same generation again", [] {}, Way::QuietSkip, false},
      {"a hook changed an overlay",
       [&] {
         hooks::LiveSessionOverlay overlay;
         overlay.session_id = "a";
         overlay.updated_at = services_->utc;
         overlay.run_state = ConversationRunState::NeedingUser;
         overlay.recent_event = ConversationEventKind::Blocked;
         overlay.detail = "Waiting for permission";
         // Only the overlay list and its generation change: the snapshot changes without touching
         // any file.
         hooks_->overlays = {overlay};
         ++hooks_->generation;
       },
       Way::QuietSkip, true},
      {"the overlay as it was", [] {}, Way::QuietSkip, false},
      {"a line appended, watcher refresh without hints",
       [&] {
         // Without a hint the watcher refresh sees a file has changed and falls back to full
         // discovery.
         append_text(a, user_line("a", 5, 9) + "\n");
         raise_watcher_generation();
       },
       Way::FullDiscovery, true},
      {"a line appended with its hint (twice)",
       [&] {
         append_text(b, user_line("b", 6, 9) + "\n");
         raise_watcher_generation();
         // The same path hinted twice still costs a single parse.
         provider_->note_refresh_paths({b, b});
       },
       Way::Targeted, true, 1},
      {"a hook hint for the other transcript", [&] { hooks_->hints = {a}; }, Way::Targeted, true,
       1},
      {"hook hints that are not plain paths below the projects folder",
       [&] {
         // Each path names an existing transcript or lies outside, spelled with "..", "//" or
         // "./"; all of them are refused, so nothing is read.
         hooks_->hints = {dir_ / "elsewhere.jsonl", projects() / "p" / ".." / "p" / "a.jsonl",
                          fs::path(projects().native() + "/p//a.jsonl"),
                          projects() / "p/./a.jsonl"};
       },
       Way::QuietSkip, false},
      {"a hint that names no transcript",
       [&] {
         // notes.txt is under the projects folder but is not a transcript, so the hint cannot be
         // followed and the cycle falls back to full discovery.
         test_support::write_file(projects() / "p" / "notes.txt", "x");
         provider_->note_refresh_paths({projects() / "p" / "notes.txt"});
       },
       Way::FullDiscovery, true},
      {"a repair audit", [&] { provider_->request_repair_audit(); }, Way::MetadataCheck, false},
      {"still within the audit interval", [&] { services_->advance(299s); }, Way::QuietSkip, false},
      {"the audit interval passed", [&] { services_->advance(1s); }, Way::FullDiscovery, true},
      {"a new recent limit", [&] { provider_->set_recent_session_limit(1); }, Way::FullDiscovery,
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    provider::SharedSnapshot snapshot = cycle();
    EXPECT_EQ(way_name(way_taken()), way_name(step.way));
    EXPECT_EQ(snapshot != nullptr, step.changed);
    // Negative parses means the step does not check the parse count.
    if (step.parses >= 0) {
      EXPECT_EQ(services_->calls.parses, step.parses);
    }
    if (step.way == Way::QuietSkip) {
      EXPECT_EQ(services_->calls.total(), 0);
    }
    if (step.way == Way::MetadataCheck) {
      EXPECT_EQ(services_->calls.parses, 0);
    }
  }
}

TEST_F(CycleTest, TheOverlayShowsAndStaysUntilTheNextHook) {
  start();
  // The first cycle discovers the transcripts; only after it is an overlay applied.
  ASSERT_TRUE(cycle());
  hooks::LiveSessionOverlay overlay;
  overlay.session_id = "a";
  overlay.updated_at = services_->utc;
  overlay.run_state = ConversationRunState::NeedingUser;
  hooks_->overlays = {overlay};
  // A generation the provider has not seen is what makes it pick up the overlay.
  hooks_->generation = 7;
  auto shown = cycle();
  ASSERT_TRUE(shown);
  auto a = std::find_if(shown->sessions.begin(), shown->sessions.end(),
                        [](const auto& s) { return s.session_id == "a"; });
  ASSERT_NE(a, shown->sessions.end());
  EXPECT_EQ(a->run_state, ConversationRunState::NeedingUser);
  EXPECT_EQ(provider_->last_snapshot(), shown);
  // Unchanged generation: the overlay stays in the last snapshot, but no new one is returned.
  EXPECT_FALSE(cycle()) << "the same generation shows nothing new";
  EXPECT_EQ(provider_->load_snapshot().value(), shown) << "load_snapshot hands back the last one";
}

TEST_F(CycleTest, AQuietCycleTurnsASilentRunningIntoWaiting) {
  // A turn at its tool call, written at the start of the fake clock.
  std::string at_work = tool_line("c", 0, 3);
  // 20 is the length of the stamp being replaced.
  at_work.replace(at_work.find("2026-02-12T10:00:03Z"), 20, "2026-02-12T12:00:00Z");
  fs::create_directories(root_path("p", "c").parent_path());
  test_support::write_file(root_path("p", "c"), user_line("c", 0, 1) + "\n" + at_work + "\n");
  start();
  auto run_state_of_c = [](const provider::SharedSnapshot& snapshot) {
    for (const auto& session : snapshot->sessions) {
      if (session.session_id == "c") return session.run_state;
    }
    ADD_FAILURE() << "no session c";
    return ConversationRunState::Interrupted;
  };
  auto first = cycle();
  ASSERT_TRUE(first);
  EXPECT_EQ(run_state_of_c(first), ConversationRunState::Running);
  const std::uint64_t bytes_read = provider_->parse_cache().bytes_read();

  services_->advance(45s);
  // The change to Waiting falls between 45 s and 46 s of silence.
  EXPECT_FALSE(cycle()) << "45 s of silence is still Running";
  services_->advance(1s);
  auto aged = cycle();
  ASSERT_TRUE(aged);
  // The change comes from the clock alone: a quiet skip, with no bytes read again.
  EXPECT_EQ(way_taken(), Way::QuietSkip);
  EXPECT_EQ(run_state_of_c(aged), ConversationRunState::Waiting);
  EXPECT_EQ(provider_->parse_cache().bytes_read(), bytes_read);
  EXPECT_FALSE(cycle());
}

// A reply with no tool use and no end marker ends its turn once nothing
// followed it for the settle time, though its process still runs: a quiet
// cycle tells it without reading the file again.
TEST_F(CycleTest, AQuietCycleEndsATurnWhoseReplySettled) {
  std::string reply = reply_line("c", 0, 3);
  reply.replace(reply.find("2026-02-12T10:00:03Z"), 20, "2026-02-12T12:00:00Z");
  // 24 is the length of "stop_reason":"end_turn"; a null stop reason leaves the reply without an
  // end marker.
  reply.replace(reply.find(R"("stop_reason":"end_turn")"), 24, R"("stop_reason":null)");
  fs::create_directories(root_path("p", "c").parent_path());
  test_support::write_file(root_path("p", "c"), user_line("c", 0, 1) + "\n" + tool_line("c", 0, 2) +
                                                    "\n" + reply + "\n");
  // The probe reports c as resumed, so its process is alive.
  services_->probe_result = resuming({"c"});
  start();
  auto session_c = [](const provider::SharedSnapshot& snapshot) {
    for (const auto& session : snapshot->sessions) {
      if (session.session_id == "c") return session;
    }
    ADD_FAILURE() << "no session c";
    return domain::session::TrackedSession{};
  };
  auto first = cycle();
  ASSERT_TRUE(first);
  EXPECT_TRUE(session_c(first).has_running_process);
  EXPECT_EQ(session_c(first).run_state, ConversationRunState::Running);
  // Before it settles, the recent event is the tool call from the line before the reply.
  EXPECT_EQ(session_c(first).recent_event, ConversationEventKind::ToolCall);
  const std::uint64_t bytes_read = provider_->parse_cache().bytes_read();

  // One second short of the settle time the turn is still Running.
  services_->advance(std::chrono::seconds(reducer::kReplySettleTime.seconds) - 1s);
  EXPECT_FALSE(cycle()) << "not settled yet";
  services_->advance(1s);
  auto settled = cycle();
  ASSERT_TRUE(settled);
  EXPECT_EQ(way_taken(), Way::QuietSkip);
  EXPECT_EQ(session_c(settled).run_state, ConversationRunState::Waiting);
  EXPECT_EQ(session_c(settled).recent_event, ConversationEventKind::Idle);
  // The last event time stays at the reply's stamp, not the cycle's time.
  EXPECT_EQ(session_c(settled).run_state_machine.last_event_at, kStartUtc);
  // The live process does not keep a settled turn Running.
  EXPECT_TRUE(session_c(settled).has_running_process);
  EXPECT_EQ(provider_->parse_cache().bytes_read(), bytes_read);
  EXPECT_FALSE(cycle());
}

// A turn that ends without a marker, with nothing written after it, shows
// as ended within moments of when it settles, not at the worker's next poll.
// The provider is driven as the worker drives it: the next cycle comes at
// the poll, or sooner when the provider asks for one.
TEST_F(CycleTest, ARunningSessionShowsSettledAsSoonAsItSettles) {
  // The poll stands in for the worker's fixed interval; the silence limit applies to the tool-call
  // case, which has no reply to settle.
  constexpr auto kPoll = 30s;
  const auto settle = std::chrono::seconds(reducer::kReplySettleTime.seconds);
  const auto silence = std::chrono::seconds(domain::run_state::kRunningSilenceLimit.seconds);
  struct Case {
    const char* name;
    // How old the last line is at the first cycle.
    std::chrono::seconds age_at_start;
    bool live_process;
    // The turn ends in a reply without tool use or end marker, else at a
    // tool call.
    bool ends_in_reply;
    std::chrono::seconds settles_after;
    ConversationEventKind settled_event;
  };
  const Case cases[] = {
      {"text reply just written, live process", 0s, true, true, settle,
       ConversationEventKind::Idle},
      {"text reply 10 s old, live process", 10s, true, true, settle, ConversationEventKind::Idle},
      {"text reply 29 s old, live process", 29s, true, true, settle, ConversationEventKind::Idle},
      {"text reply 17 s old, no process", 17s, false, true, settle, ConversationEventKind::Idle},
      {"tool call 5 s old, no process", 5s, false, false, silence, ConversationEventKind::ToolCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last line is stamped age_at_start before the first cycle, so the turn settles after
    // settles_after minus that age.
    const base::OffsetDateTime last_line_at = kStartUtc - c.age_at_start;
    const std::string stamp = *last_line_at.format_rfc3339();
    std::string last = c.ends_in_reply ? reply_line("c", 0, 3) : tool_line("c", 0, 3);
    last.replace(last.find("2026-02-12T10:00:03Z"), 20, stamp);
    if (c.ends_in_reply) {
      last.replace(last.find(R"("stop_reason":"end_turn")"), 24, R"("stop_reason":null)");
    }
    fs::create_directories(root_path("p", "c").parent_path());
    test_support::write_file(root_path("p", "c"), user_line("c", 0, 1) + "\n" +
                                                      tool_line("c", 0, 2) + "\n" + last + "\n");
    // Fresh services per case reset the counters, the clock and the probe result before start.
    services_ = std::make_shared<FakeServices>();
    services_->probe_result = c.live_process ? resuming({"c"}) : process_probe::ProcessState{};
    start();

    provider::SharedSnapshot latest;
    std::optional<domain::session::TrackedSession> settled;
    std::chrono::nanoseconds settled_after{};
    // At most ten cycles; with a 30 s poll that is ample for any case here.
    for (int step = 0; step < 10 && !settled; ++step) {
      // Cycles with nothing new return null, so the last snapshot is kept.
      if (auto snapshot = cycle()) latest = snapshot;
      ASSERT_TRUE(latest);
      const std::chrono::nanoseconds since_last_line =
          (services_->utc - last_line_at).to_chrono_saturating();
      for (const auto& session : latest->sessions) {
        if (session.session_id != "c") continue;
        // While Running, no more than the settle time has passed since the last line.
        if (session.run_state == ConversationRunState::Running) {
          EXPECT_LT(since_last_line, c.settles_after) << "still Running after it settled";
        } else {
          settled = session;
          settled_after = since_last_line;
        }
      }
      const auto asked = provider_->next_load_after();
      // The asked delay is clamped between kLeastWaitForAskedLoad and the poll, as the worker
      // would do.
      services_->advance(asked ? std::clamp<std::chrono::nanoseconds>(
                                     *asked, provider::kLeastWaitForAskedLoad, kPoll)
                               : kPoll);
    }
    ASSERT_TRUE(settled) << "never settled";
    EXPECT_EQ(settled->run_state, ConversationRunState::Waiting);
    EXPECT_EQ(settled->recent_event, c.settled_event);
    EXPECT_EQ(settled->has_running_process, c.live_process);
    // Shown within 2 s after the settle instant.
    EXPECT_GE(settled_after, c.settles_after);
    EXPECT_LE(settled_after, c.settles_after + 2s);
    // Nothing else is ahead: no cycle is asked for before the poll.
    EXPECT_EQ(provider_->next_load_after(), std::nullopt);
  }
}

// Turns of several sessions about to settle: each cycle asks for the one
// that shows the next of them settled, so none waits for the last. The first
// to settle sorts neither first nor last by id, so no order of the sessions
// can stand in for the earliest instant.
TEST_F(CycleTest, SeveralSettlingTurnsAskForACycleAtEachSettleInTurn) {
  const auto settle = std::chrono::seconds(reducer::kReplySettleTime.seconds);
  const struct {
    const char* id;
    std::chrono::seconds settles_in;
  } turns[] = {{"c", 15s}, {"d", 5s}, {"e", 25s}};
  for (const auto& turn : turns) {
    // A reply without tool use or end marker, old enough to settle then.
    std::string reply = reply_line(turn.id, 0, 3);
    // Backdated by settle minus settles_in, so each reply reaches its settle time that long after
    // start.
    reply.replace(reply.find("2026-02-12T10:00:03Z"), 20,
                  *(kStartUtc - (settle - turn.settles_in)).format_rfc3339());
    reply.replace(reply.find(R"("stop_reason":"end_turn")"), 24, R"("stop_reason":null)");
    fs::create_directories(root_path("p", turn.id).parent_path());
    test_support::write_file(
        root_path("p", turn.id),
        user_line(turn.id, 0, 1) + "\n" + tool_line(turn.id, 0, 2) + "\n" + reply + "\n");
  }
  // Live processes: only the settle rule ends these turns, not silence.
  services_->probe_result = resuming({"c", "d", "e"});
  start();

  auto running = [](const provider::SharedSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& session : snapshot->sessions) {
      if (session.run_state == ConversationRunState::Running) ids.push_back(session.session_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto describe = [](const std::optional<std::chrono::nanoseconds>& delay) {
    return delay ? fmt::format("{}ns", delay->count()) : std::string("none");
  };
  // Each asked-for delay runs to a millisecond past the next settle instant,
  // counted from the cycle that asks; the clock moves on by it.
  const struct {
    std::vector<std::string> running_after;
    // Worked through: d settles at 5 s, asked 5001 ms; from 5.001 s, c at 15 s needs 9.999 s plus
    // 1 ms, which is 10 s; e at 25 s again needs 10 s; after that nothing is asked.
    std::optional<std::chrono::nanoseconds> asked;
  } cycles[] = {
      {{"c", "d", "e"}, 5001ms},
      {{"c", "e"}, 10s},
      {{"e"}, 10s},
      {{}, std::nullopt},
  };
  provider::SharedSnapshot latest;
  std::chrono::nanoseconds elapsed{};
  for (const auto& step : cycles) {
    SCOPED_TRACE(fmt::format(
        "cycle at +{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    if (auto snapshot = cycle()) latest = snapshot;
    ASSERT_TRUE(latest);
    EXPECT_EQ(running(latest), step.running_after);
    const std::optional<std::chrono::nanoseconds> asked = provider_->next_load_after();
    EXPECT_TRUE(asked == step.asked)
        << "asked " << describe(asked) << ", expected " << describe(step.asked);
    // The last cycle asks for nothing, so the clock is not moved again.
    if (!step.asked) break;
    services_->advance(*step.asked);
    elapsed += *step.asked;
  }
}

TEST_F(CycleTest, WithoutAWatcherEveryCycleChecksMetadata) {
  start(/*with_watcher=*/false);
  ASSERT_TRUE(cycle());
  for (int i = 0; i < 3; ++i) {
    services_->advance(10s);
    // Without a watcher nothing says the files are unchanged, so each cycle pays for the metadata
    // of all five paths, and finds no change.
    EXPECT_FALSE(cycle());
    EXPECT_EQ(way_name(way_taken()), way_name(Way::MetadataCheck));
    // The projects folder, its one project folder and the three transcripts.
    EXPECT_EQ(services_->calls.metadata, 5);
  }
}

TEST_F(CycleTest, AHintWithRecentLimitPendingRereadsOnlyTheHint) {
  start();
  ASSERT_TRUE(cycle());
  // The limit is set first, but the hint pending for the next cycle takes precedence over the full
  // discovery the limit needs.
  provider_->set_recent_session_limit(1);
  append_text(root_path("p", "a"), user_line("a", 7, 7) + "\n");
  provider_->note_refresh_paths({root_path("p", "a")});
  ASSERT_TRUE(cycle());
  EXPECT_EQ(way_name(way_taken()), way_name(Way::Targeted));
  ASSERT_TRUE(cycle());
  // The cycle after the hint applies the limit through full discovery.
  EXPECT_EQ(way_name(way_taken()), way_name(Way::FullDiscovery)) << "the limit applies next";
  // a was appended most recently, so it is the one transcript left discovered.
  EXPECT_EQ(provider_->cached_state().discovered.size(), 1u) << "only the newest conversation";
}

TEST_F(CycleTest, AWatcherRefreshDuringACycleMakesTheNextOneLook) {
  start();
  ASSERT_TRUE(cycle());
  // Raised after the cycle: the next cycle must look, and may find nothing new.
  raise_watcher_generation();
  EXPECT_FALSE(cycle());
  EXPECT_EQ(way_name(way_taken()), way_name(Way::MetadataCheck));
  EXPECT_FALSE(cycle());
  // The raised generation was remembered, so the cycle after it skips.
  EXPECT_EQ(way_name(way_taken()), way_name(Way::QuietSkip)) << "the new generation was kept";
}

// ---------------------------------------------------------------------------
// The process probe.

class ProbeTest : public ProviderHarness {};

TEST_F(ProbeTest, NotMoreThanOnceASecondWhileSomethingMayChange) {
  // A session at work keeps the probe eligible on every cycle.
  write_transcript(root_path("p", "a"), "a", 1, /*at_work=*/true);
  start(/*with_watcher=*/false);
  struct Step {
    std::chrono::milliseconds advance;
    int probes_after;
  } steps[] = {{0ms, 1}, {500ms, 1}, {499ms, 1}, {1ms, 2}, {999ms, 2}, {1000ms, 3}};
  for (const Step& step : steps) {
    services_->advance(step.advance);
    cycle();
    EXPECT_EQ(services_->probes, step.probes_after) << step.advance.count();
  }
}

TEST_F(ProbeTest, QuietCyclesProbeOncePerAudit) {
  write_transcript(root_path("p", "a"), "a", 1, /*at_work=*/true);
  // With a watcher and nothing changing, cycles are quiet and the probe waits for the audit
  // interval.
  start(/*with_watcher=*/true);
  cycle();
  EXPECT_EQ(services_->probes, 1);
  services_->advance(150s);
  cycle();
  EXPECT_EQ(services_->probes, 1) << "quiet: the audit interval applies";
  services_->advance(150s);
  cycle();
  // Second probe at 300 s, one audit interval after the first.
  EXPECT_EQ(services_->probes, 2);
  // Not quiet (a watcher refresh): once a second again.
  raise_watcher_generation();
  services_->advance(1s);
  cycle();
  EXPECT_EQ(services_->probes, 3);
}

TEST_F(ProbeTest, NoProbeWhileEverySessionIsIdleOrKnownToRun) {
  // Not at work: the session is idle.
  write_transcript(root_path("p", "a"), "a", 1);
  start(/*with_watcher=*/false);
  cycle();
  EXPECT_EQ(services_->probes, 1) << "the first cycle has no snapshot yet";
  for (int i = 0; i < 3; ++i) {
    // Even past the audit interval, an idle session does not bring back the probe.
    services_->advance(400s);
    cycle();
  }
  EXPECT_EQ(services_->probes, 1);
  // Only the first probe ran, and it found no pids.
  EXPECT_TRUE(provider_->process_state().pids.empty());
  // A hint is not calm: the probe may run.
  provider_->note_refresh_paths({root_path("p", "a")});
  cycle();
  EXPECT_EQ(services_->probes, 2);
}

TEST_F(ProbeTest, AResumedSessionAppearingDefeatsTheQuietWays) {
  write_transcript(root_path("p", "a"), "a", 1, /*at_work=*/true);
  start(/*with_watcher=*/false);
  auto first = cycle();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->sessions.front().has_running_process);

  // The next probe sees a resumed; nothing in the files has changed.
  services_->probe_result = resuming({"a"});
  services_->advance(1s);
  auto second = cycle();
  ASSERT_TRUE(second);
  // A full discovery runs even though the files are unchanged.
  EXPECT_EQ(services_->calls.locators, 1) << "the signature's resumed ids differ";
  EXPECT_TRUE(second->sessions.front().has_running_process);
  EXPECT_EQ(provider_->last_poll_signature()->resumed_session_ids,
            std::vector<std::string>{});  // every session now runs or idles
}

TEST_F(ProbeTest, SessionsAtWorkInAnActiveProjectAreReadAgainWithTheirSlug) {
  write_transcript(root_path("p", "a"), "a", 1, /*at_work=*/true);
  // No resumed ids, but the project slug "p" is active, so only the slug can tie the session to a
  // process.
  services_->probe_result = resuming({});
  services_->active_slugs = {"p"};
  start(/*with_watcher=*/false);
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  // The slug lookup runs once for the cycle.
  EXPECT_EQ(services_->slug_lookups, 1);
  // The first parse runs without slugs; the session at work in an active project is then read a
  // second time with them.
  EXPECT_EQ(services_->calls.parses, 2) << "once plainly, once with the slugs";
  // Marked running through its project's slug, not a resume id.
  EXPECT_TRUE(snapshot->sessions.front().has_running_process);
}

// ---------------------------------------------------------------------------
// Targeted re-reads.

class TargetedTest : public ProviderHarness {
 protected:
  void SetUp() override {
    // Conversation a holds two subagents in p; b is alone in q. SetUp ends after a first full
    // discovery, so every test starts from a full cache.
    write_transcript(root_path("p", "a"), "a", 1);
    write_transcript(agent_path("p", "a", "agent-x"), "a", 2);
    write_transcript(agent_path("p", "a", "agent-y"), "a", 3);
    write_transcript(root_path("q", "b"), "b", 4);
    start();
    ASSERT_TRUE(cycle());
  }
};

TEST_F(TargetedTest, ADeletedSubagentTakesOnlyItself) {
  fs::remove(agent_path("p", "a", "agent-x"));
  provider_->note_refresh_paths({agent_path("p", "a", "agent-x")});
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  // Handled from the hint alone: no discovery.
  EXPECT_EQ(services_->calls.locators, 0);
  EXPECT_EQ(session_ids(snapshot), (std::vector<std::string>{"a", "agent-y", "b"}));
  // The other three files stay in the parse cache.
  EXPECT_EQ(provider_->parse_cache().entries().size(), 3u);
}

TEST_F(TargetedTest, ADeletedRootTakesItsWholeConversation) {
  fs::remove(root_path("p", "a"));
  provider_->note_refresh_paths({root_path("p", "a")});
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(services_->calls.locators, 0);
  // The root's subagents go with it, leaving only b.
  EXPECT_EQ(session_ids(snapshot), std::vector<std::string>{"b"});
  EXPECT_EQ(provider_->cached_state().discovered.size(), 1u);
  EXPECT_EQ(provider_->cached_state().file_warnings.size(), 1u);
  EXPECT_EQ(provider_->parse_cache().entries().size(), 1u);
  // The removed root is recorded under its session id.
  EXPECT_TRUE(provider_->writeback().removed_roots.contains("a"));
}

TEST_F(TargetedTest, ANewTranscriptBringsItsConversation) {
  const fs::path c = write_transcript(root_path("r", "c"), "c", 5);
  const fs::path agent = write_transcript(agent_path("r", "c", "agent-z"), "c", 6);
  provider_->note_refresh_paths({c});
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(services_->calls.locators, 0);
  // One tree walk from the hinted root finds its subagent without a full discovery.
  EXPECT_EQ(services_->calls.trees, 1);
  EXPECT_EQ(services_->calls.parses, 2) << "the hinted root and the subagent found with it";
  EXPECT_TRUE(provider_->cached_state().discovered.contains(agent));
  EXPECT_EQ(session_ids(snapshot),
            (std::vector<std::string>{"a", "agent-x", "agent-y", "agent-z", "b", "c"}));
  ASSERT_TRUE(provider_->last_poll_signature());
  // The poll signature now covers all six sessions.
  EXPECT_EQ(provider_->last_poll_signature()->sessions.size(), 6u);
}

TEST_F(TargetedTest, AnUnreadableTranscriptBecomesAWarningAndLosesItsSession) {
  const fs::path a = root_path("p", "a");
  fs::remove(a);
  // The path still exists but is a folder, so the hint points to something that cannot be parsed.
  fs::create_directory(a);  // same name, now a folder: it cannot be read
  provider_->note_refresh_paths({a});
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(provider_->cached_state().file_warnings.at(a).size(), 1u);
  // The warning starts with "Failed to parse <path>: ".
  EXPECT_EQ(provider_->cached_state().file_warnings.at(a).front().rfind(
                "Failed to parse " + a.string() + ": ", 0),
            0u);
  // Only the root's own session is lost; its subagents stay.
  EXPECT_EQ(session_ids(snapshot), (std::vector<std::string>{"agent-x", "agent-y", "b"}));
}

// A known transcript replaced by a named pipe: opened without waiting and
// refused, so the cycle finishes with a warning naming the file while the
// other conversations go on updating.
TEST_F(TargetedTest, ATranscriptReplacedByAPipeBecomesAWarningWhileOthersUpdate) {
  const fs::path a = root_path("p", "a");
  const fs::path b = root_path("q", "b");
  fs::remove(a);
  // mkfifo replaces the transcript with a named pipe at the same path.
  ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
  append_text(b, user_line("b", 4, 9) + "\n");
  provider_->note_refresh_paths({a, b});
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(provider_->cached_state().file_warnings.at(a).size(), 1u);
  const std::string& warning = provider_->cached_state().file_warnings.at(a).front();
  EXPECT_EQ(warning.rfind("Failed to parse " + a.string() + ": ", 0), 0u) << warning;
  EXPECT_NE(warning.find("not a regular file"), std::string::npos) << warning;
  // The file's warning is also carried into the published snapshot.
  EXPECT_NE(std::find(snapshot->warnings.begin(), snapshot->warnings.end(), warning),
            snapshot->warnings.end());
  const auto updated = provider_->cached_state().sessions.find("b");
  ASSERT_NE(updated, provider_->cached_state().sessions.end());
  // b's appended line was read in the same cycle: two user messages now.
  EXPECT_EQ(updated->second.user_message_count, 2u);

  // Later cycles, hinted or not, go on the same way.
  append_text(b, user_line("b", 4, 10) + "\n");
  provider_->note_refresh_paths({a, b});
  ASSERT_TRUE(cycle());
  EXPECT_EQ(provider_->cached_state().sessions.at("b").user_message_count, 3u);
  append_text(b, user_line("b", 4, 11) + "\n");
  provider_->request_repair_audit();
  ASSERT_TRUE(cycle());
  // A repair audit, which skips the hints, also keeps updating b past the pipe.
  EXPECT_EQ(provider_->cached_state().sessions.at("b").user_message_count, 4u);
}

// ---------------------------------------------------------------------------

TEST(HintPaths, OnlyPlainPathsBelowTheProjectsFolder) {
  struct Case {
    const char* path;
    bool believed;
  } cases[] = {
      {"/h/projects/p/a.jsonl", true},
      {"/h/projects/p/a/subagents/agent-1.jsonl", true},
      {"/h//projects/p/a.jsonl", true},  // the folder's own spelling
      {"/h/./projects/p/a.jsonl", true},
      {"/h/projects", false},
      {"/h/projects/", false},
      {"/h/projects-old/p/a.jsonl", false},
      {"/h/other/a.jsonl", false},
      {"/h/projects/p/../../../etc/a.jsonl", false},
      {"/h/projects/p/../p/a.jsonl", false},
      {"/h/projects/p//a.jsonl", false},
      {"/h/projects//p/a.jsonl", false},
      {"/h/projects/p/./a.jsonl", false},
      {"/h/projects/p/a.jsonl/", false},
      {"h/projects/p/a.jsonl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_hint_below_projects_dir("/h/projects", c.path), c.believed) << c.path;
  }
  // A relative folder accepts a relative hint with the same prefix, but not an absolute one.
  EXPECT_TRUE(is_hint_below_projects_dir("rel/projects", "rel/projects/p/a.jsonl"));
  EXPECT_FALSE(is_hint_below_projects_dir("rel/projects", "/rel/projects/p/a.jsonl"));
}

TEST(HintPaths, DedupeKeepsTheFirstOfEachInOrder) {
  // Later repeats are dropped and first appearances keep their order.
  EXPECT_EQ(dedupe_paths({"/b", "/a", "/b", "/c", "/a"}),
            (std::vector<fs::path>{"/b", "/a", "/c"}));
}

}  // namespace
}  // namespace tracking::claude::testing
