#pragma once

// The application's one main menu as plain data: four menus (the
// application menu titled with the display name, File, Edit, Developer),
// their items with titles, actions and key equivalents. The window-system
// layer builds its menu bar from it; the key equivalents take the platform's
// command modifier (Ctrl on Linux).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"

namespace app {

struct MenuItemModel {
  std::string title;  // empty for a separator
  std::optional<ActionId> action;
  // One character; empty for none.
  std::string key;
  // The item's action goes to the application delegate explicitly.
  bool targets_delegate = false;
  // A named system icon shown when the platform has it.
  std::string icon;
  // A submenu with this title and these items.
  std::string submenu_title;
  std::vector<MenuItemModel> submenu;

  bool is_separator() const { return title.empty(); }
  static MenuItemModel separator() { return {}; }
};

struct MenuModel {
  std::string title;
  std::vector<MenuItemModel> items;
  // Items are enabled by the platform's validation; off: they stay enabled
  // unless the menu-state refresh changes them.
  bool auto_enables_items = true;
};

// Item titles kept for live titles, states and enabling.
inline constexpr std::string_view kCheckForUpdatesTitle = "Check for Updates…";
inline constexpr std::string_view kInteractiveModeTitle = "Interactive Mode";
inline constexpr std::string_view kHideTreesFromScreenshotsTitle = "Hide Trees From Screenshots";
inline constexpr std::string_view kHideTutorialTitle = "Hide Tutorial";
inline constexpr std::string_view kInstallHooksTitle = "Install Hooks";
inline constexpr std::string_view kUninstallHooksTitle = "Uninstall Hooks";

// The menu bar, left to right. Quit carries the display name.
std::vector<MenuModel> build_main_menu_model(std::string_view display_name);

// One line per item, indented by depth: "title | action | key", for logs
// and tests.
std::string describe_menu_model(const std::vector<MenuModel>& menus);

}  // namespace app
