#pragma once

// Everything the Claude provider asks of the world outside itself: the two
// clocks, the process probe, file metadata, transcript discovery and parsing,
// the store's reads, and the hook runtime. The provider runs on the snapshot
// worker thread and calls these from there only. Tests put stand-ins in to
// drive the cycle on a fake clock and to count what it touches.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "tracking/claude/discovery.hpp"
#include "tracking/claude/hooks/overlay.hpp"
#include "tracking/claude/hooks/runtime.hpp"
#include "tracking/claude/parse_cache.hpp"
#include "tracking/claude/process_probe.hpp"
#include "tracking/claude/store.hpp"

namespace tracking::claude {

using MonotonicInstant = std::chrono::steady_clock::time_point;

struct FileMetadata {
  // Absent when the file system keeps no usable time.
  std::optional<discovery::FileTime> modified;
  std::uint64_t size = 0;
};

class ClaudeProviderServices {
 public:
  virtual ~ClaudeProviderServices() = default;

  virtual MonotonicInstant monotonic_now();
  virtual base::OffsetDateTime utc_now();

  virtual process_probe::ProcessState probe_active_sessions();
  virtual void populate_active_project_slugs(process_probe::ProcessState& state);

  // The metadata of `path`, links followed.
  virtual base::Result<FileMetadata> metadata(const std::filesystem::path& path);

  virtual std::vector<discovery::ClaudeRootTreeLocator> discover_recent_root_tree_locators(
      const std::filesystem::path& projects_dir, std::size_t limit);
  virtual std::vector<discovery::DiscoveredClaudeSession> discover_root_tree(
      const std::filesystem::path& projects_dir, const discovery::ClaudeRootTreeLocator& locator);
  virtual base::Result<parser::SharedParsedTranscript> parse_session(
      const discovery::DiscoveredClaudeSession& session,
      const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
      parser::TranscriptParseCache& cache);

  virtual base::Result<std::optional<store::PersistedClaudeTranscriptPathMap>>
  load_transcript_path_map(const store::ClaudeConversationStateStore& store);
  virtual base::Result<std::optional<store::PersistedClaudeConversationTree>> read_conversation(
      const std::filesystem::path& path);
};

// The live overlays together with the generation they belong to.
struct LiveOverlayRead {
  std::vector<hooks::LiveSessionOverlay> overlays;
  std::uint64_t generation = 0;
};

// The provider's side of the hook collector.
class LiveHookSource {
 public:
  virtual ~LiveHookSource() = default;
  // The queued transcript paths, leaving the queue empty.
  virtual std::vector<std::filesystem::path> take_refresh_hints() = 0;
  // Expires old overlays, then copies the rest. The generation must never
  // be newer than the overlays: a hook counted as shown but missing from
  // them would stay hidden until the next hook.
  virtual LiveOverlayRead live_overlays(const base::OffsetDateTime& now) = 0;
  virtual std::vector<std::string> warning_messages() = 0;
  // The folders of the sessions shown, whose settings files can turn hooks
  // off there.
  virtual void note_project_folders(std::vector<std::filesystem::path> folders) { (void)folders; }
};

// The source backed by the application's hook runtime (copies share its state).
std::shared_ptr<LiveHookSource> live_hook_source(hooks::ClaudeHookRuntime runtime);

}  // namespace tracking::claude
