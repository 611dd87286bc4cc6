/*
 * Drives the Claude provider's refresh cycle. Each load_snapshot_if_changed call picks the
 * cheapest way to bring the cached sessions up to date: rereading hinted transcripts, checking
 * file metadata against the last poll signature, full discovery, or a quiet skip that only ages
 * time-dependent state. It then builds a snapshot merged with live hook overlays. Parsed sessions
 * and per-file warnings live in cached_state_, backed by an incremental parse cache, and on the
 * first cycle bootstrap restores them from the conversation store. A snapshot whose file-backed
 * sessions changed rebuilds the persisted conversation trees and marks the changed roots dirty;
 * run_maintenance later writes them to the store when changes go idle or a flush is overdue, and
 * roots that fail to write stay dirty for the next tick.
 */
#include "tracking/claude/provider/claude_provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "domain/conversation.hpp"
#include "tracking/claude/config_dir.hpp"
#include "tracking/claude/hooks/merge.hpp"
#include "tracking/claude/provider/hint_paths.hpp"
#include "tracking/diagnostics.hpp"

namespace tracking::claude {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::ProviderSnapshot;
using domain::session::SessionMessageRole;
using domain::session::TrackedSession;
using provider::SharedSnapshot;
using tracking::diagnostics::backend_trace_lazy;
using tracking::diagnostics::kTagProvider;

namespace {

// A stored tree whose schema differs is still shown, but its transcripts are queued to be read
// again (see bootstrap).
constexpr std::uint32_t kCurrentTreeSchema = store::kStoreSchemaVersion;

using base::path::display;

std::chrono::nanoseconds elapsed_since(MonotonicInstant since, MonotonicInstant now) {
  // Clamped to zero when the monotonic clock shows no progress, so interval comparisons never see
  // a negative span.
  if (now <= since) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - since);
}

long long whole_milliseconds(std::chrono::nanoseconds span) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

std::uint64_t saturating_difference(std::uint64_t now, std::uint64_t before) {
  // Zero when the counter did not grow, so a trace line never shows a wrapped-around unsigned
  // value.
  return now > before ? now - before : 0;
}

// An exact, case-sensitive comparison of the extension.
bool is_jsonl_path(const fs::path& path) { return path.extension().native() == ".jsonl"; }

std::string parse_failure_warning(const fs::path& path, const base::Error& error) {
  return fmt::format("Failed to parse {}: {:#}", display(path), error);
}

bool unsettled(const TrackedSession& session) {
  // Unsettled means no running process backs the session and its last event is not Idle. Only such
  // sessions make the process probe and project-slug matching worth their cost.
  return !session.has_running_process && session.recent_event != ConversationEventKind::Idle;
}

}  // namespace

// Values taken once at the start of a cycle and shared by every way.
struct ClaudeProvider::Cycle {
  // Monotonic start of the cycle, the base for probe and audit spacing and for the time a trace
  // reports.
  MonotonicInstant start;
  // Wall-clock time shared by parsing, aging and the snapshot, so the whole cycle sees one
  // instant.
  base::OffsetDateTime now;
  // Parse-cache counters at the start of the cycle, so the trace reports this cycle's deltas only.
  std::uint64_t hits_before = 0;
  std::uint64_t misses_before = 0;
  std::uint64_t appends_before = 0;
  // Refresh hints after filtering to paths below the projects folder and removing duplicates.
  std::vector<fs::path> hints;
  bool repair = false;
  // Sampled once, so every comparison in the cycle uses the same generation.
  std::optional<std::uint64_t> watcher_generation;
  std::vector<hooks::LiveSessionOverlay> overlays;
  std::size_t overlay_count = 0;  // for trace lines, after the overlays moved on
  std::vector<std::string> hook_warnings;
  // Stays empty unless the probe step runs in this cycle; a default ProcessState names no process.
  process_probe::ProcessState process_state;
};

TrackedSession session_from_persisted_node(const store::PersistedClaudeConversationNode& node) {
  // Built from a stored node alone, without reading the transcript. The title source is always
  // reset to Fallback, and reducer fields come only from a node that carries a transcript
  // checkpoint.
  TrackedSession session;
  session.session_id = node.session_id;
  session.backend = node.backend;
  session.kind = node.kind;
  session.project = node.project;
  session.title = node.title;
  session.title_source = domain::session::TitleSource::Fallback;
  session.cwd = node.cwd;
  session.transcript_path = node.transcript_path;
  session.parent_session_id = node.parent_session_id;
  if (node.transcript_parse_checkpoint) {
    const auto& state = node.transcript_parse_checkpoint->reducer_state;
    session.first_own_activity_at = state.first_own_activity_at;
    session.run_state_machine = state.run_state_machine;
  }
  session.created_at = node.created_at;
  session.last_updated_at = node.last_updated_at;
  session.total_tokens = node.total_tokens;
  session.current_context_tokens = node.current_context_tokens;
  session.run_state = node.run_state;
  session.recent_event = node.recent_event;
  session.event_stats.tool_calls = node.parse_checkpoint.tool_call_count;
  session.event_stats.edit_file_calls = node.parse_checkpoint.edit_file_call_count;
  session.event_stats.blocked_events = node.parse_checkpoint.blocked_count;
  // The latest role is inferred from counts: any assistant message gives Assistant, otherwise any
  // user message gives User, otherwise the default stays.
  if (node.assistant_message_count != 0) {
    session.latest_role = SessionMessageRole::Assistant;
  } else if (node.user_message_count != 0) {
    session.latest_role = SessionMessageRole::User;
  }
  session.last_message_text = node.last_received_message_excerpt;
  session.last_tool_name = node.last_tool_name;
  session.message_count = node.message_count;
  session.user_message_count = node.user_message_count;
  session.assistant_message_count = node.assistant_message_count;
  session.has_running_process = node.has_running_process;
  session.is_visible_candidate = node.is_visible_candidate;
  session.activity_cursor = node.parse_checkpoint.to_cursor();
  session.event_log = store::bootstrap_event_log(node);
  return session;
}

base::Result<fs::path> ClaudeProvider::projects_dir_from_environment() {
  // CLAUDE_PROJECTS_DIR wins when set and valid UTF-8; otherwise "projects" under the config
  // folder, and an error in finding that folder is returned through TRY.
  if (const char* value = std::getenv("CLAUDE_PROJECTS_DIR");
      value != nullptr && base::text::is_valid_utf8(value)) {
    return fs::path(value);
  }
  return base::path::join(TRY(config_dir_from_environment()), "projects");
}

std::unique_ptr<ClaudeProvider> ClaudeProvider::build(
    fs::path projects_dir, hooks::ClaudeHookRuntime hook_runtime,
    std::shared_ptr<ProjectsWatcherStatus> watcher_status,
    std::optional<store::ClaudeConversationStateStore> store) {
  // The convenience overload wraps the hook runtime as a live hook source and uses default
  // services.
  return build(std::move(projects_dir), live_hook_source(std::move(hook_runtime)),
               std::move(watcher_status), std::move(store),
               std::make_shared<ClaudeProviderServices>());
}

std::unique_ptr<ClaudeProvider> ClaudeProvider::build(
    fs::path projects_dir, std::shared_ptr<LiveHookSource> hooks,
    std::shared_ptr<ProjectsWatcherStatus> watcher_status,
    std::optional<store::ClaudeConversationStateStore> store,
    std::shared_ptr<ClaudeProviderServices> services) {
  return std::unique_ptr<ClaudeProvider>(
      new ClaudeProvider(std::move(projects_dir), std::move(hooks), std::move(watcher_status),
                         std::move(store), std::move(services)));
}

ClaudeProvider::ClaudeProvider(fs::path projects_dir, std::shared_ptr<LiveHookSource> hooks,
                               std::shared_ptr<ProjectsWatcherStatus> watcher_status,
                               std::optional<store::ClaudeConversationStateStore> store,
                               std::shared_ptr<ClaudeProviderServices> services)
    : projects_dir_(std::move(projects_dir)),
      hooks_(std::move(hooks)),
      services_(std::move(services)),
      store_(std::move(store)),
      watcher_status_(std::move(watcher_status)) {}

// ---------------------------------------------------------------------------
// Interface

base::Result<SharedSnapshot> ClaudeProvider::load_snapshot() {
  return provider::load_snapshot_or_last(
      *this, last_snapshot_, "Claude provider reported no changes before initial snapshot");
}

void ClaudeProvider::note_refresh_paths(std::vector<fs::path> paths) {
  // Queued paths wait across calls and become the first hints of the next cycle, ahead of hook
  // hints.
  pending_refresh_paths_.insert(pending_refresh_paths_.end(),
                                std::make_move_iterator(paths.begin()),
                                std::make_move_iterator(paths.end()));
}

void ClaudeProvider::set_recent_session_limit(std::size_t limit) {
  // Zero is raised to 1. A limit different from applied_recent_session_limit_ makes the next cycle
  // run full discovery.
  recent_session_limit_ = std::max<std::size_t>(limit, 1);
}

// A one-shot flag: the next cycle takes it and resets it to false.
void ClaudeProvider::request_repair_audit() { repair_audit_requested_ = true; }

std::optional<std::chrono::nanoseconds> ClaudeProvider::maintenance_interval() const {
  // Without a store there is nothing to write back, so no maintenance ticks are asked for.
  if (!store_) return std::nullopt;
  return writeback_.config.tick_interval;
}

// ---------------------------------------------------------------------------
// The cycle

bool ClaudeProvider::has_unsettled_session() const {
  // Asked twice in every cycle, quiet ones included; the sessions change
  // only when transcripts are read or restored.
  if (!any_unsettled_) {
    // Cached until reset; every step that changes cached sessions (parsing, rehydrating,
    // discovery, removal, aging) resets any_unsettled_.
    any_unsettled_ = std::any_of(cached_state_.sessions.begin(), cached_state_.sessions.end(),
                                 [](const auto& item) { return unsettled(item.second); });
  }
  return *any_unsettled_;
}

process_probe::ProcessState ClaudeProvider::relevant_process_state_for_cached_sessions(
    const process_probe::ProcessState& state) const {
  // When every session is settled, the probe cannot change any of them. An empty state is then
  // used, so process churn alone neither alters the poll signature's resume ids nor triggers a
  // metadata check.
  if (has_unsettled_session()) return state;
  return {};
}

base::Result<SharedSnapshot> ClaudeProvider::load_snapshot_if_changed() {
  Cycle cycle;
  cycle.start = services_->monotonic_now();
  cycle.now = services_->utc_now();
  // Kept for next_load_after, which delays relative to the last cycle.
  last_cycle_at_ = cycle.now;
  if (!bootstrapped_) {
    // Bootstrap gives a snapshot only when the store holds sessions; otherwise this cycle goes on
    // as a fresh start.
    if (SharedSnapshot snapshot = bootstrap(cycle)) return snapshot;
  }
  // Sampled after bootstrap, so the statistics cover only this cycle's parsing.
  cycle.hits_before = parse_cache_.cache_hits();
  cycle.misses_before = parse_cache_.cache_misses();
  cycle.appends_before = parse_cache_.incremental_appends();

  // Hints from hooks and from the watcher, queued ones first. Hook hints
  // come from any local process, so only plain paths below the projects
  // folder are believed.
  std::vector<fs::path> pending = std::exchange(pending_refresh_paths_, {});
  // Hints are drained, so each one is handled once; a hint is requeued only by bootstrap or by a
  // caller.
  for (fs::path& hint : hooks_->take_refresh_hints()) pending.push_back(std::move(hint));
  std::erase_if(pending, [&](const fs::path& path) {
    return !is_hint_below_projects_dir(projects_dir_, path);
  });
  // Duplicate hints, such as a watcher and a hook naming the same file, become one path.
  cycle.hints = dedupe_paths(std::move(pending));

  const std::size_t limit = recent_session_limit_;
  const std::size_t applied_limit = applied_recent_session_limit_;
  // Takes the repair request, so it is honoured in this cycle only.
  cycle.repair = std::exchange(repair_audit_requested_, false);
  if (watcher_status_) {
    cycle.watcher_generation = watcher_status_->refresh_generation.load(std::memory_order_relaxed);
  }

  // Overlays are read in every cycle, quiet ones too, so a hook-only change can still produce a
  // new snapshot.
  LiveOverlayRead live = hooks_->live_overlays(cycle.now);
  cycle.overlays = std::move(live.overlays);
  cycle.overlay_count = cycle.overlays.size();
  // Compared later with snapshot_overlay_generation_ to tell whether the overlays moved since the
  // last snapshot.
  current_overlay_generation_ = live.generation;
  cycle.hook_warnings = hooks_->warning_messages();
  const bool watcher_active =
      watcher_status_ && watcher_status_->active.load(std::memory_order_relaxed);

  // The probe starts external programs: only when it can change something,
  // at most once a second, and while calm and watched once per audit.
  const bool calm = cycle.hints.empty() && !cycle.repair && limit == applied_limit;
  // With no hints, no repair, no limit change, an existing snapshot and nothing unsettled, no
  // probe can matter, so none runs and cycle.process_state stays empty.
  if (!(calm && last_snapshot_ && !has_unsettled_session())) {
    // Quiet means the watcher is running and its generation has not moved since the last cycle
    // that acted on it.
    const bool quiet = calm && watcher_active && cycle.watcher_generation &&
                       last_watcher_generation_ &&
                       *cycle.watcher_generation == *last_watcher_generation_;
    bool probe = false;
    if (quiet) {
      // In a quiet cycle a probe needs an audit interval, and then both that interval and one
      // second since the last probe. Example: with a 30 s interval and a probe 10 s ago, none
      // runs. Without an interval a quiet cycle never probes.
      if (audit_interval_) {
        probe = !last_probe_at_ ||
                (elapsed_since(*last_probe_at_, cycle.start) >= *audit_interval_ &&
                 elapsed_since(*last_probe_at_, cycle.start) >= std::chrono::seconds(1));
      }
    } else {
      // Otherwise probes are spaced at least one second apart.
      probe =
          !last_probe_at_ || elapsed_since(*last_probe_at_, cycle.start) >= std::chrono::seconds(1);
    }
    if (probe) {
      process_state_ = services_->probe_active_sessions();
      last_probe_at_ = cycle.start;
    }
    // Reuses the last probe result when none ran, so a cycle within the same second still sees the
    // known processes.
    cycle.process_state = process_state_;
  }
  const process_probe::ProcessState relevant =
      relevant_process_state_for_cached_sessions(cycle.process_state);

  if (!cycle.hints.empty()) {
    // A null result means some hinted path could not be handled on its own, and full discovery
    // takes over.
    SharedSnapshot snapshot = TRY(targeted_reread(cycle));
    if (snapshot) return snapshot;
    return full_discovery(cycle);
  }

  // Order of choice: repair with a changed limit gives full discovery; repair alone a metadata
  // check; a changed limit full discovery; an inactive watcher, a moved generation, no signature
  // or changed relevant resume ids a metadata check; no audit interval, or one not yet elapsed, a
  // quiet skip; otherwise the audit is due and metadata_check escalates to full discovery.
  Way way = Way::QuietSkip;
  if (cycle.repair) {
    way = limit != applied_limit ? Way::FullDiscovery : Way::MetadataCheck;
  } else if (limit != applied_limit) {
    way = Way::FullDiscovery;
  } else if (!watcher_active || cycle.watcher_generation != last_watcher_generation_ ||
             !last_poll_signature_ ||
             relevant.resumed_session_ids != last_poll_signature_->resumed_session_ids) {
    way = Way::MetadataCheck;
  } else if (!audit_interval_ ||
             (last_audit_at_ && elapsed_since(*last_audit_at_, cycle.start) < *audit_interval_)) {
    way = Way::QuietSkip;
  } else {
    way = Way::MetadataCheck;
  }

  switch (way) {
    case Way::FullDiscovery:
      return full_discovery(cycle);
    case Way::MetadataCheck:
      return metadata_check(cycle);
    case Way::QuietSkip:
      break;
  }

  backend_trace_lazy(kTagProvider, [&] {
    const std::size_t discovered = last_poll_signature_ ? last_poll_signature_->sessions.size() : 0;
    return fmt::format(
        "load_snapshot {} watcher_generation={} unchanged=true quiet_watcher_skip=true "
        "repair_audit_requested={}",
        statistics(cycle, discovered, last_snapshot_ ? last_snapshot_->sessions.size() : 0,
                   last_snapshot_ ? last_snapshot_->warnings.size() : 0),
        cycle.watcher_generation.value_or(0), cycle.repair);
  });
  // Even a quiet skip can give a snapshot, when time has aged a session or the overlays or hook
  // warnings changed.
  return snapshot_from_cached_file_state_if_changed(std::move(cycle.overlays),
                                                    std::move(cycle.hook_warnings), cycle.now);
}

std::string ClaudeProvider::statistics(const Cycle& cycle, std::size_t discovered,
                                       std::size_t sessions, std::size_t warnings) const {
  const parser::TranscriptParseCacheStats stats = parse_cache_.stats();
  // active_processes counts resumed session ids, not pids; the cache figures are deltas since the
  // cycle started.
  return fmt::format(
      "discovered={} sessions={} warnings={} active_processes={} live_overlays={} took={} ms "
      "cache_hits={} cache_misses={} incremental_appends={} cache_entries={} cached_events={} "
      "cached_warnings={} cached_lines={} cached_file_bytes={}",
      discovered, sessions, warnings, cycle.process_state.resumed_session_ids.size(),
      cycle.overlay_count,
      whole_milliseconds(elapsed_since(cycle.start, services_->monotonic_now())),
      saturating_difference(parse_cache_.cache_hits(), cycle.hits_before),
      saturating_difference(parse_cache_.cache_misses(), cycle.misses_before),
      saturating_difference(parse_cache_.incremental_appends(), cycle.appends_before),
      stats.cache_entries, stats.cached_events, stats.cached_warnings, stats.cached_lines,
      stats.cached_file_bytes);
}

std::vector<TrackedSession> ClaudeProvider::cached_session_list() const {
  std::vector<TrackedSession> sessions;
  sessions.reserve(cached_state_.sessions.size());
  // Copies in map order; build_runtime_snapshot sorts them.
  for (const auto& [id, session] : cached_state_.sessions) sessions.push_back(session);
  return sessions;
}

std::vector<std::string> ClaudeProvider::cached_warning_list() const {
  std::vector<std::string> warnings;
  // Warnings are joined in the order of file_warnings' keys.
  for (const auto& [path, list] : cached_state_.file_warnings) {
    warnings.insert(warnings.end(), list.begin(), list.end());
  }
  return warnings;
}

// ---------------------------------------------------------------------------
// Bootstrap

bool ClaudeProvider::rehydrate_cached_tree(const store::PersistedClaudeConversationTree& tree) {
  // Fills every cache from stored nodes: sessions, per-file warnings, a parse-cache entry from the
  // checkpoint (so the next read appends instead of starting over) and the discovered entry. A
  // node without a checkpoint gets empty warnings and no cache entry, so its transcript is parsed
  // from the start. The caches are filled even when the schema is outdated; the return value only
  // says whether it is current.
  any_unsettled_.reset();
  for (const auto& node : tree.nodes) {
    cached_state_.sessions.insert_or_assign(node.session_id, session_from_persisted_node(node));
  }
  for (const auto& node : tree.nodes) {
    const fs::path& path = node.transcript_path;
    if (node.transcript_parse_checkpoint) {
      cached_state_.file_warnings.insert_or_assign(path,
                                                   node.transcript_parse_checkpoint->warnings);
      parse_cache_.insert_entry(path,
                                parser::entry_from_checkpoint(*node.transcript_parse_checkpoint));
    } else {
      cached_state_.file_warnings.insert_or_assign(path, std::vector<std::string>{});
    }
    cached_state_.discovered.insert_or_assign(
        path, discovery::DiscoveredClaudeSession{node.session_id, node.project, path,
                                                 node.parent_session_id, node.kind});
  }
  return tree.schema_version == kCurrentTreeSchema;
}

SharedSnapshot ClaudeProvider::bootstrap(const Cycle& cycle) {
  // Set first, so a failed or empty load is never tried again.
  bootstrapped_ = true;
  if (!store_) return nullptr;
  auto loaded = store_->load_recent_conversation_trees();
  // A failed load is traced and handled like an empty store.
  if (!loaded.ok()) {
    backend_trace_lazy(kTagProvider, [&] {
      return fmt::format("storage bootstrap unavailable: {:#}", loaded.error());
    });
    return nullptr;
  }
  std::vector<store::PersistedClaudeConversationTree> trees = std::move(*loaded);
  std::vector<TrackedSession> sessions;
  for (const auto& tree : trees) {
    for (const auto& node : tree.nodes) sessions.push_back(session_from_persisted_node(node));
  }
  // Nothing stored: a null result lets this cycle continue with normal discovery.
  if (sessions.empty()) return nullptr;
  provider::sort_sessions_for_snapshot(sessions);

  for (const auto& tree : trees) {
    if (!rehydrate_cached_tree(tree)) {
      // Stored by an older version: shown now, read again next cycle.
      for (const auto& node : tree.nodes) pending_refresh_paths_.push_back(node.transcript_path);
    }
  }
  // Canonical trees carry the epoch there, so an unchanged conversation
  // compares equal to what was read and is not written again.
  store::ConversationTrees index;
  for (auto& tree : trees) {
    tree.persisted_at = base::OffsetDateTime();
    std::string root = tree.root_session_id;
    index.insert_or_assign(std::move(root), std::move(tree));
  }

  // The writeback baseline is made equal to what was loaded: an unchanged first rebuild finds
  // nothing new, persisted_trees match trees, and no root is dirty or removed.
  writeback_.sessions = sessions;
  writeback_.file_warnings = cached_state_.file_warnings;
  writeback_.trees = index;
  writeback_.persisted_trees = std::move(index);
  writeback_.dirty_roots.clear();
  writeback_.removed_roots.clear();
  // The generation stays at least 1, and the persisted generation is set to match it, marking the
  // restored state as already stored.
  if (writeback_.dirty_generation == 0) writeback_.dirty_generation = 1;
  writeback_.persisted_generation = writeback_.dirty_generation;
  writeback_.last_change_at.reset();
  // Starts the forced-backup timer at bootstrap, not at the first flush.
  writeback_.last_flush_at = services_->monotonic_now();

  const std::size_t count = sessions.size();
  auto snapshot = std::make_shared<const ProviderSnapshot>(
      ProviderSnapshot{cycle.now, std::move(sessions), {}});
  backend_trace_lazy(kTagProvider, [&] {
    return fmt::format("load_snapshot bootstrapped {} persisted session(s) in {} ms", count,
                       whole_milliseconds(elapsed_since(cycle.start, services_->monotonic_now())));
  });
  // Kept, so later quiet cycles can compare against it and skip.
  last_snapshot_ = snapshot;
  return snapshot;
}

// ---------------------------------------------------------------------------
// Metadata check

std::optional<discovery::FileTime> ClaudeProvider::modified_time_of(const fs::path& path) {
  auto metadata = services_->metadata(path);
  // An unreadable path gives nullopt, which equals a stored nullopt, so a folder missing at both
  // times still matches.
  if (!metadata.ok()) return std::nullopt;
  return metadata->modified;
}

bool ClaudeProvider::signature_still_matches(const ClaudeSnapshotPollSignature& signature,
                                             const process_probe::ProcessState& relevant) {
  // A new transcript in a known project folder shows up through that folder's modification time.
  if (modified_time_of(projects_dir_) != signature.projects_dir_modified) return false;
  for (const auto& folder : signature.project_directories) {
    if (modified_time_of(folder.path) != folder.modified) return false;
  }
  for (const auto& session : signature.sessions) {
    auto metadata = services_->metadata(session.session.transcript_path);
    // A transcript whose metadata can no longer be read counts as a change.
    if (!metadata.ok()) return false;
    if (metadata->size != session.size || metadata->modified != session.modified) return false;
  }
  return relevant.resumed_session_ids == signature.resumed_session_ids;
}

base::Result<SharedSnapshot> ClaudeProvider::metadata_check(Cycle& cycle) {
  // A due audit, or one never run, always means full discovery, whatever the signature says.
  if (audit_interval_ &&
      (!last_audit_at_ || elapsed_since(*last_audit_at_, cycle.start) >= *audit_interval_)) {
    return full_discovery(cycle);
  }
  // No signature (none taken yet, or one dropped by a targeted reread) also means full discovery.
  if (!last_poll_signature_) return full_discovery(cycle);
  const process_probe::ProcessState relevant =
      relevant_process_state_for_cached_sessions(cycle.process_state);
  if (!signature_still_matches(*last_poll_signature_, relevant)) return full_discovery(cycle);

  backend_trace_lazy(kTagProvider, [&] {
    return fmt::format("load_snapshot {} watcher_generation={} unchanged=true",
                       statistics(cycle, last_poll_signature_->sessions.size(),
                                  last_snapshot_ ? last_snapshot_->sessions.size() : 0,
                                  last_snapshot_ ? last_snapshot_->warnings.size() : 0),
                       cycle.watcher_generation.value_or(0));
  });
  // The generation is recorded only once the check has passed, so the next calm cycle can be
  // quiet.
  last_watcher_generation_ = cycle.watcher_generation;
  return snapshot_from_cached_file_state_if_changed(std::move(cycle.overlays),
                                                    std::move(cycle.hook_warnings), cycle.now);
}

base::Result<ClaudeSnapshotPollSignature> ClaudeProvider::build_poll_signature(
    const std::vector<discovery::DiscoveredClaudeSession>& sessions,
    const std::vector<std::string>& resumed_session_ids) {
  ClaudeSnapshotPollSignature signature;
  signature.projects_dir_modified = modified_time_of(projects_dir_);
  std::set<fs::path, base::path::Less> folders;
  for (const auto& session : sessions) {
    // A set, so project folders shared by several sessions are stat-ed once and listed in sorted
    // order.
    folders.insert(base::path::join(projects_dir_, session.project_slug));
  }
  signature.project_directories.reserve(folders.size());
  for (const fs::path& folder : folders) {
    signature.project_directories.push_back({folder, modified_time_of(folder)});
  }
  signature.sessions.reserve(sessions.size());
  for (const auto& session : sessions) {
    auto metadata = services_->metadata(session.transcript_path);
    // Unlike folder times, an unreadable transcript fails the whole signature: full discovery
    // returns that error, while a targeted reread just leaves the signature unset.
    if (!metadata.ok()) {
      return std::move(metadata).error().context(
          fmt::format("reading metadata {}", display(session.transcript_path)));
    }
    signature.sessions.push_back({session, metadata->modified, metadata->size});
  }
  signature.resumed_session_ids = resumed_session_ids;
  return signature;
}

// ---------------------------------------------------------------------------
// Reading transcripts

void ClaudeProvider::parse_into_cache(const discovery::DiscoveredClaudeSession& session,
                                      const process_probe::ProcessState& process_state,
                                      const base::OffsetDateTime& now, bool drop_session_on_error) {
  // Reset before any change, so the next has_unsettled_session call scans again.
  any_unsettled_.reset();
  // Given the parse cache, so a transcript that only grew is read from where it stopped.
  auto parsed = services_->parse_session(session, process_state, now, parse_cache_);
  if (parsed.ok()) {
    const parser::ParsedTranscript& read = **parsed;
    cached_state_.file_warnings.insert_or_assign(session.transcript_path, read.warnings);
    cached_state_.sessions.insert_or_assign(read.session.session_id, read.session);
  } else {
    // On failure the file's warnings become a single failure warning. The session is erased only
    // when asked, so a reread can drop a stale session while full discovery, whose caches were
    // just cleared, has nothing to drop.
    cached_state_.file_warnings.insert_or_assign(
        session.transcript_path,
        std::vector<std::string>{parse_failure_warning(session.transcript_path, parsed.error())});
    if (drop_session_on_error) cached_state_.sessions.erase(session.session_id);
  }
}

void ClaudeProvider::refresh_project_slug_matches_if_needed(
    const std::vector<discovery::DiscoveredClaudeSession>& discovered,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now) {
  // Only unsettled sessions can gain from matching by project folder.
  std::vector<const discovery::DiscoveredClaudeSession*> candidates;
  for (const auto& session : discovered) {
    auto found = cached_state_.sessions.find(session.session_id);
    if (found != cached_state_.sessions.end() && unsettled(found->second)) {
      candidates.push_back(&session);
    }
  }
  if (candidates.empty()) return;
  // Slugs go into a copy, so reading /proc happens only when there is a candidate and the cycle's
  // own state stays without slugs.
  process_probe::ProcessState with_slugs = process_state;
  services_->populate_active_project_slugs(with_slugs);
  if (with_slugs.active_project_slugs.empty()) return;
  for (const auto* candidate : candidates) {
    if (with_slugs.active_project_slugs.contains(candidate->project_slug)) {
      // Reparsed with slugs present, so a session in the folder of a running claude process can
      // count as running even without a resume id.
      parse_into_cache(*candidate, with_slugs, now, true);
    }
  }
}

base::Result<SharedSnapshot> ClaudeProvider::full_discovery(Cycle& cycle) {
  std::vector<discovery::ClaudeRootTreeLocator> locators =
      services_->discover_recent_root_tree_locators(projects_dir_, recent_session_limit_);
  std::vector<discovery::DiscoveredClaudeSession> discovered;
  std::set<discovery::ClaudeRootTreeLocator> seen;
  for (const auto& locator : locators) {
    // Locators repeated in the list are discovered once.
    if (!seen.insert(locator).second) continue;
    for (auto& session : services_->discover_root_tree(projects_dir_, locator)) {
      discovered.push_back(std::move(session));
    }
  }
  // Cache entries for transcripts no longer discovered are dropped before parsing.
  parse_cache_.retain_paths(discovered);

  // Rebuilt from nothing, so a session that is no longer discovered disappears from the snapshot.
  cached_state_ = CachedFileBackedState{};
  any_unsettled_.reset();
  for (const auto& session : discovered) {
    cached_state_.discovered.insert_or_assign(session.transcript_path, session);
    parse_into_cache(session, cycle.process_state, cycle.now, false);
  }
  refresh_project_slug_matches_if_needed(discovered, cycle.process_state, cycle.now);

  std::vector<TrackedSession> sessions = cached_session_list();
  std::vector<std::string> warnings = cached_warning_list();
  const process_probe::ProcessState relevant =
      relevant_process_state_for_cached_sessions(cycle.process_state);
  // A failed signature returns an error before the snapshot is built and before any last_* value
  // changes.
  ClaudeSnapshotPollSignature signature =
      TRY(build_poll_signature(discovered, relevant.resumed_session_ids));

  SharedSnapshot snapshot =
      build_runtime_snapshot(std::move(sessions), std::move(warnings), std::move(cycle.overlays),
                             std::move(cycle.hook_warnings), cycle.now);
  backend_trace_lazy(kTagProvider, [&] {
    return fmt::format(
        "load_snapshot {} repair_audit_requested={}",
        statistics(cycle, discovered.size(), snapshot->sessions.size(), snapshot->warnings.size()),
        cycle.repair);
  });
  // Records what this cycle applied, which the next cycle compares against to decide whether it is
  // calm.
  last_watcher_generation_ = cycle.watcher_generation;
  last_audit_at_ = cycle.start;
  last_poll_signature_ = std::move(signature);
  applied_recent_session_limit_ = recent_session_limit_;
  return snapshot;
}

base::Result<SharedSnapshot> ClaudeProvider::targeted_reread(Cycle& cycle) {
  // Deduplicated again, since the discovered paths appended below may repeat hints.
  std::vector<fs::path> paths = dedupe_paths(cycle.hints);

  std::vector<fs::path> unknown;
  for (const fs::path& path : paths) {
    // A transcript the caches do not know yet: restored from the store or discovered first, before
    // it can be reread.
    if (is_jsonl_path(path) && !cached_state_.discovered.contains(path)) unknown.push_back(path);
  }
  if (!unknown.empty()) {
    std::optional<store::PersistedClaudeTranscriptPathMap> path_map;
    // The path map is loaded only with a store, and a load error ends the cycle with that error.
    if (store_) path_map = TRY(services_->load_transcript_path_map(*store_));
    std::vector<discovery::ClaudeRootTreeLocator> collected;
    for (const fs::path& path : unknown) {
      bool restored = false;
      if (path_map) {
        auto root = path_map->roots_by_transcript_path.find(display(path));
        if (root != path_map->roots_by_transcript_path.end()) {
          std::optional<store::PersistedClaudeConversationTree> tree =
              TRY(services_->read_conversation(store_->conversation_path(root->second)));
          // Counts as restored only with a current schema; an outdated tree fills the caches but
          // still goes through discovery below.
          if (tree) restored = rehydrate_cached_tree(*tree);
        }
      }
      if (restored) continue;
      // A hinted file that does not exist is skipped rather than discovered.
      if (!services_->metadata(path).ok()) continue;
      if (auto locator = discovery::locate_root_tree_for_transcript_path(projects_dir_, path)) {
        collected.push_back(std::move(*locator));
      }
    }
    std::set<discovery::ClaudeRootTreeLocator> seen;
    for (const auto& locator : collected) {
      if (!seen.insert(locator).second) continue;
      for (auto& session : services_->discover_root_tree(projects_dir_, locator)) {
        // try_emplace keeps any existing warnings and gives new files an empty list.
        cached_state_.file_warnings.try_emplace(session.transcript_path);
        paths.push_back(session.transcript_path);
        fs::path key = session.transcript_path;
        cached_state_.discovered.insert_or_assign(std::move(key), std::move(session));
      }
    }
    paths = dedupe_paths(std::move(paths));
  }
  // A null snapshot hands the cycle to full discovery.
  if (cached_state_.discovered.empty() || paths.empty()) return SharedSnapshot();

  std::vector<discovery::DiscoveredClaudeSession> present;
  std::vector<discovery::DiscoveredClaudeSession> missing;
  for (const fs::path& path : paths) {
    auto found = cached_state_.discovered.find(path);
    // One hint that is not a .jsonl file, or that is still unknown, makes the whole reread give
    // up.
    if (!is_jsonl_path(path) || found == cached_state_.discovered.end()) return SharedSnapshot();
    (services_->metadata(path).ok() ? present : missing).push_back(found->second);
  }

  if (!missing.empty()) {
    const auto lineage = domain::conversation::conversation_lineage_roots(cached_session_list());
    std::unordered_set<std::string> affected;
    for (const auto& gone : missing) {
      // A vanished subagent takes only itself; a vanished main session takes itself and every
      // session whose lineage root it is. Example: if root R disappears, its resumed child C with
      // lineage root R goes too.
      if (gone.kind == domain::session::SessionKind::Subagent) {
        affected.insert(gone.session_id);
        continue;
      }
      for (const auto& [id, session] : cached_state_.sessions) {
        auto root = lineage.find(id);
        if (id == gone.session_id || (root != lineage.end() && root->second == gone.session_id)) {
          affected.insert(id);
        }
      }
    }
    if (!affected.empty()) {
      for (const auto& id : affected) cached_state_.sessions.erase(id);
      any_unsettled_.reset();
      // Their discovered entries and warnings go with them, so nothing refers to the removed
      // files.
      for (auto it = cached_state_.discovered.begin(); it != cached_state_.discovered.end();) {
        if (affected.contains(it->second.session_id)) {
          cached_state_.file_warnings.erase(it->first);
          it = cached_state_.discovered.erase(it);
        } else {
          ++it;
        }
      }
      std::set<fs::path, base::path::Less> remaining;
      for (const auto& [path, session] : cached_state_.discovered) remaining.insert(path);
      // The parse cache keeps entries only for transcripts still discovered.
      parse_cache_.retain_paths(remaining);
    }
  }

  for (const auto& session : present) {
    // Dropped on error, so a hinted file that no longer parses does not leave an old session
    // behind.
    parse_into_cache(session, cycle.process_state, cycle.now, true);
  }
  refresh_project_slug_matches_if_needed(present, cycle.process_state, cycle.now);

  std::vector<TrackedSession> sessions = cached_session_list();
  std::vector<std::string> warnings = cached_warning_list();
  const process_probe::ProcessState relevant =
      relevant_process_state_for_cached_sessions(cycle.process_state);
  // Cleared first, so a failed build leaves no stale signature.
  last_poll_signature_.reset();
  if (!cached_state_.discovered.empty()) {
    std::vector<discovery::DiscoveredClaudeSession> tracked;
    tracked.reserve(cached_state_.discovered.size());
    for (const auto& [path, session] : cached_state_.discovered) tracked.push_back(session);
    // A signature that cannot be taken is no failure: without one the next
    // quiet cycle discovers everything again.
    auto signature = build_poll_signature(tracked, relevant.resumed_session_ids);
    if (signature.ok()) last_poll_signature_ = std::move(*signature);
  }

  // Copies: a fall-back above must still find the cycle's inputs whole.
  SharedSnapshot snapshot = build_runtime_snapshot(std::move(sessions), std::move(warnings),
                                                   cycle.overlays, cycle.hook_warnings, cycle.now);
  backend_trace_lazy(kTagProvider, [&] {
    return fmt::format("load_snapshot {} watcher_generation={} unchanged=false targeted_paths={}",
                       statistics(cycle, cached_state_.discovered.size(), snapshot->sessions.size(),
                                  snapshot->warnings.size()),
                       cycle.watcher_generation.value_or(0), cycle.hints.size());
  });
  // last_audit_at_ is not updated here, so a periodic audit still comes due.
  last_watcher_generation_ = cycle.watcher_generation;
  return snapshot;
}

// ---------------------------------------------------------------------------
// Snapshot and writeback

SharedSnapshot ClaudeProvider::build_runtime_snapshot(
    std::vector<TrackedSession> sessions, std::vector<std::string> warnings,
    std::vector<hooks::LiveSessionOverlay> overlays, std::vector<std::string> hook_warnings,
    const base::OffsetDateTime& now) {
  // Sorted before the comparison, because writeback_.sessions holds the sorted list of the last
  // rebuild.
  provider::sort_sessions_for_snapshot(sessions);
  const MonotonicInstant t = services_->monotonic_now();

  // Compared before the overlays merge, so live hook data never makes persisted trees dirty.
  const bool unchanged = domain::session::tracked_sessions_equal(sessions, writeback_.sessions) &&
                         cached_state_.file_warnings == writeback_.file_warnings;
  if (!unchanged) {
    rebuild_trees(sessions);
    // The generation stops at its maximum instead of wrapping to zero.
    if (writeback_.dirty_generation != std::numeric_limits<std::uint64_t>::max()) {
      ++writeback_.dirty_generation;
    }
    // Restarts the idle timer that run_maintenance waits out before flushing.
    writeback_.last_change_at = t;
  }

  // Marks the overlays of this snapshot as seen, for the quiet-cycle test.
  snapshot_overlay_generation_ = current_overlay_generation_;
  hooks::merge_live_sessions(sessions, std::move(overlays), projects_dir_, now);
  warnings.insert(warnings.end(), std::make_move_iterator(hook_warnings.begin()),
                  std::make_move_iterator(hook_warnings.end()));
  // Sorted again after the merge, so the snapshot's order takes the overlay data into account.
  provider::sort_sessions_for_snapshot(sessions);
  note_project_folders(sessions);
  last_snapshot_ = std::make_shared<const ProviderSnapshot>(
      ProviderSnapshot{now, std::move(sessions), std::move(warnings)});
  return last_snapshot_;
}

void ClaudeProvider::note_project_folders(const std::vector<TrackedSession>& sessions) {
  // The newest sessions' folders, each once: their settings files are read
  // for every hook status, so only a few.
  std::vector<fs::path> folders;
  for (const TrackedSession& session : sessions) {
    // Uses the sorted order, so the first kHookStatusProjectFolderLimit distinct folders are the
    // newest sessions'.
    if (folders.size() == kHookStatusProjectFolderLimit) break;
    if (!session.cwd || !session.cwd->is_absolute()) continue;
    // Normalized, so "/a/b/" and "/a/./b" count as one folder.
    const fs::path folder = session.cwd->lexically_normal();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  // The hooks are told only when the list changed.
  if (folders == noted_project_folders_) return;
  noted_project_folders_ = folders;
  hooks_->note_project_folders(std::move(folders));
}

void ClaudeProvider::rebuild_trees(const std::vector<TrackedSession>& sessions) {
  // A conversation whose sessions and file warnings are all as they were
  // when its tree was built keeps that tree: building one copies every
  // member's parse state, and a cycle usually changes one conversation of
  // many. The result is the same as building them all.
  std::unordered_map<std::string_view, const TrackedSession*> old_sessions;
  old_sessions.reserve(writeback_.sessions.size());
  for (const auto& session : writeback_.sessions)
    old_sessions.emplace(session.session_id, &session);
  std::unordered_map<std::string_view, const std::string*> old_root_of;
  for (const auto& [root, tree] : writeback_.trees) {
    for (const auto& node : tree.nodes) old_root_of.emplace(node.session_id, &root);
  }
  std::unordered_map<std::string_view, const TrackedSession*> by_id;
  by_id.reserve(sessions.size());
  for (const auto& session : sessions) by_id.emplace(session.session_id, &session);
  // A file missing from both maps counts as unchanged.
  auto same_warnings = [&](const fs::path& path) {
    auto now = cached_state_.file_warnings.find(path);
    auto then = writeback_.file_warnings.find(path);
    const bool now_found = now != cached_state_.file_warnings.end();
    const bool then_found = then != writeback_.file_warnings.end();
    return now_found == then_found && (!now_found || now->second == then->second);
  };

  // Moved out, so a kept tree can be extracted into the new index without being copied.
  store::ConversationTrees old_trees = std::move(writeback_.trees);
  store::ConversationTrees index;
  store::RootIds dirty;
  std::vector<TrackedSession> changed;
  const domain::conversation::ConversationCatalog catalog =
      domain::conversation::build_conversation_catalog(sessions);
  for (const auto& group : catalog.groups) {
    std::vector<const TrackedSession*> members;
    for (const std::string& id : group.member_session_ids) {
      if (auto found = by_id.find(id); found != by_id.end()) members.push_back(found->second);
    }
    if (members.empty()) continue;
    const std::string* root = nullptr;
    bool keep = true;
    for (const TrackedSession* member : members) {
      auto before = old_sessions.find(member->session_id);
      auto in_tree = old_root_of.find(member->session_id);
      // A group keeps its old tree only if every member existed before, had a tree, shared one old
      // root with the others, is equal to its old self and has the same warnings.
      if (before == old_sessions.end() || in_tree == old_root_of.end() ||
          (root != nullptr && *root != *in_tree->second) || !(*before->second == *member) ||
          !same_warnings(member->transcript_path)) {
        keep = false;
        break;
      }
      root = in_tree->second;
    }
    auto old_tree = keep ? old_trees.find(*root) : old_trees.end();
    // The node count must also match, which catches a member that left the old tree, and the root
    // must not be taken already.
    if (old_tree != old_trees.end() && old_tree->second.nodes.size() == members.size() &&
        !index.contains(*root)) {
      // A kept tree stays dirty only if it was dirty and unwritten before.
      if (writeback_.dirty_roots.contains(*root)) dirty.insert(*root);
      index.insert(old_trees.extract(old_tree));
      continue;
    }
    for (const TrackedSession* member : members) changed.push_back(*member);
  }
  // A rebuilt tree is dirty unless it equals what was last persisted; one that now equals it
  // clears any earlier dirty mark.
  for (auto& tree : store::build_canonical_persisted_conversation_trees(changed, parse_cache_)) {
    std::string root = tree.root_session_id;
    auto persisted = writeback_.persisted_trees.find(root);
    if (persisted == writeback_.persisted_trees.end() || !(persisted->second == tree)) {
      dirty.insert(root);
    } else {
      dirty.erase(root);
    }
    index.insert_or_assign(std::move(root), std::move(tree));
  }

  for (auto& [root, tree] : old_trees) {
    // Roots that vanished from the index are kept as removals to delete from the store on the next
    // flush.
    if (!index.contains(root)) writeback_.removed_roots.insert_or_assign(root, std::move(tree));
  }
  // A root that came back is no longer a removal.
  std::erase_if(writeback_.removed_roots,
                [&](const auto& item) { return index.contains(item.first); });
  // The new baseline for the next unchanged test and for same_warnings.
  writeback_.sessions = sessions;
  writeback_.file_warnings = cached_state_.file_warnings;
  writeback_.dirty_roots = std::move(dirty);
  writeback_.trees = std::move(index);
}

// The state a cached session was built from, as the parse cache keeps it;
// only a running session can age, so only its entry is looked up.
const reducer::ReducerState* ClaudeProvider::built_from(const TrackedSession& session) const {
  // Only a running session is looked up.
  if (session.run_state_machine.state != ConversationRunState::Running) return nullptr;
  const parser::CachedTranscriptEntry* entry = parse_cache_.entry(session.transcript_path);
  return entry ? &entry->reducer_state : nullptr;
}

std::optional<std::chrono::nanoseconds> ClaudeProvider::next_load_after() const {
  std::optional<base::OffsetDateTime> next;
  for (const auto& [id, session] : cached_state_.sessions) {
    // The earliest coming change among all sessions decides the delay.
    const auto change = reducer::next_time_dependent_change(session, built_from(session));
    if (change && (!next || *change < *next)) next = change;
  }
  return provider::delay_past(last_cycle_at_, next);
}

SharedSnapshot ClaudeProvider::snapshot_from_cached_file_state_if_changed(
    std::vector<hooks::LiveSessionOverlay> overlays, std::vector<std::string> hook_warnings,
    const base::OffsetDateTime& now) {
  // Time alone turns a silent Running into Waiting: looked at in every
  // cycle, quiet ones included, without reading a file.
  bool aged = false;
  for (auto& [id, session] : cached_state_.sessions) {
    // A reply that settled meanwhile ends its turn without reading the file.
    if (reducer::refresh_time_dependent_state(session, now, built_from(session))) aged = true;
  }
  if (aged) any_unsettled_.reset();
  // No aging, no new overlays, no hook warnings and an existing snapshot mean nothing new to
  // report.
  if (!aged && snapshot_overlay_generation_ == current_overlay_generation_ &&
      hook_warnings.empty() && last_snapshot_) {
    return nullptr;
  }
  SharedSnapshot previous = last_snapshot_;
  SharedSnapshot snapshot =
      build_runtime_snapshot(cached_session_list(), cached_warning_list(), std::move(overlays),
                             std::move(hook_warnings), now);
  // Even after a rebuild, a result equal to the previous snapshot is reported as no change.
  if (previous && domain::session::tracked_sessions_equal(previous->sessions, snapshot->sessions) &&
      previous->warnings == snapshot->warnings) {
    return nullptr;
  }
  return snapshot;
}

base::Status ClaudeProvider::run_maintenance() {
  const MonotonicInstant now = services_->monotonic_now();
  // Nothing waits to be written.
  if (!writeback_.dirty()) return base::ok();

  const ClaudeWritebackConfig& config = writeback_.config;
  const char* reason = nullptr;
  // Idle flush once changes have been quiet for idle_flush_after; otherwise a forced flush when
  // none has happened for forced_flush_after. Example: with 2 s and 60 s, a change 3 s ago flushes
  // as idle, while steady changes still flush every 60 s.
  if (writeback_.last_change_at &&
      elapsed_since(*writeback_.last_change_at, now) >= config.idle_flush_after) {
    reason = "idle";
  } else if (!writeback_.last_flush_at ||
             elapsed_since(*writeback_.last_flush_at, now) >= config.forced_flush_after) {
    reason = "forced-backup";
  } else {
    return base::ok();
  }
  // Without a store nothing is written, and this is not an error.
  if (!store_) return base::ok();

  const base::OffsetDateTime utc_now = services_->utc_now();
  backend_trace_lazy(kTagProvider, [&] {
    return fmt::format(
        "flushing dirty Claude conversation state reason={} sessions={} dirty_roots={} "
        "removed_roots={} dirty_generation={} persisted_generation={}",
        reason, writeback_.sessions.size(), writeback_.dirty_roots.size(),
        writeback_.removed_roots.size(), writeback_.dirty_generation,
        writeback_.persisted_generation);
  });
  // An error from the whole sync returns at once and leaves all writeback state as it was.
  store::SyncReport report = TRY(store_->sync_conversation_trees(
      writeback_.trees, writeback_.dirty_roots, writeback_.removed_roots, utc_now));

  // Everything was written: the current trees become the persisted ones, and nothing is dirty or
  // removed.
  if (report.complete()) {
    writeback_.persisted_generation = writeback_.dirty_generation;
    writeback_.last_flush_at = now;
    writeback_.persisted_trees = writeback_.trees;
    writeback_.dirty_roots.clear();
    writeback_.removed_roots.clear();
    return base::ok();
  }

  // Some conversations could not be written: the written ones count as
  // stored, the others stay dirty (or removed) and the pass counts as
  // failed, so the next tick writes them again.
  std::set<std::string> failed;
  for (const auto& failure : report.failures) failed.insert(failure.root_session_id);
  // The persisted view becomes the current trees, except that each failed root goes back to its
  // last stored tree, or is dropped if it was never stored.
  store::ConversationTrees persisted = writeback_.trees;
  for (const std::string& root : failed) {
    auto old = writeback_.persisted_trees.find(root);
    if (old != writeback_.persisted_trees.end()) {
      persisted.insert_or_assign(root, old->second);
    } else {
      persisted.erase(root);
    }
  }
  writeback_.persisted_trees = std::move(persisted);
  // Only the failed roots stay dirty or removed, so the next tick retries just those.
  std::erase_if(writeback_.dirty_roots,
                [&](const std::string& root) { return !failed.contains(root); });
  std::erase_if(writeback_.removed_roots,
                [&](const auto& item) { return !failed.contains(item.first); });
  return *report.error();
}

}  // namespace tracking::claude
