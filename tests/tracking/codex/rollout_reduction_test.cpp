/*
 * Drives reduce_rollout_path_to_session over small rollout files built line by line and checks the
 * TrackedSession each one yields. The helpers line, event, item, user_event, user_item and
 * token_count compose JSON lines stamped at a chosen second. write_rollout stores the text in a
 * TempDir under a rollout-style name, and reduce unwraps the result, failing the test on error.
 * The table test pins each file's modification time before reducing, so sessions without line
 * timestamps get a known time. Later tests cover read failures, bytes that are not UTF-8, a line
 * cut mid-write, and a real rollout read from test data around a compaction.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracking/codex/rollout.hpp"

namespace tracking::codex::rollout {
namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionEventLogEntry;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TrackedSession;
using test_support::at;
using test_support::TempDir;

// The trailing UUID in this name is what the empty-file row expects as the session id, and the
// name without .jsonl is its fallback title.
constexpr const char* kUuidName =
    "rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.jsonl";
// Current time handed to every reduction in this file.
const base::OffsetDateTime kNow = at("2026-03-01T00:00:00Z");

// One rollout line at second `second` of 2026-02-23T10:00.
std::string line(int second, std::string_view type, std::string_view payload) {
  // Double braces are fmt escapes for literal JSON braces, and payload is spliced in raw, so
  // callers must pass complete JSON. The second is zero-padded to two digits, so it must stay
  // within 0 to 59 to form a valid time; the log test uses 0 to 29.
  return fmt::format(R"({{"timestamp":"2026-02-23T10:00:{:02}.000Z","type":"{}","payload":{}}})",
                     second, type, payload) +
         "\n";
}
// event_msg lines carry events such as prompts, agent messages, token counts and tool ends.
std::string event(int second, std::string_view payload) {
  return line(second, "event_msg", payload);
}
// response_item lines carry model items such as function calls, tool outputs, reasoning and user
// items.
std::string item(int second, std::string_view payload) {
  return line(second, "response_item", payload);
}
// A prompt as an event; these count as user messages and supply the title.
std::string user_event(int second, std::string_view text) {
  return event(second, fmt::format(R"({{"type":"user_message","message":"{}"}})", text));
}
// A user message as a response item. Unlike user_event, the rows below show these alone do not
// count as messages and only set the title when no prompt event exists.
std::string user_item(int second, std::string_view text) {
  return item(
      second,
      fmt::format(
          R"({{"type":"message","role":"user","content":[{{"type":"input_text","text":"{}"}}]}})",
          text));
}
// info is spliced raw, so a row can omit total or last usage to test each fallback.
std::string token_count(int second, std::string_view info) {
  return event(second, fmt::format(R"({{"type":"token_count","info":{}}})", info));
}

// The default name carries the UUID the reducer uses for the session id; the Failures test shows
// that a name without one and no session_meta makes reduction fail.
fs::path write_rollout(const TempDir& dir, const std::string& contents,
                       const std::string& name = kUuidName) {
  const fs::path path = dir / name;
  test_support::write_file(path, contents);
  return path;
}

// Records a failed expectation with the error chain instead of aborting, and returns a default
// TrackedSession so the row's check still runs and reports its own mismatches.
TrackedSession reduce(const fs::path& path) {
  base::Result<TrackedSession> session = reduce_rollout_path_to_session(path, kNow);
  EXPECT_TRUE(session.ok()) << session.error().chain();
  return session.ok() ? *session : TrackedSession{};
}

// Collects the event log labels in order so a row can compare the whole log in one expectation.
std::vector<std::string> labels(const TrackedSession& s) {
  std::vector<std::string> out;
  for (const SessionEventLogEntry& entry : s.event_log) out.push_back(entry.label);
  return out;
}

// One table row: a trace name, the full rollout text, and the checks run on the reduced session.
struct RolloutRow {
  const char* name;
  std::string contents;
  std::function<void(const TrackedSession&)> check;
};

TEST(CodexRolloutReduction, Table) {
  const RolloutRow rows[] = {
      {"empty file", "",
       [](const TrackedSession& s) {
         // With no session_meta line, the id is taken from the UUID at the end of the file name.
         EXPECT_EQ(s.session_id, "019c8a4c-ed82-79a1-aa28-7738fc5ab61a");
         EXPECT_EQ(s.backend, domain::session::SessionBackend::Codex);
         // With no prompt or thread name, the title falls back to the file name without its
         // extension.
         EXPECT_EQ(s.title, "rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a");
         EXPECT_EQ(s.title_source, TitleSource::Fallback);
         EXPECT_EQ(s.run_state, ConversationRunState::Waiting);
         EXPECT_EQ(s.recent_event, ConversationEventKind::Idle);
         // No line ever reached the run-state machine, so it holds no state, while run_state still
         // reads Waiting.
         EXPECT_FALSE(s.run_state_machine.state);
         EXPECT_EQ(s.message_count, 0u);
         // Zero messages keep the session out of the visible candidates.
         EXPECT_FALSE(s.is_visible_candidate);
         // No line carries a timestamp, so both times come from the modification time the loop
         // below sets.
         EXPECT_EQ(s.created_at, at("2026-02-23T12:00:00Z"));
         EXPECT_EQ(s.last_updated_at, at("2026-02-23T12:00:00Z"));
         EXPECT_FALSE(s.current_context_tokens);
       }},
      {"prompt and final answer",
       user_event(1, "Fix   the build") +
           event(2, R"({"type":"agent_message","message":"Done.","phase":"final_answer"})"),
       [](const TrackedSession& s) {
         // The prompt event and the final-answer agent message each count as one message.
         EXPECT_EQ(s.message_count, 2u);
         EXPECT_EQ(s.user_message_count, 1u);
         EXPECT_EQ(s.assistant_message_count, 1u);
         // The final_answer phase ends the turn, so the state is Waiting and the machine's last
         // event is the answer at second 2.
         EXPECT_EQ(s.run_state, ConversationRunState::Waiting);
         EXPECT_EQ(s.run_state_machine.last_event_at, at("2026-02-23T10:00:02Z"));
         EXPECT_EQ(s.recent_event, ConversationEventKind::Idle);
         // The run of spaces in the prompt collapses to one space in the title.
         EXPECT_EQ(s.title, "Fix the build");
         EXPECT_EQ(s.title_source, TitleSource::LastPrompt);
         EXPECT_EQ(s.latest_role, SessionMessageRole::Assistant);
         EXPECT_EQ(s.last_message_text, "Done.");
         // The digest here is the last message text lowercased: Done. becomes done.
         EXPECT_EQ(s.activity_cursor.last_message_digest, "done.");
         EXPECT_TRUE(s.is_visible_candidate);
         EXPECT_FALSE(s.has_running_process);
         EXPECT_EQ(labels(s), (std::vector<std::string>{"User", "Assistant"}));
         // created_at comes from the first line's timestamp, not from the file time.
         EXPECT_EQ(s.created_at, at("2026-02-23T10:00:01Z"));
       }},
      {"two thread names",
       event(1, R"({"type":"thread_name_updated","thread_name":"First name"})") +
           event(2, R"({"type":"thread_name_updated","thread_name":"Second"})") +
           user_event(3, "a prompt"),
       [](const TrackedSession& s) {
         // The first thread name keeps the title; the later rename only adds a second Title log
         // entry, whose detail shows the new name.
         EXPECT_EQ(s.title, "First name");
         EXPECT_EQ(s.title_source, TitleSource::AiTitle);
         EXPECT_EQ(labels(s), (std::vector<std::string>{"Title", "Title", "User"}));
         EXPECT_EQ(s.event_log[1].detail, "Second");
       }},
      {"tool end of a finished turn",
       event(1, R"({"type":"task_complete","turn_id":"t1"})") +
           event(2, R"({"type":"exec_command_end","turn_id":"t1"})"),
       [](const TrackedSession& s) {
         // A tool end for a turn already closed by task_complete leaves the session Waiting and
         // records no tool name.
         EXPECT_EQ(s.run_state, ConversationRunState::Waiting);
         EXPECT_FALSE(s.last_tool_name);
       }},
      {"tool end of a running turn",
       event(1, R"({"type":"web_search_end","turn_id":"t2","query":"cmake  unity"})"),
       [](const TrackedSession& s) {
         // A tool end whose turn never completed keeps the session Running on a tool call and
         // makes it visible.
         EXPECT_EQ(s.run_state, ConversationRunState::Running);
         EXPECT_EQ(s.recent_event, ConversationEventKind::ToolCall);
         EXPECT_EQ(s.last_tool_name, "Web Search");
         // The result is built from the query with its double space collapsed.
         EXPECT_EQ(s.last_tool_call_result, "Searched cmake unity");
         EXPECT_TRUE(s.has_running_process);
         EXPECT_TRUE(s.is_visible_candidate);
         // Tool end events update the last tool and result but add nothing to tool_calls.
         EXPECT_EQ(s.event_stats.tool_calls, 0u);
       }},
      {"escalated call with a justification",
       item(
           1,
           R"({"type":"function_call","name":"shell","arguments":"{'with_escalated_permissions': true, 'justification': 'Needs\\tnetwork'}"})"),
       [](const TrackedSession& s) {
         // A shell call asking for escalated permissions counts as both a tool call and a blocked
         // event, and the session needs the user. The arguments use single quotes, and the escaped
         // tab in the justification ends up as a single space in the result.
         EXPECT_EQ(s.run_state, ConversationRunState::NeedingUser);
         EXPECT_EQ(s.recent_event, ConversationEventKind::Idle);
         EXPECT_EQ(s.event_stats.tool_calls, 1u);
         EXPECT_EQ(s.event_stats.blocked_events, 1u);
         EXPECT_EQ(s.last_tool_name, "Shell");
         EXPECT_EQ(s.last_tool_call_result, "Needs network");
         // The call and the approval need get separate log entries, call first.
         EXPECT_EQ(labels(s), (std::vector<std::string>{"Tool call", "Needs approval"}));
       }},
      {"escalated call when approval is never asked",
       line(0, "turn_context", R"({"approval_policy":"never","cwd":"/w/proj"})") +
           item(
               1,
               R"({"type":"function_call","name":"shell","arguments":"{\"require_escalated\":true,\"justification\":\"x\"}"})"),
       [](const TrackedSession& s) {
         // Under an approval_policy of never, the same escalation request does not block: the
         // session stays Running on a tool call and no blocked event is counted.
         EXPECT_EQ(s.run_state, ConversationRunState::Running);
         EXPECT_EQ(s.recent_event, ConversationEventKind::ToolCall);
         EXPECT_EQ(s.event_stats.blocked_events, 0u);
         // The project is the last component of the turn_context cwd, /w/proj giving proj.
         EXPECT_EQ(s.project, "proj");
       }},
      {"total only, no breakdown",
       token_count(1, R"({"total_token_usage":{"total_tokens":120000}})"),
       [](const TrackedSession& s) {
         // With only a running total, total_tokens takes it, 120000, and context tokens read 32768
         // because no last usage is given.
         EXPECT_EQ(s.total_tokens, 120000u);
         EXPECT_EQ(s.current_context_tokens, 32768u);
       }},
      {"context from the latest call, not the running totals",
       token_count(
           1,
           R"({"total_token_usage":{"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":100,"total_tokens":5100},"last_token_usage":{"input_tokens":3000,"output_tokens":100},"model_context_window":258400})") +
           token_count(
               2,
               R"({"total_token_usage":{"input_tokens":9000,"output_tokens":300,"total_tokens":9300},"last_token_usage":{"input_tokens":1500,"output_tokens":200},"model_context_window":258400})") +
           token_count(
               3,
               R"({"total_token_usage":{"total_tokens":9000},"last_token_usage":{"input_tokens":0,"output_tokens":0,"total_tokens":940499}})"),
       [](const TrackedSession& s) {
         EXPECT_EQ(s.total_tokens, 9300u);
         EXPECT_EQ(s.current_context_tokens, 1700u);
       }},
      {"context capped at the window",
       token_count(
           1,
           R"({"last_token_usage":{"input_tokens":300000,"output_tokens":10},"model_context_window":258400})"),
       [](const TrackedSession& s) {
         // With no total usage, the total is the last call's input plus output, 300000 + 10 =
         // 300010, while context is capped at model_context_window, 258400.
         EXPECT_EQ(s.total_tokens, 300010u);
         EXPECT_EQ(s.current_context_tokens, 258400u);
       }},
      {"turn aborted notice as a user item",
       user_event(1, "go") + user_item(2, "<turn_aborted> stopped"),
       [](const TrackedSession& s) {
         // A user item starting with the turn_aborted tag is not taken as a message: the last text
         // and title stay go, and the session needs the user.
         EXPECT_EQ(s.run_state, ConversationRunState::NeedingUser);
         EXPECT_EQ(s.last_message_text, "go");
         EXPECT_EQ(s.title, "go");
       }},
      {"turn aborted event",
       user_event(1, "go") + event(2, R"({"type":"turn_aborted","turn_id":"t","reason":"user"})"),
       [](const TrackedSession& s) {
         // A turn_aborted event instead marks the run Interrupted and logs its reason as the
         // entry's detail.
         EXPECT_EQ(s.run_state, ConversationRunState::Interrupted);
         EXPECT_EQ(s.event_log.back().label, "Interrupted");
         EXPECT_EQ(s.event_log.back().detail, "user");
       }},
      {"log keeps the newest 24",
       [] {
         std::string text;
         // Thirty prompts at seconds 0 to 29.
         for (int i = 0; i < 30; ++i) text += user_event(i, "prompt " + std::to_string(i));
         return text;
       }(),
       [](const TrackedSession& s) {
         // Only the newest 24 entries remain: 30 - 24 = 6, so prompt 6 leads and prompt 29 ends
         // the log, while the title still comes from the first prompt.
         ASSERT_EQ(s.event_log.size(), 24u);
         EXPECT_EQ(s.event_log.front().detail, "prompt 6");
         EXPECT_EQ(s.event_log.back().detail, "prompt 29");
         EXPECT_EQ(s.title, "prompt 0");
       }},
      {"forked sub-agent",
       line(
           0, "session_meta",
           R"({"id":"child","cwd":"/w/a","timestamp":"2026-01-01T00:00:00Z","agent_role":"explorer","forked_from_id":"parent"})") +
           user_event(1, "look around"),
       [](const TrackedSession& s) {
         // session_meta supplies the id, overriding the file name's UUID, and the row becomes a
         // Subagent whose parent is the forked_from_id.
         EXPECT_EQ(s.session_id, "child");
         EXPECT_EQ(s.kind, SessionKind::Subagent);
         EXPECT_EQ(s.parent_session_id, "parent");
         // Despite its prompt, the sub-agent is not a visible candidate.
         EXPECT_FALSE(s.is_visible_candidate);
         // created_at comes from the first line's own timestamp, not the meta payload's earlier
         // one.
         EXPECT_EQ(s.created_at, at("2026-02-23T10:00:00Z"));
       }},
      {"spawned sub-agent",
       line(
           0, "session_meta",
           R"({"id":"child","source":{"subagent":{"thread_spawn":{"parent_thread_id":"p1"}}},"forked_from_id":"p2"})"),
       [](const TrackedSession& s) { EXPECT_EQ(s.parent_session_id, "p1"); }},
      {"session meta time when no line has one",
       R"({"type":"session_meta","payload":{"id":"x","timestamp":"2026-01-05T00:00:00Z"}})"
       "\n",
       [](const TrackedSession& s) {
         // With no line-level timestamp, created_at falls back to the meta payload's timestamp,
         // while last_updated_at still comes from the file time.
         EXPECT_EQ(s.created_at, at("2026-01-05T00:00:00Z"));
         EXPECT_EQ(s.last_updated_at, at("2026-02-23T12:00:00Z"));
       }},
      {"prompt event outranks instruction items",
       user_item(1, "# AGENTS.md instructions") + user_item(2, "environment block") +
           user_event(3, "the real prompt") + user_event(4, "a later prompt"),
       [](const TrackedSession& s) {
         // The first prompt event outranks the earlier user items and the later prompt for the
         // title.
         EXPECT_EQ(s.title, "the real prompt");
         EXPECT_EQ(s.title_source, TitleSource::LastPrompt);
       }},
      {"without prompt events the first user item stays",
       user_item(1, "# AGENTS.md instructions") + user_item(2, "environment block"),
       [](const TrackedSession& s) {
         // Without any prompt event, the first user item is the title and the last one the last
         // message, yet neither counts as a message, so the session stays hidden.
         EXPECT_EQ(s.title, "# AGENTS.md instructions");
         EXPECT_EQ(s.last_message_text, "environment block");
         EXPECT_EQ(s.message_count, 0u);
         EXPECT_FALSE(s.is_visible_candidate);
       }},
      {"request event", event(1, R"({"type":"exec_approval_request","reason":"wants   rm"})"),
       [](const TrackedSession& s) {
         // An exec approval request needs the user and counts as blocked; its event type in title
         // case names the tool, and the reason's spaces collapse.
         EXPECT_EQ(s.run_state, ConversationRunState::NeedingUser);
         EXPECT_EQ(s.event_stats.blocked_events, 1u);
         EXPECT_EQ(s.last_tool_name, "Exec Approval Request");
         EXPECT_EQ(s.last_tool_call_result, "wants rm");
         EXPECT_EQ(labels(s), std::vector<std::string>{"Needs input"});
       }},
      {"lines that are not JSON count but do not parse",
       "not json\n   \n\n" + user_event(1, "x") + "{\"type\":\n",
       [](const TrackedSession& s) {
         // Blank and whitespace lines are not counted: not json, the user event and the cut-off
         // JSON make 3, and only the user event parses as an event.
         EXPECT_EQ(s.activity_cursor.line_count, 3u);
         EXPECT_EQ(s.activity_cursor.event_count, 1u);
       }},
      {"edits, tool outputs and reasoning",
       item(1, R"({"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch"})") +
           item(2, R"({"type":"custom_tool_call_output","output":"Success"})") +
           item(3, R"({"type":"reasoning","summary":["plan","it"]})") +
           event(4, R"({"type":"agent_message","message":"ok","phase":"final_answer"})") +
           item(5, R"({"type":"function_call_output","output":"late output"})"),
       [](const TrackedSession& s) {
         // apply_patch counts as a file edit in both the stats and the activity cursor, with its
         // name title cased.
         EXPECT_EQ(s.event_stats.edit_file_calls, 1u);
         EXPECT_EQ(s.event_stats.thinking_steps, 1u);
         EXPECT_EQ(s.activity_cursor.edit_file_call_count, 1u);
         EXPECT_EQ(s.last_tool_name, "Apply Patch");
         // A function output arriving after the final answer still becomes the last result and
         // returns the session to Running on a tool call.
         EXPECT_EQ(s.last_tool_call_result, "late output");
         EXPECT_EQ(s.run_state, ConversationRunState::Running);
         EXPECT_EQ(s.recent_event, ConversationEventKind::ToolCall);
         // Tool outputs add no log entries; only the edit, the reasoning and the answer do.
         EXPECT_EQ(labels(s), (std::vector<std::string>{"Edit file", "Thinking", "Assistant"}));
       }},
      {"compaction", event(1, R"({"type":"context_compacted"})"),
       [](const TrackedSession& s) {
         // Compaction counts as a thinking step and is reported like a tool named Compact Context.
         EXPECT_EQ(s.event_stats.thinking_steps, 1u);
         EXPECT_EQ(s.last_tool_name, "Compact Context");
         EXPECT_EQ(s.last_tool_call_result, "Context compacted");
         EXPECT_EQ(s.recent_event, ConversationEventKind::Thinking);
       }},
  };
  for (const RolloutRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own directory, so files never mix across rows.
    TempDir dir;
    const fs::path path = write_rollout(dir, row.contents);
    const timespec times[2] = {{1'771'848'000, 0}, {1'771'848'000, 0}};  // 2026-02-23T12:00:00Z
    // Sets both access and modification time so rows without timestamps get a known fallback; the
    // zero flag follows symlinks.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    row.check(reduce(path));
  }
}

TEST(CodexRolloutReduction, Failures) {
  TempDir dir;
  const fs::path missing = dir / kUuidName;
  // A missing file fails with a reading context naming the path.
  const auto unreadable = reduce_rollout_path_to_session(missing, kNow);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), "reading " + missing.string());

  // Without a UUID in the name and without session_meta, no session id can be derived.
  const fs::path no_id = write_rollout(dir, user_event(1, "x"), "notes.jsonl");
  const auto nameless = reduce_rollout_path_to_session(no_id, kNow);
  ASSERT_FALSE(nameless.ok());
  EXPECT_EQ(nameless.error().message(), "deriving Codex session id from " + no_id.string());

  // A pipe named like a rollout must not block the reader.
  const fs::path fifo = dir / "rollout-2026-02-23T00-00-00-fifo.jsonl";
  // Opening a FIFO for reading blocks until a writer appears, so the reader has to reject it
  // before opening it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto piped = reduce_rollout_path_to_session(fifo, kNow);
  ASSERT_FALSE(piped.ok());
  // The chain shows the cause, not a regular file, under the reading context.
  EXPECT_EQ(piped.error().chain(), "reading " + fifo.string() + ": not a regular file");
  // A directory is rejected as well.
  EXPECT_FALSE(reduce_rollout_path_to_session(dir.path(), kNow).ok());
}

// A file caught mid-write, or holding a byte that is not UTF-8, still reads.
TEST(CodexRolloutReduction, BytesThatAreNotUtf8) {
  TempDir dir;
  // Two complete lines, the second a commentary agent message.
  const std::string clean =
      user_event(1, "héllo") +
      event(2, R"({"type":"agent_message","message":"ok","phase":"commentary"})");
  const TrackedSession whole = reduce(write_rollout(dir, clean, "rollout-clean.jsonl"));

  const std::string next = user_event(3, "caf\xC3\xA9");
  // The cut keeps only the first byte of the two-byte é and drops the rest, so the file ends in a
  // partial line with no newline.
  const std::string cut = clean + next.substr(0, next.find("\xC3\xA9") + 1);  // inside "é"
  TrackedSession partial = reduce(write_rollout(dir, cut, "rollout-clean.jsonl"));
  // The partial line is counted as one more line but otherwise changes nothing; after equalizing
  // line_count the two sessions compare equal.
  EXPECT_EQ(partial.activity_cursor.line_count, whole.activity_cursor.line_count + 1);
  partial.activity_cursor.line_count = whole.activity_cursor.line_count;
  EXPECT_EQ(partial, whole);

  const TrackedSession stray =
      reduce(write_rollout(dir, clean + user_event(3, "bad \xFF byte"), "rollout-stray.jsonl"));
  EXPECT_EQ(stray.user_message_count, 2u);
  // The stray 0xFF byte is replaced by U+FFFD, encoded as EF BF BD, and the line still parses as a
  // prompt.
  EXPECT_EQ(stray.last_message_text, "bad \xEF\xBF\xBD byte");
  // Three events: the two clean lines plus the repaired one.
  EXPECT_EQ(stray.activity_cursor.event_count, 3u);
}

// The first lines of a real rollout, up to just before and just after a
// compaction: the context follows the latest call and shrinks with it.
TEST(CodexRolloutReduction, RealRolloutAroundCompaction) {
  const fs::path rollout = fs::path(test_support::kRealCodexDay) /
                           "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl";
  LUMIVALE_REAL_FILES_OR_SKIP(real, {rollout});
  const fs::path source = real / rollout;
  const std::string text = test_support::read_file(source);
  // Returns the prefix that ends with the count-th newline, so each case sees only whole lines.
  const auto first_lines = [&text](std::size_t count) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i) end = text.find('\n', end) + 1;
    return text.substr(0, end);
  };
  struct Case {
    std::size_t lines;
    std::uint64_t context;
    std::uint64_t total;
  };
  // Across the compaction the total rises by 22,594,536 - 22,545,849 = 48,687, exactly the new
  // context, while context falls from 212,134.
  for (const Case& c : {Case{1791, 212'134, 22'545'849}, Case{1800, 48'687, 22'594'536}}) {
    TempDir dir;
    // The file keeps its real name so the session id is derived as in the original rollout.
    const TrackedSession s = reduce(write_rollout(dir, first_lines(c.lines), source.filename()));
    EXPECT_EQ(s.current_context_tokens, c.context) << c.lines;
    EXPECT_EQ(s.total_tokens, c.total) << c.lines;
  }
}

}  // namespace
}  // namespace tracking::codex::rollout
