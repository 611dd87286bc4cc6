/*
 * Reads the body Claude Code sends with a hook event into a HookPayload. kRecord names each
 * field's snake_case key and, for most, a camelCase alias; both readers parse with kPayload, so
 * members outside the listed keys are checked but not built. read_hook_payload fails on any
 * problem, while read_hook_body fails only on text that is no JSON and gives nothing for JSON that
 * is no payload.
 */
#include "tracking/claude/hook_payload.hpp"

#include "base/json/read.hpp"
#include "base/json/record.hpp"

namespace tracking::claude::hooks {
namespace {

namespace json = base::json;
using json::Presence;

// The count, 11, is the number of fields listed, and their order is the order of values in the
// array form.
const json::Record<HookPayload, 11> kRecord{
    "struct HookPayload",
    {{
        json::field<&HookPayload::hook_event_name>("hook_event_name", Presence::Required,
                                                   "hookEventName"),
        json::field<&HookPayload::session_id>("session_id", Presence::Optional, "sessionId"),
        json::field<&HookPayload::agent_id>("agent_id", Presence::Optional, "agentId"),
        json::field<&HookPayload::parent_session_id>("parent_session_id", Presence::Optional,
                                                     "parentSessionId"),
        json::field<&HookPayload::is_sidechain>("is_sidechain", Presence::Optional, "isSidechain"),
        json::field<&HookPayload::notification_type>("notification_type", Presence::Optional,
                                                     "notificationType"),
        json::field<&HookPayload::tool_name>("tool_name", Presence::Optional, "toolName"),
        json::field<&HookPayload::cwd>("cwd", Presence::Optional),
        json::field<&HookPayload::transcript_path>("transcript_path", Presence::Optional,
                                                   "transcriptPath"),
        json::field<&HookPayload::timestamp>("timestamp", Presence::Optional),
        json::field<&HookPayload::last_assistant_message>(
            "last_assistant_message", Presence::Optional, "lastAssistantMessage"),
    }},
    // Trailing fields may be left off; the event name, first, may not.
    json::ShortArray::Missing};

// A body can hold megabytes of tool input and output that no field reads:
// they are checked and left unbuilt. Every key of the record is here.
constexpr json::KeptMember kPayloadMembers[] = {
    {"hook_event_name"},
    {"hookEventName"},
    {"session_id"},
    {"sessionId"},
    {"agent_id"},
    {"agentId"},
    {"parent_session_id"},
    {"parentSessionId"},
    {"is_sidechain"},
    {"isSidechain"},
    {"notification_type"},
    {"notificationType"},
    {"tool_name"},
    {"toolName"},
    {"cwd"},
    {"transcript_path"},
    {"transcriptPath"},
    {"timestamp"},
    {"last_assistant_message"},
    {"lastAssistantMessage"},
};
constexpr json::Keep kPayload{true, kPayloadMembers};

// Both readers take these options, so each keeps only the members listed above.
json::ParseOptions payload_parse_options() {
  json::ParseOptions options;
  options.keep = &kPayload;
  return options;
}

}  // namespace

base::Status from_json(json::Value value, HookPayload& out) {
  // Read into a local and moved out only on success, so a failed read leaves out as it was.
  HookPayload read;
  TRY_STATUS(kRecord.read(value, read));
  out = std::move(read);
  return {};
}

base::Result<HookPayload> read_hook_payload(std::string_view body) {
  // Parse errors and field errors come back alike, with nothing to tell them apart.
  return json::parse<HookPayload>(body, payload_parse_options());
}

base::Result<std::optional<HookPayload>> read_hook_body(std::string_view body) {
  json::Document document;
  auto root = document.parse(body, payload_parse_options());
  // "{" fails here with the parser's reason under this context; {"session_id":"s"} parses but
  // lacks the required event name and gives nothing.
  if (!root.ok()) return std::move(root).error().context("hook body is not JSON");
  HookPayload payload;
  if (!from_json(*root, payload).ok()) return std::nullopt;
  return payload;
}

}  // namespace tracking::claude::hooks
