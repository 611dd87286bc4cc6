/*
 * Checks `build_conversation_catalog`, which groups tracked sessions into conversations. Each
 * session follows parent ids up to a lineage root, giving keys like "claude:lineage:A" or
 * "codex:lineage:…". When a parent chain cycles, the session falls back to a semantic key built
 * from kind, folder or project, and normalized title. Continuation roots split from a parent that
 * stayed active more than 120 s after they began. For each group the tests also pin the
 * representative session, status, summed counters, visibility and ordering.
 * `conversation_lineage_roots` and `resolve_root_session_id` expose the same root resolution on
 * its own.
 */
#include "domain/conversation.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace domain::conversation {
namespace {

using session::SessionKind;
using testing::ElementsAre;
using testing::IsEmpty;

base::OffsetDateTime at(int hour, int minute, int second) {
  // All helper times fall on one fixed day at zero offset. `value()` assumes that calendar date is
  // valid.
  return base::OffsetDateTime::from_calendar(2026, 2, 2, hour, minute, second).value();
}

TrackedSession make_session(std::string id, std::optional<std::string> parent = std::nullopt,
                            SessionKind kind = SessionKind::Root) {
  // Defaults: a visible root in project "proj", created 9:00, updated 10:00, with title "Title of
  // <id>" and digest "digest-<id>".
  TrackedSession s;
  s.session_id = std::move(id);
  s.parent_session_id = std::move(parent);
  s.kind = kind;
  s.project = "proj";
  s.title = "Title of " + s.session_id;
  s.is_visible_candidate = true;
  s.created_at = at(9, 0, 0);
  s.last_updated_at = at(10, 0, 0);
  s.activity_cursor.last_message_digest = "digest-" + s.session_id;
  return s;
}

const ConversationGroup& group_with_key(const ConversationCatalog& catalog,
                                        const std::string& key) {
  // On a missing key this records a failure and returns a static empty group, so later
  // expectations fail cleanly instead of dereferencing null.
  if (const ConversationGroup* group = find_group(catalog, key)) return *group;
  ADD_FAILURE() << "no group " << key;
  static const ConversationGroup none;
  return none;
}

TEST(ConversationCatalog, SubagentJoinsItsParentsConversation) {
  TrackedSession a = make_session("A");
  TrackedSession b = make_session("B", "A", SessionKind::Subagent);
  b.last_updated_at = at(11, 0, 0);  // newer, yet the root still represents

  auto catalog = build_conversation_catalog({a, b});

  ASSERT_EQ(catalog.groups.size(), 1u);
  const auto& group = catalog.groups[0];
  EXPECT_EQ(group.key, "claude:lineage:A");
  EXPECT_THAT(group.member_session_ids, ElementsAre("A", "B"));
  EXPECT_EQ(group.representative_session_id, "A");
  EXPECT_EQ(group.title, "Title of A");
  EXPECT_EQ(group.last_message_digest, "digest-A");
  EXPECT_EQ(group.root_session_id, "A");
  // `latest_activity_at` is the newest member's update time, even though the older root A stays
  // representative.
  EXPECT_EQ(group.latest_activity_at, at(11, 0, 0));
  EXPECT_EQ(catalog.session_to_key.at("A"), "claude:lineage:A");
  EXPECT_EQ(catalog.session_to_key.at("B"), "claude:lineage:A");
}

TEST(ConversationCatalog, CodexKeysNameTheirBackend) {
  TrackedSession a = make_session("thread-1");
  a.backend = session::SessionBackend::Codex;
  auto catalog = build_conversation_catalog({a});
  ASSERT_EQ(catalog.groups.size(), 1u);
  EXPECT_EQ(catalog.groups[0].key, "codex:lineage:thread-1");
  EXPECT_EQ(catalog.groups[0].backend, session::SessionBackend::Codex);
}

// A continuation (a root with a parent) joins its parent unless the parent was
// still active more than 120 s after the continuation began on its own.
TEST(ConversationCatalog, ContinuationWindow) {
  struct Case {
    const char* name;
    SessionKind kind;
    std::optional<base::OffsetDateTime> first_own_activity;
    base::OffsetDateTime parent_last_updated;
    bool joins;
  };
  const Case cases[] = {
      {"parent quiet within the window", SessionKind::Root, at(10, 0, 0), at(10, 1, 59), true},
      {"parent active exactly 120 s later", SessionKind::Root, at(10, 0, 0), at(10, 2, 0), true},
      {"parent active 121 s later", SessionKind::Root, at(10, 0, 0), at(10, 2, 1), false},
      {"no own activity yet", SessionKind::Root, std::nullopt, at(12, 0, 0), true},
      {"subagent ignores the window", SessionKind::Subagent, at(10, 0, 0), at(12, 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackedSession a = make_session("A");
    a.last_updated_at = c.parent_last_updated;
    TrackedSession b = make_session("B", "A", c.kind);
    b.first_own_activity_at = c.first_own_activity;
    b.last_updated_at = at(10, 30, 0);

    auto catalog = build_conversation_catalog({a, b});
    // This returns a map from session id to the root it resolves to, and must agree with how the
    // catalog groups sessions.
    auto roots = conversation_lineage_roots({a, b});
    if (c.joins) {
      ASSERT_EQ(catalog.groups.size(), 1u);
      EXPECT_EQ(catalog.session_to_key.at("B"), "claude:lineage:A");
      EXPECT_EQ(roots.at("B"), "A");
    } else {
      ASSERT_EQ(catalog.groups.size(), 2u);
      EXPECT_EQ(catalog.session_to_key.at("A"), "claude:lineage:A");
      EXPECT_EQ(catalog.session_to_key.at("B"), "claude:lineage:B");
      EXPECT_EQ(group_with_key(catalog, "claude:lineage:B").root_session_id, "B");
      EXPECT_EQ(roots.at("B"), "B");
    }
  }
}

// A's last update at 11:00 is an hour after B began at 10:00, so B splits off. B's last update at
// 10:10 is only 60 s after C began at 10:09, so C joins B, and subagent D follows C.
TEST(ConversationCatalog, WindowAppliesAtEachLinkOfALongerChain) {
  // C continues B within the window; B ran beside A, so B and C form their own
  // conversation.
  TrackedSession a = make_session("A");
  a.last_updated_at = at(11, 0, 0);
  TrackedSession b = make_session("B", "A");
  b.first_own_activity_at = at(10, 0, 0);
  b.last_updated_at = at(10, 10, 0);
  TrackedSession c = make_session("C", "B");
  c.first_own_activity_at = at(10, 9, 0);
  c.last_updated_at = at(10, 20, 0);
  TrackedSession d = make_session("D", "C", SessionKind::Subagent);

  auto catalog = build_conversation_catalog({a, b, c, d});
  ASSERT_EQ(catalog.groups.size(), 2u);
  EXPECT_THAT(group_with_key(catalog, "claude:lineage:B").member_session_ids,
              ElementsAre("B", "C", "D"));
  EXPECT_THAT(group_with_key(catalog, "claude:lineage:A").member_session_ids, ElementsAre("A"));
}

TEST(ConversationCatalog, ParentOutsideTheSnapshotNamesTheKey) {
  // Only B is in the snapshot, so its parent chain ends at the absent "gone". That id becomes both
  // the key and the root.
  TrackedSession b = make_session("B", "gone", SessionKind::Subagent);
  auto catalog = build_conversation_catalog({b});
  ASSERT_EQ(catalog.groups.size(), 1u);
  EXPECT_EQ(catalog.groups[0].key, "claude:lineage:gone");
  EXPECT_EQ(catalog.groups[0].root_session_id, "gone");
  EXPECT_THAT(catalog.groups[0].member_session_ids, ElementsAre("B"));
  EXPECT_EQ(conversation_lineage_roots({b}).at("B"), "gone");
}

TEST(ConversationCatalog, CyclesFallBackToSemanticKeys) {
  // A and B point at each other, so neither reaches a root. Their titles normalize to the same
  // string and they share a folder, so they land in one semantic group.
  TrackedSession a = make_session("A", "B");
  a.cwd = std::filesystem::path("/work/app");
  a.title = "Fix  the\tBug";
  TrackedSession b = make_session("B", "A");
  b.cwd = std::filesystem::path("/work/app");
  b.title = "fix the bug ";
  TrackedSession c = make_session("C", "A", SessionKind::Subagent);  // leads into the cycle
  c.title = "";

  auto catalog = build_conversation_catalog({a, b, c});

  EXPECT_EQ(catalog.session_to_key.at("A"), "claude:semantic:Root:/work/app:fix the bug");
  EXPECT_EQ(catalog.session_to_key.at("B"), "claude:semantic:Root:/work/app:fix the bug");
  // Without a folder the project stands in; a blank title is "(untitled)".
  EXPECT_EQ(catalog.session_to_key.at("C"), "claude:semantic:Subagent:proj:(untitled)");
  ASSERT_EQ(catalog.groups.size(), 2u);
  const auto& shared = group_with_key(catalog, "claude:semantic:Root:/work/app:fix the bug");
  EXPECT_THAT(shared.member_session_ids, ElementsAre("A", "B"));
  // The first root member in list order stands in for the missing lineage root.
  EXPECT_EQ(shared.root_session_id, "A");
  EXPECT_EQ(group_with_key(catalog, "claude:semantic:Subagent:proj:(untitled)").root_session_id,
            std::nullopt);

  auto roots = conversation_lineage_roots({a, b, c});
  EXPECT_EQ(roots.at("A"), "A");
  EXPECT_EQ(roots.at("B"), "B");
  EXPECT_EQ(roots.at("C"), "C");
}

TEST(ConversationCatalog, SelfParentIsACycle) {
  TrackedSession a = make_session("A", "A");
  // `SessionIndex` maps ids to session pointers, and it points into the local `a`, which must
  // outlive the calls.
  SessionIndex index{{"A", &a}};
  EXPECT_EQ(resolve_root_session_id("A", index), std::nullopt);
  // An id missing from the index is treated as its own root.
  EXPECT_EQ(resolve_root_session_id("unknown", index), "unknown");
}

// Forty links resolve to s0 without a depth limit getting in the way.
TEST(ConversationCatalog, LongChainsAndLongCycles) {
  // Forty subagents deep: one conversation. Closing the chain into a ring of
  // forty: every member falls back to its semantic key.
  std::vector<TrackedSession> chain;
  for (int i = 0; i < 40; ++i) {
    std::optional<std::string> parent;
    if (i > 0) parent = "s" + std::to_string(i - 1);
    chain.push_back(make_session("s" + std::to_string(i), parent, SessionKind::Subagent));
  }
  auto catalog = build_conversation_catalog(chain);
  ASSERT_EQ(catalog.groups.size(), 1u);
  EXPECT_EQ(catalog.groups[0].key, "claude:lineage:s0");
  EXPECT_EQ(catalog.groups[0].member_session_ids.size(), 40u);

  chain[0].parent_session_id = "s39";
  catalog = build_conversation_catalog(chain);
  for (const auto& [id, key] : catalog.session_to_key) {
    // Every key starts with the semantic prefix and the lower-cased "title of s". `rfind` at
    // position 0 checks that prefix.
    EXPECT_EQ(key.rfind("claude:semantic:Subagent:proj:title of s", 0), 0u) << id;
  }
  EXPECT_EQ(catalog.groups.size(), 40u);  // the titles differ
}

TEST(ConversationCatalog, TitleNormalization) {
  struct Case {
    const char* title;
    const char* normalized;
  };
  // Normalization collapses any run of white space, Unicode spaces included, into one space and
  // trims the ends. It lower-cases ASCII letters only, and turns an empty or all-space result into
  // "(untitled)".
  const Case cases[] = {
      {"Fix  the\tBug", "fix the bug"},
      {"  fix the bug\n", "fix the bug"},
      {"FIX\u00a0THE\u2003BUG", "fix the bug"},  // Unicode white space splits too
      {"Ärger ÜBER", "Ärger Über"},              // only ASCII letters lower-case
      {"", "(untitled)"},
      {" \t\n ", "(untitled)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_title_for_key(c.title), c.normalized) << c.title;
  }
}

TEST(ConversationCatalog, RepresentativePrefersVisibleRoots) {
  struct Case {
    const char* name;
    bool a_visible;
    bool b_visible;
    SessionKind b_kind;
    const char* representative;
    bool group_visible;
  };
  // B is the newest member in every case.
  const Case cases[] = {
      {"newest visible root", true, true, SessionKind::Root, "B", true},
      {"older visible root beats newer hidden root", true, false, SessionKind::Root, "A", true},
      {"no visible root: newest root", false, false, SessionKind::Root, "B", false},
      {"subagent never represents over a root", false, true, SessionKind::Subagent, "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackedSession a = make_session("A");
    a.is_visible_candidate = c.a_visible;
    TrackedSession b = make_session("B", "A", c.b_kind);
    b.is_visible_candidate = c.b_visible;
    b.last_updated_at = at(10, 1, 0);
    b.project = "other";
    auto catalog = build_conversation_catalog({a, b});
    ASSERT_EQ(catalog.groups.size(), 1u);
    EXPECT_EQ(catalog.groups[0].representative_session_id, c.representative);
    EXPECT_EQ(catalog.groups[0].is_visible_candidate, c.group_visible);
    // The group's project comes from its representative, and B's project differs, so this shows
    // which member won.
    EXPECT_EQ(catalog.groups[0].project, std::string(c.representative) == "B" ? "other" : "proj");
  }
}

TEST(ConversationCatalog, OnlySubagentsLeaveTheLatestMemberRepresenting) {
  TrackedSession b = make_session("B", "gone", SessionKind::Subagent);
  TrackedSession c = make_session("C", "gone", SessionKind::Subagent);
  c.last_updated_at = at(10, 5, 0);
  auto catalog = build_conversation_catalog({c, b});
  ASSERT_EQ(catalog.groups.size(), 1u);
  // With no root member, the latest member C at 10:05 represents. The group is still not visible,
  // although `make_session` marks both sessions visible.
  EXPECT_EQ(catalog.groups[0].representative_session_id, "C");
  EXPECT_FALSE(catalog.groups[0].is_visible_candidate);
}

TEST(ConversationCatalog, LatestSessionTieBreaks) {
  // Same time: more messages wins; same count: the greater id; all equal
  // (one id twice): the later one in the list.
  TrackedSession a = make_session("A");
  TrackedSession b = make_session("B", "A");
  b.message_count = 5;
  TrackedSession c = make_session("C", "A");
  c.message_count = 5;
  // All three share 10:00. B and C tie on five messages, so the greater id C wins over B.
  auto catalog = build_conversation_catalog({a, c, b});
  EXPECT_EQ(catalog.groups[0].representative_session_id, "C");

  TrackedSession c2 = c;
  c2.project = "second copy";
  // `c` and `c2` are equal in time, count and id, so the later one in the list wins. Duplicate ids
  // are kept in the member list.
  catalog = build_conversation_catalog({a, c, c2});
  EXPECT_EQ(catalog.groups[0].project, "second copy");
  EXPECT_THAT(catalog.groups[0].member_session_ids, ElementsAre("A", "C", "C"));
}

// Urgency runs NeedingUser, then Interrupted, then Running, then Waiting with a Blocked event,
// then Waiting busy, then idle. A tie goes to the latest member, and the event comes from the
// chosen member.
TEST(ConversationCatalog, StatusIsTheMostUrgentMember) {
  using session::ConversationEventKind;
  using session::ConversationRunState;
  struct Member {
    ConversationRunState state;
    ConversationEventKind event;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;  // the last is the newest
    ConversationRunState status;
    ConversationEventKind event;
  };
  using S = ConversationRunState;
  using E = ConversationEventKind;
  const Case cases[] = {
      {"needing user beats everything",
       {{S::NeedingUser, E::Idle}, {S::Interrupted, E::Blocked}, {S::Running, E::ToolCall}},
       S::NeedingUser,
       E::Idle},
      {"interrupted beats running",
       {{S::Interrupted, E::Thinking}, {S::Running, E::ToolCall}},
       S::Interrupted,
       E::Thinking},
      {"running beats a blocked waiting member",
       {{S::Running, E::Idle}, {S::Waiting, E::Blocked}},
       S::Running,
       E::Idle},
      {"blocked beats busy",
       {{S::Waiting, E::Blocked}, {S::Waiting, E::EditFileCall}},
       S::Waiting,
       E::Blocked},
      {"busy beats idle",
       {{S::Waiting, E::ToolCall}, {S::Waiting, E::Idle}},
       S::Waiting,
       E::ToolCall},
      {"of two busy members the latest",
       {{S::Waiting, E::Thinking}, {S::Waiting, E::EditFileCall}},
       S::Waiting,
       E::EditFileCall},
      {"of two running members the latest",
       {{S::Running, E::Thinking}, {S::Running, E::EditFileCall}},
       S::Running,
       E::EditFileCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrackedSession> sessions;
    sessions.push_back(make_session("root"));
    sessions[0].last_updated_at = at(9, 0, 0);
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      TrackedSession s = make_session("sub" + std::to_string(i), "root", SessionKind::Subagent);
      s.run_state = c.members[i].state;
      s.recent_event = c.members[i].event;
      // The member at index i is updated at 10:i, so later entries are newer. The 9:00 root stays
      // representative because it is the only root.
      s.last_updated_at = at(10, static_cast<int>(i), 0);
      sessions.push_back(s);
    }
    auto catalog = build_conversation_catalog(sessions);
    ASSERT_EQ(catalog.groups.size(), 1u);
    EXPECT_EQ(catalog.groups[0].status_run_state, c.status);
    EXPECT_EQ(catalog.groups[0].status_event, c.event);
    EXPECT_EQ(catalog.groups[0].representative_session_id, "root");
  }
}

TEST(ConversationCatalog, SumsCountersAndFlags) {
  TrackedSession a = make_session("A");
  a.activity_cursor.line_count = 10;
  a.activity_cursor.tool_call_count = 2;
  a.activity_cursor.blocked_count = 1;
  TrackedSession b = make_session("B", "A", SessionKind::Subagent);
  b.activity_cursor.line_count = 5;
  b.activity_cursor.event_count = 7;
  b.activity_cursor.message_count = 3;
  b.activity_cursor.user_message_count = 1;
  b.activity_cursor.assistant_message_count = 2;
  b.activity_cursor.tool_call_count = 4;
  b.activity_cursor.edit_file_call_count = 6;
  b.has_running_process = true;
  a.total_tokens = 1000;
  b.total_tokens = 234;
  auto group = build_conversation_catalog({a, b}).groups.at(0);
  EXPECT_EQ(group.line_count, 15u);
  EXPECT_EQ(group.event_count, 7u);
  EXPECT_EQ(group.message_count, 3u);
  EXPECT_EQ(group.user_message_count, 1u);
  EXPECT_EQ(group.assistant_message_count, 2u);
  // Tool calls 2 + 4 = 6. The line count 10 + 5 = 15 comes from the same member-wise sums.
  EXPECT_EQ(group.tool_call_count, 6u);
  EXPECT_EQ(group.edit_file_call_count, 6u);
  EXPECT_EQ(group.blocked_count, 1u);
  EXPECT_EQ(group.total_tokens, 1234u);
  EXPECT_TRUE(group.has_running_process);

  // A sum too large to hold stays at the largest count.
  a.total_tokens = std::numeric_limits<std::uint64_t>::max() - 1;
  b.activity_cursor.line_count = std::numeric_limits<std::uint64_t>::max();
  group = build_conversation_catalog({a, b}).groups.at(0);
  EXPECT_EQ(group.total_tokens, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(group.line_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(ConversationCatalog, GroupOrderAndMemberOrder) {
  // Same latest activity: the smaller key first. Members sort byte-wise, so
  // upper case comes before lower case and multi-byte characters last.
  TrackedSession x = make_session("x");
  TrackedSession b = make_session("b");
  TrackedSession newest = make_session("n");
  newest.last_updated_at = at(12, 0, 0);
  TrackedSession sub_lower = make_session("a-sub", "x", SessionKind::Subagent);
  TrackedSession sub_upper = make_session("Z-sub", "x", SessionKind::Subagent);
  TrackedSession sub_utf8 = make_session("\xc3\xa9-sub", "x", SessionKind::Subagent);
  sub_lower.last_updated_at = sub_upper.last_updated_at = sub_utf8.last_updated_at = at(9, 0, 0);

  // Group x's newest member is x at 10:00, the same as b, so the smaller key "claude:lineage:b"
  // sorts before "claude:lineage:x". Group n at 12:00 comes first.
  auto catalog = build_conversation_catalog({x, sub_utf8, sub_lower, b, newest, sub_upper});
  ASSERT_EQ(catalog.groups.size(), 3u);
  EXPECT_EQ(catalog.groups[0].key, "claude:lineage:n");
  EXPECT_EQ(catalog.groups[1].key, "claude:lineage:b");
  EXPECT_EQ(catalog.groups[2].key, "claude:lineage:x");
  EXPECT_THAT(catalog.groups[2].member_session_ids,
              ElementsAre("Z-sub", "a-sub", "x", "\xc3\xa9-sub"));
}

TEST(ConversationCatalog, InstantsNotWallClocksDecideRecency) {
  TrackedSession a = make_session("a");
  a.last_updated_at =
      base::OffsetDateTime::from_calendar(2026, 2, 2, 11, 0, 0, 0, 2 * 3600).value();
  TrackedSession b = make_session("b");
  b.last_updated_at = at(10, 0, 0);  // 10:00Z is later than 11:00+02:00
  auto catalog = build_conversation_catalog({a, b});
  EXPECT_EQ(catalog.groups[0].key, "claude:lineage:b");
}

TEST(ConversationCatalog, NoSessions) {
  // Empty input yields no groups, no session-to-key mappings and no lineage roots.
  auto catalog = build_conversation_catalog({});
  EXPECT_THAT(catalog.groups, IsEmpty());
  EXPECT_TRUE(catalog.session_to_key.empty());
  EXPECT_TRUE(conversation_lineage_roots({}).empty());
}

}  // namespace
}  // namespace domain::conversation
