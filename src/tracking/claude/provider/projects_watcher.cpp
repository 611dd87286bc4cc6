/*
 * Watches the Claude projects folder and turns file-system events into snapshot refresh requests,
 * grouped per conversation. ClaudeProjectsWatcher::watch finds the nearest existing folder in the
 * chain and starts a file watcher on it. That watcher is native unless polling is forced or native
 * fails, and it sends events over a channel whose receiving end goes to a detached thread running
 * DebounceLoop. The loop groups event paths by their conversation's root transcript and sends the
 * first event of each group at once. Later events in that group fold into one trailing refresh
 * when the group's window closes. Events the loop cannot place reset everything to a pathless
 * refresh, and every refresh bumps the shared status's generation.
 */
#include "tracking/claude/provider/projects_watcher.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "tracking/claude/discovery.hpp"
#include "tracking/claude/provider/hint_paths.hpp"
#include "tracking/diagnostics.hpp"
#include "tracking/watch_chain.hpp"

namespace tracking::claude::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tracking::diagnostics::backend_trace;
using tracking::diagnostics::backend_trace_lazy;
using tracking::diagnostics::kTagWatcher;
using tracking::snapshot_store::Refresh;
using tracking::snapshot_store::RefreshPaths;
using tracking::snapshot_store::SnapshotRefresher;

using base::path::display;

// Splits off whole seconds first, then adds the remaining whole milliseconds, truncating the rest.
// For example, 1,500,999,999 ns becomes 1 s plus 500,999,999 ns, which gives 1000 + 500 = 1500.
long long whole_milliseconds(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto nanos = span - seconds;
  return static_cast<long long>(seconds.count()) * 1000 + nanos.count() / 1'000'000;
}

// One open debounce window. It holds the paths gathered since the window's immediate refresh,
// which are sent together once `deadline` passes.
struct PendingRootRefreshEntry {
  Clock::time_point deadline;
  std::vector<fs::path> paths;  // without duplicates
};

// A per-root debounce that sends on both the leading and the trailing edge, run on a single
// thread. `pending_` and `reset_` belong to that thread; the shared status is touched only through
// relaxed atomics.
class DebounceLoop {
 public:
  DebounceLoop(SnapshotRefresher refresher, std::chrono::nanoseconds debounce,
               std::shared_ptr<ProjectsWatcherStatus> status, fs::path projects_dir,
               CatchUp catch_up)
      : refresher_(std::move(refresher)),
        debounce_(std::chrono::duration_cast<Clock::duration>(debounce)),
        status_(std::move(status)),
        projects_dir_(std::move(projects_dir)),
        catch_up_(std::move(catch_up)) {}

  // Runs until the channel is closed and every open window has been sent. While windows are open
  // it waits only up to the earliest deadline, so a timeout wakes it to close them. With no window
  // open it blocks on recv.
  void run(platform::WatchReceiver& events) {
    if (catch_up_) handle_caught_up(catch_up_());
    bool closed = false;
    for (;;) {
      const Clock::time_point now = Clock::now();
      // A reset requested by handle_event drops every window and, on the next turn, sends another
      // pathless refresh on top of the one handle_event already sent.
      if (reset_) {
        reset_ = false;
        pending_.clear();
        send_batch({}, [](std::uint64_t generation, std::size_t count) {
          return fmt::format("issuing root-debounced refresh generation={} path_hints={}",
                             generation, count);
        });
      } else {
        close_due_windows(now);
      }

      // Once the channel is closed no new events arrive. The loop only sleeps out the remaining
      // windows, which the top of the loop then closes, and it returns when none is left.
      if (closed) {
        if (pending_.empty()) return;
        std::this_thread::sleep_until(earliest_deadline());
        continue;
      }

      std::optional<platform::WatchResult> message;
      if (!pending_.empty()) {
        base::RecvStatus status = base::RecvStatus::Value;
        message = events.recv_until(earliest_deadline(), &status);
        if (status == base::RecvStatus::Closed) closed = true;
        // No message means the deadline passed or the channel closed, so the loop goes round to
        // close the windows that are due.
        if (!message) continue;
      } else {
        message = events.recv();
        // With no window open, an empty recv ends the loop at once.
        if (!message) return;
      }

      // Watcher errors are reported on stderr and skipped; they do not stop the loop.
      if (!message->ok()) {
        std::fprintf(stderr, "%s\n",
                     fmt::format("filesystem watcher error: {:#}", message->error()).c_str());
        continue;
      }
      const platform::WatchEvent& event = message->value();
      const bool touches_chain = handle_event(event);
      // An event at or above the projects folder may mean a missing folder of the chain now
      // exists. The follower is asked to catch up, and its events are handled in turn.
      if (touches_chain && catch_up_) handle_caught_up(catch_up_());
    }
  }

 private:
  // Returns time_point::max when nothing is pending; callers only ask while `pending_` is
  // non-empty.
  Clock::time_point earliest_deadline() const {
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [key, entry] : pending_) earliest = std::min(earliest, entry.deadline);
    return earliest;
  }

  // A window that no later event joined holds no paths and closes silently, because its paths were
  // already sent when it opened. Only gathered paths cause a trailing refresh.
  void close_due_windows(Clock::time_point now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline > now) {
        ++it;
        continue;
      }
      std::vector<fs::path> paths = std::move(it->second.paths);
      it = pending_.erase(it);
      if (paths.empty()) continue;
      send_batch(std::move(paths), [](std::uint64_t generation, std::size_t count) {
        return fmt::format("issuing root-debounced refresh generation={} path_hints={}", generation,
                           count);
      });
    }
  }

  template <class Describe>
  void send_batch(std::vector<fs::path> paths, Describe&& describe) {
    status_->active.store(true, std::memory_order_relaxed);
    const std::uint64_t generation =
        status_->refresh_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    paths = dedupe_paths(std::move(paths));
    backend_trace_lazy(kTagWatcher, [&] { return describe(generation, paths.size()); });
    // An empty batch becomes a plain Refresh; a non-empty one becomes a RefreshPaths carrying only
    // distinct paths.
    if (paths.empty()) {
      refresher_(Refresh{});
    } else {
      refresher_(RefreshPaths{std::move(paths)});
    }
  }

  // Returns whether the event named the projects folder or an ancestor of it
  // (or nothing at all), which is when the folder's chain may have grown.
  bool handle_event(const platform::WatchEvent& event) {
    const Clock::time_point now = Clock::now();
    std::vector<fs::path> kept;
    // An event with no paths counts as touching the chain and forces a reset below.
    bool touches_chain = event.paths.empty();
    if (!event.paths.empty()) {
      for (const fs::path& path : event.paths) {
        // Paths that are the projects folder, one of its ancestors, or lie below it are kept;
        // every other path is ignored. If nothing is kept, no path was at or above the folder, so
        // this returns false.
        const bool at_or_above = base::path::starts_with(projects_dir_, path);
        if (at_or_above) touches_chain = true;
        if (at_or_above || base::path::starts_with(path, projects_dir_)) kept.push_back(path);
      }
      if (kept.empty()) return touches_chain;
      kept = dedupe_paths(std::move(kept));
    }

    std::map<fs::path, std::vector<fs::path>, base::path::Less> groups;
    bool reset = event.paths.empty();
    for (const fs::path& path : kept) {
      // Groups paths by their conversation's root transcript, projects_dir/<slug>/<root id>.jsonl,
      // so all files of one conversation share a window. A single path the locator cannot place
      // turns the whole event into a reset.
      auto locator = discovery::locate_root_tree_for_transcript_path(projects_dir_, path);
      if (!locator) {
        reset = true;
        break;
      }
      fs::path key = base::path::join(base::path::join(projects_dir_, locator->project_slug),
                                      locator->root_session_id + ".jsonl");
      groups[std::move(key)].push_back(path);
    }

    std::vector<std::vector<fs::path>> batches;
    // A reset drops every open window and sends one pathless refresh now.
    if (reset) {
      reset_ = true;
      pending_.clear();
      batches.emplace_back();
    } else {
      for (auto& [key, paths] : groups) {
        auto found = pending_.find(key);
        // A window is already open for this root. Its paths join the gathered ones and its
        // deadline moves to debounce past now, so a steady stream of events keeps pushing back the
        // trailing refresh.
        if (found != pending_.end()) {
          std::vector<fs::path>& gathered = found->second.paths;
          gathered.insert(gathered.end(), paths.begin(), paths.end());
          gathered = dedupe_paths(std::move(gathered));
          found->second.deadline = now + debounce_;
        } else {
          // First event for this root: its paths are sent at once, and an empty window opens to
          // hold back further events within the debounce.
          batches.push_back(std::move(paths));
          pending_.emplace(key, PendingRootRefreshEntry{now + debounce_, {}});
        }
      }
    }

    for (std::vector<fs::path>& batch : batches) {
      send_batch(std::move(batch), [&](std::uint64_t generation, std::size_t count) {
        return fmt::format(
            "issuing immediate root refresh after filesystem event: {} generation={} "
            "path_hints={}",
            event_kind_name(event.kind), generation, count);
      });
    }
    return touches_chain;
  }

  void handle_caught_up(const std::vector<platform::WatchEvent>& events) {
    for (const platform::WatchEvent& event : events) handle_event(event);
  }

  SnapshotRefresher refresher_;
  Clock::duration debounce_;
  std::shared_ptr<ProjectsWatcherStatus> status_;
  fs::path projects_dir_;
  CatchUp catch_up_;
  // Keyed by the root transcript of each conversation whose window is open.
  std::map<fs::path, PendingRootRefreshEntry, base::path::Less> pending_;
  bool reset_ = false;
};

// Errors from creating the watcher or from watching the root get context naming the step that
// failed.
base::Result<platform::FileWatcher> create_native_watcher(platform::WatchSender sender,
                                                          const fs::path& root,
                                                          platform::Recursion recursion,
                                                          std::chrono::milliseconds poll) {
  platform::WatcherOptions options;
  options.mode = platform::WatchMode::Native;
  options.poll_interval = poll;
  auto watcher = platform::FileWatcher::create(std::move(sender), std::move(options));
  if (!watcher.ok()) {
    return std::move(watcher).error().context("creating native filesystem watcher");
  }
  base::Status watching = watcher->watch(root, recursion);
  if (!watching.ok()) {
    return std::move(watching).error().context(fmt::format("watching {}", display(root)));
  }
  return std::move(*watcher);
}

base::Result<platform::FileWatcher> create_poll_watcher(platform::WatchSender sender,
                                                        const fs::path& root,
                                                        platform::Recursion recursion,
                                                        std::chrono::milliseconds poll) {
  platform::WatcherOptions options;
  options.mode = platform::WatchMode::Polling;
  options.poll_interval = poll;
  auto watcher = platform::FileWatcher::create(std::move(sender), std::move(options));
  if (!watcher.ok()) {
    return std::move(watcher).error().context("creating poll filesystem watcher");
  }
  base::Status watching = watcher->watch(root, recursion);
  if (!watching.ok()) {
    return std::move(watching).error().context(fmt::format("watching {}", display(root)));
  }
  return std::move(*watcher);
}

}  // namespace

const char* event_kind_name(platform::WatchEventKind kind) {
  return watch_chain::event_kind_name(kind);
}

// Blocks the calling thread until the channel closes and the open windows are drained.
void run_debounce_loop(platform::WatchReceiver events, SnapshotRefresher refresher,
                       std::chrono::nanoseconds debounce,
                       std::shared_ptr<ProjectsWatcherStatus> status, fs::path projects_dir,
                       CatchUp catch_up) {
  DebounceLoop loop(std::move(refresher), debounce, std::move(status), std::move(projects_dir),
                    std::move(catch_up));
  loop.run(events);
}

base::Result<ClaudeProjectsWatcher> ClaudeProjectsWatcher::watch(
    const fs::path& projects_dir, SnapshotRefresher refresher,
    std::chrono::nanoseconds poll_interval, std::shared_ptr<ProjectsWatcherStatus> status) {
  // Only the variable's presence is checked, so any value, even an empty one, forces polling.
  const bool force_poll = std::getenv(kForcePollVariable) != nullptr;
  return watch(projects_dir, std::move(refresher), poll_interval, std::move(status),
               force_poll ? platform::WatchMode::Polling : platform::WatchMode::Native);
}

base::Result<ClaudeProjectsWatcher> ClaudeProjectsWatcher::watch(
    const fs::path& projects_dir, SnapshotRefresher refresher,
    std::chrono::nanoseconds poll_interval, std::shared_ptr<ProjectsWatcherStatus> status,
    platform::WatchMode mode) {
  // The folder itself when it exists; else its nearest existing ancestor,
  // watched alone until the chain below it appears.
  watch_chain::WatchChain chain = watch_chain::find_watch_chain(projects_dir);
  const fs::path& root = chain.root;
  const platform::Recursion recursion = chain.root_recursion();

  // Sub-millisecond and non-positive intervals are clamped to 1 ms; for example, 300 µs truncates
  // to 0 and then becomes 1.
  const long long poll_ms = whole_milliseconds(poll_interval);
  const std::chrono::milliseconds poll{std::max<long long>(poll_ms, 1)};

  auto [sender, receiver] = base::make_channel<platform::WatchResult>();
  // The sender sits in an optional so that a copy can go to the native watcher while the original
  // stays available for the polling fallback.
  std::optional<platform::WatchSender> spare(std::move(sender));
  std::optional<platform::FileWatcher> watcher;
  if (mode == platform::WatchMode::Polling) {
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format("forcing poll watcher for {} via {} at {} ms", display(projects_dir),
                         kForcePollVariable, poll_ms);
    });
  } else {
    // A copy: the spare goes to the polling watcher if this one fails.
    auto native = create_native_watcher(*spare, root, recursion, poll);
    if (native.ok()) {
      watcher.emplace(std::move(*native));
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format("watching {} for {} with native events debounce={} ms", display(root),
                           display(projects_dir), kDebounceWindow.count());
      });
    } else {
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format(
            "native watcher unavailable for {} ({}), falling back to poll watcher at {} ms",
            display(projects_dir), native.error().message(), poll_ms);
      });
    }
  }
  // Reached when polling is forced or the native watcher failed; a failure here is returned to the
  // caller.
  if (!watcher) {
    auto polling = create_poll_watcher(std::move(*spare), root, recursion, poll);
    if (!polling.ok()) return std::move(polling).error();
    watcher.emplace(std::move(*polling));
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format("watching {} for {} with poll={} ms debounce={} ms", display(root),
                         display(projects_dir), poll_ms, kDebounceWindow.count());
    });
  }
  // Only the file watcher may hold a sender, or the channel would never
  // close when it is dropped.
  spare.reset();

  auto shared_watcher = std::make_shared<platform::FileWatcher>(std::move(*watcher));
  CatchUp catch_up;
  // A follower is built only when folders below the watched root are still missing; catch_up lets
  // the loop pick up the chain as it appears.
  if (!chain.missing.empty()) {
    auto follower = std::make_shared<watch_chain::FolderChainFollower>(shared_watcher, projects_dir,
                                                                       std::move(chain.missing));
    catch_up = [follower] { return follower->catch_up(); };
  }

  // The status is marked active before the thread starts and before the initial refresh below.
  status->active.store(true, std::memory_order_relaxed);
  try {
    // The detached thread owns the receiver and its own copies of the refresher, status and path.
    // It ends once the channel closes, which happens when the file watcher, the only holder of a
    // sender, is destroyed.
    std::thread(run_debounce_loop, std::move(receiver), refresher,
                std::chrono::nanoseconds(kDebounceWindow), status, projects_dir,
                std::move(catch_up))
        .detach();
  } catch (const std::system_error& error) {
    // If the thread cannot start, the watcher is destroyed on return and no refresh is sent.
    return base::Error(error.what(), error.code())
        .context("starting the Claude projects watcher thread");
  }
  // An initial pathless refresh, so the first snapshot does not wait for an event.
  refresher(Refresh{});
  return ClaudeProjectsWatcher(std::move(shared_watcher));
}

// Reports the mode actually in use, which is Polling after a native fallback even when Native was
// requested.
platform::WatchMode ClaudeProjectsWatcher::mode() const { return watcher_->mode(); }

}  // namespace tracking::claude::watcher
