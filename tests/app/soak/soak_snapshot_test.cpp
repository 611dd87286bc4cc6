/*
 * Checks the synthetic session snapshot that build_app_subprocess_soak_snapshot derives from
 * nothing but a spec and a tick, along with the preview-session builder. The tick becomes an
 * update number u = tick / interval, where interval 0 acts as 1. u picks the single running tree
 * (u mod tree count), its event, the generated time and the token and tool-call counts, while each
 * tree's index i offsets its ids, times and tokens. Every other tree waits idle. The
 * ActiveIdleToggle scenario changes only a snapshot with one tree.
 */
#include "app/soak/soak_snapshot.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/soak/preview_session.hpp"

namespace app {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

// Set-up and measured frames are fixed at 10 and 20; only the tree count, the update interval and
// the scenario vary.
AppSubprocessSoakSpec spec_of(
    std::uint64_t trees, std::uint64_t interval,
    AppSubprocessSoakScenario scenario = AppSubprocessSoakScenario::None) {
  AppSubprocessSoakSpec spec;
  spec.tree_count = trees;
  spec.setup_frames = 10;
  spec.measured_frames = 20;
  spec.snapshot_update_interval_frames = interval;
  spec.tick_interval_seconds = 1.0 / 30.0;
  spec.scenario = scenario;
  return spec;
}

// Every expected time is a whole number of seconds after this fixed Unix instant, which is also
// what generated_at takes on update 0; the dereference assumes from_unix succeeds.
base::OffsetDateTime base_plus(std::int64_t seconds) {
  return *base::OffsetDateTime::from_unix(1'700'500'000 + seconds);
}

TEST(SoakSnapshot, FirstUpdateOfThreeTrees) {
  EXPECT_EQ(app_subprocess_soak_base_time().to_string(), "2023-11-20T17:06:40Z");
  // Tick 4 with interval 5 is update 0, so tree 0 runs, the batch texts read 1 (u + 1) and the
  // counts sit at their base values.
  const auto snapshot = build_app_subprocess_soak_snapshot(spec_of(3, 5), 4);
  EXPECT_EQ(snapshot->generated_at, base_plus(0));
  EXPECT_TRUE(snapshot->warnings.empty());
  ASSERT_EQ(snapshot->sessions.size(), 3u);
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& s = snapshot->sessions[i];
    const std::string m = std::to_string(i + 1);
    SCOPED_TRACE(m);
    // Ids, titles and transcript files are numbered from 1, while i counts from 0.
    EXPECT_EQ(s.session_id, "__app-subprocess-soak-tree-" + m + "__");
    EXPECT_EQ(s.project, "App Subprocess Soak");
    EXPECT_EQ(s.title, "App Soak Tree " + m);
    EXPECT_EQ(s.transcript_path, temp / ("pelorin-raduvuror-app-soak-" + m + ".jsonl"));
    // Creation times step 60 s per tree; last updates step 1 s per tree and 1 s per update.
    EXPECT_EQ(s.created_at, base_plus(60 * static_cast<std::int64_t>(i)));
    EXPECT_EQ(s.last_updated_at, base_plus(static_cast<std::int64_t>(i)));
    EXPECT_EQ(s.activity_cursor.last_updated_at, s.last_updated_at);
    EXPECT_EQ(s.activity_cursor.last_message_digest, "app-subprocess-soak-" + m + "-0");
    // A base of 18000 tokens plus 32 per tree index; later updates add 128 each.
    EXPECT_EQ(s.total_tokens, 18'000u + 32 * i);
    EXPECT_EQ(s.event_stats.tool_calls, 12u);
    EXPECT_EQ(s.event_stats.edit_file_calls, 3u + i);
    EXPECT_EQ(s.event_stats.blocked_events, 0u);
    EXPECT_TRUE(s.is_visible_candidate);
  }
  // The running tree takes 0.42 of its total tokens as context and a waiting tree 0.28, rounded to
  // the nearest whole token.
  const auto& active = snapshot->sessions[0];
  EXPECT_EQ(active.run_state, ConversationRunState::Running);
  EXPECT_EQ(active.recent_event, ConversationEventKind::Thinking);
  EXPECT_TRUE(active.has_running_process);
  EXPECT_EQ(active.last_message_text, "Processing orchard frame batch 1");
  EXPECT_EQ(active.current_context_tokens, 7'560u);  // 18000 x 0.42
  const auto& idle = snapshot->sessions[1];
  EXPECT_EQ(idle.run_state, ConversationRunState::Waiting);
  EXPECT_EQ(idle.recent_event, ConversationEventKind::Idle);
  EXPECT_FALSE(idle.has_running_process);
  EXPECT_EQ(idle.last_message_text, "Idle after orchard frame batch 1");
  EXPECT_EQ(idle.current_context_tokens, 5'049u);  // 18032 x 0.28 = 5048.96
}

TEST(SoakSnapshot, TheActiveTreeAndItsEventMoveWithEachUpdate) {
  struct Row {
    std::uint64_t tick;
    std::size_t active;
    ConversationEventKind event;
  };
  // Interval 5: update u = tick / 5, active tree u mod 3, event by (u + i) mod 5.
  const Row rows[] = {
      {9, 1, ConversationEventKind::ToolCall},       // u 1, (1 + 1) mod 5 = 2
      {10, 2, ConversationEventKind::Thinking},      // u 2, 4
      {15, 0, ConversationEventKind::EditFileCall},  // u 3, 3
      {25, 2, ConversationEventKind::ToolCall},      // u 5, 7 mod 5 = 2
      {30, 0, ConversationEventKind::Thinking},      // u 6, 6 mod 5 = 1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tick);
    // Each row builds a fresh snapshot, so nothing carries from one tick to the next.
    const auto snapshot = build_app_subprocess_soak_snapshot(spec_of(3, 5), row.tick);
    const std::uint64_t u = row.tick / 5;
    EXPECT_EQ(snapshot->generated_at, base_plus(static_cast<std::int64_t>(u)));
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& s = snapshot->sessions[i];
      EXPECT_EQ(s.run_state,
                i == row.active ? ConversationRunState::Running : ConversationRunState::Waiting);
      EXPECT_EQ(s.recent_event, i == row.active ? row.event : ConversationEventKind::Idle);
      // At tick 25 (u 5), tree 2 expects 18000 + 640 + 64 = 18704 tokens.
      EXPECT_EQ(s.total_tokens, 18'000 + 128 * u + 32 * i);
      // Tool calls cycle with period 7 in u; at u 6 that is 12 + 6 = 18.
      EXPECT_EQ(s.event_stats.tool_calls, 12 + u % 7);
      EXPECT_EQ(s.last_updated_at, base_plus(static_cast<std::int64_t>(u + i)));
    }
    const auto& active = snapshot->sessions[row.active];
    // Only ToolCall and EditFileCall name a last tool; Thinking leaves it empty.
    EXPECT_EQ(active.last_tool_name, row.event == ConversationEventKind::ToolCall ? "Tool"
                                     : row.event == ConversationEventKind::EditFileCall
                                         ? "Write"
                                         : std::optional<std::string>());
  }
}

TEST(SoakSnapshot, IntervalZeroCountsAsOneAndNoTreeCountMakesOne) {
  for (std::uint64_t interval : {0u, 1u}) {
    // Interval 0 and interval 1 both give update 7 at tick 7, while interval 4 gives 7 / 4 = 1,
    // rounded down.
    EXPECT_EQ(app_subprocess_soak_update_number(spec_of(2, interval), 7), 7u);
  }
  EXPECT_EQ(app_subprocess_soak_update_number(spec_of(2, 4), 7), 1u);
  // A tree count of 0 still yields one session, numbered 1, which runs because u mod 1 is always
  // 0.
  const auto single = build_app_subprocess_soak_snapshot(spec_of(0, 1), 3);
  ASSERT_EQ(single->sessions.size(), 1u);
  EXPECT_EQ(single->sessions[0].session_id, "__app-subprocess-soak-tree-1__");
  EXPECT_EQ(single->sessions[0].run_state, ConversationRunState::Running);
}

TEST(SoakSnapshot, ActiveIdleToggleAlternatesASingleTree) {
  const auto toggle = spec_of(1, 1, AppSubprocessSoakScenario::ActiveIdleToggle);
  for (std::uint64_t tick = 0; tick < 4; ++tick) {
    // With one tree and interval 1, even ticks run and odd ticks wait; with no scenario that
    // single tree would run on every tick.
    const auto snapshot = build_app_subprocess_soak_snapshot(toggle, tick);
    EXPECT_EQ(snapshot->sessions[0].run_state,
              tick % 2 == 0 ? ConversationRunState::Running : ConversationRunState::Waiting)
        << tick;
  }
  // With several trees the toggle behaves like no scenario at all.
  const auto several = spec_of(2, 1, AppSubprocessSoakScenario::ActiveIdleToggle);
  for (std::uint64_t tick = 0; tick < 4; ++tick) {
    // Whole session lists are compared, so with two trees the toggle must change no field at all.
    EXPECT_EQ(build_app_subprocess_soak_snapshot(several, tick)->sessions,
              build_app_subprocess_soak_snapshot(spec_of(2, 1), tick)->sessions);
  }
}

TEST(PreviewSession, StatusAndEventDecideTheTexts) {
  const auto now = base_plus(0);
  preview::PreviewSessionSpec blocked;
  blocked.title = "Stuck";
  blocked.tool_calls = 2;
  blocked.edit_calls = 1;
  blocked.blocked_calls = 4;
  blocked.total_tokens = 1000;
  blocked.status = DebugPreviewStatus::Blocked;
  // Blocked status maps to NeedingUser with a Blocked event and no running process. The tool name
  // and the result text come from the spec's counts and status.
  const auto s = preview::build_preview_session(blocked, now);
  EXPECT_EQ(s.session_id, "__tree-snapshot-preview__");
  EXPECT_EQ(s.project, "Tree Snapshot");
  EXPECT_EQ(s.run_state, ConversationRunState::NeedingUser);
  EXPECT_EQ(s.recent_event, ConversationEventKind::Blocked);
  EXPECT_FALSE(s.has_running_process);
  EXPECT_EQ(s.last_message_text, "Previewing blocked / blocked");
  EXPECT_EQ(s.last_tool_name, "Permission");
  EXPECT_EQ(s.last_tool_call_result,
            "Preview snapshot with 2 tool call(s), 1 edit call(s), 4 blocked call(s), 1000 total "
            "tokens, and state blocked.");
  // 7 is 2 tool + 1 edit + 4 blocked calls, and the cursor's event count matches it.
  EXPECT_EQ(s.message_count, 7u);
  EXPECT_EQ(s.activity_cursor.event_count, 7u);
  EXPECT_EQ(s.assistant_message_count, 1u);
  // The session is not running, so its context is 0.28 of the 1000 total tokens.
  EXPECT_EQ(s.current_context_tokens, 280u);
  // The digest is the message text in lower case.
  EXPECT_EQ(s.activity_cursor.last_message_digest, "previewing blocked / blocked");
  EXPECT_FALSE(s.run_state_machine.state.has_value());

  preview::PreviewSessionSpec running;
  running.status = DebugPreviewStatus::Running;
  running.event = ConversationEventKind::EditFileCall;
  running.context_tokens = 0;
  const auto r = preview::build_preview_session(running, now);
  EXPECT_EQ(r.last_message_text, "Previewing running / edit call");
  EXPECT_EQ(r.event_stats.thinking_steps, 0u);
  EXPECT_EQ(r.current_context_tokens, 1u);  // at least one
  EXPECT_EQ(preview::derived_context_tokens(0, true), 1u);
  // derived_context_tokens takes 0.42 of the total when running (250 → 105) and 0.28 otherwise
  // (250 → 70), never less than 1.
  EXPECT_EQ(preview::derived_context_tokens(250, true), 105u);
  EXPECT_EQ(preview::derived_context_tokens(250, false), 70u);
}

}  // namespace
}  // namespace app
