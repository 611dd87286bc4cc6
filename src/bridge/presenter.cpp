/*
 * Builds the dashboard header texts from a ManagerViewInput. It finds the sessions that share a
 * conversation by building a conversation catalog from the given sessions and reading the group
 * that holds the id.
 */
#include "bridge/presenter.hpp"

#include <fmt/format.h>

namespace bridge::presenter {

ManagerViewModel build_manager_view_model(const ManagerViewInput& input) {
  const auto* snapshot = input.latest_snapshot.get();
  ManagerViewModel model;
  model.header_title = "lumivale";
  model.hook_status_line = fmt::format("Claude hooks: {}", input.hook_summary);
  model.summary_line = fmt::format(
      "{} tracked sessions  |  {} hidden  |  debug {}", snapshot ? snapshot->sessions.size() : 0,
      input.hidden_conversation_keys.size(), input.debug_mode ? "on" : "off");
  // A status message takes precedence over the warning count, even when it is empty; with neither,
  // the status line stays empty.
  if (input.status_message) {
    model.status_line = *input.status_message;
  } else if (snapshot && !snapshot->warnings.empty()) {
    model.status_line = fmt::format("{} warning(s) in latest snapshot.", snapshot->warnings.size());
  }
  return model;
}

std::set<std::string> related_conversation_session_ids(
    const std::vector<domain::session::TrackedSession>& sessions, const std::string& session_id) {
  // The catalog is rebuilt from `sessions` on every call.
  auto catalog = domain::conversation::build_conversation_catalog(sessions);
  auto key = catalog.session_to_key.find(session_id);
  if (key == catalog.session_to_key.end()) return {};
  const auto* group = domain::conversation::find_group(catalog, key->second);
  if (group == nullptr) return {};
  return {group->member_session_ids.begin(), group->member_session_ids.end()};
}

}  // namespace bridge::presenter
