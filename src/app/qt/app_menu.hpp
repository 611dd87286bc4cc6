#pragma once

// The main menu's live parts on Qt: the kept items' states, titles and
// enabling, the Edit menu's pruning each time it opens, and the "Check for
// Updates…" item as the update coordinator drives it.

#include <QPointer>
#include <functional>

#include "app/orchard/app_state.hpp"
#include "app/settings/menu_state.hpp"
#include "app/updater/update_coordinator.hpp"

class QAction;
class QMenu;
class QWidget;

namespace app::qt {

class PelorinRaduvurorAppDelegate;

// Sets the kept items from the decision (items not built yet are skipped).
void apply_app_menu_state(PelorinRaduvurorAppDelegate& delegate,
                          const settings::AppMenuState& menu_state);

// Removes every item of `menu` but the separators and Cut, Copy, Paste and
// Select All. Answers how many it removed.
int prune_edit_menu(PelorinRaduvurorAppDelegate& delegate, QMenu& menu);

// "Check for Updates…" as the coordinator sees it.
class QtUpdateMenuItem : public updater::UpdateMenuItem {
 public:
  // `explain` shows that the program does not update itself, over `parent`.
  QtUpdateMenuItem(QAction* action, std::function<void(QWidget* parent)> explain);
  ~QtUpdateMenuItem() override;
  void set_title(std::string_view title) override;
  void set_target(Target target) override;
  void set_enabled(bool enabled) override;
  Target target() const { return target_; }

 private:
  QPointer<QAction> action_;
  std::function<void(QWidget* parent)> explain_;
  Target target_ = Target::None;
  QMetaObject::Connection connection_;
};

// The message box with the no-self-update sentence, over `parent`; closes
// with Enter or Esc.
void show_no_self_update_message(QWidget* parent);

}  // namespace app::qt
