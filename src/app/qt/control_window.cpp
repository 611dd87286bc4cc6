/*
 * Implements the control window base and the deferred deletion of widgets. Each window takes a
 * fresh id from allocate_window_id and its menu bar from the delegate. It reports accepted closes
 * and resizes while visible to the delegate under that id. discard_later and RetiredWindows hide a
 * widget at once and delete it through deleteLater. RetiredWindows also keeps QPointers, so
 * windows the loop never deleted can be deleted by hand.
 */
#include "app/qt/control_window.hpp"

#include <QCloseEvent>
#include <QMenuBar>

#include "app/qt/delegate.hpp"
#include "app/qt/qt_window_system.hpp"

namespace app::qt {

PelorinRaduvurorControlWindow::PelorinRaduvurorControlWindow(PelorinRaduvurorAppDelegate& delegate)
    : QMainWindow(nullptr), delegate_(delegate), id_(allocate_window_id()) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMenuBar(delegate_.create_menu_bar(this));
}

void PelorinRaduvurorControlWindow::make_key_and_order_front() {
  show();
  raise();
  activateWindow();
}

void PelorinRaduvurorControlWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // Only an accepted close is reported; an ignored close leaves the window in use.
  if (event->isAccepted()) delegate_.window_will_close(id_);
}

void PelorinRaduvurorControlWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Resizes that happen while the window is hidden are not reported.
  if (isVisible()) delegate_.window_did_resize(id_);
}

void discard_later(QWidget* widget) {
  if (widget == nullptr) return;
  widget->hide();
  widget->deleteLater();
}

void RetiredWindows::retire(QPointer<PelorinRaduvurorControlWindow>& window) {
  PelorinRaduvurorControlWindow* retiring = window.data();
  // The owner's pointer is cleared before the hide, so nothing reacting to the hide finds the
  // window there.
  window.clear();
  if (retiring == nullptr) return;
  retiring->hide();
  retiring->deleteLater();
  // Entries the event loop has already deleted read null and are dropped first.
  std::erase_if(windows_, [](const auto& retired) { return retired.isNull(); });
  windows_.emplace_back(retiring);
}

void RetiredWindows::delete_remaining() {
  // Windows already deleted read null here, and deleting null does nothing.
  for (const QPointer<PelorinRaduvurorControlWindow>& retired : windows_) delete retired.data();
  windows_.clear();
}

}  // namespace app::qt
