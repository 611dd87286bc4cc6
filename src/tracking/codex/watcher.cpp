/*
 * Feeds the Codex refresh path from two sources that share one channel. One source is a file
 * watcher on the nearest existing ancestor of the sessions folder, native when it can be created
 * and polling otherwise. The other is a thread that compares the signatures of recent rollout
 * files. One event loop drains the channel, lets a folder-chain follower catch up when an event
 * touches the chain above the sessions folder, hands normalized paths to the live runtime and
 * calls the refresher. CodexSessionsWatcher owns the file watcher and the stop flag, while both
 * threads are detached.
 */
#include "tracking/codex/watcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "tracking/codex/rollout.hpp"
#include "tracking/diagnostics.hpp"
#include "tracking/watch_chain.hpp"

namespace tracking::codex::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using base::path::display;
using tracking::diagnostics::backend_trace;
using tracking::diagnostics::backend_trace_lazy;
using tracking::diagnostics::kTagWatcher;
using tracking::snapshot_store::Refresh;
using tracking::snapshot_store::SnapshotRefresher;

// Watcher errors are printed whatever the trace switch says, and the loops that call this keep
// running afterwards.
void report_watcher_error(const base::Error& error) {
  std::fprintf(stderr, "%s\n", fmt::format("Codex filesystem watcher error: {:#}", error).c_str());
}

// Paths are normalized like the sessions folder and the signature keys, so hints from file events
// and from the signature poller take one form.
std::vector<fs::path> normalized_paths(const platform::WatchEvent& event) {
  std::vector<fs::path> paths;
  paths.reserve(event.paths.size());
  for (const fs::path& path : event.paths) paths.push_back(normalize_transcript_path(path));
  return paths;
}

// Whether the event may mean that a folder of the chain down to the
// sessions folder appeared.
bool touches_chain(const platform::WatchEvent& event, const fs::path& sessions_dir) {
  // An event without paths gives no clue where the change was, so the follower is asked anyway.
  if (event.paths.empty()) return true;
  for (const fs::path& path : event.paths) {
    // Only the folder itself or an ancestor counts, not anything below it. With sessions_dir
    // "/h/.codex/sessions", "/h/.codex" touches the chain and "/h/.codex/sessions/a.jsonl" does
    // not. Raw event paths are compared here, unlike in event_is_relevant.
    if (base::path::starts_with(sessions_dir, path)) return true;
  }
  return false;
}

// Creates one watcher of the given mode and starts it on root. A failure in either step is
// returned with context: creation failures under the caller's `creating` text, watch failures
// naming the root.
base::Result<platform::FileWatcher> make_watcher(platform::WatchSender sender, const fs::path& root,
                                                 platform::Recursion recursion,
                                                 platform::WatchMode mode,
                                                 std::chrono::milliseconds poll,
                                                 std::string_view creating,
                                                 const platform::WatcherOptions::TestHooks& hooks) {
  platform::WatcherOptions options;
  options.test_hooks = hooks;
  options.mode = mode;
  options.poll_interval = poll;
  // With this off, polling compares file metadata rather than contents.
  options.compare_contents = false;
  auto watcher = platform::FileWatcher::create(std::move(sender), std::move(options));
  if (!watcher.ok()) return std::move(watcher).error().context(std::string(creating));
  base::Status watching = watcher->watch(root, recursion);
  if (!watching.ok()) {
    return std::move(watching).error().context(fmt::format("watching {}", display(root)));
  }
  return std::move(*watcher);
}

}  // namespace

std::string describe_event(const platform::WatchEvent& event) {
  std::string paths = "[";
  // An event with no paths prints paths=[].
  for (std::size_t i = 0; i < event.paths.size(); ++i) {
    if (i > 0) paths += ", ";
    paths += fmt::format("\"{}\"", display(event.paths[i]));
  }
  paths += "]";
  return fmt::format("kind={} paths={}", watch_chain::event_kind_name(event.kind), paths);
}

bool event_is_relevant(const platform::WatchEvent& event, const fs::path& canonical_sessions_dir) {
  if (event.paths.empty()) return true;
  // Each path is normalized before both prefix tests, to match the canonical folder the caller
  // passes, and the first match decides.
  for (const fs::path& raw : event.paths) {
    const fs::path path = normalize_transcript_path(raw);
    // The first test keeps changes inside the folder. The second keeps events on the folder itself
    // or on any ancestor, such as one of them being created.
    if (base::path::starts_with(path, canonical_sessions_dir) ||
        base::path::starts_with(canonical_sessions_dir, path)) {
      return true;
    }
  }
  return false;
}

RolloutSignatureMap rollout_signatures_for_sessions_dir(const fs::path& sessions_dir) {
  RolloutSignatureMap signatures;
  // Passes kSignaturePollFiles (50) to the listing and records each file under its normalized
  // path. A file that vanished between listing and reading is kept with no signature, which
  // changed_rollout_paths then skips.
  for (const fs::path& path :
       rollout::discover_recent_rollout_files(sessions_dir, {}, kSignaturePollFiles)) {
    fs::path key = normalize_transcript_path(path);
    std::optional<TranscriptFileSignature> signature = transcript_file_signature(key);
    signatures.insert_or_assign(std::move(key), signature);
  }
  return signatures;
}

std::vector<fs::path> changed_rollout_paths(const RolloutSignatureMap& before,
                                            const RolloutSignatureMap& now) {
  std::vector<fs::path> changed;
  // Walks `now` in map order, so the result is sorted by base::path::Less. Example: before {a: s1,
  // b: s2} and now {a: s1', b: s2, c: s3} give [a, c]. A file that leaves the listing is not
  // reported, but one that had no signature before and has one now is.
  for (const auto& [path, signature] : now) {
    if (!signature) continue;
    auto earlier = before.find(path);
    if (earlier == before.end() || earlier->second != signature) changed.push_back(path);
  }
  return changed;
}

void run_debounce_loop(platform::WatchReceiver events, SnapshotRefresher refresher,
                       std::chrono::nanoseconds debounce, fs::path sessions_dir,
                       CodexLiveRuntime live_runtime, CatchUp catch_up) {
  // Holds the events that catch_up returns; they are served before the channel is read again, in
  // the order they were returned.
  std::deque<platform::WatchEvent> caught;
  // Calls catch_up only when one exists and the event touches the chain, and queues its results
  // behind events already caught.
  const auto follow = [&](const platform::WatchEvent& event) {
    if (!catch_up || !touches_chain(event, sessions_dir)) return;
    for (platform::WatchEvent& found : catch_up()) caught.push_back(std::move(found));
  };
  // One catch-up runs before the first receive, for folders that appeared before the loop began.
  if (catch_up) {
    for (platform::WatchEvent& found : catch_up()) caught.push_back(std::move(found));
  }

  for (;;) {
    platform::WatchEvent event;
    if (!caught.empty()) {
      event = std::move(caught.front());
      caught.pop_front();
    } else {
      // recv gives nothing once the channel is closed, which ends the loop. Watcher errors are
      // reported and skipped without a refresh.
      std::optional<platform::WatchResult> message = events.recv();
      if (!message) return;
      if (!message->ok()) {
        report_watcher_error(message->error());
        continue;
      }
      event = std::move(message->value());
    }
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format("Codex raw filesystem event: {}", describe_event(event));
    });
    // follow runs before the relevance filter, so its events are queued whether or not this event
    // leads to a refresh.
    follow(event);
    if (!event_is_relevant(event, sessions_dir)) {
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format("ignoring Codex filesystem event: {}", describe_event(event));
      });
      continue;
    }
    std::vector<fs::path> hints = normalized_paths(event);
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format("issuing immediate Codex refresh after filesystem event path_hints={}",
                         hints.size());
    });
    // The hints reach the live runtime before the refresher runs, so the refresh this event
    // triggers comes after them.
    live_runtime.note_filesystem_change(std::move(hints));
    refresher(Refresh{});

    // The window does not move with later events, so a steady stream still
    // gets a refresh every window.
    const Clock::time_point deadline = Clock::now() + debounce;
    // Example with a 200 ms window: events at 0, 50 and 120 ms give a refresh at 0 and another
    // after 200 ms counting two follow-ups. An event at 250 ms starts a new window with its own
    // immediate refresh.
    std::size_t follow_ups = 0;
    std::vector<fs::path> gathered;
    bool closed = false;
    // Caught events are taken without waiting, but only while the window is open; after it closes,
    // the outer loop takes them.
    while (Clock::now() < deadline) {
      platform::WatchEvent next;
      if (!caught.empty()) {
        next = std::move(caught.front());
        caught.pop_front();
      } else {
        base::RecvStatus status = base::RecvStatus::Value;
        // recv_until returns nothing both on timeout and on close. status tells the two apart, and
        // only a close ends the loop.
        std::optional<platform::WatchResult> message = events.recv_until(deadline, &status);
        if (!message) {
          closed = status == base::RecvStatus::Closed;
          break;
        }
        if (!message->ok()) {
          report_watcher_error(message->error());
          // An error inside the window is reported and does not count as a follow-up.
          continue;
        }
        next = std::move(message->value());
      }
      follow(next);
      // Irrelevant events neither count nor add hints, but they still reach the follower.
      if (!event_is_relevant(next, sessions_dir)) continue;
      ++follow_ups;
      // gathered may hold the same path from several events; it is passed on as collected.
      for (fs::path& path : normalized_paths(next)) gathered.push_back(std::move(path));
    }
    // A window with no relevant follow-up ends quietly, so an isolated event costs exactly one
    // refresh.
    if (follow_ups > 0) {
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format("issuing Codex debounced refresh after {} follow-up filesystem event(s)",
                           follow_ups);
      });
      live_runtime.note_filesystem_change(std::move(gathered));
      refresher(Refresh{});
    }
    // A close ends the loop only after the window's own refresh, so events that arrived just
    // before it still get refreshed.
    if (closed) return;
  }
}

std::thread spawn_rollout_signature_poller(platform::WatchSender sender, fs::path sessions_dir,
                                           std::chrono::nanoseconds interval,
                                           std::shared_ptr<std::atomic<bool>> stop) {
  return std::thread([sender = std::move(sender), sessions_dir = std::move(sessions_dir), interval,
                      stop = std::move(stop)] {
    // The baseline is taken on the new thread, so files present when it starts are not reported;
    // only later changes are.
    RolloutSignatureMap baseline = rollout_signatures_for_sessions_dir(sessions_dir);
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format(
          "watching {} for Codex rollout signature changes poll={} ms baseline_files={}",
          display(sessions_dir),
          std::chrono::duration_cast<std::chrono::milliseconds>(interval).count(), baseline.size());
    });
    while (!stop->load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(interval);
      // Checked again after the sleep, so a stop requested during the sleep skips one more scan.
      if (stop->load(std::memory_order_relaxed)) return;
      RolloutSignatureMap current = rollout_signatures_for_sessions_dir(sessions_dir);
      std::vector<fs::path> changed = changed_rollout_paths(baseline, current);
      // The baseline moves forward every cycle, so each change is posted once, by the first poll
      // that sees it.
      baseline = std::move(current);
      if (changed.empty()) continue;
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format("Codex rollout signature poll detected {} changed file(s)",
                           changed.size());
      });
      // All paths changed in this cycle go into one Modified event. A failed send means the
      // receiving side is gone, so the thread ends.
      if (!sender.send(
              platform::WatchEvent{platform::WatchEventKind::Modified, std::move(changed)})) {
        return;
      }
    }
  });
}

base::Result<CodexSessionsWatcher> CodexSessionsWatcher::watch(fs::path sessions_dir,
                                                               SnapshotRefresher refresher,
                                                               CodexLiveRuntime live_runtime,
                                                               WatchOptions options) {
  // Everything below uses the normalized folder, so event paths, signature keys and the chain are
  // compared in one form.
  const fs::path canonical = normalize_transcript_path(sessions_dir);
  // The chain gives the nearest existing folder to watch as its root, and the folders still
  // missing below it.
  watch_chain::WatchChain chain = watch_chain::find_watch_chain(canonical);
  const fs::path root = chain.root;
  const platform::Recursion recursion = chain.root_recursion();
  // The file watcher gets copies of sender, the poller gets the original, and the event loop owns
  // receiver.
  auto [sender, receiver] = base::make_channel<platform::WatchResult>();
  backend_trace_lazy(kTagWatcher, [&] {
    return fmt::format(
        "initializing Codex sessions watcher sessions_dir={} canonical_sessions_dir={} "
        "watch_root={}",
        display(sessions_dir), display(canonical), display(root));
  });

  const long long poll_ms = options.poll_interval.count();
  const long long debounce_ms = kDebounceWindow.count();
  platform::WatchMode mode = platform::WatchMode::Native;
  // An explicit mode in options wins over the environment variable. Without either, the native
  // watcher is tried first.
  if (options.mode) {
    mode = *options.mode;
  } else if (std::getenv(kForcePollVariable) != nullptr) {
    mode = platform::WatchMode::Polling;
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format("forcing Codex poll watcher for {} via {} at {} ms", display(canonical),
                         kForcePollVariable, poll_ms);
    });
  }
  std::optional<platform::FileWatcher> watcher;
  if (mode == platform::WatchMode::Native) {
    auto native =
        make_watcher(sender, root, recursion, platform::WatchMode::Native, options.poll_interval,
                     "creating Codex native filesystem watcher", options.test_hooks);
    // A native failure is only traced, not returned, because the polling attempt below replaces
    // it.
    if (native.ok()) {
      watcher.emplace(std::move(*native));
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format("watching {} for Codex sessions {} with native events debounce={} ms",
                           display(root), display(canonical), debounce_ms);
      });
    } else {
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format(
            "Codex native watcher unavailable for {} ({}), falling back to poll watcher at {} ms",
            display(canonical), native.error().message(), poll_ms);
      });
    }
  }
  // Reached for an explicit or forced polling mode and after a native failure. Only this failure
  // is returned to the caller.
  if (!watcher) {
    auto polling =
        make_watcher(sender, root, recursion, platform::WatchMode::Polling, options.poll_interval,
                     "creating Codex poll filesystem watcher", options.test_hooks);
    if (!polling.ok()) return std::move(polling).error();
    watcher.emplace(std::move(*polling));
    backend_trace_lazy(kTagWatcher, [&] {
      return fmt::format("watching {} for Codex sessions {} with poll={} ms debounce={} ms",
                         display(root), display(canonical), poll_ms, debounce_ms);
    });
  }

  // Shared between this object and the folder follower built on the same watcher.
  auto shared_watcher = std::make_shared<platform::FileWatcher>(std::move(*watcher));
  CatchUp catch_up;
  // With no missing folder there is nothing to follow, so catch_up stays empty, and the loop
  // checks for that before calling it.
  if (!chain.missing.empty()) {
    auto follower = std::make_shared<watch_chain::FolderChainFollower>(shared_watcher, canonical,
                                                                       std::move(chain.missing));
    catch_up = [follower] { return follower->catch_up(); };
  }
  // The poller starts before the loop. If the loop's thread cannot start, setting this flag lets
  // the already detached poller end.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    spawn_rollout_signature_poller(std::move(sender), canonical, options.signature_poll_interval,
                                   stop)
        .detach();
  } catch (const std::system_error& error) {
    return base::Error(error.what(), error.code())
        .context("starting the Codex rollout signature poller");
  }
  try {
    std::thread([receiver = std::move(receiver), refresher, canonical, live_runtime,
                 catch_up = std::move(catch_up)]() mutable {
      backend_trace(kTagWatcher, "Codex sessions watcher event loop started");
      run_debounce_loop(std::move(receiver), std::move(refresher), kDebounceWindow, canonical,
                        std::move(live_runtime), std::move(catch_up));
      backend_trace(kTagWatcher, "Codex sessions watcher event loop exited");
    }).detach();
  } catch (const std::system_error& error) {
    stop->store(true);
    return base::Error(error.what(), error.code())
        .context("starting the Codex sessions watcher event loop");
  }
  // A refresh is requested once at start, without waiting for any event.
  refresher(Refresh{});
  return CodexSessionsWatcher(std::move(shared_watcher), std::move(stop), root);
}

void CodexSessionsWatcher::stop() {
  // stop_ is null after a move or an earlier stop, so the flag is set at most once. Resetting both
  // pointers drops this object's share of the watcher and of the flag.
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  watcher_.reset();
  stop_.reset();
}

CodexSessionsWatcher& CodexSessionsWatcher::operator=(CodexSessionsWatcher&& other) noexcept {
  if (this != &other) {
    // The current watcher is stopped before the other's state is taken, so the threads it started
    // are told to end.
    stop();
    watcher_ = std::move(other.watcher_);
    stop_ = std::move(other.stop_);
    watch_root_ = std::move(other.watch_root_);
  }
  return *this;
}

CodexSessionsWatcher::~CodexSessionsWatcher() { stop(); }

platform::WatchMode CodexSessionsWatcher::mode() const { return watcher_->mode(); }

}  // namespace tracking::codex::watcher
