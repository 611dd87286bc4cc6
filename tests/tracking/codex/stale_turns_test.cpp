/*
 * Tests settle_quiet_running_sessions, which moves Running sessions back to Waiting and Idle once
 * they stay quiet past a limit that depends on their recent event, and returns the time the next
 * running session will go quiet. Each case builds one session with its run-state fields set in
 * step and supplies a callback that returns the rollout's last write time for the transcript path.
 * A recent last line, a recent file write, or a recent live run-state event each keep a session
 * running.
 */
#include "tracking/codex/stale_turns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/test_support.hpp"

namespace tracking::codex {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;
using std::chrono::minutes;
using test_support::at;

const base::OffsetDateTime kNow = at("2026-03-01T12:00:00Z");

struct QuietCase {
  const char* name;
  ConversationRunState state;
  ConversationEventKind event;
  // How long ago the session's last rollout line was, applied to last_updated_at.
  minutes last_line_ago;
  std::optional<minutes> written_ago;     // the rollout's last write
  std::optional<minutes> live_event_ago;  // a live update's run-state event
  ConversationRunState expected_state;
  ConversationEventKind expected_event;
};

TEST(CodexQuietTurns, ARunningSessionSettlesOnlyAfterItsQuietLimit) {
  using enum ConversationRunState;
  using enum ConversationEventKind;
  // Thinking goes quiet after 10 minutes, between the 9 and 11 minute cases; tool calls and file
  // edits after 90, between 89 and 91. Waiting and NeedingUser sessions stay as they are after a
  // full day.
  const std::vector<QuietCase> cases = {
      {"thinking, quiet 11 min", Running, Thinking, minutes(11), minutes(11), {}, Waiting, Idle},
      {"thinking, quiet 9 min", Running, Thinking, minutes(9), minutes(9), {}, Running, Thinking},
      {"thinking, no rollout file", Running, Thinking, minutes(11), {}, {}, Waiting, Idle},
      {"old lines, a recent write",
       Running,
       Thinking,
       minutes(60),
       minutes(2),
       {},
       Running,
       Thinking},
      {"old lines, a recent live event", Running, Thinking, minutes(60), minutes(60), minutes(1),
       Running, Thinking},
      {"a tool call, quiet 89 min",
       Running,
       ToolCall,
       minutes(89),
       minutes(89),
       {},
       Running,
       ToolCall},
      {"a tool call, quiet 91 min", Running, ToolCall, minutes(91), minutes(91), {}, Waiting, Idle},
      {"a file edit, quiet 91 min",
       Running,
       EditFileCall,
       minutes(91),
       minutes(91),
       {},
       Waiting,
       Idle},
      {"needing the user for a day",
       NeedingUser,
       Idle,
       minutes(1440),
       minutes(1440),
       {},
       NeedingUser,
       Idle},
      {"waiting already", Waiting, Idle, minutes(1440), minutes(1440), {}, Waiting, Idle},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrackedSession session;
    session.transcript_path = "/w/rollout.jsonl";
    session.run_state = c.state;
    session.recent_event = c.event;
    // The running-process flag starts in step with the state so the checks can see it flip when
    // the session settles.
    session.has_running_process = c.state == ConversationRunState::Running;
    session.last_updated_at = kNow - c.last_line_ago;
    session.run_state_machine.state = c.state;
    // Without a live event, the machine's last event equals the last line time, so only the write
    // time can keep an old session running.
    session.run_state_machine.last_event_at =
        c.live_event_ago ? kNow - *c.live_event_ago : session.last_updated_at;
    std::vector<TrackedSession> sessions{session};
    // The callback supplies the last write time; returning nullopt, as in the no-file case, leaves
    // the line time as the only signal.
    settle_quiet_running_sessions(sessions, kNow, [&](const std::filesystem::path& path) {
      EXPECT_EQ(path, "/w/rollout.jsonl");
      return c.written_ago ? std::optional(kNow - *c.written_ago) : std::nullopt;
    });
    // Settling changes run_state, recent_event, the machine's state and the running-process flag
    // together.
    EXPECT_EQ(sessions[0].run_state, c.expected_state);
    EXPECT_EQ(sessions[0].recent_event, c.expected_event);
    EXPECT_EQ(sessions[0].run_state_machine.state, c.expected_state);
    EXPECT_EQ(sessions[0].has_running_process, c.expected_state == ConversationRunState::Running);
  }
}

// The returned time is the earliest moment a still-running session would settle: its last update
// plus the limit for its recent event.
TEST(CodexQuietTurns, AnswersWhenTheNextRunningSessionGoesQuiet) {
  std::vector<TrackedSession> sessions(3);
  sessions[0].run_state = ConversationRunState::Running;
  sessions[0].recent_event = ConversationEventKind::ToolCall;
  sessions[0].last_updated_at = kNow - minutes(30);  // quiet at now + 60 min
  sessions[1].run_state = ConversationRunState::Running;
  sessions[1].recent_event = ConversationEventKind::Thinking;
  sessions[1].last_updated_at = kNow - minutes(4);  // quiet at now + 6 min
  // A Waiting session contributes no deadline.
  sessions[2].run_state = ConversationRunState::Waiting;
  // No write times, so only last_updated_at counts.
  const auto none = [](const std::filesystem::path&) -> std::optional<base::OffsetDateTime> {
    return std::nullopt;
  };
  // Session 1 settles first: 4 minutes ago plus a 10-minute limit is now + 6.
  EXPECT_EQ(settle_quiet_running_sessions(sessions, kNow, none), kNow + minutes(6));
  // Exactly at the limit it still runs; just after, it settles.
  EXPECT_EQ(settle_quiet_running_sessions(sessions, kNow + minutes(6), none), kNow + minutes(6));
  EXPECT_EQ(sessions[1].run_state, ConversationRunState::Running);
  // Once session 1 settles at now + 7, the next deadline is session 0's now + 60.
  EXPECT_EQ(settle_quiet_running_sessions(sessions, kNow + minutes(7), none), kNow + minutes(60));
  EXPECT_EQ(sessions[1].run_state, ConversationRunState::Waiting);
}

}  // namespace
}  // namespace tracking::codex
