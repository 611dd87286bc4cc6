/*
 * Builds the dashboard's text lines from the application state through the presenter's view model,
 * and ends a hook install or uninstall by writing its outcome into the status line and asking the
 * worker for a refresh.
 */
#include "app/dashboard/summary.hpp"

#include <fmt/format.h>

#include "app/orchard/snapshot_apply.hpp"
#include "bridge/presenter.hpp"

namespace app::dashboard {

DashboardTexts dashboard_texts(const AppState& state, const std::string& hook_summary) {
  bridge::presenter::ManagerViewInput input;
  if (state.last_snapshot) {
    // Hidden keys are only passed with a snapshot; without one the input keeps its defaults.
    input.hidden_conversation_keys = active_hidden_conversation_keys(state, *state.last_snapshot);
  }
  input.hook_summary = hook_summary;
  input.latest_snapshot = state.last_snapshot;
  input.status_message = state.status_message;
  input.debug_mode = state.debug_mode;
  const auto model = bridge::presenter::build_manager_view_model(input);
  DashboardTexts texts;
  // Reads "0 tracked sessions" until the first snapshot arrives.
  texts.hook_status_line = fmt::format(
      "{} tracked sessions | {}", state.last_snapshot ? state.last_snapshot->sessions.size() : 0,
      model.hook_status_line);
  texts.summary = model.summary_line;
  texts.status_line = model.status_line;
  // The details start as the footer line itself. Each warning is added as a bullet on its own
  // line. With an empty status line, the first warning gets no leading newline.
  texts.status_details = model.status_line;
  if (state.last_snapshot) {
    for (const std::string& warning : state.last_snapshot->warnings) {
      if (!texts.status_details.empty()) texts.status_details += '\n';
      texts.status_details += fmt::format("\u2022 {}", warning);
    }
  }
  texts.window_title = state.display_name;
  return texts;
}

void finish_hook_action(
    AppState& state, bool install,
    const base::Result<tracking::claude::hooks::ClaudeHookInstallationStatus>& result,
    const WorkerSender& send) {
  if (!result.ok()) {
    report_failure(state, fmt::format("Failed to {} Claude hooks: {:#}",
                                      install ? "install" : "uninstall", result.error()));
  } else {
    state.status_message =
        install ? "Installed Claude live hooks." : "Uninstalled Claude live hooks.";
    // An empty sender is skipped. `start_hook_install` passes one when its stop signal cannot be
    // created, so that failure never reaches here.
    if (send) send(tracking::snapshot_store::Refresh{});
  }
  update_manager_summary(state);
}

}  // namespace app::dashboard
