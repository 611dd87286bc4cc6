/*
 * Tests the parsing of the soak spec from JSON text or a file, the helpers that turn its intervals
 * into timer values, and the table of setup flags for each driver. A spec is either an object with
 * five required keys and optional others, or an array that gives the same values by position.
 * Enums are written as snake_case strings or as one-key objects with a null value. Refusals are
 * checked by substrings of the error chain, which names the offending key, variant or value and,
 * for files, the path and whether reading or parsing failed.
 */
#include "app/soak/soak_spec.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The five keys every spec must carry; all other keys are optional.
constexpr const char* kMinimal =
    R"({"tree_count": 3, "setup_frames": 10, "measured_frames": 20,
        "snapshot_update_interval_frames": 5, "tick_interval_seconds": 0.1})";

// A failed parse marks the test failed with the error chain and hands back a default spec, so the
// caller's later checks still run.
AppSubprocessSoakSpec parse_ok(const std::string& text) {
  auto spec = parse_app_subprocess_soak_spec(text);
  EXPECT_TRUE(spec.ok()) << (spec.ok() ? "" : spec.error().chain());
  return spec.ok() ? *spec : AppSubprocessSoakSpec{};
}

// When the text unexpectedly parses, this marks the test failed and returns an empty string
// instead of an error chain.
std::string parse_error(const std::string& text) {
  auto spec = parse_app_subprocess_soak_spec(text);
  EXPECT_FALSE(spec.ok()) << text;
  return spec.ok() ? std::string() : spec.error().chain();
}

TEST(SoakSpec, OmittedKeysTakeTheirDefaults) {
  const AppSubprocessSoakSpec spec = parse_ok(kMinimal);
  EXPECT_EQ(spec.tree_count, 3u);
  EXPECT_EQ(spec.setup_frames, 10u);
  EXPECT_EQ(spec.measured_frames, 20u);
  EXPECT_EQ(spec.snapshot_update_interval_frames, 5u);
  EXPECT_EQ(spec.tick_interval_seconds, 0.1);
  EXPECT_EQ(spec.tracker_poll_interval_seconds, std::nullopt);
  EXPECT_EQ(spec.driver, AppSubprocessSoakDriver::StaticSnapshot);
  EXPECT_TRUE(spec.disabled_subsystems.empty());
  EXPECT_EQ(spec.scenario, AppSubprocessSoakScenario::None);
  EXPECT_FALSE(spec.force_mouse_offscreen);
  EXPECT_FALSE(spec.force_mouse_over_first_tree);
  EXPECT_FALSE(spec.keep_manager_window_visible);
  // Without a poll interval the worker polls once a day.
  EXPECT_EQ(app_subprocess_soak_tracker_poll_interval(spec.tracker_poll_interval_seconds),
            std::chrono::hours(24));
}

TEST(SoakSpec, EveryKeyReadsAndUnknownKeysAreSkipped) {
  // The unknown "comment" key is skipped whatever it holds, and the subsystem list may mix the
  // string form with the one-key object form.
  const AppSubprocessSoakSpec spec = parse_ok(R"({
    "comment": {"anything": [1, 2]},
    "tree_count": 30, "setup_frames": 120, "measured_frames": 600,
    "snapshot_update_interval_frames": 0, "tick_interval_seconds": 0.016,
    "tracker_poll_interval_seconds": 2.5,
    "driver": "composite_claude_watcher_replay",
    "disabled_subsystems": ["popup_sync", {"cursor_sync": null}],
    "scenario": "watering_across_trees",
    "force_mouse_offscreen": true, "force_mouse_over_first_tree": true,
    "keep_manager_window_visible": true})");
  EXPECT_EQ(spec.tree_count, 30u);
  // An update interval of 0 is accepted; the snapshot builder later treats it as 1.
  EXPECT_EQ(spec.snapshot_update_interval_frames, 0u);
  EXPECT_EQ(spec.tracker_poll_interval_seconds, 2.5);
  // Seconds become a duration, so 2.5 s is 2500 ms.
  EXPECT_EQ(app_subprocess_soak_tracker_poll_interval(spec.tracker_poll_interval_seconds),
            std::chrono::milliseconds(2500));
  EXPECT_EQ(spec.driver, AppSubprocessSoakDriver::CompositeClaudeWatcherReplay);
  EXPECT_EQ(spec.disabled_subsystems, (std::vector{AppSubprocessSoakSubsystem::PopupSync,
                                                   AppSubprocessSoakSubsystem::CursorSync}));
  // is_disabled answers from the parsed list: CursorSync was listed, OrchardRenderSubmit was not.
  EXPECT_TRUE(spec.is_disabled(AppSubprocessSoakSubsystem::CursorSync));
  EXPECT_FALSE(spec.is_disabled(AppSubprocessSoakSubsystem::OrchardRenderSubmit));
  EXPECT_EQ(spec.scenario, AppSubprocessSoakScenario::WateringAcrossTrees);
  EXPECT_TRUE(spec.force_mouse_offscreen);
  EXPECT_TRUE(spec.force_mouse_over_first_tree);
  EXPECT_TRUE(spec.keep_manager_window_visible);
}

TEST(SoakSpec, ArrayFormTakesTheValuesInKeyOrder) {
  // Positions follow the object keys in order: the five required values, then poll interval,
  // driver, disabled subsystems, scenario and three flags (offscreen, over first tree, keep
  // manager window visible).
  const AppSubprocessSoakSpec full = parse_ok(
      R"([2, 1, 4, 3, 0.05, null, "claude_provider_only", ["orchard_window_sync"],
          {"drag_move": null}, false, true, false])");
  EXPECT_EQ(full.tree_count, 2u);
  EXPECT_EQ(full.setup_frames, 1u);
  EXPECT_EQ(full.measured_frames, 4u);
  EXPECT_EQ(full.snapshot_update_interval_frames, 3u);
  EXPECT_EQ(full.tick_interval_seconds, 0.05);
  EXPECT_EQ(full.tracker_poll_interval_seconds, std::nullopt);
  EXPECT_EQ(full.driver, AppSubprocessSoakDriver::ClaudeProviderOnly);
  EXPECT_EQ(full.disabled_subsystems, (std::vector{AppSubprocessSoakSubsystem::OrchardWindowSync}));
  EXPECT_EQ(full.scenario, AppSubprocessSoakScenario::DragMove);
  // Of the trailing false, true, false, only the middle flag is set.
  EXPECT_TRUE(full.force_mouse_over_first_tree);

  // The values after the required five may be left out.
  const AppSubprocessSoakSpec short_form = parse_ok("[2, 1, 4, 3, 0.05]");
  AppSubprocessSoakSpec expected;
  expected.tree_count = 2;
  expected.setup_frames = 1;
  expected.measured_frames = 4;
  expected.snapshot_update_interval_frames = 3;
  expected.tick_interval_seconds = 0.05;
  // A short array leaves every optional field at the same default the object form uses, so the
  // whole struct compares equal.
  EXPECT_EQ(short_form, expected);

  // Fewer than the five required values is a length error; one value past the twelve is refused as
  // trailing characters.
  EXPECT_THAT(parse_error("[2, 1, 4]"), HasSubstr("invalid length 3"));
  EXPECT_THAT(parse_error("[2, 1, 4, 3, 0.05, null, \"static_snapshot\", [], \"none\", false, "
                          "false, false, 7]"),
              HasSubstr("trailing characters"));
}

TEST(SoakSpec, RefusalsNameTheKeyOrTheValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Duplicate keys are refused rather than one of them winning. An unknown scenario lists every
  // accepted name in order. An unknown driver or subsystem is refused in both the object and the
  // string form. A negative count fails the unsigned type, and null is a type error for driver,
  // which has no empty value the way the poll interval does.
  const Case cases[] = {
      {R"({"tree_count": 1, "tree_count": 2, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1})",
       "duplicate field `tree_count`"},
      {R"({"tree_count": 1, "setup_frames": 0, "snapshot_update_interval_frames": 1,
           "tick_interval_seconds": 0.1})",
       "missing field `measured_frames`"},
      {R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1})",
       "missing field `tick_interval_seconds`"},
      {R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1,
           "scenario": "hair_dryer"})",
       "unknown variant `hair_dryer`, expected one of `none`, `growing_tree`, "
       "`active_idle_toggle`, `hair_dryer_circle`, `watering_five_seconds`, "
       "`watering_across_trees`, `mouse_brush_leafy_area`, `drag_move`"},
      {R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1,
           "driver": {"codex_only": null}})",
       "unknown variant `codex_only`"},
      {R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1,
           "disabled_subsystems": ["renderer"]})",
       "unknown variant `renderer`"},
      {R"({"tree_count": -1, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 0,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1, "driver": null})",
       "invalid type: null"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(parse_error(c.text), HasSubstr(c.message)) << c.text;
  }
}

TEST(SoakSpec, IntervalsThatCannotBeDurationsAreRefused) {
  // Every required key except the tick interval, left open so each case adds its interval keys and
  // the closing brace.
  const std::string head = R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 0,
      "snapshot_update_interval_frames": 1, )";
  struct Case {
    std::string keys;
    std::string shown;
  };
  // Negative values and values too large for a duration are refused for both intervals. The
  // message quotes the value as an integer or a floating-point number, with 1e12 written out in
  // full while 1e300 keeps its exponent.
  const Case refused[] = {
      {R"("tick_interval_seconds": -0.5)", "floating point `-0.5`"},
      {R"("tick_interval_seconds": -1)", "integer `-1`"},
      {R"("tick_interval_seconds": 1e300)", "floating point `1e300`"},
      {R"("tick_interval_seconds": 0.1, "tracker_poll_interval_seconds": -2.0)",
       "floating point `-2.0`"},
      {R"("tick_interval_seconds": 0.1, "tracker_poll_interval_seconds": 1e12)",
       "floating point `1000000000000.0`"},
  };
  for (const Case& c : refused) {
    const std::string message = parse_error(head + c.keys + "}");
    EXPECT_THAT(message, HasSubstr("invalid value: " + c.shown)) << c.keys;
    EXPECT_THAT(message, HasSubstr("non-negative number of seconds")) << c.keys;
  }
  // Zero and a null poll interval are fine.
  EXPECT_EQ(parse_ok(head + R"("tick_interval_seconds": 0, "tracker_poll_interval_seconds": null})")
                .tick_interval_seconds,
            0.0);
  // A zero poll interval is kept as 0 and is not turned into the absent case.
  EXPECT_EQ(parse_ok(head + R"("tick_interval_seconds": 0.1, "tracker_poll_interval_seconds": 0})")
                .tracker_poll_interval_seconds,
            0.0);
}

TEST(SoakSpec, TickTimerHasAFloor) {
  // The timer interval never drops below 1/240 s: 0 and 0.001 both rise to it, 0.1 passes through
  // unchanged, and NaN also yields the floor.
  EXPECT_EQ(app_subprocess_soak_tick_timer_seconds(0.0), 1.0 / 240.0);
  EXPECT_EQ(app_subprocess_soak_tick_timer_seconds(0.001), 1.0 / 240.0);
  EXPECT_EQ(app_subprocess_soak_tick_timer_seconds(0.1), 0.1);
  EXPECT_EQ(app_subprocess_soak_tick_timer_seconds(std::nan("")), 1.0 / 240.0);
}

TEST(SoakSpec, FileErrorsNameThePath) {
  test_support::TempDir dir;
  // The file is never created, so reading fails with a not-found error.
  const auto missing = dir / "absent.json";
  auto not_read = read_app_subprocess_soak_spec(missing);
  ASSERT_FALSE(not_read.ok());
  EXPECT_THAT(not_read.error().chain(),
              StartsWith("reading subprocess soak spec " + missing.string() + ": "));
  EXPECT_TRUE(not_read.error().is_not_found());

  const auto broken = dir / "broken.json";
  // The trailing comma makes the JSON invalid, so the failure is reported as parsing rather than
  // reading.
  test_support::write_file(broken, R"({"tree_count": 1,})");
  auto not_parsed = read_app_subprocess_soak_spec(broken);
  ASSERT_FALSE(not_parsed.ok());
  EXPECT_THAT(not_parsed.error().chain(),
              StartsWith("parsing subprocess soak spec " + broken.string() + ": "));

  const auto good = dir / "good.json";
  test_support::write_file(good, kMinimal);
  auto read = read_app_subprocess_soak_spec(good);
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(read->tree_count, 3u);
}

// Each driver maps to fixed flags and a mode notice; three of the six drivers set watcher, and
// only the two replay drivers set provider_watcher_status.
TEST(SoakSpec, DriversTable) {
  struct Row {
    AppSubprocessSoakDriver driver;
    bool static_snapshot, composite, watcher, provider_status;
    std::string notice;
  };
  const Row rows[] = {
      {AppSubprocessSoakDriver::StaticSnapshot, true, false, false, false,
       "Running in deterministic subprocess soak mode."},
      {AppSubprocessSoakDriver::StaticSnapshotWithClaudeWatcher, true, false, true, false,
       "Running in static snapshot + watcher subprocess soak mode."},
      {AppSubprocessSoakDriver::ClaudeProviderOnly, false, false, false, false,
       "Running in provider-only subprocess soak mode."},
      {AppSubprocessSoakDriver::CompositeClaudeProviderOnly, false, true, false, false,
       "Running in composite-provider-only subprocess soak mode."},
      {AppSubprocessSoakDriver::ClaudeWatcherReplay, false, false, true, true,
       "Running in watcher-backed subprocess soak mode."},
      {AppSubprocessSoakDriver::CompositeClaudeWatcherReplay, false, true, true, true,
       "Running in composite watcher-backed subprocess soak mode."},
  };
  for (const Row& row : rows) {
    const auto setup = app_subprocess_soak_driver_setup(row.driver);
    EXPECT_EQ(setup.static_snapshot, row.static_snapshot) << row.notice;
    EXPECT_EQ(setup.composite, row.composite) << row.notice;
    EXPECT_EQ(setup.watcher, row.watcher) << row.notice;
    EXPECT_EQ(setup.provider_watcher_status, row.provider_status) << row.notice;
    EXPECT_EQ(setup.mode_notice, row.notice);
    // A driver without a watcher carries an empty failure text, and a watcher driver carries a
    // non-empty one.
    EXPECT_EQ(setup.watcher_failure_text.empty(), !row.watcher) << row.notice;
  }
}

}  // namespace
}  // namespace app
