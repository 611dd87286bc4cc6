#pragma once

// Debug mode's model: the actions of the debug preview window on the debug
// trees, the focused tree, the window's texts and when they change, and the
// focused tree's debug report with the click diagnostics. No widgets: the Qt
// view applies what these decide and touches a control only when its text
// or state changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/shell/click_records.hpp"
#include "app/tick/motion_state.hpp"
#include "bridge/inspection.hpp"
#include "domain/visual/visual_state.hpp"

namespace app::debug_panels {

// --- The debug trees ----------------------------------------------------------

// The sessions of every debug tree, at the state's clocks.
std::vector<TrackedSession> debug_preview_sessions(const AppState& state);

// The tree the window's controls act on: the selected one, else the first.
DebugPreviewTree* acted_on_debug_preview(AppState& state);
const DebugPreviewTree* acted_on_debug_preview(const AppState& state);
void sync_selected_debug_preview_id(AppState& state);
// Normalises the selection, sets the message, re-applies the last snapshot
// and refreshes the debug preview window.
void apply_debug_preview_change(AppState& state, std::optional<std::string> message);

void debug_preview_add_tree(AppState& state);
void debug_preview_remove_tree(AppState& state);
void debug_preview_compact(AppState& state);
void select_debug_preview(AppState& state, std::int64_t tag);
void debug_preview_state_changed(AppState& state, int item_index);
// Stores the rate clamped to 0..2000 and gives it back for the slider; none
// without a tree.
std::optional<float> debug_preview_token_rate_changed(AppState& state, double value);
enum class DebugPreviewCall : std::uint8_t { Tool, Edit, Blocked };
void debug_preview_add_call(AppState& state, DebugPreviewCall call);

// --- The window ------------------------------------------------------------------

// The session whose report is shown: the selected conversation when it is on
// the desktop, else the hovered tree, else the selected debug tree.
std::optional<std::string> focused_debug_session_id(const AppState& state);

inline constexpr std::string_view kNoFocusReport = "Click a tree to inspect its debug state.";

struct DebugTreeRow {
  std::int64_t tag = 0;
  std::string title;  // "● Debug Tree 1  •  Running"
  std::string tool_tip;
};

// Everything the window shows, as texts and flags.
struct DebugSessionPanelView {
  std::string tree_list_signature;
  std::vector<DebugTreeRow> rows;
  std::string summary_text;
  std::string counters_text;
  std::string controls_signature;
  bool has_tree = false;
  int state_index = 0;
  float token_rate = 100.0f;
  std::string rate_text;  // "{:.0f} tokens/s"
  std::string report_signature;
};
DebugSessionPanelView debug_session_panel_view(const AppState& state);

// What the window last showed; the sync compares against it.
struct DebugSessionPanelRecord {
  std::string tree_list_signature;
  std::string controls_signature;
  std::string summary_text;
  std::string counters_text;
  std::string report_text;
  std::string report_signature;
  std::optional<Instant> last_report_refresh;
};

// The report is built again when its signature changed or 250 ms passed.
bool report_due(const DebugSessionPanelRecord& record, std::string_view signature, Instant now);

// --- The report --------------------------------------------------------------------

struct SessionDebugData {
  TrackedSession session;
  domain::visual::VisualOrganismState visual;
  bool hover_status_enabled = false;
};
std::optional<SessionDebugData> session_debug_data(const AppState& state, std::string_view id);

// The overlay's mouse handling as the click diagnostics print it.
struct OverlayClickState {
  bool exists = false;
  bool accepting = false;  // the real input region takes the mouse
  bool mirror_accepting = false;
};

std::string debug_report_for_session(const AppState& state, std::string_view id,
                                     const OrchardTickProfile& profile,
                                     const OverlayClickState& overlay,
                                     const std::vector<LumivaleClickRecord>& clicks);

// "Copied debug report for {}." or "No focused tree to copy."; the text to
// copy when there is a focus.
struct CopyReport {
  std::optional<std::string> text;
  std::string status;
};
CopyReport copy_focused_report(const AppState& state, const OrchardTickProfile& profile,
                               const OverlayClickState& overlay,
                               const std::vector<LumivaleClickRecord>& clicks);

// "Debug mode enabled. ..." or "Debug mode disabled."; flips the mode and
// re-applies the last snapshot, so the debug trees come or go.
void toggle_debug_mode(AppState& state);

}  // namespace app::debug_panels
