#pragma once

// The dashboard's tutorial card as plain data: its paragraphs as runs of
// plain and emphasised text, the state of its "Install hooks" pill, and
// showing or hiding the card.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/windowing/geometry.hpp"
#include "tracking/claude/hooks/installer.hpp"

namespace app::dashboard {

struct TextRun {
  std::string_view text;
  bool emphasised = false;
};

// A paragraph of the card: its frame inside the card (bottom-up) and runs.
struct TutorialParagraph {
  Rect frame;
  std::vector<TextRun> runs;
};
// The six paragraphs in the order they are added (steps 1, 3, 2, the "+ −"
// line, steps 4 and 5).
const std::vector<TutorialParagraph>& tutorial_paragraphs();
// The help line, which ends in the community address: none without one.
std::optional<TutorialParagraph> tutorial_help_line(
    std::optional<std::string_view> community_address);

struct InstallButtonState {
  // "Install hooks", "Hooks installed", "Reinstall hooks", or while an
  // install runs "Installing hooks…"
  std::string_view title;
  bool complete = false;  // installed and current: the muted title colour
  bool enabled = true;
  double alpha = 1.0;
  std::string_view note;  // under the pill
  friend bool operator==(const InstallButtonState&, const InstallButtonState&) = default;
};
// While an install runs the pill reads as working: its own title, disabled
// and dimmed.
InstallButtonState install_button_state(
    const tracking::claude::hooks::ClaudeHookInstallationStatus& status, bool install_running);

// What the dashboard must do after the tutorial was shown or hidden.
enum class TutorialToggleOutcome { Nothing, RebuildDashboard, ShowDashboard };
// Ctrl+T. With the dashboard visible, flips `tutorial_visible` (hiding it on
// a first launch ends the first launch) and rebuilds; a failed save is
// reported and rebuilds nothing. With the dashboard closed or hidden, the
// tutorial is always shown with the dashboard, whatever the save answers.
TutorialToggleOutcome toggle_tutorial(AppState& state, bool dashboard_visible);

}  // namespace app::dashboard
