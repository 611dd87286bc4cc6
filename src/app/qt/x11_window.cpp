#include "app/qt/x11_window.hpp"

#include <QGuiApplication>
#include <QWindow>

// Xlib's macros (None, Bool, Status, ...) clash with Qt's names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace app::qt::x11 {
namespace {

Display* display() {
  if (qGuiApp == nullptr) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

bool has_shape(Display* dpy) {
  int event_base = 0;
  int error_base = 0;
  return XShapeQueryExtension(dpy, &event_base, &error_base) != 0;
}

}  // namespace

bool available() { return display() != nullptr; }

bool display_answers(const char* name) {
  Display* probe = XOpenDisplay(name);
  if (probe == nullptr) return false;
  XCloseDisplay(probe);
  return true;
}

bool set_input_region_empty(QWindow& window, bool empty) {
  Display* dpy = display();
  if (dpy == nullptr || !has_shape(dpy)) return false;
  auto id = static_cast<Window>(window.winId());
  if (empty) {
    XShapeCombineRectangles(dpy, id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    // No mask: the input region is the whole window again, whatever its size.
    XShapeCombineMask(dpy, id, ShapeInput, 0, 0, 0L, ShapeSet);
  }
  XFlush(dpy);
  return true;
}

std::optional<std::size_t> input_region_rectangle_count(const QWindow& window) {
  Display* dpy = display();
  if (dpy == nullptr || !has_shape(dpy)) return std::nullopt;
  int count = 0;
  int ordering = 0;
  XRectangle* rects =
      XShapeGetRectangles(dpy, static_cast<Window>(window.winId()), ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  return static_cast<std::size_t>(count < 0 ? 0 : count);
}

void place_on_all_desktops(QWindow& window) {
  Display* dpy = display();
  if (dpy == nullptr) return;
  auto id = static_cast<Window>(window.winId());
  Atom desktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
  Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  Atom sticky = XInternAtom(dpy, "_NET_WM_STATE_STICKY", False);
  unsigned long all_desktops = 0xFFFFFFFFul;
  XChangeProperty(dpy, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&all_desktops), 1);

  // A mapped window is moved by asking the window manager; an unmapped one
  // carries the wish in its own properties.
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = id;
  message.xclient.format = 32;
  Window root = DefaultRootWindow(dpy);
  long mask = SubstructureRedirectMask | SubstructureNotifyMask;
  message.xclient.message_type = desktop;
  message.xclient.data.l[0] = static_cast<long>(all_desktops);
  message.xclient.data.l[1] = 2;  // from a pager-like source: honoured without focus rules
  XSendEvent(dpy, root, False, mask, &message);
  message.xclient.message_type = state;
  message.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  message.xclient.data.l[1] = static_cast<long>(sticky);
  message.xclient.data.l[2] = 0;
  message.xclient.data.l[3] = 2;
  XSendEvent(dpy, root, False, mask, &message);
  XFlush(dpy);
}

}  // namespace app::qt::x11
