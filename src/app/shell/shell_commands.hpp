#pragma once

// The shell's own commands behind the main menu: the manual refresh with a
// repair audit and the three preference toggles, with the step every
// preference change ends in (save result, status line, re-applied snapshot).

#include <functional>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/tick/motion_state.hpp"
#include "base/error.hpp"

namespace app {

inline constexpr std::string_view kManualRefreshStatus =
    "Refreshing conversations and running an on-demand filesystem audit.";

// Writes one backend trace line (tag "app") when tracing is on.
using AppTrace = std::function<void(std::string_view message)>;
// The process's backend trace.
AppTrace process_app_trace();

// Asks the worker for a repair audit and says so in the status line; a
// worker that is gone just misses the command.
void refresh_with_repair_audit(AppState& state, const AppTrace& trace = process_app_trace());

// Which preference a change was about, for what it must do first.
enum class PreferenceChange { Other, InteractableTrees, HideTreesInScreenCapture };

// A saved (or failed) preference change. Failure: "Failed to update {}: {}"
// on standard error and as the status line, the dashboard refreshed, the
// new value kept in memory. Success: the message becomes the status line and
// the last snapshot is applied again; turning interaction on or off first
// ends any drag, tool and hover, and screenshot hiding first sets the
// sharing type of the overlay and every popup.
void apply_bool_preference_change(AppState& state, OrchardMotion* motion, const base::Status& saved,
                                  std::string message, std::string_view action_name,
                                  PreferenceChange change = PreferenceChange::Other);

// Flip one preference, save the state file and report. `motion` (may be
// null) is the pointer's drag and tool state.
void toggle_interactable_trees(AppState& state, OrchardMotion* motion);
void toggle_align_trees_with_bottom_of_window(AppState& state, OrchardMotion* motion);
void toggle_hide_trees_in_screen_capture(AppState& state, OrchardMotion* motion);

}  // namespace app
