/*
 * Holds live state built from app-server notifications. CodexLiveOverlayStore merges per-thread
 * overlays, caps their number and expires stale ones. Every copy of a CodexLiveRuntime shares one
 * Inner holding the store, the known thread ids, a queue of changed transcript paths and a
 * refresher. apply_notification drops messages about unknown threads and merges the rest; on a
 * change or a forcing message it bumps the generation and calls the refresher once, until
 * acknowledge_refresh clears the request. Each piece of shared state has its own mutex, while the
 * generation and the refresh request are atomics.
 */
#include "tracking/codex/live.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "tracking/diagnostics.hpp"

namespace tracking::codex {
namespace {

// Replaces `stored` with `update` when given; true when that changed it.
template <class T, class Same>
bool take_field(std::optional<T>& stored, std::optional<T>& update, Same same) {
  // A missing update leaves the stored value alone and is no change. A given update is moved from,
  // so the caller must not read its value afterwards.
  if (!update) return false;
  // An empty stored value always counts as changed.
  const bool changed = !stored || !same(*stored, *update);
  stored = std::move(update);
  return changed;
}

template <class T>
bool take_field(std::optional<T>& stored, std::optional<T>& update) {
  // Plain equality decides a change unless the caller passes its own comparison.
  return take_field(stored, update, [](const T& a, const T& b) { return a == b; });
}

// The thread a message names in `params.threadId`, read before the message
// is, so that a flood about unknown threads costs one look-up each. Every
// reading of such a message names that thread, whether it reads or not.
// "thread/started" names its thread inside its record (or, when that does
// not read, by `params.threadId`), and params given as an array name it by
// position: those are left to the full reading.
const std::string* thread_named_up_front(const base::json::OwnedValue& message) {
  // A message without a string method, or one whose method is "thread/started", gives nothing here
  // and is left to the full reading.
  const auto* method = message.find("method");
  if (method == nullptr || method->as_string() == nullptr ||
      *method->as_string() == "thread/started") {
    return nullptr;
  }
  const auto* params = message.find("params");
  // Only object params are looked at here; params given as an array leave the thread to the full
  // reading.
  if (params == nullptr || params->as_object() == nullptr) return nullptr;
  const auto* thread_id = params->find("threadId");
  return thread_id ? thread_id->as_string() : nullptr;
}

}  // namespace

bool CodexLiveOverlayStore::apply(CodexLiveOverlay update) {
  auto found = overlays_.find(update.thread_id);
  if (found == overlays_.end()) {
    // A new thread at the limit first evicts the overlay with the earliest updated_at and counts
    // the eviction. A new thread always counts as a change.
    if (overlays_.size() >= kLiveOverlayLimit) {
      // An overlay without a time counts as the oldest.
      const auto oldest =
          std::min_element(overlays_.begin(), overlays_.end(), [](const auto& a, const auto& b) {
            if (!a.second.updated_at || !b.second.updated_at) return !a.second.updated_at;
            return *a.second.updated_at < *b.second.updated_at;
          });
      // The erase comes before the insert, so the store does not grow past the limit.
      overlays_.erase(oldest);
      ++dropped_over_limit_;
    }
    // The key is copied before update is moved into the map, because that move would empty
    // update.thread_id.
    std::string key = update.thread_id;
    overlays_.emplace(std::move(key), std::move(update));
    return true;
  }
  CodexLiveOverlay& stored = found->second;
  bool changed = false;
  // Each field the update gives replaces the stored one, and fields it leaves empty keep their
  // stored values.
  changed |= take_field(stored.kind, update.kind);
  changed |= take_field(stored.parent_thread_id, update.parent_thread_id);
  changed |= take_field(stored.cwd, update.cwd);
  changed |= take_field(stored.transcript_path, update.transcript_path);
  changed |= take_field(stored.title, update.title);
  changed |= take_field(stored.run_state, update.run_state);
  changed |= take_field(stored.event_kind, update.event_kind);
  changed |= take_field(stored.latest_role, update.latest_role);
  changed |= take_field(stored.last_message, update.last_message);
  changed |= take_field(stored.tool_name, update.tool_name);
  changed |= take_field(stored.detail, update.detail);
  changed |= take_field(stored.total_tokens, update.total_tokens);
  changed |= take_field(stored.context_tokens, update.context_tokens);
  // Instants compare across offsets (the equality of OffsetDateTime ignores
  // the offset).
  changed |= take_field(stored.created_at, update.created_at);
  // updated_at is refreshed without counting as a change, so an update that only moves the time
  // reports no change.
  if (update.updated_at) stored.updated_at = update.updated_at;
  return changed;
}

std::vector<CodexLiveOverlay> CodexLiveOverlayStore::expire_and_copy(
    const base::OffsetDateTime& now) {
  // When now minus the lifetime cannot be formed, only overlays without a time are removed.
  const auto oldest_kept = now.checked_sub(kLiveOverlayLifetime);
  std::erase_if(overlays_, [&](const auto& entry) {
    const auto& updated_at = entry.second.updated_at;
    // An overlay without updated_at never survives an expiry, while one exactly at the cut-off
    // stays.
    return !updated_at || (oldest_kept && *updated_at < *oldest_kept);
  });
  std::vector<CodexLiveOverlay> copies;
  copies.reserve(overlays_.size());
  for (const auto& [thread_id, overlay] : overlays_) copies.push_back(overlay);
  return copies;
}

void CodexLiveOverlayStore::keep_only(const std::unordered_set<std::string>& known) {
  std::erase_if(overlays_, [&](const auto& entry) { return !known.contains(entry.first); });
}

struct CodexLiveRuntime::Inner {
  std::mutex store_lock;
  CodexLiveOverlayStore store;
  std::unordered_set<std::string> known_thread_ids;
  std::uint64_t unknown_thread_notifications = 0;
  // Set while a refresh has been asked for and not yet acknowledged, so repeated changes call the
  // refresher only once.
  std::atomic<bool> refresh_asked{false};

  std::mutex refresher_lock;
  std::optional<snapshot_store::SnapshotRefresher> refresher;

  std::mutex changed_paths_lock;
  std::vector<std::filesystem::path> changed_transcript_paths;

  // Rises by one for each notification that changed an overlay or forces a refresh.
  std::atomic<std::uint64_t> generation{0};
};

CodexLiveRuntime::CodexLiveRuntime() : inner_(std::make_shared<Inner>()) {}

void CodexLiveRuntime::set_refresher(snapshot_store::SnapshotRefresher refresher) const {
  std::optional<snapshot_store::SnapshotRefresher> previous(std::move(refresher));
  {
    std::lock_guard lock(inner_->refresher_lock);
    // The swap leaves the old refresher in previous, which is destroyed when the function returns,
    // after the lock is released.
    std::swap(inner_->refresher, previous);
  }
  // The earlier refresher is released outside the lock.
}

void CodexLiveRuntime::note_filesystem_change(std::vector<std::filesystem::path> paths) const {
  std::lock_guard lock(inner_->changed_paths_lock);
  auto& queue = inner_->changed_transcript_paths;
  // Paths are appended in arrival order and may repeat; take_changed_transcript_paths hands them
  // all over and leaves the queue empty.
  queue.insert(queue.end(), std::make_move_iterator(paths.begin()),
               std::make_move_iterator(paths.end()));
}

std::vector<std::filesystem::path> CodexLiveRuntime::take_changed_transcript_paths() const {
  std::lock_guard lock(inner_->changed_paths_lock);
  return std::exchange(inner_->changed_transcript_paths, {});
}

std::vector<CodexLiveOverlay> CodexLiveRuntime::live_overlays(
    const base::OffsetDateTime& now) const {
  std::lock_guard lock(inner_->store_lock);
  // Reading the overlays also expires the stale ones, so this call changes the store.
  return inner_->store.expire_and_copy(now);
}

std::uint64_t CodexLiveRuntime::generation() const { return inner_->generation.load(); }

void CodexLiveRuntime::set_known_thread_ids(std::unordered_set<std::string> known) const {
  std::lock_guard lock(inner_->store_lock);
  inner_->known_thread_ids = std::move(known);
  // Replacing the known set also drops the overlays of threads no longer in it, under the lock
  // that notifications use.
  inner_->store.keep_only(inner_->known_thread_ids);
}

void CodexLiveRuntime::acknowledge_refresh() const { inner_->refresh_asked.store(false); }

CodexLiveDropCounts CodexLiveRuntime::drop_counts() const {
  std::lock_guard lock(inner_->store_lock);
  return CodexLiveDropCounts{inner_->unknown_thread_notifications,
                             inner_->store.dropped_over_limit()};
}

void CodexLiveRuntime::apply_notification(const base::json::OwnedValue& message,
                                          const base::OffsetDateTime& now) const {
  // A thread named up front that is not known is counted and dropped before the message is read at
  // all.
  if (const std::string* up_front = thread_named_up_front(message)) {
    std::lock_guard lock(inner_->store_lock);
    if (!inner_->known_thread_ids.contains(*up_front)) {
      ++inner_->unknown_thread_notifications;
      return;
    }
  }
  const bool forced = notification_forces_refresh(message);
  std::optional<CodexLiveOverlay> update = overlay_update_of(message, now);
  // A message that does not read may still name its thread.
  std::optional<std::string> named;
  if (update) {
    // The thread id is copied here, before the update is moved into the store below.
    named = update->thread_id;
  } else if (const auto* params = message.find("params")) {
    const auto* thread_id = params->find("threadId");
    if (thread_id && thread_id->as_string()) named = *thread_id->as_string();
  }
  bool changed = false;
  {
    std::lock_guard lock(inner_->store_lock);
    // The known check runs again under the lock, since the up-front name may be absent and the
    // known set may have changed since the first look.
    if (named && !inner_->known_thread_ids.contains(*named)) {
      ++inner_->unknown_thread_notifications;
      return;
    }
    if (update) changed = inner_->store.apply(std::move(*update));
  }
  // A merge that changed nothing, in a message that forces no refresh, ends here without touching
  // the generation.
  if (!forced && !changed) return;
  inner_->generation.fetch_add(1);
  diagnostics::backend_trace_lazy(diagnostics::kTagProvider, [&] {
    const std::string* method = nullptr;
    if (const auto* found = message.find("method")) method = found->as_string();
    return "codex live notification: " + (method ? *method : std::string());
  });
  // The generation moved first: a provider that acknowledged before this
  // point reads it; one that acknowledges after gets this refresh.
  if (inner_->refresh_asked.exchange(true)) return;
  std::lock_guard lock(inner_->refresher_lock);
  // The refresher runs while refresher_lock is held, so set_refresher waits for a call in progress
  // to finish.
  if (inner_->refresher) (*inner_->refresher)(snapshot_store::Refresh{});
}

}  // namespace tracking::codex
