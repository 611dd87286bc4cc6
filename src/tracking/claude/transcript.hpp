#pragma once

// The records one line of a Claude Code transcript (JSON Lines) decodes into.
// Only the members named here are read; every other member, at any depth, is
// validated as JSON and skipped. Every field is optional: a missing key and a
// null value both mean absent.
//
// The records are views: texts and free-form payloads point into the line's
// text and into the Document it was parsed with, so a decoded line is valid
// while both are, which is as long as the parser needs it (one line).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace tracking::claude::transcript {

// Token counts of one message; a missing count is 0.
struct RawUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;

  friend bool operator==(const RawUsage&, const RawUsage&) = default;
};

enum class ContentBlockKind : std::uint8_t { Text, Thinking, ToolUse, ToolResult, Unknown };

// One element of a message's content, chosen by its "type" member wherever it
// stands in the object. Which members are filled depends on the kind.
struct RawContentBlock {
  ContentBlockKind kind = ContentBlockKind::Unknown;
  std::string_view text;  // Text
  std::string_view name;  // ToolUse: the tool's name
  // ToolResult: absent when missing or null; of the elements of an array,
  // only their "text" is kept.
  std::optional<base::json::Value> content;
  std::optional<bool> is_error;  // ToolResult
};

struct RawClaudeMessage {
  // Claude Code writes a typed prompt with a plain string content; that
  // string reads as one Text block.
  std::optional<std::vector<RawContentBlock>> content;
  std::optional<RawUsage> usage;
  std::optional<std::string_view> stop_reason;  // also "stopReason"
  // The API message id; Claude Code repeats it on every line it writes for
  // the same message (one line per content block).
  std::optional<std::string_view> id;
};

struct RawSnapshotRecord {
  std::optional<std::string_view> timestamp;
};

struct RawClaudeLine {
  std::optional<std::string_view> type;
  std::optional<std::string_view> timestamp;  // RFC 3339, parsed by the parser
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> parent_session_id;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> slug;
  std::optional<std::string_view> ai_title;
  std::optional<std::string_view> custom_title;
  std::optional<std::string_view> last_prompt;
  std::optional<std::string_view> operation;
  std::optional<base::json::Value> data;  // only its "type" is kept
  std::optional<RawClaudeMessage> message;
  // Only "file" (with its "filePath"), "stdout", "stderr", and the "text"
  // of an array's elements are kept.
  std::optional<base::json::Value> tool_use_result;
  std::optional<RawSnapshotRecord> snapshot;
  std::optional<std::string_view> stop_reason;  // also "stopReason"
  // The API request the line's message came from (repeated like the id).
  std::optional<std::string_view> request_id;
  // What kind of system line this is ("turn_duration", "stop_hook_summary", ...).
  std::optional<std::string_view> subtype;
  // Set on user lines that Claude Code wrote itself (skill texts, caveats,
  // the summary that continues a compacted conversation); any value other
  // than `true` counts as unset.
  bool is_meta = false;
  bool is_compact_summary = false;
  // Set on the lines of a sub-agent's chain (in a main transcript, Claude
  // Code 1.0 writes its Task agents' lines among the main agent's).
  bool is_sidechain = false;
};

enum class LineDecoding : std::uint8_t {
  // Only the members the records read are built (the free-form payloads
  // keep only what the parser looks at); the rest is checked as JSON.
  WhatIsRead,
  // Every value is built (to show that both agree).
  Everything,
};

// Decodes one trimmed, non-empty line. The line must stay alive and the
// document must not parse again while the result is used. The error text
// names the cause with its line and column within `line`.
base::Result<RawClaudeLine> decode_claude_line(base::json::Document& document,
                                               std::string_view line,
                                               LineDecoding decoding = LineDecoding::WhatIsRead);

}  // namespace tracking::claude::transcript
