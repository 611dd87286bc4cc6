#pragma once

// The records the Codex app-server sends (thread reads, thread lists,
// conversation summaries, the items inside them) and the lines of the
// session index file. Each is read key by key from a JSON object, or from an
// array of its field values in declared order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace tracking::codex {

struct CodexThreadStatus {
  std::string type;  // "active" and others
  std::vector<std::string> active_flags;

  friend bool operator==(const CodexThreadStatus&, const CodexThreadStatus&) = default;
};

struct CodexUserInput {
  std::string type;  // "text" and others
  std::optional<std::string> text;

  friend bool operator==(const CodexUserInput&, const CodexUserInput&) = default;
};

struct CodexFileUpdateChange {
  std::string path;

  friend bool operator==(const CodexFileUpdateChange&, const CodexFileUpdateChange&) = default;
};

// One item of a turn, tagged by "type". Each type fills the fields the
// app-server gives it (userMessage: content; agentMessage: text, phase;
// plan: text; reasoning: summary, reasoning_content; commandExecution:
// command, status, aggregated_output; fileChange: changes, status;
// mcpToolCall: tool, status, result, error; dynamicToolCall: tool, status;
// collabAgentToolCall: tool, status, prompt, sender and receiver ids;
// webSearch: query). Any other type keeps its type alone.
struct CodexThreadItem {
  std::string type;
  std::string text;
  std::optional<std::string> phase;
  // A user message's inputs.
  std::vector<CodexUserInput> content;
  // A reasoning item's raw reasoning texts (its "content").
  std::vector<std::string> reasoning_content;
  std::optional<std::string> aggregated_output;
  std::vector<CodexFileUpdateChange> changes;
  std::optional<std::string> status;
  std::optional<std::string> tool;
  std::optional<std::string> command;
  std::optional<std::string> query;
  // Any JSON value but null, held whole.
  std::optional<base::json::OwnedValue> result;
  std::optional<base::json::OwnedValue> error;
  std::vector<std::string> summary;
  std::optional<std::string> prompt;
  std::vector<std::string> receiver_thread_ids;
  std::optional<std::string> sender_thread_id;

  friend bool operator==(const CodexThreadItem&, const CodexThreadItem&) = default;
};

struct CodexTurnError {
  std::string message;

  friend bool operator==(const CodexTurnError&, const CodexTurnError&) = default;
};

struct CodexTurn {
  std::vector<CodexThreadItem> items;
  std::string status;  // "inProgress", "interrupted", "failed" and others
  std::optional<CodexTurnError> error;

  friend bool operator==(const CodexTurn&, const CodexTurn&) = default;
};

// A thread without its turns, as a thread list gives it.
struct CodexThreadSummary {
  std::string id;
  std::string preview;
  std::int64_t created_at = 0;  // whole seconds since the Unix epoch
  std::int64_t updated_at = 0;
  CodexThreadStatus status;
  std::optional<std::filesystem::path> path;  // the rollout file
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> name;
  // Either present marks a sub-agent thread.
  std::optional<std::string> agent_nickname;
  std::optional<std::string> agent_role;

  friend bool operator==(const CodexThreadSummary&, const CodexThreadSummary&) = default;
};

struct CodexThread {
  std::string id;
  std::string preview;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  CodexThreadStatus status;
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> name;
  std::optional<std::string> agent_nickname;
  std::optional<std::string> agent_role;
  std::vector<CodexTurn> turns;  // oldest first

  friend bool operator==(const CodexThread&, const CodexThread&) = default;
};

struct CodexConversationSummary {
  std::string conversation_id;
  std::optional<std::filesystem::path> path;
  std::string preview;
  // RFC 3339 texts, parsed where they are used.
  std::optional<std::string> timestamp;
  std::optional<std::string> updated_at;
  std::optional<std::filesystem::path> cwd;

  friend bool operator==(const CodexConversationSummary&,
                         const CodexConversationSummary&) = default;
};

// One line of session_index.jsonl.
struct SessionIndexRecord {
  std::string id;
  std::optional<std::string> thread_name;

  friend bool operator==(const SessionIndexRecord&, const SessionIndexRecord&) = default;
};

// Readers by the record rule: a repeated key fails (see decode_app_server
// for the app-server's own objects). An item is read by the shape of its
// type: an item of a type not listed above, or whose fields do not have
// their type's shape, keeps only its type, and a turn skips an item that is
// no object, so that no item fails the thread it is in.
base::Status from_json(base::json::Value value, CodexThreadStatus& out);
base::Status from_json(base::json::Value value, CodexUserInput& out);
base::Status from_json(base::json::Value value, CodexFileUpdateChange& out);
base::Status from_json(base::json::Value value, CodexThreadItem& out);
base::Status from_json(base::json::Value value, CodexTurnError& out);
base::Status from_json(base::json::Value value, CodexTurn& out);
base::Status from_json(base::json::Value value, CodexThreadSummary& out);
base::Status from_json(base::json::Value value, CodexThread& out);
base::Status from_json(base::json::Value value, CodexConversationSummary& out);
base::Status from_json(base::json::Value value, SessionIndexRecord& out);

// The first member, anywhere in `value`, whose key its object already had.
std::optional<base::json::Member> first_repeated_key(base::json::Value value);

// A record read from a value the app-server sent. Where an object repeats a
// key, the last one counts, as in the app-server's own JSON maps.
template <class T>
base::Result<T> decode_app_server(base::json::Value value);

extern template base::Result<CodexThread> decode_app_server(base::json::Value);
extern template base::Result<CodexThreadSummary> decode_app_server(base::json::Value);
extern template base::Result<CodexConversationSummary> decode_app_server(base::json::Value);
extern template base::Result<CodexThreadItem> decode_app_server(base::json::Value);
extern template base::Result<CodexTurn> decode_app_server(base::json::Value);
extern template base::Result<CodexThreadStatus> decode_app_server(base::json::Value);
extern template base::Result<std::vector<CodexThreadSummary>> decode_app_server(base::json::Value);

// One line of session_index.jsonl; any key given twice fails the line.
base::Result<SessionIndexRecord> decode_session_index_line(std::string_view line);

// The texts of the item's "text" parts, in order, joined with one space.
std::string user_input_text(const CodexThreadItem& item);

}  // namespace tracking::codex
