// Start-up in normal mode with Codex sessions on disk: the Codex provider
// runs beside the Claude provider, and its folder and watcher notices.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/app_state.hpp"
#include "app/startup/headless_shell.hpp"
#include "app/startup/startup.hpp"
#include "startup_sandbox.hpp"
#include "storage/state_store.hpp"
#include "support/test_support.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::quiet_options;
using testing::StartupSandbox;

// Each id in the tests below is matched against these suffixes, and a rollout counts as shown once
// some tree-record id ends with its suffix; the test waits until all six have matched.
const char* const kRolloutTails[] = {"4079fe9726a9", "bda6a9c575ff", "95445d84846a",
                                     "7738fc5ab61a", "f30553347322", "7fad920aa6f9"};

// A sandbox whose home holds the six real rollouts (from the real files'
// folder `real`), no `codex` on the search path, and a state file that shows
// conversations back to 2026.
void prepare_codex_home(StartupSandbox& sandbox, const fs::path& real) {
  // The day folder goes under the home's default sessions tree. CODEX_SESSIONS_DIR and CODEX_HOME
  // are unset below, so start-up finds the folder from HOME alone.
  const fs::path day = sandbox.home() / ".codex" / "sessions" / "2026" / "02" / "23";
  fs::create_directories(day);
  fs::copy(real / test_support::kRealCodexDay, day);
  // An empty folder as the whole search path leaves no executable that start-up could find by
  // name.
  fs::create_directories(sandbox.root() / "empty-bin");
  sandbox.set("PATH", (sandbox.root() / "empty-bin").string());
  sandbox.set("CODEX_SESSIONS_DIR", std::nullopt);
  sandbox.set("CODEX_HOME", std::nullopt);
  sandbox.set("PELORIN_FORCE_POLL_CODEX_WATCHER", std::nullopt);
  // The preferences are saved as confirmed, with the largest auto-include value in months, before
  // the run reads this state file.
  auto store = storage::state_store::StateStore::load(sandbox.data() / "state.json");
  ASSERT_TRUE(store.ok()) << store.error().chain();
  store->preferences.auto_include_window_confirmed = true;
  store->preferences.auto_include_value = storage::state_store::kMaxAutoIncludeValue;
  store->preferences.auto_include_unit = storage::state_store::AutoIncludeUnit::Months;
  ASSERT_TRUE(store->save().ok());
}

TEST(CodexStartup, TheSixRolloutsBecomeTreesWithoutANotice) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_codex_rollouts());
  StartupSandbox sandbox;
  prepare_codex_home(sandbox, real);
  std::set<std::string> codex_trees;
  std::optional<std::string> status;
  // Set only after the shell exists, because the options holding the lambda must first be moved
  // into the shell's constructor; the lambda runs only inside run(), by which time the pointer is
  // filled.
  HeadlessShellPlatform* platform = nullptr;
  HeadlessShellOptions options = quiet_options(100000);
  options.after_tick = [&](AppState& state, OrchardMotion&) {
    status = state.status_message;
    // The set is rebuilt each tick from the current records, so its size is the number of suffixes
    // present right now.
    codex_trees.clear();
    for (const auto& [id, record] : state.tree_records) {
      for (const char* tail : kRolloutTails) {
        if (id.ends_with(tail)) codex_trees.insert(tail);
      }
    }
    if (codex_trees.size() == 6) {
      platform->quit();
    } else {
      // The provider reads on its own thread, so a short sleep between ticks gives it time;
      // max_ticks of 100000 caps the wait if the trees never appear.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  HeadlessShellPlatform shell(std::move(options));
  platform = &shell;
  base::Status run_status = run(shell);
  ASSERT_TRUE(run_status.ok()) << run_status.error().chain();
  EXPECT_EQ(codex_trees.size(), 6u);
  // The status message of the last tick holds no notice.
  EXPECT_EQ(status, std::nullopt);
  // The streamed front() runs only when the check fails, which is when the vector is non-empty.
  EXPECT_TRUE(shell.error_lines().empty()) << shell.error_lines().front();
}

TEST(CodexStartup, AnUnusableSessionsFolderIsANotice) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_codex_rollouts());
  StartupSandbox sandbox;
  prepare_codex_home(sandbox, real);
  // An empty override gives a folder the watcher cannot use. Start-up still succeeds, but it
  // writes exactly one error line with the prefix below, and that same text becomes the status
  // message.
  sandbox.set("CODEX_SESSIONS_DIR", "");
  std::optional<std::string> status;
  // One tick is enough, because the notice is raised during start-up.
  HeadlessShellOptions options = quiet_options(1);
  options.after_tick = [&](AppState& state, OrchardMotion&) { status = state.status_message; };
  auto run = testing::run_headless(std::move(options));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  const std::string prefix =
      "Codex sessions watcher unavailable, relying on fallback snapshot polling for Codex: ";
  ASSERT_EQ(run.platform->error_lines().size(), 1u);
  EXPECT_THAT(run.platform->error_lines()[0], ::testing::StartsWith(prefix));
  EXPECT_EQ(status, run.platform->error_lines()[0]);

  // Without any home the folder itself cannot be located.
  sandbox.set("CODEX_SESSIONS_DIR", std::nullopt);
  // Once HOME is unset as well, no path is left to locate the folder from.
  sandbox.set("HOME", std::nullopt);
  HeadlessShellPlatform shell(quiet_options(1));
  // The watcher is started directly, with a refresher that ignores its argument. It returns no
  // watcher and a notice, and the notice is also the shell's only error line.
  StartedCodexWatcher started =
      start_codex_watcher(shell, tracking::snapshot_store::SnapshotRefresher([](auto) {}),
                          tracking::codex::CodexLiveRuntime());
  EXPECT_FALSE(started.watcher);
  EXPECT_EQ(started.notice,
            "Codex sessions directory unavailable, relying on fallback snapshot polling for Codex: "
            "HOME is not set: environment variable not found");
  EXPECT_EQ(shell.error_lines(), std::vector<std::string>{*started.notice});
}

}  // namespace
}  // namespace app
