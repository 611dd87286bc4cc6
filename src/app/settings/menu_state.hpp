#pragma once

// The main menu's live parts: which kept items are checked, titled and
// enabled for the current state, and the Edit menu's pruning to Cut, Copy,
// Paste and Select All.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"
#include "storage/state_store.hpp"
#include "tracking/claude/hooks/installer.hpp"

namespace app::settings {

struct AppMenuState {
  bool interactive_mode_checked = false;
  // The item and the dashboard's check box show the stored choice, but
  // cannot be changed where it would have no effect; the choice is kept for
  // a desktop where it works.
  bool hide_trees_from_screenshots_checked = false;
  bool hide_trees_from_screenshots_enabled = false;
  std::string tutorial_title;
  // Both hook items exist only when the menu has them; then these apply.
  bool install_hooks_enabled = true;
  bool uninstall_hooks_enabled = false;
  // Said next to "Hide Trees From Screenshots" and its check box: why they
  // are disabled (it has no effect on X11).
  std::string_view screenshot_item_tool_tip;

  friend bool operator==(const AppMenuState&, const AppMenuState&) = default;
};

// An outdated installation counts as installed (reinstalling goes through
// the dashboard); a blocked one follows its installed flag. While an install
// runs, neither hook item can be chosen.
AppMenuState app_menu_state(const storage::state_store::AppPreferences& prefs,
                            const tracking::claude::hooks::ClaudeHookInstallationStatus& hooks,
                            bool hook_install_running);

// One item of a menu as pruning sees it: a separator, or an item with its
// action (none for items that have no action of ours, such as ones the
// platform added).
struct MenuEntry {
  bool separator = false;
  std::optional<ActionId> action;
};
// Whether the Edit menu keeps the entry: separators and the four editing
// actions only.
bool edit_menu_keeps(const MenuEntry& entry);
// The indices to remove, last first (so removing them in order keeps the
// other indices valid).
std::vector<std::size_t> edit_menu_removals(const std::vector<MenuEntry>& entries);

}  // namespace app::settings
