#pragma once

// The orchard window of saved trees on Qt: the sky header with the tutorial
// toggle and the two pop-ups, the tutorial card, the viewer (a rounded box
// that paints its background and ground, the transparent view the viewer's
// renderer presents into, and a horizontal scroller) and the list of saved
// trees with the "Orchard Tree" menu. The plain model decides every frame,
// text and enabling; this view applies them. Syncs block the controls'
// signals, so only the user's own choices reach the delegate.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/orchard/app_state.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/orchard_view.hpp"
#include "app/saved_orchard_panel/list.hpp"
#include "app/saved_orchard_panel/window.hpp"
#include "app/tick/render_pass.hpp"
#include "app/tick/tick.hpp"
#include "render/organism.hpp"

class QComboBox;
class QMenu;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QWheelEvent;

namespace app::qt {

class PelorinRaduvurorControlWindow;
class PelorinRaduvurorAppDelegate;
class QtShell;

// The rounded box of the viewer: clips its children to radius 10 and paints
// the chosen background, the ground strip included.
class SavedOrchardViewerBox : public QWidget {
 public:
  explicit SavedOrchardViewerBox(QWidget* parent);
  void set_background(std::uint8_t background);
  std::uint8_t background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::uint8_t background_ = 0;
};

// The transparent view the viewer's renderer presents into; it paints the
// last read-back frame (premultiplied) and hands wheel events on.
class PelorinRaduvurorSavedOrchardViewerView : public QWidget {
 public:
  explicit PelorinRaduvurorSavedOrchardViewerView(QWidget* parent);
  const std::shared_ptr<OrchardPresentTarget>& present_target() const { return target_; }
  // Deltas in points, x and y, by the shell's wheel rule.
  std::function<void(double dx, double dy)> on_wheel;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::shared_ptr<OrchardPresentTarget> target_;
};

// One row of the list: a press selects its tree, a right press opens the
// tree's menu.
class PelorinRaduvurorSavedOrchardRowView : public QWidget {
 public:
  PelorinRaduvurorSavedOrchardRowView(QWidget* parent, std::uint64_t row_id);
  std::uint64_t rowId() const { return row_id_; }
  void apply_chrome(const QColor& highlight, bool selected);
  std::function<void(std::uint64_t row)> on_press;
  std::function<void(std::uint64_t row, QPoint global)> on_right_press;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::uint64_t row_id_;
  QColor fill_;
  bool selected_ = false;
};

class SavedOrchardWindow : public QObject {
 public:
  explicit SavedOrchardWindow(QtShell& shell);
  ~SavedOrchardWindow() override;

  // The state's hooks into the window and the GPU context of its renderer.
  void fill_hooks(AppHooks& hooks,
                  std::shared_ptr<const render::organism::GraphicsContext> context);
  // The tick's steps: positions before the trees move, sync and drawing after.
  void fill_tick_hooks(TickHooks& hooks);

  // "Open Orchard".
  void open(AppState& state);
  // Every view again (tutorial, resize, appearance).
  void rebuild_content(AppState& state);
  // Once per tick while the window exists.
  void sync(AppState& state);
  void render(AppState& state, float time);
  // Pops the "Orchard Tree" menu up at a screen point, without an event loop
  // of its own.
  QMenu* show_menu(const saved_orchard_panel::OrchardTreeMenu& menu, QPoint global);
  bool window_closed(AppState& state, windowing::WindowId window);
  void resized(windowing::WindowId window);
  void close_for_shutdown();

  // --- For tests ---------------------------------------------------------------
  PelorinRaduvurorControlWindow* window() const;
  QWidget* content() const { return content_; }
  SavedOrchardViewerBox* viewer_box() const { return viewer_box_; }
  PelorinRaduvurorSavedOrchardViewerView* viewer_view() const { return viewer_view_; }
  QScrollBar* scroller() const { return scroller_; }
  QComboBox* background_popup() const { return background_popup_; }
  QComboBox* pointer_tool_popup() const { return pointer_tool_popup_; }
  QPushButton* tutorial_toggle() const { return tutorial_toggle_; }
  QScrollArea* list_scroll_view() const { return list_scroll_; }
  QWidget* list_document() const { return list_document_; }
  QMenu* open_menu() const { return open_menu_; }
  QMessageBox* open_alert() const { return alert_; }
  std::uint64_t content_builds() const { return content_builds_; }
  std::uint64_t list_builds() const { return list_builds_; }

 private:
  void register_bodies();
  void build_content(AppState& state);
  void add_tutorial_card(AppState& state, const saved_orchard_panel::Layout& layout, double h);
  void rebuild_list(AppState& state);
  void sync_season_buttons(AppState& state);
  void apply_background(AppState& state);
  void forget_handles();
  void run_rename_alert(AppState& state);
  void run_delete_alert(AppState& state);
  Rect viewer_screen_frame() const;

  QtShell& shell_;
  PelorinRaduvurorAppDelegate& delegate_;
  std::shared_ptr<const render::organism::GraphicsContext> context_;
  QPointer<PelorinRaduvurorControlWindow> window_;
  RetiredWindows retired_;
  QWidget* content_ = nullptr;
  SavedOrchardViewerBox* viewer_box_ = nullptr;
  PelorinRaduvurorSavedOrchardViewerView* viewer_view_ = nullptr;
  QScrollBar* scroller_ = nullptr;
  QComboBox* background_popup_ = nullptr;
  QComboBox* pointer_tool_popup_ = nullptr;
  QPushButton* tutorial_toggle_ = nullptr;
  std::array<QPushButton*, 3> season_buttons_{nullptr, nullptr, nullptr};
  QScrollArea* list_scroll_ = nullptr;
  QWidget* list_document_ = nullptr;
  QMenu* open_menu_ = nullptr;
  QPointer<QMessageBox> alert_;
  RenderPassScratch scratch_;
  QTimer resize_timer_;
  double built_height_ = 0.0;
  std::uint64_t content_builds_ = 0;
  std::uint64_t list_builds_ = 0;
};

}  // namespace app::qt
