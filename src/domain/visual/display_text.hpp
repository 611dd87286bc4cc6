#pragma once

// Short texts that the hover popup, the dashboard and the debug report show
// for a session: token counts, ages, one-line summaries and cleaned titles.
// Pure functions; none of them fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace domain::visual {

// "999", "1.2k", "1000.0k", "3.4M": one decimal, rounded to the nearest tenth
// on the exact double quotient (exact halves to the even tenth); the carry
// of that rounding stays in the unit.
std::string format_tokens(std::uint64_t tokens);

// White-space runs collapsed to one blank; more than 92 characters become
// the first 91 and "…".
std::string summarize_line(std::string_view text);

// "{}s ago", "{}m ago", "{}h ago", "{}d ago" (truncated); a negative span
// reads "0s ago".
std::string humanize_duration(base::SignedDuration span);

// The trimmed title, or none when it is blank or looks like JSON that leaked
// into a title.
std::optional<std::string> sanitize_display_title(std::string_view text);

// "Running", "Needing user", "Interrupted", "Waiting".
std::string_view run_state_label(session::ConversationRunState state);
// "Idle", "Thinking", "Tool call", "Edit file", "Blocked".
std::string_view event_label(session::ConversationEventKind kind);

}  // namespace domain::visual
