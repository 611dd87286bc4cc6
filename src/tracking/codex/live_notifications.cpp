#include <algorithm>
#include <array>
#include <string_view>

#include "tracking/codex/live.hpp"

namespace tracking::codex {
namespace {

using base::json::OwnedValue;

const OwnedValue* param(const OwnedValue& message, std::string_view key) {
  const OwnedValue* params = message.find("params");
  return params ? params->find(key) : nullptr;
}

bool is_text(const OwnedValue* value, std::string_view text) {
  const std::string* found = value ? value->as_string() : nullptr;
  return found && *found == text;
}

}  // namespace

bool status_forces_refresh(const OwnedValue* status) {
  if (status == nullptr) return true;
  if (const OwnedValue* flags = status->find("activeFlags")) {
    if (const auto* list = flags->as_array()) {
      for (const OwnedValue& flag : *list) {
        if (is_text(&flag, "waitingOnUserInput") || is_text(&flag, "waitingOnApproval")) {
          return true;
        }
      }
    }
  }
  return !is_text(status->find("type"), "active");
}

bool item_is_user_message(const OwnedValue* item) {
  return item && is_text(item->find("type"), "userMessage");
}

bool notification_forces_refresh(const OwnedValue& message) {
  const OwnedValue* method_value = message.find("method");
  const std::string* method = method_value ? method_value->as_string() : nullptr;
  if (method == nullptr) return false;
  static constexpr std::array<std::string_view, 5> kAlwaysForcing = {
      "thread/closed", "turn/completed", "item/tool/requestUserInput",
      "item/fileChange/requestApproval", "item/commandExecution/requestApproval"};
  if (std::find(kAlwaysForcing.begin(), kAlwaysForcing.end(), *method) != kAlwaysForcing.end()) {
    return true;
  }
  if (*method == "item/started" || *method == "item/completed") {
    return item_is_user_message(param(message, "item"));
  }
  if (*method == "thread/status/changed") {
    const OwnedValue* status = param(message, "status");
    // Without a status nothing is known to force.
    return status != nullptr && status_forces_refresh(status);
  }
  return false;
}

bool CodexLiveOverlayStore::apply_notification(const OwnedValue& message,
                                               const base::OffsetDateTime& now) {
  (void)message;
  (void)now;
  return false;
}

}  // namespace tracking::codex
