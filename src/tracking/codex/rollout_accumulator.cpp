/*
 * Folds rollout lines, in file order, into the state of one Codex session. add_line repairs
 * invalid UTF-8, skips blank lines and parses JSON. add_record widens the time bounds and sends
 * each record by type to the session_meta, turn_context, event_msg or response_item handlers. The
 * handlers update the run state through mark, along with the recent event, counters, last message,
 * tool name and result, the title by priority, and a capped event log. Later records overwrite
 * most fields, so the state after the last line is what finish turns into a TrackedSession, using
 * the path and file time where the records gave nothing.
 */
#include "tracking/codex/rollout_accumulator.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "base/utf8_scan.hpp"
#include "tracking/codex/helpers.hpp"
#include "tracking/codex/json_access.hpp"
#include "tracking/codex/rollout.hpp"

namespace tracking::codex::rollout {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;

using json_access::count_member;
using json_access::member;
using json_access::object_member;
using json_access::text_member;
using json_access::unsigned_member;

// The event log keeps only the 24 newest entries.
constexpr std::size_t kEventLogLimit = 24;

// A JSON pointer of object keys and array indexes.
std::optional<json::Value> pointer(json::Value value,
                                   std::initializer_list<std::string_view> path) {
  // Object tokens are keys. Array tokens must be decimal indexes with no leading zero.
  for (std::string_view token : path) {
    if (value.is_object()) {
      std::optional<json::Value> next = member(value, token);
      if (!next) return std::nullopt;
      value = *next;
    } else if (value.is_array()) {
      std::size_t index = 0;
      // Rejects "" and "01", while "0" is accepted.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
      for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        // Builds the index digit by digit: "12" gives 1, then 12.
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      std::optional<json::Value> next = value.at(index);
      if (!next) return std::nullopt;
      value = *next;
    } else {
      // A string, number or null partway through the path ends the lookup.
      return std::nullopt;
    }
  }
  return value;
}

// Text that is absent or not valid RFC 3339 gives nothing. A record with a bad timestamp therefore
// moves neither the created nor the updated bound.
std::optional<base::OffsetDateTime> parse_time(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  base::Result<base::OffsetDateTime> time = base::OffsetDateTime::parse_rfc3339(*text);
  if (!time) return std::nullopt;
  return time->to_utc();
}

// Both quote kinds are accepted, so looser text with single quotes matches as well as JSON.
bool is_quote(char c) { return c == '"' || c == '\''; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Advances by the width of each Unicode white-space character and stops at the first character
// that is not white space.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::size_t width = base::utf8_scan::white_space_at(text, pos);
    if (width == 0) break;
    pos += width;
  }
  return pos;
}

// Clamped to the bytes left, so a truncated multibyte sequence at the end never reaches past the
// text.
std::size_t char_width_at(std::string_view text, std::size_t pos) {
  return std::min(base::utf8_scan::char_width(static_cast<unsigned char>(text[pos])),
                  text.size() - pos);
}

// The quoted value starting at `pos` (just past the opening quote).
std::optional<std::string> read_quoted(std::string_view text, std::size_t pos, char quote) {
  std::string value;
  while (pos < text.size()) {
    const char c = text[pos];
    // Only the quote that opened the value ends it; the other quote kind is kept as text.
    if (c == quote) return value;
    if (c == '\\') {
      ++pos;
      // A backslash as the last byte leaves the value unterminated, which gives nothing.
      if (pos >= text.size()) return std::nullopt;
      const char escaped = text[pos];
      if (escaped == 'n') {
        value.push_back('\n');
        ++pos;
      } else if (escaped == 't') {
        value.push_back('\t');
        ++pos;
      } else if (escaped == 'u') {
        ++pos;
        for (int skipped = 0; skipped < 4 && pos < text.size(); ++skipped) {
          pos += char_width_at(text, pos);
        }
        value.append("\xEF\xBF\xBD");
      } else {
        const std::size_t width = char_width_at(text, pos);
        value.append(text.substr(pos, width));
        pos += width;
      }
      continue;
    }
    const std::size_t width = char_width_at(text, pos);
    value.append(text.substr(pos, width));
    pos += width;
  }
  // Running out of text before the closing quote gives nothing.
  return std::nullopt;
}

}  // namespace

// Tries each occurrence of "justification" in turn. The key may be quoted and is followed by
// optional white space, a colon, optional white space and a quoted value. Both {"justification":
// "needs net"} and justification: 'needs net' give "needs net". When the value is unterminated,
// the search moves on to the next occurrence.
std::optional<std::string> extract_justification(std::string_view arguments) {
  constexpr std::string_view kWord = "justification";
  for (std::size_t at = arguments.find(kWord); at != std::string_view::npos;
       at = arguments.find(kWord, at + 1)) {
    // Skips matches inside a longer word, such as "my_justification".
    if (at > 0 && is_word_char(arguments[at - 1])) continue;
    std::size_t pos = at + kWord.size();
    while (pos < arguments.size() && is_quote(arguments[pos])) ++pos;
    pos = skip_white_space(arguments, pos);
    if (pos >= arguments.size() || arguments[pos] != ':') continue;
    pos = skip_white_space(arguments, pos + 1);
    // At least one byte must follow the opening quote.
    if (pos + 1 >= arguments.size() || !is_quote(arguments[pos])) continue;
    if (std::optional<std::string> value = read_quoted(arguments, pos + 1, arguments[pos])) {
      return value;
    }
  }
  return std::nullopt;
}

// decoded_ holds the repaired text, so `line` stays valid while it is parsed.
void RolloutAccumulator::add_line(std::string_view bytes) {
  std::string_view line = bytes;
  if (!base::text::is_valid_utf8(bytes)) {
    decoded_ = base::text::decode_utf8_lossy(bytes);
    line = decoded_;
  }
  if (base::utf8_scan::is_blank(line)) return;
  // line_count_ counts non-blank lines, and parsed_line_count_ counts only those that parse.
  // finish copies both into the activity cursor.
  ++line_count_;
  const base::Result<json::Value> root = document_.parse(line);
  // A line that does not parse, such as a half-written one, is skipped without error.
  if (!root) return;
  ++parsed_line_count_;
  add_record(*root);
}

void RolloutAccumulator::add_record(Value record) {
  // Record timestamps widen both bounds. Times of 10:05, 10:01 and 10:09 give a creation time of
  // 10:01 and an update time of 10:09.
  if (const auto time = parse_time(text_member(record, "timestamp"))) {
    if (!created_at_ || *time < *created_at_) created_at_ = time;
    if (!last_updated_at_ || *time > *last_updated_at_) last_updated_at_ = time;
  }
  const std::string_view type = text_member(record, "type").value_or("");
  const Value payload = member(record, "payload").value_or(Value());
  const std::string_view payload_type = text_member(payload, "type").value_or("");
  if (type == "session_meta") {
    apply_session_meta(payload);
  } else if (type == "turn_context") {
    apply_turn_context(payload);
  } else if (type == "event_msg") {
    apply_event(payload_type, payload);
  } else if (type == "response_item") {
    apply_response_item(payload_type, payload);
  }
}

void RolloutAccumulator::apply_session_meta(Value payload) {
  // The first id and the first working directory seen are kept.
  if (!session_id_) {
    if (auto id = text_member(payload, "id")) session_id_ = std::string(*id);
  }
  if (!cwd_) {
    if (auto cwd = text_member(payload, "cwd")) cwd_ = std::string(*cwd);
  }
  // The metadata timestamp counts only when no earlier record timestamp has set the creation time.
  if (!created_at_) created_at_ = parse_time(text_member(payload, "timestamp"));
  // A source.subagent entry, a nickname or a role each mark the session as a sub-agent.
  const bool subagent = pointer(payload, {"source", "subagent"}).has_value() ||
                        text_member(payload, "agent_nickname") ||
                        text_member(payload, "agent_role");
  if (!subagent) return;
  kind_ = SessionKind::Subagent;
  // The parent is fixed by the first sub-agent record that names one.
  if (parent_session_id_) return;
  std::optional<Value> parent =
      pointer(payload, {"source", "subagent", "thread_spawn", "parent_thread_id"});
  // Both spellings of the spawn parent are tried. forked_from_id is used only when neither gives a
  // string.
  if (!parent) parent = pointer(payload, {"source", "subagent", "threadSpawn", "parentThreadId"});
  if (parent && parent->is_string()) {
    parent_session_id_ = std::string(parent->as_string());
  } else if (auto forked = text_member(payload, "forked_from_id")) {
    parent_session_id_ = std::string(*forked);
  }
}

void RolloutAccumulator::apply_turn_context(Value payload) {
  if (!cwd_) {
    if (auto cwd = text_member(payload, "cwd")) cwd_ = std::string(*cwd);
  }
  // The latest policy wins. apply_tool_call stops looking for approval requests when it is
  // "never".
  if (auto policy = text_member(payload, "approval_policy"))
    approval_policy_ = std::string(*policy);
}

void RolloutAccumulator::apply_event(std::string_view type, Value payload) {
  if (type == "token_count") {
    apply_token_count(payload);
  } else if (type == "task_started") {
    mark(ConversationRunState::Running);
    recent_event_ = ConversationEventKind::Thinking;
  } else if (type == "user_message") {
    apply_user_message(payload);
  } else if (type == "agent_message") {
    apply_agent_message(payload);
  } else if (type == "task_complete" || type == "turn_aborted") {
    // Remembers the finished turn, so later tool-end events from that turn do not set the state
    // back to Running.
    if (auto turn = text_member(payload, "turn_id")) finished_turn_ids_.emplace(*turn);
    recent_event_ = ConversationEventKind::Idle;
    if (type == "task_complete") {
      mark(ConversationRunState::Waiting);
    } else {
      mark(ConversationRunState::Interrupted);
      // The payload's reason is logged, or "interrupted" when there is none.
      push_recent_event_log("Interrupted", text_member(payload, "reason").value_or("interrupted"));
    }
  } else if (type == "context_compacted") {
    ++event_stats_.thinking_steps;
    last_tool_name_ = "Compact Context";
    last_tool_call_result_ = "Context compacted";
    mark(ConversationRunState::Running);
    recent_event_ = ConversationEventKind::Thinking;
    push_recent_event_log("Compaction", "Context compacted");
  } else if (type == "thread_name_updated") {
    const auto name = text_member(payload, "thread_name");
    if (!name) return;
    if (auto title = sanitize_title_candidate(*name)) {
      // A thread name replaces any title except a custom or AI one, so the first AI title stays
      // until a custom title replaces it.
      if (!title_ ||
          (title_source_ != TitleSource::CustomTitle && title_source_ != TitleSource::AiTitle)) {
        title_ = std::move(title);
        title_source_ = TitleSource::AiTitle;
        title_origin_ = TitleOrigin::Other;
      }
    }
    // The name is logged even when the title is not replaced.
    push_recent_event_log("Title", *name);
  } else if (type == "exec_command_end" || type == "patch_apply_end" || type == "web_search_end" ||
             type == "custom_tool_call_output") {
    apply_tool_end(type, payload);
  } else if (type.find("request") != std::string_view::npos) {
    apply_request(type, payload);
  }
}

// The context is what the latest model call held: the input and output of
// its own breakdown, not of the running totals (whose input tokens add up
// every call and count the cached ones too). A compaction writes a zero
// breakdown, which leaves the context as it was.
void RolloutAccumulator::apply_token_count(Value payload) {
  const std::optional<Value> info = member(payload, "info");
  if (!info || info->is_null()) return;
  // The running totals are preferred, with the last call's breakdown as a fallback source for the
  // total.
  std::optional<Value> totals = object_member(*info, "total_token_usage");
  if (!totals) totals = object_member(*info, "last_token_usage");
  if (totals) {
    const std::uint64_t input = count_member(*totals, "input_tokens");
    const std::uint64_t output = count_member(*totals, "output_tokens");
    const std::uint64_t sum =
        unsigned_member(*totals, "total_tokens").value_or(saturating_add(input, output));
    // The total never shrinks across records.
    total_tokens_ = std::max(total_tokens_, sum);
  }
  if (const auto last = object_member(*info, "last_token_usage")) {
    std::uint64_t context =
        saturating_add(count_member(*last, "input_tokens"), count_member(*last, "output_tokens"));
    // A zero breakdown, as from a compaction, leaves the context untouched.
    if (context == 0) return;
    if (const auto window = unsigned_member(*info, "model_context_window")) {
      // Clamped to the model window: 130000 with a window of 128000 gives 128000.
      context = std::min(context, *window);
    }
    current_context_tokens_ = context;
  }
}

void RolloutAccumulator::apply_user_message(Value payload) {
  const auto message = text_member(payload, "message");
  if (!message) return;
  std::string summary = summarize_text(*message);
  // A message that summarizes to nothing changes no count, title or state.
  if (summary.empty()) return;
  latest_role_ = SessionMessageRole::User;
  ++message_count_;
  ++user_message_count_;
  // A prompt from a user-message event ranks above a prompt taken from a user item (see
  // set_title_if_higher_priority).
  set_title_if_higher_priority(summary, TitleSource::LastPrompt, TitleOrigin::UserMessageEvent);
  mark(ConversationRunState::Running);
  recent_event_ = ConversationEventKind::Thinking;
  push_recent_event_log("User", summary);
  last_message_text_ = std::move(summary);
}

void RolloutAccumulator::apply_agent_message(Value payload) {
  const auto message = text_member(payload, "message");
  if (!message) return;
  std::string summary = summarize_text(*message);
  if (summary.empty()) return;
  latest_role_ = SessionMessageRole::Assistant;
  ++message_count_;
  ++assistant_message_count_;
  const std::string_view phase = text_member(payload, "phase").value_or("");
  push_recent_event_log(phase == "commentary" ? "Commentary" : "Assistant", summary);
  last_message_text_ = std::move(summary);
  // A final answer leaves the session waiting. Any other phase, or no phase at all, keeps it
  // running.
  if (phase == "final_answer") {
    mark(ConversationRunState::Waiting);
    recent_event_ = ConversationEventKind::Idle;
  } else {
    mark(ConversationRunState::Running);
    recent_event_ = ConversationEventKind::Thinking;
  }
}

void RolloutAccumulator::apply_tool_end(std::string_view type, Value payload) {
  // Ends from a turn already completed or aborted are ignored.
  if (const auto turn = text_member(payload, "turn_id");
      turn && finished_turn_ids_.find(*turn) != finished_turn_ids_.end()) {
    return;
  }
  mark(ConversationRunState::Running);
  if (type == "patch_apply_end") {
    recent_event_ = ConversationEventKind::EditFileCall;
    last_tool_name_ = "Apply Patch";
    last_tool_call_result_ = "Applied patch";
    return;
  }
  recent_event_ = ConversationEventKind::ToolCall;
  // A command end keeps the tool name of the call before it and names "Command" only when no tool
  // name exists yet.
  if (type == "exec_command_end" && !last_tool_name_) last_tool_name_ = "Command";
  if (type == "web_search_end") {
    last_tool_name_ = "Web Search";
    if (const auto query = text_member(payload, "query")) {
      last_tool_call_result_ = "Searched " + summarize_text(*query);
    }
  }
}

void RolloutAccumulator::apply_request(std::string_view type, Value payload) {
  mark(ConversationRunState::NeedingUser);
  recent_event_ = ConversationEventKind::Idle;
  ++event_stats_.blocked_events;
  last_tool_name_ = display_tool_name(type);
  const auto reason =
      member(payload, "reason") ? text_member(payload, "reason") : text_member(payload, "prompt");
  if (!reason) return;
  std::string summary = summarize_text(*reason);
  if (summary.empty()) return;
  push_recent_event_log("Needs input", summary);
  last_tool_call_result_ = std::move(summary);
}

void RolloutAccumulator::apply_response_item(std::string_view type, Value payload) {
  if (type == "message") {
    apply_message_item(payload);
  } else if (type == "reasoning") {
    ++event_stats_.thinking_steps;
    mark(ConversationRunState::Running);
    recent_event_ = ConversationEventKind::Thinking;
    const std::optional<Value> parts = member(payload, "summary");
    // Non-string parts are skipped, and the remaining ones are joined with single spaces.
    if (!parts || !parts->is_array()) return;
    std::string joined;
    bool first = true;
    for (Value part : parts->elements()) {
      if (!part.is_string()) continue;
      if (!first) joined.push_back(' ');
      joined.append(part.as_string());
      first = false;
    }
    if (!base::utf8_scan::is_blank(joined)) push_recent_event_log("Thinking", joined);
  } else if (type == "function_call" || type == "custom_tool_call" || type == "web_search_call") {
    apply_tool_call(type, payload);
  } else if (type == "function_call_output" || type == "custom_tool_call_output") {
    // "output" is read when that key is present, and "result" is read only otherwise.
    const auto output =
        member(payload, "output") ? text_member(payload, "output") : text_member(payload, "result");
    if (output) {
      if (std::string summary = summarize_text(*output); !summary.empty()) {
        last_tool_call_result_ = std::move(summary);
      }
    }
    // Output lifts the state only from Idle. Otherwise the current event, such as EditFileCall, is
    // left as it is.
    if (recent_event_ == ConversationEventKind::Idle) {
      mark(ConversationRunState::Running);
      recent_event_ = ConversationEventKind::ToolCall;
    }
  }
}

void RolloutAccumulator::apply_message_item(Value payload) {
  const std::optional<Value> content = member(payload, "content");
  // Text parts of the content are joined with single spaces; elements without "text" are skipped.
  if (!content || !content->is_array()) return;
  std::string joined;
  bool first = true;
  for (Value element : content->elements()) {
    const auto text = text_member(element, "text");
    if (!text) continue;
    if (!first) joined.push_back(' ');
    joined.append(*text);
    first = false;
  }
  std::string summary = summarize_text(joined);
  if (summary.empty()) return;
  const std::string_view role = text_member(payload, "role").value_or("");
  if (role == "user") {
    const std::string_view trimmed = base::utf8_scan::trim(summary);
    // Interruption markers set NeedingUser but leave the role, title and last message unchanged.
    if (trimmed.starts_with("<turn_aborted>") ||
        summary.find("The user interrupted the previous turn") != std::string::npos) {
      mark(ConversationRunState::NeedingUser);
      recent_event_ = ConversationEventKind::Idle;
      return;
    }
    latest_role_ = SessionMessageRole::User;
    set_title_if_higher_priority(summary, TitleSource::LastPrompt, TitleOrigin::ResponseItem);
    last_message_text_ = std::move(summary);
  } else if (role == "assistant") {
    latest_role_ = SessionMessageRole::Assistant;
    last_message_text_ = std::move(summary);
    const std::string_view phase = text_member(payload, "phase").value_or("");
    // An assistant item with no phase updates the role and message but not the run state.
    if (phase == "final_answer") {
      mark(ConversationRunState::Waiting);
      recent_event_ = ConversationEventKind::Idle;
    } else if (phase == "commentary") {
      mark(ConversationRunState::Running);
      recent_event_ = ConversationEventKind::Thinking;
    }
  }
}

void RolloutAccumulator::apply_tool_call(std::string_view type, Value payload) {
  std::string display_name;
  if (type == "web_search_call") {
    display_name = "Web Search";
  } else if (type == "function_call") {
    const auto name = text_member(payload, "name");
    display_name = name ? display_tool_name(*name) : "Tool";
  } else {
    const auto name =
        member(payload, "name") ? text_member(payload, "name") : text_member(payload, "tool_name");
    display_name = name ? display_tool_name(*name) : "Custom Tool";
  }
  // The edit test always reads "name", even for custom calls whose display name came from
  // "tool_name".
  const std::string_view raw_name = text_member(payload, "name").value_or("");
  const bool edit =
      type != "web_search_call" && (raw_name == "apply_patch" || raw_name == "create_file" ||
                                    raw_name == "update_file" || raw_name == "delete_file");
  std::string_view label;
  if (edit) {
    ++event_stats_.edit_file_calls;
    recent_event_ = ConversationEventKind::EditFileCall;
    label = "Edit file";
  } else {
    ++event_stats_.tool_calls;
    recent_event_ = ConversationEventKind::ToolCall;
    label = "Tool call";
  }
  mark(ConversationRunState::Running);
  push_recent_event_log(label, display_name);
  last_tool_name_ = std::move(display_name);

  // A web search or a policy of "never" cannot need approval.
  if (type == "web_search_call" || approval_policy_ == "never") return;
  const auto arguments = text_member(payload, type == "function_call" ? "arguments" : "input");
  // Only arguments that mention escalation are searched for a justification.
  if (!arguments || (arguments->find("require_escalated") == std::string_view::npos &&
                     arguments->find("with_escalated_permissions") == std::string_view::npos)) {
    return;
  }
  const std::optional<std::string> justification = extract_justification(*arguments);
  if (!justification) return;
  std::string summary = summarize_text(*justification);
  if (summary.empty()) return;
  // A call with a non-empty justification leaves the session waiting for approval, and it is
  // counted as blocked.
  mark(ConversationRunState::NeedingUser);
  recent_event_ = ConversationEventKind::Idle;
  ++event_stats_.blocked_events;
  push_recent_event_log("Needs approval", summary);
  last_tool_call_result_ = std::move(summary);
}

void RolloutAccumulator::mark(ConversationRunState state) {
  run_state_ = state;
  run_state_machine_.state = state;
  // The state machine is stamped with the latest record time seen so far; before any timestamp its
  // previous time stays.
  if (last_updated_at_) run_state_machine_.last_event_at = last_updated_at_;
}

void RolloutAccumulator::push_recent_event_log(std::string_view label, std::string_view text) {
  std::string summary = summarize_text(text);
  if (summary.empty()) return;
  // Each entry carries the latest record time seen so far, not a time of its own.
  event_log_.push_back(domain::session::SessionEventLogEntry{last_updated_at_, std::string(label),
                                                             std::move(summary)});
  // Drops the oldest entries: a 25th entry removes the first one.
  if (event_log_.size() > kEventLogLimit) {
    event_log_.erase(
        event_log_.begin(),
        event_log_.begin() + static_cast<std::ptrdiff_t>(event_log_.size() - kEventLogLimit));
  }
}

// The agent writes its instruction files and environment block as user
// items ahead of the prompt, so a prompt from a user-message event outranks
// a title taken from a user item.
void RolloutAccumulator::set_title_if_higher_priority(std::string_view candidate,
                                                      TitleSource source, TitleOrigin origin) {
  // A candidate that fails sanitizing never replaces anything.
  std::optional<std::string> title = sanitize_title_candidate(candidate);
  if (!title) return;
  if (title_) {
    // Custom and AI titles are never overwritten from here.
    if (title_source_ == TitleSource::CustomTitle || title_source_ == TitleSource::AiTitle) return;
    // One last-prompt title replaces another only when the new one is from a user-message event
    // and the old one is from a response item. Otherwise the earlier prompt stays.
    if (title_source_ == TitleSource::LastPrompt && source == TitleSource::LastPrompt &&
        !(origin == TitleOrigin::UserMessageEvent && title_origin_ == TitleOrigin::ResponseItem)) {
      return;
    }
  }
  title_ = std::move(title);
  title_source_ = source;
  title_origin_ = origin;
}

base::Result<domain::session::TrackedSession> RolloutAccumulator::finish(
    const fs::path& path, const base::OffsetDateTime& now) && {
  domain::session::TrackedSession session;
  // The id comes from session metadata first, then from the file name, and fails only when both
  // give nothing.
  if (session_id_) {
    session.session_id = std::move(*session_id_);
  } else if (auto id = rollout_session_id_from_path(path)) {
    session.session_id = std::move(*id);
  } else {
    return base::Error(fmt::format("deriving Codex session id from {}", base::path::display(path)));
  }
  const std::optional<base::OffsetDateTime> modified = file_modified_at(path);
  // Creation time falls back from record times to the file time, then to `now`. Update time falls
  // back from record times to the file time, then to the creation time.
  session.created_at = created_at_ ? *created_at_ : modified.value_or(now);
  session.last_updated_at =
      last_updated_at_ ? *last_updated_at_ : modified.value_or(session.created_at);

  if (title_) {
    session.title = std::move(*title_);
    session.title_source = title_source_.value_or(TitleSource::Fallback);
  } else if (auto prompt = sanitize_title_candidate(summarize_text(last_message_text_))) {
    session.title = std::move(*prompt);
    session.title_source = TitleSource::LastPrompt;
  } else {
    session.title_source = TitleSource::Fallback;
    std::optional<std::string> stem;
    if (auto name = base::path::file_name(path); name && base::text::is_valid_utf8(*name)) {
      const std::size_t dot = name->rfind('.');
      // The stem drops only the last extension, as in rollout_session_id_from_path.
      stem = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
    }
    std::optional<std::string> cleaned = stem ? sanitize_title_candidate(*stem) : std::nullopt;
    // "Codex Thread" is used when the name is missing, not UTF-8, or sanitizes to nothing.
    session.title = cleaned ? std::move(*cleaned) : "Codex Thread";
  }

  std::optional<fs::path> cwd;
  if (cwd_) cwd = fs::path(*cwd_);
  session.project = infer_project_name(cwd, path);
  session.transcript_path = path;
  session.cwd = std::move(cwd);
  session.parent_session_id = std::move(parent_session_id_);
  session.backend = domain::session::SessionBackend::Codex;

  session.last_message_text = summarize_text(last_message_text_);
  session.last_tool_name = std::move(last_tool_name_);
  if (last_tool_call_result_)
    session.last_tool_call_result = summarize_text(*last_tool_call_result_);

  session.total_tokens = total_tokens_;
  if (current_context_tokens_) {
    session.current_context_tokens = current_context_tokens_;
  } else if (total_tokens_ > 0) {
    // With no breakdown, the context is estimated from the total, capped at 32768: a total of
    // 50000 gives 32768, and 9000 gives 9000.
    session.current_context_tokens = std::min<std::uint64_t>(total_tokens_, 32'768);
  }

  session.run_state = run_state_;
  session.run_state_machine = run_state_machine_;
  session.recent_event = recent_event_;
  session.latest_role = latest_role_;
  session.kind = kind_;
  session.event_stats = event_stats_;
  session.message_count = message_count_;
  session.user_message_count = user_message_count_;
  session.assistant_message_count = assistant_message_count_;
  // Derived purely from the final run state.
  session.has_running_process = run_state_ == ConversationRunState::Running;
  // Only root sessions are shown, and only when they have a message or are still running.
  session.is_visible_candidate =
      kind_ == SessionKind::Root &&
      (message_count_ > 0 || run_state_ == ConversationRunState::Running);

  domain::session::ConversationActivityCursor& cursor = session.activity_cursor;
  cursor.line_count = line_count_;
  cursor.event_count = parsed_line_count_;
  cursor.message_count = message_count_;
  cursor.user_message_count = user_message_count_;
  cursor.assistant_message_count = assistant_message_count_;
  cursor.tool_call_count = event_stats_.tool_calls;
  cursor.edit_file_call_count = event_stats_.edit_file_calls;
  cursor.blocked_count = event_stats_.blocked_events;
  cursor.last_updated_at = session.last_updated_at;
  // The digest is the lowercased last message summary.
  cursor.last_message_digest = base::text::to_ascii_lower(session.last_message_text);
  session.event_log = std::move(event_log_);
  return session;
}

}  // namespace tracking::codex::rollout
