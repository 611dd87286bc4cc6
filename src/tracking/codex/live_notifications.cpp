// The app-server's notifications, one row per method: whether a message
// asks the snapshot worker for a new cycle at once, and the overlay update
// it makes.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "base/json/json.hpp"
#include "tracking/codex/helpers.hpp"
#include "tracking/codex/live.hpp"
#include "tracking/codex/records.hpp"
#include "tracking/codex/thread_reducer.hpp"

namespace tracking::codex {
namespace {

using base::json::OwnedValue;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;

// Null when the message has no "params" or the params lack `key`.
const OwnedValue* param(const OwnedValue& message, std::string_view key) {
  const OwnedValue* params = message.find("params");
  return params ? params->find(key) : nullptr;
}

// A null pointer or a non-string value is never equal to `text`.
bool is_text(const OwnedValue* value, std::string_view text) {
  const std::string* found = value ? value->as_string() : nullptr;
  return found && *found == text;
}

// Reads the params records of the notifications, from an object by key or
// from an array by position. Any wrong type, a missing required key or a
// null where a value is required marks the whole decode failed.
class RecordReader {
 public:
  // An array may be shorter than the key list, its missing trailing fields reading as absent, but
  // a longer one fails; an object is read by key; any other type, or no record, fails.
  RecordReader(const OwnedValue* record, std::initializer_list<std::string_view> keys)
      : record_(record), keys_(keys) {
    if (record_ == nullptr) {
      ok_ = false;
    } else if (const auto* array = record_->as_array()) {
      if (array->size() > keys_.size()) ok_ = false;
    } else if (record_->as_object() == nullptr) {
      ok_ = false;
    }
  }

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  // The value of field `index` (nullptr when missing).
  const OwnedValue* get(std::size_t index) const {
    // After any failure every field reads as absent, so later defaulted reads quietly return
    // defaults while the failure stands.
    if (!ok_) return nullptr;
    if (const auto* array = record_->as_array()) {
      return index < array->size() ? &(*array)[index] : nullptr;
    }
    return record_->find(keys_[index]);
  }

  // Missing or non-string fails and yields an empty text.
  std::string required_text(std::size_t index) {
    const OwnedValue* value = get(index);
    if (value == nullptr || value->as_string() == nullptr) {
      fail();
      return {};
    }
    return *value->as_string();
  }
  std::string defaulted_text(std::size_t index) {
    // A missing field gives an empty text, but a present null fails, unlike optional_text, which
    // treats null as absent.
    return get(index) == nullptr ? std::string() : required_text(index);
  }
  std::optional<std::string> optional_text(std::size_t index) {
    const OwnedValue* value = get(index);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return required_text(index);
  }
  // Signed values are taken as they are; an unsigned one must fit in int64, so 9223372036854775808
  // fails. Anything that is not an integer fails.
  std::int64_t defaulted_i64(std::size_t index) {
    const OwnedValue* value = get(index);
    if (value == nullptr) return 0;
    if (const std::int64_t* negative = value->as_i64()) return *negative;
    const std::uint64_t* positive = value->as_u64();
    if (positive == nullptr ||
        *positive > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail();
      return 0;
    }
    return static_cast<std::int64_t>(*positive);
  }
  // Missing gives 0; a negative or non-integer value fails.
  std::uint64_t defaulted_u64(std::size_t index) {
    const OwnedValue* value = get(index);
    if (value == nullptr) return 0;
    const std::uint64_t* number = value->as_u64();
    if (number == nullptr) {
      fail();
      return 0;
    }
    return *number;
  }
  // One non-string element fails the whole list; missing or null gives nothing without failing.
  std::optional<std::vector<std::string>> optional_texts(std::size_t index) {
    const OwnedValue* value = get(index);
    if (value == nullptr || value->is_null()) return std::nullopt;
    std::vector<std::string> texts;
    const auto* array = value->as_array();
    if (array == nullptr) {
      fail();
      return std::nullopt;
    }
    for (const OwnedValue& element : *array) {
      if (element.as_string() == nullptr) {
        fail();
        return std::nullopt;
      }
      texts.push_back(*element.as_string());
    }
    return texts;
  }
  // A command as one text, as today's app-server sends it, or as the list of
  // its words (joined by spaces), as older ones did.
  std::optional<std::string> optional_command(std::size_t index) {
    // A list such as ["git", "status"] becomes "git status"; an empty list becomes an empty text,
    // and any other type fails through optional_texts.
    const OwnedValue* value = get(index);
    if (value != nullptr && value->as_string() != nullptr) return *value->as_string();
    const auto words = optional_texts(index);
    if (!words) return std::nullopt;
    std::string joined;
    for (const std::string& word : *words) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(word);
    }
    return joined;
  }
  // A record the shared readers know (items, statuses).
  template <class T>
  T required_record(std::size_t index) {
    // The value is written out as compact JSON and parsed into a fresh document so
    // decode_app_server can read it; a missing value or a failure at any step fails the reader and
    // returns a default T.
    const OwnedValue* value = get(index);
    if (value == nullptr) {
      fail();
      return T{};
    }
    auto text = base::json::to_string(*value, base::json::Style::Compact);
    if (!text.ok()) {
      fail();
      return T{};
    }
    base::json::Document document;
    auto root = document.parse(*text);
    if (!root.ok()) {
      fail();
      return T{};
    }
    auto record = decode_app_server<T>(*root);
    if (!record.ok()) {
      fail();
      return T{};
    }
    return std::move(*record);
  }

 private:
  const OwnedValue* record_;
  std::vector<std::string_view> keys_;
  bool ok_ = true;
};

void set_activity(CodexLiveOverlay& update, ConversationRunState run_state,
                  ConversationEventKind event_kind) {
  update.run_state = run_state;
  update.event_kind = event_kind;
}

// Missing counters read as 0.
struct TokenBreakdown {
  std::uint64_t total_tokens = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

std::optional<TokenBreakdown> read_breakdown(const OwnedValue* value) {
  // A null or absent breakdown fails the reader, so it gives nothing rather than zeros.
  RecordReader reader(value, {"totalTokens", "inputTokens", "cachedInputTokens", "outputTokens"});
  TokenBreakdown breakdown{reader.defaulted_u64(0), reader.defaulted_u64(1),
                           reader.defaulted_u64(2), reader.defaulted_u64(3)};
  if (!reader.ok()) return std::nullopt;
  return breakdown;
}

// "total" is the thread's running sum, whose input already holds the cached
// input; the context in use is what the last request read and wrote, so it
// comes from "last" alone, and without "last" nothing is said of it.
bool token_usage_update(RecordReader& params, CodexLiveOverlay& update) {
  // Field 1 of the params is "tokenUsage"; a missing usage record fails here and drops the whole
  // update.
  RecordReader usage(params.get(1), {"total", "last"});
  if (!usage.ok()) return false;
  const auto total = read_breakdown(usage.get(0));
  if (!total) return false;
  std::optional<TokenBreakdown> last;
  // A "last" that is missing or null leaves the context size unsaid; one that is present but
  // malformed drops the whole update.
  if (const OwnedValue* last_value = usage.get(1); last_value && !last_value->is_null()) {
    last = read_breakdown(last_value);
    if (!last) return false;
  }
  // The larger of the reported total and input plus output; e.g. total 0, input 1200, output 300
  // gives 1500. The sum saturates instead of wrapping.
  update.total_tokens =
      std::max(total->total_tokens, saturating_add(total->input_tokens, total->output_tokens));
  if (last) {
    const std::uint64_t context = saturating_add(last->input_tokens, last->output_tokens);
    // A zero context, e.g. last input 0 and output 0, is left unsaid rather than stored as 0.
    if (context > 0) update.context_tokens = context;
  }
  return true;
}

bool thread_started_update(const OwnedValue* thread, const base::OffsetDateTime& now,
                           CodexLiveOverlay& update) {
  // Every field is read before the single ok() check, so one bad field anywhere drops the whole
  // thread.
  RecordReader summary(thread, {"id", "preview", "createdAt", "status", "path", "cwd", "name",
                                "agentNickname", "agentRole"});
  update.thread_id = summary.required_text(0);
  const std::string preview = summary.defaulted_text(1);
  const std::int64_t created_at = summary.defaulted_i64(2);
  const auto status = summary.required_record<CodexThreadStatus>(3);
  const auto path = summary.optional_text(4);
  const auto cwd = summary.optional_text(5);
  const auto name = summary.optional_text(6);
  const auto nickname = summary.optional_text(7);
  const auto role = summary.optional_text(8);
  if (!summary.ok()) return false;
  // An explicit name wins; otherwise the preview is sanitized, which may leave no title at all.
  if (name) {
    update.title = name;
  } else {
    update.title = sanitize_title_candidate(preview);
  }
  if (cwd) update.cwd = std::filesystem::path(*cwd);
  if (path) update.transcript_path = std::filesystem::path(*path);
  update.created_at = thread_time(created_at, now);
  // Any nickname or role marks the thread as a subagent.
  update.kind = nickname || role ? SessionKind::Subagent : SessionKind::Root;
  const auto activity = activity_from_status_fields(status.type, status.active_flags);
  set_activity(update, activity.run_state, activity.event);
  return true;
}

void item_update(const CodexThreadItem& item, CodexLiveOverlay& update) {
  // A user message always means Running and Thinking; other types take their activity from
  // activity_from_item_kind, and those it does not map leave the run state unsaid.
  if (item.type == "userMessage") {
    set_activity(update, ConversationRunState::Running, ConversationEventKind::Thinking);
    update.latest_role = SessionMessageRole::User;
    update.last_message = user_input_text(item);
  } else if (auto activity = activity_from_item_kind(item.type, item.phase)) {
    set_activity(update, activity->run_state, activity->event);
  }
  const std::string& type = item.type;
  if (type == "agentMessage") {
    update.latest_role = SessionMessageRole::Assistant;
    update.last_message = item.text;
  } else if (type == "mcpToolCall" || type == "webSearch" || type == "dynamicToolCall" ||
             type == "collabAgentToolCall") {
    // The name falls back from tool to command to query, then to "Tool call" when all three are
    // absent.
    update.tool_name = item.tool ? item.tool : item.command ? item.command : item.query;
    if (!update.tool_name) update.tool_name = "Tool call";
    // Result summary first, then error summary, then the bare item status.
    if (item.result) {
      update.detail = json_summary(*item.result);
    } else if (item.error) {
      update.detail = json_summary(*item.error);
    } else {
      update.detail = item.status;
    }
    if (type == "collabAgentToolCall") {
      // A collaboration call names its sender as parent, and any receiver marks this thread as a
      // subagent.
      if (item.sender_thread_id) update.parent_thread_id = item.sender_thread_id;
      if (!item.receiver_thread_ids.empty()) update.kind = SessionKind::Subagent;
    }
  } else if (type == "commandExecution") {
    update.tool_name = item.command.value_or("Command");
    // Summarized output when present, otherwise the item status.
    update.detail = item.aggregated_output ? std::optional(summarize_text(*item.aggregated_output))
                                           : item.status;
  } else if (type == "fileChange") {
    update.tool_name = "Apply Patch";
    update.detail = summarize_file_changes(item.changes);
    // With no summarizable changes the item status stands in as detail.
    if (!update.detail) update.detail = item.status;
  } else if (type == "contextCompaction") {
    update.tool_name = "Compact Context";
    update.detail = "Context compacted";
  }
}

// The update of one message, or nothing when the message says nothing
// usable about a thread.
std::optional<CodexLiveOverlay> build_update(std::string_view method, const OwnedValue& params,
                                             const base::OffsetDateTime& now) {
  CodexLiveOverlay update;
  // Every update is stamped with the time of arrival, not with any time the message carries.
  update.updated_at = now;
  using Activity = std::pair<ConversationRunState, ConversationEventKind>;
  // Rows that read "threadId" alone.
  static const std::array<std::pair<std::string_view, Activity>, 10> kThreadIdRows = {{
      {"thread/compacted", {ConversationRunState::Running, ConversationEventKind::Thinking}},
      {"thread/closed", {ConversationRunState::Waiting, ConversationEventKind::Idle}},
      {"turn/started", {ConversationRunState::Running, ConversationEventKind::Thinking}},
      {"turn/completed", {ConversationRunState::Waiting, ConversationEventKind::Idle}},
      {"item/agentMessage/delta", {ConversationRunState::Running, ConversationEventKind::Thinking}},
      {"item/plan/delta", {ConversationRunState::Running, ConversationEventKind::Thinking}},
      {"item/reasoning/textDelta",
       {ConversationRunState::Running, ConversationEventKind::Thinking}},
      {"item/reasoning/summaryTextDelta",
       {ConversationRunState::Running, ConversationEventKind::Thinking}},
      {"item/commandExecution/outputDelta",
       {ConversationRunState::Running, ConversationEventKind::ToolCall}},
      {"item/mcpToolCall/progress",
       {ConversationRunState::Running, ConversationEventKind::ToolCall}},
  }};
  // Table rows are matched by exact method text; a thread id that is missing or not a string drops
  // the message, and no other params are checked.
  for (const auto& [row, activity] : kThreadIdRows) {
    if (row != method) continue;
    const OwnedValue* thread_id = params.find("threadId");
    if (thread_id == nullptr || thread_id->as_string() == nullptr) return std::nullopt;
    update.thread_id = *thread_id->as_string();
    set_activity(update, activity.first, activity.second);
    if (method == "thread/compacted") {
      update.tool_name = "Compact Context";
      update.detail = "Context compacted";
    } else if (method == "item/agentMessage/delta") {
      update.latest_role = SessionMessageRole::Assistant;
      // Only this delta's summary is kept as last message; an empty summary leaves the field
      // unsaid, so the stored message stays.
      if (const std::string* delta =
              params.find("delta") ? params.find("delta")->as_string() : nullptr) {
        std::string summary = summarize_text(*delta);
        if (!summary.empty()) update.last_message = std::move(summary);
      }
    }
    return update;
  }
  // Like the table rows, but the event is a file edit and the tool is named Apply Patch.
  if (method == "item/fileChange/outputDelta") {
    const OwnedValue* thread_id = params.find("threadId");
    if (thread_id == nullptr || thread_id->as_string() == nullptr) return std::nullopt;
    update.thread_id = *thread_id->as_string();
    set_activity(update, ConversationRunState::Running, ConversationEventKind::EditFileCall);
    update.tool_name = "Apply Patch";
    return update;
  }

  if (method == "thread/started") {
    RecordReader notification(&params, {"thread"});
    // A params record that is not an object or array, or lacks "thread", yields nothing.
    if (!notification.ok() || notification.get(0) == nullptr) return std::nullopt;
    if (!thread_started_update(notification.get(0), now, update)) return std::nullopt;
    return update;
  }
  if (method == "item/started" || method == "item/completed") {
    RecordReader notification(&params, {"threadId", "item"});
    update.thread_id = notification.required_text(0);
    const auto item = notification.required_record<CodexThreadItem>(1);
    if (!notification.ok()) return std::nullopt;
    item_update(item, update);
    // An item/started whose item maps to no activity still reads as Running; item/completed leaves
    // the run state unsaid in that case.
    if (method == "item/started" && !update.run_state) {
      update.run_state = ConversationRunState::Running;
    }
    return update;
  }
  if (method == "thread/name/updated") {
    RecordReader notification(&params, {"threadId", "threadName"});
    update.thread_id = notification.required_text(0);
    // A null or missing name leaves the title unsaid, so the stored title is not cleared.
    update.title = notification.optional_text(1);
    if (!notification.ok()) return std::nullopt;
    return update;
  }
  if (method == "thread/status/changed") {
    RecordReader notification(&params, {"threadId", "status"});
    update.thread_id = notification.required_text(0);
    const auto status = notification.required_record<CodexThreadStatus>(1);
    if (!notification.ok()) return std::nullopt;
    const auto activity = activity_from_status_fields(status.type, status.active_flags);
    set_activity(update, activity.run_state, activity.event);
    return update;
  }
  if (method == "thread/tokenUsage/updated") {
    RecordReader notification(&params, {"threadId", "tokenUsage"});
    update.thread_id = notification.required_text(0);
    // Either a bad thread id or bad usage drops the update.
    if (!notification.ok() || !token_usage_update(notification, update)) return std::nullopt;
    return update;
  }
  if (method == "item/commandExecution/requestApproval" ||
      method == "item/fileChange/requestApproval") {
    RecordReader notification(&params, {"threadId", "reason", "command"});
    update.thread_id = notification.required_text(0);
    update.detail = notification.optional_text(1);
    // The command is read even for file approvals, so a malformed one still drops the update.
    const auto command = notification.optional_command(2);
    if (!notification.ok()) return std::nullopt;
    set_activity(update, ConversationRunState::NeedingUser, ConversationEventKind::Idle);
    if (method == "item/fileChange/requestApproval") {
      update.tool_name = "Apply Patch";
    } else if (command && !command->empty()) {
      update.tool_name = summarize_text(*command);
    } else {
      update.tool_name = "Command";
    }
    return update;
  }
  if (method == "item/tool/requestUserInput") {
    RecordReader notification(&params, {"threadId", "prompt"});
    update.thread_id = notification.required_text(0);
    update.detail = notification.optional_text(1);
    if (!notification.ok()) return std::nullopt;
    set_activity(update, ConversationRunState::NeedingUser, ConversationEventKind::Idle);
    update.tool_name = "Request User Input";
    return update;
  }
  // Any other method, including unknown ones, makes no update.
  return std::nullopt;
}

}  // namespace

bool status_forces_refresh(const OwnedValue* status) {
  // A missing status forces a refresh.
  if (status == nullptr) return true;
  if (const OwnedValue* flags = status->find("activeFlags")) {
    if (const auto* list = flags->as_array()) {
      for (const OwnedValue& flag : *list) {
        // Either waiting flag forces, whatever the type.
        if (is_text(&flag, "waitingOnUserInput") || is_text(&flag, "waitingOnApproval")) {
          return true;
        }
      }
    }
  }
  // Otherwise only an "active" type avoids forcing; e.g. {"type":"idle"} forces,
  // {"type":"active","activeFlags":[]} does not. A flags field that is not an array is ignored.
  return !is_text(status->find("type"), "active");
}

bool item_is_user_message(const OwnedValue* item) {
  return item && is_text(item->find("type"), "userMessage");
}

bool notification_forces_refresh(const OwnedValue& message) {
  const OwnedValue* method_value = message.find("method");
  const std::string* method = method_value ? method_value->as_string() : nullptr;
  // A message without a string method never forces.
  if (method == nullptr) return false;
  static constexpr std::array<std::string_view, 5> kAlwaysForcing = {
      "thread/closed", "turn/completed", "item/tool/requestUserInput",
      "item/fileChange/requestApproval", "item/commandExecution/requestApproval"};
  if (std::find(kAlwaysForcing.begin(), kAlwaysForcing.end(), *method) != kAlwaysForcing.end()) {
    return true;
  }
  if (*method == "item/started" || *method == "item/completed") {
    // Item notifications force only for user messages, checked from the raw item's type.
    return item_is_user_message(param(message, "item"));
  }
  if (*method == "thread/status/changed") {
    const OwnedValue* status = param(message, "status");
    // Without a status nothing is known to force.
    return status != nullptr && status_forces_refresh(status);
  }
  return false;
}

std::optional<CodexLiveOverlay> overlay_update_of(const OwnedValue& message,
                                                  const base::OffsetDateTime& now) {
  const OwnedValue* method = message.find("method");
  if (method == nullptr || method->as_string() == nullptr) return std::nullopt;
  // Never destroyed: the app-server's reader thread may still read a
  // message while the process exits.
  static const auto* const no_params = new OwnedValue();
  const OwnedValue* params = message.find("params");
  // A message without params still reaches build_update with an empty value, so each method's own
  // reading decides whether that is enough.
  return build_update(*method->as_string(), params ? *params : *no_params, now);
}

}  // namespace tracking::codex
