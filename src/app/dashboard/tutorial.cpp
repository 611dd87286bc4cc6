/*
 * Supplies the tutorial card's data: its fixed paragraphs, the help line that depends on the
 * community address, and the install pill's look from the hook status. It also handles Ctrl+T,
 * which flips or forces the `tutorial_visible` preference, saves the state store and tells the
 * caller what to rebuild or show.
 */
#include "app/dashboard/tutorial.hpp"

#include <fmt/format.h>

#include "app/dashboard/texts.hpp"

namespace app::dashboard {

const std::vector<TutorialParagraph>& tutorial_paragraphs() {
  // Built once on first call and kept for the process, so callers may hold the reference. Frames
  // are inside the card, measured from its bottom. The list order (steps 1, 3, 2, …) is the order
  // they are added, not reading order.
  static const std::vector<TutorialParagraph> paragraphs{
      {{18, 293, 724, 42},
       {{"1. IMPORTANT setup step. ", true},
        {"If you\u2019re using Claude Code you need to ", false},
        {"Install hooks", true},
        {" for the trees to be synced to chat status. If you\u2019re using Codex you can skip "
         "this step.",
         false}}},
      {{18, 216, 904, 21},
       {{"3. Double-click the tree and drag your mouse to water!", true},
        {" Also try the Hair Dryer, and try turning off Interactive mode:", false}}},
      {{18, 266, 330, 21},
       {{"2. Load your old trees. ", true}, {"Show trees from the last", false}}},
      {{18, 241, 904, 21},
       {{"The default is 6 max trees on screen, you can adjust the max by clicking ", false},
        {"+", true},
        {" and ", false},
        {"\u2212", true},
        {" and then ", false},
        {"Apply", true},
        {".", false}}},
      {{18, 119, 904, 63},
       {{"4. Manage your trees. ", true},
        {"To grow a new tree, ", false},
        {"start a new chat", true},
        {" with Claude Code or Codex however you normally do (terminal, desktop app, VSCode, "
         "etc). If you have a favorite conversation in the table below, you can also ",
         false},
        {"right-click", true},
        {" on one and select ", false},
        {"Show and Pin", true},
        {" to have it prioritized.", false}}},
      {{18, 71, 904, 42},
       {{"5. Other features. ", true},
        {"Change the size or default spacing of the trees in ", false},
        {"Settings", true},
        {". If you like how a tree looks and want to save it permanently, right-click and "
         "select ",
         false},
        {"Save to Orchard", true},
        {".", false}}},
  };
  return paragraphs;
}

std::optional<TutorialParagraph> tutorial_help_line(
    std::optional<std::string_view> community_address) {
  // Without a community address there is no help line at all.
  if (!community_address) return std::nullopt;
  // A single plain run; the address itself is not one of its runs.
  return TutorialParagraph{{18, 46, 360, 21}, {{texts::kHelpLine, false}}};
}

InstallButtonState install_button_state(
    const tracking::claude::hooks::ClaudeHookInstallationStatus& status, bool install_running) {
  InstallButtonState button;
  // A running install overrides whatever the status says, so the pill cannot be pressed twice.
  if (install_running) {
    button.title = "Installing hooks\u2026";
    button.enabled = false;
    button.alpha = 0.55;
    return button;
  }
  button.complete = status.installed && !status.outdated;
  // Outdated is checked before installed. Installed but outdated reads "Reinstall hooks", is not
  // complete, stays enabled at full alpha and carries the note.
  button.title = status.outdated    ? "Reinstall hooks"
                 : status.installed ? "Hooks installed"
                                    : "Install hooks";
  button.enabled = !button.complete;
  button.alpha = button.complete ? 0.55 : 1.0;
  button.note = status.outdated ? "Outdated hook address found \u2014 reinstall to fix" : "";
  return button;
}

TutorialToggleOutcome toggle_tutorial(AppState& state, bool dashboard_visible) {
  auto& prefs = state.state_store.preferences;
  auto report = [&](const base::Error& error) {
    report_failure(state, fmt::format("Failed to update tutorial visibility: {:#}", error));
  };
  // With the dashboard visible the preference is flipped, then saved. A failed save is reported
  // and the summary refreshed, and the caller rebuilds nothing.
  if (dashboard_visible) {
    const bool was_visible = prefs.tutorial_visible;
    prefs.tutorial_visible = !was_visible;
    if (base::Status saved = state.state_store.save(); !saved.ok()) {
      report(saved.error());
      update_manager_summary(state);
      return TutorialToggleOutcome::Nothing;
    }
    // Only hiding a visible tutorial ends the first launch; showing it leaves `first_launch` as it
    // was.
    if (was_visible && state.first_launch) state.first_launch = false;
    return TutorialToggleOutcome::RebuildDashboard;
  }
  // With the dashboard not visible the tutorial is always shown. A failed save is reported, but
  // the dashboard is still shown.
  prefs.tutorial_visible = true;
  if (base::Status saved = state.state_store.save(); !saved.ok()) report(saved.error());
  return TutorialToggleOutcome::ShowDashboard;
}

}  // namespace app::dashboard
