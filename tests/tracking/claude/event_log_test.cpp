/*
 * Tests that transcript events become a session event log held newest first and capped at 24
 * entries, with a label and detail chosen by event kind, and that entries with blank details are
 * left out. build_session_event_log_from_events makes a log from events, push_debug_entry adds one
 * entry, and append_session_event_log puts a newer log in front of an older one and trims the
 * result to the same cap. The helpers build ordered timestamps and bare turns, and reduce a log to
 * label and detail pairs so a whole log can be compared with one literal.
 */
#include "tracking/claude/event_log.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tracking::claude::parser {
namespace {

using domain::session::SessionEventLogEntry;
using domain::session::SessionMessageRole;

// Gives ordered, distinct times: at_second(29) is 29 s after at_second(0), so the timestamps at
// the log's front and back show which events were kept.
base::OffsetDateTime at_second(int second) {
  return *base::OffsetDateTime::from_unix(1'770'000'000 + second);
}

// Only the role is set; each test fills in just the fields it exercises.
TurnEvent turn(SessionMessageRole role) {
  TurnEvent out;
  out.role = role;
  return out;
}

// Timestamps are left out, so tests compare only label and detail, in log order.
std::vector<std::pair<std::string, std::string>> labels(const EventLog& log) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : log) out.emplace_back(entry.label, entry.detail);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(SessionEventLog, KeepsTheNewestTwentyFourNewestFirst) {
  std::vector<TranscriptEvent> events;
  for (int i = 0; i < 30; ++i) {
    TurnEvent call = turn(SessionMessageRole::Assistant);
    call.tool_uses.push_back("Tool" + std::to_string(i));
    call.timestamp = at_second(i);
    events.emplace_back(std::move(call));
  }
  const EventLog log = build_session_event_log_from_events(events);
  ASSERT_EQ(log.size(), 24u);
  EXPECT_EQ(log.front().detail, "Tool29");
  EXPECT_EQ(log.front().timestamp, at_second(29));
  // Of the 30 calls numbered 0 to 29, the 24 kept run from 29 down to 6, so calls 0 through 5 are
  // dropped.
  EXPECT_EQ(log.back().detail, "Tool6");
  EXPECT_EQ(log.front().label, "Tool call");
}

TEST(SessionEventLog, EntriesOfOneTurnInOrder) {
  TurnEvent assistant = turn(SessionMessageRole::Assistant);
  assistant.thinking = true;
  assistant.stop_reason = "end_turn";
  assistant.texts = {"Done", "here"};
  assistant.tool_uses = {"Write", "Bash"};
  assistant.tool_results = {{"ok", false}, {"fine", true}, {"Waiting for permission", false}};
  assistant.tool_use_result_summary = "Updated /a";
  const EventLog log = build_session_event_log_from_events({assistant});
  // Read from the bottom up, these follow the turn: thinking, the calls in order (Write labelled
  // Edit file), the results (the one flagged true and the one reading Waiting for permission both
  // become Blocked), the summary, the texts joined by a space, then end_turn as Waiting.
  EXPECT_EQ(labels(log), (Pairs{{"Waiting", "Turn complete"},
                                {"Assistant", "Done here"},
                                {"Tool result", "Updated /a"},
                                {"Blocked", "Waiting for permission"},
                                {"Blocked", "fine"},
                                {"Tool result", "ok"},
                                {"Tool call", "Bash"},
                                {"Edit file", "Write"},
                                {"Thinking", "Assistant thinking"}}));
}

// With no texts, the turn adds no Assistant entry; only thinking and the stop reason appear.
TEST(SessionEventLog, ThinkingTurnWithoutText) {
  TurnEvent assistant = turn(SessionMessageRole::Assistant);
  assistant.thinking = true;
  assistant.stop_reason = "end_turn";
  EXPECT_EQ(labels(build_session_event_log_from_events({assistant})),
            (Pairs{{"Waiting", "Turn complete"}, {"Thinking", "Assistant thinking"}}));
}

TEST(SessionEventLog, UserTurns) {
  TurnEvent blocked = turn(SessionMessageRole::User);
  blocked.has_user_text = true;
  blocked.texts = {"why the PERMISSION PROMPT again"};
  blocked.stop_reason = "end_turn";
  // A user text that mentions the permission prompt adds a Blocked entry besides the User one,
  // while end_turn on a user turn adds no Waiting entry.
  EXPECT_EQ(labels(build_session_event_log_from_events({blocked})),
            (Pairs{{"Blocked", "why the PERMISSION PROMPT again"},
                   {"User", "why the PERMISSION PROMPT again"}}));

  TurnEvent interrupted = turn(SessionMessageRole::User);
  interrupted.interrupted = true;
  interrupted.texts = {"[Request interrupted by user]"};
  // An interrupted user turn yields one Interrupted entry that carries its text.
  EXPECT_EQ(labels(build_session_event_log_from_events({interrupted})),
            (Pairs{{"Interrupted", "[Request interrupted by user]"}}));

  // A summary repeating a result's text adds nothing; a blank one neither.
  TurnEvent carrier = turn(SessionMessageRole::User);
  carrier.tool_results = {{"same", false}};
  carrier.tool_use_result_summary = "same";
  EXPECT_EQ(labels(build_session_event_log_from_events({carrier})),
            (Pairs{{"Tool result", "same"}}));
  carrier.tool_results.clear();
  carrier.tool_use_result_summary = "";
  // With no results and an empty summary, the turn adds nothing at all.
  EXPECT_TRUE(build_session_event_log_from_events({carrier}).empty());
}

TEST(SessionEventLog, OtherEventKinds) {
  const std::vector<TranscriptEvent> events{
      MetadataEvent{"/w", "a-b", std::nullopt, at_second(1), at_second(1)},
      TitleEvent{"A title", domain::session::TitleSource::AiTitle, std::nullopt},
      QueueOperationEvent{std::nullopt, QueueOperationKind::Enqueue},
      QueueOperationEvent{at_second(2), QueueOperationKind::Dequeue},
      QueueOperationEvent{at_second(3), QueueOperationKind::Other},
      AgentProgressEvent{at_second(4)},
      FileHistorySnapshotEvent{at_second(5)},
      OtherEvent{at_second(6)},
  };
  const EventLog log = build_session_event_log_from_events(events);
  // Of eight events, only five give entries: metadata, the file history snapshot and the other
  // event add none.
  EXPECT_EQ(labels(log), (Pairs{{"Thinking", "Progress update"},
                                {"Queue", "Queue activity"},
                                {"Queue", "Dequeued"},
                                {"Queue", "Enqueued"},
                                {"Title", "A title"}}));
  // Entries 3 and 4 come from the enqueue and the title, whose events carry no time, so those
  // entries have no timestamp.
  EXPECT_FALSE(log[3].timestamp);
  EXPECT_FALSE(log[4].timestamp);
  // The progress entry takes its time from the agent progress event, at_second(4).
  EXPECT_EQ(log[0].timestamp, at_second(4));
}

TEST(SessionEventLog, PushSkipsBlankDetailsAndKeepsOthersUntrimmed) {
  EventLog log;
  // Blank includes the ideographic space and newlines, and both the std::string and the
  // std::string_view forms skip it.
  push_debug_entry(log, std::nullopt, "User", std::string(" \u3000\n"));
  push_debug_entry(log, std::nullopt, "User", std::string_view(""));
  EXPECT_TRUE(log.empty());
  push_debug_entry(log, std::nullopt, "User", std::string_view("  padded "));
  ASSERT_EQ(log.size(), 1u);
  // The detail is stored exactly as given; its padding is kept.
  EXPECT_EQ(log[0].detail, "  padded ");
}

TEST(SessionEventLog, AppendingKeepsTheNewestOfBoth) {
  EventLog old_log;
  for (int i = 23; i >= 0; --i) {
    old_log.push_back(SessionEventLogEntry{at_second(i), "Old", std::to_string(i)});
  }
  EventLog new_log;
  for (int i = 4; i >= 0; --i) {
    new_log.push_back(SessionEventLogEntry{at_second(100 + i), "New", std::to_string(i)});
  }
  const EventLog combined = append_session_event_log(old_log, new_log);
  ASSERT_EQ(combined.size(), 24u);
  EXPECT_EQ(combined[0].detail, "4");
  EXPECT_EQ(combined[0].label, "New");
  EXPECT_EQ(combined[4].detail, "0");
  EXPECT_EQ(combined[5].label, "Old");
  EXPECT_EQ(combined[5].detail, "23");
  // The 5 new entries come first, then old 23 down to 5, 19 entries, for 24 in all; old 4 through
  // 0 are dropped.
  EXPECT_EQ(combined[23].detail, "5");
  // Appending an empty log leaves the old one unchanged.
  EXPECT_EQ(append_session_event_log(old_log, {}), old_log);
  // More new entries than the log holds: only the newest of them, blank ones
  // left out.
  EventLog many;
  for (int i = 29; i >= 0; --i) {
    many.push_back(
        SessionEventLogEntry{at_second(200 + i), "New", i == 3 ? " " : std::to_string(i)});
  }
  const EventLog newest = append_session_event_log(old_log, many);
  ASSERT_EQ(newest.size(), 24u);
  EXPECT_EQ(newest.front().detail, "29");
  // Only new entries 29 through 6 fit, so nothing of the old log survives; the blank detail at 3
  // would be skipped in any case.
  EXPECT_EQ(newest.back().detail, "6");

  // Building from all events at once gives the same log as appending.
  std::vector<TranscriptEvent> first, second;
  // Twenty calls with no timestamps, split 13 and 7, check that appending two built logs gives the
  // same result as building from all the events at once.
  for (int i = 0; i < 20; ++i) {
    TurnEvent call = turn(SessionMessageRole::Assistant);
    call.tool_uses.push_back("T" + std::to_string(i));
    (i < 13 ? first : second).emplace_back(call);
  }
  std::vector<TranscriptEvent> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(append_session_event_log(build_session_event_log_from_events(first),
                                     build_session_event_log_from_events(second)),
            build_session_event_log_from_events(all));
}

}  // namespace
}  // namespace tracking::claude::parser
