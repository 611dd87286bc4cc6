#pragma once

// Each Claude session's short log of recent events, for the popup and the
// debug report: at most 24 one-line entries, newest first.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/session.hpp"
#include "tracking/claude/parser.hpp"

namespace tracking::claude::parser {

inline constexpr std::size_t kEventLogCapacity = 24;

using EventLog = std::vector<domain::session::SessionEventLogEntry>;

// Appends to a log under construction (oldest first). A blank detail adds
// nothing; a full log loses its oldest entry.
void push_debug_entry(EventLog& log, const Time& time, std::string_view label, std::string detail);
void push_debug_entry(EventLog& log, const Time& time, std::string_view label,
                      std::string_view detail);

// The log of `events` (in line order): newest first, at most 24 entries.
EventLog build_session_event_log_from_events(const std::vector<TranscriptEvent>& events);

// `existing` and `newer` (both newest first) as one log of their 24 most
// recent entries, newest first.
EventLog append_session_event_log(const EventLog& existing, const EventLog& newer);
// The same in place, for a log that grows line by line.
void append_to_session_event_log(EventLog& log, EventLog newer);

}  // namespace tracking::claude::parser
