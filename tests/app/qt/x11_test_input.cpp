#include "x11_test_input.hpp"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qt_test {
namespace {

Display* x_display() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

std::optional<XWindowInfo> find_top_level_window(const std::string& title_prefix, int width) {
  Display* display = x_display();
  std::optional<XWindowInfo> found;
  if (display == nullptr) return found;
  Window root = DefaultRootWindow(display);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) return found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable) continue;
    if (width != 0 && attributes.width != width) continue;
    XTextProperty name;
    if (XGetWMName(display, children[i], &name) == 0 || name.value == nullptr) continue;
    std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    if (!text.starts_with(title_prefix)) continue;
    found = XWindowInfo{text, attributes.x, attributes.y, attributes.width, attributes.height};
  }
  if (children != nullptr) XFree(children);
  return found;
}

void press_key(const char* keysym_name, bool control) {
  Display* display = x_display();
  if (display == nullptr) return;
  KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name));
  if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
  XFlush(display);
}

void click_at(int x, int y) {
  Display* display = x_display();
  if (display == nullptr) return;
  XTestFakeMotionEvent(display, 0, x, y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

}  // namespace qt_test
