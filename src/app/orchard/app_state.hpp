#pragma once

// All user-interface state of the application, owned by the main thread and
// reached only through the slot of app_state_slot.hpp.
//
// The resource-owning fields are released in the one order release_fields()
// spells out (the tracking worker early, the window system last), not in
// C++'s own destruction order: the destructor releases them explicitly, one
// by one. Parts of the shell that are built later add their fields to the
// record they belong to and at their place in release_fields().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/background_job.hpp"
#include "app/orchard/debug_preview_tree.hpp"
#include "app/orchard/overlay.hpp"
#include "app/orchard/saved_orchard_panel_state.hpp"
#include "app/orchard/tree_record.hpp"
#include "app/windowing/windowing.hpp"
#include "base/channel.hpp"
#include "base/date_time.hpp"
#include "bridge/watering.hpp"
#include "domain/conversation.hpp"
#include "domain/session.hpp"
#include "storage/saved_orchard.hpp"
#include "storage/state_store.hpp"
#include "tracking/claude/hooks/runtime.hpp"
#include "tracking/snapshot_store.hpp"
#include "tuning/runtime.hpp"
#include "tuning/tuning.hpp"

namespace app {

using domain::conversation::ConversationCatalog;
using domain::conversation::ConversationKey;
using domain::session::SharedSnapshot;
using domain::session::TrackedSession;

struct AppState;

// Session ids reserved for trees that stand for no tracked session.
inline constexpr std::string_view kSavedOrchardIdPrefix = "__saved-orchard-";
inline constexpr std::string_view kDebugPreviewIdPrefix = "__debug-preview-";
bool is_saved_orchard_session_id(std::string_view session_id);
bool is_debug_preview_session_id(std::string_view session_id);
// "__saved-orchard-{id}__" → "{id}".
std::optional<std::string_view> saved_tree_id_of_session(std::string_view session_id);

// The conversations that got a tree at the last snapshot application, in
// presentation order.
struct OrchardState {
  std::vector<ConversationKey> visible_conversation_keys;
};

// The catalogue of the snapshot it was built for (creation time as an
// instant, and session count).
struct CatalogCache {
  std::shared_ptr<const ConversationCatalog> catalog;
  base::OffsetDateTime generated_at;
  std::size_t session_count = 0;
};

// The clocks the shell reads; tests replace them.
struct Clock {
  std::function<base::OffsetDateTime()> now_utc;
  std::function<Instant()> now;
  static Clock system();
};

// What the orchard needs of shell parts that live elsewhere (the dashboard,
// the debug windows, the orchard window of saved trees, the GPU side, the
// update coordinator). An empty hook is skipped.
struct AppHooks {
  // Refreshes the dashboard's summary, status line and list.
  std::function<void(AppState&)> update_manager_summary;
  // Refreshes the debug preview window.
  std::function<void(AppState&)> sync_debug_session_panel;
  // Brings the Settings window's controls in line with the preferences.
  std::function<void(AppState&)> sync_preferences_panel;
  // Fills the conversation list's header again (the Project column came or went).
  std::function<void(AppState&)> rebuild_conversation_list_header;
  // The synthetic session of every debug preview tree.
  std::function<std::vector<TrackedSession>(const AppState&)> debug_preview_sessions;
  // Where a debug preview tree stands in `frame`.
  std::function<Point(std::string_view session_id, const Rect& frame, double horizontal_anchor,
                      double bottom_margin)>
      debug_preview_origin_in_frame;
  // Whether the orchard window's viewer of saved trees exists.
  std::function<bool(const AppState&)> saved_orchard_viewer_exists;
  // The session of every saved tree ("__saved-orchard-{id}__"), in store order.
  std::function<std::vector<TrackedSession>(const AppState&)> saved_orchard_sessions;
  // Where a new saved-orchard tree starts, when the viewer says.
  std::function<std::optional<Point>(const AppState&, std::string_view session_id)>
      initial_origin_for_saved_orchard_session;
  // The renderer for a new overlay panel of this size in points and backing scale.
  std::function<std::unique_ptr<OverlayRenderer>(windowing::OverlayPanel& panel, double width,
                                                 double height, double backing_scale)>
      create_overlay_renderer;
  // Pointer events of the overlay panel.
  windowing::PointerEventHandler overlay_pointer_handler;
  // Forget a window that closed: the first handler answering true owns it.
  std::vector<std::function<bool(AppState&, windowing::WindowId)>> closed_window_handlers;
  // Orders out and closes the control windows (dashboard, settings, debug
  // windows) before the state is released.
  std::function<void(AppState&)> shutdown_control_windows;
  // Where failure lines go; standard error when empty.
  std::function<void(std::string_view line)> write_error_line;
};

// The state falls into named records, each of which a function can take on
// its own when it needs nothing else. AppState is all of them: a record
// converts from it, and `state.tree_records` reads as before.

// Who the application is and how it was started.
struct ShellIdentity {
  std::string display_name;
  bool cua_mode = false;
  bool system_prefers_dark = false;
  // Set only by the run that first confirmed the auto-include window: no
  // conversation is auto-included until the user applies the visibility
  // settings.
  bool first_launch = false;
  Instant start_instant{};
};

// The workers the state holds and what they last delivered.
struct TrackingHandles {
  // The tracking worker's handle; dropping it stops the worker.
  std::optional<tracking::snapshot_store::SnapshotStore> snapshot_store;
  // The hook collector and the settings installer the dashboard reports on.
  std::optional<tracking::claude::hooks::ClaudeHookRuntime> hook_runtime;
  SharedSnapshot last_snapshot;
  // Borrowed only inside catalog_for_snapshot.
  mutable std::optional<CatalogCache> catalog_cache;
  mutable bool catalog_cache_borrowed = false;
  std::filesystem::path tuning_path;
  // The tuning file's watcher.
  std::optional<tuning::TuningRuntime> tuning_runtime;
  tuning::AppTuning tuning;
};

// What is kept on disk for the user.
struct PersistedStores {
  storage::state_store::StateStore state_store;
  storage::saved_orchard::SavedOrchardStore saved_orchard_store;
};

// The orchard window of saved trees; empty while it is closed.
struct SavedOrchardWindowState {
  SavedOrchardPanel saved_orchard_panel;
};

// The trees on the desktop and the overlay that shows them.
struct OrchardTrees {
  // One tree per presented session, in session id order.
  std::map<std::string, OrchardTreeRecord> tree_records;
  std::optional<OrchardOverlay> orchard;
  OrchardState orchard_state;
  Instant last_frame_instant{};
  double panel_alpha = 1.0;
  // Wall-clock milliseconds since 1970 of the last tick in which the overlay
  // had a reason to take the mouse; 0 before the first.
  std::int64_t last_overlay_accepting_millis = 0;
  // min(visible_tree_count, 30) as last applied.
  std::size_t visible_tree_max = 6;
  // (seconds of the unit) × min(value, 60), as last applied.
  std::chrono::seconds auto_include_window{24 * 3600};
};

// The pointer tools at work and the tree under the pointer.
struct PointerToolState {
  std::optional<std::string> hovered_session_id;
  std::optional<std::string> watering_session_id;
  bridge::watering::WateringParticleState watering_particles;
  std::optional<std::string> hair_dryer_session_id;
};

// The dashboard: its status line, its list and what the user picked there
// or in a tree menu.
struct DashboardState {
  // The dashboard status line.
  std::optional<std::string> status_message;
  // The hook install running on its own thread; empty while none runs.
  // Dropped with the state, it stops the install and the `claude` it asked.
  std::optional<BackgroundJob<base::Result<tracking::claude::hooks::ClaudeHookInstallationStatus>>>
      hook_install;
  // Dashboard list rows: row index → session id.
  std::map<std::int64_t, std::string> conversation_row_ids;
  bool conversation_list_dirty = true;
  // The session whose context menu was opened last.
  std::optional<std::string> menu_session_id;
  std::optional<std::string> selected_session_id;
};

// The debug windows' state and what scripted runs switch.
struct DebugState {
  bool debug_mode = false;
  // In creation order; shown on the desktop only in debug mode.
  std::vector<DebugPreviewTree> debug_preview_trees;
  std::optional<std::string> selected_debug_preview_id;
  std::uint64_t next_debug_preview_number = 1;
  // Debug preview window rows: button tag → debug tree id.
  std::map<std::int64_t, std::string> debug_preview_ids_by_tag;
  // The debug tuning window's filter and its collapsed groups (not saved).
  std::string debug_tuning_filter;
  std::set<std::string> collapsed_tuning_accordions{"Accent (Deprecated)", "Placement", "Debug"};
  std::size_t recent_session_limit = 50;
  bool trees_hidden_for_screenshot = false;
};

struct AppState : ShellIdentity,
                  TrackingHandles,
                  PersistedStores,
                  SavedOrchardWindowState,
                  OrchardTrees,
                  PointerToolState,
                  DashboardState,
                  DebugState {
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState() { release_fields(); }

  // Releases the resource-owning fields of every record in one fixed order
  // (see release_fields in app_state.cpp), the window system last. Idempotent.
  void release_fields();

  // Every window of the records was made by it: released last.
  std::shared_ptr<windowing::WindowSystem> window_system;
  Clock clock = Clock::system();
  AppHooks hooks;
};

// What start-up hands over to become the state.
struct AppStateParts {
  std::string display_name;
  bool cua_mode = false;
  bool first_launch = false;
  bool system_prefers_dark = false;
  std::optional<tracking::snapshot_store::SnapshotStore> snapshot_store;
  std::optional<tracking::claude::hooks::ClaudeHookRuntime> hook_runtime;
  std::filesystem::path tuning_path;
  std::optional<tuning::TuningRuntime> tuning_runtime;
  tuning::AppTuning tuning;
  storage::state_store::StateStore state_store;
  storage::saved_orchard::SavedOrchardStore saved_orchard_store;
  std::shared_ptr<windowing::WindowSystem> window_system;
  Instant start_instant{};
  Clock clock = Clock::system();
  AppHooks hooks;
  // Joined in this order into the first status line.
  std::optional<std::string> tracker_notice;
  std::optional<std::string> updater_notice;
  std::optional<std::string> tuning_watcher_notice;
};

inline constexpr std::string_view kCuaModeNotice =
    "CUA mode: interactive trees accept mouse events without waiting for hover detection.";

// Both: "{a}\n{b}"; one: that one; none: none.
std::optional<std::string> merge_notice_text(std::optional<std::string> first,
                                             std::optional<std::string> second);

// (seconds of the unit) × min(value, 60).
std::chrono::seconds auto_include_window_for(const storage::state_store::AppPreferences& prefs);
// min(visible_tree_count, 30).
std::size_t visible_tree_max_for(const storage::state_store::AppPreferences& prefs);

// The state as start-up hands it over, before it enters the slot.
std::unique_ptr<AppState> build_app_state(AppStateParts parts);

// Builds the state and moves it into this thread's slot, releasing any state
// already there.
void install_app_state(AppStateParts parts);

// Asks the worker for a plain refresh (dropped while the state is borrowed
// exclusively or absent).
void request_refresh();

// Takes the state out of the slot, closes its windows, releases it in
// declared order and only then runs `shutdown_update_coordinator`; with no
// state it only runs that. Does nothing while a callback holds the state.
void tear_down_app_state(const std::function<void()>& shutdown_update_coordinator = {});

// Closes the tree popups, the overlay panel and the control windows before
// the state is released.
void shutdown_windows_and_panels(AppState& state);

// A window that closed while the state was borrowed waits here for the next tick.
void queue_closed_window(windowing::WindowId window);
// Applies every queued closed window, in queue order.
void drain_pending_closed_windows(AppState& state);
// Forgets a window that closed; an absent window does nothing.
void clear_state_refs_for_closed_window(AppState& state, std::optional<windowing::WindowId> window);

// A failed user action: one line on standard error (or the error hook) and
// the status line.
void report_failure(AppState& state, std::string message);
// Runs the dashboard refresh hook.
void update_manager_summary(AppState& state);
// Runs the Settings window's sync hook.
void sync_preferences_panel(AppState& state);

}  // namespace app
