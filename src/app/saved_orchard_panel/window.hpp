#pragma once

// The orchard window of saved trees: its layout for a window height, the
// viewer's backgrounds, the per-tick decisions and the steps every change
// shares (refresh, reporting a failed write). Plain logic over the state;
// the Qt view builds and syncs the widgets from it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "storage/saved_orchard.hpp"

namespace app::saved_orchard_panel {

using storage::saved_orchard::SavedOrchardBackground;

inline constexpr std::string_view kWindowTitle = "lumivale orchard";
inline constexpr double kWindowX = 120.0;
inline constexpr double kWindowY = 60.0;
inline constexpr double kContentWidth = 980.0;
inline constexpr double kMinContentHeight = 668.0;
inline constexpr double kHeaderHeight = 124.0;
inline constexpr double kViewerX = 20.0;
inline constexpr double kViewerWidth = 940.0;
inline constexpr double kViewerHeight = 358.0;
inline constexpr double kViewerCornerRadius = 10.0;
inline constexpr double kGroundHeight = 40.0;
inline constexpr double kRowWidth = 940.0;
inline constexpr double kRowHeight = 36.0;
inline constexpr double kDisabledSeasonButtonAlpha = 0.45;

enum class TutorialLayout : std::uint8_t { ShownWithTrees = 0, ShownEmpty = 1, Hidden = 2 };

// Frames in the window's bottom-up coordinates (origin bottom left).
struct Layout {
  TutorialLayout tutorial = TutorialLayout::Hidden;
  // The tutorial card's y and height; absent when the tutorial is hidden.
  std::optional<double> card_y;
  double card_height = 0.0;
  double viewer_y = 0.0;
  bool list_shown = false;
  double column_header_y = 0.0;
  double list_height = 0.0;
  // G: the baseline of the header controls.
  double header_controls_y = 0.0;
  std::string_view toggle_title;

  friend bool operator==(const Layout&, const Layout&) = default;
};
Layout layout_for(double height, bool tutorial_visible, bool orchard_empty);

// Whether a layout built for a tutorial variant no longer fits the store
// (the card of an empty orchard with trees in it, or the reverse).
bool tutorial_layout_outdated(std::uint8_t built_layout, bool orchard_empty);

// The pop-up's index: 0 Sky, 1 Dark, 2 Light; anything else is Sky.
SavedOrchardBackground background_for_index(long index);
std::uint8_t background_index(SavedOrchardBackground background);

struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;  // 0..255
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// The Sky gradient, bottom to top.
inline constexpr std::array<Rgb, 3> kSkyGradient{Rgb{248, 250, 252}, Rgb{207, 244, 255},
                                                 Rgb{197, 219, 250}};
inline constexpr Rgb kDarkBackground{25, 26, 27};
inline constexpr Rgb kLightBackground{249, 250, 253};
inline constexpr Rgb kGroundColour{60, 130, 60};

// The headers and texts of the window.
inline constexpr std::string_view kHintText = "Double-click tree";
inline constexpr std::string_view kBackgroundToolTip = "Viewer background";
inline constexpr std::array<std::string_view, 3> kBackgroundItems{"Sky", "Dark", "Light"};
struct ColumnHeader {
  std::string_view title;
  double x = 0.0;
  double width = 0.0;
};
inline constexpr std::array<ColumnHeader, 5> kColumnHeaders{
    ColumnHeader{"Title", 38, 340}, ColumnHeader{"Chat Modified", 404, 100},
    ColumnHeader{"Orchard Added", 514, 110}, ColumnHeader{"Tokens", 634, 80},
    ColumnHeader{"Status", 728, 160}};

// The tutorial card's mixed texts: plain runs and emphasised ones.
struct TextRun {
  std::string_view text;
  bool emphasised = false;
};
const std::vector<TextRun>& tutorial_enjoy_runs();
const std::vector<TextRun>& tutorial_features_runs();
const std::vector<TextRun>& tutorial_empty_runs();
inline constexpr std::string_view kTutorialReopenText =
    "You can reopen via the Show Orchard Tutorial button above";

// The three "Change all trees to …" buttons: leafs, flowers, oranges.
struct SeasonButtons {
  std::array<bool, 3> enabled{true, true, true};
  friend bool operator==(const SeasonButtons&, const SeasonButtons&) = default;
};
SeasonButtons season_buttons_for(
    const std::vector<storage::saved_orchard::SavedOrchardTree>& trees);

// --- Steps every change shares ---------------------------------------------------

// Forgets the list and the viewer spacing; while the window is open applies
// the last snapshot again (or refreshes the summary) so the change shows.
void refresh_after_change(AppState& state);
// "{message with the error chain}" to standard error and the status line,
// then the summary.
void report_failure_with_error(AppState& state, std::string_view message_template,
                               const base::Error& error);

// --- Actions -------------------------------------------------------------------

// Flips and saves the tutorial flag. True when the window must rebuild its
// content (the save succeeded); a failure is reported and keeps the flipped
// flag in memory.
bool toggle_tutorial(AppState& state);
// Stores the background of a pop-up index and saves it (a failure goes to
// standard error only).
void background_changed(AppState& state, long index);
// The closing of the window: the closed state, and the saved trees' records go.
void close_panel(AppState& state);

// The id and title of the tree the menu was opened for, while it exists.
std::optional<std::pair<std::string, std::string>> with_context_tree(const AppState& state);

}  // namespace app::saved_orchard_panel
