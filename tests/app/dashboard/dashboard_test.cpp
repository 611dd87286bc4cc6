#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/dashboard/hook_install.hpp"
#include "app/dashboard/screenshot_detection.hpp"
#include "app/dashboard/summary.hpp"
#include "app/orchard_fixture.hpp"
#include "support/test_support.hpp"

namespace app::dashboard {
namespace {

using app::test::make_session;
using app::test::make_snapshot;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(DashboardTexts, HookLineSummaryAndStatusLine) {
  app::test::OrchardFixture f;
  DashboardTexts before = dashboard_texts(f.s(), "not installed");
  EXPECT_EQ(before.hook_status_line, "0 tracked sessions | Claude hooks: not installed");
  EXPECT_EQ(before.summary, "0 tracked sessions  |  0 hidden  |  debug off");
  EXPECT_EQ(before.status_line, "");
  EXPECT_EQ(before.window_title, "lumivale");

  auto snapshot = std::make_shared<domain::session::ProviderSnapshot>(
      *make_snapshot({make_session("a", seconds(5)), make_session("b", seconds(9))}));
  snapshot->warnings = {"one", "two", "three"};
  f.s().last_snapshot = snapshot;
  f.s().debug_mode = true;
  DashboardTexts warned = dashboard_texts(f.s(), "installed");
  EXPECT_EQ(warned.hook_status_line, "2 tracked sessions | Claude hooks: installed");
  EXPECT_EQ(warned.summary, "2 tracked sessions  |  0 hidden  |  debug on");
  EXPECT_EQ(warned.status_line, "3 warning(s) in latest snapshot.");

  EXPECT_EQ(warned.status_details,
            "3 warning(s) in latest snapshot.\n\u2022 one\n\u2022 two\n\u2022 three");

  f.s().status_message = "Installed Claude live hooks.";
  EXPECT_EQ(dashboard_texts(f.s(), "installed").status_line, "Installed Claude live hooks.");
}

TEST(DashboardTexts, TheFooterDetailsHoldTheWholeLineAndTheNewestWarnings) {
  app::test::OrchardFixture f;
  EXPECT_EQ(dashboard_texts(f.s(), "installed").status_details, "");
  f.s().status_message = "Failed to reload tuning from /t.toml: expected `=` at line 3 column 7";
  EXPECT_EQ(dashboard_texts(f.s(), "installed").status_details, *f.s().status_message);

  auto older = std::make_shared<domain::session::ProviderSnapshot>(
      *make_snapshot({make_session("a", seconds(5))}));
  older->warnings = {"old warning"};
  f.s().last_snapshot = older;
  auto newer = std::make_shared<domain::session::ProviderSnapshot>(*older);
  newer->warnings = {"cannot read /p/x.jsonl: permission denied"};
  f.s().last_snapshot = newer;
  EXPECT_EQ(dashboard_texts(f.s(), "installed").status_details,
            "Failed to reload tuning from /t.toml: expected `=` at line 3 column 7\n"
            "\u2022 cannot read /p/x.jsonl: permission denied");
}

TEST(DashboardHooks, SuccessRefreshesAndFailureSendsNothing) {
  struct Case {
    bool install;
    bool fails;
    const char* status;
    std::size_t refreshes;
  };
  for (const Case& c :
       {Case{true, false, "Installed Claude live hooks.", 1},
        Case{false, false, "Uninstalled Claude live hooks.", 1},
        Case{true, true, "Failed to install Claude hooks: writing settings: disk full", 0},
        Case{false, true, "Failed to uninstall Claude hooks: writing settings: disk full", 0}}) {
    app::test::OrchardFixture f;
    std::vector<tracking::snapshot_store::RefreshRequest> sent;
    base::Result<tracking::claude::hooks::ClaudeHookInstallationStatus> result =
        tracking::claude::hooks::ClaudeHookInstallationStatus{};
    if (c.fails) result = base::Error("disk full").context("writing settings");
    finish_hook_action(f.s(), c.install, result, [&](auto r) { sent.push_back(r); });
    EXPECT_EQ(f.s().status_message, c.status);
    EXPECT_EQ(sent.size(), c.refreshes);
    EXPECT_EQ(f.error_lines.size(), c.fails ? 1u : 0u);
    EXPECT_EQ(f.summary_updates, 1);
  }
}

// The install runs where the runner puts it: the action only starts it, and
// the outcome is taken at a later tick. Until then the hook actions do
// nothing.
TEST(DashboardHooks, AnInstallRunsAwayFromTheCallerAndItsOutcomeArrivesLater) {
  app::test::OrchardFixture f;
  const auto runtime = tracking::claude::hooks::ClaudeHookRuntime::disabled();
  std::vector<std::function<void()>> jobs;
  const BackgroundRunner keep = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  std::vector<tracking::snapshot_store::RefreshRequest> sent;
  const WorkerSender send = [&](auto r) { sent.push_back(r); };
  f.s().status_message = "before";

  start_hook_install(f.s(), runtime, keep);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(hook_install_running(f.s()));
  EXPECT_EQ(f.summary_updates, 1) << "the button shows it is working at once";
  collect_hook_install(f.s(), send);
  EXPECT_TRUE(hook_install_running(f.s()));
  EXPECT_EQ(f.s().status_message, "before");

  // A second click, and the other hook action, do nothing meanwhile.
  start_hook_install(f.s(), runtime, keep);
  run_hook_uninstall(f.s(), runtime, send);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(f.s().status_message, "before");
  EXPECT_TRUE(f.error_lines.empty());

  std::thread(jobs[0]).join();
  collect_hook_install(f.s(), send);
  EXPECT_FALSE(hook_install_running(f.s()));
  EXPECT_EQ(f.s().status_message,
            "Failed to install Claude hooks: Claude hook runtime is disabled");
  EXPECT_EQ(f.error_lines.size(), 1u);
  EXPECT_TRUE(sent.empty());

  // A job that could not be started is a failure too, not a wait for ever.
  start_hook_install(f.s(), runtime, [](std::function<void()>) {});
  collect_hook_install(f.s(), send);
  EXPECT_FALSE(hook_install_running(f.s()));
  EXPECT_EQ(f.s().status_message,
            "Failed to install Claude hooks: the install could not be started");

  // Once it is over, the actions work again.
  run_hook_uninstall(f.s(), runtime, send);
  EXPECT_EQ(f.s().status_message,
            "Failed to uninstall Claude hooks: Claude hook runtime is disabled");
}

// A quit drops the state while the install still waits for `claude --version`:
// the drop stops the install, whose `claude` is killed with its group and
// reaped before the drop returns, and the settings file is never written.
TEST(DashboardHooks, DroppingTheStateDuringAnInstallEndsItsClaudeAndWritesNothing) {
  test_support::TempDir home;
  const test_support::ProgramFolders folders;
  const std::filesystem::path settings = home / ".claude" / "settings.json";
  const test_support::GatedClaude claude(home.path());
  const char* search_path = std::getenv("PATH");
  test_support::ScopedEnv path(
      "PATH", claude.folder().string() + ":" + (search_path ? search_path : "/usr/bin:/bin"));
  const auto runtime = tracking::claude::hooks::ClaudeHookRuntime::create(settings, 0);

  std::vector<long> asked;
  {
    app::test::OrchardFixture f;
    start_hook_install(f.s(), runtime, detached_thread_runner());
    asked = claude.wait_for_more_runs_than(0, seconds(60));
    EXPECT_TRUE(hook_install_running(f.s()));
    f.state.reset();
  }
  const bool claude_left =
      !asked.empty() && std::filesystem::exists("/proc/" + std::to_string(asked.front()));
  // Lets a `claude` left running answer and end.
  claude.open_gate();
  ASSERT_EQ(asked.size(), 1u) << "claude was never asked for its version";
  EXPECT_FALSE(claude_left) << "the state was dropped while its install's claude still ran";
  EXPECT_TRUE(test_support::group_ends_within(asked.front(), seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(settings));
}

// A job that holds on keeps a teardown waiting only as long as its bound
// (made small here), and no shorter. The state is dropped on a thread of its
// own, so that a teardown that waited on for the job shows as one that does
// not return. The job is let go only once the state and the fixture are
// gone; it then finds its stop raised and writes nothing.
TEST(DashboardHooks, TeardownWaitsNoLongerThanItsBoundForAJobThatHoldsOn) {
  test_support::TempDir home;
  const std::filesystem::path settings = home / ".claude" / "settings.json";
  std::filesystem::create_directories(home / "empty");
  // No `claude` to ask: an install that went on would write the file.
  test_support::ScopedEnv path("PATH", (home / "empty").string());
  const auto runtime = tracking::claude::hooks::ClaudeHookRuntime::create(settings, 0);
  constexpr milliseconds kBound{100};

  std::promise<void> let_go;
  const std::shared_future<void> let_go_came = let_go.get_future().share();
  bool let_go_set = false;
  std::thread held;
  std::promise<std::chrono::steady_clock::duration> torn_down;
  std::future<std::chrono::steady_clock::duration> teardown_took = torn_down.get_future();
  std::optional<std::chrono::steady_clock::duration> took;
  {
    app::test::OrchardFixture f;
    start_hook_install(
        f.s(), runtime,
        [&](std::function<void()> job) {
          held = std::thread([job = std::move(job), let_go_came] {
            let_go_came.wait();
            job();
          });
        },
        kBound);
    std::thread teardown([&f, &torn_down] {
      const auto began = std::chrono::steady_clock::now();
      f.state.reset();
      torn_down.set_value(std::chrono::steady_clock::now() - began);
    });
    if (teardown_took.wait_for(seconds(30)) == std::future_status::ready) {
      took = teardown_took.get();
    } else {
      // Lets a teardown that waits for the job end.
      let_go.set_value();
      let_go_set = true;
    }
    teardown.join();
  }
  if (!let_go_set) let_go.set_value();
  ASSERT_TRUE(held.joinable()) << "the install was never handed to the runner";
  held.join();

  ASSERT_TRUE(took) << "teardown waited on past its bound";
  EXPECT_GE(*took, kBound) << "teardown did not wait for the job";
  EXPECT_FALSE(std::filesystem::exists(settings)) << "the job went on after teardown";
}

class FakeDetector : public ScreenshotDetector {
 public:
  bool screenshot_tool_showing() override {
    ++calls;
    return showing;
  }
  bool showing = false;
  int calls = 0;
};

TEST(ScreenshotDetection, HidesAfterATenthAndReturnsAfterASecond) {
  struct Step {
    int at_ms;
    bool showing;
    bool hidden;
  };
  // Polls 0.1 s apart at most; the table walks one showing of the tool.
  const Step steps[] = {
      {0, false, false},   {100, true, false},   {150, true, false},  {199, true, false},
      {200, true, true},   {300, true, true},    {400, false, true},  {1300, false, true},
      {1399, false, true}, {1400, false, false}, {1500, true, false}, {1600, false, false},
      {1700, true, false}, {1800, true, true},
  };
  FakeDetector detector;
  ScreenshotDetectionState state;
  const Instant zero{};
  for (const Step& step : steps) {
    detector.showing = step.showing;
    refresh_screenshot_state(state, true, zero + milliseconds(step.at_ms), detector);
    EXPECT_EQ(state.trees_hidden, step.hidden) << step.at_ms;
  }
}

TEST(ScreenshotDetection, ThrottledAndOffMeansNeverAsked) {
  FakeDetector detector;
  ScreenshotDetectionState state;
  const Instant zero{};
  refresh_screenshot_state(state, true, zero, detector);
  refresh_screenshot_state(state, true, zero + milliseconds(99), detector);
  EXPECT_EQ(detector.calls, 1) << "a poll within 0.1 s skips the detector";
  refresh_screenshot_state(state, true, zero + milliseconds(100), detector);
  EXPECT_EQ(detector.calls, 2);

  FakeDetector off_detector;
  off_detector.showing = true;
  ScreenshotDetectionState off;
  off.trees_hidden = true;
  off.seen_since = zero;
  for (int i = 0; i < 20; ++i) {
    refresh_screenshot_state(off, false, zero + seconds(i), off_detector);
  }
  EXPECT_EQ(off_detector.calls, 0);
  EXPECT_FALSE(off.trees_hidden);
  EXPECT_FALSE(off.seen_since.has_value());

  NoScreenshotDetector never;
  EXPECT_FALSE(never.screenshot_tool_showing());
}

}  // namespace
}  // namespace app::dashboard
