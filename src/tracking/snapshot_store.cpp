/*
 * A detached worker thread loads snapshots from one provider. It loads at once on start, then on
 * every poll interval, sooner when the provider asks through `next_load_after`, and whenever
 * commands arrive. It also runs maintenance on the provider's own interval. A snapshot goes out on
 * the channel only when its sessions or warnings differ from the last one loaded. `SnapshotStore`
 * holds the other ends of both channels: `refresher` and `send` put commands in, `drain_latest`
 * takes only the newest queued snapshot, and `release` sends `Stop` and drops both ends. Commands
 * that arrive together are folded into one burst by `drain_refresh_commands` and answered by one
 * load.
 */
#include "tracking/snapshot_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tracking/diagnostics.hpp"

namespace tracking::snapshot_store {

namespace {

using Clock = std::chrono::steady_clock;
using provider::deadline_after;
using provider::SessionProvider;

// Truncates toward zero: 1,999,999 ns gives 1.
std::int64_t whole_milliseconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

bool same_warnings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

// Owned by its thread alone. Every member is touched only from `run`.
class Worker {
 public:
  Worker(std::unique_ptr<SessionProvider> provider, std::chrono::nanoseconds poll_interval,
         base::Receiver<Command> commands, base::Sender<SharedSnapshot> snapshots)
      : provider_(std::move(provider)),
        poll_interval_(poll_interval),
        commands_(std::move(commands)),
        snapshots_(std::move(snapshots)) {}

  // `refresh_due` starts true, so the first load happens without waiting. Each load restarts the
  // maintenance interval from its end.
  void run() {
    Clock::time_point now = Clock::now();
    next_poll_ = deadline_after(now, poll_interval_);
    schedule_maintenance(now);
    bool refresh_due = true;
    while (true) {
      now = Clock::now();
      // Waits while no command asked for a load and the poll deadline lies ahead. An `Idle`
      // outcome, for example after maintenance alone, simply waits again.
      if (!refresh_due && now < next_poll_) {
        auto outcome = wait();
        if (outcome == WaitOutcome::Leave) return;
        refresh_due = outcome == WaitOutcome::RefreshDue;
        continue;
      }
      // The start time is kept because `asked_load_due` counts the provider's delay from the start
      // of the load.
      const Clock::time_point started = now;
      // `refresh` returns false only when the snapshot receiver is gone.
      if (!refresh()) return;
      now = Clock::now();
      schedule_next_load(started, now);
      schedule_maintenance(now);
      refresh_due = false;
    }
  }

 private:
  enum class WaitOutcome { RefreshDue, Idle, Leave };

  // The poll, or sooner when the provider asks to look again sooner.
  void schedule_next_load(Clock::time_point load_started, Clock::time_point now) {
    // The full poll counts from the end of the load, and an asked load replaces it only when
    // sooner. Example: a 2 s poll, a load from t to t+40 ms, and 300 ms asked: t+300 ms beats
    // t+2.04 s, so `asked_load_` is set. If 5 s were asked, the poll would stay.
    next_poll_ = deadline_after(now, poll_interval_);
    asked_load_ = false;
    const std::optional<std::chrono::nanoseconds> asked = provider_->next_load_after();
    if (!asked) return;
    const Clock::time_point due = provider::asked_load_due(load_started, now, *asked);
    if (due < next_poll_) {
      next_poll_ = due;
      asked_load_ = true;
    }
  }

  void schedule_maintenance(Clock::time_point now) {
    auto interval = provider_->maintenance_interval();
    // With no interval there is no maintenance deadline, and `wait` sleeps until the poll alone.
    next_maintenance_ = interval ? std::optional(deadline_after(now, *interval)) : std::nullopt;
  }

  WaitOutcome wait() {
    // Sleeps until the earlier of poll and maintenance. A command ends the sleep early and drains
    // everything queued behind it. Maintenance that falls due at the same moment waits for a later
    // timed-out wait.
    Clock::time_point deadline = next_poll_;
    if (next_maintenance_ && *next_maintenance_ < deadline) deadline = *next_maintenance_;
    base::RecvStatus status = base::RecvStatus::Timeout;
    std::optional<Command> command = commands_.recv_until(deadline, &status);
    if (command) return apply_burst(drain_refresh_commands(std::move(*command), commands_));
    // A closed queue means every sender is gone.
    if (status == base::RecvStatus::Closed) return WaitOutcome::Leave;

    Clock::time_point now = Clock::now();
    // A maintenance failure is logged and is not fatal. The next run is scheduled from now either
    // way.
    if (next_maintenance_ && now >= *next_maintenance_) {
      base::Status maintained = provider_->run_maintenance();
      if (!maintained) {
        const base::Error& error = maintained.error();
        diagnostics::backend_trace_lazy(
            "snapshot", [&] { return fmt::format("maintenance failed: {:#}", error); });
        fmt::print(stderr, "snapshot maintenance failed: {:#}\n", error);
      }
      schedule_maintenance(now);
    }
    if (now >= next_poll_) {
      diagnostics::backend_trace_lazy("snapshot", [&] {
        return asked_load_ ? std::string("load asked for by the provider is due")
                           : fmt::format("fallback poll fired after {} ms",
                                         whole_milliseconds(poll_interval_));
      });
      return WaitOutcome::RefreshDue;
    }
    return WaitOutcome::Idle;
  }

  // Hints, limit and audit reach the provider before the load they trigger. `count` includes the
  // first non-`Stop` command, so a burst of only `Stop` has a count of 0 and is reported as 0.
  // `Stop` wins over any request and ends the worker without loading.
  WaitOutcome apply_burst(DrainedRefreshCommands burst) {
    std::size_t path_count = burst.refresh_paths.size();
    if (!burst.refresh_paths.empty()) provider_->note_refresh_paths(std::move(burst.refresh_paths));
    if (burst.recent_limit) provider_->set_recent_session_limit(*burst.recent_limit);
    if (burst.repair_audit) provider_->request_repair_audit();
    diagnostics::backend_trace_lazy("snapshot", [&] {
      return fmt::format(
          "received explicit refresh request (+{} coalesced, {} path hint(s), recent_limit={}, "
          "repair_audit={})",
          burst.count == 0 ? 0 : burst.count - 1, path_count,
          burst.recent_limit ? fmt::to_string(*burst.recent_limit) : std::string("unchanged"),
          burst.repair_audit);
    });
    return burst.stop ? WaitOutcome::Leave : WaitOutcome::RefreshDue;
  }

  // False when the user interface has gone and the worker should end.
  bool refresh() {
    // On failure, `previous_` is kept and the worker goes on.
    std::uint64_t cycle = ++cycle_;
    Clock::time_point start = Clock::now();
    base::Result<SharedSnapshot> loaded = provider_->load_snapshot_if_changed();
    std::int64_t took = whole_milliseconds(Clock::now() - start);

    if (!loaded) {
      const base::Error& error = loaded.error();
      diagnostics::backend_trace_lazy("snapshot", [&] {
        return fmt::format("cycle #{}: refresh failed after {} ms: {:#}", cycle, took, error);
      });
      fmt::print(stderr, "snapshot refresh failed: {:#}\n", error);
      return true;
    }

    SharedSnapshot snapshot = std::move(*loaded);
    if (!snapshot) {
      diagnostics::backend_trace_lazy("snapshot", [&] {
        return fmt::format(
            "cycle #{}: unchanged provider snapshot ({} session(s), {} warning(s)), took {} ms",
            cycle, previous_ ? previous_->sessions.size() : 0,
            previous_ ? previous_->warnings.size() : 0, took);
      });
      return true;
    }

    // Only what the user sees counts; generated_at alone is no change.
    bool changed =
        !previous_ ||
        !domain::session::tracked_sessions_equal(snapshot->sessions, previous_->sessions) ||
        !same_warnings(snapshot->warnings, previous_->warnings);
    // A failed send means the user interface has gone.
    if (changed && !snapshots_.send(snapshot)) return false;
    diagnostics::backend_trace_lazy("snapshot", [&] {
      return fmt::format("cycle #{}: loaded {} session(s), {} warning(s), changed={}, took {} ms",
                         cycle, snapshot->sessions.size(), snapshot->warnings.size(), changed,
                         took);
    });
    // Even an unchanged snapshot becomes `previous_`, so the next comparison uses the newest load.
    previous_ = std::move(snapshot);
    return true;
  }

  std::unique_ptr<SessionProvider> provider_;
  std::chrono::nanoseconds poll_interval_;
  base::Receiver<Command> commands_;
  base::Sender<SharedSnapshot> snapshots_;
  // Set by `run` before any use.
  Clock::time_point next_poll_{};
  // next_poll_ is a load the provider asked for, not the poll.
  bool asked_load_ = false;
  // Absent when the provider wants no maintenance.
  std::optional<Clock::time_point> next_maintenance_;
  std::uint64_t cycle_ = 0;
  SharedSnapshot previous_;
};

}  // namespace

// Moves whichever alternative the request holds into a `Command`, which must accept each of the
// request's alternatives.
Command to_command(RefreshRequest request) {
  return std::visit([](auto&& variant) -> Command { return std::move(variant); },
                    std::move(request));
}

// The callback is held behind a shared pointer to const.
SnapshotRefresher::SnapshotRefresher(Callback callback)
    : callback_(std::make_shared<const Callback>(std::move(callback))) {}

// `Stop` sets the flag but is not counted. A plain `Refresh` only counts. Paths are appended in
// arrival order, duplicates included. A later limit overwrites an earlier one, and 0 is raised to
// 1.
void DrainedRefreshCommands::record(Command command) {
  if (std::holds_alternative<Stop>(command)) {
    stop = true;
    return;
  }
  ++count;
  if (std::holds_alternative<RepairAudit>(command)) {
    repair_audit = true;
  } else if (auto* hint = std::get_if<RefreshPaths>(&command)) {
    refresh_paths.insert(refresh_paths.end(), std::make_move_iterator(hint->paths.begin()),
                         std::make_move_iterator(hint->paths.end()));
  } else if (auto* limit = std::get_if<SetRecentSessionLimit>(&command)) {
    recent_limit = std::max<std::size_t>(limit->count, 1);
  }
}

// Takes whatever is already queued without blocking, and finding the queue closed counts as
// `Stop`. Example: `Refresh`, `RefreshPaths{a}`, `SetRecentSessionLimit{0}` give count 3, paths
// [a] and a limit of 1.
DrainedRefreshCommands drain_refresh_commands(Command first, base::Receiver<Command>& commands) {
  DrainedRefreshCommands drained;
  drained.record(std::move(first));
  while (true) {
    base::RecvStatus status = base::RecvStatus::Empty;
    std::optional<Command> next = commands.try_recv(&status);
    if (!next) {
      if (status == base::RecvStatus::Closed) drained.stop = true;
      break;
    }
    drained.record(std::move(*next));
  }
  return drained;
}

// The worker gets the command receiver and the snapshot sender, and the store gets the opposite
// ends. A thread that cannot start aborts the process.
SnapshotStore SnapshotStore::spawn(std::unique_ptr<provider::SessionProvider> provider,
                                   std::chrono::nanoseconds poll_interval) {
  auto [command_sender, command_receiver] = base::make_channel<Command>();
  auto [snapshot_sender, snapshot_receiver] = base::make_channel<SharedSnapshot>();

  // Rule for every detached thread of this program: nobody joins it, and the
  // process may end (static destructors included) while it still runs. So the
  // thread owns everything it touches, moved in or held through shared
  // ownership, and touches no object with static storage duration whose
  // destructor does anything (standard error and trivially destructible
  // switches only). It learns that it should end from its channels: a Stop
  // command, a closed command queue, or a snapshot queue whose receiver is gone.
  auto worker = std::make_unique<Worker>(std::move(provider), poll_interval,
                                         std::move(command_receiver), std::move(snapshot_sender));
  try {
    // The worker is moved into the lambda, so the thread owns it for as long as it runs.
    std::thread([worker = std::move(worker)] { worker->run(); }).detach();
  } catch (const std::system_error& error) {
    fmt::print(stderr, "failed to start the snapshot worker thread: {}\n", error.what());
    std::abort();
  }
  return SnapshotStore(std::move(snapshot_receiver), std::move(command_sender));
}

SnapshotStore::SnapshotStore(base::Receiver<SharedSnapshot> snapshots,
                             base::Sender<Command> commands)
    : snapshots_(std::move(snapshots)), commands_(std::move(commands)) {}

// Leaves `other` with empty ends, so its destructor sends nothing.
SnapshotStore::SnapshotStore(SnapshotStore&& other) noexcept
    : snapshots_(std::exchange(other.snapshots_, std::nullopt)),
      commands_(std::exchange(other.commands_, std::nullopt)) {}

SnapshotStore& SnapshotStore::operator=(SnapshotStore&& other) noexcept {
  if (this != &other) {
    // The worker this store already drives gets `Stop` before `other`'s channels are taken over.
    release();
    snapshots_ = std::exchange(other.snapshots_, std::nullopt);
    commands_ = std::exchange(other.commands_, std::nullopt);
  }
  return *this;
}

SnapshotStore::~SnapshotStore() { release(); }

// `Stop` is sent before the ends are dropped. Dropping the snapshot receiver also makes the
// worker's next send fail.
void SnapshotStore::release() {
  if (commands_) commands_->send(Stop{});
  snapshots_.reset();
  commands_.reset();
}

// Never blocks. Null when nothing is queued or after release; snapshots queued before the newest
// are discarded.
SharedSnapshot SnapshotStore::drain_latest() {
  SharedSnapshot latest;
  if (!snapshots_) return latest;
  while (auto next = snapshots_->try_recv()) latest = std::move(*next);
  return latest;
}

SnapshotRefresher SnapshotStore::refresher() const {
  // After release or a move, the refresher accepts requests and does nothing with them.
  if (!commands_) return SnapshotRefresher([](RefreshRequest) {});
  return SnapshotRefresher([sender = *commands_](RefreshRequest request) {
    (void)sender.send(to_command(std::move(request)));
  });
}

// Does nothing after release, and a failed send is ignored.
void SnapshotStore::send(Command command) const {
  if (commands_) (void)commands_->send(std::move(command));
}

}  // namespace tracking::snapshot_store
