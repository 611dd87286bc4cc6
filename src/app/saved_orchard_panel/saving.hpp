#pragma once

// Keeping a conversation's tree in the orchard, and a saved tree back as a
// session the orchard machinery can draw.

#include <string>

#include "app/orchard/app_state.hpp"
#include "storage/saved_orchard.hpp"

namespace app::saved_orchard_panel {

inline constexpr std::string_view kUntitledConversation = "Untitled conversation";

// The saved copy of `session` at `now`: its title (else its project, else
// "Untitled conversation"), `seed`, its run state with Interrupted as
// Waiting, counters, tokens and times.
storage::saved_orchard::SavedOrchardTree new_saved_tree(const TrackedSession& session, float seed,
                                                        std::string id,
                                                        const base::OffsetDateTime& now);
// A root Claude session with one user message standing for the tree.
TrackedSession tracked_session_for_saved_tree(const storage::saved_orchard::SavedOrchardTree& tree);

// Puts a new tree first in the orchard and saves it; reports either way.
void save_session_to_saved_orchard(AppState& state, const TrackedSession& session);
// "Save to Orchard": the menu's session, when it still exists.
void save_to_orchard_action(AppState& state);

}  // namespace app::saved_orchard_panel
