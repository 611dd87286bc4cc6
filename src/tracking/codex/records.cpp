/*
 * Turns app-server JSON into the Codex records, plus lines of the session index file. Each struct
 * is read through a table of named fields. A thread item is read by the table that matches its
 * "type" string, and a turn keeps only the items that decode. decode_app_server looks for repeated
 * keys first. When it finds one, it rebuilds the value from a sorted owned copy before reading,
 * while decode_session_index_line refuses such a line outright. user_input_text then flattens a
 * user message item's content into one string.
 */
#include "tracking/codex/records.hpp"

#include <algorithm>
#include <array>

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

// The fields of each item type the program reads, as the app-server
// declares them; every field may be missing.
template <auto Member>
json::RecordField<CodexThreadItem> item_field(std::string_view name,
                                              Presence presence = kDefaulted) {
  // Only the defaulted presence differs from json::field, so the per-type tables below need to
  // name kOptional alone.
  return json::field<Member>(name, presence);
}

const json::Record<CodexThreadItem, 1> kUserMessageItem{
    "struct UserMessage", {{item_field<&CodexThreadItem::content>("content")}}};
const json::Record<CodexThreadItem, 2> kAgentMessageItem{
    "struct AgentMessage",
    {{item_field<&CodexThreadItem::text>("text"),
      item_field<&CodexThreadItem::phase>("phase", kOptional)}}};
const json::Record<CodexThreadItem, 1> kPlanItem{"struct Plan",
                                                 {{item_field<&CodexThreadItem::text>("text")}}};
const json::Record<CodexThreadItem, 2> kReasoningItem{
    "struct Reasoning",
    {{item_field<&CodexThreadItem::summary>("summary"),
      item_field<&CodexThreadItem::reasoning_content>("content")}}};
const json::Record<CodexThreadItem, 3> kCommandExecutionItem{
    "struct CommandExecution",
    {{item_field<&CodexThreadItem::command>("command", kOptional),
      item_field<&CodexThreadItem::status>("status", kOptional),
      item_field<&CodexThreadItem::aggregated_output>("aggregatedOutput", kOptional)}}};
const json::Record<CodexThreadItem, 2> kFileChangeItem{
    "struct FileChange",
    {{item_field<&CodexThreadItem::changes>("changes"),
      item_field<&CodexThreadItem::status>("status", kOptional)}}};
const json::Record<CodexThreadItem, 4> kMcpToolCallItem{
    "struct McpToolCall",
    {{item_field<&CodexThreadItem::tool>("tool", kOptional),
      item_field<&CodexThreadItem::status>("status", kOptional),
      item_field<&CodexThreadItem::result>("result", kOptional),
      item_field<&CodexThreadItem::error>("error", kOptional)}}};
const json::Record<CodexThreadItem, 2> kDynamicToolCallItem{
    "struct DynamicToolCall",
    {{item_field<&CodexThreadItem::tool>("tool", kOptional),
      item_field<&CodexThreadItem::status>("status", kOptional)}}};
const json::Record<CodexThreadItem, 5> kCollabAgentToolCallItem{
    "struct CollabAgentToolCall",
    {{item_field<&CodexThreadItem::tool>("tool", kOptional),
      item_field<&CodexThreadItem::status>("status", kOptional),
      item_field<&CodexThreadItem::prompt>("prompt", kOptional),
      item_field<&CodexThreadItem::receiver_thread_ids>("receiverThreadIds"),
      item_field<&CodexThreadItem::sender_thread_id>("senderThreadId", kOptional)}}};
const json::Record<CodexThreadItem, 1> kWebSearchItem{
    "struct WebSearch", {{item_field<&CodexThreadItem::query>("query", kOptional)}}};

// Pairs an item's "type" string with the reader of that type's table. from_json for an item
// searches these pairs in order and takes the first match.
struct ItemShape {
  std::string_view type;
  base::Status (*read)(json::Value value, CodexThreadItem& out);
};

// Reads an item by the record of its type.
template <const auto& kRecord>
base::Status read_as(json::Value value, CodexThreadItem& out) {
  // Fixing the record as a template argument turns each reader into a plain function, which fits
  // ItemShape::read's pointer.
  return kRecord.read(value, out);
}

// An item whose type is not listed here still decodes, carrying its type and nothing else (see
// from_json for CodexThreadItem below).
const std::array<ItemShape, 10> kItemShapes = {{
    {"userMessage", read_as<kUserMessageItem>},
    {"agentMessage", read_as<kAgentMessageItem>},
    {"plan", read_as<kPlanItem>},
    {"reasoning", read_as<kReasoningItem>},
    {"commandExecution", read_as<kCommandExecutionItem>},
    {"fileChange", read_as<kFileChangeItem>},
    {"mcpToolCall", read_as<kMcpToolCallItem>},
    {"dynamicToolCall", read_as<kDynamicToolCallItem>},
    {"collabAgentToolCall", read_as<kCollabAgentToolCallItem>},
    {"webSearch", read_as<kWebSearchItem>},
}};

// A turn's items: each object read by its type's shape, anything else
// skipped.
base::Status read_turn_items(json::Value value, CodexTurn& out) {
  // A non-array "items" fails the whole turn, while a bad element inside the array only drops that
  // element.
  if (!value.is_array()) return value.invalid_type("a sequence");
  // `out` may hold items from an earlier read, and they must not survive into this one.
  out.items.clear();
  out.items.reserve(value.size());
  for (json::Value element : value.elements()) {
    CodexThreadItem item;
    // Decoding an item fails only when the element is not an object. So [{...}, 5, {...}] keeps
    // two items, including any of unknown or malformed type.
    if (from_json(element, item).ok()) out.items.push_back(std::move(item));
  }
  return base::ok();
}

const json::Record<CodexTurnError, 1> kTurnErrorRecord{
    "struct TurnError",
    {{json::field<&CodexTurnError::message>("message")}},
    json::ShortArray::Missing};

const json::Record<CodexTurn, 3> kTurnRecord{
    "struct Turn",
    {{json::RecordField<CodexTurn>{json::Field{"items", kDefaulted}, read_turn_items, nullptr},
      json::field<&CodexTurn::status>("status"),
      json::field<&CodexTurn::error>("error", kOptional)}},
    json::ShortArray::Missing};

// The first ten fields of a thread, shared by the thread and its summary.
template <class T>
std::array<json::RecordField<T>, 10> thread_header_fields() {
  // Index order here fixes the first ten slots of both tables, and thread_fields relies on it.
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

// The array size must match the 11 of kThreadRecord. The header fills slots 0 to 9 and "turns"
// takes slot 10.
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

// Keys here are snake_case ("thread_name"), unlike the camelCase of the app-server tables above.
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
  // A non-object is the only input that fails. Every object yields an item.
  if (!value.is_object()) return value.invalid_type("struct ThreadItem");
  // Building a fresh item, not reusing `out`, keeps fields of an earlier item from leaking in.
  CodexThreadItem item;
  for (json::Member member : value.members()) {
    // Of a repeated key the last counts, as in the app-server's own maps.
    if (member.key == "type" && member.value().is_string()) {
      item.type = std::string(member.value().as_string());
    }
  }
  const auto shape = std::find_if(kItemShapes.begin(), kItemShapes.end(),
                                  [&](const ItemShape& s) { return s.type == item.type; });
  if (shape != kItemShapes.end()) {
    // The typed read fills a copy. If it fails, the item falls back to its type alone rather than
    // holding fields that were only partly read, and the result is still ok.
    CodexThreadItem read = item;
    if (shape->read(value, read).ok()) item = std::move(read);
  }
  out = std::move(item);
  return base::ok();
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

// Searches depth-first, comparing keys within one object only. A member's key is checked before
// its value is searched, so for {"a":{"b":1,"b":2},"a":3} it returns the inner "b", not the outer
// "a". An object with k members costs up to k*k/2 key comparisons.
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
  // The common case reads straight from the parsed value with no copy.
  if (!first_repeated_key(value)) return json::read<T>(value);
  // Rare: rebuild the value with the last of each repeated key and read that.
  json::OwnedValue owned = json::OwnedValue::from(value);
  // The rebuilt value is written out as compact text and parsed anew into a local document. A
  // failure in writing or in parsing ends the decode with that error.
  owned.sort_keys();
  const std::string text = TRY(json::to_string(owned, json::Style::Compact));
  json::Document document;
  const json::Value rebuilt = TRY(document.parse(text));
  return json::read<T>(rebuilt);
}

// Only these seven types can be decoded through decode_app_server from other files, because the
// template body lives here.
template base::Result<CodexThread> decode_app_server(json::Value);
template base::Result<CodexThreadSummary> decode_app_server(json::Value);
template base::Result<CodexConversationSummary> decode_app_server(json::Value);
template base::Result<CodexThreadItem> decode_app_server(json::Value);
template base::Result<CodexTurn> decode_app_server(json::Value);
template base::Result<CodexThreadStatus> decode_app_server(json::Value);
template base::Result<std::vector<CodexThreadSummary>> decode_app_server(json::Value);

// Unlike decode_app_server, a repeated key anywhere in the line fails it with "duplicate field
// `<key>`", so the caller decides what to do with such a line.
base::Result<SessionIndexRecord> decode_session_index_line(std::string_view line) {
  json::Document document;
  const json::Value root = TRY(document.parse(line));
  if (const auto repeated = first_repeated_key(root)) {
    return repeated->key_value().error_after(fmt::format("duplicate field `{}`", repeated->key));
  }
  return json::read<SessionIndexRecord>(root);
}

// Joins the "text" parts with single spaces and skips other parts and text parts with no text.
// [text "a", image, text "b"] gives "a b", and no text parts give "". The flag rather than an
// empty check means [text "", text "b"] gives " b".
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
