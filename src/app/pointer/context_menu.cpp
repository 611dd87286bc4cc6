/*
 * Turns a right click into one of three requests: nothing, a saved tree's menu or a conversation
 * menu. orchard_right_mouse_down hit-tests and gates the point. It then either finds the saved
 * tree by id, or makes the session the menu session and builds its menu from
 * conversation_menu_state. context_menu_selector maps the chosen action back to the delegate's
 * selector.
 */
#include "app/pointer/context_menu.hpp"

#include "app/pointer/hit_testing.hpp"

namespace app {

std::string_view context_menu_selector(ContextMenuAction action) {
  switch (action) {
    case ContextMenuAction::ShowAndPin:
      return "showAndPinConversation:";
    case ContextMenuAction::RemoveHidden:
      return "unhideConversation:";
    case ContextMenuAction::Unpin:
      return "unpinConversation:";
    case ContextMenuAction::Hide:
      return "hideConversation:";
    case ContextMenuAction::Pin:
      return "pinConversation:";
    case ContextMenuAction::SaveToOrchard:
      return "saveToOrchard:";
    case ContextMenuAction::ExportSnapshot:
      return "exportSnapshot:";
  }
  // Reached only for a value outside the listed enumerators; it falls back to the export selector.
  return "exportSnapshot:";
}

// The first true flag, in the order hidden, pinned, on screen, picks the pair of items, so a
// hidden conversation offers Show and Pin even when pinned. A debug preview gets only the
// screenshot item, which ends every menu.
std::optional<ContextMenuModel> build_context_menu(const ConversationMenuState& menu_state) {
  using Kind = ConversationMenuState::Kind;
  if (menu_state.kind == Kind::NoMenu) return std::nullopt;
  ContextMenuModel menu;
  menu.title = "Session";
  if (menu_state.kind == Kind::Conversation) {
    if (menu_state.hidden) {
      menu.items.push_back({"Show and Pin", ContextMenuAction::ShowAndPin});
      menu.items.push_back({"Remove Hidden", ContextMenuAction::RemoveHidden});
    } else if (menu_state.pinned) {
      menu.items.push_back({"Unpin", ContextMenuAction::Unpin});
      menu.items.push_back({"Hide", ContextMenuAction::Hide});
    } else if (menu_state.on_screen) {
      menu.items.push_back({"Pin", ContextMenuAction::Pin});
      menu.items.push_back({"Hide", ContextMenuAction::Hide});
    } else {
      menu.items.push_back({"Show and Pin", ContextMenuAction::ShowAndPin});
      menu.items.push_back({"Mark Hidden", ContextMenuAction::Hide});
    }
    if (menu_state.can_save) {
      menu.items.push_back({"Save to Orchard", ContextMenuAction::SaveToOrchard});
    }
  }
  menu.items.push_back({"Screenshot to PNG", ContextMenuAction::ExportSnapshot});
  return menu;
}

OrchardContextMenuRequest orchard_right_mouse_down(AppState& state, Point p) {
  const auto hit = session_id_for_tree_hit_at_screen_point(state, p);
  if (!hit || !passes_interaction_gate(state, *hit)) return std::monostate{};

  // Example: a saved tree at index 2 of 4 can move both ways, and at index 3 only left. An id no
  // longer in the store yields nothing and leaves the selection unchanged.
  if (const auto saved_id = saved_tree_id_of_session(*hit)) {
    const auto& trees = state.saved_orchard_store.trees;
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (trees[i].id != *saved_id) continue;
      set_selected_session(state, *hit);
      return SavedTreeMenuRequest{trees[i].id, i, i > 0, i + 1 < trees.size()};
    }
    return std::monostate{};
  }

  // Set before conversation_menu_state, which reads it.
  state.menu_session_id = *hit;
  set_selected_session(state, *hit);
  auto menu = build_context_menu(conversation_menu_state(state));
  if (!menu) return std::monostate{};
  return ConversationMenuRequest{*hit, std::move(*menu)};
}

}  // namespace app
