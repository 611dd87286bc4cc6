/*
 * Carries out the shell's refresh and preference-toggle commands against the shared application
 * state. Each toggle flips its flag in the state store, saves, and passes the save result to one
 * common finisher. The finisher either reports the failure or runs the preference's own side
 * effects, sets the status line and re-applies the snapshot. The refresh sets its status, then
 * posts a repair audit to the snapshot store when one exists.
 */
#include "app/shell/shell_commands.hpp"

#include <fmt/format.h>

#include "app/orchard/snapshot_apply.hpp"
#include "tracking/diagnostics.hpp"

namespace app {

AppTrace process_app_trace() {
  // The lambda captures nothing, so every returned function behaves the same and forwards each
  // message under the app tag.
  return [](std::string_view message) {
    tracking::diagnostics::backend_trace(tracking::diagnostics::kTagApp, message);
  };
}

void refresh_with_repair_audit(AppState& state, const AppTrace& trace) {
  // An empty function is accepted and simply skips the trace.
  if (trace) trace("manual repair refresh requested");
  state.status_message = std::string(kManualRefreshStatus);
  if (state.snapshot_store) state.snapshot_store->send(tracking::snapshot_store::RepairAudit{});
  update_manager_summary(state);
}

void apply_bool_preference_change(AppState& state, OrchardMotion* motion, const base::Status& saved,
                                  std::string message, std::string_view action_name,
                                  PreferenceChange change) {
  // On failure the flipped value is not restored, so memory differs from the saved file; the
  // snapshot is not re-applied either.
  if (!saved.ok()) {
    report_failure(state,
                   fmt::format("Failed to update {}: {}", action_name, saved.error().chain()));
    update_manager_summary(state);
    return;
  }
  switch (change) {
    case PreferenceChange::InteractableTrees:
      // The drag and the watering, hair-dryer and hover ids are dropped so no pointer state from
      // the old mode carries over; a null motion only skips the drag.
      if (motion != nullptr) motion->active_drag.reset();
      state.watering_session_id.reset();
      state.hair_dryer_session_id.reset();
      state.hovered_session_id.reset();
      break;
    case PreferenceChange::HideTreesInScreenCapture: {
      // Hiding maps to no sharing and showing to read-only sharing; the panel and every existing
      // popup window get the same value.
      auto sharing = state.state_store.preferences.hide_trees_in_screen_capture
                         ? windowing::SharingType::None
                         : windowing::SharingType::ReadOnly;
      if (state.orchard && state.orchard->panel) state.orchard->panel->set_sharing_type(sharing);
      for (auto& [id, record] : state.tree_records) {
        if (record.popup_window) record.popup_window->set_sharing_type(sharing);
      }
      break;
    }
    case PreferenceChange::Other:
      break;
  }
  state.status_message = std::move(message);
  reapply_snapshot_or_refresh(state);
}

namespace {

const char* enabled_text(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

void toggle_interactable_trees(AppState& state, OrchardMotion* motion) {
  bool& value = state.state_store.preferences.interactable_trees;
  // The flag is flipped before saving so the save writes the new value.
  value = !value;
  base::Status saved = state.state_store.save();
  apply_bool_preference_change(
      state, motion, saved, fmt::format("Interactive mode is now {}.", enabled_text(value)),
      "interactable-trees preference", PreferenceChange::InteractableTrees);
}

void toggle_align_trees_with_bottom_of_window(AppState& state, OrchardMotion* motion) {
  bool& value = state.state_store.preferences.align_trees_with_bottom_of_window;
  value = !value;
  base::Status saved = state.state_store.save();
  apply_bool_preference_change(
      state, motion, saved,
      fmt::format("Bottom alignment while dragging is now {}.", enabled_text(value)),
      "drag bottom-alignment preference");
}

void toggle_hide_trees_in_screen_capture(AppState& state, OrchardMotion* motion) {
  bool& value = state.state_store.preferences.hide_trees_in_screen_capture;
  value = !value;
  base::Status saved = state.state_store.save();
  apply_bool_preference_change(state, motion, saved,
                               fmt::format("Trees are now {} in screenshots and screen recordings.",
                                           value ? "hidden" : "visible"),
                               "screenshot-hiding preference",
                               PreferenceChange::HideTreesInScreenCapture);
}

}  // namespace app
