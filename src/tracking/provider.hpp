#pragma once

// The interface every source of sessions implements, and the composite that
// merges several sources into one snapshot. Providers are driven by the
// snapshot worker thread alone, so none of them needs a lock of its own for
// what only the worker touches.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "domain/session.hpp"

namespace tracking::provider {

using domain::session::ProviderSnapshot;
using domain::session::SharedSnapshot;
using domain::session::TrackedSession;

class SessionProvider {
 public:
  virtual ~SessionProvider() = default;

  // The name the composite uses in this provider's failure warning.
  virtual std::string source_name() const { return "session"; }
  // One load; the last snapshot when nothing changed.
  virtual base::Result<SharedSnapshot> load_snapshot() = 0;
  // Files that changed since the last load, as hints for the next one.
  virtual void note_refresh_paths(std::vector<std::filesystem::path> paths) { (void)paths; }
  virtual void set_recent_session_limit(std::size_t limit) { (void)limit; }
  virtual void request_repair_audit() {}
  // How often run_maintenance wants to run; absent when never.
  virtual std::optional<std::chrono::nanoseconds> maintenance_interval() const {
    return std::nullopt;
  }
  virtual base::Status run_maintenance() { return base::ok(); }
  // How long after the start of its latest load the provider wants another
  // though nothing asks for one: what time alone changes (a reply that
  // settles, a turn gone quiet) then shows at once instead of at the next
  // poll. Absent when nothing of the kind is ahead.
  virtual std::optional<std::chrono::nanoseconds> next_load_after() const { return std::nullopt; }
  // A new snapshot when something changed since the last call; null when
  // nothing did.
  virtual base::Result<SharedSnapshot> load_snapshot_if_changed() = 0;
};

// The load_snapshot of a provider that keeps its last snapshot: one
// load_snapshot_if_changed, else `last` as it stands after that call, else the
// error `no_change_message` (for example "Codex provider reported no changes
// before initial snapshot").
base::Result<SharedSnapshot> load_snapshot_or_last(SessionProvider& provider,
                                                   const SharedSnapshot& last,
                                                   std::string no_change_message);

// The delay from `load_started` to just past `instant`, zero once that has
// passed; absent without an instant. A load after the delay sees the
// instant behind it, whether what changes then counts from the instant on
// or only after it.
std::optional<std::chrono::nanoseconds> delay_past(
    const base::OffsetDateTime& load_started, const std::optional<base::OffsetDateTime>& instant);

// `from + span` without overflowing the clock: a huge span means "never".
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point from,
                                                     std::chrono::nanoseconds span);

// The least time between the end of a load and a load its provider asked
// for, so that a provider that keeps asking cannot keep its caller busy.
inline constexpr std::chrono::milliseconds kLeastWaitForAskedLoad{100};
// When the load asked for by next_load_after (`asked`) is due: that long after
// the start of the latest load, and no sooner than kLeastWaitForAskedLoad
// after its end.
std::chrono::steady_clock::time_point asked_load_due(std::chrono::steady_clock::time_point started,
                                                     std::chrono::steady_clock::time_point ended,
                                                     std::chrono::nanoseconds asked);

// Snapshot order: last_updated_at descending (as instants), then
// message_count descending, then session_id ascending byte-wise.
bool session_sorts_before(const TrackedSession& a, const TrackedSession& b);
// A stable sort in snapshot order: sessions that tie on all three keep their order.
void sort_sessions_for_snapshot(std::vector<TrackedSession>& sessions);

class CompositeSessionProvider final : public SessionProvider {
 public:
  CompositeSessionProvider() = default;
  CompositeSessionProvider(CompositeSessionProvider&&) noexcept = default;
  CompositeSessionProvider& operator=(CompositeSessionProvider&&) noexcept = default;

  // Appends a child; children are asked in the order they were added.
  CompositeSessionProvider& with_provider(std::unique_ptr<SessionProvider> provider) &;
  CompositeSessionProvider&& with_provider(std::unique_ptr<SessionProvider> provider) &&;

  std::size_t provider_count() const { return providers_.size(); }

  std::string source_name() const override { return "composite"; }
  // The merged view of the children's last snapshots, after one round of
  // asking them; fails only before any child ever produced one.
  base::Result<SharedSnapshot> load_snapshot() override;
  void note_refresh_paths(std::vector<std::filesystem::path> paths) override;
  void set_recent_session_limit(std::size_t limit) override;
  void request_repair_audit() override;
  // The shortest interval any child asks for.
  std::optional<std::chrono::nanoseconds> maintenance_interval() const override;
  // The shortest delay any child asks for.
  std::optional<std::chrono::nanoseconds> next_load_after() const override;
  // Each child's maintenance in order, stopping at the first error.
  base::Status run_maintenance() override;
  // Never fails: a failing child becomes a warning beside its last sessions.
  base::Result<SharedSnapshot> load_snapshot_if_changed() override;

 private:
  std::optional<std::chrono::nanoseconds> shortest_of_children(
      std::optional<std::chrono::nanoseconds> (SessionProvider::*span)() const) const;
  SharedSnapshot merge(const base::OffsetDateTime& generated_at,
                       std::vector<std::string> new_warnings) const;

  std::vector<std::unique_ptr<SessionProvider>> providers_;
  // One entry per child: the last snapshot it returned, null until it does.
  std::vector<SharedSnapshot> latest_;
};

}  // namespace tracking::provider
