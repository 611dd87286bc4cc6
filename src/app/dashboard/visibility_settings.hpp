#pragma once

// The auto-include window as the dashboard edits it (the list's row and the
// tutorial hold one editor each, both served here) and the "Apply" step that
// puts the edited visibility settings into force.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "storage/state_store.hpp"

namespace app::dashboard {

// Trimmed, an optional "+", then ASCII digits fitting 16 bits; anything else
// is not a number.
std::optional<std::uint16_t> parse_auto_include_value(std::string_view text);
// Chooser index 0..4; below 0 counts as 0, above 4 gives days.
storage::state_store::AutoIncludeUnit auto_include_unit_for_index(long index);

// Stores min(value, 60) and the unit and saves (a failure is reported);
// an unchanged pair saves nothing. Nothing changes on the desktop until
// "Apply".
void apply_auto_include_change(AppState& state, std::uint16_t value,
                               storage::state_store::AutoIncludeUnit unit);

// Live typing: a number is stored at once; anything else waits.
void auto_include_text_changed(AppState& state, std::string_view text);
// End of editing (Enter or focus loss): a number is stored; anything else
// puts the stored value back. Answers the text both fields must show now.
std::string auto_include_editing_ended(AppState& state, std::string_view text);
void auto_include_unit_changed(AppState& state, long index);

// Whether "Apply" has something to do: a first launch, or a count or window
// that differs from the one in force.
bool visibility_apply_pending(const AppState& state);
inline constexpr double kApplyDimmedAlpha = 0.45;
// Puts the edited count and window into force and ends a first launch;
// answers whether anything changed (then the last snapshot is re-applied).
bool apply_visibility_settings(AppState& state);

}  // namespace app::dashboard
