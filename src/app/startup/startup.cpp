/*
 * Starts and stops the whole application on the main thread, reaching the desktop only through
 * ShellPlatform. run reads names and switches from the environment, then creates the graphics
 * context and loads the tuning. Next it loads the two user stores and builds either the live
 * trackers (Claude plus Codex on its own thread, feeding one SnapshotStore) or a soak run's
 * scripted provider and driver. All of it is handed to the delegate and the app state slot before
 * the event loop starts. Failures that start-up can live with become notice strings, which are
 * merged into the tracker notice. Failures it cannot live with return through TRY as the error of
 * run.
 */
#include "app/startup/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/pointer/cursors.hpp"
#include "app/pointer/pointer_tools.hpp"
#include "app/shell/startup_rules.hpp"
#include "app/soak/soak_driver.hpp"
#include "app/soak/soak_snapshot.hpp"
#include "app/soak/soak_spec.hpp"
#include "app/startup/shell_tick.hpp"
#include "base/path.hpp"
#include "paths.hpp"
#include "platform/atomic_file.hpp"
#include "storage/damaged_file.hpp"
#include "storage/fallback.hpp"
#include "storage/saved_orchard.hpp"
#include "tracking/claude/hooks/runtime.hpp"
#include "tracking/claude/provider/claude_provider.hpp"
#include "tracking/claude/store.hpp"
#include "tracking/codex/live.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/watcher.hpp"
#include "tracking/diagnostics.hpp"
#include "tracking/own_thread_provider.hpp"
#include "tracking/provider.hpp"
#include "tracking/static_provider.hpp"
#include "tuning/runtime.hpp"
#include "tuning/tuning.hpp"

namespace app {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using storage::saved_orchard::SavedOrchardStore;
using storage::state_store::StateStore;
using tracking::claude::ClaudeProvider;
using tracking::claude::ProjectsWatcherStatus;
using tracking::claude::hooks::ClaudeHookRuntime;
using tracking::snapshot_store::SnapshotStore;

// By default this is whatever current_executable_path answers; an empty optional leaves the
// display name to the environment.
std::optional<fs::path> ShellPlatform::executable_path() const { return current_executable_path(); }

render::organism::RenderResult<std::shared_ptr<render::organism::GraphicsContext>>
ShellPlatform::create_graphics_context() {
  return render::organism::GraphicsContext::create();
}

// Only DeviceType::Cpu maps to AdapterKind::Cpu; any other device type counts as a GPU.
AdapterKind adapter_kind(render::gpu::DeviceType type) {
  return type == render::gpu::DeviceType::Cpu ? AdapterKind::Cpu : AdapterKind::Gpu;
}

// _Exit skips atexit handlers and destructors, so every C stream is flushed first; otherwise
// buffered output, such as a soak report written through stdio, could be lost.
void ShellPlatform::end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Writes the bytes with fwrite rather than as a C string, because a string_view need not end in a
// null character.
void ShellPlatform::write_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// On success the incoming notice passes through untouched, which keeps a soak mode notice. On
// failure that notice is replaced by the formatted failure text, which is also written out.
ProjectsWatcherStart start_projects_watcher(ShellPlatform& platform, const fs::path& projects_dir,
                                            tracking::snapshot_store::SnapshotRefresher refresher,
                                            nanoseconds poll_interval,
                                            std::shared_ptr<ProjectsWatcherStatus> status,
                                            std::optional<std::string> incoming_notice,
                                            std::string_view failure_text) {
  auto watcher = tracking::claude::watcher::ClaudeProjectsWatcher::watch(
      projects_dir, std::move(refresher), poll_interval, std::move(status));
  if (watcher.ok()) return {std::move(*watcher), std::move(incoming_notice)};
  std::string notice = fmt::format("{}: {:#}", failure_text, watcher.error());
  platform.write_error_line(notice);
  return {std::nullopt, std::move(notice)};
}

namespace {

// The user's files, each from its usual place. A damaged file is kept aside
// and a fresh store given in its place; only a place that cannot be read at
// all gives way to the private fallback folder.
base::Result<storage::LoadedStore<StateStore>> load_state_store(ShellPlatform& platform,
                                                                const base::OffsetDateTime& now) {
  // A store that loads, even one rebuilt after damage, returns here. Only a total failure reaches
  // the fallback folder. There, a failure to resolve the path or to load from it ends start-up
  // through the returned error.
  auto loaded = StateStore::load_default_keeping_damaged_aside(now);
  if (loaded.ok()) return std::move(*loaded);
  platform.write_error_line(fmt::format("failed to load layout store: {:#}", loaded.error()));
  auto fallback = storage::fallback::fallback_path(storage::fallback::kLayoutFileName)
                      .context("temp layout store should be constructible");
  if (!fallback.ok()) return std::move(fallback).error();
  StateStore store = TRY(StateStore::load(*fallback, storage::LinkPolicy::Refuse)
                             .context("temp layout store should be constructible"));
  // A store loaded from the fallback folder carries no damaged record, so no damaged-file notice
  // follows it.
  return storage::LoadedStore<StateStore>{std::move(store), std::nullopt};
}

base::Result<storage::LoadedStore<SavedOrchardStore>> load_saved_orchard_store(
    ShellPlatform& platform, const base::OffsetDateTime& now) {
  // Follows the same steps as load_state_store: the default place first, with damage kept aside;
  // then the fallback folder, which refuses links; and an error if both fail.
  auto loaded = SavedOrchardStore::load_default_keeping_damaged_aside(now);
  if (loaded.ok()) return std::move(*loaded);
  platform.write_error_line(
      fmt::format("failed to load saved orchard store: {:#}", loaded.error()));
  auto fallback = storage::fallback::fallback_path(storage::fallback::kOrchardFileName)
                      .context("temp saved orchard store should be constructible");
  if (!fallback.ok()) return std::move(fallback).error();
  SavedOrchardStore store = TRY(SavedOrchardStore::load(*fallback, storage::LinkPolicy::Refuse)
                                    .context("temp saved orchard store should be constructible"));
  return storage::LoadedStore<SavedOrchardStore>{std::move(store), std::nullopt};
}

// The Claude conversation state folder, or the private fallback folder.
// Without either the provider keeps no state between runs.
std::optional<tracking::claude::store::ClaudeConversationStateStore> claude_state_store(
    ShellPlatform& platform) {
  // There are three outcomes: the real folder, the fallback folder with an error line naming it,
  // or no store at all with both errors written.
  auto dir = paths::claude_state_dir();
  if (dir.ok()) return tracking::claude::store::ClaudeConversationStateStore(*dir);
  auto fallback = storage::fallback::fallback_path(storage::fallback::kClaudeStateDirName);
  if (fallback.ok()) {
    platform.write_error_line(fmt::format(
        "failed to resolve Claude conversation state directory: {:#}; falling back to {}",
        dir.error(), fallback->string()));
    return tracking::claude::store::ClaudeConversationStateStore(*fallback);
  }
  platform.write_error_line(fmt::format(
      "failed to resolve Claude conversation state directory: {:#}; no fallback folder either: "
      "{:#}",
      dir.error(), fallback.error()));
  return std::nullopt;
}

// A writer killed between its temporary file and the rename leaves the
// temporary file behind, and a file not written again would keep it for
// ever: our own folders lose those of writers that are gone.
void remove_leftover_temporary_files() {
  // Writes a trace line only when something was actually removed; a clean folder stays silent.
  const auto trace_removed = [](std::size_t removed, const fs::path& folder) {
    if (removed == 0) return;
    tracking::diagnostics::backend_trace(
        tracking::diagnostics::kTagApp, fmt::format("removed {} leftover temporary file(s) from {}",
                                                    removed, base::path::display(folder)));
  };
  // Each folder is cleaned on a best-effort basis: a folder whose path cannot be resolved is
  // skipped without a message.
  if (const auto folder = paths::app_data_dir(); folder.ok()) {
    trace_removed(platform::remove_leftover_temporary_files(*folder), *folder);
  }
  // The Claude store keeps its files in folders of its own below this one.
  if (const auto folder = paths::claude_state_dir(); folder.ok()) {
    const tracking::claude::store::ClaudeConversationStateStore store(*folder);
    trace_removed(store.remove_leftover_temporary_files(), *folder);
  }
}

template <class Store>
void save_or_report(ShellPlatform& platform, const Store& store, std::string_view what) {
  // A failed save is only reported; it never stops start-up.
  if (base::Status saved = store.save(); !saved.ok()) {
    platform.write_error_line(fmt::format("{}: {:#}", what, saved.error()));
  }
}

// The fresh store takes the place of the damaged file kept aside at once, so
// that every later change lasts; the notice says so on the dashboard.
template <class Store>
void put_fresh_in_place(ShellPlatform& platform, const Store& store, const std::string& notice,
                        std::string_view save_failure) {
  // The notice line comes before the save, so it is written even when the save then fails.
  platform.write_error_line(notice);
  save_or_report(platform, store, save_failure);
}

nanoseconds seconds_to_nanoseconds(double seconds) {
  // Rounds to the nearest nanosecond rather than truncating; for example, 0.016 s becomes
  // 16,000,000 ns.
  return std::chrono::round<nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

StartedCodexWatcher start_codex_watcher(ShellPlatform& platform,
                                        tracking::snapshot_store::SnapshotRefresher refresher,
                                        const tracking::codex::CodexLiveRuntime& live_runtime) {
  using tracking::diagnostics::backend_trace;
  using tracking::diagnostics::kTagApp;
  // Either failure, whether the folder is not found or the watcher does not start, leaves Codex to
  // the snapshot store's polling and answers the notice for the dashboard.
  auto sessions_dir = tracking::codex::CodexProvider::sessions_dir_from_environment();
  if (!sessions_dir.ok()) {
    std::string notice = fmt::format(
        "Codex sessions directory unavailable, relying on fallback snapshot polling for Codex: "
        "{:#}",
        sessions_dir.error());
    platform.write_error_line(notice);
    return {std::nullopt, std::move(notice)};
  }
  // Formatted once and used for both trace lines around the watch call.
  const std::string shown = base::path::display(*sessions_dir);
  backend_trace(kTagApp, fmt::format("starting Codex sessions watcher for {}", shown));
  auto watcher = tracking::codex::watcher::CodexSessionsWatcher::watch(
      *sessions_dir, std::move(refresher), live_runtime);
  if (!watcher.ok()) {
    std::string notice = fmt::format(
        "Codex sessions watcher unavailable, relying on fallback snapshot polling for Codex: {:#}",
        watcher.error());
    platform.write_error_line(notice);
    backend_trace(kTagApp, notice);
    return {std::nullopt, std::move(notice)};
  }
  backend_trace(kTagApp, fmt::format("Codex sessions watcher started for {}", shown));
  return {std::move(*watcher), std::nullopt};
}

base::Status run(ShellPlatform& platform) {
  // The application object, its name and CUA mode.
  platform.declare_classes();
  const std::string display_name =
      display_name_from(environment_bytes(kDisplayNameVariable), platform.executable_path());
  const bool cua_mode = cua_mode_from_environment();
  platform.set_process_name(display_name);

  // A soak spec makes this a soak run.
  std::optional<AppSubprocessSoakSpec> soak_spec;
  fs::path soak_report_path;
  // A spec path makes this a soak run, and that needs a report path too; without one, start-up
  // stops before anything else is done. A spec that cannot be read also stops start-up through
  // TRY.
  if (const auto spec_path = environment_bytes(kSoakSpecPathVariable)) {
    const auto report_path = environment_bytes(kSoakReportPathVariable);
    if (!report_path) {
      return base::Error("subprocess soak mode requires PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH");
    }
    soak_spec = TRY(read_app_subprocess_soak_spec(*spec_path));
    soak_report_path = *report_path;
  }
  const bool soak_mode = soak_spec.has_value();
  // Runs before any store is loaded or written in this run.
  remove_leftover_temporary_files();

  // What the run cannot go on without.
  auto context = platform.create_graphics_context();
  // There is no run without a graphics context: its error ends run at once.
  if (!context.ok()) return context.error().to_error();
  std::shared_ptr<render::organism::GraphicsContext> graphics_context = std::move(*context);
  const fs::path projects_dir = TRY(ClaudeProvider::projects_dir_from_environment());
  const fs::path tuning_path = TRY(tuning::default_tuning_path());

  // The tuning, live when its file can be watched.
  std::optional<std::string> tuning_notice;
  tuning::AppTuning tuning_values;
  // If the tuning fails to load, start-up goes on with default-constructed AppTuning values, and
  // the failure becomes a notice.
  if (auto loaded = tuning::AppTuning::load_or_create(tuning_path); loaded.ok()) {
    tuning_values = *loaded;
  } else {
    tuning_notice = tuning_load_failure_notice(tuning_path, loaded.error().chain());
    platform.write_error_line(*tuning_notice);
  }
  // Values from the file that time arithmetic cannot take are clamped once, here
  // and at every reload.
  sanitize_tuning(tuning_values);
  std::optional<std::string> tuning_watcher_notice;
  std::optional<tuning::TuningRuntime> tuning_runtime;
  // The watcher starts from the sanitized values. If it cannot watch the file, the tuning simply
  // stays fixed for this run.
  if (auto watched = tuning::TuningRuntime::watch_path(tuning_path, tuning_values); watched.ok()) {
    tuning_runtime.emplace(std::move(*watched));
  } else {
    tuning_watcher_notice = tuning_watch_failure_notice(tuning_path, watched.error().chain());
    platform.write_error_line(*tuning_watcher_notice);
  }

  // The user's files; the first-launch flag in normal runs.
  const base::OffsetDateTime load_time = base::OffsetDateTime::now_utc();
  // Both stores are loaded with the same load_time.
  storage::LoadedStore<StateStore> state_file = TRY(load_state_store(platform, load_time));
  std::optional<std::string> state_notice;
  if (const auto& damaged = state_file.damaged) {
    state_notice = damaged_state_file_notice(damaged->kept_as, damaged->reason);
    put_fresh_in_place(platform, state_file.store, *state_notice,
                       "failed to save the fresh state file");
  }
  StateStore state_store = std::move(state_file.store);
  bool first_launch = false;
  // first_launch is true only in a normal run whose flag was not yet confirmed. The flag is saved
  // at once, so the next launch is not a first launch even if this one ends early.
  if (!soak_mode && !state_store.preferences.auto_include_window_confirmed) {
    state_store.preferences.auto_include_window_confirmed = true;
    first_launch = true;
    save_or_report(platform, state_store, "failed to persist the first-launch flag");
  }
  storage::LoadedStore<SavedOrchardStore> orchard_file =
      TRY(load_saved_orchard_store(platform, load_time));
  std::optional<std::string> orchard_notice;
  if (const auto& damaged = orchard_file.damaged) {
    orchard_notice = damaged_saved_orchard_notice(damaged->kept_as, damaged->reason);
    put_fresh_in_place(platform, orchard_file.store, *orchard_notice,
                       "failed to save the fresh saved orchard");
  }
  SavedOrchardStore saved_orchard_store = std::move(orchard_file.store);
  std::optional<std::string> damaged_files_notice =
      merge_notice_text(std::move(state_notice), std::move(orchard_notice));

  // The hook collector and the Claude state folder.
  ClaudeHookRuntime hook_runtime = ClaudeHookRuntime::disabled();
  // In a normal run the hook collector always comes from the environment. A soak run uses it only
  // when the environment asks for it, and otherwise keeps the disabled runtime.
  if (!soak_mode || soak_hooks_enabled_from_environment()) {
    hook_runtime = TRY(ClaudeHookRuntime::from_environment());
  }
  auto claude_store = claude_state_store(platform);

  // The trackers, or the soak's scripted driver.
  std::optional<SnapshotStore> snapshot_store;
  std::optional<tracking::claude::watcher::ClaudeProjectsWatcher> projects_watcher;
  std::optional<std::string> watcher_or_mode_notice;
  std::optional<std::string> codex_notice;
  std::optional<tracking::codex::watcher::CodexSessionsWatcher> codex_watcher;
  std::shared_ptr<SoakDriver> soak;
  if (!soak_mode) {
    tracking::codex::CodexLiveRuntime codex_live;
    auto status = std::make_shared<ProjectsWatcherStatus>();
    auto claude = ClaudeProvider::build(projects_dir, hook_runtime, status, claude_store);
    claude->set_audit_interval(kClaudeAuditInterval);
    // Codex loads on a thread of its own: a hung app-server must not hold
    // up Claude's hooks.
    auto codex_provider = tracking::provider::OwnThreadProvider::spawn(
        tracking::codex::CodexProvider::with_live_runtime(codex_live));
    // The refresh target is taken before codex_provider is moved into the composite, because the
    // pointer is empty after the move.
    const tracking::provider::OwnThreadProvider::RefreshTarget codex_loaded =
        codex_provider->refresh_target();
    tracking::provider::CompositeSessionProvider composite;
    composite.with_provider(std::move(claude));
    composite.with_provider(std::move(codex_provider));
    snapshot_store.emplace(SnapshotStore::spawn(
        std::make_unique<tracking::provider::CompositeSessionProvider>(std::move(composite)),
        kNormalTrackerPollInterval));
    // Codex's own triggers ask its thread for a load, which asks the worker
    // when it brings news; a plain refresh of the worker could be answered by
    // a hand-over alone and leave the change to the next poll.
    codex_live.set_refresher(codex_loaded.load_refresher());
    // This links Codex's thread to the snapshot worker. It can only be done here, once the store
    // exists.
    codex_loaded.set(snapshot_store->refresher());
    // The poll interval is clamped to at least one second; a stored preference of 0 gives 1 s.
    const auto poll = std::chrono::seconds(
        std::max<std::uint16_t>(state_store.preferences.claude_projects_poll_interval_seconds, 1));
    ProjectsWatcherStart started = start_projects_watcher(
        platform, projects_dir, snapshot_store->refresher(), poll, status, std::nullopt,
        "Filesystem watcher unavailable, relying on fallback snapshot polling");
    projects_watcher = std::move(started.watcher);
    watcher_or_mode_notice = std::move(started.notice);
    StartedCodexWatcher codex =
        start_codex_watcher(platform, codex_loaded.load_refresher(), codex_live);
    codex_watcher = std::move(codex.watcher);
    codex_notice = std::move(codex.notice);
  } else {
    const AppSubprocessSoakSpec& spec = *soak_spec;
    // The spec's tree count is capped at kMaxVisibleTreeCount.
    state_store.preferences.visible_tree_count =
        std::min<std::uint64_t>(spec.tree_count, storage::state_store::kMaxVisibleTreeCount);
    save_or_report(platform, state_store, "failed to set subprocess soak visible tree count");
    // The soak forces the auto-include window open and widens it to the largest allowed value in
    // months. Each step is saved and reported on its own.
    state_store.preferences.auto_include_window_confirmed = true;
    save_or_report(platform, state_store, "failed to confirm subprocess soak auto-include window");
    state_store.preferences.auto_include_value = storage::state_store::kMaxAutoIncludeValue;
    state_store.preferences.auto_include_unit = storage::state_store::AutoIncludeUnit::Months;
    save_or_report(platform, state_store, "failed to widen subprocess soak auto-include window");

    const AppSubprocessSoakDriverSetup setup = app_subprocess_soak_driver_setup(spec.driver);
    std::shared_ptr<ProjectsWatcherStatus> status;
    std::unique_ptr<tracking::provider::SessionProvider> provider;
    // A static snapshot driver uses the spec's snapshot at index 0 as its only provider, with no
    // Claude provider and no watcher status.
    if (setup.static_snapshot) {
      provider = std::make_unique<tracking::static_provider::StaticSnapshotProvider>(
          build_app_subprocess_soak_snapshot(spec, 0));
    } else {
      std::shared_ptr<ProjectsWatcherStatus> provider_status;
      // The status is shared with the provider only when the setup asks for it. A watcher started
      // later creates its own status if none exists yet.
      if (setup.provider_watcher_status) {
        status = std::make_shared<ProjectsWatcherStatus>();
        provider_status = status;
      }
      auto claude =
          ClaudeProvider::build(projects_dir, hook_runtime, provider_status, claude_store);
      if (setup.composite) {
        tracking::provider::CompositeSessionProvider composite;
        composite.with_provider(std::move(claude));
        provider =
            std::make_unique<tracking::provider::CompositeSessionProvider>(std::move(composite));
      } else {
        provider = std::move(claude);
      }
    }
    snapshot_store.emplace(SnapshotStore::spawn(
        std::move(provider),
        app_subprocess_soak_tracker_poll_interval(spec.tracker_poll_interval_seconds)));
    // The mode notice becomes the watcher's incoming notice, so it stays when the watcher starts
    // and is replaced by the failure text when it does not.
    watcher_or_mode_notice = std::string(setup.mode_notice);
    if (setup.watcher) {
      if (!status) status = std::make_shared<ProjectsWatcherStatus>();
      ProjectsWatcherStart started = start_projects_watcher(
          platform, projects_dir, snapshot_store->refresher(), kSoakWatcherPollInterval, status,
          std::move(watcher_or_mode_notice), setup.watcher_failure_text);
      projects_watcher = std::move(started.watcher);
      watcher_or_mode_notice = std::move(started.notice);
    }
    codex_notice = std::string(kCodexDisabledNotice);
    soak = std::make_shared<SoakDriver>(spec, soak_report_path);
    // Captures the platform by reference; the platform outlives run.
    soak->end_process = [&platform](int status) { platform.end_process(status); };
  }

  // A hook shows at once: the collector asks the worker for a refresh.
  if (snapshot_store) hook_runtime.set_refresher(snapshot_store->refresher());

  // The tracker notices.
  // What happened to the user's own files leads.
  std::optional<std::string> tracker_notice =
      merge_notice_text(std::move(damaged_files_notice),
                        join_tracker_notices(std::move(watcher_or_mode_notice),
                                             std::move(codex_notice), std::move(tuning_notice)));

  // Delegate, observers, menu and update coordinator.
  OrchardMotion motion;
  refresh_watering_cursors(motion.cursors, tuning_values.interaction);
  DelegateSetup delegate;
  delegate.display_name = display_name;
  delegate.cua_mode = cua_mode;
  delegate.motion = &motion;
  delegate.tick =
      make_tick_body(soak, [&platform](TickHooks& hooks) { platform.fill_tick_hooks(hooks); });
  delegate.particle_redraw = make_particle_redraw_body();
  // Only a soak run keeps the full frame rate when nothing is on screen.
  delegate.keep_frame_rate = soak != nullptr;
  // The adapter kind is read from the context's device type; the setup's default, Gpu, applies
  // otherwise.
  if (graphics_context) {
    delegate.adapter = adapter_kind(graphics_context->adapter().info().device_type);
  }
  std::optional<std::string> updater_notice = platform.install_delegate(delegate);

  // The two timers.
  const double tick_seconds =
      soak ? app_subprocess_soak_tick_timer_seconds(soak->state().spec.tick_interval_seconds)
           : kNormalTickSeconds;
  // A normal run uses kNormalTickSeconds. A soak run derives its tick from the spec's interval,
  // and both intervals are converted to nanoseconds with rounding.
  platform.start_timers(seconds_to_nanoseconds(tick_seconds),
                        seconds_to_nanoseconds(kWateringParticleRedrawSeconds));

  // The control windows.
  const bool prefers_dark = platform.create_control_windows(display_name, state_store.preferences);

  // The state moves into its slot.
  AppStateParts parts;
  parts.display_name = display_name;
  parts.cua_mode = cua_mode;
  parts.first_launch = first_launch;
  parts.system_prefers_dark = prefers_dark;
  parts.snapshot_store = std::move(snapshot_store);
  parts.hook_runtime = hook_runtime;
  parts.tuning_path = tuning_path;
  parts.tuning_runtime = std::move(tuning_runtime);
  parts.tuning = tuning_values;
  parts.state_store = std::move(state_store);
  parts.saved_orchard_store = std::move(saved_orchard_store);
  parts.window_system = platform.window_system();
  parts.hooks = platform.app_hooks(graphics_context);
  // The soak clock is installed before start_instant is read, so the start instant and every later
  // frame run on the soak's own time.
  if (soak) soak->install_clock(parts.clock);
  parts.tracker_notice = std::move(tracker_notice);
  parts.updater_notice = std::move(updater_notice);
  parts.tuning_watcher_notice = std::move(tuning_watcher_notice);
  parts.start_instant = parts.clock.now();
  if (soak) soak->set_start_instant(parts.start_instant);
  install_app_state(std::move(parts));

  // The first refresh, and the application comes forward.
  if (!soak) {
    request_refresh();
    platform.activate();
  } else {
    const bool keep_dashboard = soak->state().spec.keep_manager_window_visible;
    if (!keep_dashboard) platform.order_out_dashboard();
    request_refresh();
    if (keep_dashboard) platform.activate();
  }

  // The event loop, then the tear-down.
  platform.run_event_loop();
  // The state is torn down only after the event loop returns, and shutting down the update
  // coordinator is passed in as a step of that tear-down.
  tear_down_app_state([&platform] { platform.shutdown_update_coordinator(); });
  return {};
}

int run_main(ShellPlatform& platform) {
  // Any error from run becomes one error line and exit status 1; success gives 0.
  base::Status status = run(platform);
  if (status.ok()) return 0;
  platform.write_error_line(fmt::format("lumivale failed: {:#}", status.error()));
  return 1;
}

}  // namespace app
