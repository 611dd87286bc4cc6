/*
 * Checks build_manager_view_model, which turns the latest provider snapshot, the hidden
 * conversation keys, the debug flag and an optional status message into header, summary and status
 * strings. Also checks related_conversation_session_ids, which collects every session id in the
 * same parent chain as a given one.
 */
#include "bridge/presenter.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bridge::presenter {
namespace {

using domain::session::ProviderSnapshot;
using domain::session::SessionKind;
using domain::session::TrackedSession;
using testing::ElementsAre;
using testing::IsEmpty;

// Only the counts matter here: sessions get ids "s0", "s1" and so on, warnings get numbered texts,
// and both are wrapped in a shared const snapshot.
domain::session::SharedSnapshot snapshot_with(std::size_t sessions, std::size_t warnings) {
  ProviderSnapshot s;
  for (std::size_t i = 0; i < sessions; ++i) {
    TrackedSession session;
    session.session_id = "s" + std::to_string(i);
    s.sessions.push_back(session);
  }
  for (std::size_t i = 0; i < warnings; ++i) s.warnings.push_back("warning " + std::to_string(i));
  return std::make_shared<const ProviderSnapshot>(std::move(s));
}

TEST(ManagerViewModel, HeaderTexts) {
  ManagerViewInput input;
  input.hook_summary = "installed";
  ManagerViewModel model = build_manager_view_model(input);
  EXPECT_EQ(model.header_title, "lumivale");
  EXPECT_EQ(model.hook_status_line, "Claude hooks: installed");
  // With no snapshot the session count reads 0; the hidden count below is the size of the key set,
  // not of any snapshot.
  EXPECT_EQ(model.summary_line, "0 tracked sessions  |  0 hidden  |  debug off");
  EXPECT_EQ(model.status_line, "");

  input.latest_snapshot = snapshot_with(4, 0);
  input.hidden_conversation_keys = {"claude:lineage:a", "codex:lineage:b"};
  input.debug_mode = true;
  EXPECT_EQ(build_manager_view_model(input).summary_line,
            "4 tracked sessions  |  2 hidden  |  debug on");
}

TEST(ManagerViewModel, StatusLine) {
  struct Case {
    const char* name;
    std::optional<std::string> message;
    std::size_t warnings;
    bool has_snapshot;
    const char* expected;
  };
  // Precedence: a present message, even an empty one, replaces the warning count; warnings show
  // only when there is no message; no snapshot means no warnings.
  const Case cases[] = {
      {"message wins over warnings", "Failed to hide: nope", 2, true, "Failed to hide: nope"},
      {"warnings without a message", std::nullopt, 3, true, "3 warning(s) in latest snapshot."},
      {"nothing to say", std::nullopt, 0, true, ""},
      {"an empty message still counts as present", std::string(), 3, true, ""},
      {"no snapshot", std::nullopt, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerViewInput input;
    input.status_message = c.message;
    if (c.has_snapshot) input.latest_snapshot = snapshot_with(1, c.warnings);
    EXPECT_EQ(build_manager_view_model(input).status_line, c.expected);
  }
}

// Builds a chain root <- sub <- deep, plus an unrelated root that must stay out of the result.
TEST(RelatedConversationSessionIds, MembersOfTheSameConversation) {
  TrackedSession root;
  root.session_id = "root";
  TrackedSession sub = root;
  sub.session_id = "sub";
  sub.kind = SessionKind::Subagent;
  sub.parent_session_id = "root";
  TrackedSession sub_of_sub = sub;
  sub_of_sub.session_id = "deep";
  sub_of_sub.parent_session_id = "sub";
  TrackedSession other = root;
  other.session_id = "other";
  std::vector<TrackedSession> sessions = {root, sub, sub_of_sub, other};

  // From the middle of the chain, both the ancestor and the descendant come back together with the
  // starting id, in id order.
  EXPECT_THAT(related_conversation_session_ids(sessions, "sub"),
              ElementsAre("deep", "root", "sub"));
  EXPECT_THAT(related_conversation_session_ids(sessions, "other"), ElementsAre("other"));
  // An unknown id yields nothing rather than itself.
  EXPECT_THAT(related_conversation_session_ids(sessions, "missing"), IsEmpty());
  EXPECT_THAT(related_conversation_session_ids({}, "root"), IsEmpty());
}

}  // namespace
}  // namespace bridge::presenter
