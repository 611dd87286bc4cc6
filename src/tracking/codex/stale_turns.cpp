/*
 * Settles running sessions that have gone quiet. For each Running session, goes_quiet_at takes the
 * latest of three signs (its last update, its run-state machine's last event, the rollout's last
 * write) and adds the limit quiet_limit_of picks. A session past that instant is reset to
 * Waiting/Idle with no running process. The others feed the earliest pending deadline returned to
 * the caller.
 */
#include "tracking/codex/stale_turns.hpp"

#include <algorithm>

namespace tracking::codex {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;

// A tool call in flight may wait on a long command or on the user.
std::chrono::minutes quiet_limit_of(const TrackedSession& session) {
  // Only ToolCall and EditFileCall count as a tool in flight; any other recent event, Thinking
  // included, gets the shorter turn limit.
  const bool tool_in_flight = session.recent_event == ConversationEventKind::ToolCall ||
                              session.recent_event == ConversationEventKind::EditFileCall;
  return tool_in_flight ? kQuietToolCallLimit : kQuietTurnLimit;
}

// The instant a running session counts as dead: its latest sign of life
// plus its quiet limit.
base::OffsetDateTime goes_quiet_at(const TrackedSession& session,
                                   const std::optional<base::OffsetDateTime>& rollout_written_at) {
  base::OffsetDateTime last_sign = session.last_updated_at;
  if (const auto& event = session.run_state_machine.last_event_at) {
    last_sign = std::max(last_sign, *event);
  }
  if (rollout_written_at) last_sign = std::max(last_sign, *rollout_written_at);
  return last_sign + quiet_limit_of(session);
}

}  // namespace

std::optional<base::OffsetDateTime> settle_quiet_running_sessions(
    std::vector<TrackedSession>& sessions, const base::OffsetDateTime& now,
    const RolloutWrittenAt& rollout_written_at) {
  std::optional<base::OffsetDateTime> next;
  for (TrackedSession& session : sessions) {
    if (session.run_state != ConversationRunState::Running) continue;
    const base::OffsetDateTime quiet_at =
        goes_quiet_at(session, rollout_written_at(session.transcript_path));
    // A session exactly at its quiet instant still counts as alive: with its last sign at 12:00
    // and the 10-minute limit, it stays Running at 12:10 and settles at any later now.
    if (now <= quiet_at) {
      if (!next || quiet_at < *next) next = quiet_at;
      continue;
    }
    // The run state, the state machine's state and the running-process flag are reset together, so
    // none of them still reads as running.
    session.run_state = ConversationRunState::Waiting;
    session.recent_event = ConversationEventKind::Idle;
    session.run_state_machine.state = ConversationRunState::Waiting;
    session.has_running_process = false;
  }
  return next;
}

}  // namespace tracking::codex
