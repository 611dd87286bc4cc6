#pragma once

// The session a tree or row menu was opened for, as the menu's actions see
// it (saving a tree to the orchard, exporting its picture).

#include <optional>

#include "app/orchard/app_state.hpp"

namespace app {

// A copy of the session behind `menu_session_id`: a debug preview tree's
// synthetic session (through the `debug_preview_sessions` hook), else the
// first session of the last snapshot with that id; none without a menu
// session, or when the tree or session is gone.
std::optional<TrackedSession> menu_session_for_actions(const AppState& state);

}  // namespace app
