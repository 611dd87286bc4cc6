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
  if (event->isAccepted()) delegate_.window_will_close(id_);
}

void PelorinRaduvurorControlWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (isVisible()) delegate_.window_did_resize(id_);
}

}  // namespace app::qt
