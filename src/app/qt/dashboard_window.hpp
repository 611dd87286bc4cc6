#pragma once

// The dashboard: the application's main window with the menu bar, the sky
// header, the two check boxes and the pointer-tool chooser, the hook status
// line, the conversation list with its visibility controls, the tutorial
// card and the footer's status line. The plain models decide every text,
// flag and row; this view applies them and touches a widget only when its
// value changed. Every control sends its action through the delegate.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "app/dashboard/conversation_list.hpp"
#include "app/dashboard/screenshot_detection.hpp"
#include "app/orchard/app_state.hpp"
#include "app/qt/control_window.hpp"
#include "app/theme/theme.hpp"
#include "storage/state_store.hpp"
#include "tracking/claude/hooks/runtime.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace app::qt {

class PelorinRaduvurorControlWindow;
class PelorinRaduvurorAppDelegate;
class QtShell;

class DashboardWindow : public QObject {
 public:
  explicit DashboardWindow(QtShell& shell);
  ~DashboardWindow() override;

  // Fills the hooks the application state calls into the dashboard.
  void fill_hooks(AppHooks& hooks);

  // Builds the window at start-up (before the state exists) and shows it.
  void create(const std::string& display_name,
              const storage::state_store::AppPreferences& preferences, bool dark);
  // Creates it when absent, refreshes it and brings it to the front.
  void show(AppState& state);
  // Hides it without closing (soak runs).
  void order_out();
  // The central refresh after every snapshot and user action.
  void refresh(AppState& state);
  // Every tick: ages, scroll range, pointer-tool choosers, screenshots.
  void tick(AppState& state);
  // Builds the whole content again (resize, appearance, tutorial).
  void rebuild(AppState& state);
  // Forgets the window when it is the dashboard.
  bool window_closed(AppState& state, windowing::WindowId window);
  // A resize: the rebuild runs once it settled.
  void resized(windowing::WindowId window);
  void close_for_shutdown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // --- For the shell's own checks and tests ---------------------------------
  PelorinRaduvurorControlWindow* window() const;
  bool visible() const;
  QWidget* content() const { return content_; }
  QScrollArea* list_scroll_view() const { return scroll_; }
  QWidget* list_document() const { return document_; }
  QWidget* tutorial_card() const { return card_; }
  QLineEdit* auto_include_field() const { return auto_include_field_; }
  QLineEdit* tutorial_auto_include_field() const { return tutorial_field_; }
  QCheckBox* interactive_toggle() const { return interactive_toggle_; }
  QCheckBox* hide_screenshots_toggle() const { return hide_toggle_; }
  QComboBox* auto_include_unit_chooser() const { return unit_chooser_; }
  QPushButton* apply_button() const { return apply_button_; }
  QPushButton* tutorial_apply_button() const { return tutorial_apply_; }
  QPushButton* install_button() const { return install_button_; }
  QLabel* hook_status_label() const { return hook_status_; }
  QLabel* warning_label() const { return warning_; }
  const dashboard::ConversationListCache& list_cache() const { return cache_; }
  // The next refresh builds the rows again, as after a changed signature.
  void forget_built_rows() { cache_.reset_render(); }
  std::uint64_t rebuilds() const { return rebuilds_; }
  double built_height() const { return built_height_; }
  std::chrono::milliseconds resize_settle() const { return std::chrono::milliseconds(150); }

 private:
  void register_bodies();
  const tracking::claude::hooks::ClaudeHookRuntime& hook_runtime(const AppState& state) const;
  double content_height() const;
  void build(const theme::Theme& theme, const std::string& title,
             const storage::state_store::AppPreferences& preferences, double height);
  void build_static_content(const theme::Theme& theme, const std::string& title, double h);
  void attach_controls(const theme::Theme& theme, const storage::state_store::AppPreferences& prefs,
                       double h);
  void create_list_panel(const theme::Theme& theme, bool tutorial, bool project_column, double h);
  void populate_header(QWidget* header, const theme::Theme& theme, bool project_column);
  void add_tutorial_card(const theme::Theme& theme, double h);
  void rebuild_list(AppState& state);
  void build_document(AppState& state, const dashboard::ListDocument& document);
  void sync_tutorial_controls(AppState& state,
                              const tracking::claude::hooks::ClaudeHookInstallationStatus& status);
  void sync_toggles(AppState& state,
                    const tracking::claude::hooks::ClaudeHookInstallationStatus& status);
  void sync_apply_buttons(AppState& state);
  void sync_pointer_tool_choosers();
  void set_warning_text(const std::string& text, const std::string& details);
  void auto_include_ended(AppState& state, QLineEdit* field);
  void row_clicked(std::uint64_t row, int click_count);
  void row_right_clicked(std::uint64_t row);
  void forget_handles();
  // Hides a closed window and deletes it from the event loop (or at the end).

  QtShell& shell_;
  PelorinRaduvurorAppDelegate& delegate_;
  // Stands in for the state's runtime while it has none.
  tracking::claude::hooks::ClaudeHookRuntime disabled_hooks_;
  QPointer<PelorinRaduvurorControlWindow> window_;
  RetiredWindows retired_;
  QWidget* content_ = nullptr;
  QPushButton* settings_pill_ = nullptr;
  QPushButton* orchard_pill_ = nullptr;
  QPushButton* tutorial_link_ = nullptr;
  QPushButton* tutorial_close_ = nullptr;
  QCheckBox* hide_toggle_ = nullptr;
  QCheckBox* interactive_toggle_ = nullptr;
  QComboBox* pointer_tool_ = nullptr;
  QLabel* hook_status_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* warning_ = nullptr;
  std::string warning_full_;
  // The text its tool tip was last built from.
  std::string warning_details_;
  QScrollArea* scroll_ = nullptr;
  QWidget* document_ = nullptr;
  QWidget* list_header_ = nullptr;
  QLabel* counter_ = nullptr;
  QPushButton* decrease_ = nullptr;
  QPushButton* increase_ = nullptr;
  QLineEdit* auto_include_field_ = nullptr;
  QComboBox* unit_chooser_ = nullptr;
  QPushButton* apply_button_ = nullptr;
  QWidget* card_ = nullptr;
  QPushButton* install_button_ = nullptr;
  QLabel* hook_note_ = nullptr;
  QComboBox* tutorial_pointer_tool_ = nullptr;
  QCheckBox* tutorial_interactive_ = nullptr;
  QLineEdit* tutorial_field_ = nullptr;
  QComboBox* tutorial_unit_ = nullptr;
  QPushButton* tutorial_apply_ = nullptr;
  dashboard::ConversationListCache cache_;
  dashboard::ScreenshotDetectionState screenshots_;
  dashboard::NoScreenshotDetector detector_;
  QTimer resize_timer_;
  double built_height_ = 0.0;
  bool built_dark_ = false;
  bool refresh_pending_ = false;
  std::uint64_t rebuilds_ = 0;
};

}  // namespace app::qt
