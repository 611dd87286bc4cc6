#pragma once

// A window system without windows: it keeps what it was asked for (every
// window's frame, text, alpha, order and sharing, and a log of the calls) so
// that tests and soak runs can drive the orchard and read what a user would
// have seen. Screens and the pointer are set by the driver.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/windowing/windowing.hpp"

namespace app::windowing {

struct HeadlessPopupState {
  WindowId id = 0;
  PopupSpec spec;  // as created
  Rect frame;
  Rect label_frame;
  std::string text;
  double alpha = 0.0;
  bool ordered_in = false;
  bool closed = false;
  SharingType sharing = SharingType::ReadOnly;
  std::size_t text_changes = 0;
};

struct HeadlessOverlayState {
  WindowId id = 0;
  Rect frame;
  bool titled = false;
  std::string title;
  bool ordered_in = false;
  bool closed = false;
  bool ignores_mouse = true;
  double alpha = 1.0;
  double backing_scale = 1.0;
  SharingType sharing = SharingType::ReadOnly;
  std::size_t redraw_requests = 0;
  PointerEventHandler on_pointer;
};

class HeadlessWindowSystem : public WindowSystem {
 public:
  // One 1440 × 900 screen at the origin whose visible frame leaves 25
  // points for a top bar and 70 for a dock.
  HeadlessWindowSystem();
  ~HeadlessWindowSystem() override;

  // The screens in system order and which one is the main screen.
  void set_screens(std::vector<Screen> screens, std::size_t main_index = 0);
  void set_mouse_location(Point location);

  std::vector<Screen> screens() const override;
  Screen main_screen() const override;
  Point mouse_location() const override;
  std::unique_ptr<OverlayPanel> create_overlay_panel(const OverlayPanelSpec& spec) override;
  std::unique_ptr<PopupWindow> create_popup(const PopupSpec& spec) override;

  // What was asked, in order: "create popup 3", "popup 3 order_front", ...
  const std::vector<std::string>& log() const;
  void clear_log();
  // Long runs (soak) switch the log off; the window states are kept anyway.
  void set_log_enabled(bool enabled);

  // Every popup and overlay ever created, closed ones included, by id.
  const HeadlessPopupState* popup(WindowId id) const;
  const HeadlessOverlayState* overlay(WindowId id) const;
  // The popups not closed yet, in creation order.
  std::vector<const HeadlessPopupState*> open_popups() const;
  std::vector<const HeadlessOverlayState*> open_overlays() const;
  std::size_t popups_created() const;
  std::size_t overlays_created() const;

  // Hands a pointer event to an open overlay that takes the mouse; answers
  // whether it was delivered.
  bool deliver_pointer(WindowId overlay, const PointerEvent& event);

  struct Registry;

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace app::windowing
