#pragma once

// The user interface's handle of the tracking worker. All tracking work runs
// on one background thread so that the user interface never waits for it; the
// worker publishes an immutable snapshot whenever what the user sees changed,
// and takes requests for an immediate refresh from the interface and from the
// file watchers. Both queues are unbounded and never block a sender. A
// provider whose calls may hang runs on a thread of its own instead
// (own_thread_provider.hpp), so that it delays no other provider.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "domain/session.hpp"
#include "tracking/provider.hpp"

namespace tracking::snapshot_store {

using domain::session::SharedSnapshot;

// Refresh now.
struct Refresh {
  friend bool operator==(const Refresh&, const Refresh&) = default;
};
// Refresh now, re-discovering everything instead of trusting what is cached.
struct RepairAudit {
  friend bool operator==(const RepairAudit&, const RepairAudit&) = default;
};
// Refresh now; these files changed.
struct RefreshPaths {
  std::vector<std::filesystem::path> paths;
  friend bool operator==(const RefreshPaths&, const RefreshPaths&) = default;
};
// Track this many recent conversations from now on, then refresh.
struct SetRecentSessionLimit {
  std::size_t count = 0;
  friend bool operator==(const SetRecentSessionLimit&, const SetRecentSessionLimit&) = default;
};
// End the worker.
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};

// What outside code may ask of the worker.
using RefreshRequest = std::variant<Refresh, RepairAudit, RefreshPaths, SetRecentSessionLimit>;
// What travels on the worker's command queue.
using Command = std::variant<Refresh, RepairAudit, RefreshPaths, SetRecentSessionLimit, Stop>;

Command to_command(RefreshRequest request);

// A thread-safe callback that passes requests to the worker. Copies share the
// callback; calling it never blocks and never fails for the caller (a request
// to a worker that has ended is dropped).
class SnapshotRefresher {
 public:
  using Callback = std::function<void(RefreshRequest)>;

  // Any callback, for code that wants to see the requests itself.
  explicit SnapshotRefresher(Callback callback);

  void operator()(RefreshRequest request) const { (*callback_)(std::move(request)); }

 private:
  std::shared_ptr<const Callback> callback_;
};

// One burst of commands merged into what the next refresh needs to know.
struct DrainedRefreshCommands {
  // The last requested limit, at least 1.
  std::optional<std::size_t> recent_limit;
  // Every path of every RefreshPaths, in arrival order, duplicates kept.
  std::vector<std::filesystem::path> refresh_paths;
  // Merged commands other than Stop.
  std::size_t count = 0;
  bool repair_audit = false;
  // A Stop came, or every sender is gone.
  bool stop = false;

  void record(Command command);
};

// Records `first`, then every command already waiting, without blocking.
DrainedRefreshCommands drain_refresh_commands(Command first, base::Receiver<Command>& commands);

class SnapshotStore {
 public:
  // Starts the worker with `provider`, which it owns from then on, polling it
  // every `poll_interval` when nothing asks sooner. The worker refreshes once
  // at start.
  static SnapshotStore spawn(std::unique_ptr<provider::SessionProvider> provider,
                             std::chrono::nanoseconds poll_interval);

  SnapshotStore(SnapshotStore&& other) noexcept;
  SnapshotStore& operator=(SnapshotStore&& other) noexcept;
  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;
  // Tells the worker to stop; does not wait for it.
  ~SnapshotStore();

  // The newest snapshot published since the last call, dropping older ones;
  // null when none is waiting. Never blocks.
  SharedSnapshot drain_latest();

  SnapshotRefresher refresher() const;

  // For the user interface's own actions; dropped silently once the worker
  // has ended.
  void send(Command command) const;

 private:
  SnapshotStore(base::Receiver<SharedSnapshot> snapshots, base::Sender<Command> commands);
  void release();

  std::optional<base::Receiver<SharedSnapshot>> snapshots_;
  std::optional<base::Sender<Command>> commands_;
};

}  // namespace tracking::snapshot_store
