/*
 * Checks how merge_live_sessions folds Codex live overlays into sessions read from rollouts, with
 * every time fixed around kMergeNow so each age is exact. Each test builds sessions from
 * waiting_session, merges one overlay and compares fields. recent_running_overlay_should_override
 * decides whether a running overlay up to ten seconds old wins. The overlay's time against the
 * session's decides whether its texts, title and time are taken. An overlay whose thread id
 * matches no session is appended as a new session.
 */
#include "tracking/codex/live_merge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracking/codex/thread_reducer.hpp"

namespace tracking::codex {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionBackend;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TrackedSession;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using test_support::at;

const base::OffsetDateTime kMergeNow = at("2026-03-01T12:00:00Z");

// A session that reads as waiting after its user spoke, last updated now.
TrackedSession waiting_session(std::string id = "t") {
  TrackedSession session;
  session.session_id = std::move(id);
  session.backend = SessionBackend::Codex;
  session.title = "Rollout title";
  session.title_source = TitleSource::AiTitle;
  session.transcript_path = "/s/rollout.jsonl";
  session.last_updated_at = kMergeNow;
  session.total_tokens = 1000;
  session.run_state = ConversationRunState::Waiting;
  session.run_state_machine.state = ConversationRunState::Waiting;
  // Twenty seconds before now, so an overlay dated after this is newer than the state machine's
  // last event.
  session.run_state_machine.last_event_at = kMergeNow - seconds(20);
  session.recent_event = ConversationEventKind::Idle;
  session.latest_role = SessionMessageRole::User;
  session.last_message_text = "Please fix it";
  session.message_count = 2;
  session.activity_cursor.last_updated_at = kMergeNow;
  return session;
}

// Dated `age` before kMergeNow; only the thread id, run state and event are set, so a merge can
// change nothing else.
CodexLiveOverlay running_overlay(nanoseconds age) {
  CodexLiveOverlay overlay;
  overlay.thread_id = "t";
  overlay.updated_at = kMergeNow - age;
  overlay.run_state = ConversationRunState::Running;
  overlay.event_kind = ConversationEventKind::Thinking;
  return overlay;
}

TEST(CodexLiveMerge, ARecentRunningOverlayWakesAWaitingSessionForTenSeconds) {
  struct Case {
    std::string name;
    nanoseconds age;
    std::optional<SessionMessageRole> role;
    std::optional<base::OffsetDateTime> machine_event_at;
    ConversationRunState run_state;
    ConversationEventKind event;
  };
  const auto now = kMergeNow;
  // Rows trace the rule checked below. At 10 s with a user or absent role the override gives
  // Running and Thinking. At 10 s plus 1 ns there is no override: the run state follows the
  // overlay only when it is newer than the machine's last event, and the event stays Idle. An
  // assistant role blocks the override.
  const std::vector<Case> cases = {
      {"at ten seconds", seconds(10), SessionMessageRole::User, now, ConversationRunState::Running,
       ConversationEventKind::Thinking},
      {"without a role", seconds(10), std::nullopt, now, ConversationRunState::Running,
       ConversationEventKind::Thinking},
      {"past ten seconds, machine newer", seconds(10) + nanoseconds(1), SessionMessageRole::User,
       now, ConversationRunState::Waiting, ConversationEventKind::Idle},
      {"past ten seconds, machine older", seconds(10) + nanoseconds(1), SessionMessageRole::User,
       now - seconds(20), ConversationRunState::Running, ConversationEventKind::Idle},
      {"assistant spoke last", seconds(10), SessionMessageRole::Assistant, now,
       ConversationRunState::Waiting, ConversationEventKind::Idle},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<TrackedSession> sessions = {waiting_session()};
    // Only the role and the machine's last event time vary per row; the overlay's age sets its
    // date.
    sessions[0].latest_role = test.role;
    sessions[0].run_state_machine.last_event_at = test.machine_event_at;
    const CodexLiveOverlay overlay = running_overlay(test.age);
    // The override check reads only the overlay's age and the session's role, not the machine's
    // time.
    EXPECT_EQ(recent_running_overlay_should_override(sessions[0], overlay, now),
              test.age <= seconds(10) && test.role != SessionMessageRole::Assistant);
    merge_live_sessions(sessions, {overlay}, now);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].run_state, test.run_state);
    EXPECT_EQ(sessions[0].recent_event, test.event);
    // has_running_process follows the merged run state in every row.
    EXPECT_EQ(sessions[0].has_running_process, test.run_state == ConversationRunState::Running);
    // Only run state and event: neither the session's time nor the cursor's moves.
    EXPECT_EQ(sessions[0].last_updated_at, now);
    EXPECT_EQ(sessions[0].activity_cursor.last_updated_at, now);
  }
}

TEST(CodexLiveMerge, AStaleOverlaySetsWhereAndWhatButNotTheTextsOrTokens) {
  std::vector<TrackedSession> sessions = {waiting_session()};
  CodexLiveOverlay overlay;
  overlay.thread_id = "t";
  // Sixty seconds before the session's last update, so the overlay counts as stale.
  overlay.updated_at = kMergeNow - seconds(60);
  overlay.parent_thread_id = "parent";
  overlay.kind = SessionKind::Subagent;
  overlay.cwd = "/w/proj";
  overlay.transcript_path = "/s/other.jsonl";
  overlay.title = "Live title";
  overlay.latest_role = SessionMessageRole::Assistant;
  overlay.last_message = "Done";
  overlay.total_tokens = 5000;
  merge_live_sessions(sessions, {overlay}, kMergeNow);
  const TrackedSession& session = sessions[0];
  EXPECT_EQ(session.parent_session_id, "parent");
  EXPECT_EQ(session.kind, SessionKind::Subagent);
  EXPECT_EQ(session.cwd, std::filesystem::path("/w/proj"));
  EXPECT_EQ(session.transcript_path, std::filesystem::path("/s/other.jsonl"));
  EXPECT_EQ(session.title, "Rollout title");  // an AI title stays
  EXPECT_EQ(session.title_source, TitleSource::AiTitle);
  // Because the overlay is older, the role, message text and token count stay the session's own.
  EXPECT_EQ(session.latest_role, SessionMessageRole::User);
  EXPECT_EQ(session.last_message_text, "Please fix it");
  EXPECT_EQ(session.total_tokens, 1000u);
  EXPECT_FALSE(session.is_visible_candidate);  // a sub-agent is never a candidate
  // The digest is the session's own text lowercased: "Please fix it" becomes "please fix it".
  EXPECT_EQ(session.activity_cursor.last_message_digest, "please fix it");
}

TEST(CodexLiveMerge, AFreshOverlayBringsItsFacts) {
  std::vector<TrackedSession> sessions = {waiting_session(), waiting_session()};
  sessions[0].title_source = TitleSource::Fallback;
  sessions[1].title = "Second";
  CodexLiveOverlay overlay;
  overlay.thread_id = "t";
  // Five seconds after the session's time, so the overlay's facts and its time replace the
  // session's.
  overlay.updated_at = kMergeNow + seconds(5);
  // Spaces and quotes at the ends are stripped and inner runs of spaces folded, giving "Live
  // title". The first session's title came from the fallback, so the live title replaces it.
  overlay.title = "  'Live  title' ";
  overlay.latest_role = SessionMessageRole::Assistant;
  // Whitespace runs, the newline included, fold to one space, giving "All DONE now". The digest
  // checked below is that text lowercased.
  overlay.last_message = "All   DONE\nnow";
  overlay.tool_name = "ls";
  overlay.detail = "ok";
  overlay.total_tokens = 10;  // smaller: the session keeps its own
  overlay.context_tokens = 35;
  overlay.run_state = ConversationRunState::Running;
  overlay.event_kind = ConversationEventKind::ToolCall;
  merge_live_sessions(sessions, {overlay}, kMergeNow);
  const TrackedSession& session = sessions[0];
  EXPECT_EQ(session.title, "Live title");
  EXPECT_EQ(session.title_source, TitleSource::LiveHook);
  EXPECT_EQ(session.latest_role, SessionMessageRole::Assistant);
  EXPECT_EQ(session.last_message_text, "All DONE now");
  EXPECT_EQ(session.last_tool_name, "ls");
  EXPECT_EQ(session.last_tool_call_result, "ok");
  // The larger count wins: 1000 against the overlay's 10.
  EXPECT_EQ(session.total_tokens, 1000u);
  EXPECT_EQ(session.current_context_tokens, 35u);
  EXPECT_EQ(session.run_state, ConversationRunState::Running);
  EXPECT_EQ(session.recent_event, ConversationEventKind::ToolCall);
  EXPECT_EQ(session.last_updated_at, kMergeNow + seconds(5));
  EXPECT_EQ(session.activity_cursor.last_updated_at, kMergeNow + seconds(5));
  EXPECT_EQ(session.activity_cursor.last_message_digest, "all done now");
  EXPECT_TRUE(session.is_visible_candidate);
  // Only the first session with the thread's id takes the overlay.
  EXPECT_EQ(sessions[1], [] {
    TrackedSession second = waiting_session();
    second.title = "Second";
    return second;
  }());
}

TEST(CodexLiveMerge, AnOverlayWithoutSessionBecomesASyntheticSession) {
  // The synthetic session's transcript path and project name are derived from this directory.
  test_support::ScopedEnv sessions_dir("CODEX_SESSIONS_DIR", "/home/u/.codex/sessions");
  std::vector<TrackedSession> sessions = {waiting_session("other")};
  CodexLiveOverlay overlay;
  overlay.thread_id = "live-1";
  overlay.updated_at = kMergeNow - seconds(3);
  merge_live_sessions(sessions, {overlay}, kMergeNow);
  ASSERT_EQ(sessions.size(), 2u);
  const TrackedSession& session = sessions[1];
  const base::OffsetDateTime t = kMergeNow - seconds(3);
  TrackedSession expected;
  expected.session_id = "live-1";
  expected.backend = SessionBackend::Codex;
  expected.kind = SessionKind::Root;
  // The path joins the sessions directory, a __live__ folder and the thread id with .jsonl. The
  // project is the directory's last component, "sessions".
  expected.transcript_path = "/home/u/.codex/sessions/__live__/live-1.jsonl";
  expected.project = "sessions";
  expected.title = "Codex live thread";
  expected.title_source = TitleSource::LiveHook;
  expected.created_at = t;
  expected.last_updated_at = t;
  // The overlay sets no run state, yet the new session reads as running, with a Thinking event and
  // a running process. Its creation, update and event times all take the overlay's time.
  expected.run_state = ConversationRunState::Running;
  expected.run_state_machine.state = ConversationRunState::Running;
  expected.run_state_machine.last_event_at = t;
  expected.recent_event = ConversationEventKind::Thinking;
  expected.has_running_process = true;
  expected.is_visible_candidate = true;
  expected.activity_cursor.last_updated_at = t;
  expected.event_log = {{t, "Live", "Live Codex update: Codex live thread / Thinking"}};
  EXPECT_EQ(session, expected);
}

}  // namespace
}  // namespace tracking::codex
