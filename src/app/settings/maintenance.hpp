#pragma once

// The two clearing commands of Developer → Advanced. Both change the state
// file at once, without asking (they are developer commands), and report in
// the dashboard's status line.

#include "app/orchard/app_state.hpp"

namespace app::settings {

// Empties the hidden and pinned lists and saves, also when both were empty.
void clear_hidden_pinned_flags(AppState& state);
// Puts the state file back to its defaults (placements, hides, pins and
// preferences; the tutorial shows again) and saves. The values in force stay
// until "Apply".
void clear_local_storage_state(AppState& state);

}  // namespace app::settings
