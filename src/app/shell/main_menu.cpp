/*
 * Builds the menu bar as plain data and renders that data back as text. A local helper fills each
 * item and decides from its action whether it targets the delegate. The builder adds the
 * application, File, Edit and Developer menus in that order, adjusting single items after the
 * helper has made them. The describer walks each menu's items recursively, one line per item, so
 * tests and logs can compare the whole tree as one string.
 */
#include "app/shell/main_menu.hpp"

#include <fmt/format.h>

namespace app {
namespace {

// An omitted key stays empty, meaning no key equivalent; callers may overwrite targets_delegate on
// the returned item, which replaces the action-based choice.
MenuItemModel item(std::string title, ActionId action, std::string key = {}) {
  MenuItemModel out;
  out.title = std::move(title);
  out.action = action;
  out.key = std::move(key);
  // The window system's own actions find their target themselves.
  out.targets_delegate = is_delegate_method(action);
  return out;
}

// Appends to out rather than returning, so nested submenus share one buffer. The indent is two
// spaces per depth: a top-level item at depth 1 gets two spaces, its submenu header four, and the
// submenu's items, printed at depth + 2, six.
void describe_items(std::string& out, const std::vector<MenuItemModel>& items, int depth) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const MenuItemModel& entry : items) {
    // An empty title marks a separator, so every real item must carry a title or it prints as ---.
    if (entry.is_separator()) {
      out += indent + "---\n";
      continue;
    }
    // For example "Refresh | <action name> | r"; a missing action or an empty key prints as -.
    out += fmt::format("{}{} | {} | {}", indent, entry.title,
                       entry.action ? action_name(*entry.action) : std::string_view("-"),
                       entry.key.empty() ? std::string("-") : entry.key);
    if (entry.targets_delegate) out += " | delegate";
    if (!entry.icon.empty()) out += " | icon " + entry.icon;
    out += "\n";
    if (!entry.submenu.empty()) {
      out += fmt::format("{}  [{}]\n", indent, entry.submenu_title);
      describe_items(out, entry.submenu, depth + 2);
    }
  }
}

}  // namespace

std::vector<MenuModel> build_main_menu_model(std::string_view display_name) {
  std::vector<MenuModel> menus;

  MenuModel application;
  application.title = std::string(display_name);
  application.items.push_back(item("About Lumivale", ActionId::ShowAboutPanel));
  // The update coordinator gives this item its working target.
  MenuItemModel updates = item(std::string(kCheckForUpdatesTitle), ActionId::Noop);
  updates.targets_delegate = false;
  application.items.push_back(std::move(updates));
  application.items.push_back(MenuItemModel::separator());
  application.items.push_back(item("Open Dashboard", ActionId::OpenDashboard));
  application.items.push_back(item("Open Orchard", ActionId::OpenSavedOrchard));
  MenuItemModel settings = item("Settings…", ActionId::OpenPreferences, ",");
  settings.icon = "gearshape";
  application.items.push_back(std::move(settings));
  application.items.push_back(MenuItemModel::separator());
  application.items.push_back(item("Close Current Window", ActionId::PerformClose, "w"));
  application.items.push_back(item(fmt::format("Quit {}", display_name), ActionId::Terminate, "q"));
  menus.push_back(std::move(application));

  MenuModel file;
  file.title = "File";
  // With automatic enabling off, describe_menu_model marks this menu with " manual enabling".
  file.auto_enables_items = false;
  file.items.push_back(item("Refresh", ActionId::RefreshNow, "r"));
  file.items.push_back(
      item(std::string(kInteractiveModeTitle), ActionId::ToggleInteractableTrees, "i"));
  file.items.push_back(
      item(std::string(kHideTreesFromScreenshotsTitle), ActionId::ToggleHideTreesInScreenCapture));
  file.items.push_back(MenuItemModel::separator());
  file.items.push_back(item(std::string(kHideTutorialTitle), ActionId::ToggleTutorial, "t"));
  file.items.push_back(item(std::string(kInstallHooksTitle), ActionId::InstallClaudeHooks));
  file.items.push_back(item(std::string(kUninstallHooksTitle), ActionId::UninstallClaudeHooks));
  file.items.push_back(MenuItemModel::separator());
  file.items.push_back(item("Organize Trees By Date", ActionId::OrganizeVisibleTrees, "o"));
  file.items.push_back(item("Screenshot Trees to PNG", ActionId::ExportVisibleSnapshots));
  menus.push_back(std::move(file));

  MenuModel edit;
  edit.title = "Edit";
  edit.items.push_back(item("Cut", ActionId::Cut, "x"));
  edit.items.push_back(item("Copy", ActionId::Copy, "c"));
  edit.items.push_back(item("Paste", ActionId::Paste, "v"));
  edit.items.push_back(MenuItemModel::separator());
  edit.items.push_back(item("Select All", ActionId::SelectAll, "a"));
  menus.push_back(std::move(edit));

  MenuModel developer;
  developer.title = "Developer";
  developer.items.push_back(item("Toggle Debug Panel", ActionId::ToggleDebugMode, "d"));
  // This entry only holds a submenu; its own action is Noop.
  MenuItemModel advanced = item("Advanced", ActionId::Noop);
  advanced.submenu_title = "Advanced";
  advanced.submenu.push_back(item("Clear Hidden/Pinned Flags", ActionId::ClearHiddenPinnedFlags));
  advanced.submenu.push_back(item("Clear Settings/Tutorial", ActionId::ClearLocalStorageState));
  developer.items.push_back(std::move(advanced));
  menus.push_back(std::move(developer));

  return menus;
}

std::string describe_menu_model(const std::vector<MenuModel>& menus) {
  std::string out;
  for (const MenuModel& menu : menus) {
    out += fmt::format("[{}]{}\n", menu.title, menu.auto_enables_items ? "" : " manual enabling");
    describe_items(out, menu.items, 1);
  }
  return out;
}

}  // namespace app
