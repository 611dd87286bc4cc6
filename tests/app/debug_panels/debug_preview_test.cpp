/*
 * Tests the debug preview panel. It covers adding and removing numbered preview trees, raising
 * their call counters and overriding their run state. It also covers turning that state into panel
 * texts, change signatures and a copyable report with click diagnostics. The actions work on an
 * AppState, set status_message and, through the sync_debug_session_panel hook, ask the panel to
 * redraw. The Fixture pins both the monotonic and the UTC clock, so the defaults and ages in the
 * report come out the same on every run.
 */
#include "app/debug_panels/debug_preview.hpp"

#include <gtest/gtest.h>

#include "app/soak/preview_session.hpp"
#include "support/test_support.hpp"

namespace app::debug_panels {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

// The clock and hook lambdas capture this, so a Fixture must stay where it was built; a copy would
// still read the original's fields.
struct Fixture {
  Fixture() {
    state.clock.now = [this] { return now; };
    state.clock.now_utc = [this] { return utc; };
    // Counts redraw requests instead of drawing a panel.
    state.hooks.sync_debug_session_panel = [this](AppState&) { ++syncs; };
  }
  AppState state;
  Instant now = Instant{} + std::chrono::hours(1);
  base::OffsetDateTime utc = test_support::at("2026-03-01T12:00:00Z");
  int syncs = 0;
};

std::vector<std::string> ids(const AppState& state) {
  std::vector<std::string> out;
  for (const auto& tree : state.debug_preview_trees) out.push_back(tree.id);
  return out;
}

TEST(PreviewSession, NumbersAreNeverReused) {
  Fixture f;
  // Three adds use numbers 1 to 3, and each add selects its new tree.
  for (int i = 0; i < 3; ++i) debug_preview_add_tree(f.state);
  EXPECT_EQ(f.state.status_message, "Added Debug Tree 3.");
  EXPECT_EQ(f.state.selected_session_id, "__debug-preview-3__");
  f.state.selected_debug_preview_id = "__debug-preview-2__";
  f.state.selected_session_id = "__debug-preview-2__";
  f.state.hovered_session_id = "__debug-preview-2__";
  // Removal takes the selected preview, here tree 2 set by hand, and clears the hover that pointed
  // at it.
  debug_preview_remove_tree(f.state);
  EXPECT_EQ(f.state.status_message, "Removed Debug Tree 2.");
  // The first remaining tree becomes both selections.
  EXPECT_EQ(f.state.selected_debug_preview_id, "__debug-preview-1__");
  EXPECT_EQ(f.state.selected_session_id, "__debug-preview-1__");
  EXPECT_FALSE(f.state.hovered_session_id.has_value());
  // The counter has moved on to 4, so a removed number is not handed out again.
  debug_preview_add_tree(f.state);
  EXPECT_EQ(ids(f.state), (std::vector<std::string>{"__debug-preview-1__", "__debug-preview-3__",
                                                    "__debug-preview-4__"}));
  EXPECT_GT(f.syncs, 0);
}

TEST(PreviewSession, ChoosingIdleAfterAddToolClearsTheOverride) {
  Fixture f;
  // Without a tree there is nothing to count, and no status is set.
  debug_preview_add_call(f.state, DebugPreviewCall::Tool);  // no tree: nothing
  EXPECT_FALSE(f.state.status_message.has_value());
  debug_preview_add_tree(f.state);
  debug_preview_add_call(f.state, DebugPreviewCall::Tool);
  EXPECT_EQ(f.state.status_message, "Debug Tree 1 tool calls increased to 1.");
  auto session = debug_preview_sessions(f.state).front();
  EXPECT_EQ(session.recent_event, ConversationEventKind::ToolCall);
  // Index 1 is Idle: the run state becomes Waiting, and the earlier ToolCall event override is
  // replaced by Idle.
  debug_preview_state_changed(f.state, 1);
  EXPECT_EQ(f.state.status_message, "Debug Tree 1 state set to Idle.");
  session = debug_preview_sessions(f.state).front();
  EXPECT_EQ(session.run_state, ConversationRunState::Waiting);
  EXPECT_EQ(session.recent_event, ConversationEventKind::Idle);
  debug_preview_add_call(f.state, DebugPreviewCall::Blocked);
  EXPECT_EQ(f.state.debug_preview_trees.front().status, DebugPreviewStatus::Blocked);
  // The rate is capped, and the function returns the rate it kept: 5000 is asked for and 2000
  // stored.
  EXPECT_EQ(debug_preview_token_rate_changed(f.state, 5000), 2000.0f);
  debug_preview_compact(f.state);
  EXPECT_EQ(f.state.status_message, "Debug Tree 1 compacted back to its default state.");
  // Compacting restores exactly the tree that a fresh add would make for number 1 at the fixture's
  // now.
  EXPECT_EQ(f.state.debug_preview_trees.front(), default_debug_preview_tree(1, f.now));
}

// Hover outranks the selected preview. A selected conversation outranks both, but only once it has
// a tree record.
TEST(DebugPreviewWindow, FocusPrecedence) {
  Fixture f;
  EXPECT_FALSE(focused_debug_session_id(f.state).has_value());
  f.state.selected_debug_preview_id = "__debug-preview-1__";
  EXPECT_EQ(focused_debug_session_id(f.state), "__debug-preview-1__");
  f.state.hovered_session_id = "hovered";
  EXPECT_EQ(focused_debug_session_id(f.state), "hovered");
  // A selected conversation without a tree on the desktop does not focus.
  f.state.selected_session_id = "selected";
  EXPECT_EQ(focused_debug_session_id(f.state), "hovered");
  // operator[] inserts an empty record, and that alone is enough for the selected id to take
  // focus.
  f.state.tree_records["selected"];
  EXPECT_EQ(focused_debug_session_id(f.state), "selected");
}

TEST(DebugPreviewWindow, ViewTextsWithAndWithoutTrees) {
  Fixture f;
  DebugSessionPanelView view = debug_session_panel_view(f.state);
  EXPECT_EQ(view.counters_text, "No debug trees. Add one to begin.");
  EXPECT_EQ(view.controls_signature, "none|0");
  EXPECT_EQ(view.summary_text,
            "No debug preview tree selected.\nClick a tree to focus its debug state.");
  EXPECT_FALSE(view.has_tree);
  EXPECT_EQ(view.report_signature, "none");

  // After two adds Tree 2 is selected, so it gets the filled marker and the Edit call.
  debug_preview_add_tree(f.state);
  debug_preview_add_tree(f.state);
  debug_preview_add_call(f.state, DebugPreviewCall::Edit);
  view = debug_session_panel_view(f.state);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].title, "○ Debug Tree 1  •  Running");
  EXPECT_EQ(view.rows[1].title, "● Debug Tree 2  •  Running");
  EXPECT_EQ(view.rows[1].tool_tip, "Debug Tree 2\nTool 0  Edit 1  Blocked 0");
  EXPECT_EQ(view.summary_text,
            "Selected preview: Debug Tree 2  •  Running  •  100 tokens/s  •  Event override: Edit "
            "file\nFocused __debug-preview-2__.");
  EXPECT_EQ(view.counters_text,
            "Debug Tree 2  •  Tool calls: 0    Edit calls: 1    Blocked calls: 0");
  // Title, the three counts, state, rate and a final 2 all appear in the controls signature, so a
  // change to any of them changes the string.
  EXPECT_EQ(view.controls_signature, "Debug Tree 2|0|1|0|Running|100.0|2");
  EXPECT_EQ(view.rate_text, "100 tokens/s");
  EXPECT_TRUE(view.report_signature.starts_with("__debug-preview-2__|")) << view.report_signature;
  // Selecting only moves the marker, through the signature.
  const std::string before = view.tree_list_signature;
  // Tags map list rows to tree ids. Tag -3 ends on the tree at tag 0, while 9 matches nothing and
  // leaves the selection alone.
  f.state.debug_preview_ids_by_tag = {{0, "__debug-preview-1__"}};
  select_debug_preview(f.state, -3);
  EXPECT_EQ(f.state.selected_session_id, "__debug-preview-1__");
  // Only the marker moves, yet the tree list signature still changes, and that change is what
  // shows a redraw is needed.
  EXPECT_NE(debug_session_panel_view(f.state).tree_list_signature, before);
  select_debug_preview(f.state, 9);  // unknown tag: nothing
  EXPECT_EQ(f.state.selected_session_id, "__debug-preview-1__");
}

TEST(DebugPreviewWindow, ReportRegeneratesOnChangeOrAfterAQuarterSecond) {
  DebugSessionPanelRecord record;
  const Instant t0 = Instant{} + std::chrono::seconds(10);
  // A record with no report yet is due at once.
  EXPECT_TRUE(report_due(record, "none", t0));
  record.report_signature = "a|0.500";
  record.last_report_refresh = t0;
  // With the same signature the report is due only once 250 ms have passed since
  // last_report_refresh.
  EXPECT_FALSE(report_due(record, "a|0.500", t0 + std::chrono::milliseconds(249)));
  EXPECT_TRUE(report_due(record, "a|0.500", t0 + std::chrono::milliseconds(250)));
  // A visual change of 0.0005 shows in the three-decimal signature at once.
  EXPECT_TRUE(report_due(record, "a|0.501", t0 + std::chrono::milliseconds(1)));
}

TEST(DebugPreviewWindow, CopiesTheFocusedReport) {
  Fixture f;
  // With no tree focused nothing is copied, and the status says why.
  const CopyReport none = copy_focused_report(f.state, {}, {}, {});
  EXPECT_FALSE(none.text.has_value());
  EXPECT_EQ(none.status, "No focused tree to copy.");
  debug_preview_add_tree(f.state);
  // A new tree is selected on add, so it becomes the focus and its report is copied.
  const CopyReport copied = copy_focused_report(f.state, {}, {}, {});
  ASSERT_TRUE(copied.text.has_value());
  EXPECT_TRUE(copied.text->starts_with("Focused Tree\nTitle: Debug Tree 1\n"));
  EXPECT_EQ(copied.status, "Copied debug report for __debug-preview-1__.");
}

TEST(SessionDebugReport, DebugTreeReportWithClickDiagnostics) {
  Fixture f;
  debug_preview_add_tree(f.state);
  // An unknown preview number and an id outside the preview prefix both give the no-focus text.
  EXPECT_EQ(debug_report_for_session(f.state, "__debug-preview-9__", {}, {}, {}), kNoFocusReport);
  EXPECT_EQ(debug_report_for_session(f.state, "real", {}, {}, {}), kNoFocusReport);

  // An empty overlay state means no overlay window, so the diagnostics end after a single line.
  const std::string no_overlay =
      debug_report_for_session(f.state, "__debug-preview-1__", {}, {}, {});
  EXPECT_NE(no_overlay.find("Canonical ID: debug-preview:__debug-preview-1__\n"),
            std::string::npos);
  EXPECT_NE(no_overlay.find("\nSubagents\nnone\n"), std::string::npos);
  EXPECT_TRUE(no_overlay.ends_with(
      "No event log available.\nClick Diagnostics\n- no orchard overlay window\n"))
      << no_overlay;

  // Last accepting 1500 ms before the fixture's UTC time prints as 1.5s ago.
  f.state.last_overlay_accepting_millis = f.utc.unix_timestamp() * 1000 - 1500;
  // The report lists clicks newest first and rounds coordinates (1200.6 to 1201, 20.4 to 20). It
  // quotes a window title only when that title is not empty.
  std::vector<LumivaleClickRecord> clicks = {
      {"PelorinRaduvurorOrchardPanel", "", {10, 20.4}, 101, f.now - std::chrono::seconds(3)},
      {"PelorinRaduvurorControlWindow",
       "lumivale debug preview",
       {1200.6, 40},
       0,
       f.now - std::chrono::milliseconds(500)},
  };
  const std::string with_overlay = debug_report_for_session(
      f.state, "__debug-preview-1__", {}, OverlayClickState{true, false, true}, clicks);
  EXPECT_TRUE(with_overlay.ends_with(
      "\nClick Diagnostics\n"
      "- overlay accepting clicks: false (mirror: true)\n"
      "- overlay last accepting: 1.5s ago\n"
      "- recent mouse-downs delivered to Lumivale windows:\n"
      "  - 0.5s ago at (1201, 40) on PelorinRaduvurorControlWindow level 0 \"lumivale debug "
      "preview\"\n"
      "  - 3.0s ago at (10, 20) on PelorinRaduvurorOrchardPanel level 101\n"))
      << with_overlay;
  // Zero means the overlay never accepted, and an empty click list gets its own line.
  f.state.last_overlay_accepting_millis = 0;
  EXPECT_TRUE(debug_report_for_session(f.state, "__debug-preview-1__", {},
                                       OverlayClickState{true, true, true}, {})
                  .ends_with("- overlay last accepting: never this run\n"
                             "- no mouse-downs delivered to Lumivale windows this run\n"));
}

TEST(DebugPreviewWindow, DebugModeOnAndOff) {
  Fixture f;
  // Each call flips debug_mode and replaces the status text.
  toggle_debug_mode(f.state);
  EXPECT_TRUE(f.state.debug_mode);
  EXPECT_EQ(f.state.status_message,
            "Debug mode enabled. Preview controls and hover inspection are active.");
  toggle_debug_mode(f.state);
  EXPECT_FALSE(f.state.debug_mode);
  EXPECT_EQ(f.state.status_message, "Debug mode disabled.");
}

}  // namespace
}  // namespace app::debug_panels
