#pragma once

// What the Codex app-server has announced about its threads while the
// program runs: one short-lived overlay per thread, the rollout paths the
// sessions watcher saw change, a generation that moves whenever the live
// state changes, and the refresher through which a notification asks the
// snapshot worker for a new cycle. Copies of a CodexLiveRuntime share one
// state: the app-server client's reader thread feeds it, the sessions
// watcher adds paths and the provider reads it on the worker thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/date_time.hpp"
#include "base/json/value.hpp"
#include "domain/session.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::codex {

// The live facts of one thread; also the update one notification makes. An
// absent field means nothing is known (or, in an update, nothing was said).
struct CodexLiveOverlay {
  std::string thread_id;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> context_tokens;
  std::optional<std::string> parent_thread_id;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> transcript_path;
  // A title candidate, cleaned only when it is used.
  std::optional<std::string> title;
  std::optional<std::string> last_message;
  std::optional<std::string> tool_name;
  std::optional<std::string> detail;
  std::optional<base::OffsetDateTime> created_at;
  std::optional<base::OffsetDateTime> updated_at;
  std::optional<domain::session::SessionKind> kind;
  std::optional<domain::session::SessionMessageRole> latest_role;
  std::optional<domain::session::ConversationRunState> run_state;
  std::optional<domain::session::ConversationEventKind> event_kind;

  friend bool operator==(const CodexLiveOverlay&, const CodexLiveOverlay&) = default;
};

// How long an overlay outlives its last notification.
inline constexpr base::SignedDuration kLiveOverlayLifetime{150, 0};
// Overlays kept at most; a new thread beyond it drops the least recently
// updated one.
inline constexpr std::size_t kLiveOverlayLimit = 256;

// The update one app-server message makes, or nothing for a message that
// says nothing usable about a thread.
std::optional<CodexLiveOverlay> overlay_update_of(const base::json::OwnedValue& message,
                                                  const base::OffsetDateTime& now);

class CodexLiveOverlayStore {
 public:
  // Stores `update`: a new thread is inserted as given (dropping the least
  // recently updated overlay when the store is full); for a known one each
  // field the update carries replaces the stored one. True when a field was
  // absent or differed; a renewed `updated_at` alone is no change.
  bool apply(CodexLiveOverlay update);

  // Drops the overlays without `updated_at` or more than 150 s older than
  // `now` (exactly 150 s stays), then copies the rest.
  std::vector<CodexLiveOverlay> expire_and_copy(const base::OffsetDateTime& now);

  // Drops the overlays of threads not in `known`.
  void keep_only(const std::unordered_set<std::string>& known);

  const std::unordered_map<std::string, CodexLiveOverlay>& overlays() const { return overlays_; }
  // Overlays dropped so far to stay within kLiveOverlayLimit.
  std::uint64_t dropped_over_limit() const { return dropped_over_limit_; }

 private:
  std::unordered_map<std::string, CodexLiveOverlay> overlays_;
  std::uint64_t dropped_over_limit_ = 0;
};

// What the live runtime let go of, counted since it was made.
struct CodexLiveDropCounts {
  // Notifications about a thread the program does not know.
  std::uint64_t unknown_thread_notifications = 0;
  // Overlays dropped to stay within kLiveOverlayLimit.
  std::uint64_t overlays_over_limit = 0;

  friend bool operator==(const CodexLiveDropCounts&, const CodexLiveDropCounts&) = default;
};

// Whether a thread status asks for a new cycle at once: waiting on the user
// or on an approval, or anything but "active" (a missing status included).
bool status_forces_refresh(const base::json::OwnedValue* status);
// Whether an item's "type" is "userMessage".
bool item_is_user_message(const base::json::OwnedValue* item);
// Whether a message asks for a new cycle at once, read from the raw message
// so that one whose params do not decode still counts.
bool notification_forces_refresh(const base::json::OwnedValue& message);

class CodexLiveRuntime {
 public:
  // No overlays, no refresher, no changed paths, generation 0.
  CodexLiveRuntime();

  // Replaces any earlier refresher. Until one is set, notifications still
  // move the generation but call nothing.
  void set_refresher(snapshot_store::SnapshotRefresher refresher) const;

  // Rollout paths the sessions watcher saw change, in arrival order,
  // duplicates kept.
  void note_filesystem_change(std::vector<std::filesystem::path> paths) const;
  std::vector<std::filesystem::path> take_changed_transcript_paths() const;

  // Expires old overlays, then copies the rest (in no particular order).
  // Expiry does not move the generation.
  std::vector<CodexLiveOverlay> live_overlays(const base::OffsetDateTime& now) const;

  // Moves whenever a notification changed an overlay or forced a refresh.
  std::uint64_t generation() const;

  // The threads live state is kept for: those the provider knows from the
  // rollouts and the app-server's lists. Overlays of other threads go, and
  // notifications about them are counted and otherwise ignored, so that an
  // app-server inventing threads costs neither memory nor cycles. Until
  // the first call no thread is known.
  void set_known_thread_ids(std::unordered_set<std::string> known) const;

  // Applies one app-server message; on a change or a forced refresh, moves
  // the generation and asks the refresher for a plain refresh, unless a
  // refresh asked for earlier has not been acknowledged yet. Called on the
  // client's reader thread.
  void apply_notification(const base::json::OwnedValue& message,
                          const base::OffsetDateTime& now) const;
  // Called by the provider before it reads the generation: the next change
  // asks for a refresh again. A burst of notifications thus queues one
  // refresh per cycle, not one each.
  void acknowledge_refresh() const;

  CodexLiveDropCounts drop_counts() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace tracking::codex
