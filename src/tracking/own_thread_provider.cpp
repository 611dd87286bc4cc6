#include "tracking/own_thread_provider.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "tracking/diagnostics.hpp"

namespace tracking::provider {

struct OwnThreadProvider::Shared {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  // Asked of the thread and not yet taken up by it.
  bool load_wanted = false;
  bool maintenance_wanted = false;
  bool repair_audit = false;
  std::vector<std::filesystem::path> paths;
  std::optional<std::size_t> recent_limit;
  // Brought by finished loads, not yet handed to the worker. A failure is
  // newer than the snapshot beside it: a snapshot clears older failures.
  SharedSnapshot fresh;
  std::optional<base::Error> failure;
  std::optional<snapshot_store::SnapshotRefresher> refresher;

  void ask_worker() {
    std::optional<snapshot_store::SnapshotRefresher> target;
    {
      std::lock_guard held(lock);
      target = refresher;
    }
    if (target) (*target)(snapshot_store::Refresh{});
  }
};

namespace {

using Shared = OwnThreadProvider::Shared;

void run_thread(const std::shared_ptr<Shared>& shared, SessionProvider& inner) {
  // The load the inner provider asked for after its latest one: the thread
  // runs it itself, and the worker hears of it when it brings news.
  std::optional<std::chrono::steady_clock::time_point> asked_load;
  const auto woken = [&] {
    return shared->stop || shared->load_wanted || shared->maintenance_wanted;
  };
  std::unique_lock held(shared->lock);
  while (true) {
    if (!asked_load) {
      shared->wake.wait(held, woken);
    } else if (!shared->wake.wait_until(held, *asked_load, woken)) {
      shared->load_wanted = true;
    }
    if (shared->stop) return;
    const bool load = std::exchange(shared->load_wanted, false);
    const bool maintain = std::exchange(shared->maintenance_wanted, false);
    const bool audit = std::exchange(shared->repair_audit, false);
    std::vector<std::filesystem::path> paths = std::exchange(shared->paths, {});
    const std::optional<std::size_t> limit = std::exchange(shared->recent_limit, std::nullopt);
    held.unlock();

    if (!paths.empty()) inner.note_refresh_paths(std::move(paths));
    if (limit) inner.set_recent_session_limit(*limit);
    if (audit) inner.request_repair_audit();
    if (maintain) {
      if (base::Status maintained = inner.run_maintenance(); !maintained.ok()) {
        const base::Error& error = maintained.error();
        diagnostics::backend_trace_lazy("provider", [&] {
          return fmt::format("{} maintenance failed: {:#}", inner.source_name(), error);
        });
      }
    }
    std::optional<base::Result<SharedSnapshot>> loaded;
    if (load) {
      const auto started = std::chrono::steady_clock::now();
      loaded.emplace(inner.load_snapshot_if_changed());
      const std::optional<std::chrono::nanoseconds> asked = inner.next_load_after();
      asked_load.reset();
      if (asked) asked_load = asked_load_due(started, std::chrono::steady_clock::now(), *asked);
    }

    held.lock();
    bool news = false;
    if (loaded && !loaded->ok()) {
      shared->failure = std::move(*loaded).error();
      news = true;
    } else if (loaded && **loaded) {
      shared->fresh = std::move(**loaded);
      shared->failure.reset();
      news = true;
    }
    if (news && !shared->stop) {
      held.unlock();
      shared->ask_worker();
      held.lock();
    }
  }
}

}  // namespace

void OwnThreadProvider::RefreshTarget::set(snapshot_store::SnapshotRefresher refresher) const {
  std::optional<snapshot_store::SnapshotRefresher> previous(refresher);
  bool news_waits = false;
  {
    std::lock_guard held(shared_->lock);
    std::swap(shared_->refresher, previous);
    // A load may have finished before there was anyone to ask.
    news_waits = !shared_->stop && (shared_->fresh || shared_->failure);
  }
  // The earlier refresher is released outside the lock.
  if (news_waits) refresher(snapshot_store::Refresh{});
}

snapshot_store::SnapshotRefresher OwnThreadProvider::RefreshTarget::load_refresher() const {
  return snapshot_store::SnapshotRefresher(
      [weak = std::weak_ptr<Shared>(shared_)](snapshot_store::RefreshRequest request) {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared) return;
        {
          std::lock_guard held(shared->lock);
          if (shared->stop) return;
          std::visit(
              [&](auto& asked) {
                using Asked = std::decay_t<decltype(asked)>;
                if constexpr (std::is_same_v<Asked, snapshot_store::RepairAudit>) {
                  shared->repair_audit = true;
                } else if constexpr (std::is_same_v<Asked, snapshot_store::RefreshPaths>) {
                  shared->paths.insert(shared->paths.end(),
                                       std::make_move_iterator(asked.paths.begin()),
                                       std::make_move_iterator(asked.paths.end()));
                } else if constexpr (std::is_same_v<Asked, snapshot_store::SetRecentSessionLimit>) {
                  shared->recent_limit = asked.count;
                }
              },
              request);
          shared->load_wanted = true;
        }
        shared->wake.notify_one();
      });
}

OwnThreadProvider::OwnThreadProvider(std::shared_ptr<Shared> shared, std::string source_name,
                                     std::optional<std::chrono::nanoseconds> maintenance_interval)
    : shared_(std::move(shared)),
      source_name_(std::move(source_name)),
      maintenance_interval_(maintenance_interval) {}

std::unique_ptr<OwnThreadProvider> OwnThreadProvider::spawn(
    std::unique_ptr<SessionProvider> inner) {
  auto shared = std::make_shared<Shared>();
  std::unique_ptr<OwnThreadProvider> provider(
      new OwnThreadProvider(shared, inner->source_name(), inner->maintenance_interval()));
  try {
    std::thread([shared = std::move(shared), inner = std::move(inner)] {
      run_thread(shared, *inner);
    }).detach();
  } catch (const std::system_error& error) {
    fmt::print(stderr, "failed to start a provider thread: {}\n", error.what());
    std::abort();
  }
  return provider;
}

OwnThreadProvider::~OwnThreadProvider() {
  std::optional<snapshot_store::SnapshotRefresher> refresher;
  {
    std::lock_guard held(shared_->lock);
    shared_->stop = true;
    // It holds the worker's queue, which must not outlive the worker.
    refresher = std::exchange(shared_->refresher, std::nullopt);
  }
  shared_->wake.notify_one();
}

base::Result<SharedSnapshot> OwnThreadProvider::load_snapshot() {
  return load_snapshot_or_last(*this, last_,
                               fmt::format("{} provider reported no changes before initial "
                                           "snapshot",
                                           source_name_));
}

void OwnThreadProvider::note_refresh_paths(std::vector<std::filesystem::path> paths) {
  std::lock_guard held(shared_->lock);
  shared_->paths.insert(shared_->paths.end(), std::make_move_iterator(paths.begin()),
                        std::make_move_iterator(paths.end()));
}

void OwnThreadProvider::set_recent_session_limit(std::size_t limit) {
  std::lock_guard held(shared_->lock);
  shared_->recent_limit = limit;
}

void OwnThreadProvider::request_repair_audit() {
  std::lock_guard held(shared_->lock);
  shared_->repair_audit = true;
}

base::Status OwnThreadProvider::run_maintenance() {
  {
    std::lock_guard held(shared_->lock);
    shared_->maintenance_wanted = true;
  }
  shared_->wake.notify_one();
  return base::ok();
}

base::Result<SharedSnapshot> OwnThreadProvider::load_snapshot_if_changed() {
  SharedSnapshot fresh;
  std::optional<base::Error> failure;
  bool failure_waits = false;
  {
    std::lock_guard held(shared_->lock);
    fresh = std::exchange(shared_->fresh, nullptr);
    if (!fresh) {
      failure = std::exchange(shared_->failure, std::nullopt);
    } else {
      failure_waits = shared_->failure.has_value();
    }
    // Something handed over asks for no new load: this call answers the
    // refresh the thread asked for, and a provider that fails at once, or
    // finds something new at every load (no rollout files at all), would
    // otherwise keep the worker and the thread busy. Hints, limits and
    // audits noted since still ask for one.
    const bool handed_over = fresh || failure;
    const bool inputs_wait =
        !shared_->paths.empty() || shared_->recent_limit || shared_->repair_audit;
    if (!handed_over || inputs_wait) shared_->load_wanted = true;
  }
  shared_->wake.notify_one();
  // The failure that came after this snapshot goes on the next cycle.
  if (failure_waits) shared_->ask_worker();
  if (failure) return std::move(*failure);
  if (fresh) last_ = fresh;
  return fresh;
}

}  // namespace tracking::provider
