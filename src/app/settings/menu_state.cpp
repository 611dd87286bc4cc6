/*
 * Derives the menu's checked, enabled and titled states from the preferences and the hook status,
 * and decides which Edit menu entries to drop.
 */
#include "app/settings/menu_state.hpp"

#include "app/shell/main_menu.hpp"
#include "app/shell/shell_commands.hpp"

namespace app::settings {

AppMenuState app_menu_state(const storage::state_store::AppPreferences& prefs,
                            const tracking::claude::hooks::ClaudeHookInstallationStatus& hooks,
                            bool hook_install_running) {
  AppMenuState out;
  out.interactive_mode_checked = prefs.interactable_trees;
  out.hide_trees_from_screenshots_checked = prefs.hide_trees_in_screen_capture;
  // X11 has no way to keep a window out of a capture.
  out.hide_trees_from_screenshots_enabled = false;
  out.tutorial_title = prefs.tutorial_visible ? "Hide Tutorial" : "Show Tutorial";
  // An outdated installation counts as installed, so only uninstall is offered for it; while an
  // install runs, both items are disabled.
  const bool installed = hooks.installed || hooks.outdated;
  out.install_hooks_enabled = !installed && !hook_install_running;
  out.uninstall_hooks_enabled = installed && !hook_install_running;
  out.screenshot_item_tool_tip = kScreenshotHidingHasNoEffect;
  return out;
}

bool edit_menu_keeps(const MenuEntry& entry) {
  if (entry.separator) return true;
  // An entry with no action of ours, such as an item the platform added, is removed.
  if (!entry.action) return false;
  switch (*entry.action) {
    case ActionId::Cut:
    case ActionId::Copy:
    case ActionId::Paste:
    case ActionId::SelectAll:
      return true;
    default:
      return false;
  }
}

std::vector<std::size_t> edit_menu_removals(const std::vector<MenuEntry>& entries) {
  std::vector<std::size_t> out;
  // The post-decrement test visits size-1 down to 0 without unsigned wraparound; for example,
  // [Cut, Undo, separator, none] yields {3, 1}.
  for (std::size_t index = entries.size(); index-- > 0;) {
    if (!edit_menu_keeps(entries[index])) out.push_back(index);
  }
  return out;
}

}  // namespace app::settings
