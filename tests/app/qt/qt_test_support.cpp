/*
 * Sets up one shared display and QApplication for the Qt window tests, then offers helpers that
 * work through it. application() starts Xvfb through start_xvfb unless the offscreen platform is
 * asked for or Xvfb cannot start, sets the environment Qt reads, and creates the QApplication in
 * the process-wide Session. DisplayEnvironment clears that Session after the last test,
 * application first. The X helpers use the application's own X connection and return early, empty
 * or false on the offscreen platform. clipped_texts compares, for each shown label, button and
 * placeholder, the room its text needs with the room it has.
 */
#include "qt_test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "render/png.hpp"
#include "support/test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qt_test {
namespace {

// All state the helpers share; argc and argv live here because QApplication keeps referring to
// them for as long as it exists.
struct Session {
  std::optional<platform::ChildProcess> xvfb;
  std::optional<platform::ChildProcess> compositor;
  std::unique_ptr<QApplication> app;
  bool x11 = false;
  int argc = 1;
  char arg0[16] = "test_app_qt";
  char* argv[2] = {arg0, nullptr};
};

// Allocated once and never deleted, so static destruction at exit never touches it;
// DisplayEnvironment::TearDown empties it instead.
Session& session() {
  static Session* s = new Session();
  return *s;
}

// Starts Xvfb on a free display and answers its number.
std::optional<int> start_xvfb(Session& s) {
  // With -displayfd 1 Xvfb picks a free display itself and writes its number to fd 1, which is the
  // piped stdout read below.
  platform::Command command;
  command.program = "Xvfb";
  command.args = {"-displayfd", "1",   "-screen",    "0",         "1280x800x24", "-nolisten",
                  "tcp",        "-br", "+extension", "Composite", "+extension",  "RENDER"};
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(command);
  if (!child.ok()) return std::nullopt;
  platform::UniqueFd out = child.value().take_stdout();
  std::string number;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') number.push_back(c);
  if (number.empty()) return std::nullopt;
  s.xvfb.emplace(std::move(child.value()));
  // The digits read are converted as they stand, e.g. "99" gives 99 and so DISPLAY ":99".
  return std::atoi(number.c_str());
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    Session& s = session();
    // The application goes before the server it talks to.
    s.app.reset();
    s.compositor.reset();
    s.xvfb.reset();
  }
};

// Registered during static initialisation, so gtest calls TearDown once after every test has run.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment());

// Null on the offscreen platform, which has no X11 native interface; callers check for that.
Display* x_display() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

QApplication& application() {
  Session& s = session();
  if (s.app) return *s.app;
  const char* wanted = std::getenv("LUMIVALE_TEST_QPA");
  bool offscreen = wanted != nullptr && std::string(wanted) == "offscreen";
  if (!offscreen) {
    if (auto number = start_xvfb(s)) {
      std::string display = ":" + std::to_string(*number);
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      s.x11 = true;
    } else {
      // Xvfb could not start or reported no display, so the tests fall back to offscreen windows
      // and on_x11() answers false.
      offscreen = true;
    }
  }
  if (offscreen) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  s.app = std::make_unique<QApplication>(s.argc, s.argv);
  // Without this, closing a test's last visible window would make Qt quit the application that the
  // later tests still use.
  QApplication::setQuitOnLastWindowClosed(false);
  return *s.app;
}

bool on_x11() {
  // Creating the application first makes the answer reflect the platform that was actually chosen.
  application();
  return session().x11;
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  application();
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // Once the limit passes, done is checked once more, so a condition met during the last pass of
    // events still counts as success.
    if (timer.elapsed() > limit.count()) return done();
    // Each pass handles events for at most 20 ms and then sleeps 2 ms, giving the X server and
    // child processes time to act between checks.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void process_events_for(std::chrono::milliseconds span) {
  // The condition is never true, so this always runs for the whole span and its false result is
  // dropped.
  process_events_until([] { return false; }, span);
}

void set_root_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  Display* dpy = x_display();
  if (dpy == nullptr) return;
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);
  // Packs the colour as 0xRRGGBB for a 24-bit screen, e.g. (20, 120, 60) gives 0x14783C.
  unsigned long pixel =
      (static_cast<unsigned long>(red) << 16) | (static_cast<unsigned long>(green) << 8) | blue;
  Pixmap tile = XCreatePixmap(dpy, root, 1, 1, static_cast<unsigned>(DefaultDepth(dpy, screen)));
  GC gc = XCreateGC(dpy, tile, 0, nullptr);
  XSetForeground(dpy, gc, pixel);
  XFillRectangle(dpy, tile, gc, 0, 0, 1, 1);
  XFreeGC(dpy, gc);
  // The compositor takes the root's picture from the pixmap named in this property, so the
  // one-pixel tile is published here as well as set as the window background.
  Atom rootpmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
  XChangeProperty(dpy, root, rootpmap, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&tile), 1);
  XSetWindowBackground(dpy, root, pixel);
  XClearWindow(dpy, root);
  // The pixmap must outlive this connection's wish to free it.
  XSetCloseDownMode(dpy, RetainPermanent);
  XFlush(dpy);
}

bool start_compositor() {
  Session& s = session();
  if (s.compositor) return true;
  if (!on_x11()) return false;
  platform::Command command;
  command.program = "xcompmgr";
  command.args = {"-n"};  // plain compositing: no shadows, no fading
  command.stdout_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(command);
  if (!child.ok()) return false;
  // The child is kept in the Session before the wait, so a compositor that never claims the
  // selection still stays and the next call answers true at once.
  s.compositor.emplace(std::move(child.value()));
  // It owns the compositing selection once it draws.
  Display* dpy = x_display();
  std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  Atom atom = XInternAtom(dpy, selection.c_str(), False);
  // Waits up to the default 10 s for some client to own _NET_WM_CM_S<screen>; false if none does.
  return process_events_until([&] { return XGetSelectionOwner(dpy, atom) != 0; });
}

Screenshot take_screenshot() {
  Screenshot shot;
  Display* dpy = x_display();
  if (dpy == nullptr) return shot;
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  XGetWindowAttributes(dpy, root, &attributes);
  // Reads the root window as composited, which is the picture the user would see.
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      std::size_t i = (static_cast<std::size_t>(y) * shot.width + x) * 3;
      // The masks are shifted by fixed amounts, which matches the 24-bit 0xRRGGBB layout that Xvfb
      // was started with.
      shot.rgb[i] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
      shot.rgb[i + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
      shot.rgb[i + 2] = static_cast<std::uint8_t>(p & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return shot;
}

std::string keep_screenshot(const Screenshot& shot, const std::string& name) {
  // The PNG writer takes RGBA, so each RGB pixel is copied and made fully opaque.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(shot.width) * shot.height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(shot.width) * shot.height; i < n; ++i) {
    rgba[i * 4] = shot.rgb[i * 3];
    rgba[i * 4 + 1] = shot.rgb[i * 3 + 1];
    rgba[i * 4 + 2] = shot.rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  auto path = test_support::output_dir() / (name + ".png");
  auto written = render::png::write_rgba_png(path, static_cast<std::uint32_t>(shot.width),
                                             static_cast<std::uint32_t>(shot.height), rgba);
  // An empty string tells the caller that writing the file failed.
  return written.ok() ? path.string() : std::string();
}

namespace {

bool shown_in(QWidget* widget, QWidget* content) {
  // The content widget itself always counts; a child counts only if it and its ancestors up to
  // content are not hidden.
  return widget == content || widget->isVisibleTo(content);
}

// The room a label's text needs (width for one line, height when wrapped)
// and the room it has.
std::pair<int, int> label_needs(QLabel* label) {
  const QRect room = label->contentsRect();
  const QString text = label->text();
  // AutoText is treated as markup only when Qt::mightBeRichText says so, the same test QLabel uses
  // to choose how to render the text.
  const bool markup = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (markup) {
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(label->font());
    document.setHtml(text);
    if (label->wordWrap()) {
      // Wrapped markup is laid out at the room's width and its height is compared with the room's
      // height; unwrapped markup compares its ideal width with the room's width.
      document.setTextWidth(room.width());
      return {static_cast<int>(std::ceil(document.size().height())), room.height()};
    }
    return {static_cast<int>(std::ceil(document.idealWidth())), room.width()};
  }
  if (label->wordWrap()) return {label->heightForWidth(room.width()), room.height()};
  int widest = 0;
  // Unwrapped plain text needs the width of its widest line, e.g. "ab\nabcdef" needs the width of
  // "abcdef".
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
  }
  return {widest, room.width()};
}

// A widget reaching past its parent's edge loses what lies beyond it.
bool outside_parent(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  // Geometry is in the parent's coordinates, so it is compared with the parent's own rect; windows
  // are skipped because their geometry is on the screen.
  return parent != nullptr && !widget->isWindow() && !parent->rect().contains(widget->geometry());
}

std::string cut_text(const QString& text, int needs, int has) {
  // For example "Save [needs 52, has 40]".
  return text.toStdString() + " [needs " + std::to_string(needs) + ", has " + std::to_string(has) +
         "]";
}

}  // namespace

std::vector<std::string> clipped_texts(QWidget* content) {
  std::vector<std::string> clipped;
  // Results come in this order: labels, then buttons, then fields, each in findChildren order.
  for (QLabel* label : content->findChildren<QLabel*>()) {
    if (!shown_in(label, content) || label->text().isEmpty()) continue;
    if (outside_parent(label)) {
      clipped.push_back(label->text().toStdString() + " [runs outside its parent]");
      continue;
    }
    const auto [needs, has] = label_needs(label);
    if (needs > has) clipped.push_back(cut_text(label->text(), needs, has));
  }
  for (QAbstractButton* button : content->findChildren<QAbstractButton*>()) {
    if (!shown_in(button, content) || button->text().isEmpty()) continue;
    if (outside_parent(button)) {
      clipped.push_back(button->text().toStdString() + " [runs outside its parent]");
      continue;
    }
    // Every button starts from its text's advance; the branches below add what its kind draws
    // around the text.
    int needs = button->fontMetrics().horizontalAdvance(button->text());
    if (qobject_cast<QCheckBox*>(button) != nullptr) {
      // The indicator and its spacing come before the text.
      needs += button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
               button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
    } else if (auto* push = qobject_cast<QPushButton*>(button)) {
      // The text with the style's (or style sheet's) padding and border. The
      // style's least button width is a habit, not a cut: only the text and
      // what surrounds it count.
      QStyleOptionButton option;
      option.initFrom(push);
      option.text = push->text();
      // (Xlib's None is a macro here: no features is the empty set.)
      option.features = push->isDefault() ? QStyleOptionButton::DefaultButton
                                          : QStyleOptionButton::ButtonFeatures();
      const QSize text = push->fontMetrics().size(Qt::TextShowMnemonic, push->text());
      const int styled =
          push->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, push).width();
      const int bare = needs + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
      // The styled width counts only above 80: styled 120 with bare 100 needs 120, while styled 80
      // with bare 60 needs only 60.
      needs = styled > 80 ? std::max(styled, bare) : bare;
    } else {
      needs += 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    }
    // Compared against the button's current width, not its size hint.
    if (needs > button->width())
      clipped.push_back(cut_text(button->text(), needs, button->width()));
  }
  for (QLineEdit* field : content->findChildren<QLineEdit*>()) {
    if (!shown_in(field, content) || field->placeholderText().isEmpty()) continue;
    // The room left for text is the width less the frame on both sides, both text margins and a
    // further 4 pixels.
    int room = field->width() - 2 * field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) -
               field->textMargins().left() - field->textMargins().right() - 4;
    // The clear button's room counts whether or not it shows.
    for (QToolButton* side : field->findChildren<QToolButton*>()) room -= side->sizeHint().width();
    const int needs = field->fontMetrics().horizontalAdvance(field->placeholderText());
    if (needs > room) clipped.push_back(cut_text(field->placeholderText(), needs, room));
  }
  return clipped;
}

}  // namespace qt_test
