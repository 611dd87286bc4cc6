#pragma once

// Watches the Claude projects folder and turns transcript changes into
// refresh requests that carry the changed paths, so that the provider
// re-reads only the conversations that moved.
//
// Claude Code appends to a transcript many times a second while it works.
// Per conversation (a root transcript with its subagents) the first change is
// passed on at once; changes in the following 200 ms are gathered and passed
// on together when that window closes, the window moving with each change. A
// change the watcher cannot place in a conversation (a new project folder,
// lost events) asks for a refresh without paths, which makes the provider
// look at the whole folder.
//
// A projects folder that does not exist yet is waited for: its nearest
// existing ancestor, and then each folder of the chain down to it as it
// appears, is watched without recursion, and only the projects folder itself
// recursively once it exists. Watching a whole home folder recursively would
// use up the system's file watches.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "platform/file_watcher.hpp"
#include "tracking/claude/provider/watcher_status.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::claude::watcher {

inline constexpr std::chrono::milliseconds kDebounceWindow{200};
// Present with any value, even empty: poll instead of using file events.
inline constexpr const char* kForcePollVariable = "PELORIN_FORCE_POLL_CLAUDE_WATCHER";

// Runs on the debounce thread after each event that names the projects
// folder or one of its ancestors (and once at start); returns events to be
// handled as if they had arrived next.
using CatchUp = std::function<std::vector<platform::WatchEvent>()>;

// The body of the debounce thread: reads file events until the channel
// closes, then waits for the open windows to close and ends.
void run_debounce_loop(platform::WatchReceiver events,
                       tracking::snapshot_store::SnapshotRefresher refresher,
                       std::chrono::nanoseconds debounce,
                       std::shared_ptr<ProjectsWatcherStatus> status,
                       std::filesystem::path projects_dir, CatchUp catch_up = {});

// The debug name of an event kind in trace lines.
const char* event_kind_name(platform::WatchEventKind kind);

class ClaudeProjectsWatcher {
 public:
  // Polls at `poll_interval` when PELORIN_FORCE_POLL_CLAUDE_WATCHER is set
  // or file events are unavailable. Sends one Refresh once started. Fails
  // only when polling cannot watch the folder (or its nearest ancestor).
  static base::Result<ClaudeProjectsWatcher> watch(
      const std::filesystem::path& projects_dir,
      tracking::snapshot_store::SnapshotRefresher refresher, std::chrono::nanoseconds poll_interval,
      std::shared_ptr<ProjectsWatcherStatus> status);
  // The same with the mode chosen by the caller instead of the environment.
  static base::Result<ClaudeProjectsWatcher> watch(
      const std::filesystem::path& projects_dir,
      tracking::snapshot_store::SnapshotRefresher refresher, std::chrono::nanoseconds poll_interval,
      std::shared_ptr<ProjectsWatcherStatus> status, platform::WatchMode mode);

  ClaudeProjectsWatcher(ClaudeProjectsWatcher&&) noexcept = default;
  ClaudeProjectsWatcher& operator=(ClaudeProjectsWatcher&&) noexcept = default;
  // Stops watching; the debounce thread still sends what its open windows
  // gathered, then ends.
  ~ClaudeProjectsWatcher() = default;

  // Polling when forced, or when file events were unavailable.
  platform::WatchMode mode() const;

 private:
  explicit ClaudeProjectsWatcher(std::shared_ptr<platform::FileWatcher> watcher)
      : watcher_(std::move(watcher)) {}

  // Shared only with the debounce thread's weak handle, which adds watches
  // as a missing projects folder comes into being.
  std::shared_ptr<platform::FileWatcher> watcher_;
};

}  // namespace tracking::claude::watcher
