#pragma once

// Tells the Codex side of the tracker that rollout files may have changed.
// File events under the sessions folder (native, or polling when those are
// unavailable or PELORIN_FORCE_POLL_CODEX_WATCHER is set), and beside them a
// poller that compares the signatures of the recent rollout files once a
// second, reach one event loop. For each relevant event it hands the paths
// to the live runtime (the provider re-reads them at its next load) and asks
// the worker for a refresh: at once for the first event, then once more for
// whatever follows within 200 ms.
//
// A sessions folder that does not exist yet is waited for as the Claude
// watcher waits for its projects folder: the nearest existing ancestor and
// the chain below it without recursion, the sessions folder recursively.
// Polling compares metadata only and follows no symbolic link: a write
// moves a file's change time anyway, and reading every rollout ever written
// once a second would cost more than all the rest.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/path.hpp"
#include "platform/file_watcher.hpp"
#include "tracking/codex/helpers.hpp"
#include "tracking/codex/live.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::codex::watcher {

inline constexpr std::chrono::milliseconds kDebounceWindow{200};
inline constexpr std::chrono::milliseconds kPollInterval{1000};
inline constexpr std::chrono::milliseconds kSignaturePollInterval{1000};
inline constexpr std::size_t kSignaturePollFiles = 50;
// Present with any value, even empty: poll instead of using file events.
inline constexpr const char* kForcePollVariable = "PELORIN_FORCE_POLL_CODEX_WATCHER";

using RolloutSignatureMap =
    std::map<std::filesystem::path, std::optional<TranscriptFileSignature>, base::path::Less>;

// "kind={} paths={}": the kind's name, the paths as ["a", "b"].
std::string describe_event(const platform::WatchEvent& event);

// Whether an event concerns the sessions folder: it has no paths, or one of
// them lies in the folder or is the folder or one of its ancestors.
bool event_is_relevant(const platform::WatchEvent& event,
                       const std::filesystem::path& canonical_sessions_dir);

RolloutSignatureMap rollout_signatures_for_sessions_dir(const std::filesystem::path& sessions_dir);

// The rollouts that are new in `now` or whose signature changed since
// `before`, in `now`'s order. A file listed but gone by the time it was
// looked at has no signature: it was deleted, and deletions are not changes.
std::vector<std::filesystem::path> changed_rollout_paths(const RolloutSignatureMap& before,
                                                         const RolloutSignatureMap& now);

// Runs on the event loop after each event that names the sessions folder,
// one of its ancestors, or nothing (and once at start); returns events to
// be handled as if they had arrived next.
using CatchUp = std::function<std::vector<platform::WatchEvent>()>;

void run_debounce_loop(platform::WatchReceiver events,
                       tracking::snapshot_store::SnapshotRefresher refresher,
                       std::chrono::nanoseconds debounce,
                       std::filesystem::path canonical_sessions_dir, CodexLiveRuntime live_runtime,
                       CatchUp catch_up = {});

// Compares the recent rollout signatures every `interval` until `stop` is
// set or the event loop is gone; posts one Modified event per change.
std::thread spawn_rollout_signature_poller(platform::WatchSender sender,
                                           std::filesystem::path canonical_sessions_dir,
                                           std::chrono::nanoseconds interval,
                                           std::shared_ptr<std::atomic<bool>> stop);

struct WatchOptions {
  // Nothing: native unless the force-poll variable exists.
  std::optional<platform::WatchMode> mode;
  std::chrono::milliseconds poll_interval = kPollInterval;
  std::chrono::nanoseconds signature_poll_interval = kSignaturePollInterval;
  // Passed to the file watcher (tests count the native watches).
  platform::WatcherOptions::TestHooks test_hooks;
};

class CodexSessionsWatcher {
 public:
  // Starts both threads, then asks the refresher for one Refresh. Fails only
  // when polling cannot watch the folder (or its nearest ancestor), or a
  // thread cannot start.
  static base::Result<CodexSessionsWatcher> watch(
      std::filesystem::path sessions_dir, tracking::snapshot_store::SnapshotRefresher refresher,
      CodexLiveRuntime live_runtime, WatchOptions options = {});

  CodexSessionsWatcher(CodexSessionsWatcher&&) noexcept = default;
  CodexSessionsWatcher& operator=(CodexSessionsWatcher&& other) noexcept;
  CodexSessionsWatcher(const CodexSessionsWatcher&) = delete;
  CodexSessionsWatcher& operator=(const CodexSessionsWatcher&) = delete;
  // Stops the poller (within one interval) and the file watcher; the event
  // loop ends once both are gone, after any window in progress. Waits for
  // neither thread.
  ~CodexSessionsWatcher();

  platform::WatchMode mode() const;
  const std::filesystem::path& watch_root() const { return watch_root_; }

 private:
  CodexSessionsWatcher(std::shared_ptr<platform::FileWatcher> watcher,
                       std::shared_ptr<std::atomic<bool>> stop, std::filesystem::path watch_root)
      : watcher_(std::move(watcher)), stop_(std::move(stop)), watch_root_(std::move(watch_root)) {}
  void stop();

  std::shared_ptr<platform::FileWatcher> watcher_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::filesystem::path watch_root_;
};

}  // namespace tracking::codex::watcher
