/*
 * Runs the live reload of the tuning file. watch_path seeds a SharedTuning with the initial
 * tuning, has a file watcher feed an event channel, and detaches a thread running run_reload_loop.
 * That loop filters events by path, waits out each burst, reloads the file into the shared tuning
 * and reports each outcome on the update channel. The thread ends once the event channel closes.
 */
#include "tuning/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"

namespace tuning {
namespace {

namespace fs = std::filesystem;

using base::path::display;

// Watcher errors never end the loop; each one becomes a Failed update and the shared tuning stays
// as it was.
void report_watcher_error(const base::Sender<TuningUpdate>& updates, const base::Error& error) {
  updates.send(TuningUpdate::failed(fmt::format("Tuning watcher error: {:#}", error)));
}

}  // namespace

bool event_targets_tuning_path(const fs::path& tuning_path,
                               const std::vector<fs::path>& event_paths) {
  // An event without paths cannot say what changed, so it counts as a change to the tuning file.
  if (event_paths.empty()) return true;
  const auto folder = base::path::parent(tuning_path);
  const auto name = base::path::file_name(tuning_path);
  auto any = [&](auto&& test) {
    for (const fs::path& path : event_paths) {
      if (test(path)) return true;
    }
    return false;
  };
  std::error_code ec;
  // With an existing folder, a match is the file itself, the folder, or a path in that folder with
  // the same file name; /data/tuning.toml.tmp shares the folder but not the name, so it is
  // ignored.
  if (folder && fs::exists(*folder, ec)) {
    return any([&](const fs::path& path) {
      if (base::path::equal(path, tuning_path) || base::path::equal(path, *folder)) return true;
      const auto path_folder = base::path::parent(path);
      return path_folder && base::path::equal(*path_folder, *folder) &&
             base::path::file_name(path) == name;
    });
  }
  // When the folder is absent or does not exist, only the file itself or a bare name equal to its
  // file name counts.
  if (name) {
    return any([&](const fs::path& path) {
      return base::path::equal(path, tuning_path) ||
             (!base::path::parent(path) && base::path::file_name(path) == name);
    });
  }
  if (!folder) {
    return any([&](const fs::path& path) {
      return base::path::equal(path, tuning_path) ||
             (!base::path::parent(path) && !base::path::file_name(path));
    });
  }
  // Reached when the folder is named but does not exist and the tuning path has no file name.
  return false;
}

void run_reload_loop(platform::WatchReceiver events, base::Sender<TuningUpdate> updates,
                     fs::path path, std::shared_ptr<SharedTuning> shared,
                     std::chrono::milliseconds settle) {
  for (;;) {
    std::optional<platform::WatchResult> item = events.recv();
    // No value means the event channel is closed, so the thread ends here.
    if (!item) return;
    if (!item->ok()) {
      report_watcher_error(updates, item->error());
      continue;
    }
    if (!event_targets_tuning_path(path, item->value().paths)) continue;

    // Let the burst settle: one poll or one save reports several events. The
    // deadline does not move; anything after it causes one more reload.
    const auto deadline = std::chrono::steady_clock::now() + settle;
    bool closed = false;
    // Events in the window are drained without the path check; with a 120 ms settle, events at 50
    // and 100 ms are absorbed, while one at 130 ms starts a second reload.
    while (std::chrono::steady_clock::now() < deadline) {
      base::RecvStatus status = base::RecvStatus::Value;
      std::optional<platform::WatchResult> more = events.recv_until(deadline, &status);
      // A close inside the window still gets this one reload before the thread returns below.
      if (status == base::RecvStatus::Closed) {
        closed = true;
        break;
      }
      if (status == base::RecvStatus::Timeout) break;
      if (more && !more->ok()) report_watcher_error(updates, more->error());
    }

    // A missing file resets the shared tuning to built-in defaults; any other failure keeps the
    // last good tuning and reports it under the reload prefix.
    auto loaded = AppTuning::load(path);
    if (loaded.ok()) {
      shared->set(*loaded);
      updates.send(TuningUpdate::reloaded(path));
    } else if (is_not_found_error(loaded.error())) {
      shared->set(AppTuning{});
      updates.send(TuningUpdate::reloaded(path));
    } else {
      updates.send(TuningUpdate::failed(
          fmt::format("{}{}: {:#}", kTuningReloadFailurePrefix, display(path), loaded.error())));
    }
    if (closed) return;
  }
}

base::Result<TuningRuntime> TuningRuntime::watch_path(fs::path path, AppTuning initial,
                                                      platform::WatchMode mode) {
  // The initial tuning is in place before the thread starts, and the thread's own shared_ptr keeps
  // it alive after the runtime is dropped.
  auto shared = std::make_shared<SharedTuning>();
  shared->tuning = std::move(initial);
  auto [event_sender, event_receiver] = base::make_channel<platform::WatchResult>();
  auto [update_sender, update_receiver] = base::make_channel<TuningUpdate>();

  platform::WatcherOptions options;
  options.mode = mode;
  options.poll_interval = kTuningPollInterval;
  // A save that keeps the size within the same timestamp tick still counts.
  options.compare_contents = true;
  auto watcher = platform::FileWatcher::create(std::move(event_sender), std::move(options));
  if (!watcher.ok()) return std::move(watcher).error().context("creating tuning watcher");

  // Only the tuning file is looked at, not its neighbours in the data folder;
  // a file that comes back after being deleted is still seen.
  base::Status watching = watcher->watch_file(path);
  if (!watching.ok()) {
    return std::move(watching).error().context(
        fmt::format("watching tuning file {}", display(path)));
  }

  // The thread gets a copy of path, not a move, because path is moved into the runtime afterwards.
  try {
    std::thread(run_reload_loop, std::move(event_receiver), std::move(update_sender), path, shared,
                kTuningSettleTime)
        .detach();
  } catch (const std::system_error& error) {
    // A runtime without its reload thread would never update, so a failed spawn ends the process.
    std::fprintf(stderr, "failed to spawn tuning reload thread: %s\n", error.what());
    std::abort();
  }
  return TuningRuntime(std::move(path), std::move(update_receiver), std::move(*watcher),
                       std::move(shared));
}

}  // namespace tuning
