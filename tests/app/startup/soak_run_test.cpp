/*
 * Runs soak mode in this process on the headless shell without a GPU, then reads each run's JSON
 * report. The tests check tick and snapshot counts, the counters of each scenario, matching final
 * fingerprints across repeated runs, a dragged tree's stored placement, and the provider-only
 * driver on real transcripts. spec_text builds the spec text, and soak() writes it through the
 * sandbox, which points the soak variables at the spec and the report before run_headless starts
 * the app. Each test makes its own StartupSandbox, so every run starts from its own folders and
 * variables.
 */
#include <bit>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/app_state.hpp"
#include "app/soak/soak_snapshot.hpp"
#include "app/startup/startup.hpp"
#include "startup_sandbox.hpp"
#include "storage/state_store.hpp"
#include "support/test_support.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Gt;
using testing::JsonFile;
using testing::quiet_options;
using testing::run_headless;
using testing::StartupSandbox;

std::string spec_text(std::uint64_t trees, std::uint64_t setup, std::uint64_t measured,
                      std::uint64_t interval, double tick, const std::string& extra = "") {
  // The doubled braces print as literal braces. Non-empty extra text goes after a comma just
  // before the closing brace, so spec_text(3, 10, 20, 5, 0.1, "\"scenario\": \"x\"") ends with the
  // tick interval, then ", \"scenario\": \"x\"}".
  return fmt::format(
      R"({{"tree_count": {}, "setup_frames": {}, "measured_frames": {},
           "snapshot_update_interval_frames": {}, "tick_interval_seconds": {}{}}})",
      trees, setup, measured, interval, tick, extra.empty() ? "" : ", " + extra);
}

// A whole soak run headless; answers the report.
struct SoakRun {
  base::Status status;
  // The exit status the shell recorded, if any.
  std::optional<int> exit_status;
  std::vector<std::string> error_lines;
  fs::path report;
};

// The name only changes the spec and report file names under the sandbox root.
SoakRun soak(StartupSandbox& sandbox, const std::string& spec, HeadlessShellOptions options = {},
             const std::string& name = "soak") {
  SoakRun result;
  result.report = sandbox.soak(spec, name);
  // If max_ticks is still the largest uint64, the options become quiet_options(100000) with only
  // the caller's after_tick kept; any other fields the caller set are dropped.
  if (options.max_ticks == std::numeric_limits<std::uint64_t>::max()) {
    // The lambda copies after_tick from the caller's options before the assignment overwrites
    // them.
    options = [&] {
      HeadlessShellOptions quiet = quiet_options(100000);
      quiet.after_tick = options.after_tick;
      return quiet;
    }();
  }
  auto run = run_headless(std::move(options));
  // These values are copied out because the shell, owned by the local run, is destroyed on return.
  result.status = run.status;
  result.exit_status = run.platform->exit_status();
  result.error_lines = run.platform->error_lines();
  return result;
}

TEST(HeadlessSoak, StaticDriverThreeTrees) {
  StartupSandbox sandbox;
  std::optional<std::string> status_message;
  std::vector<base::OffsetDateTime> ages_against;
  HeadlessShellOptions options = quiet_options(100000);
  options.after_tick = [&](AppState& state, OrchardMotion&) {
    status_message = state.status_message;
    ages_against.push_back(state.clock.now_utc());
  };
  SoakRun run = soak(sandbox, spec_text(3, 10, 20, 5, 0.1), std::move(options));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(run.error_lines.empty());

  JsonFile report(run.report);
  EXPECT_EQ(report.string("scenario"), "none");
  EXPECT_EQ(report.u64("total_ticks"), 30u);
  EXPECT_EQ(report.u64("profiled_frame_count"), 20u);
  // Thirty ticks with a snapshot every 5 frames give six applications.
  EXPECT_EQ(report.u64("snapshot_apply_count"), 6u);
  EXPECT_EQ(report.u64("final_visible_tree_count"), 3u);
  EXPECT_EQ(report.u64("interaction_tick_count"), 0u);
  // The scripted trees take numbered ids starting from 1.
  EXPECT_THAT(report.fingerprint_ids(),
              ElementsAre("__app-subprocess-soak-tree-1__", "__app-subprocess-soak-tree-2__",
                          "__app-subprocess-soak-tree-3__"));
  EXPECT_GT(report.f64("average_tick_ms"), 0.0);
  EXPECT_LE(report.f64("min_tick_ms"), report.f64("max_tick_ms"));

  const fs::path marker = run.report.parent_path() / "soak.phase.json";
  EXPECT_EQ(test_support::read_file(marker),
            "{\n  \"phase\": \"measured\",\n  \"tick_count\": 10\n}");
  EXPECT_EQ(status_message,
            "Running in deterministic subprocess soak mode.\nCodex tracking is temporarily "
            "disabled.");
  // The scripted trees are aged against their own snapshot's time (base
  // time plus the update number), whatever today's date is.
  ASSERT_EQ(ages_against.size(), 29u);  // the last tick ends the run
  // The first recorded tick is aged against snapshot 0, and the last of the 29 is aged against
  // snapshot 5.
  EXPECT_EQ(ages_against.front(), app_subprocess_soak_snapshot_time(0));
  EXPECT_EQ(ages_against.back(), app_subprocess_soak_snapshot_time(5));
}

TEST(HeadlessSoak, TwoRunsOfOneSpecEndWithTheSameTrees) {
  // Two fresh sandboxes run the same scenario spec, and their final fingerprints must match as
  // compact JSON texts.
  const std::string spec = spec_text(3, 10, 20, 5, 0.1, R"("scenario": "hair_dryer_circle")");
  std::vector<std::vector<std::string>> fingerprints;
  for (int i = 0; i < 2; ++i) {
    StartupSandbox sandbox;
    SoakRun run = soak(sandbox, spec);
    ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
    fingerprints.push_back(JsonFile(run.report).fingerprints());
  }
  ASSERT_EQ(fingerprints[0].size(), 3u);
  EXPECT_EQ(fingerprints[0], fingerprints[1]);
}

TEST(HeadlessSoak, EachScenarioMovesItsCounters) {
  struct Case {
    std::string scenario;
    std::string extra;
    // Run on the parsed report after the shared scenario and tick-count checks.
    std::function<void(const JsonFile&)> check;
  };
  const std::vector<Case> cases = {
      {"none", "",
       [](const JsonFile& r) {
         EXPECT_EQ(r.u64("interaction_tick_count"), 0u);
         EXPECT_EQ(r.u64("point_wind_active_frame_count"), 0u);
         EXPECT_EQ(r.u64("watering_collision_build_count"), 0u);
       }},
      {"growing_tree", "",
       [](const JsonFile& r) {
         EXPECT_EQ(r.u64("interaction_tick_count"), 0u);
         EXPECT_EQ(r.u64("final_visible_tree_count"), 3u);
       }},
      {"active_idle_toggle", "",
       [](const JsonFile& r) { EXPECT_EQ(r.u64("interaction_tick_count"), 0u); }},
      {"hair_dryer_circle", "",
       [](const JsonFile& r) {
         EXPECT_EQ(r.u64("interaction_tick_count"), 20u);
         // A hair-dryer run must produce point wind, a cursor cache that misses and grows, and no
         // watering collision builds.
         EXPECT_THAT(r.u64("point_wind_active_frame_count"), Gt(0u));
         EXPECT_GT(r.f64("max_point_wind_magnitude"), 0.0);
         EXPECT_THAT(r.u64("hair_dryer_cursor_cache_miss_count"), Gt(0u));
         EXPECT_THAT(r.u64("peak_hair_dryer_cursor_cache_size"), Gt(0u));
         EXPECT_EQ(r.u64("watering_collision_build_count"), 0u);
       }},
      {"watering_five_seconds", "",
       [](const JsonFile& r) {
         EXPECT_EQ(r.u64("interaction_tick_count"), 20u);  // 50 ticks of watering, 20 measured
         EXPECT_EQ(r.u64("watering_collision_build_count"), 20u);
         EXPECT_THAT(r.u64("peak_watering_particle_count"), Gt(0u));
         EXPECT_THAT(r.u64("watering_contact_push_frame_count"), Gt(0u));
         EXPECT_THAT(r.u64("distinct_watering_contact_tree_count"), Gt(0u));
       }},
      {"watering_across_trees", R"("tick_interval_seconds": 0.5)",
       [](const JsonFile& r) {
         // Two seconds per tree: 12 ticks over three trees, then the can stops.
         EXPECT_EQ(r.u64("interaction_tick_count"), 12u);
         EXPECT_THAT(r.u64("watering_collision_build_count"), Gt(0u));
         EXPECT_THAT(r.u64("peak_watering_particle_count"), Gt(0u));
       }},
      {"mouse_brush_leafy_area", "",
       [](const JsonFile& r) {
         EXPECT_EQ(r.u64("interaction_tick_count"), 20u);
         EXPECT_THAT(r.u64("mouse_brush_frame_count"), Gt(0u));
         // Brush frames are counted as point-wind frames too, so the point-wind count is at least
         // the brush count.
         EXPECT_GE(r.u64("point_wind_active_frame_count"), r.u64("mouse_brush_frame_count"));
       }},
      {"drag_move", "",
       [](const JsonFile& r) {
         EXPECT_EQ(r.u64("interaction_tick_count"), 20u);
         EXPECT_EQ(r.u64("point_wind_active_frame_count"), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    StartupSandbox sandbox;
    // Extra is only ever the tick interval, and it is passed here as the number 0.5 rather than as
    // text; only the scenario goes into the spec's extra field.
    const double tick = c.extra.empty() ? 0.1 : 0.5;
    // Leaves come once a young tree's branches have nearly grown: give the
    // brush a leafy tree.
    const std::uint64_t setup = c.scenario == "mouse_brush_leafy_area" ? 120 : 10;
    SoakRun run =
        soak(sandbox, spec_text(3, setup, 20, 5, tick, "\"scenario\": \"" + c.scenario + "\""));
    ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
    JsonFile report(run.report);
    EXPECT_EQ(report.string("scenario"), c.scenario);
    // Total ticks are set-up plus the 20 measured, for example 120 + 20 = 140 for the brush case.
    EXPECT_EQ(report.u64("total_ticks"), setup + 20);
    c.check(report);
  }
}

TEST(HeadlessSoak, DragMoveCarriesTheFirstTreeAndStoresWhereItWasDropped) {
  StartupSandbox sandbox;
  std::optional<Point> start;
  HeadlessShellOptions options = quiet_options(100000);
  options.after_tick = [&](AppState& state, OrchardMotion&) {
    // This captures the origin of the record first in map order, at the first tick where any
    // record exists.
    if (!start && !state.tree_records.empty()) {
      start = state.tree_records.begin()->second.visible_origin;
    }
  };
  // The drag takes at most 180 ticks; of 182 measured frames the last two
  // rest at the end point, and the first of them drops the tree there.
  SoakRun run =
      soak(sandbox, spec_text(2, 3, 182, 1, 0.1, R"("scenario": "drag_move")"), std::move(options));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  ASSERT_TRUE(start.has_value());
  JsonFile report(run.report);
  EXPECT_EQ(report.u64("interaction_tick_count"), 180u);
  // at(0) yields an optional, and the first fingerprint is the dragged tree.
  auto first = report.root.find("final_tree_fingerprints")->at(0);
  ASSERT_TRUE(first.has_value());
  // The report holds each origin as the raw bits of a double in an unsigned field. bit_cast
  // recovers the exact value, so the stored placement can be compared with plain equality.
  const double x = std::bit_cast<double>(first->find("visible_origin_x")->as_u64());
  const double y = std::bit_cast<double>(first->find("visible_origin_y")->as_u64());
  // The drag moves the tree 220 across and 140 down from where it started.
  EXPECT_NEAR(x - start->x, 220.0, 1e-6);
  EXPECT_NEAR(y - start->y, 140.0, 1e-6);

  // The state file is reloaded after the run; the first scripted id's placement must equal the
  // dropped origin exactly.
  auto stored = storage::state_store::StateStore::load(sandbox.data() / "state.json");
  ASSERT_TRUE(stored.ok()) << stored.error().chain();
  const auto placement = stored->placements.find("__app-subprocess-soak-tree-1__");
  ASSERT_NE(placement, stored->placements.end());
  EXPECT_EQ(placement->second.x, x);
  EXPECT_EQ(placement->second.y, y);
}

TEST(HeadlessSoak, ClaudeProviderShowsTheRealTranscripts) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_claude_transcripts());
  StartupSandbox sandbox;
  sandbox.copy_real_claude_projects(real);
  HeadlessShellOptions options = quiet_options(100000);
  // The provider reads on its own thread while the ticks run back to back:
  // give it time during the set-up phase until its first snapshot is shown.
  options.after_tick = [](AppState& state, OrchardMotion&) {
    if (!state.last_snapshot) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // Up to 500 set-up ticks leave room for the sleeping ticks before the provider's first snapshot.
  // Five measured ticks follow, with a snapshot every frame.
  SoakRun run = soak(sandbox, spec_text(3, 500, 5, 1, 0.1, R"("driver": "claude_provider_only")"),
                     std::move(options));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  JsonFile report(run.report);
  // The three real transcripts each become a visible tree, and their ids appear in this order.
  EXPECT_EQ(report.u64("final_visible_tree_count"), 3u);
  EXPECT_THAT(report.fingerprint_ids(), ElementsAre("55604662-cf2a-4331-851a-ec234028f8ca",
                                                    "ae4a77f8-aedd-4bc1-888f-c94edc91af04",
                                                    "d6e0bada-1959-4eec-a9d2-0bfade768d8f"));
}

}  // namespace
}  // namespace app
