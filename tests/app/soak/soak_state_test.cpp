/*
 * Follows AppSubprocessSoakState through a run. finish_app_subprocess_soak_tick advances
 * tick_count and writes a phase marker file once set-up is over. After the last measured tick it
 * writes the JSON report and an exit status, and it reports any failure through a line sink. The
 * note_* methods and observe_app_subprocess_soak_tick_profile add to the measurements only while
 * measuring() holds, except the snapshot and interaction counters. Frame profiles are summed with
 * saturation and averaged by integer division.
 */
#include "app/soak/soak_state.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "support/test_support.hpp"

namespace app {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Three trees, updates every five frames and 0.1 s ticks; callers choose the set-up and measured
// lengths and where the report goes.
AppSubprocessSoakState soak_of(std::uint64_t setup, std::uint64_t measured,
                               const std::filesystem::path& report) {
  AppSubprocessSoakState soak;
  soak.spec.tree_count = 3;
  soak.spec.setup_frames = setup;
  soak.spec.measured_frames = measured;
  soak.spec.snapshot_update_interval_frames = 5;
  soak.spec.tick_interval_seconds = 0.1;
  soak.report_path = report;
  return soak;
}

TEST(SoakPhaseMarker, PathAndBytes) {
  // The marker sits beside the report, replacing only its last extension with .phase.json, or
  // adding that when there is none, as in report → report.phase.json.
  EXPECT_EQ(app_subprocess_soak_phase_marker_path("/tmp/run/soak.json"),
            std::filesystem::path("/tmp/run/soak.phase.json"));
  EXPECT_EQ(app_subprocess_soak_phase_marker_path("/tmp/run/report"),
            std::filesystem::path("/tmp/run/report.phase.json"));
  EXPECT_EQ(app_subprocess_soak_phase_marker_path("out.v2.json"),
            std::filesystem::path("out.v2.phase.json"));
  // Two-space indented JSON with no newline after the closing brace.
  EXPECT_EQ(app_subprocess_soak_phase_marker_text(120),
            "{\n  \"phase\": \"measured\",\n  \"tick_count\": 120\n}");
}

TEST(SoakRun, MarkerWhenSetUpEndsReportAfterTheLastMeasuredTick) {
  test_support::TempDir dir;
  // The nested folder does not exist yet, so finishing the run has to create it.
  const auto report = dir / "nested" / "soak.json";
  AppSubprocessSoakState soak = soak_of(2, 3, report);
  std::map<std::string, OrchardTreeRecord> records;
  records["b"].visible_origin = {100.0, 20.0};
  records["a"].visible_origin = {-3.5, 0.0};
  std::vector<std::string> errors;
  auto errors_to = [&](std::string_view line) { errors.emplace_back(line); };
  // The first two values become the report's final hair-dryer cursor cache size (4) and final
  // watering particle count (7); the records supply the visible trees and the fingerprints.
  AppSubprocessSoakFinalView view{4, 7, &records};

  const auto marker = dir / "nested" / "soak.phase.json";
  std::vector<int> exit_statuses;
  for (int tick = 0; tick < 5; ++tick) {
    // measuring() turns true once tick_count reaches the 2 set-up frames, and only
    // finish_app_subprocess_soak_tick moves tick_count on.
    EXPECT_EQ(soak.measuring(), tick >= 2);
    LiveAppLoopFrameProfile profile;
    profile.render = milliseconds(2 * (tick + 1));
    profile.popup_sync = nanoseconds(1'000 * (tick + 1));
    observe_app_subprocess_soak_tick_profile(soak, milliseconds(10 * (tick + 1)), profile);
    // Point wind is absent here; the second value is a brush magnitude of tick + 0.5.
    soak.note_tree_point_wind(std::nullopt, 0.5f + static_cast<float>(tick));
    // 4 ms of CPU per tick: the three measured ticks used 12 ms.
    view.process_cpu_time = milliseconds(100 + 4 * tick);
    const auto end = finish_app_subprocess_soak_tick(soak, view, errors_to);
    // The marker first appears when tick index 1 finishes and brings tick_count to 2; the report
    // appears only after the fifth tick, the third measured one.
    EXPECT_EQ(std::filesystem::exists(marker), tick >= 1) << tick;
    EXPECT_EQ(std::filesystem::exists(report), tick == 4) << tick;
    if (end.exit_status) exit_statuses.push_back(*end.exit_status);
  }
  EXPECT_TRUE(errors.empty());
  // The exit status is reported once, on the last tick, and is 0 when everything could be written.
  EXPECT_THAT(exit_statuses, ElementsAre(0));
  EXPECT_EQ(test_support::read_file(marker),
            "{\n  \"phase\": \"measured\",\n  \"tick_count\": 2\n}");

  const std::string text = test_support::read_file(report);
  base::json::Document document;
  auto root = document.parse(text);
  ASSERT_TRUE(root.ok()) << root.error().chain();
  std::vector<std::string> keys;
  for (auto member : root->members()) keys.emplace_back(member.key);
  EXPECT_THAT(
      keys, ElementsAre(
                "scenario", "tree_count", "setup_frames", "measured_frames",
                "snapshot_update_interval_frames", "snapshot_apply_count", "interaction_tick_count",
                "point_wind_active_frame_count", "watering_contact_push_frame_count",
                "distinct_watering_contact_tree_count", "mouse_brush_frame_count",
                "max_point_wind_magnitude", "hair_dryer_cursor_cache_miss_count",
                "peak_hair_dryer_cursor_cache_size", "final_hair_dryer_cursor_cache_size",
                "watering_collision_build_count", "peak_watering_particle_count",
                "final_watering_particle_count", "peak_watering_collision_segment_count",
                "peak_watering_collision_disc_count", "total_ticks", "profiled_frame_count",
                "average_tick_ms", "min_tick_ms", "max_tick_ms", "average_resolve_cached_frame_ms",
                "average_wind_particle_step_ms", "average_render_ms", "average_popup_sync_ms",
                "average_cpu_ms_per_frame", "final_visible_tree_count", "final_tree_fingerprints"));
  // Measured ticks 3, 4 and 5 took 30, 40 and 50 ms; rendering 6, 8 and 10.
  EXPECT_THAT(text, HasSubstr("\"scenario\": \"none\""));
  EXPECT_THAT(text, HasSubstr("\"total_ticks\": 5,"));
  EXPECT_THAT(text, HasSubstr("\"profiled_frame_count\": 3,"));
  EXPECT_THAT(text, HasSubstr("\"average_tick_ms\": 40.0,"));
  EXPECT_THAT(text, HasSubstr("\"min_tick_ms\": 30.0,"));
  EXPECT_THAT(text, HasSubstr("\"max_tick_ms\": 50.0,"));
  EXPECT_THAT(text, HasSubstr("\"average_render_ms\": 8.0,"));
  // Popup sync times of 3, 4 and 5 µs average to 4000 ns, printed as 0.004 ms.
  EXPECT_THAT(text, HasSubstr("\"average_popup_sync_ms\": 0.004,"));
  EXPECT_THAT(text, HasSubstr("\"average_cpu_ms_per_frame\": 4.0,"));
  // Brushes of ticks 3 to 5 only: 2.5, 3.5 and 4.5.
  EXPECT_THAT(text, HasSubstr("\"point_wind_active_frame_count\": 3,"));
  EXPECT_THAT(text, HasSubstr("\"mouse_brush_frame_count\": 3,"));
  EXPECT_THAT(text, HasSubstr("\"max_point_wind_magnitude\": 4.5,"));
  EXPECT_THAT(text, HasSubstr("\"final_hair_dryer_cursor_cache_size\": 4,"));
  EXPECT_THAT(text, HasSubstr("\"final_watering_particle_count\": 7,"));
  // Two records were given, so two trees are visible.
  EXPECT_THAT(text, HasSubstr("\"final_visible_tree_count\": 2,"));
  // Fingerprints in id order, floats as their bits: 100.0 is 0x4059000000000000.
  const auto a = text.find("\"session_id\": \"a\"");
  const auto b = text.find("\"session_id\": \"b\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // Fingerprints follow the map's id order, so "a" comes before "b" even though "b" was inserted
  // first.
  EXPECT_LT(a, b);
  EXPECT_THAT(text, HasSubstr("\"visible_origin_x\": 4636737291354636288,"));
  // As with the marker, no newline follows the closing brace.
  EXPECT_EQ(text.back(), '}');
}

TEST(SoakRun, NoSetUpAndNoMeasuredFramesWriteBothAtOnce) {
  test_support::TempDir dir;
  AppSubprocessSoakState soak = soak_of(0, 0, dir / "soak.json");
  // The first tick begins measured (tick_count 0 >= 0) and is the last.
  observe_app_subprocess_soak_tick_profile(soak, milliseconds(5), {});
  // After this one finish tick_count is 1, so the marker holds 1 and the run ends with status 0 on
  // the same call.
  const auto end = finish_app_subprocess_soak_tick(soak, {}, [](std::string_view) {});
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_EQ(test_support::read_file(dir / "soak.phase.json"),
            "{\n  \"phase\": \"measured\",\n  \"tick_count\": 1\n}");

  test_support::TempDir other;
  AppSubprocessSoakState never_measured = soak_of(1, 0, other / "soak.json");
  // One set-up frame and no measured frames end the run on the first finish without any profiled
  // frame.
  ASSERT_EQ(finish_app_subprocess_soak_tick(never_measured, {}, {}).exit_status, 0);
  const std::string text = test_support::read_file(other / "soak.json");
  EXPECT_THAT(text, HasSubstr("\"profiled_frame_count\": 0,"));
  // With no profiled frames, the averages and the minimum come out as 0.0 instead of dividing by
  // zero.
  EXPECT_THAT(text, HasSubstr("\"average_tick_ms\": 0.0,"));
  EXPECT_THAT(text, HasSubstr("\"min_tick_ms\": 0.0,"));
  EXPECT_THAT(text, HasSubstr("\"average_render_ms\": 0.0,"));
  // A default view carries no records, so there are no fingerprints.
  EXPECT_THAT(text, HasSubstr("\"final_tree_fingerprints\": []"));
}

TEST(SoakRun, AnUnwritableReportFolderFailsTheRun) {
  // A file where the folder should be stops even root.
  test_support::TempDir dir;
  test_support::write_file(dir / "blocker", "not a folder");
  // No set-up and one measured frame make the marker and the report both due on the first finish.
  AppSubprocessSoakState soak = soak_of(0, 1, dir / "blocker" / "soak.json");
  std::vector<std::string> errors;
  const auto end = finish_app_subprocess_soak_tick(
      soak, {}, [&](std::string_view l) { errors.emplace_back(l); });
  ASSERT_TRUE(end.exit_status.has_value());
  EXPECT_EQ(*end.exit_status, 1);
  // One finish reports all three failures, in this order: marker write, report folder creation,
  // report write; the status is 1.
  ASSERT_EQ(errors.size(), 3u);
  // The marker is tried first and retried on later ticks.
  EXPECT_THAT(errors[0], HasSubstr("failed to write subprocess soak phase marker " +
                                   (dir / "blocker" / "soak.phase.json").string() + ": "));
  EXPECT_THAT(errors[1], HasSubstr("failed to create subprocess soak report directory " +
                                   (dir / "blocker").string() + ": "));
  EXPECT_THAT(errors[2], HasSubstr("failed to write subprocess soak report " +
                                   (dir / "blocker" / "soak.json").string() + ": "));
  // The flag stays false so the marker write is tried again on the next finish.
  EXPECT_FALSE(soak.phase_marker_written);
}

TEST(SoakMeasurements, OnlyMeasuredTicksCountAndCountersSaturate) {
  // tick_count starts at 0 with one set-up frame, so this first block runs during set-up.
  AppSubprocessSoakState soak = soak_of(1, 5, "unused.json");
  soak.note_watering_contact("x");
  soak.note_watering_step(10, 2, 3);
  soak.note_hair_dryer_cursor_drawn();
  soak.note_cursor_cache_size(9);
  soak.note_tree_point_wind(3.0f, std::nullopt);
  soak.note_snapshot_applied();  // counts in every phase
  // The interaction counter also counts during set-up.
  soak.note_interaction_tick();
  observe_app_subprocess_soak_tick_profile(soak, milliseconds(1), {});
  const auto& m = soak.measurements;
  EXPECT_EQ(m.watering_contact_push_frame_count, 0u);
  EXPECT_EQ(m.watering_collision_build_count, 0u);
  EXPECT_EQ(m.hair_dryer_cursor_cache_miss_count, 0u);
  EXPECT_EQ(m.peak_hair_dryer_cursor_cache_size, 0u);
  EXPECT_EQ(m.point_wind_active_frame_count, 0u);
  EXPECT_EQ(m.profiled_frame_count, 0u);
  EXPECT_EQ(m.snapshot_apply_count, 1u);
  EXPECT_EQ(m.interaction_tick_count, 1u);

  // Setting tick_count by hand moves the state into the measured phase.
  soak.tick_count = 1;
  soak.note_watering_contact("x");
  soak.note_watering_contact("y");
  // Every contact push counts, so x twice and y once make 3 pushes but only 2 distinct trees.
  soak.note_watering_contact("x");
  soak.note_watering_step(10, 2, 3);
  // Each step counts one collision build. Each peak is the maximum of its own field over all
  // calls, so 10 particles, 6 segments and 3 discs come from different calls.
  soak.note_watering_step(4, 6, 1);
  soak.note_tree_point_wind(3.0f, std::nullopt);
  // A call with both values absent counts no frame; a point wind alone counts an active frame but
  // not a brush frame.
  soak.note_tree_point_wind(std::nullopt, std::nullopt);
  EXPECT_EQ(m.watering_contact_push_frame_count, 3u);
  EXPECT_EQ(m.watered_tree_ids.size(), 2u);
  EXPECT_EQ(m.watering_collision_build_count, 2u);
  EXPECT_EQ(m.peak_watering_particle_count, 10u);
  EXPECT_EQ(m.peak_watering_collision_segment_count, 6u);
  EXPECT_EQ(m.peak_watering_collision_disc_count, 3u);
  EXPECT_EQ(m.point_wind_active_frame_count, 1u);
  EXPECT_EQ(m.mouse_brush_frame_count, 0u);
  EXPECT_EQ(m.max_point_wind_magnitude, 3.0f);

  // The counter saturates: it stays at the maximum rather than wrapping to 0.
  soak.measurements.snapshot_apply_count = ~std::uint64_t{0};
  soak.note_snapshot_applied();
  EXPECT_EQ(soak.measurements.snapshot_apply_count, ~std::uint64_t{0});
}

TEST(SoakProfile, AveragesRoundDownAndSumsSaturate) {
  LiveAppLoopFrameProfile sum;
  LiveAppLoopFrameProfile frame;
  frame.resolve_cached_frame = nanoseconds(10);
  frame.plant.leaf_pass = nanoseconds(7);
  // accumulate adds every duration field, including those nested under plant.
  LiveAppLoopFrameProfile::accumulate(sum, frame);
  LiveAppLoopFrameProfile::accumulate(sum, frame);
  EXPECT_EQ(sum.resolve_cached_frame, nanoseconds(20));
  EXPECT_EQ(sum.plant.leaf_pass, nanoseconds(14));
  // Integer division rounds down: 20 / 3 gives 6 ns and 14 / 3 gives 4 ns.
  const auto third = LiveAppLoopFrameProfile::averaged_over(sum, 3);
  EXPECT_EQ(third.resolve_cached_frame, nanoseconds(6));
  EXPECT_EQ(third.plant.leaf_pass, nanoseconds(4));
  // A count of zero returns the sum unchanged instead of dividing.
  EXPECT_EQ(LiveAppLoopFrameProfile::averaged_over(sum, 0).resolve_cached_frame, nanoseconds(20));

  frame.render = nanoseconds::max();
  LiveAppLoopFrameProfile::accumulate(sum, frame);
  LiveAppLoopFrameProfile::accumulate(sum, frame);
  // Two max-valued renders saturate at the largest duration instead of overflowing.
  EXPECT_EQ(sum.render, nanoseconds::max());
  // duration_ms gives milliseconds as a double and keeps fractions, as the 0.004 ms popup average
  // shows.
  EXPECT_EQ(duration_ms(milliseconds(1500)), 1500.0);
}

}  // namespace
}  // namespace app
