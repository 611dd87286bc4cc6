/*
 * Tests how an app-server thread decoded from JSON, and a lighter thread summary, become a
 * TrackedSession. reduce_json parses the text, decodes a CodexThread and reduces it with a fixed
 * current time, recording parse or decode failures and returning an empty session. Table rows vary
 * thread status, turns, items and token usage; smaller tests pin the helpers that map item kinds
 * and status fields to an Activity, summarize tool results, and build the fallback live transcript
 * path from environment variables. The last test covers reduce_summary_to_session and
 * thread_header_of.
 */
#include "tracking/codex/thread_reducer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_support.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TrackedSession;
using test_support::at;
using test_support::ScopedEnv;

// Current time for every thread reduction; the named thread row shows an out-of-range update time
// replaced by it.
const base::OffsetDateTime kThreadNow = at("2026-03-01T00:00:00Z");

// Expected run state and recent event pairs, shared by the table rows and the helper tests.
constexpr Activity kRunningThinking{ConversationRunState::Running, ConversationEventKind::Thinking};
constexpr Activity kRunningTool{ConversationRunState::Running, ConversationEventKind::ToolCall};
constexpr Activity kRunningEdit{ConversationRunState::Running, ConversationEventKind::EditFileCall};
constexpr Activity kWaitingIdle{ConversationRunState::Waiting, ConversationEventKind::Idle};
constexpr Activity kWaitingBlocked{ConversationRunState::Waiting, ConversationEventKind::Blocked};
constexpr Activity kNeedingUser{ConversationRunState::NeedingUser, ConversationEventKind::Idle};

Activity activity_of(const TrackedSession& s) { return Activity{s.run_state, s.recent_event}; }

// Returns an empty session on failure so the row's check still runs and reports; the reducer
// receives the raw root alongside the decoded thread.
TrackedSession reduce_json(const std::string& text) {
  json::Document document;
  const auto root = document.parse(text);
  EXPECT_TRUE(root.ok()) << text;
  if (!root) return {};
  const auto thread = decode_app_server<CodexThread>(*root);
  EXPECT_TRUE(thread.ok()) << thread.error().chain();
  if (!thread) return {};
  return reduce_thread_to_session(*thread, *root, kThreadNow);
}

// A thread whose last turn has `status` and the given items.
std::string thread_with(std::string_view turn_status, std::string_view items,
                        std::string_view thread_status = "idle") {
  // Always two turns: a completed one holding the first prompt, then one with the given status and
  // items, so each row varies only the last turn.
  return fmt::format(
      R"({{"id":"t","status":{{"type":"{}"}},"turns":[{{"status":"completed","items":[{{"type":"userMessage","content":[{{"type":"text","text":"first"}}]}}]}},{{"status":"{}","items":[{}]}}]}})",
      thread_status, turn_status, items);
}

constexpr const char* kCommand = R"({"type":"commandExecution","command":"make"})";

struct ThreadRow {
  const char* name;
  std::string json;
  std::function<void(const TrackedSession&)> check;
};

TEST(CodexThreadReducer, Table) {
  // Fixes the sessions directory so the only-an-id row gets a predictable live transcript path.
  ScopedEnv sessions("CODEX_SESSIONS_DIR", "/s/sessions");
  // One thousand bytes of agent text for the token estimate row.
  const std::string thousand_bytes(1000, 'x');
  std::string thirty_items;
  // Thirty comma-joined plan items for the log limit row.
  for (int i = 0; i < 30; ++i) {
    if (i > 0) thirty_items += ",";
    thirty_items += fmt::format(R"({{"type":"plan","text":"step {}"}})", i);
  }
  const ThreadRow rows[] = {
      {"only an id", R"({"id":"t1"})",
       [](const TrackedSession& s) {
         // An id alone yields the fallback title, Waiting and Idle, no text or role, zero tokens,
         // and a hidden session.
         EXPECT_EQ(s.title, "Codex Thread");
         EXPECT_EQ(s.title_source, TitleSource::Fallback);
         EXPECT_EQ(activity_of(s), kWaitingIdle);
         EXPECT_EQ(s.last_message_text, "");
         EXPECT_FALSE(s.latest_role);
         EXPECT_EQ(s.total_tokens, 0u);
         EXPECT_FALSE(s.current_context_tokens);
         EXPECT_FALSE(s.is_visible_candidate);
         // With no createdAt or updatedAt, both times stay at the epoch.
         EXPECT_EQ(s.created_at, at("1970-01-01T00:00:00Z"));
         EXPECT_EQ(s.last_updated_at, at("1970-01-01T00:00:00Z"));
         // Without a path, the transcript is the live fallback under the sessions directory, named
         // by the thread id.
         EXPECT_EQ(s.transcript_path, fs::path("/s/sessions/__live__/t1.jsonl"));
         EXPECT_EQ(s.project, "Codex");
         EXPECT_EQ(s.backend, domain::session::SessionBackend::Codex);
       }},
      {"active without turns", R"({"id":"t","status":{"type":"active"},"createdAt":1771848000})",
       [](const TrackedSession& s) {
         // An active thread without turns is Running and Thinking; createdAt is read as Unix
         // seconds.
         EXPECT_EQ(activity_of(s), kRunningThinking);
         EXPECT_TRUE(s.has_running_process);
         EXPECT_EQ(s.created_at, at("2026-02-23T12:00:00Z"));
       }},
      {"waiting on approval",
       R"({"id":"t","status":{"type":"active","activeFlags":["waitingOnApproval","waitingOnApproval"]},"turns":[{"status":"inProgress","items":[{"type":"commandExecution"}]}]})",
       [](const TrackedSession& s) {
         // The waiting flag outranks the in-progress command, and the repeated flag still counts a
         // single blocked event.
         EXPECT_EQ(activity_of(s), kNeedingUser);
         EXPECT_EQ(s.event_stats.blocked_events, 1u);
       }},
      {"interrupted turn ending in a command", thread_with("interrupted", kCommand),
       [](const TrackedSession& s) { EXPECT_EQ(activity_of(s), kWaitingIdle); }},
      {"completed turn ending in a command", thread_with("completed", kCommand),
       [](const TrackedSession& s) {
         // A completed last turn ending in a command settles to Waiting and Idle, as the
         // interrupted one does.
         EXPECT_EQ(activity_of(s), kWaitingIdle);
         EXPECT_FALSE(s.has_running_process);
       }},
      {"unknown turn status ending in a command, active thread",
       thread_with("someday", kCommand, "active"),
       [](const TrackedSession& s) { EXPECT_EQ(activity_of(s), kRunningThinking); }},
      {"turn in progress ending in a command", thread_with("inProgress", kCommand),
       [](const TrackedSession& s) {
         // An inProgress last turn takes its activity from its last item: a command gives Running
         // on a tool call.
         EXPECT_EQ(activity_of(s), kRunningTool);
         EXPECT_TRUE(s.has_running_process);
       }},
      {"turn in progress ending in a file change",
       thread_with("inProgress", R"({"type":"fileChange","changes":[{"path":"a.cpp"}]})"),
       [](const TrackedSession& s) { EXPECT_EQ(activity_of(s), kRunningEdit); }},
      {"turn in progress with only messages",
       thread_with("inProgress",
                   R"({"type":"userMessage","content":[]},{"type":"agentMessage","text":"hm"})"),
       [](const TrackedSession& s) {
         // With only messages the in-progress turn is Running and Thinking; the agent message
         // supplies the latest role and text.
         EXPECT_EQ(activity_of(s), kRunningThinking);
         EXPECT_EQ(s.latest_role, SessionMessageRole::Assistant);
         EXPECT_EQ(s.last_message_text, "hm");
       }},
      {"failed item in an earlier turn",
       R"({"id":"t","turns":[{"status":"completed","items":[{"type":"commandExecution","status":"failed"}]},{"status":"completed","items":[{"type":"agentMessage","text":"done"}]}]})",
       [](const TrackedSession& s) {
         // A failed item in an earlier completed turn still leaves the session Waiting but
         // Blocked, counted once in the stats and the cursor.
         EXPECT_EQ(activity_of(s), kWaitingBlocked);
         EXPECT_EQ(s.event_stats.blocked_events, 1u);
         EXPECT_EQ(s.activity_cursor.blocked_count, 1u);
       }},
      {"turn error",
       R"({"id":"t","turns":[{"status":"completed","error":{"message":"quota  hit"},"items":[{"type":"commandExecution","aggregatedOutput":"out"}]}]})",
       [](const TrackedSession& s) {
         // A turn error makes the session blocked, and its message, spaces collapsed, becomes the
         // last result in place of the command's output; the log gains a Turn error entry after
         // the command.
         EXPECT_EQ(activity_of(s), kWaitingBlocked);
         EXPECT_EQ(s.last_tool_call_result, "quota hit");
         EXPECT_EQ(s.last_tool_name, "Command");
         ASSERT_EQ(s.event_log.size(), 2u);
         EXPECT_EQ(s.event_log[1].label, "Turn error");
       }},
      {"estimated tokens",
       fmt::format(
           R"({{"id":"t","turns":[{{"status":"completed","items":[{{"type":"agentMessage","text":"{}"}}]}}]}})",
           thousand_bytes),
       [](const TrackedSession& s) {
         // With no usage, tokens are estimated from text length: 1000 bytes / 4 = 250 total, and
         // context reads 125.
         EXPECT_EQ(s.total_tokens, 250u);
         EXPECT_EQ(s.current_context_tokens, 125u);
         EXPECT_TRUE(s.is_visible_candidate);
       }},
      {"usage with output only",
       R"({"id":"t","tokenUsage":{"total":{"outputTokens":50}},"turns":[{"status":"completed","items":[{"type":"agentMessage","text":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}]}]})",
       [](const TrackedSession& s) {
         EXPECT_EQ(s.total_tokens, 64u);  // 256 bytes estimate above the 50 reported
         // Context follows the estimate too, 256 / 4 = 64.
         EXPECT_EQ(s.current_context_tokens, 64u);
       }},
      {"usage with the latest call",
       R"({"id":"t","tokenUsage":{"total":{"inputTokens":65000000,"outputTokens":400000,"cachedInputTokens":60000000},"last":{"inputTokens":150000,"outputTokens":2000}}})",
       [](const TrackedSession& s) {
         // Total is input plus output, 65,000,000 + 400,000, with cached input not added again;
         // context is the last call's 150,000 + 2,000.
         EXPECT_EQ(s.total_tokens, 65'400'000u);
         EXPECT_EQ(s.current_context_tokens, 152'000u);
       }},
      {"usage without the latest call",
       R"({"id":"t","tokenUsage":{"total":{"inputTokens":65000000,"outputTokens":400000}}})",
       [](const TrackedSession& s) {
         EXPECT_EQ(s.total_tokens, 65'400'000u);
         // With no last entry, context reads 32,768 while the total is unchanged.
         EXPECT_EQ(s.current_context_tokens, 32'768u);
       }},
      {"thirty plans",
       fmt::format(R"({{"id":"t","turns":[{{"status":"completed","items":[{}]}}]}})", thirty_items),
       [](const TrackedSession& s) {
         // All 30 plans count as thinking steps but the log keeps the newest 24, starting at step
         // 6; plans alone do not make the thread visible.
         ASSERT_EQ(s.event_log.size(), 24u);
         EXPECT_EQ(s.event_log.front().detail, "step 6");
         EXPECT_EQ(s.event_log.back().detail, "step 29");
         EXPECT_EQ(s.event_stats.thinking_steps, 30u);
         EXPECT_FALSE(s.is_visible_candidate);
       }},
      {"newest prompt is a markup tag",
       R"({"id":"t","preview":"the preview","turns":[{"status":"completed","items":[{"type":"userMessage","content":[{"type":"text","text":"older prompt"}]},{"type":"userMessage","content":[{"type":"text","text":"<environment_context>"}]}]}]})",
       [](const TrackedSession& s) {
         // With a markup tag as the newest prompt, the title comes from the preview as a fallback,
         // not from the older prompt, yet both prompts count and the latest role is User.
         EXPECT_EQ(s.title, "the preview");
         EXPECT_EQ(s.title_source, TitleSource::Fallback);
         EXPECT_EQ(s.user_message_count, 2u);
         EXPECT_EQ(s.latest_role, SessionMessageRole::User);
       }},
      {"named thread",
       R"({"id":"t","name":" \"Rename things\" ","agentNickname":"scout","path":"/r/a/b/rollout.jsonl","cwd":"/w/p","updatedAt":99999999999999,"turns":[{"status":"completed","items":[{"type":"userMessage","content":[{"type":"text","text":"prompt"}]}]}]})",
       [](const TrackedSession& s) {
         // The name is trimmed of spaces and quotes and becomes an AI title; the agent nickname
         // makes the thread a sub-agent, hidden from candidates.
         EXPECT_EQ(s.title, "Rename things");
         EXPECT_EQ(s.title_source, TitleSource::AiTitle);
         EXPECT_EQ(s.kind, SessionKind::Subagent);
         EXPECT_FALSE(s.is_visible_candidate);
         // An explicit path is kept as the transcript, and the project is the cwd's last
         // component.
         EXPECT_EQ(s.transcript_path, fs::path("/r/a/b/rollout.jsonl"));
         EXPECT_EQ(s.project, "p");
         // An out-of-range updatedAt is replaced by the current time, for both last_updated_at and
         // the machine's last event.
         EXPECT_EQ(s.last_updated_at, kThreadNow);
         EXPECT_EQ(s.run_state_machine.last_event_at, kThreadNow);
       }},
      {"tool names and results newest first",
       R"({"id":"t","turns":[{"status":"completed","items":[{"type":"webSearch","query":"q  1"},{"type":"mcpToolCall","tool":"lookup","result":{"b":1,"a":"x"}},{"type":"reasoning","summary":["a","b"],"text":"ignored"}]}]})",
       [](const TrackedSession& s) {
         // The newest tool item supplies the last name and result; the object result is serialized
         // with keys sorted.
         EXPECT_EQ(s.last_tool_name, "lookup");
         EXPECT_EQ(s.last_tool_call_result, R"({"a":"x","b":1})");
         // Reasoning is not a tool call, so two of the three items count.
         EXPECT_EQ(s.event_stats.tool_calls, 2u);
         ASSERT_EQ(s.event_log.size(), 3u);
         EXPECT_EQ(s.event_log[0].detail, "q 1");
         EXPECT_EQ(s.event_log[1].detail, "lookup");
         // The reasoning entry joins the summary with spaces and ignores the text field.
         EXPECT_EQ(s.event_log[2].detail, "a b");
         EXPECT_EQ(s.activity_cursor.event_count, 3u);
         // The whole thread counts as one line, with one event per item.
         EXPECT_EQ(s.activity_cursor.line_count, 1u);
       }},
  };
  for (const ThreadRow& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(reduce_json(row.json));
  }
}

TEST(CodexThreadReducer, ActivityFromItemKind) {
  struct Case {
    const char* type;
    std::optional<std::string> phase;
    std::optional<Activity> activity;
  };
  // Final and phase-less agent messages and unknown kinds yield no activity of their own, while a
  // commentary message counts as thinking.
  const Case cases[] = {
      {"plan", {}, kRunningThinking},
      {"reasoning", {}, kRunningThinking},
      {"contextCompaction", {}, kRunningThinking},
      {"commandExecution", {}, kRunningTool},
      {"mcpToolCall", {}, kRunningTool},
      {"dynamicToolCall", {}, kRunningTool},
      {"collabAgentToolCall", {}, kRunningTool},
      {"webSearch", {}, kRunningTool},
      {"fileChange", {}, kRunningEdit},
      {"userMessage", {}, kWaitingIdle},
      {"agentMessage", "commentary", kRunningThinking},
      {"agentMessage", "final_answer", {}},
      {"agentMessage", {}, {}},
      {"somethingNew", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_from_item_kind(c.type, c.phase), c.activity) << c.type;
  }
}

TEST(CodexThreadReducer, ActivityFromStatusFields) {
  struct Case {
    const char* type;
    std::vector<std::string> flags;
    Activity activity;
  };
  // A waiting flag wins whatever the status or other flags; status matching is case-sensitive, so
  // Active reads as Waiting and Idle, like an empty status.
  const Case cases[] = {
      {"active", {"waitingOnUserInput"}, kNeedingUser},
      {"idle", {"other", "waitingOnApproval"}, kNeedingUser},
      {"active", {}, kRunningThinking},
      {"Active", {}, kWaitingIdle},
      {"", {}, kWaitingIdle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_from_status_fields(c.type, c.flags), c.activity) << c.type;
  }
}

TEST(CodexThreadReducer, ToolResults) {
  // Parses and decodes one item for summarize_tool_result.
  const auto item = [](std::string json_text) {
    json::Document document;
    const auto root = document.parse(json_text);
    return *decode_app_server<CodexThreadItem>(*root);
  };
  struct Case {
    std::string json;
    std::optional<std::string> result;
  };
  // A web search keeps the query's spaces as given; file changes list at most three paths; an
  // mcpToolCall result outranks its error and status, and an object error is serialized; a command
  // joins its output lines with a space.
  const Case cases[] = {
      {R"({"type":"webSearch","query":"a   b"})", "Searched a   b"},
      {R"({"type":"webSearch"})", std::nullopt},
      {R"({"type":"fileChange","changes":[{"path":"a"},{"path":"b"},{"path":"c"},{"path":"d"}]})",
       "Updated a, b, c"},
      {R"({"type":"fileChange","status":"declined"})", "declined"},
      {R"({"type":"fileChange"})", std::nullopt},
      {R"({"type":"mcpToolCall","result":0,"error":"e","status":"s"})", "0"},
      {R"({"type":"mcpToolCall","error":{"message":"boom"},"status":"s"})",
       R"({"message":"boom"})"},
      // Not a field of this type: its status stands.
      {R"({"type":"dynamicToolCall","error":{"message":"boom"},"status":"s"})", "s"},
      {R"({"type":"collabAgentToolCall","status":"completed"})", "completed"},
      {R"({"type":"mcpToolCall"})", std::nullopt},
      {R"({"type":"commandExecution","aggregatedOutput":"line 1\nline 2","status":"s"})",
       "line 1 line 2"},
      {R"({"type":"commandExecution","status":"failed"})", "failed"},
      {R"({"type":"agentMessage","status":"x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_tool_result(item(c.json)), c.result) << c.json;
  }
  // An empty change list yields no summary.
  EXPECT_FALSE(summarize_file_changes({}));
}

TEST(CodexThreadReducer, FallbackLiveTranscriptPath) {
  struct Case {
    std::optional<std::string> sessions_dir, codex_home, home;
    const char* id;
    const char* path;
  };
  // CODEX_SESSIONS_DIR is used as is; otherwise CODEX_HOME/sessions, then HOME/.codex/sessions,
  // then a relative .codex/sessions. Slashes in the id become underscores, and dot-only or empty
  // ids get a leading underscore, so no id leaves the __live__ directory.
  const Case cases[] = {
      {"/s", {}, {}, "019c-abc", "/s/__live__/019c-abc.jsonl"},
      {"/s", {}, {}, "../../etc/x", "/s/__live__/.._.._etc_x.jsonl"},
      {"/s", {}, {}, "..", "/s/__live__/_...jsonl"},
      {"/s", {}, {}, ".", "/s/__live__/_..jsonl"},
      {"/s", {}, {}, "", "/s/__live__/_.jsonl"},
      {{}, "/c", {}, "t", "/c/sessions/__live__/t.jsonl"},
      {{}, {}, "/h", "t", "/h/.codex/sessions/__live__/t.jsonl"},
      {{}, {}, {}, "t", ".codex/sessions/__live__/t.jsonl"},
  };
  for (const Case& c : cases) {
    // Each case scopes all three variables, so only its own values apply.
    ScopedEnv sessions("CODEX_SESSIONS_DIR", c.sessions_dir);
    ScopedEnv codex_home("CODEX_HOME", c.codex_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(fallback_live_transcript_path(c.id).native(), c.path) << c.id;
  }
}

TEST(CodexSummaryReducer, Table) {
  ScopedEnv sessions("CODEX_SESSIONS_DIR", "/s");
  const base::OffsetDateTime created = at("2026-02-23T10:00:00Z");
  const base::OffsetDateTime updated = at("2026-02-23T11:00:00Z");
  struct ThreadRow {
    const char* name;
    ThreadHeader header;
    std::function<void(const TrackedSession&)> check;
  };
  const ThreadRow rows[] = {
      {"empty preview, idle",
       ThreadHeader{"t", {}, "", {}, {}, created, updated, CodexThreadStatus{"idle", {}}, false},
       [&](const TrackedSession& s) {
         // An empty preview on an idle thread gives no log entry, the fallback title and a hidden
         // session.
         EXPECT_FALSE(s.is_visible_candidate);
         EXPECT_TRUE(s.event_log.empty());
         EXPECT_EQ(s.title, "Codex Thread");
         EXPECT_EQ(s.title_source, TitleSource::Fallback);
         EXPECT_EQ(activity_of(s), kWaitingIdle);
         EXPECT_EQ(s.transcript_path, fs::path("/s/__live__/t.jsonl"));
       }},
      {"empty preview, active",
       ThreadHeader{"t", {}, "", {}, {}, created, updated, CodexThreadStatus{"active", {}}, false},
       [&](const TrackedSession& s) {
         // Active status alone makes the thread visible and Running, with the machine's last event
         // at the update time.
         EXPECT_TRUE(s.is_visible_candidate);
         EXPECT_EQ(s.last_message_text, "");
         EXPECT_EQ(activity_of(s), kRunningThinking);
         EXPECT_TRUE(s.has_running_process);
         EXPECT_EQ(s.run_state_machine.last_event_at, updated);
       }},
      {"preview without status",
       ThreadHeader{"t",
                    {},
                    "  Fix\nit ",
                    fs::path("/w/proj"),
                    fs::path("/x/y/z.jsonl"),
                    created,
                    updated,
                    std::nullopt,
                    false},
       [&](const TrackedSession& s) {
         // The preview's whitespace, newline included, collapses to Fix it, which becomes a
         // last-prompt title and a Summary log entry stamped with the update time.
         EXPECT_TRUE(s.is_visible_candidate);
         EXPECT_EQ(s.title, "Fix it");
         EXPECT_EQ(s.title_source, TitleSource::LastPrompt);
         EXPECT_EQ(s.project, "proj");
         EXPECT_EQ(s.transcript_path, fs::path("/x/y/z.jsonl"));
         ASSERT_EQ(s.event_log.size(), 1u);
         EXPECT_EQ(s.event_log[0].label, "Summary");
         EXPECT_EQ(s.event_log[0].detail, "Fix it");
         EXPECT_EQ(s.event_log[0].timestamp, updated);
         EXPECT_EQ(s.activity_cursor.last_message_digest, "fix it");
         EXPECT_EQ(s.created_at, created);
       }},
      {"named sub-agent waiting on input",
       ThreadHeader{"t",
                    "Named",
                    "preview",
                    {},
                    {},
                    created,
                    updated,
                    CodexThreadStatus{"active", {"waitingOnUserInput"}},
                    true},
       [&](const TrackedSession& s) {
         // The last header field marks a sub-agent, which stays hidden; the name outranks the
         // preview as an AI title, and waitingOnUserInput needs the user.
         EXPECT_FALSE(s.is_visible_candidate);
         EXPECT_EQ(s.kind, SessionKind::Subagent);
         EXPECT_EQ(s.title, "Named");
         EXPECT_EQ(s.title_source, TitleSource::AiTitle);
         EXPECT_EQ(activity_of(s), kNeedingUser);
       }},
  };
  for (const ThreadRow& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(reduce_summary_to_session(row.header));
  }

  CodexThreadSummary summary;
  summary.id = "s";
  // Unix seconds that match the created time used above.
  summary.created_at = 1'771'840'800;
  // An out-of-range negative update time is replaced by the current time.
  summary.updated_at = -999'999'999'999;
  // An agent role makes the header a sub-agent.
  summary.agent_role = "worker";
  const ThreadHeader header = thread_header_of(summary, kThreadNow);
  EXPECT_EQ(header.created_at, created);
  EXPECT_EQ(header.last_updated_at, kThreadNow);
  EXPECT_TRUE(header.subagent);
  // No status in the summary leaves a default status.
  EXPECT_EQ(header.status, CodexThreadStatus{});
}

}  // namespace
}  // namespace tracking::codex
