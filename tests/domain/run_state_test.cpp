/*
 * Tests how a stored conversation run state is turned into the state shown and how RunStateMachine
 * reads and writes JSON. effective_run_state takes the stored state and last event time, the
 * current instant and whether a process is running. A stored Running holds while the last event is
 * at most 45 s old or a process is running, and otherwise drops to Waiting. NeedingUser and
 * Interrupted pass through unchanged, Waiting never turns into Running, and a missing state reads
 * as Waiting. The JSON tests pin the compact and pretty output and the object and array forms the
 * reader accepts.
 */
#include "domain/run_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "domain/session.hpp"
#include "support/test_support.hpp"

namespace {

namespace json = base::json;
using domain::run_state::effective_run_state;
using domain::run_state::RunStateMachine;
using domain::session::ConversationRunState;
using namespace std::chrono_literals;

using test_support::at;

// The one-nanosecond cases on either side of 45 s show the boundary is inclusive and measured to
// the nanosecond. A missing event time counts as stale, a future event counts as recent, and a
// year-1 time still yields Waiting.
TEST(RunState, FortyFiveSecondRule) {
  const base::OffsetDateTime now = at("2026-02-02T12:00:00Z");
  struct Case {
    const char* name;
    std::optional<ConversationRunState> state;
    std::optional<base::OffsetDateTime> last_event_at;
    bool has_running_process;
    ConversationRunState expected;
  };
  const std::vector<Case> cases = {
      {"exactly 45 s", ConversationRunState::Running, now - 45s, false,
       ConversationRunState::Running},
      {"45 s and 1 ns", ConversationRunState::Running, now - 45s - 1ns, false,
       ConversationRunState::Waiting},
      {"44.999999999 s", ConversationRunState::Running, now - 45s + 1ns, false,
       ConversationRunState::Running},
      {"no event time", ConversationRunState::Running, std::nullopt, false,
       ConversationRunState::Waiting},
      {"process keeps it running", ConversationRunState::Running, now - 1h, true,
       ConversationRunState::Running},
      {"needing user stays", ConversationRunState::NeedingUser, now - 1h, false,
       ConversationRunState::NeedingUser},
      {"interrupted stays", ConversationRunState::Interrupted, std::nullopt, false,
       ConversationRunState::Interrupted},
      {"waiting never becomes running", ConversationRunState::Waiting, now, true,
       ConversationRunState::Waiting},
      {"no state with a process", std::nullopt, now, true, ConversationRunState::Waiting},
      {"no state at all", std::nullopt, std::nullopt, false, ConversationRunState::Waiting},
      {"event in the future", ConversationRunState::Running, now + 10s, false,
       ConversationRunState::Running},
      {"event centuries ago", ConversationRunState::Running, at("0001-01-01T00:00:00Z"), false,
       ConversationRunState::Waiting},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_run_state({c.state, c.last_event_at}, now, c.has_running_process),
              c.expected)
        << c.name;
  }
}

// Offsets are applied before subtracting. 13:59:30+02:00 is 11:59:30Z, 30 s old, so Running.
// 13:59:14+02:00 is 46 s old, so Waiting. 06:59:15-05:00 is exactly 45 s old, so still Running.
TEST(RunState, ElapsedTimeIsBetweenInstantsNotWallClocks) {
  const base::OffsetDateTime now = at("2026-02-02T12:00:00Z");
  // 13:59:30 at +02:00 is 30 s before noon UTC; read as a wall clock it would
  // lie two hours in the future or past.
  const RunStateMachine recent{ConversationRunState::Running, at("2026-02-02T13:59:30+02:00")};
  EXPECT_EQ(effective_run_state(recent, now, false), ConversationRunState::Running);
  const RunStateMachine stale{ConversationRunState::Running, at("2026-02-02T13:59:14+02:00")};
  EXPECT_EQ(effective_run_state(stale, now, false), ConversationRunState::Waiting);
  const RunStateMachine west{ConversationRunState::Running, at("2026-02-02T06:59:15-05:00")};
  EXPECT_EQ(effective_run_state(west, now, false), ConversationRunState::Running);
}

// A date-time is written as a nine-number array starting with year, day of year (33 for 2
// February), hour, minute, second and nanosecond (5 here). Absent fields are written as null, and
// pretty style indents two spaces.
TEST(RunState, JsonForm) {
  const RunStateMachine full{ConversationRunState::NeedingUser,
                             at("2026-02-02T12:00:00.000000005Z")};
  EXPECT_EQ(*json::to_string(full, json::Style::Compact),
            R"({"state":"NeedingUser","last_event_at":[2026,33,12,0,0,5,0,0,0]})");
  EXPECT_EQ(*json::to_string(RunStateMachine{}, json::Style::Compact),
            R"({"state":null,"last_event_at":null})");
  EXPECT_EQ(*json::to_string(RunStateMachine{}),
            "{\n  \"state\": null,\n  \"last_event_at\": null\n}");

  struct Case {
    const char* text;
    bool ok;
    RunStateMachine read;
  };
  // Missing or null keys read as absent. state takes a name or a one-key object with a null value.
  // The array form is positional and may be shorter than the record, but not longer. An unknown
  // name, a repeated key, hour 24, RFC 3339 text and a bare string are all rejected.
  const std::vector<Case> cases = {
      {R"({})", true, {}},
      {R"({"state":null})", true, {}},
      {R"({"last_event_at":null,"state":"Running"})", true, {ConversationRunState::Running, {}}},
      {R"({"state":{"Waiting":null}})", true, {ConversationRunState::Waiting, {}}},
      {R"({"state":"NeedingUser","last_event_at":[2026,33,12,0,0,5,0,0,0]})", true, full},
      {R"(["NeedingUser",[2026,33,12,0,0,5,0,0,0]])", true, full},
      {R"(["Running"])", true, {ConversationRunState::Running, {}}},
      {R"([])", true, {}},
      {R"(["Running",null,null])", false, {}},
      {R"({"state":"Run"})", false, {}},
      {R"({"state":"Running","state":"Running"})", false, {}},
      {R"({"last_event_at":[2026,33,24,0,0,0,0,0,0]})", false, {}},
      {R"({"last_event_at":"2026-02-02T12:00:00Z"})", false, {}},
      {R"("Running")", false, {}},
  };
  for (const auto& c : cases) {
    auto read = json::parse<RunStateMachine>(c.text);
    ASSERT_EQ(read.ok(), c.ok) << c.text << ": " << (read.ok() ? "" : read.error().chain());
    if (read.ok()) {
      EXPECT_EQ(*read, c.read) << c.text;
    }
  }
  // A wrong top-level type fails with a message naming the expected struct.
  auto not_record = json::parse<RunStateMachine>(R"("Running")");
  ASSERT_FALSE(not_record.ok());
  EXPECT_NE(not_record.error().message().find("expected struct RunStateMachine"), std::string::npos)
      << not_record.error().message();
}

}  // namespace
