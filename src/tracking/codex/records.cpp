#include "tracking/codex/records.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace tracking::codex {
namespace {

namespace json = base::json;
using json::Presence;

constexpr Presence kDefaulted = Presence::Defaulted;
constexpr Presence kOptional = Presence::Optional;

const json::Record<CodexThreadStatus, 2> kStatusRecord{
    "struct ThreadStatus",
    {{json::field<&CodexThreadStatus::type>("type", kDefaulted),
      json::field<&CodexThreadStatus::active_flags>("activeFlags", kDefaulted)}},
    json::ShortArray::Missing};

const json::Record<CodexUserInput, 2> kUserInputRecord{
    "struct UserInput",
    {{json::field<&CodexUserInput::type>("type", kDefaulted),
      json::field<&CodexUserInput::text>("text", kOptional)}},
    json::ShortArray::Missing};

const json::Record<CodexFileUpdateChange, 1> kFileChangeRecord{
    "struct FileUpdateChange",
    {{json::field<&CodexFileUpdateChange::path>("path", kDefaulted)}},
    json::ShortArray::Missing};

const json::Record<CodexThreadItem, 16> kItemRecord{
    "struct ThreadItem",
    {{
        json::field<&CodexThreadItem::type>("type", kDefaulted),
        json::field<&CodexThreadItem::text>("text", kDefaulted),
        json::field<&CodexThreadItem::phase>("phase", kOptional),
        json::field<&CodexThreadItem::content>("content", kDefaulted),
        json::field<&CodexThreadItem::aggregated_output>("aggregatedOutput", kOptional),
        json::field<&CodexThreadItem::changes>("changes", kDefaulted),
        json::field<&CodexThreadItem::status>("status", kOptional),
        json::field<&CodexThreadItem::tool>("tool", kOptional),
        json::field<&CodexThreadItem::command>("command", kOptional),
        json::field<&CodexThreadItem::query>("query", kOptional),
        json::field<&CodexThreadItem::result>("result", kOptional),
        json::field<&CodexThreadItem::error>("error", kOptional),
        json::field<&CodexThreadItem::summary>("summary", kDefaulted),
        json::field<&CodexThreadItem::prompt>("prompt", kOptional),
        json::field<&CodexThreadItem::receiver_thread_ids>("receiverThreadIds", kDefaulted),
        json::field<&CodexThreadItem::sender_thread_id>("senderThreadId", kOptional),
    }},
    json::ShortArray::Missing};

const json::Record<CodexTurnError, 1> kTurnErrorRecord{
    "struct TurnError",
    {{json::field<&CodexTurnError::message>("message")}},
    json::ShortArray::Missing};

const json::Record<CodexTurn, 3> kTurnRecord{"struct Turn",
                                             {{json::field<&CodexTurn::items>("items", kDefaulted),
                                               json::field<&CodexTurn::status>("status"),
                                               json::field<&CodexTurn::error>("error", kOptional)}},
                                             json::ShortArray::Missing};

// The first ten fields of a thread, shared by the thread and its summary.
template <class T>
std::array<json::RecordField<T>, 10> thread_header_fields() {
  return {{
      json::field<&T::id>("id"),
      json::field<&T::preview>("preview", kDefaulted),
      json::field<&T::created_at>("createdAt", kDefaulted),
      json::field<&T::updated_at>("updatedAt", kDefaulted),
      json::field<&T::status>("status", kDefaulted),
      json::field<&T::path>("path", kOptional),
      json::field<&T::cwd>("cwd", kOptional),
      json::field<&T::name>("name", kOptional),
      json::field<&T::agent_nickname>("agentNickname", kOptional),
      json::field<&T::agent_role>("agentRole", kOptional),
  }};
}

std::array<json::RecordField<CodexThread>, 11> thread_fields() {
  const auto header = thread_header_fields<CodexThread>();
  std::array<json::RecordField<CodexThread>, 11> fields{};
  std::copy(header.begin(), header.end(), fields.begin());
  fields[10] = json::field<&CodexThread::turns>("turns", kDefaulted);
  return fields;
}

const json::Record<CodexThreadSummary, 10> kThreadSummaryRecord{
    "struct ThreadSummary", thread_header_fields<CodexThreadSummary>(), json::ShortArray::Missing};

const json::Record<CodexThread, 11> kThreadRecord{"struct Thread", thread_fields(),
                                                  json::ShortArray::Missing};

const json::Record<CodexConversationSummary, 6> kConversationSummaryRecord{
    "struct ConversationSummary",
    {{
        json::field<&CodexConversationSummary::conversation_id>("conversationId"),
        json::field<&CodexConversationSummary::path>("path", kOptional),
        json::field<&CodexConversationSummary::preview>("preview", kDefaulted),
        json::field<&CodexConversationSummary::timestamp>("timestamp", kOptional),
        json::field<&CodexConversationSummary::updated_at>("updatedAt", kOptional),
        json::field<&CodexConversationSummary::cwd>("cwd", kOptional),
    }},
    json::ShortArray::Missing};

const json::Record<SessionIndexRecord, 2> kSessionIndexRecord{
    "struct SessionIndexEntry",
    {{json::field<&SessionIndexRecord::id>("id"),
      json::field<&SessionIndexRecord::thread_name>("thread_name", kOptional)}},
    json::ShortArray::Missing};

}  // namespace

base::Status from_json(json::Value value, CodexThreadStatus& out) {
  return kStatusRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexUserInput& out) {
  return kUserInputRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexFileUpdateChange& out) {
  return kFileChangeRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexThreadItem& out) {
  return kItemRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexTurnError& out) {
  return kTurnErrorRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexTurn& out) { return kTurnRecord.read(value, out); }
base::Status from_json(json::Value value, CodexThreadSummary& out) {
  return kThreadSummaryRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexThread& out) {
  return kThreadRecord.read(value, out);
}
base::Status from_json(json::Value value, CodexConversationSummary& out) {
  return kConversationSummaryRecord.read(value, out);
}
base::Status from_json(json::Value value, SessionIndexRecord& out) {
  return kSessionIndexRecord.read(value, out);
}

std::optional<json::Member> first_repeated_key(json::Value value) {
  if (value.is_array()) {
    for (json::Value element : value.elements()) {
      if (auto repeated = first_repeated_key(element)) return repeated;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  std::vector<std::string_view> keys;
  keys.reserve(value.size());
  for (json::Member member : value.members()) {
    if (std::find(keys.begin(), keys.end(), member.key) != keys.end()) return member;
    keys.push_back(member.key);
    if (auto repeated = first_repeated_key(member.value())) return repeated;
  }
  return std::nullopt;
}

template <class T>
base::Result<T> decode_app_server(json::Value value) {
  if (!first_repeated_key(value)) return json::read<T>(value);
  // Rare: rebuild the value with the last of each repeated key and read that.
  json::OwnedValue owned = json::OwnedValue::from(value);
  owned.sort_keys();
  const std::string text = TRY(json::to_string(owned, json::Style::Compact));
  json::Document document;
  const json::Value rebuilt = TRY(document.parse(text));
  return json::read<T>(rebuilt);
}

template base::Result<CodexThread> decode_app_server(json::Value);
template base::Result<CodexThreadSummary> decode_app_server(json::Value);
template base::Result<CodexConversationSummary> decode_app_server(json::Value);
template base::Result<CodexThreadItem> decode_app_server(json::Value);
template base::Result<CodexTurn> decode_app_server(json::Value);
template base::Result<CodexThreadStatus> decode_app_server(json::Value);
template base::Result<std::vector<CodexThreadSummary>> decode_app_server(json::Value);

base::Result<SessionIndexRecord> decode_session_index_line(std::string_view line) {
  json::Document document;
  const json::Value root = TRY(document.parse(line));
  if (const auto repeated = first_repeated_key(root)) {
    return repeated->key_value().error_after(fmt::format("duplicate field `{}`", repeated->key));
  }
  return json::read<SessionIndexRecord>(root);
}

std::string user_input_text(const CodexThreadItem& item) {
  std::string text;
  bool first = true;
  for (const CodexUserInput& part : item.content) {
    if (part.type != "text" || !part.text) continue;
    if (!first) text.push_back(' ');
    text.append(*part.text);
    first = false;
  }
  return text;
}

}  // namespace tracking::codex
