/*
 * Maps the stored preferences to what the Settings window shows, and runs its slider and check box
 * bodies. Slider values pass through slider_value, which rounds and clamps them, before they are
 * stored; the percentage sliders skip the save when the rounded value is unchanged. Check boxes
 * flip a boolean through a pointer to member, save, and hand the save result to
 * apply_bool_preference_change together with a message and a PreferenceChange kind. After a failed
 * save, the new value stays in memory.
 */
#include "app/settings/preferences_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/orchard/placement.hpp"
#include "app/shell/shell_commands.hpp"

namespace app::settings {

using storage::state_store::AppPreferences;

int slider_value(double value, SliderRange range) {
  // NaN compares false against everything, so without this check it would pass both limit tests
  // and reach the cast.
  if (std::isnan(value)) return range.minimum;
  // std::round rounds halves away from zero.
  const double rounded = std::round(value);
  // Clamping before the cast keeps values far outside int, such as 1e20, from being converted.
  // With 25..100, 24.5 rounds to 25, 100.5 rounds to 101 and is clamped to 100, and -3 becomes 25.
  if (rounded <= range.minimum) return range.minimum;
  if (rounded >= range.maximum) return range.maximum;
  return static_cast<int>(rounded);
}

std::string percent_text(int percent) { return fmt::format("{}%", percent); }

std::string poll_interval_text(int seconds) {
  return fmt::format("{}s fallback (restart to apply)", seconds);
}

PreferencesPanelView preferences_panel_view(const AppPreferences& prefs) {
  PreferencesPanelView view;
  view.show_hover_labels = prefs.show_conversation_status_on_hover;
  view.show_project_column = prefs.show_project_column;
  view.status_line = prefs.show_hover_popup_status_line;
  view.age_height_line = prefs.show_hover_popup_age_height_line;
  view.stats_line = prefs.show_hover_popup_stats_line;
  view.align_trees = prefs.align_trees_with_bottom_of_window;
  // The three line check boxes are enabled only while hover labels are on; otherwise they are
  // dimmed to 0.4.
  view.label_lines_enabled = prefs.show_conversation_status_on_hover;
  view.label_content_alpha = view.label_lines_enabled ? 1.0 : kDimmedLabelAlpha;
  view.tree_size = prefs.tree_scale_percent;
  view.spacing = prefs.arrange_distance_percent;
  view.poll_interval = prefs.claude_projects_poll_interval_seconds;
  view.tree_size_text = percent_text(view.tree_size);
  view.spacing_text = percent_text(view.spacing);
  view.poll_interval_text = poll_interval_text(view.poll_interval);
  return view;
}

namespace {

// A failed save: the value stays in memory, the dashboard shows the error.
void report_failed_save(AppState& state, std::string_view what, const base::Error& error) {
  report_failure(state, fmt::format("Failed to update {}: {}", what, error.chain()));
  update_manager_summary(state);
}

}  // namespace

namespace {

// Stores a changed percentage and saves; answers whether it was saved.
bool store_percent(AppState& state, std::uint8_t AppPreferences::*field, double value,
                   SliderRange range, std::string_view what) {
  const int percent = slider_value(value, range);
  // The pointer to member selects which uint8 preference this slider owns, so one body serves both
  // tree size and spacing.
  std::uint8_t& stored = state.state_store.preferences.*field;
  // The comparison happens after rounding, so drags within one integer, such as 64.6 and 65.4
  // (both 65), neither save nor resync.
  if (percent == stored) return false;
  // Both ranges passed here top out at 100, so the narrowing cast cannot overflow.
  stored = static_cast<std::uint8_t>(percent);
  if (auto saved = state.state_store.save(); !saved.ok()) {
    report_failed_save(state, what, saved.error());
    // Returning false also stops the caller's follow-up steps, although the new value stays stored
    // in memory.
    return false;
  }
  return true;
}

}  // namespace

void apply_tree_scale_slider(AppState& state, double value) {
  if (!store_percent(state, &AppPreferences::tree_scale_percent, value, kTreeSizeRange,
                     "tree size")) {
    return;
  }
  // The trees take the new size at the next tick.
  sync_preferences_panel(state);
}

void apply_arrange_distance_slider(AppState& state, double value) {
  if (!store_percent(state, &AppPreferences::arrange_distance_percent, value, kSpacingRange,
                     "the Organize spacing")) {
    return;
  }
  // The visible trees are re-organized at once to show the new spacing; if this fails, the failure
  // is reported but the panel is still synced.
  if (auto organized = organize_visible_trees(state, true); !organized.ok()) {
    report_failure(state, fmt::format("Failed to save the organized tree positions: {}",
                                      organized.error().chain()));
    update_manager_summary(state);
  }
  sync_preferences_panel(state);
}

void claude_projects_poll_interval_changed(AppState& state, double value) {
  // Unlike the percentage sliders, there is no unchanged check here, so every call saves; the
  // range 1..1000 fits in uint16.
  const int seconds = slider_value(value, kPollIntervalRange);
  state.state_store.preferences.claude_projects_poll_interval_seconds =
      static_cast<std::uint16_t>(seconds);
  if (auto saved = state.state_store.save(); !saved.ok()) {
    report_failed_save(state, "Claude projects poll interval", saved.error());
    // When the save fails, the status message and the panel sync are skipped.
    return;
  }
  state.status_message = fmt::format(
      "Claude projects poll interval set to {}s. Restart the app to apply it to the watcher.",
      seconds);
  update_manager_summary(state);
  sync_preferences_panel(state);
}

namespace {

const char* on_off(bool on) { return on ? "on" : "off"; }

void toggle(AppState& state, OrchardMotion* motion, bool AppPreferences::*field,
            std::string_view message_format, const char* (*words)(bool),
            std::string_view action_name, PreferenceChange change) {
  // The value is flipped before saving, so a failed save leaves the flipped value in memory.
  bool& value = state.state_store.preferences.*field;
  value = !value;
  base::Status saved = state.state_store.save();
  // fmt::runtime is needed because the format string is a parameter rather than a compile-time
  // constant; words turns the new value into its text, for example "on".
  apply_bool_preference_change(state, motion, saved,
                               fmt::format(fmt::runtime(message_format), words(value)), action_name,
                               change);
}

}  // namespace

void toggle_show_hover_status_preference(AppState& state, OrchardMotion* motion) {
  toggle(state, motion, &AppPreferences::show_conversation_status_on_hover,
         "Default hover status is now {}.", on_off, "hover-status preference",
         PreferenceChange::ShowConversationStatusOnHover);
}

void toggle_show_project_column(AppState& state, OrchardMotion* motion) {
  toggle(
      state, motion, &AppPreferences::show_project_column, "The Project column is now {}.",
      [](bool shown) { return shown ? "shown" : "hidden"; }, "project-column preference",
      PreferenceChange::ShowProjectColumn);
}

void toggle_show_hover_popup_status_line(AppState& state, OrchardMotion* motion) {
  toggle(state, motion, &AppPreferences::show_hover_popup_status_line,
         "Hover label status line is now {}.", on_off, "hover-label status line",
         PreferenceChange::Other);
}

void toggle_show_hover_popup_age_height_line(AppState& state, OrchardMotion* motion) {
  toggle(state, motion, &AppPreferences::show_hover_popup_age_height_line,
         "Hover label age/height line is now {}.", on_off, "hover-label age/height line",
         PreferenceChange::Other);
}

void toggle_show_hover_popup_stats_line(AppState& state, OrchardMotion* motion) {
  toggle(state, motion, &AppPreferences::show_hover_popup_stats_line,
         "Hover label stats line is now {}.", on_off, "hover-label stats line",
         PreferenceChange::Other);
}

}  // namespace app::settings
