#pragma once

// The session provider for Claude Code: turns the transcripts under the
// projects folder, the live hook overlays and the running `claude` processes
// into snapshots, and keeps the conversation state store up to date.
//
// The snapshot worker calls it after every command and at its poll, so most
// cycles must cost next to nothing. Each cycle takes the cheapest way that
// is still sound:
//   - a quiet skip, when the projects watcher runs and has asked for nothing
//     since the last look: no file is touched;
//   - a metadata check of every tracked transcript and folder against the
//     signature of the last read, when something may have changed;
//   - a targeted re-read of the transcripts named by path hints;
//   - a full discovery of the recent conversations, when the metadata check
//     fails, the recent limit changed, or an audit is due.
// The first cycle answers from the state store before any transcript is
// read, and resumes parsing where the stored checkpoints left off.
//
// Owned and called by the snapshot worker thread alone; no lock of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "domain/session.hpp"
#include "tracking/claude/discovery.hpp"
#include "tracking/claude/hooks/overlay.hpp"
#include "tracking/claude/hooks/runtime.hpp"
#include "tracking/claude/parse_cache.hpp"
#include "tracking/claude/process_probe.hpp"
#include "tracking/claude/provider/provider_services.hpp"
#include "tracking/claude/provider/watcher_status.hpp"
#include "tracking/claude/reducer.hpp"
#include "tracking/claude/store.hpp"
#include "tracking/provider.hpp"

namespace tracking::claude {

using PathMap = std::map<std::filesystem::path, std::vector<std::string>, base::path::Less>;

// The file-backed half of the provider's view, as of the last read.
struct CachedFileBackedState {
  std::map<std::string, domain::session::TrackedSession> sessions;  // by session id
  PathMap file_warnings;  // by transcript path; empty for a clean file
  // The transcripts the provider tracks.
  std::map<std::filesystem::path, discovery::DiscoveredClaudeSession, base::path::Less> discovered;
};

struct ClaudeWritebackConfig {
  std::chrono::nanoseconds tick_interval = std::chrono::seconds(5);
  std::chrono::nanoseconds idle_flush_after = std::chrono::seconds(60);
  std::chrono::nanoseconds forced_flush_after = std::chrono::seconds(300);
};

// The conversation trees as they should be stored, and what of them is
// still to be written.
struct ClaudeWritebackState {
  std::vector<domain::session::TrackedSession> sessions;  // what `trees` were built from
  PathMap file_warnings;
  store::ConversationTrees trees;            // canonical, by root session id
  store::ConversationTrees persisted_trees;  // as last written (or read at start)
  store::RootIds dirty_roots;                // trees that differ from the written ones
  store::ConversationTrees removed_roots;    // last trees of conversations now gone
  ClaudeWritebackConfig config;
  std::optional<MonotonicInstant> last_change_at;
  std::optional<MonotonicInstant> last_flush_at;
  std::uint64_t dirty_generation = 0;
  std::uint64_t persisted_generation = 0;

  explicit ClaudeWritebackState(ClaudeWritebackConfig config = {}) : config(config) {}

  // Something is waiting to be written.
  bool dirty() const {
    return dirty_generation != persisted_generation || !dirty_roots.empty() ||
           !removed_roots.empty();
  }
};

struct ProjectDirectorySignature {
  std::filesystem::path path;
  std::optional<discovery::FileTime> modified;

  friend bool operator==(const ProjectDirectorySignature&,
                         const ProjectDirectorySignature&) = default;
};

struct DiscoveredClaudeSessionSignature {
  discovery::DiscoveredClaudeSession session;
  std::optional<discovery::FileTime> modified;
  std::uint64_t size = 0;
};

// What the file system looked like at the last read, to tell cheaply that
// nothing changed since.
struct ClaudeSnapshotPollSignature {
  std::vector<ProjectDirectorySignature> project_directories;  // by path
  std::vector<DiscoveredClaudeSessionSignature> sessions;
  std::vector<std::string> resumed_session_ids;  // sorted
  std::optional<discovery::FileTime> projects_dir_modified;
};

// Session folders whose settings files the hook status reads at most.
inline constexpr std::size_t kHookStatusProjectFolderLimit = 16;

class ClaudeProvider final : public provider::SessionProvider {
 public:
  // CLAUDE_PROJECTS_DIR as it is (even empty) when set and valid UTF-8, else
  // "projects" in Claude Code's folder (config_dir_from_environment); fails
  // with "HOME is not set".
  static base::Result<std::filesystem::path> projects_dir_from_environment();

  // `watcher_status` is absent when no projects watcher runs, `store` when
  // no state folder is used (nothing is restored or written then).
  static std::unique_ptr<ClaudeProvider> build(
      std::filesystem::path projects_dir, hooks::ClaudeHookRuntime hook_runtime,
      std::shared_ptr<ProjectsWatcherStatus> watcher_status,
      std::optional<store::ClaudeConversationStateStore> store);
  // The same with stand-ins for the hooks and for the outside world.
  static std::unique_ptr<ClaudeProvider> build(
      std::filesystem::path projects_dir, std::shared_ptr<LiveHookSource> hooks,
      std::shared_ptr<ProjectsWatcherStatus> watcher_status,
      std::optional<store::ClaudeConversationStateStore> store,
      std::shared_ptr<ClaudeProviderServices> services);

  // How long a quiet, watched provider goes without a full discovery, and
  // how often it probes processes while calm. Absent: never forced.
  void set_audit_interval(std::optional<std::chrono::nanoseconds> interval) {
    audit_interval_ = interval;
  }

  base::Result<provider::SharedSnapshot> load_snapshot() override;
  void note_refresh_paths(std::vector<std::filesystem::path> paths) override;
  void set_recent_session_limit(std::size_t limit) override;
  void request_repair_audit() override;
  std::optional<std::chrono::nanoseconds> maintenance_interval() const override;
  base::Status run_maintenance() override;
  base::Result<provider::SharedSnapshot> load_snapshot_if_changed() override;
  // Just after the earliest instant a cached session that reads as running
  // settles: its unmarked reply ends its turn, or it has been silent too
  // long without a live process.
  std::optional<std::chrono::nanoseconds> next_load_after() const override;

  // A copy of `state` when some cached session is active without a known
  // running process (the only case in which the probe can change a
  // session); otherwise an empty state.
  process_probe::ProcessState relevant_process_state_for_cached_sessions(
      const process_probe::ProcessState& state) const;

  // Restores one stored conversation into the caches; true when it was
  // stored by this version (older trees are shown but must be re-read).
  bool rehydrate_cached_tree(const store::PersistedClaudeConversationTree& tree);

  // Read-only views, for tests and benchmarks.
  const std::filesystem::path& projects_dir() const { return projects_dir_; }
  const CachedFileBackedState& cached_state() const { return cached_state_; }
  const ClaudeWritebackState& writeback() const { return writeback_; }
  const parser::TranscriptParseCache& parse_cache() const { return parse_cache_; }
  const std::optional<ClaudeSnapshotPollSignature>& last_poll_signature() const {
    return last_poll_signature_;
  }
  const std::vector<std::filesystem::path>& pending_refresh_paths() const {
    return pending_refresh_paths_;
  }
  const process_probe::ProcessState& process_state() const { return process_state_; }
  const provider::SharedSnapshot& last_snapshot() const { return last_snapshot_; }
  std::size_t recent_session_limit() const { return recent_session_limit_; }

 private:
  struct Cycle;
  enum class Way { QuietSkip, MetadataCheck, FullDiscovery };

  ClaudeProvider(std::filesystem::path projects_dir, std::shared_ptr<LiveHookSource> hooks,
                 std::shared_ptr<ProjectsWatcherStatus> watcher_status,
                 std::optional<store::ClaudeConversationStateStore> store,
                 std::shared_ptr<ClaudeProviderServices> services);

  provider::SharedSnapshot bootstrap(const Cycle& cycle);
  bool has_unsettled_session() const;
  const reducer::ReducerState* built_from(const domain::session::TrackedSession& session) const;
  base::Result<provider::SharedSnapshot> metadata_check(Cycle& cycle);
  bool signature_still_matches(const ClaudeSnapshotPollSignature& signature,
                               const process_probe::ProcessState& relevant);
  base::Result<provider::SharedSnapshot> full_discovery(Cycle& cycle);
  // Null with no error: fall back to a full discovery.
  base::Result<provider::SharedSnapshot> targeted_reread(Cycle& cycle);
  void parse_into_cache(const discovery::DiscoveredClaudeSession& session,
                        const process_probe::ProcessState& process_state,
                        const base::OffsetDateTime& now, bool drop_session_on_error);
  void refresh_project_slug_matches_if_needed(
      const std::vector<discovery::DiscoveredClaudeSession>& discovered,
      const process_probe::ProcessState& process_state, const base::OffsetDateTime& now);
  base::Result<ClaudeSnapshotPollSignature> build_poll_signature(
      const std::vector<discovery::DiscoveredClaudeSession>& sessions,
      const std::vector<std::string>& resumed_session_ids);
  std::optional<discovery::FileTime> modified_time_of(const std::filesystem::path& path);

  std::vector<domain::session::TrackedSession> cached_session_list() const;
  std::vector<std::string> cached_warning_list() const;

  provider::SharedSnapshot build_runtime_snapshot(
      std::vector<domain::session::TrackedSession> sessions, std::vector<std::string> warnings,
      std::vector<hooks::LiveSessionOverlay> overlays, std::vector<std::string> hook_warnings,
      const base::OffsetDateTime& now);
  // Brings `trees`, `dirty_roots` and `removed_roots` in line with `sessions`.
  void rebuild_trees(const std::vector<domain::session::TrackedSession>& sessions);
  void note_project_folders(const std::vector<domain::session::TrackedSession>& sessions);
  provider::SharedSnapshot snapshot_from_cached_file_state_if_changed(
      std::vector<hooks::LiveSessionOverlay> overlays, std::vector<std::string> hook_warnings,
      const base::OffsetDateTime& now);

  std::string statistics(const Cycle& cycle, std::size_t discovered, std::size_t sessions,
                         std::size_t warnings) const;

  std::filesystem::path projects_dir_;
  std::shared_ptr<LiveHookSource> hooks_;
  // The folders last given to the hook source.
  std::vector<std::filesystem::path> noted_project_folders_;
  std::shared_ptr<ClaudeProviderServices> services_;
  parser::TranscriptParseCache parse_cache_;
  std::optional<store::ClaudeConversationStateStore> store_;
  CachedFileBackedState cached_state_;
  ClaudeWritebackState writeback_;
  std::vector<std::filesystem::path> pending_refresh_paths_;
  std::shared_ptr<ProjectsWatcherStatus> watcher_status_;
  std::optional<ClaudeSnapshotPollSignature> last_poll_signature_;
  process_probe::ProcessState process_state_;
  provider::SharedSnapshot last_snapshot_;
  std::optional<std::uint64_t> last_watcher_generation_;
  std::optional<std::uint64_t> snapshot_overlay_generation_;
  std::optional<MonotonicInstant> last_audit_at_;
  std::optional<MonotonicInstant> last_probe_at_;
  std::optional<std::chrono::nanoseconds> audit_interval_;
  // The time the latest cycle started at.
  base::OffsetDateTime last_cycle_at_;
  std::uint64_t current_overlay_generation_ = 0;
  std::size_t recent_session_limit_ = 50;
  std::size_t applied_recent_session_limit_ = 50;
  bool bootstrapped_ = false;
  bool repair_audit_requested_ = false;
  // Whether some cached session is active without a known process; absent
  // once the cached sessions changed.
  mutable std::optional<bool> any_unsettled_;
};

// A stored session as the provider shows it until its transcript is read.
domain::session::TrackedSession session_from_persisted_node(
    const store::PersistedClaudeConversationNode& node);

}  // namespace tracking::claude
