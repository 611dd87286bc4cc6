/*
 * Gives session records their equality, the displayed project name and the JSON forms of the small
 * records. Each counter-only record has an accessor returning pointers to its counters in the same
 * order as its field list. Reading indexes those pointers by field number, and writing pairs them
 * with the field names by position, so each field list and its accessor must stay in step. Every
 * reader fills a local record and assigns it to the output only after the whole read has
 * succeeded.
 */
#include "domain/session.hpp"

#include <array>
#include <span>

#include "base/path.hpp"
#include "base/text.hpp"

namespace domain::session {
namespace {

namespace json = base::json;

// Two absent paths are equal, and one absent with one present are not. Two present paths are
// compared by base::path::equal.
bool optional_paths_equal(const std::optional<std::filesystem::path>& a,
                          const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || base::path::equal(*a, *b);
}

// Reads a field with whichever from_json fits its type.
template <class T>
base::Status read_field(json::Value value, T& out) {
  using json::from_json;
  // The using-declaration plus an unqualified call lets argument-dependent lookup find this
  // namespace's overloads for session records. The base::json ones serve primitives and optionals.
  return from_json(value, out);
}

// The order here must match stats_counters, since reading and writing index both by position.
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

// The counters of each record, in the order of its fields above; const or
// not as the record is.
template <class Stats>
auto stats_counters(Stats& s) {
  // With a const record these are pointers to const, which is what write_counters takes.
  return std::array{&s.thinking_steps, &s.tool_calls,     &s.edit_file_calls,
                    &s.blocked_events, &s.queue_enqueues, &s.queue_dequeues};
}

template <class Usage>
auto usage_counters(Usage& u) {
  return std::array{&u.input_tokens, &u.output_tokens, &u.cache_creation_input_tokens,
                    &u.cache_read_input_tokens};
}

template <class Cursor>
auto cursor_counters(Cursor& c) {
  // Only the eight counters are here; the two trailing fields of kCursorFields are read and
  // written by hand.
  return std::array{&c.line_count,
                    &c.event_count,
                    &c.message_count,
                    &c.user_message_count,
                    &c.assistant_message_count,
                    &c.tool_call_count,
                    &c.edit_file_call_count,
                    &c.blocked_count};
}

// Reads a record whose fields are all counters, in declared order.
template <std::size_t N>
base::Status read_counters(json::Value value, const json::RecordShape& shape,
                           const std::array<std::uint64_t*, N>& fields) {
  return json::read_record(value, shape, [&](std::size_t field, json::Value v) {
    // Each field number the shape reports selects the counter at that position.
    return read_field(v, *fields[field]);
  });
}

// Writes counters as members named by the first fields of a shape.
template <std::size_t N>
void write_counters(json::Writer& writer, std::span<const json::Field> names,
                    const std::array<const std::uint64_t*, N>& counters) {
  // Names come from the shape's field list, so written keys and order match what reading accepts.
  // For the cursor, N is 8 of its 10 names.
  for (std::size_t i = 0; i < N; ++i) writer.member(names[i].name, *counters[i]);
}

}  // namespace

std::string TrackedSession::display_project_name() const {
  if (cwd) {
    // Example: a cwd ending in "proj" gives "proj". A final component that is missing, not valid
    // UTF-8 or blank after trimming falls back to project. Trimming only tests blankness; the name
    // is returned as is.
    if (auto name = base::path::file_name(*cwd)) {
      if (base::text::is_valid_utf8(*name) && !base::text::trim(*name).empty()) return *name;
    }
  }
  return project;
}

bool operator==(const TrackedSession& a, const TrackedSession& b) {
  // Every field is listed by hand, so a field added to TrackedSession must also be added here or
  // equality will ignore it.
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
  // Order matters: the same sessions in a different order compare unequal.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

base::Status from_json(json::Value value, ConversationEventStats& out) {
  ConversationEventStats read;
  TRY_STATUS(read_counters(value, kStatsShape, stats_counters(read)));
  out = read;
  return {};
}

void to_json(json::Writer& writer, const ConversationEventStats& stats) {
  writer.begin_object();
  write_counters(writer, kStatsFields, stats_counters(stats));
  writer.end_object();
}

base::Status from_json(json::Value value, TokenUsage& out) {
  TokenUsage read;
  TRY_STATUS(read_counters(value, kUsageShape, usage_counters(read)));
  out = read;
  return {};
}

void to_json(json::Writer& writer, const TokenUsage& usage) {
  writer.begin_object();
  write_counters(writer, kUsageFields, usage_counters(usage));
  writer.end_object();
}

base::Status from_json(json::Value value, SessionEventLogEntry& out) {
  SessionEventLogEntry read;
  TRY_STATUS(json::read_record(value, kLogEntryShape,
                               [&](std::size_t field, json::Value v) -> base::Status {
                                 // Field 0 is timestamp and 1 is label; index 2, the only
                                 // remaining one, is detail.
                                 switch (field) {
                                   case 0:
                                     return read_field(v, read.timestamp);
                                   case 1:
                                     return read_field(v, read.label);
                                   default:
                                     return read_field(v, read.detail);
                                 }
                               }));
  // The local record is moved out, so its strings are not copied again.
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
  // The pointers refer into read, which outlives the lambda that uses them.
  const auto counters = cursor_counters(read);
  TRY_STATUS(
      json::read_record(value, kCursorShape, [&](std::size_t field, json::Value v) -> base::Status {
        // Indices 0 to 7 are the counters, 8 is last_updated_at and 9 is last_message_digest.
        if (field < counters.size()) return read_field(v, *counters[field]);
        if (field == counters.size()) return read_field(v, read.last_updated_at);
        return read_field(v, read.last_message_digest);
      }));
  out = std::move(read);
  return {};
}

void to_json(json::Writer& writer, const ConversationActivityCursor& cursor) {
  writer.begin_object();
  write_counters(writer, kCursorFields, cursor_counters(cursor));
  // These two follow the counters, in the same order as kCursorFields.
  writer.member("last_updated_at", cursor.last_updated_at);
  writer.member("last_message_digest", cursor.last_message_digest);
  writer.end_object();
}

}  // namespace domain::session
