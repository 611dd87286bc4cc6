/*
 * Tests the Settings handlers that turn slider values and check-box clicks into saved preferences,
 * and the read-only view the preferences panel is drawn from. Each test builds a SettingsFixture,
 * calls a handler on its app state, then checks four things: the in-memory preference, the
 * preference reloaded from the state file, the status message, and how often the panel-sync,
 * header-rebuild and summary hooks ran. Saves are made to fail by putting a regular file where the
 * state folder should be.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/orchard_fixture.hpp"
#include "app/settings/preferences_panel.hpp"
#include "app/shell/shell_commands.hpp"
#include "support/test_support.hpp"

namespace app::settings {
namespace {

using app::test::OrchardFixture;

// A fixture whose Settings sync and list-header hooks are counted.
struct SettingsFixture : OrchardFixture {
  // Hooks are installed in the constructor, so every handler call a test makes is counted from
  // zero.
  SettingsFixture() { count_hooks(); }
  void count_hooks() {
    // The lambdas capture this, so the fixture must outlive any call that can fire them; each test
    // keeps it on the stack for its whole body.
    s().hooks.sync_preferences_panel = [this](AppState&) { ++panel_syncs; };
    s().hooks.rebuild_conversation_list_header = [this](AppState&) { ++header_rebuilds; };
  }
  // The state file sits under a regular file: every save fails.
  void break_saves() {
    // Creating state.json below "blocker" needs "blocker" to be a folder, so every write to that
    // path fails.
    test_support::write_file(dir / "blocker", "a file, not a folder");
    auto store = storage::state_store::StateStore::defaults(dir / "blocker" / "state.json");
    // reset swaps in a store pointing at the unreachable path. count_hooks runs after it, so the
    // counters are installed on the state that reset leaves behind.
    reset(std::move(store));
    count_hooks();
  }
  bool state_file_exists() const { return std::filesystem::exists(dir / "state.json"); }
  storage::state_store::AppPreferences saved_preferences() const {
    // Reads the file back from disk rather than the in-memory store, so a test sees only what was
    // actually saved.
    auto loaded = storage::state_store::StateStore::load(dir / "state.json");
    EXPECT_TRUE(loaded.ok());
    // A failed load has already marked the test failed above. Default preferences are returned so
    // the comparison that follows still runs.
    return loaded.ok() ? loaded.value().preferences : storage::state_store::AppPreferences{};
  }
  int panel_syncs = 0;
  int header_rebuilds = 0;
};

// Tree size is rounded, then clamped to 25..100, and the poll interval to 1..1000. So 62.5 becomes
// 63, 24.4 rounds to 24 and clamps to 25, 100.5 rounds to 101 and clamps to 100, and -3.5 rounds
// to -4 and clamps to 1. NaN lands on the range's lowest value, 25 for tree size.
TEST(SettingsSliders, RoundHalvesAwayFromZeroAndClamp) {
  struct Case {
    double value;
    SliderRange range;
    int expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{25.4, kTreeSizeRange, 25}, Case{62.5, kTreeSizeRange, 63},
                        Case{62.49, kTreeSizeRange, 62}, Case{24.4, kTreeSizeRange, 25},
                        Case{100.5, kTreeSizeRange, 100}, Case{29.5, kSpacingRange, 30},
                        Case{64.5, kSpacingRange, 65}, Case{0.4, kPollIntervalRange, 1},
                        Case{-3.5, kPollIntervalRange, 1}, Case{999.5, kPollIntervalRange, 1000},
                        Case{1e9, kPollIntervalRange, 1000}, Case{nan, kTreeSizeRange, 25}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(slider_value(c.value, c.range), c.expected);
  }
}

TEST(SettingsSliders, TreeSizeSavesEachDistinctValueOnce) {
  SettingsFixture f;
  // 100.2 rounds to the default of 100, so nothing changes: no file is written and the panel is
  // not synced.
  apply_tree_scale_slider(f.s(), 100.2);  // 100: unchanged
  EXPECT_FALSE(f.state_file_exists());
  EXPECT_EQ(f.panel_syncs, 0);
  apply_tree_scale_slider(f.s(), 62.5);
  EXPECT_EQ(f.s().state_store.preferences.tree_scale_percent, 63);
  EXPECT_EQ(f.saved_preferences().tree_scale_percent, 63);
  EXPECT_EQ(f.panel_syncs, 1);
  // Removing the file lets the next step prove, by its absence, that an unchanged value writes
  // nothing.
  std::filesystem::remove(f.dir / "state.json");
  // 63.3 rounds to the 63 already stored, so the handler returns without saving.
  apply_tree_scale_slider(f.s(), 63.3);  // still 63
  EXPECT_FALSE(f.state_file_exists());
  apply_tree_scale_slider(f.s(), 24.4);
  EXPECT_EQ(f.saved_preferences().tree_scale_percent, 25);
  EXPECT_EQ(f.panel_syncs, 2);
  EXPECT_TRUE(f.error_lines.empty());
}

TEST(SettingsSliders, SpacingSavesAndOrganizes) {
  SettingsFixture f;
  // 65.2 rounds to the default spacing of 65, so no save happens.
  apply_arrange_distance_slider(f.s(), 65.2);
  EXPECT_FALSE(f.state_file_exists());
  // 12 lies below the spacing range and is clamped up to 30, which is saved and synced once.
  apply_arrange_distance_slider(f.s(), 12);
  EXPECT_EQ(f.saved_preferences().arrange_distance_percent, 30);
  EXPECT_EQ(f.panel_syncs, 1);
  EXPECT_TRUE(f.error_lines.empty());
}

TEST(SettingsSliders, PollIntervalSavesOnEveryCall) {
  SettingsFixture f;
  // Unlike the other sliders, the poll interval is saved and reported even when the rounded value
  // equals the current one, so both calls write, sync and update the summary.
  claude_projects_poll_interval_changed(f.s(), 300.0);  // the default, saved anyway
  EXPECT_TRUE(f.state_file_exists());
  EXPECT_EQ(f.s().status_message,
            "Claude projects poll interval set to 300s. Restart the app to apply it to the "
            "watcher.");
  // 0.4 rounds to 0 and clamps to the floor of 1, which the message then shows.
  claude_projects_poll_interval_changed(f.s(), 0.4);
  EXPECT_EQ(f.saved_preferences().claude_projects_poll_interval_seconds, 1);
  EXPECT_EQ(f.s().status_message,
            "Claude projects poll interval set to 1s. Restart the app to apply it to the "
            "watcher.");
  EXPECT_EQ(f.summary_updates, 2);
  EXPECT_EQ(f.panel_syncs, 2);
}

// 50 lies inside all three ranges, so whichever preference the handler sets holds exactly 50 after
// the call; the disjunction below accepts any of them.
TEST(SettingsSliders, AFailedSaveKeepsTheValueAndReports) {
  struct Case {
    void (*body)(AppState&, double);
    double value;
    const char* prefix;
  };
  for (const Case& c :
       {Case{apply_tree_scale_slider, 50, "Failed to update tree size: "},
        Case{apply_arrange_distance_slider, 50, "Failed to update the Organize spacing: "},
        Case{claude_projects_poll_interval_changed, 50,
             "Failed to update Claude projects poll interval: "}}) {
    SCOPED_TRACE(c.prefix);
    SettingsFixture f;
    f.break_saves();
    // The in-memory value is set before the save is tried, so a failed write still leaves the new
    // value. The panel is not synced, and the error goes to the status message and, exactly once,
    // to the error lines.
    c.body(f.s(), c.value);
    const auto& prefs = f.s().state_store.preferences;
    EXPECT_TRUE(prefs.tree_scale_percent == 50 || prefs.arrange_distance_percent == 50 ||
                prefs.claude_projects_poll_interval_seconds == 50);
    ASSERT_TRUE(f.s().status_message.has_value());
    EXPECT_TRUE(test_support::starts_with(*f.s().status_message, c.prefix))
        << *f.s().status_message;
    EXPECT_EQ(f.error_lines, std::vector<std::string>{*f.s().status_message});
    EXPECT_EQ(f.summary_updates, 1);
    EXPECT_EQ(f.panel_syncs, 0);
  }
}

// Each toggle is flipped twice from the defaults: the first flip must change the saved preferences
// and the second must restore them exactly. Only the Project column toggle rebuilds the list
// header, once per flip.
TEST(SettingsCheckBoxes, MessagesAndExtraSteps) {
  struct Case {
    void (*body)(AppState&, OrchardMotion*);
    const char* first;
    const char* second;
    int header_rebuilds;
  };
  for (const Case& c : {
           Case{toggle_show_hover_status_preference, "Default hover status is now on.",
                "Default hover status is now off.", 0},
           Case{toggle_show_project_column, "The Project column is now hidden.",
                "The Project column is now shown.", 2},
           Case{toggle_show_hover_popup_status_line, "Hover label status line is now off.",
                "Hover label status line is now on.", 0},
           Case{toggle_show_hover_popup_age_height_line, "Hover label age/height line is now off.",
                "Hover label age/height line is now on.", 0},
           Case{toggle_show_hover_popup_stats_line, "Hover label stats line is now off.",
                "Hover label stats line is now on.", 0},
       }) {
    SCOPED_TRACE(c.first);
    SettingsFixture f;
    const auto before = f.s().state_store.preferences;
    c.body(f.s(), nullptr);
    EXPECT_EQ(f.s().status_message, c.first);
    EXPECT_NE(f.saved_preferences(), before);
    c.body(f.s(), nullptr);
    EXPECT_EQ(f.s().status_message, c.second);
    EXPECT_EQ(f.saved_preferences(), before);
    EXPECT_EQ(f.header_rebuilds, c.header_rebuilds);
    EXPECT_EQ(f.panel_syncs, 2);
    // Without a snapshot the dashboard is refreshed instead.
    EXPECT_EQ(f.summary_updates, 2);
  }
}

// Hover status starts off. Turning it on keeps the hovered id, and only turning it off clears it.
TEST(SettingsCheckBoxes, TurningHoverLabelsOffForgetsTheHoveredTree) {
  SettingsFixture f;
  f.s().hovered_session_id = "a";
  toggle_show_hover_status_preference(f.s(), nullptr);  // on
  EXPECT_EQ(f.s().hovered_session_id, "a");
  toggle_show_hover_status_preference(f.s(), nullptr);  // off
  EXPECT_FALSE(f.s().hovered_session_id.has_value());
}

// The Project column starts shown, so one flip leaves it hidden in memory even though the save
// failed. The header is not rebuilt on that failure, while the summary still updates and one error
// line is logged.
TEST(SettingsCheckBoxes, AFailedSaveKeepsTheFlipInMemory) {
  SettingsFixture f;
  f.break_saves();
  toggle_show_project_column(f.s(), nullptr);
  EXPECT_FALSE(f.s().state_store.preferences.show_project_column);
  ASSERT_TRUE(f.s().status_message.has_value());
  EXPECT_TRUE(test_support::starts_with(*f.s().status_message,
                                        "Failed to update project-column preference: "))
      << *f.s().status_message;
  EXPECT_EQ(f.header_rebuilds, 0);
  EXPECT_EQ(f.summary_updates, 1);
  EXPECT_EQ(f.error_lines.size(), 1U);
}

// Default preferences have hover status off, which disables the label-line options and dims them
// to 0.4 alpha; turning it on enables them at full alpha. The tree size text follows the stored
// percent.
TEST(SettingsPanel, ViewFollowsThePreferences) {
  storage::state_store::AppPreferences prefs;
  PreferencesPanelView off = preferences_panel_view(prefs);
  EXPECT_FALSE(off.label_lines_enabled);
  EXPECT_DOUBLE_EQ(off.label_content_alpha, 0.4);
  EXPECT_EQ(off.tree_size_text, "100%");
  EXPECT_EQ(off.spacing_text, "65%");
  EXPECT_EQ(off.poll_interval_text, "300s fallback (restart to apply)");
  prefs.show_conversation_status_on_hover = true;
  prefs.tree_scale_percent = 40;
  PreferencesPanelView on = preferences_panel_view(prefs);
  EXPECT_TRUE(on.label_lines_enabled);
  EXPECT_DOUBLE_EQ(on.label_content_alpha, 1.0);
  EXPECT_EQ(on.tree_size, 40);
  EXPECT_EQ(on.tree_size_text, "40%");
}

// Screen-capture hiding defaults to on, so the first toggle turns it off. The message must be the
// one screenshot_hiding_message gives for false.
TEST(SettingsPanel, CaptureToggleSaysItHasNoEffectHere) {
  SettingsFixture f;
  toggle_hide_trees_in_screen_capture(f.s(), nullptr);
  EXPECT_FALSE(f.s().state_store.preferences.hide_trees_in_screen_capture);
  EXPECT_EQ(f.s().status_message, screenshot_hiding_message(false));
  EXPECT_NE(f.s().status_message->find("no effect"), std::string::npos);
  EXPECT_EQ(f.s().status_message->find("hidden in screenshots"), std::string::npos);
}

}  // namespace
}  // namespace app::settings
