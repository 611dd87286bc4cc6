/*
 * Turns what the user types or picks for the auto-include window into stored preferences, and puts
 * the edited visibility settings into force on demand. The text and unit handlers all funnel into
 * apply_auto_include_change, which writes and saves the preferences only. The count and window
 * actually in use live in separate AppState fields. Only apply_visibility_settings copies them
 * over, and only after visibility_apply_pending finds them out of date.
 */
#include "app/dashboard/visibility_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/orchard/snapshot_apply.hpp"
#include "base/text.hpp"

namespace app::dashboard {

using storage::state_store::AutoIncludeUnit;
using storage::state_store::kMaxAutoIncludeValue;

std::optional<std::uint16_t> parse_auto_include_value(std::string_view text) {
  std::string_view digits = base::text::trim(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    // The check runs after every digit, so value never goes past 65535 * 10 + 9 before it is
    // rejected. For example, "70000" fails at its fifth digit, while " +42 " is trimmed and loses
    // its sign to give 42.
    if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

AutoIncludeUnit auto_include_unit_for_index(long index) {
  if (index <= 0) return AutoIncludeUnit::Minutes;
  if (index > 4) return AutoIncludeUnit::Days;
  // Indices 1..4 are cast straight to the enum, so its values must follow the chooser's item
  // order.
  return static_cast<AutoIncludeUnit>(index);
}

void apply_auto_include_change(AppState& state, std::uint16_t value, AutoIncludeUnit unit) {
  auto& prefs = state.state_store.preferences;
  // An unchanged pair returns before saving, so repeated keystrokes with the same number cause no
  // disk write and no summary update.
  if (value == prefs.auto_include_value && unit == prefs.auto_include_unit) return;
  prefs.auto_include_value = std::min(value, kMaxAutoIncludeValue);
  prefs.auto_include_unit = unit;
  // A failed save is only reported; the new values stay in memory and the summary is still
  // refreshed.
  if (base::Status saved = state.state_store.save(); !saved.ok()) {
    report_failure(state,
                   fmt::format("Failed to update the auto-include window: {:#}", saved.error()));
  }
  update_manager_summary(state);
}

void auto_include_text_changed(AppState& state, std::string_view text) {
  if (auto value = parse_auto_include_value(text)) {
    apply_auto_include_change(state, std::min(*value, kMaxAutoIncludeValue),
                              state.state_store.preferences.auto_include_unit);
  }
}

std::string auto_include_editing_ended(AppState& state, std::string_view text) {
  const auto& prefs = state.state_store.preferences;
  std::uint16_t value = prefs.auto_include_value;
  // Unparsable text keeps the stored value. The returned string is read back after the change, so
  // a number above kMaxAutoIncludeValue comes back as that maximum.
  if (auto parsed = parse_auto_include_value(text)) value = std::min(*parsed, kMaxAutoIncludeValue);
  apply_auto_include_change(state, value, prefs.auto_include_unit);
  return fmt::format("{}", state.state_store.preferences.auto_include_value);
}

void auto_include_unit_changed(AppState& state, long index) {
  apply_auto_include_change(state, state.state_store.preferences.auto_include_value,
                            auto_include_unit_for_index(index));
}

bool visibility_apply_pending(const AppState& state) {
  const auto& prefs = state.state_store.preferences;
  return state.first_launch || visible_tree_max_for(prefs) != state.visible_tree_max ||
         auto_include_window_for(prefs) != state.auto_include_window;
}

bool apply_visibility_settings(AppState& state) {
  if (!visibility_apply_pending(state)) return false;
  const auto& prefs = state.state_store.preferences;
  // Clearing first_launch here means visibility_apply_pending answers false until a preference
  // differs again.
  state.first_launch = false;
  state.visible_tree_max = visible_tree_max_for(prefs);
  state.auto_include_window = auto_include_window_for(prefs);
  reapply_snapshot_or_refresh(state);
  return true;
}

}  // namespace app::dashboard
