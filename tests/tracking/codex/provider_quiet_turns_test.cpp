// The Codex provider over turns that died: a rollout that stopped mid-turn
// reads as running only until its quiet limit has passed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/provider_world.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using codex_test::FakeWorld;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;
using test_support::at;

struct QuietBench {
  test_support::TempDir dir;
  fs::path sessions = dir.path() / ".codex" / "sessions";
  fs::path day = sessions / "2026" / "02" / "23";
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  CodexLiveRuntime live;
  std::unique_ptr<CodexProvider> provider;

  QuietBench() {
    fs::create_directories(day);
    world->sessions = sessions;
    world->disable_value = "1";
    provider = CodexProvider::with_services(live, world);
  }
  // Null when the cycle found nothing changed.
  provider::SharedSnapshot cycle() {
    auto result = provider->load_snapshot_if_changed();
    EXPECT_TRUE(result.ok()) << result.error().chain();
    return result.ok() ? *result : nullptr;
  }
};

// A turn whose last line is the user's prompt, written `ago` before the
// world's clock (lines and file alike).
void write_prompt_only_rollout(QuietBench& bench, std::chrono::seconds ago) {
  const base::OffsetDateTime written = bench.world->utc - ago;
  const std::string stamp = *written.format_rfc3339();
  const fs::path path = bench.day / codex_test::rollout_name("000000000000");
  test_support::write_file(
      path, R"({"timestamp":")" + stamp + R"(","type":"turn_context","payload":{"cwd":"/w/p"}})" +
                "\n" + R"({"timestamp":")" + stamp +
                R"(","type":"event_msg","payload":{"type":"task_started"}})" + "\n" +
                R"({"timestamp":")" + stamp +
                R"(","type":"event_msg","payload":{"type":"user_message","message":"go on"}})" +
                "\n");
  codex_test::set_modified(path, static_cast<long>(written.unix_timestamp()));
}

// A turn still running asks for the load just past its quiet instant, and
// that load reads it as Waiting and asks for nothing more. At the instant
// itself the turn has not yet gone quiet: the load then must still ask.
TEST(CodexQuietTurnLoad, APromptLeftUnansweredReadsWaitingOncePastTenMinutes) {
  using namespace std::chrono_literals;
  const struct {
    std::chrono::seconds ago;
    ConversationRunState state;
    ConversationEventKind event;
    // The delay the load asks for next, if any.
    std::optional<std::chrono::nanoseconds> asked;
  } cases[] = {
      {11min, ConversationRunState::Waiting, ConversationEventKind::Idle, std::nullopt},
      {10min, ConversationRunState::Running, ConversationEventKind::Thinking, 1ms},
      {9min, ConversationRunState::Running, ConversationEventKind::Thinking, 60001ms},
  };
  auto describe = [](const std::optional<std::chrono::nanoseconds>& delay) {
    return delay ? std::to_string(delay->count()) + "ns" : std::string("none");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ago.count()) + " s ago");
    QuietBench bench;
    write_prompt_only_rollout(bench, c.ago);
    provider::SharedSnapshot snapshot = bench.cycle();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->sessions.size(), 1u);
    EXPECT_EQ(snapshot->sessions[0].run_state, c.state);
    EXPECT_EQ(snapshot->sessions[0].recent_event, c.event);
    const std::optional<std::chrono::nanoseconds> asked = bench.provider->next_load_after();
    EXPECT_TRUE(asked == c.asked) << "asked " << describe(asked) << ", expected "
                                  << describe(c.asked);
    if (!c.asked) continue;
    bench.world->advance(*c.asked);
    provider::SharedSnapshot after = bench.cycle();
    ASSERT_TRUE(after) << "the asked-for load shows nothing new";
    EXPECT_EQ(after->sessions.at(0).run_state, ConversationRunState::Waiting);
    EXPECT_EQ(after->sessions.at(0).recent_event, ConversationEventKind::Idle);
    EXPECT_EQ(bench.provider->next_load_after(), std::nullopt);
  }
}

TEST(CodexQuietTurnLoad, ATurnGoingQuietMakesANewSnapshotWithoutAnyFileChange) {
  QuietBench bench;
  write_prompt_only_rollout(bench, std::chrono::minutes(9));
  ASSERT_TRUE(bench.cycle());
  bench.world->advance(std::chrono::seconds(30));
  EXPECT_FALSE(bench.cycle());  // still within the limit: nothing to rebuild
  bench.world->advance(std::chrono::seconds(91));
  provider::SharedSnapshot snapshot = bench.cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->sessions.at(0).run_state, ConversationRunState::Waiting);
  EXPECT_EQ(snapshot->sessions.at(0).recent_event, ConversationEventKind::Idle);
  EXPECT_FALSE(snapshot->sessions.at(0).has_running_process);
  EXPECT_FALSE(bench.cycle());  // settled: nothing more to wait for
}

// The provider asks to be loaded again just after the turn goes quiet, so
// the turn shows as ended then rather than at the next poll.
TEST(CodexQuietTurnLoad, AsksForTheLoadThatShowsATurnGoneQuiet) {
  QuietBench bench;
  write_prompt_only_rollout(bench, std::chrono::minutes(9));
  ASSERT_TRUE(bench.cycle());
  const std::optional<std::chrono::nanoseconds> asked = bench.provider->next_load_after();
  ASSERT_TRUE(asked);
  EXPECT_GT(*asked, std::chrono::seconds(60));
  EXPECT_LE(*asked, std::chrono::seconds(62));
  bench.world->advance(std::chrono::seconds(59));
  EXPECT_FALSE(bench.cycle());
  const std::optional<std::chrono::nanoseconds> asked_again = bench.provider->next_load_after();
  ASSERT_TRUE(asked_again);
  bench.world->advance(*asked_again);
  provider::SharedSnapshot snapshot = bench.cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->sessions.at(0).run_state, ConversationRunState::Waiting);
  EXPECT_EQ(bench.provider->next_load_after(), std::nullopt);
}

// A quiet instant that a load left standing (its rollout gone, so that load
// never settled turns) is no reason to load again at once: the poll retries.
TEST(CodexQuietTurnLoad, AnInstantALoadLeftBehindAsksForNoLoad) {
  QuietBench bench;
  write_prompt_only_rollout(bench, std::chrono::minutes(9));
  ASSERT_TRUE(bench.cycle());
  ASSERT_TRUE(bench.provider->next_load_after());
  fs::remove_all(bench.sessions);
  bench.world->advance(std::chrono::seconds(120));
  (void)bench.cycle();
  EXPECT_EQ(bench.provider->next_load_after(), std::nullopt);
}

TEST(CodexQuietTurnLoad, AFreshLiveUpdateKeepsAQuietRolloutRunning) {
  QuietBench bench;
  write_prompt_only_rollout(bench, std::chrono::minutes(30));
  // Live updates count only for threads the provider has loaded.
  provider::SharedSnapshot quiet = bench.cycle();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->sessions.at(0).run_state, ConversationRunState::Waiting);
  bench.live.apply_notification(
      codex_test::parse_json(
          R"({"method":"turn/started","params":{"threadId":"019c8a4c-ed82-79a1-aa28-000000000000","turn":{"id":"t","status":"inProgress","items":[]}}})"),
      bench.world->utc);
  provider::SharedSnapshot snapshot = bench.cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->sessions.at(0).run_state, ConversationRunState::Running);
}

// The real rollouts, each file last written when its last line was.
struct RealRollout {
  const char* uuid_end;
  const char* last_line;
  std::uint64_t total_tokens;
  std::uint64_t messages;
};
// Figures counted from the files with a separate script.
const RealRollout kRealRollouts[] = {
    {"7738fc5ab61a", "2026-02-23T12:45:33.362Z", 7'240'100, 48},
    {"7fad920aa6f9", "2026-02-23T11:46:43.618Z", 1'766'028, 18},
    {"95445d84846a", "2026-02-23T12:57:50.942Z", 6'777'923, 59},  // ends on a prompt
    {"4079fe9726a9", "2026-02-24T12:09:44.294Z", 33'944'484, 293},
    {"f30553347322", "2026-02-23T12:19:52.689Z", 34'900, 2},  // ends on a tool call
    {"bda6a9c575ff", "2026-02-23T19:36:02.635Z", 299'496, 7},
};

std::map<std::string, TrackedSession> by_uuid_end(const provider::SharedSnapshot& snapshot) {
  std::map<std::string, TrackedSession> sessions;
  for (const TrackedSession& s : snapshot->sessions) {
    sessions[s.session_id.substr(s.session_id.size() - 12)] = s;
  }
  return sessions;
}

TEST(CodexQuietTurnLoad, RealRolloutsThatStoppedMidTurnSettleAfterTheirLimits) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_codex_rollouts());
  QuietBench bench;
  const fs::path source = real / test_support::kRealCodexDay;
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const fs::path copy = bench.day / entry.path().filename();
    fs::copy_file(entry.path(), copy);
    for (const RealRollout& r : kRealRollouts) {
      if (copy.string().find(r.uuid_end) != std::string::npos) {
        codex_test::set_modified(copy, static_cast<long>(at(r.last_line).unix_timestamp()));
      }
    }
  }
  const struct {
    const char* now;
    ConversationRunState prompt_state;  // 95445d84846a
    ConversationRunState tool_state;    // f30553347322
  } moments[] = {
      // 7 min after the prompt, 45 min after the tool call: both may still work.
      {"2026-02-23T13:05:00Z", ConversationRunState::Running, ConversationRunState::Running},
      // 15 min after the prompt: that turn died; the tool call may still run.
      {"2026-02-23T13:13:00Z", ConversationRunState::Waiting, ConversationRunState::Running},
      // Past 90 min after the tool call: both died.
      {"2026-02-23T13:50:00Z", ConversationRunState::Waiting, ConversationRunState::Waiting},
      {"2026-03-01T00:00:00Z", ConversationRunState::Waiting, ConversationRunState::Waiting},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.now);
    bench.world->utc = at(moment.now);
    bench.world->monotonic += std::chrono::hours(1);
    bench.provider = CodexProvider::with_services(bench.live, bench.world);
    provider::SharedSnapshot snapshot = bench.cycle();
    ASSERT_TRUE(snapshot);
    std::map<std::string, TrackedSession> sessions = by_uuid_end(snapshot);
    ASSERT_EQ(sessions.size(), 6u);
    for (const RealRollout& r : kRealRollouts) {
      SCOPED_TRACE(r.uuid_end);
      const TrackedSession& s = sessions.at(r.uuid_end);
      EXPECT_EQ(s.total_tokens, r.total_tokens);
      EXPECT_EQ(s.message_count, r.messages);
      EXPECT_EQ(s.last_updated_at, at(r.last_line));
      EXPECT_TRUE(s.is_visible_candidate);
      ConversationRunState expected = ConversationRunState::Waiting;
      if (std::string(r.uuid_end) == "95445d84846a") expected = moment.prompt_state;
      if (std::string(r.uuid_end) == "f30553347322") expected = moment.tool_state;
      EXPECT_EQ(s.run_state, expected);
      if (expected == ConversationRunState::Waiting) {
        EXPECT_EQ(s.recent_event, ConversationEventKind::Idle);
      }
    }
  }
}

}  // namespace
}  // namespace tracking::codex
