/*
 * Checks the text pieces of the focused-session debug report. truncate_text trims surrounding
 * whitespace and cuts by characters, not UTF-8 bytes, and adds "..." only when it cuts.
 * format_timestamp prints RFC 3339 text or "unknown". The golden test fills every section and
 * compares the whole string, so any change to labels, spacing or number formatting must be
 * mirrored in its expected text. The last test covers the lines that are dropped or replaced when
 * fields are empty.
 */
#include "bridge/inspection.hpp"

#include <gtest/gtest.h>

namespace bridge::inspection {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

// Parses a fixed RFC 3339 literal; every literal here is well formed, so value() is taken
// directly.
base::OffsetDateTime at(const char* text) {
  return base::OffsetDateTime::parse_rfc3339(text).value();
}

// Builds runs of multi-byte characters such as "ü", so truncation is checked against character
// counts where a byte cut would split a character.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(SessionDebugReport, TruncatesByCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // Worked cases: the padding and newline around 220 "ü" are trimmed first, so exactly 220 remain
  // and no "..." is added; 230 are cut to 220 plus "..."; whitespace alone becomes empty; a limit
  // of 0 leaves only "..."; "héllo wörld" at 5 keeps the two-byte "é" whole as "héllo...".
  const std::vector<Case> cases = {
      {"  " + repeat("ü", 220) + "\n", 220, repeat("ü", 220)},
      {repeat("ü", 230), 220, repeat("ü", 220) + "..."},
      {"   ", 220, ""},
      {"abc", 0, "..."},
      {"héllo wörld", 5, "héllo..."},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_text(c.text, c.max), c.expected) << c.text;
}

TEST(SessionDebugReport, FormatsTimestampsOrUnknown) {
  EXPECT_EQ(format_timestamp(at("2026-03-01T12:00:00.5Z")), "2026-03-01T12:00:00.5Z");
  EXPECT_EQ(format_timestamp(std::nullopt), "unknown");
}

TEST(SessionDebugReport, GoldenReport) {
  SessionDebugReport report;
  auto& s = report.session;
  s.session_id = "root-1";
  s.title = "Fix the parser";
  s.backend = domain::session::SessionBackend::Codex;
  s.transcript_path = "/tmp/root-1.jsonl";
  s.run_state = ConversationRunState::Running;
  s.recent_event = ConversationEventKind::ToolCall;
  s.total_tokens = 1234;
  s.message_count = 9;
  s.user_message_count = 3;
  s.assistant_message_count = 6;
  s.created_at = at("2026-03-01T10:00:00Z");
  s.last_updated_at = at("2026-03-01T10:05:30Z");
  s.last_message_text = " " + repeat("ß", 230) + " ";
  // This is whitespace only, so the line still appears with nothing after the label; the report in
  // the last test never sets this field and has no such line.
  s.last_tool_call_result = "   ";
  s.last_tool_name = "Bash";
  // Visual values print to two decimals and counts as whole numbers: 4.256 gives "4.26", 12.4
  // gives "12", 3.6 gives "4" and 0.125 gives "0.12".
  report.visual.tree_levels = 4.256f;
  report.visual.growth = 0.5f;
  report.visual.leaf_count = 12.4f;
  report.visual.flower_count = 3.6f;
  report.visual.fruit_count = 0.0f;
  report.visual.sway = 1.0f;
  report.visual.pulse = 0.85f;
  report.visual.glow = 0.65f;
  report.visual.blocked = 0.0f;
  report.visual.watering = 0.25f;
  report.visual.working_wind = 0.125f;
  report.canonical_id = "codex:root-1";
  // The summary line counts run states over these three: one running, one needing user, one
  // waiting, none interrupted. The 81-character description of b-sub is cut to 80 plus "...".
  report.subagents = {
      {"a-sub", "Reads files", ConversationRunState::Running, ConversationEventKind::Thinking},
      {"b-sub", repeat("x", 81), ConversationRunState::NeedingUser, ConversationEventKind::Blocked},
      {"c-sub", "Done", ConversationRunState::Waiting, ConversationEventKind::Idle},
  };
  // A missing timestamp prints "unknown", and 221 "é" are cut to 220 plus "...". The short label
  // "Tool" is padded with spaces before its detail.
  report.event_log = {
      {at("2026-03-01T10:05:00Z"), "Tool", "ls -la"},
      {std::nullopt, "Assistant text", repeat("é", 221)},
  };
  // Timings print with three decimals: 0.0625 gives "0.062". The last wind time and the popup
  // average are never set and print "0.000".
  report.visible_tree_count = 3;
  report.sampled_frame_count = 120;
  report.resolve_average_ms = 0.25f;
  report.resolve_last_ms = 0.5f;
  report.wind_average_ms = 0.0625f;
  report.render_average_ms = 2.0f;
  report.render_last_ms = 3.125f;
  report.popup_last_ms = 0.001f;
  report.hover_status_enabled = true;

  // No context token count is set, so the Tokens line reads "context unknown"; the text ends
  // without a trailing newline.
  const std::string expected =
      "Focused Tree\n"
      "Title: Fix the parser\n"
      "Backend: Codex\n"
      "Session ID: root-1\n"
      "Canonical ID: codex:root-1\n"
      "Path: /tmp/root-1.jsonl\n"
      "Run state: Running  |  Recent event: Tool call\n"
      "Tokens: total 1234  |  context unknown\n"
      "Messages: 9 total  |  3 user  |  6 assistant\n"
      "Created: 2026-03-01T10:00:00Z\n"
      "Updated: 2026-03-01T10:05:30Z\n"
      "Last text: " +
      repeat("ß", 220) +
      "...\n"
      "Last tool result: \n"
      "Last tool name: Bash\n"
      "\n"
      "Subagents\n"
      "3 total  |  1 running  |  0 interrupted  |  1 needing user  |  1 waiting\n"
      "- a-sub  |  Running / Thinking  |  Reads files\n"
      "- b-sub  |  Needing user / Blocked  |  " +
      repeat("x", 80) +
      "...\n"
      "- c-sub  |  Waiting / Idle  |  Done\n"
      "\n"
      "Visual\n"
      "levels 4.26  |  growth 0.50  |  leaves 12  |  flowers 4  |  fruits 0\n"
      "sway 1.00  |  pulse 0.85  |  glow 0.65  |  blocked 0.00  |  watering 0.25  |  working wind "
      "0.12\n"
      "Hover status enabled: yes\n"
      "\n"
      "Performance\n"
      "3 visible trees  |  120 sampled frames\n"
      "resolve_cached_frame avg 0.250 ms  |  last 0.500 ms\n"
      "wind_particle_step avg 0.062 ms  |  last 0.000 ms\n"
      "render avg 2.000 ms  |  last 3.125 ms\n"
      "popup_sync avg 0.000 ms  |  last 0.001 ms\n"
      "\n"
      "Event Log\n"
      "- 2026-03-01T10:05:00Z  Tool         ls -la\n"
      "- unknown  Assistant text  " +
      repeat("é", 220) + "...";
  EXPECT_EQ(format_session_debug_report(report), expected);
}

TEST(SessionDebugReport, LeavesOutEmptyTextAndSaysNone) {
  SessionDebugReport report;
  report.session.session_id = "s";
  // Zero context tokens prints as "context 0", which keeps zero distinct from an unset count.
  report.session.current_context_tokens = 0;
  const std::string text = format_session_debug_report(report);
  EXPECT_NE(text.find("Tokens: total 0  |  context 0\n"), std::string::npos);
  EXPECT_EQ(text.find("Last text:"), std::string::npos);
  EXPECT_EQ(text.find("Last tool result:"), std::string::npos);
  EXPECT_EQ(text.find("Last tool name:"), std::string::npos);
  // An empty canonical ID reads "unknown", no subagents reads "none", and an empty event log ends
  // the report with a fixed sentence.
  EXPECT_NE(text.find("Canonical ID: unknown\n"), std::string::npos);
  EXPECT_NE(text.find("\nSubagents\nnone\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nEvent Log\nNo event log available."));
}

}  // namespace
}  // namespace bridge::inspection
