#pragma once

// The Settings window's plain side: its texts, what each control shows for
// the current preferences, and the bodies its sliders and check boxes run.
// A slider may hand any value; rounding (halves away from zero) and the
// limits are applied here, so the widget only feeds the bodies.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/tick/motion_state.hpp"
#include "storage/state_store.hpp"

namespace app::settings {

inline constexpr std::string_view kWindowTitle = "lumivale settings";
inline constexpr double kContentWidth = 420.0;
inline constexpr double kContentHeight = 460.0;
// Where the window first appears (left, bottom), as a hint.
inline constexpr double kOriginX = 1040.0;
inline constexpr double kOriginY = 80.0;

inline constexpr std::string_view kTreeSizeLabel = "Tree size";
// Organize is Ctrl+O on this platform.
inline constexpr std::string_view kSpacingLabel = "Spacing between trees during Organize (Ctrl+O)";
inline constexpr std::string_view kAlignTreesTitle = "Align trees with the taskbar";
inline constexpr std::string_view kShowHoverLabelsTitle = "Show labels on hover";
inline constexpr std::string_view kShowProjectColumnTitle = "Show Project column";
inline constexpr std::string_view kLabelContentLabel = "Label content";
inline constexpr std::string_view kStatusLineTitle = "Status + Last updated";
inline constexpr std::string_view kAgeHeightLineTitle = "Age + Height of tree";
inline constexpr std::string_view kStatsLineTitle = "Tokens + Tools count";
inline constexpr std::string_view kPollIntervalLabel = "Claude fallback poll interval";

struct SliderRange {
  int minimum;
  int maximum;
};
inline constexpr SliderRange kTreeSizeRange{25, 100};
inline constexpr SliderRange kSpacingRange{30, 100};
inline constexpr SliderRange kPollIntervalRange{1, 1000};
inline constexpr int kPollIntervalTickMarks = 10;
// "Label content" while the hover labels are off.
inline constexpr double kDimmedLabelAlpha = 0.4;

// Nearest integer, halves away from zero, then clamped to the range; a value
// that is not a number gives the minimum.
int slider_value(double value, SliderRange range);

// The three value texts.
std::string percent_text(int percent);
std::string poll_interval_text(int seconds);

// Everything the window shows, for the preferences.
struct PreferencesPanelView {
  bool show_hover_labels = false;
  bool show_project_column = true;
  bool status_line = true;
  bool age_height_line = true;
  bool stats_line = true;
  bool align_trees = true;
  // The three line check boxes.
  bool label_lines_enabled = false;
  double label_content_alpha = kDimmedLabelAlpha;
  int tree_size = 100;
  int spacing = 65;
  int poll_interval = 300;
  std::string tree_size_text;
  std::string spacing_text;
  std::string poll_interval_text;

  friend bool operator==(const PreferencesPanelView&, const PreferencesPanelView&) = default;
};
PreferencesPanelView preferences_panel_view(const storage::state_store::AppPreferences& prefs);

// --- Slider bodies ---------------------------------------------------------------
// Tree size: an unchanged value does nothing; otherwise stored and saved.
void apply_tree_scale_slider(AppState& state, double value);
// Spacing: an unchanged value does nothing; otherwise stored, saved and the
// visible trees organized again (with saving).
void apply_arrange_distance_slider(AppState& state, double value);
// Poll interval: stored and saved on every call; it applies at the next start.
void claude_projects_poll_interval_changed(AppState& state, double value);

// --- Check box bodies ------------------------------------------------------------
void toggle_show_hover_status_preference(AppState& state, OrchardMotion* motion);
void toggle_show_project_column(AppState& state, OrchardMotion* motion);
void toggle_show_hover_popup_status_line(AppState& state, OrchardMotion* motion);
void toggle_show_hover_popup_age_height_line(AppState& state, OrchardMotion* motion);
void toggle_show_hover_popup_stats_line(AppState& state, OrchardMotion* motion);

}  // namespace app::settings
