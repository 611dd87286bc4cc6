/*
 * Answers and carries out the user's choices about which conversations get a tree. Each query maps
 * a session id to a conversation key through the catalog for a snapshot, then checks that key
 * against the stored pins or the snapshot's active hidden keys. The actions write the state store
 * and send a failed save to report_failure; on success they set status_message. The menu and row
 * entries run one action on the last snapshot and then apply that same snapshot, so the trees
 * follow.
 */
#include "app/orchard/visibility.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "base/text.hpp"

namespace app {

namespace {

using domain::session::ProviderSnapshot;

// Null when the id is not among the snapshot's sessions.
const TrackedSession* find_session(const ProviderSnapshot& snapshot, std::string_view id) {
  for (const TrackedSession& session : snapshot.sessions) {
    if (session.session_id == id) return &session;
  }
  return nullptr;
}

// Adds a pin; saves only when it is new. False after a reported failure.
bool add_pin(AppState& state, const ConversationKey& key) {
  // A key that is already pinned leaves the set unchanged, so nothing is saved and the call still
  // succeeds.
  if (!state.state_store.pinned_conversations.insert(key).second) return true;
  if (auto saved = state.state_store.save(); !saved.ok()) {
    report_failure(state, fmt::format("Failed to pin conversation: {:#}", saved.error()));
    return false;
  }
  return true;
}

// How a status line names a conversation: its title as the list shows it,
// in quotes; the key only when the conversation has no title to show.
std::string conversation_name(const AppState& state, const ProviderSnapshot& snapshot,
                              const ConversationKey& key) {
  // With no group, or a title that trims to empty, the bare key is used, without quotes.
  const auto catalog = catalog_for_snapshot(state, snapshot);
  const auto* group = domain::conversation::find_group(*catalog, key);
  if (group != nullptr && !base::text::trim(group->title).empty()) {
    return fmt::format("\"{}\"", group->title);
  }
  return key;
}

}  // namespace

// None when the catalog has no entry for the session.
std::optional<ConversationKey> conversation_key_for_session(const AppState& state,
                                                            const ProviderSnapshot& snapshot,
                                                            std::string_view session_id) {
  const auto catalog = catalog_for_snapshot(state, snapshot);
  auto found = catalog->session_to_key.find(std::string(session_id));
  if (found == catalog->session_to_key.end()) return std::nullopt;
  return found->second;
}

// True only when the session has a key and that key is among the snapshot's active hidden keys.
bool is_hidden_for_session(const AppState& state, const ProviderSnapshot& snapshot,
                           std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  return key && active_hidden_conversation_keys(state, snapshot).contains(*key);
}

bool is_pinned_for_session(const AppState& state, const ProviderSnapshot& snapshot,
                           std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  return key && state.state_store.pinned_conversations.contains(*key);
}

// A debug preview id answers DebugPreview with all flags false, before any snapshot check. A
// non-debug id with no last snapshot stays NoMenu. on_screen stays false when the session has no
// key, and can_save is set for every conversation menu.
ConversationMenuState conversation_menu_state(const AppState& state) {
  ConversationMenuState menu;
  if (!state.menu_session_id) return menu;
  const std::string& id = *state.menu_session_id;
  if (is_debug_preview_session_id(id)) {
    menu.kind = ConversationMenuState::Kind::DebugPreview;
    return menu;
  }
  if (!state.last_snapshot) return menu;
  const ProviderSnapshot& snapshot = *state.last_snapshot;
  menu.kind = ConversationMenuState::Kind::Conversation;
  if (const auto key = conversation_key_for_session(state, snapshot, id)) {
    const auto& visible = state.orchard_state.visible_conversation_keys;
    menu.on_screen = std::find(visible.begin(), visible.end(), *key) != visible.end();
  }
  menu.pinned = is_pinned_for_session(state, snapshot, id);
  menu.hidden = is_hidden_for_session(state, snapshot, id);
  menu.can_save = true;
  return menu;
}

// A later non-debug or empty selection leaves selected_debug_preview_id as it was. The hook and
// the summary run after the new selection is stored.
void set_selected_session(AppState& state, std::optional<std::string> session_id) {
  if (session_id && is_debug_preview_session_id(*session_id)) {
    state.selected_debug_preview_id = *session_id;
  }
  state.selected_session_id = std::move(session_id);
  if (state.hooks.sync_debug_session_panel) state.hooks.sync_debug_session_panel(state);
  update_manager_summary(state);
}

// Example: 12 pins with a maximum of 8 store and apply 12. A pin count above kMaxVisibleTreeCount
// is capped there, and the call still returns true. visible_tree_max changes only after the save
// succeeds.
bool grow_visible_max_to_fit_pins(AppState& state) {
  const std::size_t pins = state.state_store.pinned_conversations.size();
  if (state.visible_tree_max >= pins) return true;
  const std::uint64_t grown =
      std::min<std::uint64_t>(pins, storage::state_store::kMaxVisibleTreeCount);
  state.state_store.preferences.visible_tree_count = grown;
  if (auto saved = state.state_store.save(); !saved.ok()) {
    report_failure(state, fmt::format("Failed to grow the visible tree max: {:#}", saved.error()));
    return false;
  }
  state.visible_tree_max = static_cast<std::size_t>(grown);
  return true;
}

// The status line is written only when both saves succeed; each failure has already been reported.
void pin_conversation_only(AppState& state, const ProviderSnapshot& snapshot,
                           std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  if (!key) return;
  if (!add_pin(state, *key)) return;
  if (grow_visible_max_to_fit_pins(state)) {
    state.status_message =
        fmt::format("Pinned conversation {}.", conversation_name(state, snapshot, *key));
  }
}

// Without a key nothing happens. A failed set_pinned leaves the status line to report_failure.
void unpin_conversation_only(AppState& state, const ProviderSnapshot& snapshot,
                             std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  if (!key) return;
  if (auto saved = state.state_store.set_pinned(*key, false); !saved.ok()) {
    report_failure(state, fmt::format("Failed to unpin conversation: {:#}", saved.error()));
    return;
  }
  state.status_message =
      fmt::format("Unpinned conversation {}.", conversation_name(state, snapshot, *key));
}

// Removes only this conversation's key from the hidden keys.
void remove_hidden_mark_for_session(AppState& state, const ProviderSnapshot& snapshot,
                                    std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  if (!key) return;
  if (auto removed = state.state_store.remove_hidden_keys({*key}); !removed.ok()) {
    report_failure(state, fmt::format("Failed to unhide conversation: {:#}", removed.error()));
    return;
  }
  state.status_message = fmt::format("Removed the hidden mark from conversation {}.",
                                     conversation_name(state, snapshot, *key));
}

// The hidden mark is removed only when is_hidden_for_session reports one, and a failed removal
// stops before pinning.
void show_and_pin_conversation(AppState& state, const ProviderSnapshot& snapshot,
                               std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  if (!key) return;
  if (is_hidden_for_session(state, snapshot, session_id)) {
    if (auto removed = state.state_store.remove_hidden_keys({*key}); !removed.ok()) {
      report_failure(state, fmt::format("Failed to show conversation: {:#}", removed.error()));
      return;
    }
  }
  if (!add_pin(state, *key)) return;
  if (grow_visible_max_to_fit_pins(state)) {
    state.status_message = fmt::format("Showing and pinned conversation {}.",
                                       conversation_name(state, snapshot, *key));
  }
}

// The pin is dropped first; a failed unpin is reported and the hide still runs. A session absent
// from the snapshot only refreshes the dashboard.
void hide_conversation_for_session(AppState& state, const ProviderSnapshot& snapshot,
                                   std::string_view session_id) {
  const auto key = conversation_key_for_session(state, snapshot, session_id);
  if (key && state.state_store.pinned_conversations.contains(*key)) {
    if (auto saved = state.state_store.set_pinned(*key, false); !saved.ok()) {
      report_failure(state, fmt::format("Failed to unpin conversation: {:#}", saved.error()));
    }
  }
  const TrackedSession* session = find_session(snapshot, session_id);
  if (session == nullptr) {
    update_manager_summary(state);
    return;
  }
  const auto catalog = catalog_for_snapshot(state, snapshot);
  const domain::conversation::ConversationGroup* group =
      key ? domain::conversation::find_group(*catalog, *key) : nullptr;
  base::Status hidden;
  std::size_t count = 1;
  std::string hidden_key;
  // A catalog group is hidden whole and counted by its member sessions. Otherwise one session is
  // hidden under the key, else under its parent session id, else under its own id, with a count of
  // 1.
  if (group != nullptr) {
    hidden = state.state_store.hide_conversation(*group);
    count = group->member_session_ids.size();
    hidden_key = group->key;
  } else {
    hidden_key = key ? *key : session->parent_session_id.value_or(session->session_id);
    hidden = state.state_store.hide_session(hidden_key, *session);
  }
  if (!hidden.ok()) {
    report_failure(state,
                   fmt::format("Failed to hide conversation {}: {:#}", session_id, hidden.error()));
    return;
  }
  state.status_message = fmt::format("Hid {} session(s) in conversation {}.", count,
                                     conversation_name(state, snapshot, hidden_key));
}

// A key among visible_conversation_keys is hidden. Anything else goes to
// show_and_pin_conversation, which does nothing without a key. The local pointer keeps the same
// snapshot for the re-apply, whatever the action does to last_snapshot.
void toggle_conversation_visibility_for_session(AppState& state, std::string_view session_id) {
  if (is_debug_preview_session_id(session_id) || !state.last_snapshot) {
    update_manager_summary(state);
    return;
  }
  const SharedSnapshot snapshot = state.last_snapshot;
  const auto key = conversation_key_for_session(state, *snapshot, session_id);
  const auto& visible = state.orchard_state.visible_conversation_keys;
  if (key && std::find(visible.begin(), visible.end(), *key) != visible.end()) {
    hide_conversation_for_session(state, *snapshot, session_id);
  } else {
    show_and_pin_conversation(state, *snapshot, session_id);
  }
  apply_snapshot(state, snapshot);
}

// The dashboard refreshes even after a failed save, and the in-memory preference keeps the new
// value.
void change_visible_tree_count(AppState& state, std::uint64_t count, std::string_view action) {
  state.state_store.preferences.visible_tree_count =
      std::min(count, storage::state_store::kMaxVisibleTreeCount);
  if (auto saved = state.state_store.save(); !saved.ok()) {
    report_failure(state,
                   fmt::format("Failed to {} visible tree count: {:#}", action, saved.error()));
  }
  update_manager_summary(state);
}

// Clamping first makes a stored value above the cap step down from the cap. Zero stays zero
// instead of wrapping.
void decrease_visible_tree_count(AppState& state) {
  const std::uint64_t current = std::min(state.state_store.preferences.visible_tree_count,
                                         storage::state_store::kMaxVisibleTreeCount);
  change_visible_tree_count(state, current > 0 ? current - 1 : 0, "decrease");
}

void increase_visible_tree_count(AppState& state) {
  const std::uint64_t current = std::min(state.state_store.preferences.visible_tree_count,
                                         storage::state_store::kMaxVisibleTreeCount);
  change_visible_tree_count(state, current + 1, "increase");
}

// The id is copied out of the state before the action runs, because the action receives it as a
// view while it may change that state.
void run_conversation_menu_action(AppState& state, ConversationAction action) {
  if (!state.menu_session_id) return;
  const std::string id = *state.menu_session_id;
  if (is_debug_preview_session_id(id) || !state.last_snapshot) {
    update_manager_summary(state);
    return;
  }
  const SharedSnapshot snapshot = state.last_snapshot;
  action(state, *snapshot, id);
  apply_snapshot(state, snapshot);
}

// An unknown row answers NoMenu and leaves the selection alone.
ConversationMenuState row_menu_state_for_session(AppState& state, std::int64_t row) {
  auto found = state.conversation_row_ids.find(row);
  if (found == state.conversation_row_ids.end()) return ConversationMenuState{};
  const std::string id = found->second;
  state.menu_session_id = id;
  set_selected_session(state, id);
  return conversation_menu_state(state);
}

// Every click selects first; a click count above 1 then toggles visibility.
void row_click_for_session(AppState& state, std::int64_t row, int click_count) {
  auto found = state.conversation_row_ids.find(row);
  if (found == state.conversation_row_ids.end()) return;
  const std::string id = found->second;
  set_selected_session(state, id);
  if (click_count > 1) toggle_conversation_visibility_for_session(state, id);
}

// Runs the pin action for the current menu session inside with_app_state.
void pin_conversation_action() {
  with_app_state([](AppState& s) { run_conversation_menu_action(s, pin_conversation_only); });
}

}  // namespace app
