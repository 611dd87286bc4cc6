#pragma once

// The Settings window: tree size, Organize spacing, bottom alignment, the
// hover labels and their three lines, the Project column and the Claude
// fallback poll interval. The plain bodies round, clamp, store and report;
// this view only feeds them and shows what the preferences say. A sync sets
// its controls with their signals blocked, so it never sends an action.

#include <QObject>
#include <QPointer>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/qt/control_window.hpp"
#include "app/theme/theme.hpp"

class QCheckBox;
class QLabel;
class QSlider;
class QWidget;

namespace app::qt {

class PelorinRaduvurorAppDelegate;

class SettingsWindow : public QObject {
 public:
  explicit SettingsWindow(PelorinRaduvurorAppDelegate& delegate);
  ~SettingsWindow() override;

  // Creates the window hidden (start-up), themed for `dark`.
  void create(const storage::state_store::AppPreferences& preferences, bool dark);
  // "Settings…": created when absent, synced, brought to the front.
  void open(AppState& state);
  // Brings the controls in line with the preferences (only while it exists).
  void sync(AppState& state);
  // Builds the content again for a new appearance.
  void rebuild(AppState& state);
  // Forgets the window when it is this one.
  bool window_closed(windowing::WindowId window);
  void close_for_shutdown();

  // --- For tests ---------------------------------------------------------------
  PelorinRaduvurorControlWindow* window() const { return window_.data(); }
  bool visible() const;
  QWidget* content() const { return content_; }
  QSlider* tree_size_slider() const { return tree_size_; }
  QSlider* spacing_slider() const { return spacing_; }
  QSlider* poll_interval_slider() const { return poll_interval_; }
  QLabel* tree_size_value_label() const { return tree_size_value_; }
  QLabel* poll_interval_value_label() const { return poll_interval_value_; }
  QLabel* label_content_label() const { return label_content_; }
  QCheckBox* align_trees_toggle() const { return align_trees_; }
  QCheckBox* show_hover_labels_toggle() const { return show_hover_labels_; }
  QCheckBox* show_project_column_toggle() const { return show_project_column_; }
  QCheckBox* status_line_toggle() const { return status_line_; }
  QCheckBox* age_height_line_toggle() const { return age_height_line_; }
  QCheckBox* stats_line_toggle() const { return stats_line_; }

 private:
  void register_bodies();
  void build(const theme::Theme& theme, const storage::state_store::AppPreferences& preferences);
  void forget_handles();

  PelorinRaduvurorAppDelegate& delegate_;
  QPointer<PelorinRaduvurorControlWindow> window_;
  RetiredWindows retired_;
  QWidget* content_ = nullptr;
  QSlider* tree_size_ = nullptr;
  QSlider* spacing_ = nullptr;
  QSlider* poll_interval_ = nullptr;
  QLabel* tree_size_value_ = nullptr;
  QLabel* spacing_value_ = nullptr;
  QLabel* poll_interval_value_ = nullptr;
  QLabel* label_content_ = nullptr;
  QCheckBox* align_trees_ = nullptr;
  QCheckBox* show_hover_labels_ = nullptr;
  QCheckBox* show_project_column_ = nullptr;
  QCheckBox* status_line_ = nullptr;
  QCheckBox* age_height_line_ = nullptr;
  QCheckBox* stats_line_ = nullptr;
};

}  // namespace app::qt
