/*
 * Decodes one JSON line of a Claude Code transcript into a RawClaudeLine. decode_claude_line
 * parses the line into the caller's document, optionally keeping only the members listed in the
 * Keep tables. It then walks the top-level record with read_record over kLineShape, and the nested
 * message, usage, snapshot and content block readers follow the same field-table pattern. Text
 * fields are string views, while data, tool_use_result and tool-result content are json::Values,
 * all taken from the parsed document. Each field table's order gives the indexes that its reader's
 * callback switches on, so a table and its callback must change together.
 */
#include "tracking/claude/transcript.hpp"

#include <array>

#include "base/json/read.hpp"

namespace tracking::claude::transcript {
namespace {

namespace json = base::json;
using json::Presence;

// Both overloads refuse any value that is not a string with the reader's type error; the first
// fills an optional field, the second a required view.
base::Status read_text(json::Value value, std::optional<std::string_view>& out) {
  if (!value.is_string()) return value.invalid_type("a string");
  out = value.as_string();
  return {};
}

base::Status read_text(json::Value value, std::string_view& out) {
  if (!value.is_string()) return value.invalid_type("a string");
  out = value.as_string();
  return {};
}

// Usage: every count may be missing (0), but a null count is refused like
// any other value that is no unsigned integer.
constexpr json::Field kUsageFields[] = {
    {"input_tokens", Presence::Defaulted},
    {"cache_creation_input_tokens", Presence::Defaulted},
    {"output_tokens", Presence::Defaulted},
    {"cache_read_input_tokens", Presence::Defaulted},
};
constexpr json::RecordShape kUsageShape{"struct RawUsage", kUsageFields, json::ShortArray::Missing};

base::Status read_usage(json::Value value, RawUsage& out) {
  // These pointers are indexed by field number, so their order must stay that of kUsageFields.
  // Each count is read as an unsigned integer straight into the output.
  std::array<std::uint64_t*, 4> counts{&out.input_tokens, &out.cache_creation_input_tokens,
                                       &out.output_tokens, &out.cache_read_input_tokens};
  return json::read_record(value, kUsageShape, [&](std::size_t field, json::Value v) {
    return json::from_json(v, *counts[field]);
  });
}

constexpr json::Field kSnapshotFields[] = {{"timestamp", Presence::Optional}};
constexpr json::RecordShape kSnapshotShape{"struct RawSnapshotRecord", kSnapshotFields,
                                           json::ShortArray::Missing};

base::Status read_snapshot(json::Value value, RawSnapshotRecord& out) {
  // The shape has a single field, so the field index is ignored.
  return json::read_record(value, kSnapshotShape,
                           [&](std::size_t, json::Value v) { return read_text(v, out.timestamp); });
}

constexpr std::string_view kBlockExpecting = "internally tagged enum RawContentBlock";

// An unknown tag is not an error. The block is kept as Unknown and no other member is checked, so
// a new block type does not fail the line.
ContentBlockKind kind_for_tag(std::string_view tag) {
  if (tag == "text") return ContentBlockKind::Text;
  if (tag == "thinking") return ContentBlockKind::Thinking;
  if (tag == "tool_use") return ContentBlockKind::ToolUse;
  if (tag == "tool_result") return ContentBlockKind::ToolResult;
  return ContentBlockKind::Unknown;
}

base::Status read_content_block(json::Value value, RawContentBlock& out) {
  if (!value.is_object()) return value.invalid_type(kBlockExpecting);
  // The tag may follow the members it decides about, so find it first.
  std::optional<json::Value> tag;
  for (json::Member member : value.members()) {
    if (member.key != "type") continue;
    // A repeated "type" is refused at its second key, and a missing one after the object, before
    // any other member is looked at.
    if (tag) return member.key_value().error("duplicate field `type`");
    tag = member.value();
  }
  if (!tag) return value.error_after("missing field `type`");
  if (!tag->is_string()) return tag->invalid_type("variant identifier");
  out.kind = kind_for_tag(tag->as_string());

  switch (out.kind) {
    case ContentBlockKind::Text:
    case ContentBlockKind::ToolUse: {
      // A text block requires "text" and a tool_use block requires "name", each read as a string.
      // A repeat of the required member is refused, and every other member is ignored.
      const std::string_view key = out.kind == ContentBlockKind::Text ? "text" : "name";
      std::string_view& target = out.kind == ContentBlockKind::Text ? out.text : out.name;
      bool seen = false;
      for (json::Member member : value.members()) {
        if (member.key != key) continue;
        if (seen) return member.key_value().error(fmt::format("duplicate field `{}`", key));
        seen = true;
        TRY_STATUS(read_text(member.value(), target));
      }
      if (!seen) return value.error_after(fmt::format("missing field `{}`", key));
      return {};
    }
    case ContentBlockKind::ToolResult: {
      bool seen_content = false;
      bool seen_error = false;
      for (json::Member member : value.members()) {
        // Both members of a tool_result are optional. A null content leaves out.content unset, and
        // a null is_error keeps the default. An is_error that is not a boolean is refused, while
        // content of any other type is kept as a raw value.
        if (member.key == "content") {
          if (seen_content) return member.key_value().error("duplicate field `content`");
          seen_content = true;
          const json::Value content = member.value();
          if (!content.is_null()) out.content = content;
        } else if (member.key == "is_error") {
          if (seen_error) return member.key_value().error("duplicate field `is_error`");
          seen_error = true;
          const json::Value flag = member.value();
          if (flag.is_null()) continue;
          if (!flag.is_bool()) return flag.invalid_type("a boolean");
          out.is_error = flag.as_bool();
        }
      }
      return {};
    }
    // Thinking and unknown blocks keep only their kind.
    case ContentBlockKind::Thinking:
    case ContentBlockKind::Unknown:
      return {};
  }
  return {};
}

base::Status read_content(json::Value value, std::optional<std::vector<RawContentBlock>>& out) {
  // The optional is engaged before the value is checked, so a failing read still leaves an
  // engaged, possibly partial, vector behind.
  std::vector<RawContentBlock>& blocks = out.emplace();
  if (value.is_string()) {
    // A typed prompt: the whole string is the message's one text block.
    RawContentBlock block;
    block.kind = ContentBlockKind::Text;
    // For example, "content":"hi" gives one Text block whose text is "hi".
    block.text = value.as_string();
    blocks.push_back(block);
    return {};
  }
  if (!value.is_array()) return value.invalid_type("a sequence");
  // Each element must be an object with a string tag, and the first bad element fails the whole
  // content.
  blocks.reserve(value.size());
  for (json::Value element : value.elements()) {
    RawContentBlock block;
    TRY_STATUS(read_content_block(element, block));
    blocks.push_back(block);
  }
  return {};
}

constexpr json::Field kMessageFields[] = {
    {"content", Presence::Optional},
    {"usage", Presence::Optional},
    {"stop_reason", Presence::Optional, "stopReason"},
    {"id", Presence::Optional},
};
constexpr json::RecordShape kMessageShape{"struct RawClaudeMessage", kMessageFields,
                                          json::ShortArray::Missing};

base::Status read_message(json::Value value, RawClaudeMessage& out) {
  return json::read_record(value, kMessageShape, [&](std::size_t field, json::Value v) {
    switch (field) {
      case 0:
        return read_content(v, out.content);
      case 1:
        // The usage is engaged before it is read, so a failure leaves a partly read usage in
        // place.
        return read_usage(v, out.usage.emplace());
      case 2:
        // Field 2 is stop_reason, which the table also accepts under the key stopReason; the
        // default case is field 3, id.
        return read_text(v, out.stop_reason);
      default:
        return read_text(v, out.id);
    }
  });
}

// The order of this table fixes the field numbers used by the callback and by the texts table in
// decode_claude_line.
constexpr json::Field kLineFields[] = {
    {"type", Presence::Optional},
    {"timestamp", Presence::Optional},
    {"sessionId", Presence::Optional},
    {"parentSessionId", Presence::Optional},
    {"cwd", Presence::Optional},
    {"slug", Presence::Optional},
    {"aiTitle", Presence::Optional},
    {"customTitle", Presence::Optional},
    {"lastPrompt", Presence::Optional},
    {"operation", Presence::Optional},
    {"data", Presence::Optional},
    {"message", Presence::Optional},
    {"toolUseResult", Presence::Optional},
    {"snapshot", Presence::Optional},
    {"stop_reason", Presence::Optional, "stopReason"},
    {"requestId", Presence::Optional},
    {"subtype", Presence::Optional},
    {"isMeta", Presence::Optional},
    {"isCompactSummary", Presence::Optional},
    {"isSidechain", Presence::Optional},
};
constexpr json::RecordShape kLineShape{"struct RawClaudeLine", kLineFields,
                                       json::ShortArray::Missing};

// What the readers above take of a line; the rest (tool inputs, thinking
// signatures, file contents in tool results, progress payloads) is checked
// and left unbuilt. Every key of the shapes is here, aliases included.
constexpr json::KeptMember kTextMember[] = {{"text"}};
// An array whose first element with a "text" is its text.
constexpr json::Keep kTextElement{true, kTextMember};
constexpr json::Keep kTexts{false, {}, &kTextElement};
constexpr json::KeptMember kBlockMembers[] = {
    {"type"}, {"text"}, {"name"}, {"content", &kTexts}, {"is_error"},
};
constexpr json::Keep kBlock{true, kBlockMembers};
constexpr json::Keep kBlocks{false, {}, &kBlock};
constexpr json::KeptMember kUsageMembers[] = {
    {"input_tokens"},
    {"cache_creation_input_tokens"},
    {"output_tokens"},
    {"cache_read_input_tokens"},
};
constexpr json::Keep kUsage{true, kUsageMembers};
// Both spellings of the stop reason are kept, because the message shape reads either one.
constexpr json::KeptMember kMessageMembers[] = {
    {"content", &kBlocks}, {"usage", &kUsage}, {"stop_reason"}, {"stopReason"}, {"id"},
};
constexpr json::Keep kMessage{true, kMessageMembers};
constexpr json::KeptMember kFilePathMember[] = {{"filePath"}};
constexpr json::Keep kFile{true, kFilePathMember};
constexpr json::KeptMember kToolUseResultMembers[] = {
    {"file", &kFile},
    {"stdout"},
    {"stderr"},
};
// For toolUseResult, the kept members are file (only its filePath), stdout and stderr, with array
// elements kept as in kTextElement.
constexpr json::Keep kToolUseResult{true, kToolUseResultMembers, &kTextElement};
constexpr json::KeptMember kTypeMember[] = {{"type"}};
constexpr json::Keep kData{true, kTypeMember};
constexpr json::KeptMember kTimestampMember[] = {{"timestamp"}};
constexpr json::Keep kSnapshot{true, kTimestampMember};
// This list must hold every key of kLineFields, aliases too. A key left out here would not reach
// the reader when decoding with WhatIsRead.
constexpr json::KeptMember kLineMembers[] = {
    {"type"},
    {"timestamp"},
    {"sessionId"},
    {"parentSessionId"},
    {"cwd"},
    {"slug"},
    {"aiTitle"},
    {"customTitle"},
    {"lastPrompt"},
    {"operation"},
    {"data", &kData},
    {"message", &kMessage},
    {"toolUseResult", &kToolUseResult},
    {"snapshot", &kSnapshot},
    {"stop_reason"},
    {"stopReason"},
    {"requestId"},
    {"subtype"},
    {"isMeta"},
    {"isCompactSummary"},
    {"isSidechain"},
};
constexpr json::Keep kLine{true, kLineMembers};

}  // namespace

base::Result<RawClaudeLine> decode_claude_line(json::Document& document, std::string_view line,
                                               LineDecoding decoding) {
  json::ParseOptions options;
  // Only WhatIsRead prunes the parse with kLine; any other decoding builds the whole line.
  if (decoding == LineDecoding::WhatIsRead) options.keep = &kLine;
  const json::Value root = TRY(document.parse(line, options));
  RawClaudeLine out;
  // Indexed by field number. Slots 10 to 13 are read as values or records in the switch, and the
  // flags, fields 17 to 19, lie past the end. Every other field is a text read through the default
  // case, so adding a field means updating this table, kLineFields and the switch together.
  std::array<std::optional<std::string_view>*, 17> texts{
      &out.type,        &out.timestamp, &out.session_id,  &out.parent_session_id,
      &out.cwd,         &out.slug,      &out.ai_title,    &out.custom_title,
      &out.last_prompt, &out.operation, nullptr,          nullptr,
      nullptr,          nullptr,        &out.stop_reason, &out.request_id,
      &out.subtype};
  TRY_STATUS(json::read_record(root, kLineShape, [&](std::size_t field, json::Value v) {
    switch (field) {
      case 10:
        // data and toolUseResult are kept as raw values without checking their type.
        out.data = v;
        return base::Status{};
      case 11:
        return read_message(v, out.message.emplace());
      case 12:
        out.tool_use_result = v;
        return base::Status{};
      case 13:
        return read_snapshot(v, out.snapshot.emplace());
      case 17:
        // Each of the three flags counts only when it is the boolean true. Any other value, of any
        // type, is taken as false rather than refused, unlike is_error in a tool_result block.
        out.is_meta = v.is_bool() && v.as_bool();
        return base::Status{};
      case 18:
        out.is_compact_summary = v.is_bool() && v.as_bool();
        return base::Status{};
      case 19:
        out.is_sidechain = v.is_bool() && v.as_bool();
        return base::Status{};
      default:
        return read_text(v, *texts[field]);
    }
  }));
  return out;
}

}  // namespace tracking::claude::transcript
