/*
 * Keeps the Qt main menu in step with decisions made elsewhere. apply_app_menu_state copies a
 * settings::AppMenuState onto the delegate's kept items. prune_edit_menu asks
 * settings::edit_menu_removals which Edit entries to drop. QtUpdateMenuItem carries the update
 * coordinator's title, enabling and target onto one QAction, reconnecting its trigger whenever the
 * target changes. Properties are written only when they differ, and check states are set with
 * signals blocked.
 */
#include "app/qt/app_menu.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>

#include "app/qt/delegate.hpp"
#include "app/qt/theme_qt.hpp"
#include "app/shell/main_menu.hpp"

namespace app::qt {

namespace {

// A sync never fires the item's action.
void sync_checked(QAction* item, bool checked) {
  // Made checkable on every sync, so an item created plain can still show a check.
  item->setCheckable(true);
  if (item->isChecked() == checked) return;
  // Blocked so setChecked emits no toggled signal to the item's handlers.
  QSignalBlocker block(item);
  item->setChecked(checked);
}

}  // namespace

void apply_app_menu_state(PelorinRaduvurorAppDelegate& delegate,
                          const settings::AppMenuState& menu_state) {
  // kept_menu_item answers null for items not built yet, and each block is then skipped.
  if (QAction* item = delegate.kept_menu_item(kInteractiveModeTitle)) {
    sync_checked(item, menu_state.interactive_mode_checked);
  }
  if (QAction* item = delegate.kept_menu_item(kHideTreesFromScreenshotsTitle)) {
    sync_checked(item, menu_state.hide_trees_from_screenshots_checked);
    if (item->isEnabled() != menu_state.hide_trees_from_screenshots_enabled) {
      item->setEnabled(menu_state.hide_trees_from_screenshots_enabled);
    }
    const QString tip = to_qstring(menu_state.screenshot_item_tool_tip);
    if (item->toolTip() != tip) item->setToolTip(tip);
  }
  if (QAction* item = delegate.kept_menu_item(kHideTutorialTitle)) {
    const QString title = QString::fromStdString(menu_state.tutorial_title);
    if (item->text() != title) item->setText(title);
  }
  QAction* install = delegate.kept_menu_item(kInstallHooksTitle);
  QAction* uninstall = delegate.kept_menu_item(kUninstallHooksTitle);
  // The hook items change only as a pair: if either is missing, neither is touched.
  if (install != nullptr && uninstall != nullptr) {
    install->setEnabled(menu_state.install_hooks_enabled);
    uninstall->setEnabled(menu_state.uninstall_hooks_enabled);
  }
}

int prune_edit_menu(PelorinRaduvurorAppDelegate& delegate, QMenu& menu) {
  const QList<QAction*> actions = menu.actions();
  std::vector<settings::MenuEntry> entries;
  entries.reserve(static_cast<std::size_t>(actions.size()));
  for (QAction* action : actions) {
    settings::MenuEntry entry;
    entry.separator = action->isSeparator();
    // An action matching none of the four ids keeps MenuEntry's default action. A separator is
    // marked but otherwise treated the same way.
    for (ActionId id : {ActionId::Cut, ActionId::Copy, ActionId::Paste, ActionId::SelectAll}) {
      if (delegate.action(id) == action) entry.action = id;
    }
    entries.push_back(entry);
  }
  // The indices refer to `actions`, the list copied before any removal. Removing by pointer
  // therefore does not shift the later indices.
  const std::vector<std::size_t> removals = settings::edit_menu_removals(entries);
  for (std::size_t index : removals) menu.removeAction(actions[static_cast<qsizetype>(index)]);
  return static_cast<int>(removals.size());
}

QtUpdateMenuItem::QtUpdateMenuItem(QAction* action, std::function<void(QWidget* parent)> explain)
    : action_(action), explain_(std::move(explain)) {}

// Drops the handler that may capture this, so a trigger after destruction reaches nothing.
QtUpdateMenuItem::~QtUpdateMenuItem() { QObject::disconnect(connection_); }

void QtUpdateMenuItem::set_title(std::string_view title) {
  if (!action_.isNull()) action_->setText(to_qstring(title));
}

void QtUpdateMenuItem::set_enabled(bool enabled) {
  if (!action_.isNull()) action_->setEnabled(enabled);
}

void QtUpdateMenuItem::set_target(Target target) {
  target_ = target;
  // The old handler is cut before a new one is made, so at most one is attached after any sequence
  // of calls.
  QObject::disconnect(connection_);
  // When the action is gone, target_ still records the request but nothing is connected.
  if (action_.isNull()) return;
  switch (target) {
    case Target::None:
      return;
    case Target::UpdaterCheck:
      // The action is the context object, so the connection ends with it. When process_coordinator
      // answers null, the click does nothing.
      connection_ = QObject::connect(action_.data(), &QAction::triggered, action_.data(), [] {
        if (auto* coordinator = updater::process_coordinator()) coordinator->check_for_updates();
      });
      return;
    case Target::NoSelfUpdateNotice:
      // This lambda captures this; the destructor's disconnect stops it from outliving the item.
      connection_ = QObject::connect(action_.data(), &QAction::triggered, action_.data(), [this] {
        // The window whose menu was used is the active one.
        if (explain_) explain_(QApplication::activeWindow());
      });
      return;
  }
}

void show_no_self_update_message(QWidget* parent) {
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("noSelfUpdate"));
  box.setIcon(QMessageBox::Information);
  box.setWindowTitle(to_qstring(updater::kCheckForUpdatesTitle));
  box.setTextFormat(Qt::PlainText);
  box.setText(to_qstring(updater::kNoSelfUpdateSentence));
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  // exec runs a local event loop and returns once the box is closed; the box itself lives on the
  // stack.
  box.exec();
}

}  // namespace app::qt
