/*
 * Checks the rollout reducer against real recorded rollout files by comparing each reduced session
 * with figures counted separately. The first test copies one day's files into a temporary
 * year/month/day sessions tree, lets discovery find them, and reduces each one. It then indexes
 * the results by the last 12 characters of the session id, so the table can be matched whatever
 * order discovery returns. The second test only checks that a schema coverage file reduces and
 * that its cursor counts every line. In both tests the paths of the real files are joined to the
 * folder `real` that LUMIVALE_REAL_FILES_OR_SKIP binds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.hpp"
#include "tracking/codex/rollout.hpp"

namespace tracking::codex::rollout {
namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::TrackedSession;
using test_support::at;

// kReadAt is passed as `now` to every reduction, so the expected figures never depend on the wall
// clock.
const base::OffsetDateTime kReadAt = at("2026-03-01T00:00:00Z");

// One row per rollout. uuid_end is matched against the tail of the session id. cwd is the last
// folder name, which the session's cwd must end in and its project must equal. lines is expected
// as both the cursor's line count and its event count.
struct Expected {
  const char* uuid_end;
  const char* cwd;
  std::uint64_t total_tokens;
  std::uint64_t context;
  std::uint64_t messages, user_messages, assistant_messages;
  std::uint64_t tool_calls, edit_calls, thinking;
  ConversationRunState state;
  ConversationEventKind event;
  const char* last_update;
  std::uint64_t lines;
  const char* title;
};

// Figures counted from the files with a separate script, not by this code.
const Expected kRollouts[] = {
    {"7738fc5ab61a", "fa3f7eaace", 7'240'100, 164'699, 48, 5, 43, 83, 22, 69,
     ConversationRunState::Waiting, ConversationEventKind::Idle, "2026-02-23T12:45:33.362Z", 702,
     "[REDACTED_MESSAGE len=516 sha=05857781]"},
    {"7fad920aa6f9", "da0ba47443", 1'766'028, 115'058, 18, 1, 17, 118, 0, 26,
     ConversationRunState::Waiting, ConversationEventKind::Idle, "2026-02-23T11:46:43.618Z", 417,
     "[REDACTED_MESSAGE len=115 sha=a83ebe6f]"},
    {"95445d84846a", "59b923df4d", 6'777'923, 143'469, 59, 7, 52, 134, 10, 78,
     ConversationRunState::Running, ConversationEventKind::Thinking, "2026-02-23T12:57:50.942Z",
     837, "[REDACTED_MESSAGE len=64 sha=7d538904]"},
    {"4079fe9726a9", "59b923df4d", 33'944'484, 162'366, 293, 38, 255, 323, 49, 220,
     ConversationRunState::Waiting, ConversationEventKind::Idle, "2026-02-24T12:09:44.294Z", 2'722,
     "[REDACTED_MESSAGE len=32 sha=821fd802]"},
    {"f30553347322", "da0ba47443", 34'900, 34'900, 2, 1, 1, 1, 0, 1, ConversationRunState::Running,
     ConversationEventKind::ToolCall, "2026-02-23T12:19:52.689Z", 19,
     "[REDACTED_MESSAGE len=86 sha=2239bcba]"},
    {"bda6a9c575ff", "ea96e59ed9", 299'496, 63'727, 7, 1, 6, 5, 0, 6, ConversationRunState::Waiting,
     ConversationEventKind::Idle, "2026-02-23T19:36:02.635Z", 63,
     "[REDACTED_MESSAGE len=98 sha=c002ff99]"},
};

// Discovery reads day folders under the sessions root, so the files go under sessions/2026/02/23.
// The limit of 50 is well above six, so any count other than six means discovery skipped or added
// files.
TEST(CodexRealRollouts, SixRolloutsReduceToTheCountedFigures) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_codex_rollouts());
  const fs::path source = real / test_support::kRealCodexDay;
  test_support::TempDir dir;
  const fs::path sessions = dir / "sessions";
  const fs::path day = sessions / "2026/02/23";
  fs::create_directories(day);
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    fs::copy_file(entry.path(), day / entry.path().filename());
  }

  const std::vector<fs::path> paths = discover_recent_rollout_files(sessions, {}, 50);
  ASSERT_EQ(paths.size(), 6u);
  std::map<std::string, TrackedSession> by_uuid_end;
  for (const fs::path& path : paths) {
    base::Result<TrackedSession> session = reduce_rollout_path_to_session(path, kReadAt);
    ASSERT_TRUE(session.ok()) << session.error().chain();
    EXPECT_EQ(session->transcript_path, path);
    // The id's last 12 characters are the same tail as uuid_end, which lets the table be matched
    // whatever order the paths came in.
    by_uuid_end[session->session_id.substr(session->session_id.size() - 12)] = *session;
  }

  for (const Expected& e : kRollouts) {
    SCOPED_TRACE(e.uuid_end);
    // A missing tail ends the whole test here. Without this, operator[] below would insert a
    // default session and every field check would fail with no clear cause.
    ASSERT_TRUE(by_uuid_end.count(e.uuid_end));
    const TrackedSession& s = by_uuid_end[e.uuid_end];
    EXPECT_EQ(s.cwd, fs::path(std::string("/redacted/path/") + e.cwd));
    EXPECT_EQ(s.project, e.cwd);
    EXPECT_EQ(s.total_tokens, e.total_tokens);
    EXPECT_EQ(s.current_context_tokens, e.context);
    EXPECT_EQ(s.message_count, e.messages);
    EXPECT_EQ(s.user_message_count, e.user_messages);
    EXPECT_EQ(s.assistant_message_count, e.assistant_messages);
    EXPECT_EQ(s.event_stats.tool_calls, e.tool_calls);
    EXPECT_EQ(s.event_stats.edit_file_calls, e.edit_calls);
    EXPECT_EQ(s.event_stats.thinking_steps, e.thinking);
    EXPECT_EQ(s.run_state, e.state);
    EXPECT_EQ(s.recent_event, e.event);
    EXPECT_EQ(s.last_updated_at, at(e.last_update));
    // For these files the cursor's line count and event count are expected to be equal, one event
    // per line.
    EXPECT_EQ(s.activity_cursor.line_count, e.lines);
    EXPECT_EQ(s.activity_cursor.event_count, e.lines);
    EXPECT_EQ(s.title, e.title);
    // All six rollouts are expected to be root sessions and visible candidates.
    EXPECT_EQ(s.kind, SessionKind::Root);
    EXPECT_TRUE(s.is_visible_candidate);
  }
}

// The file is copied under a rollout- name into a temporary folder and reduced directly, without
// going through discovery.
TEST(CodexRealRollouts, SchemaCoverageFileReduces) {
  const fs::path file = "codex/schema-coverage/agent-sessions-codex-small.jsonl";
  LUMIVALE_REAL_FILES_OR_SKIP(real, {file});
  const fs::path source = real / file;
  test_support::TempDir dir;
  const fs::path copy = dir / "rollout-schema-coverage.jsonl";
  fs::copy_file(source, copy);
  const base::Result<TrackedSession> session = reduce_rollout_path_to_session(copy, kReadAt);
  ASSERT_TRUE(session.ok()) << session.error().chain();
  // 118 lines, each counted as one event, as in the table above.
  EXPECT_EQ(session->activity_cursor.line_count, 118u);
  EXPECT_EQ(session->activity_cursor.event_count, 118u);
}

}  // namespace
}  // namespace tracking::codex::rollout
