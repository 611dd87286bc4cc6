/*
 * Tests the session domain types and their JSON form. Enums are one byte with fixed numeric values
 * and case-sensitive names, and they read from a name string or a one-key object whose value is
 * null. Records write every key in declared order, with null for an absent optional. They read
 * from an object in any key order, skipping unknown keys and rejecting repeats, or from a
 * positional array of exact length. TrackedSession equality covers every field, but compares paths
 * and times by what they denote. The remaining tests pin display_project_name's fallbacks and the
 * const-ness of shared snapshots.
 */
#include "domain/session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "support/test_support.hpp"

namespace {

namespace json = base::json;
using namespace domain::session;

using test_support::at;

template <class T>
base::Result<T> parse(const std::string& text) {
  return json::parse<T>(text);
}

// Dereferences the serialisation result directly, so it is only used on values these tests expect
// to serialise.
template <class T>
std::string compact(const T& value) {
  return *json::to_string(value, json::Style::Compact);
}

// The numeric values are fixed, so comparisons follow declaration order (AiTitle before
// LastPrompt). variant_from_name matches names case-sensitively, and fmt prints the same names.
TEST(SessionEnums, OneByteValuesInDeclaredOrderWithNames) {
  static_assert(sizeof(ConversationRunState) == 1 && sizeof(TitleSource) == 1);
  EXPECT_EQ(static_cast<int>(ConversationRunState::Waiting), 3);
  EXPECT_EQ(static_cast<int>(ConversationEventKind::Blocked), 4);
  EXPECT_EQ(static_cast<int>(TitleSource::LastPrompt), 2);
  EXPECT_EQ(static_cast<int>(TitleSource::Fallback), 6);
  EXPECT_LT(TitleSource::AiTitle, TitleSource::LastPrompt);
  EXPECT_EQ(variant_name(ConversationRunState::NeedingUser), "NeedingUser");
  EXPECT_EQ(variant_name(ConversationEventKind::EditFileCall), "EditFileCall");
  EXPECT_EQ(variant_name(SessionBackend::Codex), "Codex");
  EXPECT_EQ(variant_name(SessionKind::Subagent), "Subagent");
  EXPECT_EQ(variant_name(TitleSource::CustomTitle), "CustomTitle");
  EXPECT_EQ(variant_name(SessionMessageRole::Assistant), "Assistant");
  EXPECT_EQ(variant_from_name<TitleSource>("LiveHook"), TitleSource::LiveHook);
  EXPECT_EQ(variant_from_name<TitleSource>("livehook"), std::nullopt);
  EXPECT_EQ(fmt::format("{}/{}", SessionBackend::Claude, ConversationRunState::Interrupted),
            "Claude/Interrupted");
}

// Accepted forms are an exact name string or an object whose single key is a name with a null
// value. A non-null value, two keys, an empty object, a number and null all fail. An unknown name
// is quoted in the error.
TEST(SessionEnums, JsonAcceptsNameOrSingleNullMember) {
  struct Case {
    const char* text;
    std::optional<ConversationEventKind> read;
  };
  const std::vector<Case> cases = {
      {R"("ToolCall")", ConversationEventKind::ToolCall},
      {R"({"EditFileCall": null})", ConversationEventKind::EditFileCall},
      {R"("Tool")", std::nullopt},
      {R"("toolcall")", std::nullopt},
      {R"({"ToolCall": 1})", std::nullopt},
      {R"({"ToolCall": null, "Idle": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(2)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse<ConversationEventKind>(c.text);
    EXPECT_EQ(read.ok(), c.read.has_value()) << c.text;
    if (read.ok() && c.read) {
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }
  auto unknown = parse<ConversationEventKind>(R"("Tool")");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message().find("unknown variant `Tool`"), std::string::npos)
      << unknown.error().message();
  EXPECT_EQ(compact(TitleSource::UserMessage), R"("UserMessage")");
  EXPECT_EQ(*parse<SessionBackend>(R"("Codex")"), SessionBackend::Codex);
  EXPECT_EQ(*parse<SessionMessageRole>(R"({"User":null})"), SessionMessageRole::User);
}

// Keys follow declaration order. The largest 64-bit value is written as exact digits, with no
// rounding through floating point.
TEST(SessionRecords, WriteEveryKeyInOrderWithNullForAbsent) {
  const ConversationEventStats stats{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(compact(stats),
            R"({"thinking_steps":1,"tool_calls":2,"edit_file_calls":3,"blocked_events":4,)"
            R"("queue_enqueues":5,"queue_dequeues":6})");
  const TokenUsage usage{10, 20, 30, 18446744073709551615ull};
  EXPECT_EQ(compact(usage),
            R"({"input_tokens":10,"output_tokens":20,"cache_creation_input_tokens":30,)"
            R"("cache_read_input_tokens":18446744073709551615})");
  const SessionEventLogEntry entry{std::nullopt, "Tool", "Bash"};
  EXPECT_EQ(compact(entry), R"({"timestamp":null,"label":"Tool","detail":"Bash"})");

  // Pretty style puts each array element on its own line, so the date-time array spans nine lines.
  ConversationActivityCursor cursor{
      1, 2, 3, 4, 5, 6, 7, 8, at("2026-02-02T12:00:00.000000005Z"), "digest"};
  EXPECT_EQ(*json::to_string(cursor),
            "{\n"
            "  \"line_count\": 1,\n"
            "  \"event_count\": 2,\n"
            "  \"message_count\": 3,\n"
            "  \"user_message_count\": 4,\n"
            "  \"assistant_message_count\": 5,\n"
            "  \"tool_call_count\": 6,\n"
            "  \"edit_file_call_count\": 7,\n"
            "  \"blocked_count\": 8,\n"
            "  \"last_updated_at\": [\n"
            "    2026,\n    33,\n    12,\n    0,\n    0,\n    5,\n    0,\n    0,\n    0\n"
            "  ],\n"
            "  \"last_message_digest\": \"digest\"\n"
            "}");
}

// The cursor's +02:00 offset, fractional second, non-ASCII text and embedded quotes must survive
// both styles. identical() goes further than ==, which compares only instants, by also requiring
// the offset to match.
TEST(SessionRecords, RoundTripThroughBothStyles) {
  const ConversationActivityCursor cursor{
      9, 8, 7, 6, 5, 4, 3, 2, at("2026-02-02T12:00:00.25+02:00"), "d\u00e9j\u00e0 \"vu\""};
  const SessionEventLogEntry entry{at("2024-12-31T23:59:59-05:00"), "Edit", "src/main.cpp"};
  for (const auto style : {json::Style::Pretty, json::Style::Compact}) {
    auto cursor_back = parse<ConversationActivityCursor>(*json::to_string(cursor, style));
    ASSERT_TRUE(cursor_back.ok()) << cursor_back.error().chain();
    EXPECT_EQ(*cursor_back, cursor);
    EXPECT_TRUE(cursor_back->last_updated_at.identical(cursor.last_updated_at));
    auto entry_back = parse<SessionEventLogEntry>(*json::to_string(entry, style));
    ASSERT_TRUE(entry_back.ok()) << entry_back.error().chain();
    EXPECT_EQ(*entry_back, entry);
    auto stats_back = parse<ConversationEventStats>(
        *json::to_string(ConversationEventStats{0, 1, 0, 1, 0, 1}, style));
    ASSERT_TRUE(stats_back.ok());
    EXPECT_EQ(*stats_back, (ConversationEventStats{0, 1, 0, 1, 0, 1}));
  }
}

// Optional fields may be missing or null, but required ones may be neither. Arrays must match the
// field count exactly, timestamps must use the nine-number form, and the first error names the
// offending field.
TEST(SessionRecords, ObjectAndArrayReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::string date = "[2026,33,12,0,0,5,0,0,0]";
  const std::vector<Case> cases = {
      {"keys in any order, unknown keys skipped",
       R"({"label":"a","extra":{"deep":[1,2,{"x":null}]},"detail":"b","timestamp":)" + date + "}",
       true},
      {"missing timestamp", R"({"label":"a","detail":"b"})", true},
      {"null timestamp", R"({"timestamp":null,"label":"a","detail":"b"})", true},
      {"missing detail", R"({"timestamp":null,"label":"a"})", false},
      {"null label", R"({"label":null,"detail":"b"})", false},
      {"repeated key", R"({"label":"a","detail":"b","label":"c"})", false},
      {"array form", R"([null,"a","b"])", true},
      {"array with time", "[" + date + R"(,"a","b"])", true},
      {"short array", R"([null,"a"])", false},
      {"long array", R"([null,"a","b","c"])", false},
      {"bad date-time", R"({"timestamp":[2026,33,12],"label":"a","detail":"b"})", false},
      {"rfc 3339 text is not the stored form",
       R"({"timestamp":"2026-02-02T12:00:00Z","label":"a","detail":"b"})", false},
      {"number for text", R"({"label":1,"detail":"b"})", false},
      {"neither object nor array", R"("a")", false},
  };
  for (const auto& c : cases) {
    auto read = parse<SessionEventLogEntry>(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.name << ": " << (read.ok() ? "" : read.error().chain());
  }
  auto missing = parse<SessionEventLogEntry>(R"({"label":"a"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing field `detail`"), std::string::npos);
  auto repeated = parse<SessionEventLogEntry>(R"({"label":"a","detail":"b","label":"c"})");
  ASSERT_FALSE(repeated.ok());
  EXPECT_NE(repeated.error().message().find("duplicate field `label`"), std::string::npos);

  auto read = parse<SessionEventLogEntry>(R"({"detail":"b","label":"a"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (SessionEventLogEntry{std::nullopt, "a", "b"}));
}

// The cursor has no optional field: all ten are required in either form. An empty digest still
// counts as present, but a null last_updated_at does not.
TEST(SessionRecords, CursorNeedsAllTenFields) {
  const std::string date = "[2026,33,12,0,0,5,0,0,0]";
  auto from_array = parse<ConversationActivityCursor>("[1,2,3,4,5,6,7,8," + date + ",\"d\"]");
  ASSERT_TRUE(from_array.ok()) << from_array.error().chain();
  EXPECT_EQ(*from_array, (ConversationActivityCursor{1, 2, 3, 4, 5, 6, 7, 8,
                                                     at("2026-02-02T12:00:00.000000005Z"), "d"}));
  EXPECT_FALSE(parse<ConversationActivityCursor>("[1,2,3,4,5,6,7,8," + date + "]").ok());
  EXPECT_FALSE(parse<ConversationActivityCursor>("[1,2,3,4,5,6,7,8," + date + ",\"d\",0]").ok());
  const std::string without_digest =
      R"({"line_count":1,"event_count":2,"message_count":3,"user_message_count":4,)"
      R"("assistant_message_count":5,"tool_call_count":6,"edit_file_call_count":7,)"
      R"("blocked_count":8,"last_updated_at":)" +
      date + "}";
  auto missing = parse<ConversationActivityCursor>(without_digest);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing field `last_message_digest`"),
            std::string::npos);
  EXPECT_TRUE(
      parse<ConversationActivityCursor>(without_digest.substr(0, without_digest.size() - 1) +
                                        R"(,"last_message_digest":""})")
          .ok());
  // The time is required too.
  EXPECT_FALSE(parse<ConversationActivityCursor>(
                   R"({"line_count":1,"event_count":2,"message_count":3,"user_message_count":4,)"
                   R"("assistant_message_count":5,"tool_call_count":6,"edit_file_call_count":7,)"
                   R"("blocked_count":8,"last_updated_at":null,"last_message_digest":""})")
                   .ok());
}

// Counters accept only plain non-negative integer literals up to 2^64 − 1. 1.0 and 1e3 fail even
// though their values are whole, and so do quoted digits, null and true.
TEST(SessionRecords, CountersAreExactUnsigned64) {
  struct Case {
    const char* value;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-1", false},
      {"1.5", false},
      {"1.0", false},
      {"1e3", false},
      {"\"7\"", false},
      {"null", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"input_tokens":)") + c.value +
                             R"(,"output_tokens":0,"cache_creation_input_tokens":0,)"
                             R"("cache_read_input_tokens":0})";
    auto read = parse<TokenUsage>(text);
    EXPECT_EQ(read.ok(), c.ok) << c.value;
  }
  auto stats = parse<ConversationEventStats>("[1,2,3,4,5,18446744073709551615]");
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->queue_dequeues, 18446744073709551615ull);
  EXPECT_FALSE(parse<ConversationEventStats>("[1,2,3,4,5]").ok());
  EXPECT_FALSE(parse<ConversationEventStats>(R"({"thinking_steps":1})").ok());
}

// Every field is set to a non-default value, so each single-field change in the equality test
// produces a real difference.
TrackedSession sample_session() {
  TrackedSession s;
  s.session_id = "11111111-2222-3333-4444-555555555555";
  s.backend = SessionBackend::Claude;
  s.kind = SessionKind::Root;
  s.project = "lumivale";
  s.title = "Fix the tree";
  s.title_source = TitleSource::AiTitle;
  s.cwd = "/home/u/work/app";
  s.transcript_path = "/home/u/.claude/projects/-home-u-work-app/1111.jsonl";
  s.parent_session_id = std::nullopt;
  s.first_own_activity_at = at("2026-02-02T11:59:00Z");
  s.created_at = at("2026-02-02T11:58:00Z");
  s.last_updated_at = at("2026-02-02T12:00:00Z");
  s.total_tokens = 1234;
  s.current_context_tokens = 99;
  s.run_state = ConversationRunState::Running;
  s.run_state_machine = {ConversationRunState::Running, at("2026-02-02T12:00:00Z")};
  s.recent_event = ConversationEventKind::ToolCall;
  s.event_stats = {1, 2, 3, 0, 0, 0};
  s.latest_role = SessionMessageRole::Assistant;
  s.last_message_text = "done";
  s.last_tool_name = "Bash";
  s.last_tool_call_result = "ok";
  s.message_count = 10;
  s.user_message_count = 4;
  s.assistant_message_count = 6;
  s.has_running_process = true;
  s.is_visible_candidate = true;
  s.activity_cursor = {1, 2, 3, 4, 5, 6, 7, 8, at("2026-02-02T12:00:00Z"), "digest"};
  s.event_log = {{at("2026-02-02T12:00:00Z"), "Tool", "Bash"}, {std::nullopt, "Start", ""}};
  return s;
}

// Each change touches one field, and both == and tracked_sessions_equal must notice it. The
// changes include a one-nanosecond time shift, a trailing space and a one-character path
// difference.
TEST(TrackedSession, EqualityCoversEveryField) {
  const TrackedSession base_session = sample_session();
  EXPECT_EQ(base_session, sample_session());
  const std::vector<std::pair<const char*, std::function<void(TrackedSession&)>>> changes = {
      {"session_id", [](auto& s) { s.session_id += "x"; }},
      {"backend", [](auto& s) { s.backend = SessionBackend::Codex; }},
      {"kind", [](auto& s) { s.kind = SessionKind::Subagent; }},
      {"project", [](auto& s) { s.project = "other"; }},
      {"title", [](auto& s) { s.title = "Other"; }},
      {"title_source", [](auto& s) { s.title_source = TitleSource::Slug; }},
      {"cwd", [](auto& s) { s.cwd = std::nullopt; }},
      {"cwd path", [](auto& s) { s.cwd = "/home/u/work/ap"; }},
      {"transcript_path", [](auto& s) { s.transcript_path = "/tmp/t.jsonl"; }},
      {"parent_session_id", [](auto& s) { s.parent_session_id = "p"; }},
      {"first_own_activity_at", [](auto& s) { s.first_own_activity_at = std::nullopt; }},
      {"created_at", [](auto& s) { s.created_at = at("2026-02-02T11:58:00.000000001Z"); }},
      {"last_updated_at", [](auto& s) { s.last_updated_at = at("2026-02-02T12:00:01Z"); }},
      {"total_tokens", [](auto& s) { s.total_tokens = 0; }},
      {"current_context_tokens", [](auto& s) { s.current_context_tokens = std::nullopt; }},
      {"run_state", [](auto& s) { s.run_state = ConversationRunState::Waiting; }},
      {"run_state_machine", [](auto& s) { s.run_state_machine.last_event_at = std::nullopt; }},
      {"recent_event", [](auto& s) { s.recent_event = ConversationEventKind::Idle; }},
      {"event_stats", [](auto& s) { s.event_stats.queue_dequeues = 1; }},
      {"latest_role", [](auto& s) { s.latest_role = SessionMessageRole::User; }},
      {"last_message_text", [](auto& s) { s.last_message_text = ""; }},
      {"last_tool_name", [](auto& s) { s.last_tool_name = std::nullopt; }},
      {"last_tool_call_result", [](auto& s) { s.last_tool_call_result = "ok "; }},
      {"message_count", [](auto& s) { s.message_count = 11; }},
      {"user_message_count", [](auto& s) { s.user_message_count = 5; }},
      {"assistant_message_count", [](auto& s) { s.assistant_message_count = 7; }},
      {"has_running_process", [](auto& s) { s.has_running_process = false; }},
      {"is_visible_candidate", [](auto& s) { s.is_visible_candidate = false; }},
      {"activity_cursor", [](auto& s) { s.activity_cursor.last_message_digest = "x"; }},
      {"event_log", [](auto& s) { s.event_log.pop_back(); }},
      {"event_log entry", [](auto& s) { s.event_log[1].detail = "x"; }},
  };
  for (const auto& [name, change] : changes) {
    TrackedSession changed = sample_session();
    change(changed);
    EXPECT_FALSE(changed == base_session) << name;
    EXPECT_FALSE(tracked_sessions_equal({changed}, {base_session})) << name;
  }
}

// Redundant slashes and a trailing slash leave a path equal, and a time equals another time at the
// same instant under a different offset.
TEST(TrackedSession, EqualityTreatsPathsAndTimesAsTheirMeaning) {
  TrackedSession other = sample_session();
  other.cwd = "/home/u//work/app/";
  other.transcript_path = "/home/u/.claude/projects/-home-u-work-app//1111.jsonl";
  other.created_at = *other.created_at.to_offset(2 * 3600);
  other.event_log[0].timestamp = other.event_log[0].timestamp->to_offset(-3600);
  EXPECT_EQ(other, sample_session());
}

// List equality compares element by element in order, so swapped order or a different length
// fails, and two empty lists are equal.
TEST(TrackedSession, ListEqualityIsPositional) {
  TrackedSession second = sample_session();
  second.session_id = "second";
  const std::vector<TrackedSession> list = {sample_session(), second};
  EXPECT_TRUE(tracked_sessions_equal(list, {sample_session(), second}));
  EXPECT_FALSE(tracked_sessions_equal(list, {second, sample_session()}));
  EXPECT_FALSE(tracked_sessions_equal(list, {sample_session()}));
  EXPECT_TRUE(tracked_sessions_equal({}, {}));
}

// The last path component names the project, and a trailing slash is ignored. Root, empty,
// whitespace-only names (including U+3000), "..", and invalid UTF-8 fall back to the project
// field. Inner and outer spaces around visible text are kept.
TEST(TrackedSession, DisplayProjectName) {
  struct Case {
    std::optional<std::filesystem::path> cwd;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/home/u/work/app", "app"},
      {"/home/u/work/app/", "app"},
      {std::nullopt, "fallback"},
      {"/", "fallback"},
      {"", "fallback"},
      {"/home/u/   ", "fallback"},
      {"/home/u/\u3000", "fallback"},
      {"/home/u/ spaced ", " spaced "},
      {"/home/u/work/..", "fallback"},
      {"/home/u/bad\xff", "fallback"},
      {"relative/dir", "dir"},
  };
  for (const auto& c : cases) {
    TrackedSession s;
    s.project = "fallback";
    s.cwd = c.cwd;
    EXPECT_EQ(s.display_project_name(), c.shown) << (c.cwd ? c.cwd->native() : "no cwd");
  }
}

// SharedSnapshot points to a const ProviderSnapshot, so copies share one object that no holder can
// modify through the handle.
TEST(ProviderSnapshot, SharedHandleIsImmutable) {
  auto snapshot = std::make_shared<ProviderSnapshot>();
  snapshot->generated_at = at("2026-02-02T12:00:00Z");
  snapshot->sessions.push_back(sample_session());
  const SharedSnapshot shared = snapshot;
  const SharedSnapshot copy = shared;
  EXPECT_EQ(copy->sessions.front().title, "Fix the tree");
  static_assert(std::is_const_v<std::remove_reference_t<decltype(*copy)>>);
}

}  // namespace
