/*
 * Groups a snapshot's tracked sessions into conversations. Each session walks its parent links
 * through an id-to-session index to a lineage root, and its key is built from that root, or from a
 * semantic key when the walk meets a cycle. build_conversation_catalog gathers members under each
 * key in order of first appearance. build_group then picks a representative, sums the members'
 * counters without wrapping and takes the status from the most urgent member. Members point into
 * the caller's session vector, so that vector must outlive every index and member built from it.
 */
#include "domain/conversation.hpp"

#include <algorithm>
#include <chrono>
#include <compare>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace domain::conversation {

namespace {

using session::SessionKind;

// A continuation whose parent was still active longer than this after the
// continuation began ran beside it, so it starts a conversation of its own.
constexpr std::chrono::seconds kSideBySideWindow{120};

// Newest activity, then more messages, then the greater id.
std::strong_ordering session_recency(const TrackedSession& a, const TrackedSession& b) {
  // Compares activity time first, then message count, then id bytes; each step falls through only
  // on equality.
  if (auto order = a.last_updated_at <=> b.last_updated_at; order != 0) return order;
  if (auto order = a.message_count <=> b.message_count; order != 0) return order;
  // compare returns an int, and comparing it with 0 turns it into a strong ordering.
  return a.session_id.compare(b.session_id) <=> 0;
}

// The session points into the caller's vector; lineage_root is absent when the session's parent
// links cycle.
struct Member {
  const TrackedSession* session;
  std::optional<std::string> lineage_root;
};

// The latest member satisfying `accept`; of equals, the one later in the list.
template <class Accept>
const Member* latest_member(const std::vector<Member>& members, Accept accept) {
  // Stays null when no member is accepted, so callers must check before dereferencing.
  const Member* best = nullptr;
  for (const Member& member : members) {
    if (!accept(*member.session)) continue;
    if (best == nullptr || session_recency(*member.session, *best->session) >= 0) best = &member;
  }
  return best;
}

// Pins at the maximum instead of wrapping. For example, a = max - 5 and b = 10 gives max, because
// 10 > 5.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The folder is the working directory decoded lossily when one is known, and otherwise the project
// name. The title is normalized, so spacing or case differences still land on the same key.
ConversationKey semantic_key(const TrackedSession& session) {
  std::string folder =
      session.cwd ? base::text::decode_utf8_lossy(session.cwd->native()) : session.project;
  return fmt::format("{}:semantic:{}:{}:{}", backend_key_name(session.backend),
                     session::variant_name(session.kind), folder,
                     normalize_title_for_key(session.title));
}

// The status comes from the first tier that has a member: needing the user, interrupted, running,
// a blocked event, then a working event (thinking, tool call or file edit). The latest member by
// recency wins within a tier.
const Member& status_member(const std::vector<Member>& members) {
  auto with_state = [&](ConversationRunState state) {
    return latest_member(members,
                         [state](const TrackedSession& s) { return s.run_state == state; });
  };
  if (auto* m = with_state(ConversationRunState::NeedingUser)) return *m;
  if (auto* m = with_state(ConversationRunState::Interrupted)) return *m;
  if (auto* m = with_state(ConversationRunState::Running)) return *m;
  if (auto* m = latest_member(members, [](const TrackedSession& s) {
        return s.recent_event == ConversationEventKind::Blocked;
      })) {
    return *m;
  }
  if (auto* m = latest_member(members, [](const TrackedSession& s) {
        return s.recent_event == ConversationEventKind::Thinking ||
               s.recent_event == ConversationEventKind::ToolCall ||
               s.recent_event == ConversationEventKind::EditFileCall;
      })) {
    return *m;
  }
  // Every group in build_conversation_catalog gets a member when it is created, so this catch-all
  // always finds one.
  return *latest_member(members, [](const TrackedSession&) { return true; });
}

// The representative is the latest visible root, or failing that the latest root, or failing that
// the latest member of any kind. Identity fields are copied from it, while the counters cover
// every member.
ConversationGroup build_group(ConversationKey key, const std::vector<Member>& members) {
  const Member* representative = latest_member(members, [](const TrackedSession& s) {
    return s.kind == SessionKind::Root && s.is_visible_candidate;
  });
  if (representative == nullptr) {
    representative =
        latest_member(members, [](const TrackedSession& s) { return s.kind == SessionKind::Root; });
  }
  if (representative == nullptr) {
    representative = latest_member(members, [](const TrackedSession&) { return true; });
  }
  const TrackedSession& rep = *representative->session;

  ConversationGroup group;
  group.key = std::move(key);
  group.representative_session_id = rep.session_id;
  group.project = rep.project;
  group.title = rep.title;
  group.last_message_digest = rep.activity_cursor.last_message_digest;
  group.backend = rep.backend;
  // This is false whenever the representative came from a fallback tier.
  group.is_visible_candidate = rep.kind == SessionKind::Root && rep.is_visible_candidate;

  group.member_session_ids.reserve(members.size());
  // Seeded from the first member, so the max needs no lowest-possible timestamp.
  group.latest_activity_at = members.front().session->last_updated_at;
  for (const Member& member : members) {
    const TrackedSession& s = *member.session;
    group.member_session_ids.push_back(s.session_id);
    group.latest_activity_at = std::max(group.latest_activity_at, s.last_updated_at);
    const auto& cursor = s.activity_cursor;
    group.line_count = saturating_add(group.line_count, cursor.line_count);
    group.event_count = saturating_add(group.event_count, cursor.event_count);
    group.message_count = saturating_add(group.message_count, cursor.message_count);
    group.user_message_count = saturating_add(group.user_message_count, cursor.user_message_count);
    group.assistant_message_count =
        saturating_add(group.assistant_message_count, cursor.assistant_message_count);
    group.tool_call_count = saturating_add(group.tool_call_count, cursor.tool_call_count);
    group.edit_file_call_count =
        saturating_add(group.edit_file_call_count, cursor.edit_file_call_count);
    group.blocked_count = saturating_add(group.blocked_count, cursor.blocked_count);
    group.total_tokens = saturating_add(group.total_tokens, s.total_tokens);
    group.has_running_process = group.has_running_process || s.has_running_process;
  }
  // Sorting makes the id list independent of the input order.
  std::sort(group.member_session_ids.begin(), group.member_session_ids.end());

  // A cycle leaves the representative without a lineage root; the first Root-kind member in list
  // order stands in, and with none the field stays empty.
  if (representative->lineage_root) {
    group.root_session_id = representative->lineage_root;
  } else {
    for (const Member& member : members) {
      if (member.session->kind == SessionKind::Root) {
        group.root_session_id = member.session->session_id;
        break;
      }
    }
  }

  // The status member is chosen independently and can differ from the representative.
  const TrackedSession& status = *status_member(members).session;
  group.status_run_state = status.run_state;
  group.status_event = status.recent_event;
  return group;
}

// Lineages are short (a root, its continuations and their subagents), so a
// plain list is the cheap common case; a set takes over for long chains.
class VisitedIds {
 public:
  // False when `id` was already visited.
  bool insert(std::string_view id) {
    // Once the set holds ids, every lookup goes to it and the list is left as it was.
    if (!large_.empty()) return large_.insert(id).second;
    if (std::find(small_.begin(), small_.end(), id) != small_.end()) return false;
    if (small_.size() < kSmall) {
      small_.push_back(id);
    } else {
      // The 17th distinct id moves all sixteen list entries into the set together with itself.
      large_.insert(small_.begin(), small_.end());
      large_.insert(id);
    }
    return true;
  }

 private:
  static constexpr std::size_t kSmall = 16;
  std::vector<std::string_view> small_;
  std::unordered_set<std::string_view> large_;
};

// Keys are views into each session's own id. With a duplicate id, the later session wins.
SessionIndex index_sessions(const std::vector<TrackedSession>& sessions) {
  SessionIndex index;
  index.reserve(sessions.size());
  for (const TrackedSession& session : sessions) index[session.session_id] = &session;
  return index;
}

}  // namespace

// A linear scan of the groups.
const ConversationGroup* find_group(const ConversationCatalog& catalog, std::string_view key) {
  for (const ConversationGroup& group : catalog.groups) {
    if (group.key == key) return &group;
  }
  return nullptr;
}

std::string_view backend_key_name(SessionBackend backend) {
  // Every backend other than Codex maps to "claude".
  return backend == SessionBackend::Codex ? "codex" : "claude";
}

// Example: "  Fix   Bug\n" is split into "Fix" and "Bug", joined as "Fix Bug" and lower-cased to
// "fix bug".
std::string normalize_title_for_key(std::string_view title) {
  std::string joined;
  for (std::string_view piece : base::text::split_white_space(title)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  std::string normalized = base::text::to_ascii_lower(base::text::trim(joined));
  if (normalized.empty()) return "(untitled)";
  return normalized;
}

// A start id missing from the index is returned as its own root. The walk also stops at a
// continuation (not a subagent) whose parent was updated more than 120 s after the continuation's
// first own activity. For example, first activity at t and parent update at t+180 s makes the
// continuation its own root.
std::optional<std::string> resolve_root_session_id(std::string_view session_id,
                                                   const SessionIndex& sessions) {
  std::string_view current = session_id;
  VisitedIds visited;
  while (true) {
    // Meeting an id a second time means the links loop, so no root exists.
    if (!visited.insert(current)) return std::nullopt;
    auto found = sessions.find(current);
    if (found == sessions.end()) return std::string(current);
    const TrackedSession& session = *found->second;
    if (!session.parent_session_id) return std::string(current);
    std::string_view parent_id = *session.parent_session_id;
    auto parent = sessions.find(parent_id);
    if (parent == sessions.end()) return std::string(parent_id);
    if (session.kind != SessionKind::Subagent && session.first_own_activity_at &&
        parent->second->last_updated_at > *session.first_own_activity_at + kSideBySideWindow) {
      return std::string(current);
    }
    current = parent_id;
  }
}

std::unordered_map<std::string, std::string> conversation_lineage_roots(
    const std::vector<TrackedSession>& sessions) {
  SessionIndex index = index_sessions(sessions);
  std::unordered_map<std::string, std::string> roots;
  roots.reserve(sessions.size());
  for (const TrackedSession& session : sessions) {
    auto root = resolve_root_session_id(session.session_id, index);
    // A cycle falls back to the session's own id, so every session gets an entry.
    roots[session.session_id] = root ? std::move(*root) : session.session_id;
  }
  return roots;
}

ConversationCatalog build_conversation_catalog(const std::vector<TrackedSession>& sessions) {
  SessionIndex index = index_sessions(sessions);

  // Groups in order of first appearance, so nothing depends on hashing.
  std::vector<std::pair<ConversationKey, std::vector<Member>>> grouped;
  std::unordered_map<ConversationKey, std::size_t> group_of_key;
  ConversationCatalog catalog;
  catalog.session_to_key.reserve(sessions.size());

  for (const TrackedSession& session : sessions) {
    std::optional<std::string> root = resolve_root_session_id(session.session_id, index);
    // Sessions whose walk found a root share the lineage key. Only a cyclic walk falls back to the
    // semantic key.
    ConversationKey key =
        root ? fmt::format("{}:lineage:{}", backend_key_name(session.backend), *root)
             : semantic_key(session);
    // Recorded before `key` may be moved into the group list below.
    catalog.session_to_key[session.session_id] = key;
    // The new group's index is taken before emplace_back, so it equals the position the group
    // lands at.
    auto [slot, inserted] = group_of_key.try_emplace(key, grouped.size());
    if (inserted) grouped.emplace_back(std::move(key), std::vector<Member>{});
    grouped[slot->second].second.push_back(Member{&session, std::move(root)});
  }

  catalog.groups.reserve(grouped.size());
  for (auto& [key, members] : grouped) {
    catalog.groups.push_back(build_group(std::move(key), members));
  }
  // Ties on activity time are broken by key, so the order stays fixed however the groups were
  // gathered.
  std::sort(catalog.groups.begin(), catalog.groups.end(),
            [](const ConversationGroup& a, const ConversationGroup& b) {
              if (a.latest_activity_at != b.latest_activity_at) {
                return a.latest_activity_at > b.latest_activity_at;
              }
              return a.key < b.key;
            });
  return catalog;
}

}  // namespace domain::conversation
