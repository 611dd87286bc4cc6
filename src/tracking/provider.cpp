/*
 * Shared helpers for providers live here: a load that falls back to the last snapshot, delays and
 * deadlines for asked loads clamped against clock overflow, and the snapshot sort order. The
 * composite fans each call out to its children. It keeps `providers_` and `latest_` in step, so
 * `latest_[i]` is always the last snapshot child `i` returned. `load_snapshot_if_changed` asks
 * every child once per call, turns failures into new warnings and merges only when something
 * changed. `load_snapshot` reuses it and falls back to what is kept.
 */
#include "tracking/provider.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "tracking/diagnostics.hpp"

namespace tracking::provider {

// An error from the load returns at once, so a failure never falls back to `last`. `last` is read
// only after the call, because the provider may update it during that call.
base::Result<SharedSnapshot> load_snapshot_or_last(SessionProvider& provider,
                                                   const SharedSnapshot& last,
                                                   std::string no_change_message) {
  SharedSnapshot changed = TRY(provider.load_snapshot_if_changed());
  if (changed) return changed;
  if (last) return last;
  return base::Error(std::move(no_change_message));
}

// Example: an instant 2 s after `load_started` gives 2.001 s. An instant already behind it gives
// zero.
std::optional<std::chrono::nanoseconds> delay_past(
    const base::OffsetDateTime& load_started, const std::optional<base::OffsetDateTime>& instant) {
  if (!instant) return std::nullopt;
  // A millisecond past it: rules that count from the instant and rules that
  // count only after it both have it behind them then.
  constexpr std::chrono::nanoseconds kPast = std::chrono::milliseconds(1);
  const std::chrono::nanoseconds until = (*instant - load_started).to_chrono_saturating();
  if (until < std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  // Adding 1 ms to a span within 1 ms of the maximum would overflow, so such a span is returned as
  // it is.
  if (until > std::chrono::nanoseconds::max() - kPast) return until;
  return until + kPast;
}

// A span of zero or less is due at `from` itself. Example: `from` = max − 5 s with a 10 s span
// gives `max`, which means never.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point from,
                                                     std::chrono::nanoseconds span) {
  using TimePoint = std::chrono::steady_clock::time_point;
  if (span <= std::chrono::nanoseconds::zero()) return from;
  if (span >= TimePoint::max() - from) return TimePoint::max();
  return from + std::chrono::duration_cast<TimePoint::duration>(span);
}

// Example: a load started at t, ended at t+30 ms, asked 50 ms: max(t+50 ms, t+130 ms) gives t+130
// ms. If 500 ms was asked, t+500 ms wins.
std::chrono::steady_clock::time_point asked_load_due(std::chrono::steady_clock::time_point started,
                                                     std::chrono::steady_clock::time_point ended,
                                                     std::chrono::nanoseconds asked) {
  return std::max(deadline_after(started, asked), deadline_after(ended, kLeastWaitForAskedLoad));
}

// Newest first. A strict ordering, as `std::stable_sort` requires.
bool session_sorts_before(const TrackedSession& a, const TrackedSession& b) {
  if (a.last_updated_at != b.last_updated_at) return a.last_updated_at > b.last_updated_at;
  if (a.message_count != b.message_count) return a.message_count > b.message_count;
  return a.session_id < b.session_id;
}

// Equal sessions keep their concatenation order from `merge`, which is child order.
void sort_sessions_for_snapshot(std::vector<TrackedSession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), session_sorts_before);
}

// Both vectors grow together so that their indices keep matching.
CompositeSessionProvider& CompositeSessionProvider::with_provider(
    std::unique_ptr<SessionProvider> provider) & {
  providers_.push_back(std::move(provider));
  latest_.emplace_back();
  return *this;
}

// Lets a temporary composite be built up in one chained expression and then moved out.
CompositeSessionProvider&& CompositeSessionProvider::with_provider(
    std::unique_ptr<SessionProvider> provider) && {
  with_provider(std::move(provider));
  return std::move(*this);
}

// After one round of asking, an unchanged state is served from `latest_`. One child's snapshot is
// passed through as it is, and `any` guarantees it is non-null. Several children are merged again
// with the current time and no new warnings, so warnings from earlier failures are not repeated.
base::Result<SharedSnapshot> CompositeSessionProvider::load_snapshot() {
  SharedSnapshot changed = TRY(load_snapshot_if_changed());
  if (changed) return changed;
  bool any =
      std::any_of(latest_.begin(), latest_.end(), [](const auto& s) { return s != nullptr; });
  if (!any) return base::Error("composite provider reported no changes before initial snapshot");
  if (latest_.size() == 1) return latest_.front();
  return merge(base::OffsetDateTime::now_utc(), {});
}

void CompositeSessionProvider::note_refresh_paths(std::vector<std::filesystem::path> paths) {
  // `paths` is an lvalue passed to a by-value parameter, so each child gets its own copy.
  for (auto& child : providers_) child->note_refresh_paths(paths);
}

void CompositeSessionProvider::set_recent_session_limit(std::size_t limit) {
  for (auto& child : providers_) child->set_recent_session_limit(limit);
}

void CompositeSessionProvider::request_repair_audit() {
  for (auto& child : providers_) child->request_repair_audit();
}

std::optional<std::chrono::nanoseconds> CompositeSessionProvider::maintenance_interval() const {
  return shortest_of_children(&SessionProvider::maintenance_interval);
}

std::optional<std::chrono::nanoseconds> CompositeSessionProvider::next_load_after() const {
  return shortest_of_children(&SessionProvider::next_load_after);
}

// Children that answer absent are skipped, and the result is absent only when all of them do.
// Example: 5 s, absent, 2 s gives 2 s.
std::optional<std::chrono::nanoseconds> CompositeSessionProvider::shortest_of_children(
    std::optional<std::chrono::nanoseconds> (SessionProvider::*span)() const) const {
  std::optional<std::chrono::nanoseconds> shortest;
  for (const auto& child : providers_) {
    // The call through the member pointer dispatches virtually to each child's override.
    auto asked = ((*child).*span)();
    if (asked && (!shortest || *asked < *shortest)) shortest = asked;
  }
  return shortest;
}

base::Status CompositeSessionProvider::run_maintenance() {
  for (auto& child : providers_) TRY_STATUS(child->run_maintenance());
  return base::ok();
}

base::Result<SharedSnapshot> CompositeSessionProvider::load_snapshot_if_changed() {
  // The time is taken before any child is asked, so it marks the start of this round.
  base::OffsetDateTime generated_at = base::OffsetDateTime::now_utc();
  std::vector<std::string> new_warnings;
  bool changed = false;
  for (std::size_t i = 0; i < providers_.size(); ++i) {
    auto loaded = providers_[i]->load_snapshot_if_changed();
    // A failing child leaves `latest_[i]` untouched.
    if (!loaded) {
      // The child's last sessions stay in the merge; only the warning is new.
      std::string warning = fmt::format("{} provider refresh failed: {:#}",
                                        providers_[i]->source_name(), loaded.error());
      diagnostics::backend_trace("provider", warning);
      new_warnings.push_back(std::move(warning));
      changed = true;
    } else if (*loaded) {
      latest_[i] = std::move(*loaded);
      changed = true;
    }
  }
  // Null when no child changed and none failed.
  if (!changed) return SharedSnapshot{};
  // With one child and no new warning, its snapshot pointer is returned without copying or
  // re-sorting.
  if (providers_.size() == 1 && new_warnings.empty() && latest_.front()) return latest_.front();
  return merge(generated_at, std::move(new_warnings));
}

// Two passes over `latest_`: the first counts sessions and warnings so each vector is reserved
// once, and the second copies them. New warnings come first, then each child's warnings in child
// order.
SharedSnapshot CompositeSessionProvider::merge(const base::OffsetDateTime& generated_at,
                                               std::vector<std::string> new_warnings) const {
  ProviderSnapshot merged;
  merged.generated_at = generated_at;
  std::size_t session_count = 0;
  std::size_t warning_count = new_warnings.size();
  for (const auto& snapshot : latest_) {
    if (!snapshot) continue;
    session_count += snapshot->sessions.size();
    warning_count += snapshot->warnings.size();
  }
  merged.sessions.reserve(session_count);
  merged.warnings = std::move(new_warnings);
  merged.warnings.reserve(warning_count);
  for (const auto& snapshot : latest_) {
    if (!snapshot) continue;
    merged.sessions.insert(merged.sessions.end(), snapshot->sessions.begin(),
                           snapshot->sessions.end());
    merged.warnings.insert(merged.warnings.end(), snapshot->warnings.begin(),
                           snapshot->warnings.end());
  }
  sort_sessions_for_snapshot(merged.sessions);
  return std::make_shared<const ProviderSnapshot>(std::move(merged));
}

}  // namespace tracking::provider
