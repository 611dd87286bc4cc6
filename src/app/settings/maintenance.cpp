/*
 * Two developer clearing commands that change the state store, save it and report through the
 * status line. Each ends with reapply_snapshot_or_refresh, whether or not the save succeeded.
 */
#include "app/settings/maintenance.hpp"

#include <fmt/format.h>

#include "app/orchard/snapshot_apply.hpp"

namespace app::settings {

void clear_hidden_pinned_flags(AppState& state) {
  auto& store = state.state_store;
  // The counts are taken before clearing because the message reports how many were removed; when
  // both are zero, the nothing-to-clear text is shown instead.
  const std::size_t hidden = store.hidden_conversations.size();
  const std::size_t pinned = store.pinned_conversations.size();
  store.hidden_conversations.clear();
  store.pinned_conversations.clear();
  // When the save fails, the lists still stay empty in memory.
  if (auto saved = store.save(); !saved.ok()) {
    report_failure(state,
                   fmt::format("Failed to clear hidden/pinned flags: {}", saved.error().chain()));
  } else if (hidden == 0 && pinned == 0) {
    state.status_message = "No hidden or pinned flags to clear.";
  } else {
    state.status_message = fmt::format("Cleared {} hidden and {} pinned flag(s).", hidden, pinned);
  }
  reapply_snapshot_or_refresh(state);
}

void clear_local_storage_state(AppState& state) {
  auto cleared = state.state_store.clear_all();
  if (!cleared.ok()) {
    report_failure(state,
                   fmt::format("Failed to clear local app storage: {}", cleared.error().chain()));
  } else {
    state.status_message =
        fmt::format("Cleared local app storage: {} placement(s), {} hidden conversation(s).",
                    cleared.value().first, cleared.value().second);
  }
  reapply_snapshot_or_refresh(state);
}

}  // namespace app::settings
