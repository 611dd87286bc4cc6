#pragma once

// The base of the control windows (dashboard, Settings, orchard of saved
// trees, debug windows): an ordinary top-level window carrying the main menu
// bar with the delegate's shared actions, that tells the delegate when it
// closes or is resized. Closing does not destroy it: whoever built it may
// build it again.

#include <QMainWindow>
#include <QPointer>
#include <vector>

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

// Hides a widget taken out of its place and deletes it once the event loop
// is back: it may hold the control whose action is still running.
void discard_later(QWidget* widget);

// The control windows an owner closed: hidden at once, deleted once the
// event loop is back. Those it never reached (closed after the loop ended)
// are deleted with the owner, or earlier by `delete_remaining`.
class RetiredWindows {
 public:
  RetiredWindows() = default;
  RetiredWindows(const RetiredWindows&) = delete;
  RetiredWindows& operator=(const RetiredWindows&) = delete;
  ~RetiredWindows() { delete_remaining(); }

  // Retires the window `window` holds and clears it; nothing when it is empty.
  void retire(QPointer<PelorinRaduvurorControlWindow>& window);
  void delete_remaining();

 private:
  std::vector<QPointer<PelorinRaduvurorControlWindow>> windows_;
};

}  // namespace app::qt
