#pragma once

// Turns Claude Code transcript lines into TranscriptEvents, the normalized
// facts the reducer folds into a session: who spoke and what, which tools ran
// with what result, which titles were given, when the session was active. The
// parser keeps no state between calls and never fails: a line that does not
// decode becomes a warning.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/date_time.hpp"
#include "base/json/value.hpp"
#include "domain/session.hpp"
#include "tracking/claude/discovery.hpp"
#include "tracking/claude/transcript.hpp"

namespace tracking::claude::parser {

using Time = std::optional<base::OffsetDateTime>;

enum class QueueOperationKind : std::uint8_t { Enqueue, Dequeue, Other };

// Facts about the session itself, emitted before the line's own event.
struct MetadataEvent {
  std::optional<std::string> cwd;
  std::optional<std::string> slug;
  // The other session a line names (a subagent's lines carry the parent's id).
  std::optional<std::string> parent_session_id;
  Time timestamp;
  // The line's time when the line was written by the transcript's own session.
  Time own_timestamp;

  friend bool operator==(const MetadataEvent&, const MetadataEvent&) = default;
};

struct TitleEvent {
  std::string title;  // already sanitized
  domain::session::TitleSource source = domain::session::TitleSource::AiTitle;
  Time timestamp;

  friend bool operator==(const TitleEvent&, const TitleEvent&) = default;
};

struct QueueOperationEvent {
  Time timestamp;
  QueueOperationKind operation = QueueOperationKind::Other;

  friend bool operator==(const QueueOperationEvent&, const QueueOperationEvent&) = default;
};

struct AgentProgressEvent {
  Time timestamp;
  friend bool operator==(const AgentProgressEvent&, const AgentProgressEvent&) = default;
};

struct FileHistorySnapshotEvent {
  Time timestamp;
  friend bool operator==(const FileHistorySnapshotEvent&,
                         const FileHistorySnapshotEvent&) = default;
};

// The end of a turn as Claude Code 2.x writes it: a system line of subtype
// "turn_duration" (its assistant lines all carry a null stop reason).
struct TurnEndEvent {
  Time timestamp;
  friend bool operator==(const TurnEndEvent&, const TurnEndEvent&) = default;
};

struct OtherEvent {
  Time timestamp;
  friend bool operator==(const OtherEvent&, const OtherEvent&) = default;
};

struct ToolResultEvent {
  std::string text;  // one-line summary
  bool is_error = false;

  friend bool operator==(const ToolResultEvent&, const ToolResultEvent&) = default;
};

// One user or assistant message line.
struct TurnEvent {
  std::vector<std::string> texts;  // cleaned, non-empty, in block order
  std::vector<std::string> tool_uses;
  std::vector<ToolResultEvent> tool_results;
  std::optional<std::string> tool_use_result_summary;
  std::optional<std::string> stop_reason;
  std::optional<std::string> cwd;
  std::optional<std::string> slug;
  std::optional<std::string> parent_session_id;
  Time timestamp;
  transcript::RawUsage usage;
  domain::session::SessionMessageRole role = domain::session::SessionMessageRole::User;
  bool has_user_text = false;
  bool interrupted = false;
  bool thinking = false;
  // The API message and request the line belongs to. Claude Code writes one
  // message as several lines, one per content block, each repeating both.
  std::optional<std::string> message_id;
  std::optional<std::string> request_id;
  // A line of a sub-agent's chain in a main transcript (Claude Code 1.0
  // writes its Task agents' lines there): unless the transcript's own chain
  // is marked so too, it adds to the totals but says nothing about the main
  // agent's turn.
  bool sidechain = false;

  friend bool operator==(const TurnEvent&, const TurnEvent&) = default;
};

using TranscriptEvent =
    std::variant<MetadataEvent, TitleEvent, QueueOperationEvent, AgentProgressEvent, TurnEvent,
                 FileHistorySnapshotEvent, OtherEvent, TurnEndEvent>;

// The time every event carries.
const Time& event_time(const TranscriptEvent& event);

// Events handed back once folded, whose storage the lines parsed next reuse
// instead of allocating their own: a transcript repeats its folder, slug,
// message and request ids and tool names on nearly every line.
class EventStorage {
 public:
  // Takes `events` for reuse, leaving it empty.
  void give_back(std::vector<TranscriptEvent>& events);

  // An event to fill (its fields hold whatever it held before).
  MetadataEvent metadata();
  TurnEvent turn();
  void give_back(TurnEvent&& turn);

 private:
  std::vector<MetadataEvent> metadata_;
  std::vector<TurnEvent> turns_;
};

// Parses the lines of `text` (the whole transcript, or the part appended
// since the last call), appending events in line order and one warning per
// line that does not decode. `lines_before` is the number of lines before
// `text`, for the line numbers of warnings. Returns the number of non-empty
// lines handled.
std::uint64_t parse_transcript_lines(
    const discovery::DiscoveredClaudeSession& session, std::string_view text,
    std::uint64_t lines_before, std::vector<TranscriptEvent>& events,
    std::vector<std::string>& warnings,
    transcript::LineDecoding decoding = transcript::LineDecoding::WhatIsRead);

// The same, also telling how many lines `text` holds, empty ones included
// (what numbers the lines of the text that follows).
struct LineCounts {
  std::uint64_t lines = 0;           // non-empty lines handled
  std::uint64_t physical_lines = 0;  // every line, a final line break opening none
};
// Events are built in the storage `reuse` holds, when given.
LineCounts parse_transcript_lines_counted(
    const discovery::DiscoveredClaudeSession& session, std::string_view text,
    std::uint64_t lines_before, std::vector<TranscriptEvent>& events,
    std::vector<std::string>& warnings,
    transcript::LineDecoding decoding = transcript::LineDecoding::WhatIsRead,
    EventStorage* reuse = nullptr);

// Options of one line that normalize_turn reads besides the message.
struct TurnLine {
  domain::session::SessionMessageRole role = domain::session::SessionMessageRole::User;
  Time timestamp;
  std::optional<std::string_view> stop_reason;
  std::optional<base::json::Value> tool_use_result;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> slug;
  std::optional<std::string_view> foreign_session_id;
  std::optional<std::string_view> request_id;
  // The line was written by Claude Code itself (meta or compaction summary):
  // its texts are no one's words.
  bool written_by_claude_code = false;
  // A line marked as a sub-agent's chain, in a main transcript.
  bool sidechain = false;
};

// The Turn of one user or assistant line, or nothing when the message says
// nothing (no text, thinking, tool use, tool result or tool-use result).
std::optional<TurnEvent> normalize_turn(const std::optional<transcript::RawClaudeMessage>& message,
                                        const TurnLine& line);

}  // namespace tracking::claude::parser
