#pragma once

// Live reload of the tuning file: a watcher on the file and a reload thread
// that reads it after each burst of changes, replaces the shared current
// tuning and reports the outcome on a channel that the main thread drains
// without blocking.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "platform/file_watcher.hpp"
#include "tuning/tuning.hpp"

namespace tuning {

// How the notices of a failed tuning load begin, at start and on a reload;
// the status line drops such notices once the tuning loads again.
inline constexpr std::string_view kTuningLoadFailurePrefix = "Failed to load tuning from ";
inline constexpr std::string_view kTuningReloadFailurePrefix = "Failed to reload tuning from ";

struct TuningUpdate {
  enum class Kind {
    Reloaded,  // the shared tuning was replaced (by the built-in defaults when the file is gone)
    Failed,    // the shared tuning is unchanged; `message` says why
  };
  Kind kind = Kind::Reloaded;
  std::filesystem::path path;  // Reloaded: the tuning file
  std::string message;         // Failed

  static TuningUpdate reloaded(std::filesystem::path path) {
    return TuningUpdate{Kind::Reloaded, std::move(path), {}};
  }
  static TuningUpdate failed(std::string message) {
    return TuningUpdate{Kind::Failed, {}, std::move(message)};
  }
  friend bool operator==(const TuningUpdate&, const TuningUpdate&) = default;
};

// The current tuning shared by the main thread and the reload thread. Only
// the reload thread replaces it, always whole.
struct SharedTuning {
  std::mutex mutex;
  AppTuning tuning;

  AppTuning get() {
    std::lock_guard lock(mutex);
    return tuning;
  }
  void set(const AppTuning& value) {
    std::lock_guard lock(mutex);
    tuning = value;
  }
};

inline constexpr std::chrono::milliseconds kTuningPollInterval{250};
inline constexpr std::chrono::milliseconds kTuningSettleTime{120};

class TuningRuntime {
 public:
  // Watches `path` (polling by default, comparing contents every 250 ms) and
  // starts the reload thread. Fails with "creating tuning watcher" or
  // "watching tuning file {}".
  static base::Result<TuningRuntime> watch_path(
      std::filesystem::path path, AppTuning initial,
      platform::WatchMode mode = platform::WatchMode::Polling);

  TuningRuntime(TuningRuntime&&) noexcept = default;
  TuningRuntime& operator=(TuningRuntime&&) noexcept = default;
  TuningRuntime(const TuningRuntime&) = delete;
  TuningRuntime& operator=(const TuningRuntime&) = delete;

  // A copy of the shared tuning; after a Reloaded update, that tuning or a newer one.
  AppTuning current() const { return shared_tuning_->get(); }
  base::Receiver<TuningUpdate>& update_receiver() { return update_receiver_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  TuningRuntime(std::filesystem::path path, base::Receiver<TuningUpdate> updates,
                platform::FileWatcher watcher, std::shared_ptr<SharedTuning> shared)
      : path_(std::move(path)),
        update_receiver_(std::move(updates)),
        watcher_(std::move(watcher)),
        shared_tuning_(std::move(shared)) {}

  std::filesystem::path path_;
  base::Receiver<TuningUpdate> update_receiver_;
  // Dropping the watcher closes the event channel, which ends the reload
  // thread; nothing waits for it.
  platform::FileWatcher watcher_;
  std::shared_ptr<SharedTuning> shared_tuning_;
};

// The reload thread's body; returns once the event channel is closed.
void run_reload_loop(platform::WatchReceiver events, base::Sender<TuningUpdate> updates,
                     std::filesystem::path path, std::shared_ptr<SharedTuning> shared,
                     std::chrono::milliseconds settle);

// Whether an event with these paths may concern the tuning file (an event
// without paths may concern anything).
bool event_targets_tuning_path(const std::filesystem::path& tuning_path,
                               const std::vector<std::filesystem::path>& event_paths);

}  // namespace tuning
