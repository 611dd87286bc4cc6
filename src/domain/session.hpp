#pragma once

// The session record every tracker produces and every consumer reads, its
// enumerations and small records, and the immutable snapshot the tracking
// worker hands to the user interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/date_time_json.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "domain/run_state.hpp"

namespace domain::session {

// Each enumeration is one byte; the values are the declared order, which
// callers compare by (for example, a title source at or after LastPrompt).
enum class ConversationRunState : std::uint8_t { Running, NeedingUser, Interrupted, Waiting };
enum class ConversationEventKind : std::uint8_t { Idle, Thinking, ToolCall, EditFileCall, Blocked };
enum class SessionBackend : std::uint8_t { Claude, Codex };
enum class SessionKind : std::uint8_t { Root, Subagent };
enum class TitleSource : std::uint8_t {
  CustomTitle,
  AiTitle,
  LastPrompt,
  UserMessage,
  LiveHook,
  Slug,
  Fallback
};
enum class SessionMessageRole : std::uint8_t { User, Assistant };

// The variant names, indexed by value: the textual form of every variant in
// logs, trace lines, keys and JSON.
template <class E>
struct VariantNames;
template <>
struct VariantNames<ConversationRunState> {
  static constexpr std::string_view type_name = "ConversationRunState";
  static constexpr std::array<std::string_view, 4> names{"Running", "NeedingUser", "Interrupted",
                                                         "Waiting"};
};
template <>
struct VariantNames<ConversationEventKind> {
  static constexpr std::string_view type_name = "ConversationEventKind";
  static constexpr std::array<std::string_view, 5> names{"Idle", "Thinking", "ToolCall",
                                                         "EditFileCall", "Blocked"};
};
template <>
struct VariantNames<SessionBackend> {
  static constexpr std::string_view type_name = "SessionBackend";
  static constexpr std::array<std::string_view, 2> names{"Claude", "Codex"};
};
template <>
struct VariantNames<SessionKind> {
  static constexpr std::string_view type_name = "SessionKind";
  static constexpr std::array<std::string_view, 2> names{"Root", "Subagent"};
};
template <>
struct VariantNames<TitleSource> {
  static constexpr std::string_view type_name = "TitleSource";
  static constexpr std::array<std::string_view, 7> names{
      "CustomTitle", "AiTitle", "LastPrompt", "UserMessage", "LiveHook", "Slug", "Fallback"};
};
template <>
struct VariantNames<SessionMessageRole> {
  static constexpr std::string_view type_name = "SessionMessageRole";
  static constexpr std::array<std::string_view, 2> names{"User", "Assistant"};
};

template <class E>
constexpr std::string_view variant_name(E value) {
  return VariantNames<E>::names[static_cast<std::size_t>(value)];
}
// The variant whose name is exactly `name`.
template <class E>
constexpr std::optional<E> variant_from_name(std::string_view name) {
  const auto& names = VariantNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

using run_state::RunStateMachine;

struct ConversationEventStats {
  std::uint64_t thinking_steps = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t edit_file_calls = 0;
  std::uint64_t blocked_events = 0;
  std::uint64_t queue_enqueues = 0;
  std::uint64_t queue_dequeues = 0;

  friend bool operator==(const ConversationEventStats&, const ConversationEventStats&) = default;
};

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct SessionEventLogEntry {
  std::optional<base::OffsetDateTime> timestamp;
  std::string label;
  std::string detail;

  friend bool operator==(const SessionEventLogEntry&, const SessionEventLogEntry&) = default;
};

struct ConversationActivityCursor {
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

  friend bool operator==(const ConversationActivityCursor&,
                         const ConversationActivityCursor&) = default;
};

// One agent session. Copies are deep: a session owns all its texts and lists.
struct TrackedSession {
  std::string session_id;
  SessionBackend backend = SessionBackend::Claude;
  SessionKind kind = SessionKind::Root;
  std::string project;
  std::string title;
  TitleSource title_source = TitleSource::Fallback;
  std::optional<std::filesystem::path> cwd;
  std::filesystem::path transcript_path;
  std::optional<std::string> parent_session_id;
  std::optional<base::OffsetDateTime> first_own_activity_at;
  base::OffsetDateTime created_at;
  // The main sort key everywhere.
  base::OffsetDateTime last_updated_at;
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> current_context_tokens;
  // The effective run state, computed from run_state_machine.
  ConversationRunState run_state = ConversationRunState::Waiting;
  RunStateMachine run_state_machine;
  ConversationEventKind recent_event = ConversationEventKind::Idle;
  ConversationEventStats event_stats;
  std::optional<SessionMessageRole> latest_role;
  std::string last_message_text;
  std::optional<std::string> last_tool_name;
  std::optional<std::string> last_tool_call_result;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t assistant_message_count = 0;
  // An agent is at work on the session right now (a running process or thread).
  bool has_running_process = false;
  // The tracker considers the session worth a tree.
  bool is_visible_candidate = false;
  ConversationActivityCursor activity_cursor;
  // In the order the tracker keeps them (Claude sessions: newest first).
  std::vector<SessionEventLogEntry> event_log;

  // The final component of `cwd` when it is valid UTF-8 and not blank
  // (returned untrimmed); otherwise `project`.
  std::string display_project_name() const;

  // All 29 fields: texts byte for byte, paths component by component (a
  // doubled or trailing separator makes no difference), date-times as instants.
  friend bool operator==(const TrackedSession& a, const TrackedSession& b);
};

// Same length and every pair at the same position equal.
bool tracked_sessions_equal(const std::vector<TrackedSession>& a,
                            const std::vector<TrackedSession>& b);

// The result of one provider load; immutable once built and shared by
// reference counting between the worker and the user interface.
struct ProviderSnapshot {
  base::OffsetDateTime generated_at;     // in UTC
  std::vector<TrackedSession> sessions;  // newest first
  std::vector<std::string> warnings;
};
using SharedSnapshot = std::shared_ptr<const ProviderSnapshot>;

// JSON forms, used inside the documents of the stores that persist them.
// Records are written as objects with every key in declared order (absent
// values as null) and read from an object or an array of the values in
// declared order. Enumerations are written as their variant name and read
// from that string or from {"Variant": null} (base::json::EnumNames below).
base::Status from_json(base::json::Value value, ConversationEventStats& out);
void to_json(base::json::Writer& writer, const ConversationEventStats& stats);
base::Status from_json(base::json::Value value, TokenUsage& out);
void to_json(base::json::Writer& writer, const TokenUsage& usage);
// `timestamp` may be missing or null; `label` and `detail` are required.
base::Status from_json(base::json::Value value, SessionEventLogEntry& out);
void to_json(base::json::Writer& writer, const SessionEventLogEntry& entry);
base::Status from_json(base::json::Value value, ConversationActivityCursor& out);
void to_json(base::json::Writer& writer, const ConversationActivityCursor& cursor);

}  // namespace domain::session

template <class E>
requires requires { domain::session::VariantNames<E>::names; }
struct base::json::EnumNames<E> {
  static constexpr std::string_view type_name = domain::session::VariantNames<E>::type_name;
  static constexpr auto names = domain::session::VariantNames<E>::names;
};

// "{}" writes the variant name.
template <class E>
requires requires { domain::session::VariantNames<E>::names; }
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(E value, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(domain::session::variant_name(value), ctx);
  }
};
