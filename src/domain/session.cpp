#include "domain/session.hpp"

#include <span>

#include "base/path.hpp"
#include "base/text.hpp"

namespace domain::session {
namespace {

namespace json = base::json;

bool optional_paths_equal(const std::optional<std::filesystem::path>& a,
                          const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || base::path::equal(*a, *b);
}

// Reads a field with whichever from_json fits its type.
template <class T>
base::Status read_field(json::Value value, T& out) {
  using json::from_json;
  return from_json(value, out);
}

constexpr json::Field kStatsFields[] = {
    {"thinking_steps"}, {"tool_calls"},     {"edit_file_calls"},
    {"blocked_events"}, {"queue_enqueues"}, {"queue_dequeues"},
};
constexpr json::RecordShape kStatsShape{"struct ConversationEventStats", kStatsFields};

constexpr json::Field kUsageFields[] = {
    {"input_tokens"},
    {"output_tokens"},
    {"cache_creation_input_tokens"},
    {"cache_read_input_tokens"},
};
constexpr json::RecordShape kUsageShape{"struct TokenUsage", kUsageFields};

constexpr json::Field kLogEntryFields[] = {
    {"timestamp", json::Presence::Optional},
    {"label"},
    {"detail"},
};
constexpr json::RecordShape kLogEntryShape{"struct SessionEventLogEntry", kLogEntryFields};

constexpr json::Field kCursorFields[] = {
    {"line_count"},
    {"event_count"},
    {"message_count"},
    {"user_message_count"},
    {"assistant_message_count"},
    {"tool_call_count"},
    {"edit_file_call_count"},
    {"blocked_count"},
    {"last_updated_at"},
    {"last_message_digest"},
};
constexpr json::RecordShape kCursorShape{"struct ConversationActivityCursor", kCursorFields};

// Reads a record whose fields are all counters, in declared order.
template <std::size_t N>
base::Status read_counters(json::Value value, const json::RecordShape& shape,
                           const std::array<std::uint64_t*, N>& fields) {
  return json::read_record(value, shape, [&](std::size_t field, json::Value v) {
    return read_field(v, *fields[field]);
  });
}

}  // namespace

std::string TrackedSession::display_project_name() const {
  if (cwd) {
    if (auto name = base::path::file_name(*cwd)) {
      if (base::text::is_valid_utf8(*name) && !base::text::trim(*name).empty()) return *name;
    }
  }
  return project;
}

bool operator==(const TrackedSession& a, const TrackedSession& b) {
  return a.session_id == b.session_id && a.backend == b.backend && a.kind == b.kind &&
         a.project == b.project && a.title == b.title && a.title_source == b.title_source &&
         optional_paths_equal(a.cwd, b.cwd) &&
         base::path::equal(a.transcript_path, b.transcript_path) &&
         a.parent_session_id == b.parent_session_id &&
         a.first_own_activity_at == b.first_own_activity_at && a.created_at == b.created_at &&
         a.last_updated_at == b.last_updated_at && a.total_tokens == b.total_tokens &&
         a.current_context_tokens == b.current_context_tokens && a.run_state == b.run_state &&
         a.run_state_machine == b.run_state_machine && a.recent_event == b.recent_event &&
         a.event_stats == b.event_stats && a.latest_role == b.latest_role &&
         a.last_message_text == b.last_message_text && a.last_tool_name == b.last_tool_name &&
         a.last_tool_call_result == b.last_tool_call_result && a.message_count == b.message_count &&
         a.user_message_count == b.user_message_count &&
         a.assistant_message_count == b.assistant_message_count &&
         a.has_running_process == b.has_running_process &&
         a.is_visible_candidate == b.is_visible_candidate &&
         a.activity_cursor == b.activity_cursor && a.event_log == b.event_log;
}

bool tracked_sessions_equal(const std::vector<TrackedSession>& a,
                            const std::vector<TrackedSession>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

base::Status from_json(json::Value value, ConversationEventStats& out) {
  ConversationEventStats read;
  TRY_STATUS(read_counters<6>(value, kStatsShape,
                              {&read.thinking_steps, &read.tool_calls, &read.edit_file_calls,
                               &read.blocked_events, &read.queue_enqueues, &read.queue_dequeues}));
  out = read;
  return {};
}

void to_json(json::Writer& writer, const ConversationEventStats& stats) {
  writer.begin_object();
  writer.member("thinking_steps", stats.thinking_steps);
  writer.member("tool_calls", stats.tool_calls);
  writer.member("edit_file_calls", stats.edit_file_calls);
  writer.member("blocked_events", stats.blocked_events);
  writer.member("queue_enqueues", stats.queue_enqueues);
  writer.member("queue_dequeues", stats.queue_dequeues);
  writer.end_object();
}

base::Status from_json(json::Value value, TokenUsage& out) {
  TokenUsage read;
  TRY_STATUS(read_counters<4>(value, kUsageShape,
                              {&read.input_tokens, &read.output_tokens,
                               &read.cache_creation_input_tokens, &read.cache_read_input_tokens}));
  out = read;
  return {};
}

void to_json(json::Writer& writer, const TokenUsage& usage) {
  writer.begin_object();
  writer.member("input_tokens", usage.input_tokens);
  writer.member("output_tokens", usage.output_tokens);
  writer.member("cache_creation_input_tokens", usage.cache_creation_input_tokens);
  writer.member("cache_read_input_tokens", usage.cache_read_input_tokens);
  writer.end_object();
}

base::Status from_json(json::Value value, SessionEventLogEntry& out) {
  SessionEventLogEntry read;
  TRY_STATUS(json::read_record(value, kLogEntryShape,
                               [&](std::size_t field, json::Value v) -> base::Status {
                                 switch (field) {
                                   case 0:
                                     return read_field(v, read.timestamp);
                                   case 1:
                                     return read_field(v, read.label);
                                   default:
                                     return read_field(v, read.detail);
                                 }
                               }));
  out = std::move(read);
  return {};
}

void to_json(json::Writer& writer, const SessionEventLogEntry& entry) {
  writer.begin_object();
  writer.member("timestamp", entry.timestamp);
  writer.member("label", entry.label);
  writer.member("detail", entry.detail);
  writer.end_object();
}

base::Status from_json(json::Value value, ConversationActivityCursor& out) {
  ConversationActivityCursor read;
  const std::array<std::uint64_t*, 8> counters = {&read.line_count,
                                                  &read.event_count,
                                                  &read.message_count,
                                                  &read.user_message_count,
                                                  &read.assistant_message_count,
                                                  &read.tool_call_count,
                                                  &read.edit_file_call_count,
                                                  &read.blocked_count};
  TRY_STATUS(
      json::read_record(value, kCursorShape, [&](std::size_t field, json::Value v) -> base::Status {
        if (field < counters.size()) return read_field(v, *counters[field]);
        if (field == 8) return read_field(v, read.last_updated_at);
        return read_field(v, read.last_message_digest);
      }));
  out = std::move(read);
  return {};
}

void to_json(json::Writer& writer, const ConversationActivityCursor& cursor) {
  writer.begin_object();
  writer.member("line_count", cursor.line_count);
  writer.member("event_count", cursor.event_count);
  writer.member("message_count", cursor.message_count);
  writer.member("user_message_count", cursor.user_message_count);
  writer.member("assistant_message_count", cursor.assistant_message_count);
  writer.member("tool_call_count", cursor.tool_call_count);
  writer.member("edit_file_call_count", cursor.edit_file_call_count);
  writer.member("blocked_count", cursor.blocked_count);
  writer.member("last_updated_at", cursor.last_updated_at);
  writer.member("last_message_digest", cursor.last_message_digest);
  writer.end_object();
}

}  // namespace domain::session
