/*
 * Tests merge_live_sessions, which folds LiveSessionOverlay records into a vector of
 * TrackedSession built from transcripts, given the projects root and the current time.
 * transcript_session builds the matched session and overlay_for builds a bare overlay, which each
 * test then changes. The overlay's time decides the outcome. An overlay newer than the session's
 * last update replaces what the session shows. An older one only moves the run state machine. One
 * older than the machine's last event changes nothing. Overlays with no matching session are
 * appended as synthetic sessions, and their project comes from the transcript path or the working
 * folder.
 */
#include "tracking/claude/hooks/merge.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracking/claude/hooks/protocol.hpp"

namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TrackedSession;
using tracking::claude::hooks::LiveSessionOverlay;
using tracking::claude::hooks::merge_live_sessions;

using test_support::at;

// Projects root passed to every merge; a transcript under it names its project by the folder below
// it, and synthetic sessions get their transcript path under it.
const fs::path kProjects = "/home/u/.claude/projects";
// Thirty seconds after the baseline session's last update, so overlays stamped 12:00:20 are newer
// than the session yet still in the past.
const base::OffsetDateTime kNow = at("2026-02-02T12:00:30Z");

// Baseline session: Waiting, last updated at 12:00:00 with a slug title. message_count is 0 while
// the cursor counts 7, so a test can see that the merge leaves the cursor's count alone.
TrackedSession transcript_session() {
  TrackedSession session;
  session.session_id = "s1";
  session.kind = SessionKind::Root;
  session.project = "-work-app";
  session.title = "lexical painting whisper";
  session.title_source = TitleSource::Slug;
  session.cwd = fs::path("/work/app");
  session.transcript_path = kProjects / "-work-app" / "s1.jsonl";
  session.created_at = at("2026-02-02T11:00:00Z");
  session.last_updated_at = at("2026-02-02T12:00:00Z");
  session.total_tokens = 1200;
  session.run_state = ConversationRunState::Waiting;
  session.run_state_machine.state = ConversationRunState::Waiting;
  session.run_state_machine.last_event_at = at("2026-02-02T12:00:00Z");
  session.recent_event = ConversationEventKind::Idle;
  session.latest_role = SessionMessageRole::User;
  session.last_message_text = "Please fix it";
  session.last_tool_name = "Read";
  session.last_tool_call_result = "ok";
  session.message_count = 0;
  session.activity_cursor.last_updated_at = session.last_updated_at;
  session.activity_cursor.message_count = 7;
  return session;
}

// Sets only the session id and time; every other field keeps its default, so each test sets just
// what it checks.
LiveSessionOverlay overlay_for(std::string key, std::string_view time) {
  LiveSessionOverlay overlay;
  overlay.session_id = std::move(key);
  overlay.updated_at = at(time);
  return overlay;
}

// The overlay at 12:00:20 is newer than the session's 12:00:00, so its fields replace the shown
// ones. Runs of spaces in the title collapse to one, the message is trimmed with its newline
// folded into a space, and detail becomes last_tool_call_result.
TEST(MergeLiveSessions, AFreshOverlayShowsWhatTheSessionIsDoingNow) {
  std::vector<TrackedSession> sessions = {transcript_session()};
  LiveSessionOverlay overlay = overlay_for("s1", "2026-02-02T12:00:20Z");
  overlay.parent_session_id = "p1";
  overlay.cwd = fs::path("/work/app/sub");
  overlay.transcript_path = kProjects / "-work-app" / "s1-moved.jsonl";
  overlay.title = "Refactoring   the parser";
  overlay.last_message_text = "  Refactoring\n the parser now  ";
  overlay.tool_name = "Edit";
  overlay.detail = "Finished Edit";
  overlay.run_state = ConversationRunState::Running;
  overlay.recent_event = ConversationEventKind::EditFileCall;
  overlay.latest_role = SessionMessageRole::Assistant;

  // The single overlay matches by session_id "s1", so no synthetic session is added and the size
  // stays 1.
  merge_live_sessions(sessions, {overlay}, kProjects, kNow);
  ASSERT_EQ(sessions.size(), 1u);
  const TrackedSession& merged = sessions[0];
  EXPECT_EQ(merged.parent_session_id, "p1");
  EXPECT_EQ(merged.cwd, fs::path("/work/app/sub"));
  EXPECT_EQ(merged.transcript_path, kProjects / "-work-app" / "s1-moved.jsonl");
  EXPECT_EQ(merged.title, "Refactoring the parser");
  EXPECT_EQ(merged.title_source, TitleSource::LiveHook);
  EXPECT_EQ(merged.run_state_machine.state, ConversationRunState::Running);
  EXPECT_EQ(merged.run_state_machine.last_event_at, at("2026-02-02T12:00:20Z"));
  EXPECT_EQ(merged.run_state, ConversationRunState::Running);
  EXPECT_EQ(merged.recent_event, ConversationEventKind::EditFileCall);
  EXPECT_EQ(merged.latest_role, SessionMessageRole::Assistant);
  EXPECT_EQ(merged.last_message_text, "Refactoring the parser now");
  EXPECT_EQ(merged.last_tool_name, "Edit");
  EXPECT_EQ(merged.last_tool_call_result, "Finished Edit");
  // Both the session's last update and the cursor's take the overlay's time, not kNow.
  EXPECT_EQ(merged.last_updated_at, at("2026-02-02T12:00:20Z"));
  EXPECT_EQ(merged.activity_cursor.last_updated_at, at("2026-02-02T12:00:20Z"));
  // The digest is the normalized message in lower case.
  EXPECT_EQ(merged.activity_cursor.last_message_digest, "refactoring the parser now");
  // Counters and the rest stay.
  EXPECT_EQ(merged.activity_cursor.message_count, 7u);
  EXPECT_EQ(merged.created_at, at("2026-02-02T11:00:00Z"));
  // A root with tokens that runs is worth a tree.
  EXPECT_TRUE(merged.is_visible_candidate);
}

// The session was last updated at 12:00:25, after the overlay's 12:00:10, but its machine's last
// event is 12:00:00. Only the run state and the parent id move; the message, tool, role and update
// time keep the transcript's values.
TEST(MergeLiveSessions, AnOlderOverlayOnlyMovesTheRunStateMachine) {
  std::vector<TrackedSession> sessions = {transcript_session()};
  sessions[0].last_updated_at = at("2026-02-02T12:00:25Z");
  sessions[0].run_state_machine.last_event_at = at("2026-02-02T12:00:00Z");
  // With a running process the shown run_state follows the machine; the next test drops the
  // process.
  sessions[0].has_running_process = true;
  LiveSessionOverlay overlay = overlay_for("s1", "2026-02-02T12:00:10Z");
  overlay.run_state = ConversationRunState::NeedingUser;
  overlay.recent_event = ConversationEventKind::Blocked;
  overlay.latest_role = SessionMessageRole::Assistant;
  overlay.last_message_text = "Allow Bash?";
  overlay.tool_name = "Bash";
  overlay.detail = "Waiting for permission";
  overlay.parent_session_id = "p1";

  merge_live_sessions(sessions, {overlay}, kProjects, kNow);
  const TrackedSession& merged = sessions[0];
  EXPECT_EQ(merged.run_state_machine.state, ConversationRunState::NeedingUser);
  EXPECT_EQ(merged.run_state, ConversationRunState::NeedingUser);
  EXPECT_EQ(merged.recent_event, ConversationEventKind::Idle);
  EXPECT_EQ(merged.latest_role, SessionMessageRole::User);
  EXPECT_EQ(merged.last_message_text, "Please fix it");
  EXPECT_EQ(merged.last_tool_name, "Read");
  EXPECT_EQ(merged.last_tool_call_result, "ok");
  EXPECT_EQ(merged.last_updated_at, at("2026-02-02T12:00:25Z"));
  EXPECT_EQ(merged.parent_session_id, "p1");

  // Older than the machine's own last event: the machine stays as it is.
  LiveSessionOverlay stale = overlay_for("s1", "2026-02-02T12:00:05Z");
  stale.run_state = ConversationRunState::Running;
  stale.parent_session_id = "p2";
  merge_live_sessions(sessions, {stale}, kProjects, kNow);
  EXPECT_EQ(sessions[0].run_state_machine.state, ConversationRunState::NeedingUser);
  EXPECT_EQ(sessions[0].run_state_machine.last_event_at, at("2026-02-02T12:00:10Z"));
  EXPECT_EQ(sessions[0].parent_session_id, "p1");
}

// The overlay at 11:00:00 is an hour and a half before kNow and the session has no running
// process. The machine still takes Running, but the shown state is Waiting and the session is no
// longer a visible candidate.
TEST(MergeLiveSessions, ARunningOverlayLongPastCountsAsWaitingWithoutAProcess) {
  std::vector<TrackedSession> sessions = {transcript_session()};
  sessions[0].last_updated_at = at("2026-02-02T10:00:00Z");
  sessions[0].run_state_machine.last_event_at = at("2026-02-02T10:00:00Z");
  LiveSessionOverlay overlay = overlay_for("s1", "2026-02-02T11:00:00Z");
  overlay.run_state = ConversationRunState::Running;
  merge_live_sessions(sessions, {overlay}, kProjects, kNow);
  EXPECT_EQ(sessions[0].run_state_machine.state, ConversationRunState::Running);
  EXPECT_EQ(sessions[0].run_state, ConversationRunState::Waiting);
  EXPECT_FALSE(sessions[0].is_visible_candidate);
}

TEST(MergeLiveSessions, TitlesFromTheUserAreNeverReplaced) {
  struct Case {
    TitleSource source;
    std::string title;
    bool replaced;
  };
  // Titles from CustomTitle, AiTitle, LastPrompt and UserMessage stay. LiveHook, Slug and Fallback
  // titles give way, as does a UserMessage title that is only whitespace.
  const std::vector<Case> cases = {
      {TitleSource::CustomTitle, "Mine", false},  {TitleSource::AiTitle, "AI", false},
      {TitleSource::LastPrompt, "Prompt", false}, {TitleSource::UserMessage, "First", false},
      {TitleSource::LiveHook, "Old hook", true},  {TitleSource::Slug, "slug words", true},
      {TitleSource::Fallback, "Claude", true},    {TitleSource::UserMessage, " \t", true},
  };
  for (const Case& c : cases) {
    std::vector<TrackedSession> sessions = {transcript_session()};
    sessions[0].title = c.title;
    sessions[0].title_source = c.source;
    LiveSessionOverlay overlay = overlay_for("s1", "2026-02-02T12:00:20Z");
    overlay.title = "Hook title";
    merge_live_sessions(sessions, {overlay}, kProjects, kNow);
    // The streamed title names the failing case.
    EXPECT_EQ(sessions[0].title, c.replaced ? "Hook title" : c.title) << c.title;
    EXPECT_EQ(sessions[0].title_source, c.replaced ? TitleSource::LiveHook : c.source);
  }
  // A title that reads as JSON replaces nothing.
  std::vector<TrackedSession> sessions = {transcript_session()};
  LiveSessionOverlay overlay = overlay_for("s1", "2026-02-02T12:00:20Z");
  // Its source stays Slug, so a normal hook title would have replaced it.
  overlay.title = R"({"type":"x"})";
  merge_live_sessions(sessions, {overlay}, kProjects, kNow);
  EXPECT_EQ(sessions[0].title, "lexical painting whisper");
  EXPECT_EQ(sessions[0].title_source, TitleSource::Slug);
}

// An overlay whose id matches no session is appended as a new Claude session. Its transcript path
// and project use the __live__ folder, and its title is a fixed placeholder.
TEST(MergeLiveSessions, AnOverlayWithoutSessionBecomesASyntheticOne) {
  std::vector<TrackedSession> sessions;
  // 13:00 at +01:00 is 12:00 UTC; the synthetic session's times are stored in UTC.
  LiveSessionOverlay overlay = overlay_for("agent-x", "2026-02-02T13:00:00+01:00");
  // is_subagent gives the synthetic session the Subagent kind; without it the next test shows
  // Root.
  overlay.is_subagent = true;
  overlay.parent_session_id = "s1";
  merge_live_sessions(sessions, {overlay}, kProjects, kNow);
  ASSERT_EQ(sessions.size(), 1u);
  const TrackedSession& live = sessions[0];
  EXPECT_EQ(live.session_id, "agent-x");
  EXPECT_EQ(live.backend, domain::session::SessionBackend::Claude);
  EXPECT_EQ(live.kind, SessionKind::Subagent);
  EXPECT_EQ(live.transcript_path, kProjects / "__live__" / "agent-x.jsonl");
  EXPECT_EQ(live.project, "__live__");
  EXPECT_EQ(live.title, "Claude live session");
  EXPECT_EQ(live.title_source, TitleSource::LiveHook);
  EXPECT_EQ(live.parent_session_id, "s1");
  EXPECT_EQ(live.cwd, std::nullopt);
  EXPECT_EQ(live.first_own_activity_at, std::nullopt);
  EXPECT_EQ(live.created_at, at("2026-02-02T12:00:00Z"));
  EXPECT_TRUE(live.created_at.is_utc());
  EXPECT_EQ(live.last_updated_at, live.created_at);
  EXPECT_EQ(live.total_tokens, 0u);
  // With no run state set on the overlay, the synthetic session starts Running, thinking, with a
  // running process, yet it is not a visible candidate.
  EXPECT_EQ(live.run_state, ConversationRunState::Running);
  EXPECT_EQ(live.run_state_machine.state, ConversationRunState::Running);
  EXPECT_EQ(live.run_state_machine.last_event_at, live.created_at);
  EXPECT_EQ(live.recent_event, ConversationEventKind::Thinking);
  EXPECT_EQ(live.latest_role, std::nullopt);
  EXPECT_EQ(live.last_message_text, "");
  EXPECT_TRUE(live.has_running_process);
  EXPECT_FALSE(live.is_visible_candidate);
  EXPECT_EQ(live.activity_cursor.last_updated_at, live.created_at);
  EXPECT_EQ(live.activity_cursor.last_message_digest, "");
  EXPECT_TRUE(live.event_log.empty());
}

TEST(MergeLiveSessions, SyntheticSessionsTakeTheirProjectFromThePathOrTheFolder) {
  struct Case {
    std::optional<fs::path> transcript;
    std::optional<fs::path> cwd;
    std::string project;
  };
  // A transcript under kProjects names the project by its folder, even when cwd differs. Any other
  // transcript, or kProjects itself, falls back to the last component of cwd, with a trailing
  // slash ignored. No cwd, or cwd "/", gives "claude".
  const std::vector<Case> cases = {
      {kProjects / "-work-app" / "s.jsonl", fs::path("/work/api"), "-work-app"},
      {fs::path("/elsewhere/s.jsonl"), fs::path("/work/api"), "api"},
      {fs::path("/elsewhere/s.jsonl"), fs::path("/work/api/"), "api"},
      {kProjects, fs::path("/work/api"), "api"},
      {fs::path("/elsewhere/s.jsonl"), std::nullopt, "claude"},
      {fs::path("/elsewhere/s.jsonl"), fs::path("/"), "claude"},
  };
  // Gives each case its own session id, k0 to k5, which the failure message prints.
  int index = 0;
  for (const Case& c : cases) {
    std::vector<TrackedSession> sessions;
    LiveSessionOverlay overlay = overlay_for(fmt::format("k{}", index++), "2026-02-02T12:00:00Z");
    overlay.transcript_path = c.transcript;
    overlay.cwd = c.cwd;
    overlay.title = "Build the thing";
    overlay.last_message_text = "Done  with\nit";
    overlay.run_state = ConversationRunState::NeedingUser;
    overlay.recent_event = ConversationEventKind::Idle;
    overlay.tool_name = "Bash";
    overlay.detail = "Waiting for permission";
    merge_live_sessions(sessions, {overlay}, kProjects, kNow);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].project, c.project) << overlay.session_id;
    EXPECT_EQ(sessions[0].kind, SessionKind::Root);
    EXPECT_EQ(sessions[0].title, "Build the thing");
    // Whitespace runs and the newline in the message collapse to single spaces, as for matched
    // sessions.
    EXPECT_EQ(sessions[0].last_message_text, "Done with it");
    EXPECT_EQ(sessions[0].activity_cursor.last_message_digest, "done with it");
    EXPECT_EQ(sessions[0].run_state, ConversationRunState::NeedingUser);
    // A NeedingUser overlay yields no running process, unlike the Running synthetic session above.
    EXPECT_FALSE(sessions[0].has_running_process);
    EXPECT_EQ(sessions[0].last_tool_name, "Bash");
    EXPECT_EQ(sessions[0].last_tool_call_result, "Waiting for permission");
  }
}

TEST(MergeLiveSessions, ASubagentHookMeetsTheSubagentDiscoveryFound) {
  // Discovery names a subagent's session after its file, agent-<id>.jsonl;
  // Claude Code's hook names the subagent by the bare id.
  TrackedSession subagent = transcript_session();
  // Discovery's id for the subagent whose bare id, aac57f5, the hook below sends as agent_id.
  subagent.session_id = "agent-aac57f5";
  subagent.kind = SessionKind::Subagent;
  subagent.parent_session_id = "ae4a77f8";
  subagent.transcript_path =
      kProjects / "-work-app" / "ae4a77f8" / "subagents" / "agent-aac57f5.jsonl";
  std::vector<TrackedSession> sessions = {transcript_session(), subagent};

  // Parses a raw hook body into an effect that may carry an overlay. The body's session_id and
  // transcript_path belong to the parent, and only agent_id identifies the subagent.
  const auto effect = tracking::claude::hooks::hook_effect_of_body(
      R"({"hook_event_name":"PreToolUse","session_id":"ae4a77f8","agent_id":"aac57f5",)"
      R"("tool_name":"Grep","transcript_path":"/home/u/.claude/projects/-work-app/ae4a77f8.jsonl",)"
      R"("timestamp":"2026-02-02T12:00:20Z"})",
      kNow);
  ASSERT_TRUE(effect.ok());
  ASSERT_TRUE(effect->overlay);
  merge_live_sessions(sessions, {*effect->overlay}, kProjects, kNow);
  // The overlay met the existing subagent session, so no synthetic session was added.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].last_tool_name, "Grep");
  EXPECT_EQ(sessions[1].recent_event, ConversationEventKind::ToolCall);
  // The subagent keeps its own transcript under subagents/, not the parent's path that came with
  // the hook.
  EXPECT_EQ(sessions[1].transcript_path, subagent.transcript_path);
  // The root session s1 is untouched by the subagent's event.
  EXPECT_EQ(sessions[0].last_tool_name, "Read");
}

TEST(MergeLiveSessions, EachOverlayMeetsItsOwnSession) {
  std::vector<TrackedSession> sessions = {transcript_session()};
  // Matching is by session_id, not by position: only the middle overlay has a session.
  std::vector<LiveSessionOverlay> overlays = {overlay_for("a", "2026-02-02T12:00:00Z"),
                                              overlay_for("s1", "2026-02-02T12:00:20Z"),
                                              overlay_for("b", "2026-02-02T12:00:00Z")};
  overlays[1].tool_name = "Edit";
  merge_live_sessions(sessions, overlays, kProjects, kNow);
  // The two unmatched overlays are appended after the existing session, in the order they were
  // given.
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].last_tool_name, "Edit");
  EXPECT_EQ(sessions[1].session_id, "a");
  EXPECT_EQ(sessions[2].session_id, "b");
}

}  // namespace
