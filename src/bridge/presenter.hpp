#pragma once

// The plain texts of the dashboard's header, built from application state,
// and the sessions that share a conversation with a given one. Knows nothing
// of windows.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/conversation.hpp"
#include "domain/session.hpp"

namespace bridge::presenter {

struct ManagerViewInput {
  // The conversations of the latest snapshot the user has hidden.
  std::set<domain::conversation::ConversationKey> hidden_conversation_keys;
  std::string hook_summary;
  domain::session::SharedSnapshot latest_snapshot;  // null before the first snapshot
  // The latest message of a user action; an empty one still counts as present.
  std::optional<std::string> status_message;
  bool debug_mode = false;
};

struct ManagerViewModel {
  std::string header_title;
  std::string hook_status_line;
  std::string summary_line;
  std::string status_line;

  friend bool operator==(const ManagerViewModel&, const ManagerViewModel&) = default;
};

ManagerViewModel build_manager_view_model(const ManagerViewInput& input);

// Every session of `session_id`'s conversation, the given one included;
// empty when the id is not among `sessions`.
std::set<std::string> related_conversation_session_ids(
    const std::vector<domain::session::TrackedSession>& sessions, const std::string& session_id);

}  // namespace bridge::presenter
