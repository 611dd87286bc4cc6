#pragma once

// The dashboard's text lines (hook status, hidden counts, status line) and
// the hook install and uninstall actions.

#include <string>

#include "app/dashboard/conversation_list.hpp"
#include "app/orchard/app_state.hpp"
#include "base/error.hpp"
#include "tracking/claude/hooks/installer.hpp"
#include "tracking/claude/hooks/runtime.hpp"

namespace app::dashboard {

struct DashboardTexts {
  std::string hook_status_line;  // "{} tracked sessions | Claude hooks: {}"
  std::string summary;           // hidden counts, never shown
  std::string status_line;       // the footer
  // The footer's tool tip and what a click on it shows, as plain text: the
  // whole status line, then each warning of the latest snapshot on a line
  // of its own.
  std::string status_details;
  std::string window_title;
  friend bool operator==(const DashboardTexts&, const DashboardTexts&) = default;
};
DashboardTexts dashboard_texts(const AppState& state, const std::string& hook_summary);

// Says how installing (true) or removing the hooks went in the status line
// and asks the worker for a refresh after a success; a failure is reported
// and sends nothing. Then the dashboard is refreshed. The actions themselves
// are in hook_install.hpp.
void finish_hook_action(
    AppState& state, bool install,
    const base::Result<tracking::claude::hooks::ClaudeHookInstallationStatus>& result,
    const WorkerSender& send);

}  // namespace app::dashboard
