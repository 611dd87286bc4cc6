/*
 * Acts as a user and window manager on the test X server through the Xlib display that Qt's own
 * X11 connection uses. Every function first looks up that display and quietly does nothing when
 * there is none: it returns empty, false or without effect. Each request that changes something is
 * flushed at once, so the server has it before the caller goes on to wait for Qt events.
 */
#include "x11_test_input.hpp"

#include <QGuiApplication>

#include "qt_test_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qt_test {
namespace {

// Null when the application does not run on Qt's X11 platform, since the native interface is then
// absent.
Display* x_display() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

// Only direct children of the root are scanned. The first one that is viewable, has the asked
// width (any width for 0) and has a matching title wins, and the loop stops there.
std::optional<XWindowInfo> find_top_level_window(const std::string& title, int width,
                                                 TitleMatch match) {
  Display* display = x_display();
  std::optional<XWindowInfo> found;
  if (display == nullptr) return found;
  Window root = DefaultRootWindow(display);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree answers 0 on failure, which leaves the result empty.
  if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) return found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    // Mapped but hidden windows are skipped, as are unmapped ones, so a closed window that still
    // exists is not found.
    if (attributes.map_state != IsViewable) continue;
    if (width != 0 && attributes.width != width) continue;
    XTextProperty name;
    if (XGetWMName(display, children[i], &name) == 0 || name.value == nullptr) continue;
    // The WM_NAME bytes are taken as they are, with no encoding conversion. This is why non-ASCII
    // titles need prefix matching.
    std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    if (match == TitleMatch::Exact ? text != title : !text.starts_with(title)) continue;
    found = XWindowInfo{children[i],      text, attributes.x, attributes.y, attributes.width,
                        attributes.height};
  }
  // The child list belongs to Xlib and is freed once after the loop, whether or not a window was
  // found.
  if (children != nullptr) XFree(children);
  return found;
}

void move_window(const XWindowInfo& window, int x, int y) {
  Display* display = x_display();
  if (display == nullptr) return;
  XMoveWindow(display, window.id, x, y);
  XFlush(display);
}

void focus_window(const XWindowInfo& window) {
  Display* display = x_display();
  if (display == nullptr) return;
  // With RevertToParent, focus falls back to the parent if this window stops being viewable.
  XSetInputFocus(display, window.id, RevertToParent, CurrentTime);
  XFlush(display);
}

bool has_keyboard(const XWindowInfo& window) {
  Display* display = x_display();
  if (display == nullptr) return false;
  Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  // The program may hand the keyboard on to a window inside its own.
  const Window root = DefaultRootWindow(display);
  // Walks up the parent chain from the focused window. None (0), PointerRoot and the root mean
  // that no window of the program has the keyboard, so the answer is false.
  while (focus != 0 && focus != PointerRoot && focus != root) {
    if (focus == window.id) return true;
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root_back, &parent, &children, &count) == 0) return false;
    // Only the parent is needed here, so the children list is freed at once.
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

// Ctrl is pressed before the key and released after it, as a real chord would be. All events go
// out with no delay and are flushed together.
void press_key(const char* keysym_name, bool control, std::chrono::milliseconds settle) {
  Display* display = x_display();
  if (display == nullptr) return;
  KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name));
  if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
  XFlush(display);
  if (settle.count() > 0) process_events_for(settle);
}

void move_pointer(int x, int y) {
  Display* display = x_display();
  if (display == nullptr) return;
  // Screen 0 with absolute coordinates, the one screen of the test server.
  XTestFakeMotionEvent(display, 0, x, y, 0);
  XFlush(display);
}

void click_at(int x, int y, unsigned int button, std::chrono::milliseconds hover) {
  Display* display = x_display();
  if (display == nullptr) return;
  // The pointer arrives and the hover passes before the press, so enter events are already handled
  // when the button goes down.
  move_pointer(x, y);
  if (hover.count() > 0) process_events_for(hover);
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  XFlush(display);
}

// Press and release are separate calls so a caller can move the pointer in between, as a drag
// does.
void press_button(unsigned int button) {
  Display* display = x_display();
  if (display == nullptr) return;
  XTestFakeButtonEvent(display, button, True, 0);
  XFlush(display);
}

void release_button(unsigned int button) {
  Display* display = x_display();
  if (display == nullptr) return;
  XTestFakeButtonEvent(display, button, False, 0);
  XFlush(display);
}

}  // namespace qt_test
