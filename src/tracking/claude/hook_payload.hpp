#pragma once

// The JSON body Claude Code posts with each hook event to the hook
// collector. Keys come in snake_case or camelCase; only the event name is
// required.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace tracking::claude::hooks {

struct HookPayload {
  std::string hook_event_name;  // "PreToolUse", "Notification", ...
  std::optional<std::string> session_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> parent_session_id;
  std::optional<bool> is_sidechain;
  std::optional<std::string> notification_type;
  std::optional<std::string> tool_name;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> transcript_path;
  // As received; not parsed.
  std::optional<std::string> timestamp;
  std::optional<std::string> last_assistant_message;

  friend bool operator==(const HookPayload&, const HookPayload&) = default;
};

// Reads a whole request body: one JSON object (or array of the field values
// in declared order) with only white space around it.
base::Result<HookPayload> read_hook_payload(std::string_view body);
// The same, told apart: fails with "hook body is not JSON" over the parser's
// reason when the body is no JSON document; nothing when it is one but no
// hook payload.
base::Result<std::optional<HookPayload>> read_hook_body(std::string_view body);

base::Status from_json(base::json::Value value, HookPayload& out);

}  // namespace tracking::claude::hooks
