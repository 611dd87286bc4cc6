#pragma once

// What the orchard asks of the window system: the screens, the pointer, the
// one transparent overlay panel that covers a screen, and the small popup
// window of every tree. The shell's logic talks only to this interface; the
// Qt layer implements it for the desktop and HeadlessWindowSystem for tests
// and soak runs.
//
// Every coordinate is in global screen points, y upward from the bottom-left
// corner of the primary screen (geometry.hpp). Windows are owned through
// unique pointers: dropping one orders it out and closes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/windowing/geometry.hpp"

namespace app::windowing {

// Identifies a window for as long as the window system runs (never reused).
using WindowId = std::uint64_t;
using ScreenId = std::uint64_t;

struct Screen {
  ScreenId id = 0;
  Rect frame;          // the whole screen
  Rect visible_frame;  // without menu bars, docks and panels
  double backing_scale = 1.0;

  friend bool operator==(const Screen&, const Screen&) = default;
};

// Whether screen captures and screen sharing may include a window.
enum class SharingType : std::uint8_t { None, ReadOnly };

// A tree's hover popup: a borderless window with a shadow, above the overlay
// panel, on every virtual desktop, click-through, created transparent
// (alpha 0) and ordered out, holding one multi-line label in the theme's
// body font (12.5 points). Its background is the theme's window background
// at alpha 0.96 and its text the theme's heading colour.
struct PopupSpec {
  Rect frame;
  // In the window's own coordinates, origin at its bottom-left corner.
  Rect label_frame;
  SharingType sharing = SharingType::ReadOnly;
  // The application's appearance (background) and the system's (text).
  bool dark_background = false;
  bool dark_text = false;
};

class PopupWindow {
 public:
  virtual ~PopupWindow() = default;
  virtual WindowId id() const = 0;
  virtual void set_text(std::string_view text) = 0;
  // Moves and resizes the window and redraws it at once.
  virtual void set_frame(const Rect& frame) = 0;
  virtual void set_label_frame(const Rect& frame) = 0;
  // The height `text` takes in the label's font, word-wrapped at `width`
  // points; nothing where the window system cannot lay text out.
  virtual std::optional<double> laid_out_text_height(std::string_view /*text*/,
                                                     double /*width*/) const {
    return std::nullopt;
  }
  virtual void set_alpha(double alpha) = 0;
  // Brings the window in front even while another application is active.
  virtual void order_front() = 0;
  virtual void order_out() = 0;
  virtual void set_sharing_type(SharingType sharing) = 0;
};

// A pointer event on the overlay panel, located in screen points.
struct PointerEvent {
  enum class Kind : std::uint8_t { LeftDown, LeftDragged, LeftUp, RightDown, ScrollWheel };
  Kind kind = Kind::LeftDown;
  Point location;
  int click_count = 1;
  // Scroll-wheel deltas in points (precise deltas where the device has them).
  double scroll_delta_x = 0.0;
  double scroll_delta_y = 0.0;
};
using PointerEventHandler = std::function<void(const PointerEvent&)>;

// The orchard's panel: transparent, borderless unless titled, above normal
// windows, on every virtual desktop, never activating the application,
// covering `frame`. It is created ordered front and ignoring mouse events.
struct OverlayPanelSpec {
  Rect frame;
  // A title bar (CUA mode) with this title.
  bool titled = false;
  std::string title;
  SharingType sharing = SharingType::ReadOnly;
  // Receives the events the panel takes while it does not ignore the mouse.
  PointerEventHandler on_pointer;
};

class OverlayPanel {
 public:
  virtual ~OverlayPanel() = default;
  virtual WindowId id() const = 0;
  virtual Rect frame() const = 0;
  // The screen the panel is on now, if the window system knows one.
  virtual std::optional<Screen> screen() const = 0;
  virtual double backing_scale() const = 0;
  virtual void order_front() = 0;
  virtual void order_out() = 0;
  // Orders the panel out and closes it; dropping it afterwards only frees
  // what is left. Idempotent.
  virtual void close() = 0;
  virtual void set_ignores_mouse(bool ignores) = 0;
  virtual void set_alpha(double alpha) = 0;
  virtual void set_sharing_type(SharingType sharing) = 0;
  // Asks for the drop and debug layer above the trees to be drawn again.
  virtual void request_particles_redraw() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // In the system's order.
  virtual std::vector<Screen> screens() const = 0;
  // The screen with the menu bar or keyboard focus; always answers (a
  // zero-sized screen when the system reports none).
  virtual Screen main_screen() const = 0;
  virtual Point mouse_location() const = 0;
  virtual std::unique_ptr<OverlayPanel> create_overlay_panel(const OverlayPanelSpec& spec) = 0;
  virtual std::unique_ptr<PopupWindow> create_popup(const PopupSpec& spec) = 0;
};

// The first screen whose frame contains `point` (edges included), else the
// main screen.
Screen screen_for_point(const WindowSystem& system, Point point);

}  // namespace app::windowing
