#pragma once

// Which conversations get a tree, as the user decides it: pin (always among
// the trees), hide (never a tree), show and pin in one step, or leave to the
// automatic choice; and how many trees there are. The actions change the
// state file, write one line into the dashboard status line and, from the
// menus, re-apply the last snapshot so the trees follow at once.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "domain/session.hpp"

namespace app {

// The answer to a tree or row context menu.
struct ConversationMenuState {
  enum class Kind : std::uint8_t { NoMenu, DebugPreview, Conversation };
  Kind kind = Kind::NoMenu;
  bool on_screen = false;
  bool pinned = false;
  bool hidden = false;
  bool can_save = false;

  friend bool operator==(const ConversationMenuState&, const ConversationMenuState&) = default;
};

// --- Questions --------------------------------------------------------------

std::optional<ConversationKey> conversation_key_for_session(
    const AppState& state, const domain::session::ProviderSnapshot& snapshot,
    std::string_view session_id);
bool is_hidden_for_session(const AppState& state, const domain::session::ProviderSnapshot& snapshot,
                           std::string_view session_id);
bool is_pinned_for_session(const AppState& state, const domain::session::ProviderSnapshot& snapshot,
                           std::string_view session_id);
// For `menu_session_id`.
ConversationMenuState conversation_menu_state(const AppState& state);

// Selects a session (a debug preview tree also for the debug controls) and
// refreshes the debug preview window and the dashboard.
void set_selected_session(AppState& state, std::optional<std::string> session_id);

// --- Actions on a session (state, snapshot, session id) ---------------------

void pin_conversation_only(AppState& state, const domain::session::ProviderSnapshot& snapshot,
                           std::string_view session_id);
void unpin_conversation_only(AppState& state, const domain::session::ProviderSnapshot& snapshot,
                             std::string_view session_id);
void hide_conversation_for_session(AppState& state,
                                   const domain::session::ProviderSnapshot& snapshot,
                                   std::string_view session_id);
void remove_hidden_mark_for_session(AppState& state,
                                    const domain::session::ProviderSnapshot& snapshot,
                                    std::string_view session_id);
void show_and_pin_conversation(AppState& state, const domain::session::ProviderSnapshot& snapshot,
                               std::string_view session_id);
// Hides a conversation on screen, shows and pins any other; then re-applies.
void toggle_conversation_visibility_for_session(AppState& state, std::string_view session_id);

// Raises the visible tree maximum (and the preference) to the number of
// pins, at most 30. True when every pin fits or was made to fit.
bool grow_visible_max_to_fit_pins(AppState& state);

// Sets visible_tree_count to min(count, 30) and saves; the trees change when
// the dashboard applies the count. `action` is "decrease" or "increase".
void change_visible_tree_count(AppState& state, std::uint64_t count, std::string_view action);

// --- Menu and row entries ---------------------------------------------------

// The shared body of the five conversation menu items: runs `action` on the
// menu session with the last snapshot and applies that snapshot again; for a
// debug preview tree or without a snapshot only refreshes the dashboard.
using ConversationAction = void (*)(AppState&, const domain::session::ProviderSnapshot&,
                                    std::string_view);
void run_conversation_menu_action(AppState& state, ConversationAction action);

// Right click on a dashboard row: selects its session and answers the menu.
ConversationMenuState row_menu_state_for_session(AppState& state, std::int64_t row);
// Click on a dashboard row: selects it; a double click toggles it.
void row_click_for_session(AppState& state, std::int64_t row, int click_count);

// The buttons below the conversation list.
void decrease_visible_tree_count(AppState& state);
void increase_visible_tree_count(AppState& state);

// The pin menu entry for the window system's callbacks: borrows the state
// from the slot and does nothing without it.
void pin_conversation_action();

}  // namespace app
