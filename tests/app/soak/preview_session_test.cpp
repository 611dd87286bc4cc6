/*
 * Tests the debug-preview trees and scripted preview sessions: where each numbered debug tree
 * stands in the window frame, and how a tree's settings, age and token rate become a
 * TrackedSession. debug_preview_session takes a tree, a steady-clock now and a fixed UTC time,
 * while build_preview_session builds one session from a PreviewSessionSpec. Both are checked field
 * by field against tables.
 */
#include "app/soak/preview_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace app {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;
using Steady = std::chrono::steady_clock;

// A single fixed UTC time, so creation and update times can be compared exactly.
base::OffsetDateTime fixed_utc() {
  return base::OffsetDateTime::parse_rfc3339("2026-03-01T12:00:00Z").value();
}

TEST(PreviewSession, DebugTreesStandThreeToARow) {
  const Rect frame{.x = 100, .y = 40, .width = 1960, .height = 1000};
  // With this frame the middle column sits at 100 + 0.5 × 1600 = 900, with the side columns 216 to
  // either side.
  const double base_x = 100 + 0.5 * (1960 - 360);
  struct Case {
    const char* id;
    double x;
    double y;
  };
  // Rows are one representable double below 86.4 apart, so row positions compare exactly.
  const double row_step = std::nextafter(86.4, 0.0);
  // The number after the prefix picks the place: 1 to 3 fill the first row left to right and 4
  // starts the second, with y the frame top 40 plus the padding 24. A leading plus sign is
  // accepted. 0, a negative number, a non-number, a missing suffix, a missing prefix or a number
  // too large to parse all take the first place.
  const Case cases[] = {
      {"__debug-preview-1__", base_x - 216, 64},
      {"__debug-preview-2__", base_x, 64},
      {"__debug-preview-3__", base_x + 216, 64},
      {"__debug-preview-4__", base_x - 216, 64 + row_step},
      {"__debug-preview-+5__", base_x, 64 + row_step},
      {"__debug-preview-0__", base_x - 216, 64},
      // Ids without a plain number stand in the first place.
      {"__debug-preview-1a__", base_x - 216, 64},
      {"__debug-preview-__", base_x - 216, 64},
      {"__debug-preview-+__", base_x - 216, 64},
      {"__debug-preview--2__", base_x - 216, 64},
      {"__debug-preview-7", base_x - 216, 64},
      {"__debug-preview-99999999999999999999__", base_x - 216, 64},
      {"conversation-7__", base_x - 216, 64},
  };
  for (const Case& c : cases) {
    const Point origin = debug_preview_origin_in_frame(c.id, frame, 0.5, 24);
    EXPECT_EQ(origin.x, c.x) << c.id;
    EXPECT_EQ(origin.y, c.y) << c.id;
  }
  // The row step stays just below 86.4.
  EXPECT_LT(debug_preview_origin_in_frame("__debug-preview-4__", frame, 0.5, 0).y - 40, 86.4);
}

TEST(PreviewSession, DebugTreeTokensGrowWithAgeAndRate) {
  const Steady::time_point created{};
  struct Case {
    float rate;
    double seconds;
    DebugPreviewStatus status;
    std::uint64_t total;
    std::uint64_t context;
  };
  // Total tokens are rate times age in seconds, so 100 × 2.5 gives 250. Context tokens are higher
  // while running (105) than when idle or blocked (70). Context never drops below 1, as the zero
  // and negative rates show, and a negative rate counts no tokens at all.
  const Case cases[] = {
      {0.0f, 2.5, DebugPreviewStatus::Running, 0, 1},
      {100.0f, 2.5, DebugPreviewStatus::Running, 250, 105},
      {100.0f, 2.5, DebugPreviewStatus::Idle, 250, 70},
      {100.0f, 2.5, DebugPreviewStatus::Blocked, 250, 70},
      {-5.0f, 10.0, DebugPreviewStatus::Running, 0, 1},
  };
  for (const Case& c : cases) {
    DebugPreviewTree tree = default_debug_preview_tree(1, created);
    tree.token_rate = c.rate;
    tree.status = c.status;
    const auto now = created + std::chrono::duration_cast<Steady::duration>(
                                   std::chrono::duration<double>(c.seconds));
    const TrackedSession session = debug_preview_session(tree, now, fixed_utc());
    EXPECT_EQ(session.total_tokens, c.total) << c.rate << " " << c.seconds;
    EXPECT_EQ(session.current_context_tokens, c.context) << c.rate << " " << c.seconds;
  }
  // A clock that reads earlier than the creation counts no age.
  const DebugPreviewTree tree = default_debug_preview_tree(1, created + std::chrono::seconds(5));
  EXPECT_EQ(debug_preview_session(tree, created, fixed_utc()).total_tokens, 0u);
}

TEST(PreviewSession, DebugTreeResolvesOverrideBeforeStatus) {
  struct Case {
    std::optional<ConversationEventKind> event_override;
    DebugPreviewStatus status;
    ConversationRunState run_state;
    ConversationEventKind event;
    bool running;
    std::uint64_t thinking;
    const char* text;
  };
  using E = ConversationEventKind;
  using R = ConversationRunState;
  using S = DebugPreviewStatus;
  // An event override sets run state and event whatever the status: an idle or blocked event gives
  // Waiting or NeedingUser, and any other event gives Running with a live process. Without an
  // override, the status picks both. Thinking steps are 1 only for the thinking event, and the
  // message names the run state and event.
  const Case cases[] = {
      {E::Idle, S::Running, R::Waiting, E::Idle, false, 0, "Previewing Waiting / Idle"},
      {E::Thinking, S::Blocked, R::Running, E::Thinking, true, 1, "Previewing Running / Thinking"},
      {E::ToolCall, S::Idle, R::Running, E::ToolCall, true, 0, "Previewing Running / Tool call"},
      {E::EditFileCall, S::Idle, R::Running, E::EditFileCall, true, 0,
       "Previewing Running / Edit file"},
      {E::Blocked, S::Running, R::NeedingUser, E::Blocked, false, 0,
       "Previewing Needing user / Blocked"},
      {std::nullopt, S::Running, R::Running, E::Thinking, true, 1, "Previewing Running / Thinking"},
      {std::nullopt, S::Idle, R::Waiting, E::Idle, false, 0, "Previewing Waiting / Idle"},
      {std::nullopt, S::Blocked, R::NeedingUser, E::Blocked, false, 0,
       "Previewing Needing user / Blocked"},
  };
  for (const Case& c : cases) {
    DebugPreviewTree tree = default_debug_preview_tree(3, Steady::time_point{});
    tree.event_override = c.event_override;
    tree.status = c.status;
    const TrackedSession session = debug_preview_session(tree, Steady::time_point{}, fixed_utc());
    EXPECT_EQ(session.run_state, c.run_state) << c.text;
    EXPECT_EQ(session.recent_event, c.event) << c.text;
    EXPECT_EQ(session.has_running_process, c.running) << c.text;
    EXPECT_EQ(session.event_stats.thinking_steps, c.thinking) << c.text;
    EXPECT_EQ(session.last_message_text, c.text);
  }
}

TEST(PreviewSession, DebugTreeSessionTable) {
  // At 12.5 tokens per second for 4 s the total is 50. The message count of 6 is the 3 tool, 2
  // edit and 1 blocked calls added together, and the cursor digest is the lower-cased message
  // text.
  DebugPreviewTree tree = default_debug_preview_tree(2, Steady::time_point{});
  tree.tool_calls = 3;
  tree.edit_calls = 2;
  tree.blocked_calls = 1;
  tree.event_override = ConversationEventKind::ToolCall;
  tree.token_rate = 12.5f;
  const TrackedSession s =
      debug_preview_session(tree, Steady::time_point{} + std::chrono::seconds(4), fixed_utc());
  EXPECT_EQ(s.session_id, "__debug-preview-2__");
  EXPECT_EQ(s.title, "Debug Tree 2");
  EXPECT_EQ(s.project, "Debug Preview");
  EXPECT_EQ(s.backend, domain::session::SessionBackend::Claude);
  EXPECT_EQ(s.kind, domain::session::SessionKind::Root);
  EXPECT_EQ(s.title_source, domain::session::TitleSource::Fallback);
  EXPECT_EQ(s.transcript_path,
            std::filesystem::temp_directory_path() / "pelorin-raduvuror-__debug-preview-2__.jsonl");
  EXPECT_FALSE(s.parent_session_id.has_value());
  EXPECT_EQ(s.created_at, fixed_utc());
  EXPECT_EQ(s.last_updated_at, fixed_utc());
  EXPECT_EQ(s.total_tokens, 50u);
  EXPECT_EQ(s.current_context_tokens, 21u);
  EXPECT_EQ(s.last_tool_name, "Tool");
  // The rate is printed as 12 in the result text, without its fraction.
  EXPECT_EQ(s.last_tool_call_result,
            "Debug preview with 3 tool call(s), 2 edit call(s), 1 blocked call(s), and 12 "
            "tokens/s. Click any tree while debug mode is open to focus it.");
  EXPECT_EQ(s.message_count, 6u);
  EXPECT_EQ(s.user_message_count, 0u);
  EXPECT_EQ(s.assistant_message_count, 1u);
  EXPECT_TRUE(s.is_visible_candidate);
  EXPECT_EQ(s.activity_cursor.line_count, 0u);
  EXPECT_EQ(s.activity_cursor.event_count, 0u);
  EXPECT_EQ(s.activity_cursor.message_count, 6u);
  EXPECT_EQ(s.activity_cursor.tool_call_count, 3u);
  EXPECT_EQ(s.activity_cursor.edit_file_call_count, 2u);
  EXPECT_EQ(s.activity_cursor.blocked_count, 1u);
  EXPECT_EQ(s.activity_cursor.last_message_digest, "previewing running / tool call");
  EXPECT_TRUE(s.event_log.empty());
}

TEST(PreviewSession, ScriptedSessionTable) {
  preview::PreviewSessionSpec spec;
  spec.title = "Scripted";
  spec.tool_calls = 4;
  spec.edit_calls = 1;
  spec.blocked_calls = 0;
  spec.total_tokens = 1000;
  spec.status = DebugPreviewStatus::Idle;
  spec.event = ConversationEventKind::EditFileCall;
  // Here the event count of 5 adds the 4 tool and 1 edit calls. "Write" goes with the edit event,
  // while the thinking event below gives no tool name.
  const TrackedSession s = preview::build_preview_session(spec, fixed_utc());
  EXPECT_EQ(s.session_id, "__tree-snapshot-preview__");
  EXPECT_EQ(s.project, "Tree Snapshot");
  EXPECT_EQ(s.title, "Scripted");
  EXPECT_EQ(s.transcript_path,
            std::filesystem::temp_directory_path() / "pelorin-raduvuror-preview-snapshot.jsonl");
  // The status fixes the run state although the event is an edit.
  EXPECT_EQ(s.run_state, ConversationRunState::Waiting);
  EXPECT_EQ(s.recent_event, ConversationEventKind::EditFileCall);
  EXPECT_FALSE(s.has_running_process);
  EXPECT_EQ(s.current_context_tokens, 280u);
  EXPECT_EQ(s.last_message_text, "Previewing idle / edit call");
  EXPECT_EQ(s.last_tool_name, "Write");
  EXPECT_EQ(s.last_tool_call_result,
            "Preview snapshot with 4 tool call(s), 1 edit call(s), 0 blocked call(s), 1000 total "
            "tokens, and state idle.");
  EXPECT_EQ(s.message_count, 5u);
  EXPECT_EQ(s.activity_cursor.event_count, 5u);
  EXPECT_EQ(s.activity_cursor.last_message_digest, "previewing idle / edit call");

  spec.status = DebugPreviewStatus::Running;
  spec.event.reset();
  // A context of 0 is raised to 1. With no event given, the running status yields Thinking with
  // one thinking step.
  spec.context_tokens = 0;
  const TrackedSession running = preview::build_preview_session(spec, fixed_utc());
  EXPECT_EQ(running.run_state, ConversationRunState::Running);
  EXPECT_EQ(running.recent_event, ConversationEventKind::Thinking);
  EXPECT_EQ(running.event_stats.thinking_steps, 1u);
  EXPECT_EQ(running.current_context_tokens, 1u);
  EXPECT_EQ(running.last_message_text, "Previewing running / thinking");
  EXPECT_FALSE(running.last_tool_name.has_value());
}

}  // namespace
}  // namespace app
