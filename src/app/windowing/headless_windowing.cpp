/*
 * Fakes a window system in memory: one shared Registry holds the screens, the pointer position,
 * the id counter, every window's state and the call log. Each created window is a handle holding
 * the registry and its id; every call looks its state up by id and writes into it, logging a line
 * prefixed "popup <id>" or "overlay <id>". Destroying a handle marks its state closed but keeps
 * it, so drivers can inspect windows after they are gone through popup, overlay and the open_
 * lists.
 */
#include "app/windowing/headless_windowing.hpp"

#include <deque>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace app::windowing {

// Shared through shared_ptr, so handles stay usable even after the HeadlessWindowSystem itself is
// destroyed.
struct HeadlessWindowSystem::Registry {
  std::vector<Screen> screens;
  std::size_t main_index = 0;
  Point mouse;
  // One counter serves popups and overlays alike; starting at 1 keeps the states' default id 0
  // from naming any window.
  WindowId next_id = 1;
  // Deques keep element addresses stable as windows are added.
  std::deque<HeadlessPopupState> popups;
  std::deque<HeadlessOverlayState> overlays;
  std::unordered_map<WindowId, HeadlessPopupState*> popup_by_id;
  std::unordered_map<WindowId, HeadlessOverlayState*> overlay_by_id;
  std::vector<std::string> log;
  bool log_enabled = true;

  // An id that was never created gives null.
  HeadlessPopupState* popup(WindowId id) {
    auto found = popup_by_id.find(id);
    return found == popup_by_id.end() ? nullptr : found->second;
  }
  HeadlessOverlayState* overlay(WindowId id) {
    auto found = overlay_by_id.find(id);
    return found == overlay_by_id.end() ? nullptr : found->second;
  }
  void note(std::string line) {
    if (log_enabled) log.push_back(std::move(line));
  }
};

namespace {

using Registry = HeadlessWindowSystem::Registry;

class HeadlessPopup final : public PopupWindow {
 public:
  HeadlessPopup(std::shared_ptr<Registry> registry, WindowId id)
      : registry_(std::move(registry)), id_(id) {}
  // Ordering out first makes the log read "order_out" before "close"; popups have no close method,
  // so destruction is the only way to close one.
  ~HeadlessPopup() override {
    HeadlessPopupState& s = state();
    if (s.ordered_in) order_out();
    s.closed = true;
    log("close");
  }

  WindowId id() const override { return id_; }
  void set_text(std::string_view text) override {
    state().text = std::string(text);
    // Counted on every call, even when the text is unchanged.
    ++state().text_changes;
    log(fmt::format("set_text \"{}\"", text));
  }
  void set_frame(const Rect& frame) override {
    state().frame = frame;
    log(fmt::format("set_frame {} {} {} {}", frame.x, frame.y, frame.width, frame.height));
  }
  void set_label_frame(const Rect& frame) override {
    state().label_frame = frame;
    log(fmt::format("set_label_frame {} {} {} {}", frame.x, frame.y, frame.width, frame.height));
  }
  void set_alpha(double alpha) override {
    state().alpha = alpha;
    log(fmt::format("set_alpha {}", alpha));
  }
  void order_front() override {
    state().ordered_in = true;
    log("order_front");
  }
  void order_out() override {
    state().ordered_in = false;
    log("order_out");
  }
  void set_sharing_type(SharingType sharing) override {
    state().sharing = sharing;
    log(sharing == SharingType::None ? "sharing none" : "sharing read_only");
  }

 private:
  // Every handle's id was registered by create_popup, so the lookup is not null here.
  HeadlessPopupState& state() { return *registry_->popup(id_); }
  void log(std::string what) {
    // The flag is tested before formatting, so no line is built while the log is off.
    if (registry_->log_enabled) registry_->note(fmt::format("popup {} {}", id_, what));
  }

  std::shared_ptr<Registry> registry_;
  WindowId id_;
};

class HeadlessOverlay final : public OverlayPanel {
 public:
  HeadlessOverlay(std::shared_ptr<Registry> registry, WindowId id)
      : registry_(std::move(registry)), id_(id) {}
  // close returns early once closed, so an explicit close followed by destruction logs "close"
  // only once.
  ~HeadlessOverlay() override { close(); }

  WindowId id() const override { return id_; }
  Rect frame() const override { return state().frame; }
  // The screen holding the frame's centre, edges included, first match in screen order. A frame
  // {0, 0, 100, 50} has centre (50, 25), inside the default screen.
  std::optional<Screen> screen() const override {
    const Rect& f = state().frame;
    const Point centre{f.x + f.width / 2.0, f.y + f.height / 2.0};
    for (const Screen& screen : registry_->screens) {
      if (screen.frame.contains(centre)) return screen;
    }
    return std::nullopt;
  }
  double backing_scale() const override {
    if (auto s = screen()) return s->backing_scale;
    // Off every screen, the state's own scale (1.0 by default) is used.
    return state().backing_scale;
  }
  void order_front() override {
    state().ordered_in = true;
    log("order_front");
  }
  void order_out() override {
    state().ordered_in = false;
    log("order_out");
  }
  void close() override {
    HeadlessOverlayState& s = state();
    if (s.closed) return;
    if (s.ordered_in) order_out();
    s.closed = true;
    log("close");
  }
  void set_ignores_mouse(bool ignores) override {
    state().ignores_mouse = ignores;
    log(ignores ? "ignores_mouse yes" : "ignores_mouse no");
  }
  void set_alpha(double alpha) override {
    state().alpha = alpha;
    log(fmt::format("set_alpha {}", alpha));
  }
  void set_sharing_type(SharingType sharing) override {
    state().sharing = sharing;
    log(sharing == SharingType::None ? "sharing none" : "sharing read_only");
  }
  // Counted only; no log line is written.
  void request_particles_redraw() override { ++state().redraw_requests; }

 private:
  // A const method can still hand out a mutable state, because the registry is reached through a
  // pointer.
  HeadlessOverlayState& state() const { return *registry_->overlay(id_); }
  void log(std::string what) {
    if (registry_->log_enabled) registry_->note(fmt::format("overlay {} {}", id_, what));
  }

  std::shared_ptr<Registry> registry_;
  WindowId id_;
};

}  // namespace

HeadlessWindowSystem::HeadlessWindowSystem() : registry_(std::make_shared<Registry>()) {
  // Visible frame from y 70 with height 805 ends at 875, leaving 25 points above it.
  registry_->screens = {Screen{1, Rect{0, 0, 1440, 900}, Rect{0, 70, 1440, 805}, 2.0}};
}

HeadlessWindowSystem::~HeadlessWindowSystem() = default;

void HeadlessWindowSystem::set_screens(std::vector<Screen> screens, std::size_t main_index) {
  registry_->screens = std::move(screens);
  // The index is not checked here; main_screen handles an out-of-range index.
  registry_->main_index = main_index;
}

void HeadlessWindowSystem::set_mouse_location(Point location) { registry_->mouse = location; }

std::vector<Screen> HeadlessWindowSystem::screens() const { return registry_->screens; }

Screen HeadlessWindowSystem::main_screen() const {
  if (registry_->main_index < registry_->screens.size()) {
    return registry_->screens[registry_->main_index];
  }
  // With no screens or a bad index, a default-constructed Screen is answered.
  return Screen{};
}

Point HeadlessWindowSystem::mouse_location() const { return registry_->mouse; }

std::unique_ptr<OverlayPanel> HeadlessWindowSystem::create_overlay_panel(
    const OverlayPanelSpec& spec) {
  // Creating an overlay and then a popup gives ids 1 and 2.
  const WindowId id = registry_->next_id++;
  HeadlessOverlayState state;
  state.id = id;
  state.frame = spec.frame;
  state.titled = spec.titled;
  state.title = spec.title;
  state.sharing = spec.sharing;
  state.on_pointer = spec.on_pointer;
  // Overlays start ordered in and ignoring the mouse; popups keep the state defaults, ordered out
  // with alpha 0.
  state.ordered_in = true;
  state.ignores_mouse = true;
  registry_->overlays.push_back(std::move(state));
  registry_->overlay_by_id.emplace(id, &registry_->overlays.back());
  // Goes through note, so creation lines are also dropped while the log is off.
  registry_->note(fmt::format("create overlay {} {} {} {} {}", id, spec.frame.x, spec.frame.y,
                              spec.frame.width, spec.frame.height));
  return std::make_unique<HeadlessOverlay>(registry_, id);
}

std::unique_ptr<PopupWindow> HeadlessWindowSystem::create_popup(const PopupSpec& spec) {
  const WindowId id = registry_->next_id++;
  HeadlessPopupState state;
  state.id = id;
  state.spec = spec;
  state.frame = spec.frame;
  state.label_frame = spec.label_frame;
  state.sharing = spec.sharing;
  registry_->popups.push_back(std::move(state));
  registry_->popup_by_id.emplace(id, &registry_->popups.back());
  registry_->note(fmt::format("create popup {} {} {} {} {}", id, spec.frame.x, spec.frame.y,
                              spec.frame.width, spec.frame.height));
  return std::make_unique<HeadlessPopup>(registry_, id);
}

const std::vector<std::string>& HeadlessWindowSystem::log() const { return registry_->log; }
void HeadlessWindowSystem::clear_log() { registry_->log.clear(); }
void HeadlessWindowSystem::set_log_enabled(bool enabled) { registry_->log_enabled = enabled; }

const HeadlessPopupState* HeadlessWindowSystem::popup(WindowId id) const {
  return registry_->popup(id);
}
const HeadlessOverlayState* HeadlessWindowSystem::overlay(WindowId id) const {
  return registry_->overlay(id);
}

std::vector<const HeadlessPopupState*> HeadlessWindowSystem::open_popups() const {
  std::vector<const HeadlessPopupState*> open;
  // Pointers into the deques stay valid as more windows are created later.
  for (const auto& p : registry_->popups) {
    if (!p.closed) open.push_back(&p);
  }
  return open;
}

std::vector<const HeadlessOverlayState*> HeadlessWindowSystem::open_overlays() const {
  std::vector<const HeadlessOverlayState*> open;
  for (const auto& o : registry_->overlays) {
    if (!o.closed) open.push_back(&o);
  }
  return open;
}

// Closed windows are counted too, since states are never removed.
std::size_t HeadlessWindowSystem::popups_created() const { return registry_->popups.size(); }
std::size_t HeadlessWindowSystem::overlays_created() const { return registry_->overlays.size(); }

bool HeadlessWindowSystem::deliver_pointer(WindowId overlay, const PointerEvent& event) {
  HeadlessOverlayState* state = registry_->overlay(overlay);
  // An overlay must be known, open, taking the mouse and have a handler; only then is the handler
  // called.
  if (state == nullptr || state->closed || state->ignores_mouse || !state->on_pointer) {
    return false;
  }
  state->on_pointer(event);
  return true;
}

}  // namespace app::windowing
