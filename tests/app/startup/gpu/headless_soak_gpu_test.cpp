// The soak run as the application makes it, in a child process: the
// headless desktop, the GPU renderer on the machine's Vulkan device, and the
// process ending itself once the report is written.

#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../startup_sandbox.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::JsonFile;
using testing::StartupSandbox;

// Runs the soak binary in `sandbox`'s environment and no other.
platform::ProcessOutput run_soak_binary(const StartupSandbox& sandbox) {
  // The launcher gets the sandbox's program environment as arguments, so the child sees only the
  // variables this sandbox set, plus what every started program gets.
  platform::Command command;
  command.program = test_support::ProgramEnvironment::kLauncher;
  command.args = sandbox.program_environment().launcher_arguments(LUMIVALE_HEADLESS_SOAK_BIN);
  // Both streams are piped, so the tests can compare the stderr text exactly.
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  platform::RunOptions options;
  options.time_limit = std::chrono::minutes(5);
  auto output = platform::run_to_completion(command, options);
  // If the run fails, the error chain is recorded and an empty ProcessOutput is returned, so the
  // caller's checks fail on its fields.
  EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error().chain());
  return output.ok() ? *output : platform::ProcessOutput{};
}

// Ten set-up ticks and 20 measured ticks make 30 in all. With a snapshot every 5 frames, that
// gives the 6 applications checked below.
constexpr const char* kThreeTrees =
    R"({"tree_count": 3, "setup_frames": 10, "measured_frames": 20,
        "snapshot_update_interval_frames": 5, "tick_interval_seconds": 0.1})";

TEST(HeadlessSoakOnTheGpu, DrawsEveryMeasuredTickAndWritesTheReport) {
  StartupSandbox sandbox;
  const fs::path report = sandbox.soak(kThreeTrees);
  const platform::ProcessOutput output = run_soak_binary(sandbox);
  EXPECT_EQ(output.status.code, 0) << output.stderr_bytes;
  EXPECT_EQ(output.stderr_bytes, "");

  JsonFile json(report);
  EXPECT_EQ(json.u64("total_ticks"), 30u);
  EXPECT_EQ(json.u64("profiled_frame_count"), 20u);
  EXPECT_EQ(json.u64("snapshot_apply_count"), 6u);
  EXPECT_EQ(json.u64("final_visible_tree_count"), 3u);
  EXPECT_GT(json.f64("average_render_ms"), 0.0);
  EXPECT_GT(json.f64("average_resolve_cached_frame_ms"), 0.0);
  // Each tick includes its rendering, so the average tick can be no shorter than the average
  // render.
  EXPECT_GE(json.f64("average_tick_ms"), json.f64("average_render_ms"));
  // The phase marker beside the report reads measured, with a tick_count equal to the 10 set-up
  // frames.
  EXPECT_EQ(test_support::read_file(report.parent_path() / "soak.phase.json"),
            "{\n  \"phase\": \"measured\",\n  \"tick_count\": 10\n}");

  // The trees end the same in this process, without drawing at all.
  StartupSandbox in_process;
  // This second sandbox gets the same spec and runs in this process through quiet_options, whose
  // GPU use defaults to off; its final fingerprints must match those of the child that drew.
  const fs::path second = in_process.soak(kThreeTrees);
  auto run = testing::run_headless(testing::quiet_options(1000));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  EXPECT_EQ(JsonFile(second).fingerprints(), json.fingerprints());
}

TEST(HeadlessSoakOnTheGpu, AReportThatCannotBeWrittenEndsWithStatusOne) {
  StartupSandbox sandbox;
  sandbox.soak(kThreeTrees);
  // The regular file blocker stands where the report's folder should be, so creating that folder
  // fails and so does writing the report. Both failures appear on stderr, and the exit status is
  // 1.
  test_support::write_file(sandbox.root() / "blocker", "a file, not a folder");
  const fs::path report = sandbox.root() / "blocker" / "soak.json";
  sandbox.set("PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH", report.string());
  const platform::ProcessOutput output = run_soak_binary(sandbox);
  EXPECT_EQ(output.status.code, 1);
  EXPECT_THAT(output.stderr_bytes, HasSubstr("failed to create subprocess soak report directory " +
                                             (sandbox.root() / "blocker").string() + ": "));
  EXPECT_THAT(output.stderr_bytes,
              HasSubstr("failed to write subprocess soak report " + report.string() + ": "));
}

TEST(HeadlessSoakOnTheGpu, AFailedStartIsReportedAsAFailure) {
  StartupSandbox sandbox;
  sandbox.soak(kThreeTrees);
  // The spec is still set but the report path is not, so the start fails, writes this one line to
  // stderr and exits with status 1.
  sandbox.set("PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH", std::nullopt);
  const platform::ProcessOutput output = run_soak_binary(sandbox);
  EXPECT_EQ(output.status.code, 1);
  EXPECT_EQ(output.stderr_bytes,
            "lumivale failed: subprocess soak mode requires "
            "PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH\n");
}

}  // namespace
}  // namespace app
