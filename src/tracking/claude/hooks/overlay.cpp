/*
 * Keeps one overlay per session key and two mirror maps that order the keys by the generation of
 * their last apply, so the least recently applied key is always at the front of by_applied_at_.
 * apply, expire and drop_least_recently_applied change all three maps together. That keeps each
 * key in every map once. generation_ grows on each apply and on each expiry that removes
 * something, so readers can tell the store changed. RefreshHintQueue is a bounded queue of
 * transcript paths that take drains whole.
 */
#include "tracking/claude/hooks/overlay.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "tracking/diagnostics.hpp"

namespace tracking::claude::hooks {
namespace {

template <class T>
void take_if_present(std::optional<T>& field, std::optional<T>& update) {
  if (update) field = std::move(update);
}

}  // namespace

void HookOverlayStore::apply(LiveSessionOverlay update) {
  // Bumping first gives every apply a distinct stamp, so by_applied_at_ never has two keys under
  // one generation.
  ++generation_;
  auto [applied, fresh] = applied_at_.try_emplace(update.session_id, generation_);
  // For a known key the old stamp is swapped for the new one, and its entry in by_applied_at_ is
  // erased so the key is not listed twice.
  if (!fresh) by_applied_at_.erase(std::exchange(applied->second, generation_));
  by_applied_at_.emplace(generation_, update.session_id);
  auto found = overlays_.find(update.session_id);
  if (found == overlays_.end()) {
    // The key is copied because `update` is moved in the same call; taking both from `update`
    // would depend on argument evaluation order.
    std::string key = update.session_id;
    overlays_.emplace(std::move(key), std::move(update));
    // The new key holds the highest generation, so with 1,025 overlays the dropped one is always
    // another, older key.
    if (overlays_.size() > kMaxOverlays) drop_least_recently_applied();
    return;
  }
  LiveSessionOverlay& overlay = found->second;
  take_if_present(overlay.parent_session_id, update.parent_session_id);
  take_if_present(overlay.cwd, update.cwd);
  take_if_present(overlay.transcript_path, update.transcript_path);
  take_if_present(overlay.title, update.title);
  take_if_present(overlay.last_message_text, update.last_message_text);
  take_if_present(overlay.tool_name, update.tool_name);
  take_if_present(overlay.detail, update.detail);
  take_if_present(overlay.run_state, update.run_state);
  take_if_present(overlay.recent_event, update.recent_event);
  take_if_present(overlay.latest_role, update.latest_role);
  // The time is taken even when it is earlier than the stored one.
  overlay.updated_at = update.updated_at;
  overlay.is_subagent = update.is_subagent;
}

std::size_t HookOverlayStore::expire(const base::OffsetDateTime& now) {
  std::size_t removed = 0;
  for (auto it = overlays_.begin(); it != overlays_.end();) {
    const LiveSessionOverlay& overlay = it->second;
    const bool waits_for_user =
        overlay.run_state == domain::session::ConversationRunState::NeedingUser;
    // The comparison is strict, and a negative age never passes it. Overlays waiting for the user
    // are never dropped here, however old.
    if (!waits_for_user && (now - overlay.updated_at) > kOverlayLifetime) {
      if (auto applied = applied_at_.find(it->first); applied != applied_at_.end()) {
        by_applied_at_.erase(applied->second);
        applied_at_.erase(applied);
      }
      it = overlays_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  // Several removals in one call count as a single generation.
  if (removed > 0) ++generation_;
  return removed;
}

void HookOverlayStore::drop_least_recently_applied() {
  // This needs a non-empty store, which holds because it runs only right after an insert.
  const auto oldest = by_applied_at_.begin();
  // The key is copied because erasing `oldest` destroys the string it points to.
  const std::string key = oldest->second;
  by_applied_at_.erase(oldest);
  applied_at_.erase(key);
  overlays_.erase(key);
  diagnostics::backend_trace_lazy("hooks", [&] {
    return fmt::format(
        "live overlay store full ({} overlays): dropped the least recently updated {}",
        kMaxOverlays, key);
  });
}

std::vector<LiveSessionOverlay> HookOverlayStore::snapshot() const {
  std::vector<LiveSessionOverlay> copies;
  copies.reserve(overlays_.size());
  for (const auto& [key, overlay] : overlays_) copies.push_back(overlay);
  return copies;
}

void RefreshHintQueue::push(std::filesystem::path path) {
  hints_.push_back(std::move(path));
  // With 1,024 hints everything stays; the 1,025th push drops the oldest.
  if (hints_.size() <= kMaxRefreshHints) return;
  hints_.pop_front();
  ++dropped_;
  diagnostics::backend_trace_lazy("hooks", [&] {
    return fmt::format("refresh hint queue full ({} hints): dropped the oldest, {} dropped so far",
                       kMaxRefreshHints, dropped_);
  });
}

std::vector<std::filesystem::path> RefreshHintQueue::take() {
  // Exchanging with an empty deque leaves the queue empty before the paths are moved out.
  std::deque<std::filesystem::path> queued = std::exchange(hints_, {});
  return std::vector<std::filesystem::path>(std::make_move_iterator(queued.begin()),
                                            std::make_move_iterator(queued.end()));
}

}  // namespace tracking::claude::hooks
