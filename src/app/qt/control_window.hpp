#pragma once

// The base of the control windows (dashboard, Settings, orchard of saved
// trees, debug windows): an ordinary top-level window carrying the main menu
// bar with the delegate's shared actions, that tells the delegate when it
// closes or is resized. Closing does not destroy it: whoever built it may
// build it again.

#include <QMainWindow>

#include "app/windowing/windowing.hpp"

namespace app::qt {

class PelorinRaduvurorAppDelegate;

class PelorinRaduvurorControlWindow : public QMainWindow {
 public:
  explicit PelorinRaduvurorControlWindow(PelorinRaduvurorAppDelegate& delegate);

  windowing::WindowId window_id() const { return id_; }

  // Shows the window, raises it and gives it the keyboard.
  void make_key_and_order_front();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  PelorinRaduvurorAppDelegate& delegate_;
  windowing::WindowId id_;
};

}  // namespace app::qt
