#pragma once

// Conversations as the user sees them: the sessions of a snapshot grouped by
// their parent links (a resumed or continued session, the subagents a session
// spawned), each group with a stable text key, the session that represents
// it, its summed counters and its most urgent status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace domain::conversation {

using session::ConversationEventKind;
using session::ConversationRunState;
using session::SessionBackend;
using session::TrackedSession;

// "{backend}:lineage:{root id}", or for sessions whose parent links form a
// cycle "{backend}:semantic:{kind}:{folder}:{normalized title}".
using ConversationKey = std::string;

// Sessions by id, pointing into a session list that outlives the map.
using SessionIndex = std::unordered_map<std::string_view, const TrackedSession*>;

struct ConversationGroup {
  ConversationKey key;
  std::string representative_session_id;
  std::vector<std::string> member_session_ids;  // ascending byte-wise
  std::string project;
  std::string title;
  std::string last_message_digest;
  base::OffsetDateTime latest_activity_at;
  // The members' activity-cursor counters, summed.
  std::uint64_t line_count = 0;
  std::uint64_t event_count = 0;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t assistant_message_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t edit_file_call_count = 0;
  std::uint64_t blocked_count = 0;
  // The conversation's tokens as the user is shown them: the members' summed
  // (a subagent's tokens count towards the conversation that spawned it).
  std::uint64_t total_tokens = 0;
  // The lineage root; may name a session outside the snapshot.
  std::optional<std::string> root_session_id;
  SessionBackend backend = SessionBackend::Claude;
  bool has_running_process = false;
  bool is_visible_candidate = false;
  ConversationRunState status_run_state = ConversationRunState::Waiting;
  ConversationEventKind status_event = ConversationEventKind::Idle;

  friend bool operator==(const ConversationGroup&, const ConversationGroup&) = default;
};

struct ConversationCatalog {
  // Newest activity first, then by key.
  std::vector<ConversationGroup> groups;
  // One entry per session id.
  std::unordered_map<std::string, ConversationKey> session_to_key;
};

// "claude" or "codex".
std::string_view backend_key_name(SessionBackend backend);

// The title as it takes part in a semantic key: white-space runs collapsed to
// single spaces, trimmed, ASCII lower-cased; "(untitled)" when blank.
std::string normalize_title_for_key(std::string_view title);

// Follows parent links from `session_id` to the root of its lineage. A root
// session stops the walk at its parent when the parent was still active more
// than two minutes after the session began on its own. Absent when the links
// form a cycle; a parent missing from `sessions` is returned as the root.
std::optional<std::string> resolve_root_session_id(std::string_view session_id,
                                                   const SessionIndex& sessions);

// Every session id mapped to its lineage root (its own id when the links form
// a cycle).
std::unordered_map<std::string, std::string> conversation_lineage_roots(
    const std::vector<TrackedSession>& sessions);

// The group with `key`; none when the catalog has none.
const ConversationGroup* find_group(const ConversationCatalog& catalog, std::string_view key);

// Pure: the same sessions in the same order always give the same catalog.
ConversationCatalog build_conversation_catalog(const std::vector<TrackedSession>& sessions);

}  // namespace domain::conversation
