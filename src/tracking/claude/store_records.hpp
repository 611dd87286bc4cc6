#pragma once

// The records of the Claude conversation state store and their JSON forms.
// Files under the store's folder:
//   conversations/{id}.json            PersistedClaudeConversationTree
//   tombstones/{id}.json               PersistedClaudeConversationTombstone
//   indexes/recents.json               PersistedClaudeRecentsIndex
//   indexes/transcript-path-map.json   PersistedClaudeTranscriptPathMap
//
// Writers write every key in declared order (absent values as null), pretty
// with two-space indentation. Readers take an object (keys in any order,
// unknown keys skipped, a repeated key or a missing required key an error)
// or an array of all field values in declared order; every error names its
// line and column. `schema_version` is carried as read, never compared.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/date_time_json.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "domain/session.hpp"
#include "tracking/claude/transcript_checkpoint.hpp"

namespace tracking::claude::store {

// Written into every file the store creates.
inline constexpr std::uint32_t kStoreSchemaVersion = 5;

// A session's (or a whole conversation's) activity counters; the same keys
// as domain::session::ConversationActivityCursor.
struct PersistedClaudeParseCheckpoint {
  std::uint64_t line_count = 0;
  std::uint64_t event_count = 0;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t assistant_message_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t edit_file_call_count = 0;
  std::uint64_t blocked_count = 0;
  base::OffsetDateTime last_updated_at;
  std::string last_message_digest;

  static PersistedClaudeParseCheckpoint from_cursor(
      const domain::session::ConversationActivityCursor& cursor);
  domain::session::ConversationActivityCursor to_cursor() const;

  friend bool operator==(const PersistedClaudeParseCheckpoint&,
                         const PersistedClaudeParseCheckpoint&) = default;
};

// One session of a conversation.
struct PersistedClaudeConversationNode {
  std::string session_id;
  domain::session::SessionBackend backend = domain::session::SessionBackend::Claude;
  domain::session::SessionKind kind = domain::session::SessionKind::Root;
  std::optional<std::string> parent_session_id;
  std::string project;
  std::string title;
  std::optional<std::filesystem::path> cwd;
  std::filesystem::path transcript_path;
  base::OffsetDateTime created_at;
  base::OffsetDateTime last_updated_at;
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> current_context_tokens;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t assistant_message_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t edit_file_call_count = 0;
  std::uint64_t blocked_count = 0;
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventKind recent_event =
      domain::session::ConversationEventKind::Idle;
  bool has_running_process = false;
  bool is_visible_candidate = false;
  std::string last_received_message_excerpt;
  std::optional<std::string> last_tool_name;
  PersistedClaudeParseCheckpoint parse_checkpoint;
  std::optional<PersistedClaudeTranscriptParseCheckpoint> transcript_parse_checkpoint;

  // Field by field: paths component-wise, date-times as instants.
  friend bool operator==(const PersistedClaudeConversationNode& a,
                         const PersistedClaudeConversationNode& b);
};

// One conversation: a root session and its subagents.
struct PersistedClaudeConversationTree {
  std::uint32_t schema_version = kStoreSchemaVersion;
  std::string root_session_id;
  domain::session::SessionBackend backend = domain::session::SessionBackend::Claude;
  std::string representative_session_id;
  std::string project;
  std::string title;
  std::optional<std::filesystem::path> cwd;
  base::OffsetDateTime created_at;
  base::OffsetDateTime last_updated_at;
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> current_context_tokens;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t assistant_message_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t edit_file_call_count = 0;
  std::uint64_t blocked_count = 0;
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventKind recent_event =
      domain::session::ConversationEventKind::Idle;
  bool has_running_process = false;
  bool is_visible_candidate = false;
  std::string last_received_message_excerpt;
  std::vector<std::filesystem::path> transcript_paths;  // component-wise order
  PersistedClaudeParseCheckpoint parse_checkpoint;
  std::vector<PersistedClaudeConversationNode> nodes;  // root sessions first
  base::OffsetDateTime persisted_at;

  friend bool operator==(const PersistedClaudeConversationTree& a,
                         const PersistedClaudeConversationTree& b);
};

// One row of the recents index, copied from its tree.
struct PersistedClaudeRecentConversation {
  std::string root_session_id;
  std::string representative_session_id;
  std::string project;
  std::string title;
  base::OffsetDateTime last_updated_at;
  std::uint64_t total_tokens = 0;
  std::uint64_t message_count = 0;
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventKind recent_event =
      domain::session::ConversationEventKind::Idle;
  bool has_running_process = false;
  bool is_visible_candidate = false;
  std::string last_received_message_excerpt;

  static PersistedClaudeRecentConversation from_tree(const PersistedClaudeConversationTree& tree);

  friend bool operator==(const PersistedClaudeRecentConversation&,
                         const PersistedClaudeRecentConversation&) = default;
};

struct PersistedClaudeRecentsIndex {
  std::uint32_t schema_version = kStoreSchemaVersion;
  base::OffsetDateTime updated_at;
  // At most 50, most recently updated first.
  std::vector<PersistedClaudeRecentConversation> conversations;

  friend bool operator==(const PersistedClaudeRecentsIndex&,
                         const PersistedClaudeRecentsIndex&) = default;
};

struct PersistedClaudeTranscriptPathMap {
  std::uint32_t schema_version = kStoreSchemaVersion;
  base::OffsetDateTime updated_at;
  // Transcript path text to the root session id of its conversation,
  // ascending byte-wise by path text.
  std::map<std::string, std::string> roots_by_transcript_path;

  friend bool operator==(const PersistedClaudeTranscriptPathMap&,
                         const PersistedClaudeTranscriptPathMap&) = default;
};

// Left in place of a conversation that is no longer tracked; never read
// back by the store.
struct PersistedClaudeConversationTombstone {
  std::uint32_t schema_version = kStoreSchemaVersion;
  std::string root_session_id;
  std::string representative_session_id;
  std::string project;
  std::string title;
  std::vector<std::filesystem::path> transcript_paths;
  base::OffsetDateTime deleted_at;
  base::OffsetDateTime last_updated_at;
  std::uint64_t total_tokens = 0;
  std::uint64_t message_count = 0;
  std::string last_received_message_excerpt;

  static PersistedClaudeConversationTombstone from_tree(const PersistedClaudeConversationTree& tree,
                                                        const base::OffsetDateTime& deleted_at);

  friend bool operator==(const PersistedClaudeConversationTombstone& a,
                         const PersistedClaudeConversationTombstone& b);
};

// JSON forms. A path that is not valid UTF-8 makes the writer fail (see
// to_pretty_json).
base::Status from_json(base::json::Value value, PersistedClaudeParseCheckpoint& out);
void to_json(base::json::Writer& writer, const PersistedClaudeParseCheckpoint& in);
base::Status from_json(base::json::Value value, PersistedClaudeTranscriptParseCheckpoint& out);
void to_json(base::json::Writer& writer, const PersistedClaudeTranscriptParseCheckpoint& in);
base::Status from_json(base::json::Value value, PersistedClaudeConversationNode& out);
void to_json(base::json::Writer& writer, const PersistedClaudeConversationNode& in);
base::Status from_json(base::json::Value value, PersistedClaudeConversationTree& out);
void to_json(base::json::Writer& writer, const PersistedClaudeConversationTree& in);
base::Status from_json(base::json::Value value, PersistedClaudeRecentConversation& out);
void to_json(base::json::Writer& writer, const PersistedClaudeRecentConversation& in);
base::Status from_json(base::json::Value value, PersistedClaudeRecentsIndex& out);
void to_json(base::json::Writer& writer, const PersistedClaudeRecentsIndex& in);
base::Status from_json(base::json::Value value, PersistedClaudeTranscriptPathMap& out);
void to_json(base::json::Writer& writer, const PersistedClaudeTranscriptPathMap& in);
base::Status from_json(base::json::Value value, PersistedClaudeConversationTombstone& out);
void to_json(base::json::Writer& writer, const PersistedClaudeConversationTombstone& in);

// The file text of a record: pretty JSON, no line feed at the end. Fails with
// the writer's message ("path contains invalid UTF-8 characters") when a path
// is not UTF-8.
template <class T>
base::Result<std::string> to_pretty_json(const T& record) {
  return base::json::to_string(record, base::json::Style::Pretty);
}

// A whole file's text read as a record.
template <class T>
base::Result<T> parse_record(std::string_view text) {
  return base::json::parse<T>(text);
}

}  // namespace tracking::claude::store
