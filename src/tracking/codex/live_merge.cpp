/*
 * Lays live overlays over the sessions already built: merge_live_sessions looks up each overlay's
 * thread among the sessions present on entry, merges a match in place with merge_into and appends
 * a synthetic session for any thread with no match. merge_into applies kind, cwd, transcript path,
 * parent and title whatever their age, but role, message, tool and token fields only from an
 * overlay no older than the session. Run state passes through the session's run-state machine,
 * where recent_running_overlay_should_override lets a recent Running overlay win over a newer idle
 * reading. The running, visibility and activity-cursor fields are recomputed at the end of each
 * merge.
 */
#include "tracking/codex/live_merge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "tracking/codex/helpers.hpp"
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

bool is_blank(std::string_view text) { return base::text::trim(text).empty(); }

// Run state, kind, title, cwd and timestamps do not count as content, so an overlay carrying only
// a status change moves the run state without advancing last_updated_at.
bool has_content(const CodexLiveOverlay& overlay) {
  return overlay.latest_role || (overlay.last_message && !is_blank(*overlay.last_message)) ||
         overlay.total_tokens || overlay.tool_name || overlay.detail || overlay.context_tokens;
}

// The digest kept in the activity cursor is the lowercased summary, recomputed from whatever
// message text the session ends with.
std::string message_digest(const std::string& last_message_text) {
  return base::text::to_ascii_lower(summarize_text(last_message_text));
}

void merge_into(TrackedSession& session, const CodexLiveOverlay& overlay,
                const base::OffsetDateTime& now) {
  // Equal timestamps count as fresh; an overlay without updated_at is never fresh, so its message,
  // tool and token fields are ignored.
  const bool fresh = overlay.updated_at && *overlay.updated_at >= session.last_updated_at;
  const bool touches = has_content(overlay) || overlay.parent_thread_id.has_value();
  const bool override_state = recent_running_overlay_should_override(session, overlay, now);

  // A parent is only filled in, never replaced.
  if (overlay.parent_thread_id && !session.parent_session_id) {
    session.parent_session_id = overlay.parent_thread_id;
  }
  if (overlay.kind) session.kind = *overlay.kind;
  if (overlay.cwd) session.cwd = overlay.cwd;
  if (overlay.transcript_path) session.transcript_path = *overlay.transcript_path;
  if (overlay.title) {
    // Titles from other sources are kept; a candidate that sanitize_title_candidate rejects
    // changes nothing even when the title is replaceable.
    const bool replaceable =
        is_blank(session.title) || session.title_source == TitleSource::LiveHook ||
        session.title_source == TitleSource::Slug || session.title_source == TitleSource::Fallback;
    if (auto title = sanitize_title_candidate(*overlay.title); title && replaceable) {
      session.title = std::move(*title);
      session.title_source = TitleSource::LiveHook;
    }
  }
  auto& machine = session.run_state_machine;
  // The machine takes the overlay's state when the override holds, when it has seen no event, or
  // when the overlay is not older than its last event; e.g. a Running overlay at 12:00:03 loses to
  // a machine event at 12:00:05 unless the override applies.
  if (overlay.run_state && overlay.updated_at &&
      (override_state || !machine.last_event_at || *overlay.updated_at >= *machine.last_event_at)) {
    machine.state = overlay.run_state;
    machine.last_event_at = overlay.updated_at;
  }
  // The session's run state follows the machine whenever the machine has one, even if this overlay
  // left it unchanged.
  if (machine.state) session.run_state = *machine.state;
  if ((fresh || override_state) && overlay.event_kind) session.recent_event = *overlay.event_kind;
  if (fresh) {
    if (overlay.latest_role) session.latest_role = overlay.latest_role;
    if (overlay.last_message && !is_blank(*overlay.last_message)) {
      session.last_message_text = summarize_text(*overlay.last_message);
    }
    if (overlay.tool_name) session.last_tool_name = overlay.tool_name;
    if (overlay.detail) session.last_tool_call_result = overlay.detail;
    if (overlay.total_tokens) {
      // Token totals never decrease: a smaller live total leaves the built one in place.
      session.total_tokens = std::max(session.total_tokens, *overlay.total_tokens);
    }
    if (overlay.context_tokens) session.current_context_tokens = overlay.context_tokens;
  }
  // last_updated_at only moves forward, and only for overlays with content or a parent.
  if (overlay.updated_at && touches) {
    session.last_updated_at = std::max(session.last_updated_at, *overlay.updated_at);
  }
  session.has_running_process = session.run_state == ConversationRunState::Running;
  session.is_visible_candidate =
      session.kind == SessionKind::Root &&
      (session.message_count > 0 || session.run_state == ConversationRunState::Running ||
       session.run_state == ConversationRunState::NeedingUser);
  if (touches) session.activity_cursor.last_updated_at = session.last_updated_at;
  session.activity_cursor.last_message_digest = message_digest(session.last_message_text);
}

// Stamps everything at the overlay's updated_at, or at now when it has none, and fills gaps with
// Root, Running, Thinking, a fallback transcript path and the synthetic title; one "Live" entry is
// logged.
TrackedSession synthetic_session(CodexLiveOverlay overlay, const base::OffsetDateTime& now) {
  const base::OffsetDateTime at = overlay.updated_at.value_or(now);
  TrackedSession session;
  session.session_id = overlay.thread_id;
  session.backend = SessionBackend::Codex;
  session.kind = overlay.kind.value_or(SessionKind::Root);
  session.transcript_path = overlay.transcript_path
                                ? *overlay.transcript_path
                                : fallback_live_transcript_path(overlay.thread_id);
  session.project = infer_project_name(overlay.cwd, session.transcript_path);
  std::optional<std::string> title;
  if (overlay.title) title = sanitize_title_candidate(*overlay.title);
  session.title = title ? std::move(*title) : std::string(kSyntheticSessionTitle);
  session.title_source = TitleSource::LiveHook;
  session.cwd = overlay.cwd;
  session.parent_session_id = overlay.parent_thread_id;
  session.created_at = overlay.created_at.value_or(at);
  session.last_updated_at = at;
  session.total_tokens = overlay.total_tokens.value_or(0);
  session.current_context_tokens = overlay.context_tokens;
  session.run_state = overlay.run_state.value_or(ConversationRunState::Running);
  session.run_state_machine.state = session.run_state;
  session.run_state_machine.last_event_at = at;
  session.recent_event = overlay.event_kind.value_or(ConversationEventKind::Thinking);
  session.latest_role = overlay.latest_role;
  session.last_message_text = overlay.last_message ? summarize_text(*overlay.last_message) : "";
  session.last_tool_name = overlay.tool_name;
  session.last_tool_call_result = overlay.detail;
  session.has_running_process = session.run_state == ConversationRunState::Running;
  session.is_visible_candidate =
      session.kind == SessionKind::Root && (session.run_state == ConversationRunState::Running ||
                                            session.run_state == ConversationRunState::NeedingUser);
  session.activity_cursor.last_updated_at = at;
  session.activity_cursor.last_message_digest = message_digest(session.last_message_text);
  session.event_log.push_back(domain::session::SessionEventLogEntry{
      at, "Live",
      fmt::format("Live Codex update: {} / {}", session.title,
                  domain::session::variant_name(session.recent_event))});
  return session;
}

}  // namespace

bool recent_running_overlay_should_override(const TrackedSession& session,
                                            const CodexLiveOverlay& overlay,
                                            const base::OffsetDateTime& now) {
  if (overlay.run_state != ConversationRunState::Running || !overlay.updated_at) return false;
  // The comparison is strict, so an overlay exactly 10 s old still qualifies; e.g. overlay at
  // 12:00:01 and now at 12:00:10 gives 9 s.
  if (now - *overlay.updated_at > kRecentRunningOverride) return false;
  // An absent latest role also passes, since only Assistant blocks the override.
  return session.run_state == ConversationRunState::Waiting &&
         session.recent_event == ConversationEventKind::Idle &&
         session.latest_role != SessionMessageRole::Assistant;
}

void merge_live_sessions(std::vector<TrackedSession>& sessions,
                         std::vector<CodexLiveOverlay> overlays, const base::OffsetDateTime& now) {
  // Only sessions present on entry are searched, so appended synthetic sessions never receive a
  // second merge.
  const std::size_t built = sessions.size();
  for (CodexLiveOverlay& overlay : overlays) {
    // Synthetic sessions appended here are not matched by later overlays:
    // the store holds one overlay per thread.
    const auto end = sessions.begin() + static_cast<std::ptrdiff_t>(built);
    // Only the first session with the thread id is merged; later duplicates are left as built.
    const auto match = std::find_if(sessions.begin(), end, [&](const TrackedSession& session) {
      return session.session_id == overlay.thread_id;
    });
    if (match != end) {
      merge_into(*match, overlay, now);
    } else {
      sessions.push_back(synthetic_session(std::move(overlay), now));
    }
  }
}

}  // namespace tracking::codex
