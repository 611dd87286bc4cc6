#pragma once

// A provider run on a thread of its own, so that its slow calls never hold
// up the snapshot worker and, with it, every other provider of the worker
// (a hung `codex app-server` answers nothing until its reply limit has
// passed, while Claude's hooks must show at once).
//
// The worker's calls never wait for a load. Each asks the thread for one
// and hands over what the last finished load brought, if the worker has not
// had it yet; hints, limits and audits are passed on to the thread. A load
// that ends with something new (a snapshot or a failure) asks the worker
// for a refresh, so that the worker comes to take it.
//
// A worker call that hands something over asks for no load of its own, so
// the inner provider's own triggers (file watchers, live notifications) ask
// the thread directly through `load_refresher`: a plain refresh of the
// worker could merge with the one the thread asked for and be answered by
// the hand-over alone. A load the inner provider asks for through
// next_load_after is run by the thread itself when it is due.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tracking/provider.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::provider {

class OwnThreadProvider final : public SessionProvider {
 public:
  struct Shared;

  // Who the thread asks for a refresh. Copies share one target; it is set
  // once the worker exists, which owns the provider by then.
  class RefreshTarget {
   public:
    // Also asks the worker once when a load finished before this brought
    // something it has not taken yet.
    void set(snapshot_store::SnapshotRefresher refresher) const;
    // Asks the thread itself for a load, with the request's hints, limit or
    // audit passed on; the worker hears of it when the load brings news.
    // Never blocks; after the provider is gone it does nothing.
    snapshot_store::SnapshotRefresher load_refresher() const;

   private:
    friend class OwnThreadProvider;
    explicit RefreshTarget(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  // Starts the thread, which owns `inner` from then on and drops it when it
  // ends. The thread is detached: nobody joins it, and it touches only what
  // it owns or shares.
  static std::unique_ptr<OwnThreadProvider> spawn(std::unique_ptr<SessionProvider> inner);
  // Tells the thread to end after the call it is in; does not wait for it.
  ~OwnThreadProvider() override;
  OwnThreadProvider(const OwnThreadProvider&) = delete;
  OwnThreadProvider& operator=(const OwnThreadProvider&) = delete;

  RefreshTarget refresh_target() const { return RefreshTarget(shared_); }

  std::string source_name() const override { return source_name_; }
  base::Result<SharedSnapshot> load_snapshot() override;
  void note_refresh_paths(std::vector<std::filesystem::path> paths) override;
  void set_recent_session_limit(std::size_t limit) override;
  void request_repair_audit() override;
  // The inner provider's, as it was at spawn; its maintenance runs on the
  // thread.
  std::optional<std::chrono::nanoseconds> maintenance_interval() const override {
    return maintenance_interval_;
  }
  base::Status run_maintenance() override;
  // Never waits: what the last finished load brought, else null.
  base::Result<SharedSnapshot> load_snapshot_if_changed() override;

 private:
  OwnThreadProvider(std::shared_ptr<Shared> shared, std::string source_name,
                    std::optional<std::chrono::nanoseconds> maintenance_interval);

  std::shared_ptr<Shared> shared_;
  std::string source_name_;
  std::optional<std::chrono::nanoseconds> maintenance_interval_;
  // The last snapshot handed to the worker.
  SharedSnapshot last_;
};

}  // namespace tracking::provider
