/*
 * Folds the live overlays reported by hooks into the sessions read from transcripts, in place.
 * merge_live_sessions takes each overlay in turn and looks for the session with the same id. A
 * match is updated by lay_over; an overlay with no match becomes a new session built by
 * synthetic_session. lay_over keeps transcript facts the overlay does not name. It moves the run
 * state only forward in time, and takes message and tool facts only from an overlay at least as
 * new as the session. Both paths end by resetting the activity cursor to the session's time and a
 * lower-cased digest of its last message.
 */
#include "tracking/claude/hooks/merge.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/path.hpp"
#include "base/text.hpp"
#include "domain/run_state.hpp"
#include "tracking/claude/text_rules.hpp"

namespace tracking::claude::hooks {
namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::TitleSource;
using domain::session::TrackedSession;

// Whitespace-only text counts as blank, the same as empty text.
bool is_blank(std::string_view text) { return base::text::trim(text).empty(); }

// Sessions keep their times in UTC; a hook may have dated itself elsewhere.
base::OffsetDateTime in_utc(const base::OffsetDateTime& time) {
  // When the conversion yields nothing, the time is kept with its own offset.
  return time.to_utc().value_or(time);
}

std::string message_digest(std::string_view text) {
  // Lower-casing in ASCII means summaries that differ only in ASCII letter case give the same
  // digest.
  return base::text::to_ascii_lower(parser::summarize_text(text));
}

bool title_may_be_replaced(const TrackedSession& session) {
  // Titles from any other source are kept; a live title can only replace a blank title or one from
  // LiveHook, Slug or Fallback.
  if (is_blank(session.title)) return true;
  return session.title_source == TitleSource::LiveHook ||
         session.title_source == TitleSource::Slug || session.title_source == TitleSource::Fallback;
}

bool visible_candidate(const TrackedSession& session) {
  // A root session with 0 total_tokens is never a candidate, whatever its run state; a subagent
  // never is.
  return session.kind == SessionKind::Root && session.total_tokens > 0 &&
         (session.message_count > 0 || session.has_running_process ||
          session.run_state == ConversationRunState::Running ||
          session.run_state == ConversationRunState::NeedingUser);
}

void lay_over(TrackedSession& session, LiveSessionOverlay& overlay,
              const base::OffsetDateTime& now) {
  const bool fresh = overlay.updated_at >= session.last_updated_at;

  // A parent already known from the transcript wins over the hook's.
  if (overlay.parent_session_id && !session.parent_session_id) {
    session.parent_session_id = overlay.parent_session_id;
  }
  if (overlay.cwd) session.cwd = overlay.cwd;
  if (overlay.transcript_path) session.transcript_path = *overlay.transcript_path;
  if (overlay.title && title_may_be_replaced(session)) {
    // A candidate the sanitizer rejects leaves both the title and its source unchanged.
    if (auto title = parser::sanitize_title_candidate(*overlay.title)) {
      session.title = std::move(*title);
      session.title_source = TitleSource::LiveHook;
    }
  }

  auto& machine = session.run_state_machine;
  // The overlay's state is taken only when the machine has no event yet or its last event is not
  // later than the overlay, so an older overlay cannot roll back a newer transcript event.
  if (overlay.run_state &&
      (!machine.last_event_at || *machine.last_event_at <= overlay.updated_at)) {
    machine.state = overlay.run_state;
    machine.last_event_at = in_utc(overlay.updated_at);
  }
  // This is recomputed even when the machine did not change, because the result also depends on
  // `now` and on the running-process flag.
  session.run_state =
      domain::run_state::effective_run_state(machine, now, session.has_running_process);

  // Role, message and tool facts from an overlay older than the session are dropped, so they
  // cannot hide what the transcript already shows.
  if (fresh) {
    if (overlay.recent_event) session.recent_event = *overlay.recent_event;
    if (overlay.latest_role) session.latest_role = overlay.latest_role;
    // Blank text is skipped so that it does not wipe the summary already held.
    if (overlay.last_message_text && !is_blank(*overlay.last_message_text)) {
      session.last_message_text = parser::summarize_text(*overlay.last_message_text);
    }
    if (overlay.tool_name) session.last_tool_name = overlay.tool_name;
    if (overlay.detail) session.last_tool_call_result = overlay.detail;
  }

  // The time only moves forward; an older overlay leaves it as it was.
  if (overlay.updated_at > session.last_updated_at) {
    session.last_updated_at = in_utc(overlay.updated_at);
  }
  session.activity_cursor.last_updated_at = session.last_updated_at;
  session.activity_cursor.last_message_digest = message_digest(session.last_message_text);
  // This runs last because it reads the run_state set above.
  session.is_visible_candidate = visible_candidate(session);
}

// The first folder below the projects folder, else the working folder's name,
// else "claude".
std::string project_of(const fs::path& transcript_path, const fs::path& projects_dir,
                       const std::optional<fs::path>& cwd) {
  // Example: for projects_dir /h/projects and transcript /h/projects/app/x.jsonl, the transcript
  // has one more component than the folder, so the project is "app".
  if (base::path::starts_with(transcript_path, projects_dir)) {
    const std::string transcript_text = transcript_path.string();
    const std::string projects_text = projects_dir.string();
    const auto below = base::path::components(transcript_text);
    const auto above = base::path::components(projects_text);
    if (below.size() > above.size()) return std::string(below[above.size()]);
  }
  if (cwd) {
    // A working folder without a file name falls through to the fixed name.
    if (auto name = base::path::file_name(*cwd)) return *name;
  }
  return "claude";
}

// Builds a root or subagent session from the overlay alone, with every time set to the overlay's
// time in UTC.
TrackedSession synthetic_session(LiveSessionOverlay& overlay, const fs::path& projects_dir) {
  TrackedSession session;
  session.session_id = overlay.session_id;
  session.backend = domain::session::SessionBackend::Claude;
  session.kind = overlay.is_subagent ? SessionKind::Subagent : SessionKind::Root;
  // With no path from the hooks, the placeholder projects_dir/__live__/<id>.jsonl is used, so
  // project_of names the project "__live__".
  session.transcript_path = overlay.transcript_path
                                ? *overlay.transcript_path
                                : base::path::join(base::path::join(projects_dir, "__live__"),
                                                   overlay.session_id + ".jsonl");
  session.project = project_of(session.transcript_path, projects_dir, overlay.cwd);
  std::optional<std::string> title;
  if (overlay.title) title = parser::sanitize_title_candidate(*overlay.title);
  // An absent title, or one the sanitizer rejects, gives the fixed title.
  session.title = title ? std::move(*title) : std::string("Claude live session");
  session.title_source = TitleSource::LiveHook;
  session.cwd = overlay.cwd;
  session.parent_session_id = overlay.parent_session_id;
  session.created_at = in_utc(overlay.updated_at);
  session.last_updated_at = session.created_at;
  const ConversationRunState state = overlay.run_state.value_or(ConversationRunState::Running);
  session.run_state = state;
  session.run_state_machine.state = state;
  session.run_state_machine.last_event_at = session.created_at;
  session.recent_event = overlay.recent_event.value_or(ConversationEventKind::Thinking);
  session.latest_role = overlay.latest_role;
  session.last_message_text =
      overlay.last_message_text ? parser::summarize_text(*overlay.last_message_text) : "";
  session.last_tool_name = overlay.tool_name;
  session.last_tool_call_result = overlay.detail;
  session.has_running_process = state == ConversationRunState::Running;
  // Synthetic sessions start hidden; visible_candidate is not consulted for them.
  session.is_visible_candidate = false;
  session.activity_cursor.last_updated_at = session.created_at;
  session.activity_cursor.last_message_digest = message_digest(session.last_message_text);
  return session;
}

}  // namespace

void merge_live_sessions(std::vector<TrackedSession>& sessions,
                         std::vector<LiveSessionOverlay> overlays, const fs::path& projects_dir,
                         const base::OffsetDateTime& now) {
  for (LiveSessionOverlay& overlay : overlays) {
    // The search is linear, and sessions appended earlier in this loop are searched too. A later
    // overlay with the same id is therefore laid over that synthetic session rather than adding a
    // second one.
    auto match = std::find_if(sessions.begin(), sessions.end(), [&](const TrackedSession& s) {
      return s.session_id == overlay.session_id;
    });
    if (match != sessions.end()) {
      lay_over(*match, overlay, now);
    } else {
      sessions.push_back(synthetic_session(overlay, projects_dir));
    }
  }
}

}  // namespace tracking::claude::hooks
