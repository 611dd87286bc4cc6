#pragma once

// The session debug report: a plain multi-line text with everything the
// program knows about one tree (its session, look, subagents, frame timings
// and recent events). Knows nothing of the application; the caller gathers
// the input and appends what only it knows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "domain/visual/visual_state.hpp"

namespace bridge::inspection {

struct SessionDebugSubagent {
  std::string session_id;
  std::string text;  // the subagent's title
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventKind recent_event =
      domain::session::ConversationEventKind::Idle;
};

struct SessionDebugReport {
  domain::session::TrackedSession session;
  domain::visual::VisualOrganismState visual;
  std::optional<std::string> canonical_id;
  std::vector<SessionDebugSubagent> subagents;
  std::vector<domain::session::SessionEventLogEntry> event_log;
  std::uint64_t visible_tree_count = 0;
  std::uint32_t sampled_frame_count = 0;
  float resolve_average_ms = 0.0f;
  float resolve_last_ms = 0.0f;
  float wind_average_ms = 0.0f;
  float wind_last_ms = 0.0f;
  float render_average_ms = 0.0f;
  float render_last_ms = 0.0f;
  float popup_average_ms = 0.0f;
  float popup_last_ms = 0.0f;
  bool hover_status_enabled = false;
};

// The report's lines joined with "\n", no final line break.
std::string format_session_debug_report(const SessionDebugReport& report);

// Trimmed; longer than `max_chars` characters (Unicode scalar values), the
// first `max_chars` of them and "...".
std::string truncate_text(std::string_view text, std::size_t max_chars);

// The RFC 3339 text, or "unknown".
std::string format_timestamp(const std::optional<base::OffsetDateTime>& time);

}  // namespace bridge::inspection
