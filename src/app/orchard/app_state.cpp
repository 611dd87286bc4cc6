/*
 * Builds the one AppState from what start-up hands over, releases it in a fixed order, and carries
 * the small helpers the shell calls on it. build_app_state moves each part in, joins the start-up
 * notices into one status line and derives the tree limit and the auto-include window from the
 * stored preferences; install_app_state then puts the state into this thread's slot. Tear-down
 * takes the state out of the slot, closes popups, overlay and control windows, lets the destructor
 * release the fields, and only then runs the update coordinator's shutdown. Closed windows are
 * queued under a mutex and applied at a later drain, and the work done outside this file goes
 * through the hooks, where an empty hook is skipped.
 */
#include "app/orchard/app_state.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/orchard/app_state_slot.hpp"
#include "tracking/diagnostics.hpp"

namespace app {

bool is_saved_orchard_session_id(std::string_view session_id) {
  return session_id.starts_with(kSavedOrchardIdPrefix);
}

bool is_debug_preview_session_id(std::string_view session_id) {
  return session_id.starts_with(kDebugPreviewIdPrefix);
}

std::optional<std::string_view> saved_tree_id_of_session(std::string_view session_id) {
  // All three checks come before any trimming, so an id lacking the trailing "__" gives none;
  // "__saved-orchard-abc__" loses 16 leading and 2 trailing characters and gives "abc".
  if (!session_id.starts_with(kSavedOrchardIdPrefix) || !session_id.ends_with("__") ||
      session_id.size() < kSavedOrchardIdPrefix.size() + 2) {
    return std::nullopt;
  }
  session_id.remove_prefix(kSavedOrchardIdPrefix.size());
  session_id.remove_suffix(2);
  return session_id;
}

// Wall-clock time comes from the UTC date-time source, while instants come from the steady clock,
// which never goes backwards.
Clock Clock::system() {
  return Clock{[] { return base::OffsetDateTime::now_utc(); },
               [] { return std::chrono::steady_clock::now(); }};
}

// Each step leaves its field empty or default-built, so the destructor's call after an earlier one
// finds nothing more to release.
void AppState::release_fields() {
  // Stopped before anything else goes: a quit waits for it, briefly, so
  // that the `claude` it runs does not outlive the program.
  hook_install.reset();
  display_name.clear();
  snapshot_store.reset();  // sends the worker its stop command
  hook_runtime.reset();
  tuning_path.clear();
  tuning_runtime.reset();
  // The two stores are plain values, not optionals, so they are released by assigning fresh
  // default ones.
  state_store = storage::state_store::StateStore{};
  saved_orchard_store = storage::saved_orchard::SavedOrchardStore{};
  saved_orchard_panel = SavedOrchardPanel::empty();
  status_message.reset();
  last_snapshot.reset();
  catalog_cache.reset();
  tree_records.clear();
  orchard.reset();
  conversation_row_ids.clear();
  menu_session_id.reset();
  debug_preview_trees.clear();
  debug_preview_ids_by_tag.clear();
  selected_debug_preview_id.reset();
  hovered_session_id.reset();
  selected_session_id.reset();
  watering_session_id.reset();
  watering_particles = bridge::watering::WateringParticleState{};
  hair_dryer_session_id.reset();
  orchard_state.visible_conversation_keys.clear();
  window_system.reset();
}

std::optional<std::string> merge_notice_text(std::optional<std::string> first,
                                             std::optional<std::string> second) {
  // For example, "a" and "b" give "a\nb".
  if (first && second) return fmt::format("{}\n{}", *first, *second);
  if (first) return first;
  return second;
}

std::chrono::seconds auto_include_window_for(const storage::state_store::AppPreferences& prefs) {
  // The value is clamped before the multiplication, which keeps the product bounded: a value of
  // 100 counts as the maximum, while 3 with a unit of 3600 seconds gives 10800 seconds.
  const std::uint64_t value =
      std::min<std::uint64_t>(prefs.auto_include_value, storage::state_store::kMaxAutoIncludeValue);
  return std::chrono::seconds(static_cast<std::int64_t>(
      storage::state_store::seconds_per_unit(prefs.auto_include_unit) * value));
}

std::size_t visible_tree_max_for(const storage::state_store::AppPreferences& prefs) {
  return static_cast<std::size_t>(
      std::min(prefs.visible_tree_count, storage::state_store::kMaxVisibleTreeCount));
}

std::unique_ptr<AppState> build_app_state(AppStateParts parts) {
  auto state = std::make_unique<AppState>();
  state->display_name = std::move(parts.display_name);
  state->cua_mode = parts.cua_mode;
  state->first_launch = parts.first_launch;
  state->system_prefers_dark = parts.system_prefers_dark;

  // The notices are joined in a fixed order: tracker, updater, tuning watcher, then the CUA notice
  // in CUA mode only. Tracker and CUA alone give "tracker text\nCUA mode: ...".
  std::optional<std::string> notices = std::move(parts.tracker_notice);
  notices = merge_notice_text(std::move(notices), std::move(parts.updater_notice));
  notices = merge_notice_text(std::move(notices), std::move(parts.tuning_watcher_notice));
  if (parts.cua_mode) notices = merge_notice_text(std::move(notices), std::string(kCuaModeNotice));
  state->status_message = std::move(notices);

  state->snapshot_store = std::move(parts.snapshot_store);
  state->hook_runtime = std::move(parts.hook_runtime);
  state->tuning_path = std::move(parts.tuning_path);
  state->tuning_runtime = std::move(parts.tuning_runtime);
  state->tuning = parts.tuning;
  state->state_store = std::move(parts.state_store);
  state->saved_orchard_store = std::move(parts.saved_orchard_store);
  state->window_system = std::move(parts.window_system);

  // Both values are read from the state's own store, because parts.state_store has already been
  // moved from.
  state->visible_tree_max = visible_tree_max_for(state->state_store.preferences);
  state->auto_include_window = auto_include_window_for(state->state_store.preferences);
  state->start_instant = parts.start_instant;
  state->last_frame_instant = parts.start_instant;
  state->recent_session_limit = 50;
  state->next_debug_preview_number = 1;
  state->debug_mode = false;
  state->conversation_list_dirty = true;
  state->panel_alpha = 1.0;
  state->clock = std::move(parts.clock);
  state->hooks = std::move(parts.hooks);
  return state;
}

void install_app_state(AppStateParts parts) {
  AppStateSlot::current().install(build_app_state(std::move(parts)));
}

void request_refresh() {
  with_app_state_shared([](const AppState& state) {
    tracking::diagnostics::backend_trace(tracking::diagnostics::kTagApp, "refresh_now requested");
    if (state.snapshot_store) state.snapshot_store->send(tracking::snapshot_store::Refresh{});
  });
}

void shutdown_windows_and_panels(AppState& state) {
  {
    // Each popup is ordered out and closed as its record goes.
    std::map<std::string, OrchardTreeRecord> records = std::move(state.tree_records);
    state.tree_records.clear();
    for (auto& [id, record] : records) record.popup_window.reset();
  }
  {
    // The state stops referring to the overlay before release() runs on it.
    std::optional<OrchardOverlay> overlay = std::move(state.orchard);
    state.orchard.reset();
    if (overlay) overlay->release();
  }
  // The control windows go after the popups and the overlay, and the row ids are cleared with the
  // dashboard list marked dirty to match.
  if (state.hooks.shutdown_control_windows) state.hooks.shutdown_control_windows(state);
  state.conversation_row_ids.clear();
  state.conversation_list_dirty = true;
}

void tear_down_app_state(const std::function<void()>& shutdown_update_coordinator) {
  AppStateSlot& slot = AppStateSlot::current();
  // This check keeps take(), which aborts the process on a borrowed slot, from being reached. In
  // this case the coordinator's shutdown does not run either.
  if (slot.is_borrowed()) {
    // Called from inside a callback that holds the state: the state cannot
    // be taken from under it. The process is ending anyway.
    return;
  }
  std::unique_ptr<AppState> state = slot.take();
  // With no state installed, only the coordinator's shutdown runs.
  if (!state) {
    if (shutdown_update_coordinator) shutdown_update_coordinator();
    return;
  }
  shutdown_windows_and_panels(*state);
  state.reset();  // releases the fields in release_fields() order
  // The coordinator's shutdown runs only after every field of the state has been released.
  if (shutdown_update_coordinator) shutdown_update_coordinator();
}

namespace {

// Function-local statics are built on first use and are shared by all threads, unlike the
// thread-local slot, so the mutex guards the queue.
std::mutex& pending_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<windowing::WindowId>& pending_windows() {
  static std::vector<windowing::WindowId> windows;
  return windows;
}

}  // namespace

void queue_closed_window(windowing::WindowId window) {
  std::lock_guard lock(pending_mutex());
  pending_windows().push_back(window);
}

void drain_pending_closed_windows(AppState& state) {
  std::vector<windowing::WindowId> windows;
  {
    std::lock_guard lock(pending_mutex());
    // The swap empties the queue under the lock, and the handlers run after the lock is released.
    // A handler that queues another window therefore does not deadlock on this non-recursive
    // mutex, and that window waits for the next drain.
    windows.swap(pending_windows());
  }
  for (windowing::WindowId window : windows) clear_state_refs_for_closed_window(state, window);
}

void clear_state_refs_for_closed_window(AppState& state,
                                        std::optional<windowing::WindowId> window) {
  if (!window) return;
  for (const auto& handler : state.hooks.closed_window_handlers) {
    // Handlers are asked in vector order and empty ones are skipped; the first that answers true
    // ends the search.
    if (handler && handler(state, *window)) return;
  }
}

void report_failure(AppState& state, std::string message) {
  if (state.hooks.write_error_line) {
    state.hooks.write_error_line(message);
  } else {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
  }
  // The message is written out before it is moved into the status line, since the move would leave
  // it empty.
  state.status_message = std::move(message);
}

void update_manager_summary(AppState& state) {
  if (state.hooks.update_manager_summary) state.hooks.update_manager_summary(state);
}

void sync_preferences_panel(AppState& state) {
  if (state.hooks.sync_preferences_panel) state.hooks.sync_preferences_panel(state);
}

}  // namespace app
