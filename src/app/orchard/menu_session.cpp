/*
 * Finds a copy of the session a menu acts on by its id. Debug preview ids are looked up among the
 * sessions that the debug_preview_sessions hook produces, and other ids in the last snapshot. A
 * missing id, hook, snapshot or match answers nothing.
 */
#include "app/orchard/menu_session.hpp"

namespace app {

std::optional<TrackedSession> menu_session_for_actions(const AppState& state) {
  if (!state.menu_session_id) return std::nullopt;
  const std::string& id = *state.menu_session_id;
  if (is_debug_preview_session_id(id)) {
    if (!state.hooks.debug_preview_sessions) return std::nullopt;
    for (TrackedSession& session : state.hooks.debug_preview_sessions(state)) {
      if (session.session_id == id) return std::move(session);
    }
    return std::nullopt;
  }
  if (!state.last_snapshot) return std::nullopt;
  for (const TrackedSession& session : state.last_snapshot->sessions) {
    if (session.session_id == id) return session;
  }
  return std::nullopt;
}

}  // namespace app
