#pragma once

// The orchard's window system on a Linux desktop through Qt: the screens and
// the pointer as Qt reports them, the overlay panel (PelorinRaduvurorOrchardView)
// and the tree popups (PelorinRaduvurorPopupWindow). Coordinates are
// converted at this boundary; everything inside it is in screen points.
//
// Main thread only; a QApplication must exist.

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/qt/orchard_view.hpp"
#include "app/qt/popup_window.hpp"
#include "app/windowing/windowing.hpp"

class QScreen;

namespace app::qt {

// A window id never handed out before in this process (overlay, popups and
// control windows share one sequence).
windowing::WindowId allocate_window_id();

// Screens become orchard screens with ids that stay the same while Qt keeps
// the screen.
windowing::Screen screen_from_qt(QScreen& screen);

// The overlay panel made last and still alive, shared by the system and its panels.
struct OverlayRegistry {
  class QtOverlayPanel* current = nullptr;
};

class QtOverlayPanel : public windowing::OverlayPanel {
 public:
  QtOverlayPanel(windowing::WindowId id, const windowing::OverlayPanelSpec& spec,
                 const OverlayDecorationPainter& decoration_painter,
                 std::shared_ptr<OverlayRegistry> registry);
  ~QtOverlayPanel() override;

  windowing::WindowId id() const override { return id_; }
  Rect frame() const override;
  std::optional<windowing::Screen> screen() const override;
  double backing_scale() const override;
  void order_front() override;
  void order_out() override;
  void close() override;
  void set_ignores_mouse(bool ignores) override;
  void set_alpha(double alpha) override;
  void set_sharing_type(windowing::SharingType sharing) override;
  void request_particles_redraw() override;

  // The view, absent once closed.
  PelorinRaduvurorOrchardView* view() const { return view_.data(); }
  // The renderer's target; it lives on after the view closes.
  std::shared_ptr<OrchardPresentTarget> present_target() const { return target_; }
  windowing::SharingType sharing_type() const { return sharing_; }

 private:
  windowing::WindowId id_;
  QPointer<PelorinRaduvurorOrchardView> view_;
  std::shared_ptr<OrchardPresentTarget> target_;
  windowing::SharingType sharing_;
  std::shared_ptr<OverlayRegistry> registry_;
};

class QtPopupWindow : public windowing::PopupWindow {
 public:
  QtPopupWindow(windowing::WindowId id, const windowing::PopupSpec& spec);
  ~QtPopupWindow() override;

  windowing::WindowId id() const override { return id_; }
  void set_text(std::string_view text) override;
  void set_frame(const Rect& frame) override;
  void set_label_frame(const Rect& frame) override;
  std::optional<double> laid_out_text_height(std::string_view text, double width) const override;
  void set_alpha(double alpha) override;
  void order_front() override;
  void order_out() override;
  void set_sharing_type(windowing::SharingType sharing) override;

  PelorinRaduvurorPopupWindow* widget() const { return widget_.data(); }
  // The frame as last set, in screen points.
  const Rect& frame() const { return frame_; }

 private:
  void place_label();

  windowing::WindowId id_;
  QPointer<PelorinRaduvurorPopupWindow> widget_;
  Rect frame_;
  Rect label_frame_;
  windowing::SharingType sharing_;
};

class QtWindowSystem : public windowing::WindowSystem {
 public:
  QtWindowSystem();
  ~QtWindowSystem() override;

  std::vector<windowing::Screen> screens() const override;
  windowing::Screen main_screen() const override;
  Point mouse_location() const override;
  std::unique_ptr<windowing::OverlayPanel> create_overlay_panel(
      const windowing::OverlayPanelSpec& spec) override;
  std::unique_ptr<windowing::PopupWindow> create_popup(const windowing::PopupSpec& spec) override;

  // Paints the drops above the trees of every overlay made from now on.
  void set_decoration_painter(OverlayDecorationPainter painter) {
    decoration_painter_ = std::move(painter);
  }
  // The overlay panel made last and not yet dropped.
  QtOverlayPanel* current_overlay() const { return registry_->current; }

 private:
  OverlayDecorationPainter decoration_painter_;
  std::shared_ptr<OverlayRegistry> registry_ = std::make_shared<OverlayRegistry>();
};

}  // namespace app::qt
