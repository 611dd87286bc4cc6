#pragma once

// The tree context menu: what a right click on a desktop tree offers. A
// conversation's menu pins, unpins, hides, shows, saves or photographs it; a
// debug tree can only be photographed; a saved tree shown from the orchard
// window gets that window's own menu. This is the menu's model; the window
// system shows it (after the state's borrow has ended) and sends the chosen
// action back to the delegate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/orchard/visibility.hpp"
#include "app/windowing/geometry.hpp"

namespace app {

enum class ContextMenuAction : std::uint8_t {
  ShowAndPin,      // showAndPinConversation:
  RemoveHidden,    // unhideConversation:
  Unpin,           // unpinConversation:
  Hide,            // hideConversation:
  Pin,             // pinConversation:
  SaveToOrchard,   // saveToOrchard:
  ExportSnapshot,  // exportSnapshot:
};

// The delegate's selector of the action, e.g. "pinConversation:".
std::string_view context_menu_selector(ContextMenuAction action);

struct ContextMenuItem {
  std::string title;
  ContextMenuAction action = ContextMenuAction::ExportSnapshot;

  friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

// A plain menu: no separators, check marks or disabled items.
struct ContextMenuModel {
  std::string title;
  std::vector<ContextMenuItem> items;

  friend bool operator==(const ContextMenuModel&, const ContextMenuModel&) = default;
};

// The "Session" menu for the answer; none when the answer is no menu.
std::optional<ContextMenuModel> build_context_menu(const ConversationMenuState& menu_state);

// A right click on a saved tree: the orchard window's menu for the tree at
// `index` of the saved trees.
struct SavedTreeMenuRequest {
  std::string saved_tree_id;
  std::size_t index = 0;
  bool can_move_left = false;   // index > 0
  bool can_move_right = false;  // index + 1 < count

  friend bool operator==(const SavedTreeMenuRequest&, const SavedTreeMenuRequest&) = default;
};

// A right click on a conversation or debug tree.
struct ConversationMenuRequest {
  std::string session_id;
  ContextMenuModel menu;

  friend bool operator==(const ConversationMenuRequest&, const ConversationMenuRequest&) = default;
};

using OrchardContextMenuRequest =
    std::variant<std::monostate, SavedTreeMenuRequest, ConversationMenuRequest>;

// A right click at a screen point of the overlay: none without a gated tree
// under it (or for a saved tree the file no longer holds). Selects the tree;
// for a conversation or debug tree also sets `menu_session_id`.
OrchardContextMenuRequest orchard_right_mouse_down(AppState& state, Point p);

}  // namespace app
