/*
 * Turns a Codex app-server thread, or only its header, into a TrackedSession.
 * reduce_thread_to_session walks every turn and item to count messages, tool calls, edits and
 * blocked events, and picks the latest message and a title. It then takes the run state from
 * thread_activity and fills in tokens, the last tool, paths and a trimmed event log.
 * reduce_summary_to_session builds a lighter session from a ThreadHeader, which thread_header_of
 * derives from a summary. Item kinds map to activities through activity_from_item_kind, which
 * thread_activity shares, and all timestamps pass through thread_time.
 */
#include "tracking/codex/thread_reducer.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/path.hpp"
#include "base/text.hpp"
#include "base/utf8_scan.hpp"
#include "tracking/codex/helpers.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionEventLogEntry;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TrackedSession;

// After the whole log is built, only this many of the newest entries are kept; older ones are
// erased from the front.
constexpr std::size_t kThreadEventLogLimit = 24;
// Cap on the context figure, used only when the computed context is zero but the total is not.
constexpr std::uint64_t kFallbackContextTokens = 32'768;
// A change summary names at most this many paths; the rest are left out without a count.
constexpr std::size_t kFileChangesNamed = 3;
// Unix seconds outside this closed range are never converted; thread_time answers now for them.
constexpr std::int64_t kEarliestThreadSecond = -377'705'116'800;
constexpr std::int64_t kLatestThreadSecond = 253'402'300'799;

constexpr Activity kRunningThinking{ConversationRunState::Running, ConversationEventKind::Thinking};
constexpr Activity kRunningToolCall{ConversationRunState::Running, ConversationEventKind::ToolCall};
constexpr Activity kWaitingIdle{ConversationRunState::Waiting, ConversationEventKind::Idle};
constexpr Activity kNeedingUserIdle{ConversationRunState::NeedingUser, ConversationEventKind::Idle};

bool is_blank(std::string_view text) { return base::utf8_scan::is_blank(text); }

// Item types counted as tool calls; fileChange is kept apart and counted as an edit.
bool is_tool_item(std::string_view type) {
  return type == "commandExecution" || type == "mcpToolCall" || type == "dynamicToolCall" ||
         type == "collabAgentToolCall" || type == "webSearch";
}

bool is_thinking_item(std::string_view type) {
  return type == "plan" || type == "reasoning" || type == "contextCompaction";
}

// The tool items whose name is in item.tool rather than in a command or a query.
bool is_agent_call(std::string_view type) {
  return type == "mcpToolCall" || type == "dynamicToolCall" || type == "collabAgentToolCall";
}

bool has_flag(const std::vector<std::string>& flags, std::string_view flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Either flag makes a thread NeedingUser, ahead of any turn or item state.
bool waits_on_user(const std::vector<std::string>& flags) {
  return has_flag(flags, "waitingOnUserInput") || has_flag(flags, "waitingOnApproval");
}

// Joins with single spaces; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text.append(parts[i]);
  }
  return text;
}

// The items of every turn, newest first.
template <class F>
void for_each_item_newest_first(const CodexThread& thread, F&& visit) {
  for (auto turn = thread.turns.rbegin(); turn != thread.turns.rend(); ++turn) {
    for (auto item = turn->items.rbegin(); item != turn->items.rend(); ++item) {
      if (!visit(*item)) return;
    }
  }
}

// Decides in priority order: waiting on the user, then no turns, then a failed or errored last
// turn or any blocked event. After that comes the newest item of the last turn that maps to an
// activity, and last of all the last turn's status.
Activity thread_activity(const CodexThread& thread, std::uint64_t blocked_events) {
  if (waits_on_user(thread.status.active_flags)) return kNeedingUserIdle;
  const bool active = thread.status.type == "active";
  if (thread.turns.empty()) return active ? kRunningThinking : kWaitingIdle;
  const CodexTurn& last = thread.turns.back();
  if (last.status == "failed" || last.error || blocked_events > 0) {
    return Activity{ConversationRunState::Waiting, ConversationEventKind::Blocked};
  }
  // User messages are skipped, so a just-sent prompt does not decide the state; the newest other
  // item that maps to an activity does.
  for (auto item = last.items.rbegin(); item != last.items.rend(); ++item) {
    if (item->type == "userMessage") continue;
    const std::optional<Activity> activity = activity_from_item_kind(item->type, item->phase);
    if (!activity) continue;
    // An item's work is going on only while its turn is: a finished turn
    // that ended on a tool call is not running any more.
    if (activity->run_state != ConversationRunState::Running || last.status == "inProgress") {
      return *activity;
    }
    // An interrupted turn that ended on running work gives Waiting/Idle; any other finished turn
    // lets the thread's active status choose between Running/Thinking and Waiting/Idle.
    if (last.status == "interrupted") return kWaitingIdle;
    return active ? kRunningThinking : kWaitingIdle;
  }
  // Reached when no item of the last turn maps to an activity, e.g. a turn holding only a final
  // agent message.
  if (last.status == "interrupted") return kWaitingIdle;
  if (last.status == "inProgress" || active) return kRunningThinking;
  return kWaitingIdle;
}

// Entries carry no timestamp; item types not listed here give no entry.
std::optional<SessionEventLogEntry> log_entry_of(const CodexThreadItem& item) {
  const auto entry = [](std::string label, std::string detail) {
    return SessionEventLogEntry{std::nullopt, std::move(label), std::move(detail)};
  };
  const std::string_view type = item.type;
  if (type == "plan") return entry("Plan", summarize_text(item.text));
  if (type == "reasoning") {
    // Prefers the reasoning summary; the raw reasoning content is used only when the summary list
    // is empty.
    return entry("Thinking", summarize_text(joined(item.summary.empty() ? item.reasoning_content
                                                                        : item.summary)));
  }
  if (type == "fileChange") {
    return entry("Edit file", summarize_tool_result(item).value_or("File change"));
  }
  if (type == "userMessage") return entry("User", summarize_text(user_input_text(item)));
  if (type == "agentMessage") return entry("Assistant", summarize_text(item.text));
  if (type == "contextCompaction") return entry("Compaction", "Context compacted");
  if (type == "webSearch") {
    return entry("Tool call", item.query ? summarize_text(*item.query) : "Web search");
  }
  if (type == "commandExecution") {
    return entry("Tool call", item.command ? summarize_text(*item.command) : "Command execution");
  }
  if (is_agent_call(type)) {
    return entry("Tool call", item.tool ? summarize_text(*item.tool) : "Tool call");
  }
  return std::nullopt;
}

// Takes the newest tool-like item across all turns; an agent call without a tool leaves the name
// empty but still stops the search.
std::optional<std::string> last_tool_name_of(const CodexThread& thread) {
  std::optional<std::string> name;
  for_each_item_newest_first(thread, [&name](const CodexThreadItem& item) {
    if (item.type == "webSearch") {
      name = "Web Search";
    } else if (item.type == "fileChange") {
      name = "Apply Patch";
    } else if (item.type == "commandExecution") {
      name = item.command.value_or("Command");
    } else if (is_agent_call(item.type)) {
      name = item.tool;
    } else {
      return true;
    }
    return false;
  });
  return name;
}

// Turns are searched newest first, and a turn's error wins over its own items. An error in a newer
// turn therefore hides results in older turns.
std::optional<std::string> last_tool_result_of(const CodexThread& thread) {
  for (auto turn = thread.turns.rbegin(); turn != thread.turns.rend(); ++turn) {
    if (turn->error) return summarize_text(turn->error->message);
    for (auto item = turn->items.rbegin(); item != turn->items.rend(); ++item) {
      if (auto result = summarize_tool_result(*item)) return result;
    }
  }
  return std::nullopt;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The summarized text is lowercased in ASCII, so a change of case alone leaves the cursor's digest
// the same.
std::string digest_of(const std::string& last_message_text) {
  return base::text::to_ascii_lower(summarize_text(last_message_text));
}

}  // namespace

// Thinking and tool kinds count as running and a user message as waiting. An agent message counts
// as thinking only in the commentary phase. Every other type answers nothing, and callers then
// move on to the next item.
std::optional<Activity> activity_from_item_kind(std::string_view item_type,
                                                const std::optional<std::string>& phase) {
  if (is_thinking_item(item_type)) return kRunningThinking;
  if (is_tool_item(item_type)) return kRunningToolCall;
  if (item_type == "fileChange") {
    return Activity{ConversationRunState::Running, ConversationEventKind::EditFileCall};
  }
  if (item_type == "userMessage") return kWaitingIdle;
  if (item_type == "agentMessage" && phase == "commentary") return kRunningThinking;
  return std::nullopt;
}

// The same first steps as thread_activity, for when only the status fields are known.
Activity activity_from_status_fields(std::string_view status_type,
                                     const std::vector<std::string>& active_flags) {
  if (waits_on_user(active_flags)) return kNeedingUserIdle;
  if (status_type == "active") return kRunningThinking;
  return kWaitingIdle;
}

// E.g. changes to a.cc, b.cc, c.cc and d.cc give "Updated " followed by the summary of "a.cc,
// b.cc, c.cc".
std::optional<std::string> summarize_file_changes(
    const std::vector<CodexFileUpdateChange>& changes) {
  if (changes.empty()) return std::nullopt;
  std::string paths;
  for (std::size_t i = 0; i < changes.size() && i < kFileChangesNamed; ++i) {
    if (i > 0) paths.append(", ");
    paths.append(changes[i].path);
  }
  return "Updated " + summarize_text(paths);
}

// Agent calls prefer the result over the error. For file changes, agent calls and commands, the
// item's status is the last resort, so the answer may still be nothing.
std::optional<std::string> summarize_tool_result(const CodexThreadItem& item) {
  const std::string_view type = item.type;
  if (type == "webSearch") {
    if (item.query) return "Searched " + *item.query;
    return std::nullopt;
  }
  if (type == "fileChange") {
    if (auto summary = summarize_file_changes(item.changes)) return summary;
    return item.status;
  }
  if (is_agent_call(type)) {
    if (item.result) return json_summary(*item.result);
    if (item.error) return json_summary(*item.error);
    return item.status;
  }
  if (type == "commandExecution") {
    if (item.aggregated_output) return summarize_text(*item.aggregated_output);
    return item.status;
  }
  return std::nullopt;
}

// The sessions directory is the one the environment gives, else HOME plus .codex/sessions, else a
// relative .codex/sessions.
fs::path fallback_live_transcript_path(std::string_view thread_id) {
  fs::path sessions_dir;
  if (base::Result<fs::path> dir = sessions_dir_from_environment()) {
    sessions_dir = std::move(*dir);
  } else if (auto home = env_value("HOME")) {
    sessions_dir = base::path::join(*home, ".codex/sessions");
  } else {
    sessions_dir = ".codex/sessions";
  }
  std::string name(thread_id);
  // Slashes become underscores, and an empty, "." or ".." name gets a leading underscore, keeping
  // the id a single file name: "a/b" gives a_b.jsonl, ".." gives _...jsonl and an empty id gives
  // _.jsonl.
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty() || name == "." || name == "..") name.insert(name.begin(), '_');
  return base::path::join(base::path::join(sessions_dir, "__live__"), name + ".jsonl");
}

// Out-of-range seconds, or a conversion that fails, give now instead of an error.
base::OffsetDateTime thread_time(std::int64_t unix_seconds, const base::OffsetDateTime& now) {
  if (unix_seconds < kEarliestThreadSecond || unix_seconds > kLatestThreadSecond) return now;
  return base::OffsetDateTime::from_unix(unix_seconds).value_or(now);
}

TrackedSession reduce_thread_to_session(const CodexThread& thread, base::json::Value thread_json,
                                        const base::OffsetDateTime& now) {
  TrackedSession session;
  session.session_id = thread.id;
  session.backend = domain::session::SessionBackend::Codex;
  session.created_at = thread_time(thread.created_at, now);
  session.last_updated_at = thread_time(thread.updated_at, now);
  // Any agent nickname or role marks the thread as a subagent.
  session.kind =
      thread.agent_nickname || thread.agent_role ? SessionKind::Subagent : SessionKind::Root;

  domain::session::ConversationEventStats& stats = session.event_stats;
  std::uint64_t item_count = 0;
  for (const CodexTurn& turn : thread.turns) {
    // Blocked events count failed turns and failed or declined items, plus one when the thread
    // waits on approval.
    if (turn.status == "failed") ++stats.blocked_events;
    for (const CodexThreadItem& item : turn.items) {
      ++item_count;
      if (is_thinking_item(item.type)) ++stats.thinking_steps;
      if (is_tool_item(item.type)) ++stats.tool_calls;
      if (item.type == "fileChange") ++stats.edit_file_calls;
      if (item.status == "failed" || item.status == "declined") ++stats.blocked_events;
      if (item.type == "userMessage") ++session.user_message_count;
      if (item.type == "agentMessage") ++session.assistant_message_count;
    }
  }
  if (has_flag(thread.status.active_flags, "waitingOnApproval")) ++stats.blocked_events;
  // Only user and agent messages count as messages.
  session.message_count = session.user_message_count + session.assistant_message_count;

  // The latest message that says something.
  std::optional<std::string> latest_text;
  for_each_item_newest_first(thread, [&](const CodexThreadItem& item) {
    if (item.type == "agentMessage" && !is_blank(item.text)) {
      latest_text = item.text;
      session.latest_role = SessionMessageRole::Assistant;
      return false;
    }
    if (item.type == "userMessage") {
      std::string text = user_input_text(item);
      if (!is_blank(text)) {
        latest_text = std::move(text);
        session.latest_role = SessionMessageRole::User;
        return false;
      }
    }
    return true;
  });
  // When neither a non-blank agent message nor a non-blank user input is found, the preview is
  // summarized and latest_role stays unset.
  session.last_message_text = summarize_text(latest_text ? *latest_text : thread.preview);

  // Title: the thread's name, else the newest prompt, else the preview.
  std::optional<std::string> title;
  // sanitize_title_candidate may reject the name. The newest non-blank prompt is then tried, and
  // if that also sanitizes to nothing the source is Fallback and the preview is tried.
  if (thread.name) title = sanitize_title_candidate(*thread.name);
  if (title) {
    session.title_source = TitleSource::AiTitle;
  } else {
    for_each_item_newest_first(thread, [&title](const CodexThreadItem& item) {
      if (item.type != "userMessage") return true;
      const std::string text = user_input_text(item);
      if (is_blank(text)) return true;
      title = sanitize_title_candidate(text);
      return false;
    });
    session.title_source = title ? TitleSource::LastPrompt : TitleSource::Fallback;
    if (!title) title = sanitize_title_candidate(thread.preview);
  }
  // "Codex Thread" is used only when the name, the prompt and the preview all sanitize to nothing.
  session.title = title.value_or("Codex Thread");

  // blocked_events covers the whole thread, so one failed or declined item in any turn makes the
  // state Waiting/Blocked.
  const Activity activity = thread_activity(thread, stats.blocked_events);
  session.run_state = activity.run_state;
  session.recent_event = activity.event;

  // Tokens: the app-server's running totals when it gives them, else an
  // estimate from the texts. The context is the latest call's own input and
  // output: the totals add up every call.
  const std::uint64_t estimate = estimate_total_tokens_from_text(thread.turns);
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t context = 0;
  // Without usage, e.g. an estimate of 1001 gives input 500, output 501 and context 500. With
  // usage but no last call, the context stays zero and falls back below.
  if (const std::optional<ThreadTokenUsage> usage = extract_token_usage(thread_json)) {
    input = usage->total.input_tokens;
    output = usage->total.output_tokens;
    if (usage->last)
      context = saturating_add(usage->last->input_tokens, usage->last->output_tokens);
  } else {
    input = estimate / 2;
    output = estimate - input;
    context = input;
  }
  // The total never drops below the text estimate, even when the app-server totals are smaller.
  session.total_tokens = std::max(saturating_add(input, output), estimate);
  if (context > 0) {
    session.current_context_tokens = context;
  } else if (session.total_tokens > 0) {
    session.current_context_tokens = std::min(session.total_tokens, kFallbackContextTokens);
  }

  session.last_tool_name = last_tool_name_of(thread);
  session.last_tool_call_result = last_tool_result_of(thread);

  session.project = infer_project_name(thread.cwd, thread.path);
  session.cwd = thread.cwd;
  // A thread without a path gets one under __live__ in the sessions directory.
  session.transcript_path = thread.path ? *thread.path : fallback_live_transcript_path(thread.id);
  session.has_running_process = session.run_state == ConversationRunState::Running;
  // Only root threads with at least one message are display candidates.
  session.is_visible_candidate = session.kind == SessionKind::Root && session.message_count > 0;
  session.run_state_machine.state = session.run_state;
  session.run_state_machine.last_event_at = session.last_updated_at;

  domain::session::ConversationActivityCursor& cursor = session.activity_cursor;
  // The line count takes the larger of the message count and the turn count.
  cursor.line_count = std::max<std::uint64_t>(session.message_count, thread.turns.size());
  cursor.event_count = item_count;
  cursor.message_count = session.message_count;
  cursor.user_message_count = session.user_message_count;
  cursor.assistant_message_count = session.assistant_message_count;
  cursor.tool_call_count = stats.tool_calls;
  cursor.edit_file_call_count = stats.edit_file_calls;
  cursor.blocked_count = stats.blocked_events;
  cursor.last_updated_at = session.last_updated_at;
  cursor.last_message_digest = digest_of(session.last_message_text);

  // The log is built oldest first, with each turn's error after its items, then cut to the newest
  // kThreadEventLogLimit entries.
  for (const CodexTurn& turn : thread.turns) {
    for (const CodexThreadItem& item : turn.items) {
      if (auto entry = log_entry_of(item)) session.event_log.push_back(std::move(*entry));
    }
    if (turn.error) {
      session.event_log.push_back(
          SessionEventLogEntry{std::nullopt, "Turn error", summarize_text(turn.error->message)});
    }
  }
  if (session.event_log.size() > kThreadEventLogLimit) {
    session.event_log.erase(
        session.event_log.begin(),
        session.event_log.end() - static_cast<std::ptrdiff_t>(kThreadEventLogLimit));
  }
  return session;
}

// The title falls back from the name to the preview, which counts as LastPrompt here, and then to
// "Codex Thread"; a missing status gives Waiting/Idle.
TrackedSession reduce_summary_to_session(const ThreadHeader& header) {
  TrackedSession session;
  std::optional<std::string> title;
  if (header.name) title = sanitize_title_candidate(*header.name);
  if (title) {
    session.title_source = TitleSource::AiTitle;
  } else if ((title = sanitize_title_candidate(header.preview))) {
    session.title_source = TitleSource::LastPrompt;
  } else {
    session.title_source = TitleSource::Fallback;
  }
  session.title = title.value_or("Codex Thread");

  const Activity activity =
      header.status ? activity_from_status_fields(header.status->type, header.status->active_flags)
                    : kWaitingIdle;
  session.run_state = activity.run_state;
  session.recent_event = activity.event;
  session.last_message_text = summarize_text(header.preview);
  // Visible only for a non-subagent that is running or has a non-blank preview.
  session.is_visible_candidate =
      !header.subagent && (session.run_state == ConversationRunState::Running ||
                           !base::text::trim(header.preview).empty());

  session.session_id = header.id;
  session.backend = domain::session::SessionBackend::Codex;
  session.kind = header.subagent ? SessionKind::Subagent : SessionKind::Root;
  session.project = infer_project_name(header.cwd, header.transcript_path);
  session.cwd = header.cwd;
  session.transcript_path =
      header.transcript_path ? *header.transcript_path : fallback_live_transcript_path(header.id);
  session.created_at = header.created_at;
  session.last_updated_at = header.last_updated_at;
  session.run_state_machine.state = session.run_state;
  session.run_state_machine.last_event_at = header.last_updated_at;
  session.has_running_process = session.run_state == ConversationRunState::Running;
  session.activity_cursor.last_updated_at = header.last_updated_at;
  session.activity_cursor.last_message_digest = digest_of(session.last_message_text);
  // The only log entry is the preview's summary, stamped with the header's update time, and only
  // when that summary is non-empty.
  if (!session.last_message_text.empty()) {
    session.event_log.push_back(
        SessionEventLogEntry{header.last_updated_at, "Summary", session.last_message_text});
  }
  return session;
}

// A summary with any nickname or role becomes a subagent, the same rule reduce_thread_to_session
// uses.
ThreadHeader thread_header_of(const CodexThreadSummary& summary, const base::OffsetDateTime& now) {
  return ThreadHeader{summary.id,
                      summary.name,
                      summary.preview,
                      summary.cwd,
                      summary.path,
                      thread_time(summary.created_at, now),
                      thread_time(summary.updated_at, now),
                      summary.status,
                      summary.agent_nickname.has_value() || summary.agent_role.has_value()};
}

}  // namespace tracking::codex
