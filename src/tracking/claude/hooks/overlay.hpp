#pragma once

// The live facts that Claude Code's hooks report about one session, kept per
// session until the Claude provider lays them over the transcript-derived
// sessions, and the store that holds them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace tracking::claude::hooks {

// An absent field means the hooks said nothing about it.
struct LiveSessionOverlay {
  // The session key; equals the store's map key. A subagent is keyed
  // "agent-<id>", as its transcript file is named.
  std::string session_id;
  std::optional<std::string> parent_session_id;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> transcript_path;
  // Title candidate from the last assistant message.
  std::optional<std::string> title;
  // Summary of the last assistant message.
  std::optional<std::string> last_message_text;
  std::optional<std::string> tool_name;
  // Short result text such as "Waiting for permission".
  std::optional<std::string> detail;
  base::OffsetDateTime updated_at;
  bool is_subagent = false;
  std::optional<domain::session::SessionMessageRole> latest_role;
  std::optional<domain::session::ConversationRunState> run_state;
  std::optional<domain::session::ConversationEventKind> recent_event;

  friend bool operator==(const LiveSessionOverlay&, const LiveSessionOverlay&) = default;
};

// How long an overlay that does not wait for the user outlives its last hook.
inline constexpr base::SignedDuration kOverlayLifetime{150, 0};
// Most overlays kept at once: any local process can post hooks with fresh
// session keys, and each would otherwise stay for good.
inline constexpr std::size_t kMaxOverlays = 1024;

class HookOverlayStore {
 public:
  // Counts the update in `generation` (always, even when nothing changes),
  // then stores it: a new session is inserted as given; for a known one the
  // optional fields the update carries replace the stored ones, and the time
  // and subagent flag are always taken from the update, older or not. Past
  // 1,024 overlays the one least recently applied goes.
  void apply(LiveSessionOverlay update);

  // Drops the overlays more than 150 s older than `now` that are not waiting
  // for the user (one exactly 150 s old, or dated after `now`, stays); counts
  // one generation when any went. Returns how many went.
  std::size_t expire(const base::OffsetDateTime& now);

  // Copies, in key order.
  std::vector<LiveSessionOverlay> snapshot() const;

  const std::map<std::string, LiveSessionOverlay>& overlays() const { return overlays_; }
  std::uint64_t generation() const { return generation_; }

 private:
  void drop_least_recently_applied();

  std::map<std::string, LiveSessionOverlay> overlays_;
  // The generation of each overlay's last update, and the keys by it.
  std::map<std::string, std::uint64_t> applied_at_;
  std::map<std::uint64_t, std::string> by_applied_at_;
  std::uint64_t generation_ = 0;
};

// Most refresh hints kept between two cycles of the provider. Any local
// process can post hooks; past this, the oldest hints go (their transcripts'
// changes still reach the provider through its folder watch).
inline constexpr std::size_t kMaxRefreshHints = 1024;

// The transcripts that hooks without live state asked to have read again, in
// arrival order, duplicates included.
class RefreshHintQueue {
 public:
  // Queues `path`; past kMaxRefreshHints the oldest hint is dropped and
  // counted.
  void push(std::filesystem::path path);
  // The queued hints; the queue is left empty.
  std::vector<std::filesystem::path> take();

  std::size_t size() const { return hints_.size(); }
  // Hints dropped for room since the queue was made.
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::deque<std::filesystem::path> hints_;
  std::uint64_t dropped_ = 0;
};

}  // namespace tracking::claude::hooks
