#pragma once

// Debug mode's two windows, in plain system controls: the debug preview
// window (debug trees, the focused tree's report, the click-target switch)
// and the debug tuning window (a live control per tuning value and the
// tuning file's actions), both created hidden and shown by Ctrl+D. Also the
// snapshot export actions and the debug layer the overlay paints above the
// trees. The models in app/debug_panels and app/tuning_panel decide every
// text; these views apply them and touch a widget only when it changed.

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/debug_panels/debug_preview.hpp"
#include "app/orchard/app_state.hpp"
#include "app/qt/control_window.hpp"
#include "app/snapshot_export/snapshot_export.hpp"
#include "tuning/tuning.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSizeF;
class QSlider;
class QWidget;

namespace render::organism {
class GraphicsContext;
}

namespace app::qt {

class PelorinRaduvurorControlWindow;
class QtShell;

class DebugWindows : public QObject {
 public:
  explicit DebugWindows(QtShell& shell);
  ~DebugWindows() override;

  void fill_hooks(AppHooks& hooks, std::shared_ptr<render::organism::GraphicsContext> context);
  // Builds both windows hidden (start-up).
  void create(const std::filesystem::path& tuning_path, const tuning::AppTuning& tuning);
  // Every tick.
  void tick(AppState& state);
  void close_for_shutdown();

  // The debug layer above the trees: click targets while the preference is
  // on, canopy brushes in debug mode. True when something was drawn.
  static bool paint_debug_overlays(QPainter& painter, const QSizeF& size, const AppState& state,
                                   bool overlay_accepting);

  // --- For tests --------------------------------------------------------------
  PelorinRaduvurorControlWindow* preview_window() const;
  PelorinRaduvurorControlWindow* tuning_window() const;
  QPlainTextEdit* report_view() const { return report_; }
  QLineEdit* filter_field() const { return filter_; }
  QWidget* tuning_document() const { return tuning_document_; }
  QCheckBox* click_target_checkbox() const { return click_targets_; }
  void set_revealer(std::unique_ptr<snapshot_export::SnapshotRevealer> revealer) {
    revealer_ = std::move(revealer);
  }

 private:
  void register_bodies();
  void create_preview();
  void create_tuning(const std::filesystem::path& tuning_path);
  void sync_preview(AppState& state);
  void rebuild_tuning(AppState& state);
  void rebuild_tuning_document(const std::string& filter, const std::set<std::string>& collapsed,
                               const tuning::AppTuning& live);
  void sync_tuning(AppState& state);
  void order_both(const AppState& state);
  void apply_tuning_change(AppState& state, OrchardMotion& motion,
                           std::optional<std::string> message);
  void toggle_debug(AppState& state);
  void export_sessions(AppState& state, const std::vector<TrackedSession>& sessions, bool single);
  bool window_closed(AppState& state, windowing::WindowId window);
  debug_panels::OverlayClickState overlay_click_state(const AppState& state) const;

  QtShell& shell_;
  std::shared_ptr<render::organism::GraphicsContext> context_;
  std::unique_ptr<snapshot_export::SnapshotRevealer> revealer_;

  // The preview window and what it last showed.
  QPointer<PelorinRaduvurorControlWindow> preview_;
  debug_panels::DebugSessionPanelRecord record_;
  QLabel* summary_ = nullptr;
  QLabel* counters_ = nullptr;
  QScrollArea* tree_scroll_ = nullptr;
  QPushButton* add_tree_ = nullptr;
  QPushButton* remove_tree_ = nullptr;
  QSlider* rate_slider_ = nullptr;
  QLabel* rate_label_ = nullptr;
  QComboBox* state_popup_ = nullptr;
  QCheckBox* click_targets_ = nullptr;
  QPlainTextEdit* report_ = nullptr;

  // The tuning window and what it last showed.
  QPointer<PelorinRaduvurorControlWindow> tuning_;
  QLabel* hint_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QScrollArea* tuning_scroll_ = nullptr;
  QWidget* tuning_document_ = nullptr;
  struct Row {
    std::size_t index = 0;
    QLabel* name = nullptr;
    QAbstractButton* toggle = nullptr;
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
    QPushButton* reset = nullptr;
  };
  std::vector<Row> rows_;
  std::string last_hint_;
  std::string last_filter_;
  std::string last_values_signature_;

  // Last, so the windows it still holds go before anything they might use.
  RetiredWindows retired_;
};

}  // namespace app::qt
