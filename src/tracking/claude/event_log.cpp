/*
 * Turns parsed transcript events into a session's event log, newest first and capped at
 * kEventLogCapacity. push_event gives each event kind its labelled entries, push_turn splitting
 * one turn into several in a fixed order; build_session_event_log_from_events walks the events
 * from the newest back, and append_to_session_event_log puts newer entries in front of a kept log.
 */
#include "tracking/claude/event_log.hpp"

#include <algorithm>
#include <utility>

#include "tracking/claude/text_rules.hpp"
#include "tracking/claude/utf8_scan.hpp"

namespace tracking::claude::parser {
namespace {

using domain::session::ConversationEventKind;
using domain::session::SessionEventLogEntry;
using domain::session::SessionMessageRole;

void push_turn(EventLog& log, const TurnEvent& turn) {
  const Time& time = turn.timestamp;
  const bool user = turn.role == SessionMessageRole::User;
  const std::string message = summarize_joined(turn.texts);

  // A sub-agent's task is no prompt of the user's, nor its last reply the
  // end of the main agent's turn.
  const bool main_user = user && !turn.sidechain;
  // A main-agent prompt with text is logged as User; one without text that was interrupted is
  // logged as Interrupted.
  if (main_user && turn.has_user_text) {
    push_debug_entry(log, time, "User", std::string_view(message));
  } else if (main_user && turn.interrupted) {
    push_debug_entry(log, time, "Interrupted", std::string_view(message));
  }
  if (turn.thinking)
    push_debug_entry(log, time, "Thinking", std::string_view("Assistant thinking"));
  for (const std::string& tool : turn.tool_uses) {
    const bool edit = classify_tool_event(tool) == ConversationEventKind::EditFileCall;
    push_debug_entry(log, time, edit ? "Edit file" : "Tool call", std::string_view(tool));
  }
  for (const ToolResultEvent& result : turn.tool_results) {
    const bool blocked = result.is_error || looks_like_blocked(result.text);
    push_debug_entry(log, time, blocked ? "Blocked" : "Tool result", std::string_view(result.text));
  }
  if (turn.tool_use_result_summary) {
    const std::string& summary = *turn.tool_use_result_summary;
    // The summary is skipped when a tool result already carried the same text, so it is not logged
    // twice.
    const bool repeated =
        std::any_of(turn.tool_results.begin(), turn.tool_results.end(),
                    [&](const ToolResultEvent& result) { return result.text == summary; });
    if (!repeated) {
      push_debug_entry(log, time, looks_like_blocked(summary) ? "Blocked" : "Tool result",
                       std::string_view(summary));
    }
  }
  // A user message that does not look blocked adds nothing more: its prompt was logged as User
  // above, and the Waiting entry below is never a user's.
  if (!message.empty()) {
    if (looks_like_blocked(message)) {
      push_debug_entry(log, time, "Blocked", std::string_view(message));
    } else if (user) {
      return;
    } else {
      push_debug_entry(log, time, "Assistant", std::string_view(message));
    }
  }
  // Only the main agent's reply ending with "end_turn" marks the turn complete.
  if (!user && !turn.sidechain && turn.stop_reason == std::string_view("end_turn")) {
    push_debug_entry(log, time, "Waiting", std::string_view("Turn complete"));
  }
}

}  // namespace

void push_debug_entry(EventLog& log, const Time& time, std::string_view label, std::string detail) {
  if (utf8_scan::is_blank(detail)) return;
  while (log.size() >= kEventLogCapacity) log.erase(log.begin());
  log.push_back(SessionEventLogEntry{time, std::string(label), std::move(detail)});
}

void push_debug_entry(EventLog& log, const Time& time, std::string_view label,
                      std::string_view detail) {
  // Tested before copying, so a blank view allocates nothing.
  if (utf8_scan::is_blank(detail)) return;
  push_debug_entry(log, time, label, std::string(detail));
}

namespace {

void push_event(EventLog& log, const TranscriptEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TitleEvent>) {
          push_debug_entry(log, e.timestamp, "Title", std::string_view(e.title));
        } else if constexpr (std::is_same_v<E, QueueOperationEvent>) {
          // Operations other than Enqueue and Dequeue share the general detail.
          std::string_view detail = "Queue activity";
          if (e.operation == QueueOperationKind::Enqueue) detail = "Enqueued";
          if (e.operation == QueueOperationKind::Dequeue) detail = "Dequeued";
          push_debug_entry(log, e.timestamp, "Queue", detail);
        } else if constexpr (std::is_same_v<E, AgentProgressEvent>) {
          push_debug_entry(log, e.timestamp, "Thinking", std::string_view("Progress update"));
        } else if constexpr (std::is_same_v<E, TurnEvent>) {
          push_turn(log, e);
        } else if constexpr (std::is_same_v<E, TurnEndEvent>) {
          push_debug_entry(log, e.timestamp, "Waiting", std::string_view("Turn complete"));
        }
      },
      event);
}

}  // namespace

EventLog build_session_event_log_from_events(const std::vector<TranscriptEvent>& events) {
  // Only the newest entries survive, so the events are walked from the newest
  // back until the log is full; each event's own entries keep their order.
  EventLog log;
  log.reserve(kEventLogCapacity);
  EventLog entries;
  // Events A (entries a1, a2) then B (b1) give b1, a2, a1; with 23 entries already taken, only a2
  // of A would fit.
  for (auto it = events.rbegin(); it != events.rend() && log.size() < kEventLogCapacity; ++it) {
    entries.clear();
    // Each event's entries pass through push_debug_entry, so a single turn with more than 24
    // entries keeps its last 24.
    push_event(entries, *it);
    for (auto entry = entries.rbegin(); entry != entries.rend() && log.size() < kEventLogCapacity;
         ++entry) {
      log.push_back(std::move(*entry));
    }
  }
  return log;
}

void append_to_session_event_log(EventLog& log, EventLog newer) {
  // Blank details are dropped here as push_debug_entry would drop them.
  std::erase_if(newer, [](const domain::session::SessionEventLogEntry& entry) {
    return utf8_scan::is_blank(entry.detail);
  });
  if (newer.empty()) return;
  // Newer alone fills the log: its first 24, the newest, replace everything.
  if (newer.size() >= kEventLogCapacity) {
    newer.resize(kEventLogCapacity);
    log = std::move(newer);
    return;
  }
  // Keeps the newest old entries that still fit: 20 old and 10 new keep 14 old behind the 10.
  log.resize(std::min(log.size(), kEventLogCapacity - newer.size()));
  log.insert(log.begin(), std::make_move_iterator(newer.begin()),
             std::make_move_iterator(newer.end()));
}

EventLog append_session_event_log(const EventLog& existing, const EventLog& newer) {
  EventLog log = existing;
  append_to_session_event_log(log, newer);
  return log;
}

}  // namespace tracking::claude::parser
