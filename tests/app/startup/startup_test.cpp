/*
 * Drives the application's startup end to end through a headless shell. Each test builds a
 * StartupSandbox, sets environment variables or writes files inside it, runs the app for a bounded
 * number of ticks, and checks three things: the platform's recorded calls, its error lines, and a
 * copy of AppState taken after a tick. Seen and seeing() carry that copy out of the after_tick
 * callback. saved_preferences and SavedOrchardStore::load reread what reached the disk. The cases
 * cover a normal start, fallbacks that keep the run alive when files are damaged or unwritable,
 * failures that end run_main with status 1, and soak mode driven by a spec file.
 */
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/app_state.hpp"
#include "app/startup/startup.hpp"
#include "startup_sandbox.hpp"
#include "storage/saved_orchard.hpp"
#include "storage/state_store.hpp"
#include "support/test_support.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::quiet_options;
using testing::run_headless;
using ::testing::StartsWith;
using testing::StartupSandbox;

// What a test saw of the state after the first tick.
struct Seen {
  std::string display_name;
  // Whether the after-tick state had CUA mode on, which the environment variable
  // PELORIN_RADUVUROR_CUA_MODE turns on in these tests.
  bool cua_mode = false;
  bool first_launch = false;
  std::optional<std::string> status_message;
  // The path the state store was opened at; it is the private fallback whenever the data folder's
  // state.json could not be read.
  fs::path state_path;
  storage::state_store::AppPreferences preferences;
  // Only whether tuning_runtime held a value; the tests read true as the live tuning watcher being
  // in place and false as static tuning.
  bool tuning_runtime = false;
  tuning::AppTuning tuning;
};

// Starts from quiet_options(1) and installs an after_tick that copies state into seen by
// reference, so seen must outlive the run. Every caller keeps it on the stack beside the
// run_headless call.
HeadlessShellOptions seeing(Seen& seen) {
  HeadlessShellOptions options = quiet_options(1);
  options.after_tick = [&seen](AppState& state, OrchardMotion&) {
    seen.display_name = state.display_name;
    seen.cua_mode = state.cua_mode;
    seen.first_launch = state.first_launch;
    seen.status_message = state.status_message;
    seen.state_path = state.state_store.path;
    seen.preferences = state.state_store.preferences;
    seen.tuning_runtime = state.tuning_runtime.has_value();
    seen.tuning = state.tuning;
  };
  return options;
}

// Reloads the store from disk rather than reading AppState, so it proves what was written. On a
// load failure it records a non-fatal failure with the error chain and returns default
// preferences, so later checks fail on values instead of dereferencing an error.
storage::state_store::AppPreferences saved_preferences(const fs::path& path) {
  auto store = storage::state_store::StateStore::load(path);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().chain());
  return store.ok() ? store->preferences : storage::state_store::AppPreferences{};
}

// The per-user fallback folder lives under the sandbox's tmp and is keyed by the effective user
// id. An empty name yields the folder itself, which the damaged-files case uses to prove the
// folder was never created.
fs::path private_fallback(const StartupSandbox& sandbox, const std::string& name) {
  return sandbox.root() / "tmp" / ("pelorin-raduvuror-" + std::to_string(::geteuid())) / name;
}

// Two runs share one sandbox. The first expects the exact platform call order and a first launch
// whose flag is persisted. The second must read that flag back, so it no longer counts as a first
// launch.
TEST(NormalStart, DesktopCallsInOrderAndTheFirstLaunchFlagSavedOnce) {
  StartupSandbox sandbox;
  Seen first;
  auto run1 = run_headless(seeing(first));
  ASSERT_TRUE(run1.status.ok()) << run1.status.error().chain();
  EXPECT_THAT(run1.platform->calls(),
              ElementsAre("declare_classes", "set_process_name lumivale local",
                          "create_graphics_context", "install_delegate",
                          "start_timers 33333333 16666667", "create_control_windows lumivale local",
                          "activate", "run_event_loop", "shutdown_update_coordinator"));
  EXPECT_TRUE(run1.platform->error_lines().empty());
  EXPECT_EQ(first.display_name, "lumivale local");
  EXPECT_FALSE(first.cua_mode);
  EXPECT_TRUE(first.first_launch);
  EXPECT_EQ(first.status_message, std::nullopt);
  EXPECT_TRUE(first.tuning_runtime);
  EXPECT_EQ(first.state_path, sandbox.data() / "state.json");
  // Checked on disk rather than through Seen, because the flag has to be saved during the first
  // run for the second run to see it.
  EXPECT_TRUE(saved_preferences(sandbox.data() / "state.json").auto_include_window_confirmed);
  // The tuning file is created from its template.
  EXPECT_TRUE(fs::exists(sandbox.data() / "render-tuning.toml"));

  // The same sandbox is still alive, so this run opens the state.json the first run wrote.
  Seen second;
  auto run2 = run_headless(seeing(second));
  ASSERT_TRUE(run2.status.ok()) << run2.status.error().chain();
  EXPECT_FALSE(second.first_launch);
  EXPECT_TRUE(second.preferences.auto_include_window_confirmed);
}

// Only DeviceType::Cpu maps to a CPU adapter; the discrete, integrated, virtual and Other types
// all count as Gpu.
TEST(AdapterKind, OnlyTheProcessorItselfIsACpuAdapter) {
  using render::gpu::DeviceType;
  struct Case {
    DeviceType type;
    AdapterKind expected;
  };
  for (const Case& c :
       {Case{DeviceType::DiscreteGpu, AdapterKind::Gpu},
        Case{DeviceType::IntegratedGpu, AdapterKind::Gpu},
        Case{DeviceType::VirtualGpu, AdapterKind::Gpu}, Case{DeviceType::Other, AdapterKind::Gpu},
        Case{DeviceType::Cpu, AdapterKind::Cpu}}) {
    // The enumerator's integer is streamed so a failing iteration names its case.
    EXPECT_EQ(adapter_kind(c.type), c.expected) << static_cast<int>(c.type);
  }
  // Without a GPU context (a headless run) nothing slows the tick.
  StartupSandbox sandbox;
  // A fresh sandbox keeps this headless run apart from the table above. The delegate still gets
  // the Gpu kind, since no graphics context reports a device type here.
  auto run = run_headless(quiet_options(1));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  EXPECT_EQ(run.platform->delegate_setup().adapter, AdapterKind::Gpu);
}

TEST(NormalStart, DisplayNameAndCuaModeFromTheEnvironment) {
  StartupSandbox sandbox;
  // Spaces around the name are expected to be trimmed before it reaches both the process name and
  // AppState.
  sandbox.set("PELORIN_RADUVUROR_DISPLAY_NAME", "  Orchard  ");
  // A value padded with spaces, " Yes ", still turns CUA mode on.
  sandbox.set("PELORIN_RADUVUROR_CUA_MODE", " Yes ");
  Seen seen;
  auto run = run_headless(seeing(seen));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  // Index 1 is set_process_name, the second call after declare_classes in the order checked by the
  // first test.
  EXPECT_EQ(run.platform->calls()[1], "set_process_name Orchard");
  EXPECT_EQ(seen.display_name, "Orchard");
  EXPECT_TRUE(seen.cua_mode);
  // Every other step clean: the CUA line alone.
  EXPECT_EQ(seen.status_message,
            "CUA mode: interactive trees accept mouse events without waiting for hover "
            "detection.");

  // A second sandbox without the display-name variable. Here the process name comes from the
  // executable path's final component, not from the bundle folder above it.
  StartupSandbox bundled;
  HeadlessShellOptions options = quiet_options(1);
  options.executable_path =
      std::optional<fs::path>("/Applications/Lumivale.APP/Contents/MacOS/lumivale");
  auto run2 = run_headless(std::move(options));
  ASSERT_TRUE(run2.status.ok()) << run2.status.error().chain();
  EXPECT_EQ(run2.platform->calls()[1], "set_process_name lumivale");
}

TEST(NormalStart, TemporaryFilesOfGoneWritersLeaveOurFoldersOnly) {
  StartupSandbox sandbox;
  // A pid with no running process, asserted positive so the temporary names built from it are
  // meaningful.
  const long gone = test_support::gone_process_id();
  ASSERT_GT(gone, 0);
  const std::string dead = std::to_string(gone);
  // The Claude store writes one level down, in folders of its own.
  const fs::path claude_state = sandbox.data() / "claude-state" / "conversations";
  const fs::path elsewhere = sandbox.home() / ".claude";
  fs::create_directories(claude_state);
  fs::create_directories(elsewhere);
  // Writers that are gone, directly in the data folder and one level down in a conversation
  // folder: both should be removed at startup.
  const std::vector<fs::path> leftovers = {
      sandbox.data() / (".saved-orchard.json.tmp-" + dead + "-0"),
      claude_state / (".conversation.json.tmp-" + dead + "-4"),
  };
  // Each of these must survive. One has a live writer's pid, one is not a temporary name, one has
  // a pid that is not a number, and one sits under the home folder, outside the app's folders.
  const std::vector<fs::path> kept = {
      sandbox.data() / (".notes.json.tmp-" + std::to_string(::getpid()) + "-0"),  // a live writer
      sandbox.data() / "notes.txt", claude_state / (".conversation.json.tmp-x-4"),
      elsewhere / (".settings.json.tmp-" + dead + "-0"),  // not a folder of ours
  };
  for (const fs::path& path : leftovers) test_support::write_file(path, "partial");
  for (const fs::path& path : kept) test_support::write_file(path, "keep");

  auto run = run_headless(quiet_options(1));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(StartupFallbacks, AStateFileThatCannotBeReadGivesWayToThePrivateFallback) {
  StartupSandbox sandbox;
  // A folder where the file should be: nothing to keep aside, nothing to replace.
  fs::create_directories(sandbox.data() / "state.json" / "inside");
  Seen seen;
  auto run = run_headless(seeing(seen));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  ASSERT_EQ(run.platform->error_lines().size(), 1u);
  EXPECT_THAT(run.platform->error_lines()[0],
              StartsWith("failed to load layout store: reading persisted state at " +
                         (sandbox.data() / "state.json").string() + ": "));
  // The store falls back to a layout file inside the per-user temporary folder.
  const fs::path fallback = private_fallback(sandbox, "pelorin-raduvuror-layout.json");
  EXPECT_EQ(seen.state_path, fallback);
  // The fallback is used for the whole run, first-launch flag included.
  EXPECT_TRUE(seen.first_launch);
  // The first-launch flag lands in the fallback file, since that is where the whole run persists.
  EXPECT_TRUE(saved_preferences(fallback).auto_include_window_confirmed);
  EXPECT_TRUE(fs::is_directory(sandbox.data() / "state.json" / "inside"));
}

TEST(StartupFallbacks, DamagedFilesAreKeptAsideAndFreshOnesSavedInTheirPlace) {
  StartupSandbox sandbox;
  // An owner-only runtime folder is offered through XDG_RUNTIME_DIR, so the end of the test can
  // prove nothing was written there.
  const fs::path runtime = sandbox.root() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  sandbox.set("XDG_RUNTIME_DIR", runtime.string());
  // Both files are truncated JSON, so they fail at parsing rather than at reading. The status line
  // below expects exactly that wording.
  const std::string state_bytes = "{\"schema_version\": 2, \"placements\": {\"a\": {\"x\": 1";
  const std::string orchard_bytes = "{\"schema_version\": 1, \"trees\": [";
  test_support::write_file(sandbox.data() / "state.json", state_bytes);
  test_support::write_file(sandbox.data() / "orchard.json", orchard_bytes);
  // A file kept at an earlier start keeps its name and bytes.
  test_support::write_file(sandbox.data() / "state.json.damaged-20000101T000000Z", "older");

  Seen seen;
  // It starts at 99 so that a callback which never ran fails the later check for zero trees.
  std::size_t saved_trees = 99;
  HeadlessShellOptions options = seeing(seen);
  // The callback from seeing() is copied out first, because assigning options.after_tick replaces
  // it. The new lambda then calls it and also reads the saved orchard's tree count in the same
  // tick.
  auto see_state = options.after_tick;
  options.after_tick = [&](AppState& state, OrchardMotion& motion) {
    see_state(state, motion);
    saved_trees = state.saved_orchard_store.trees.size();
  };
  auto run = run_headless(std::move(options));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();

  std::vector<fs::path> kept_state;
  std::vector<fs::path> kept_orchard;
  for (const auto& entry : fs::directory_iterator(sandbox.data())) {
    const std::string name = entry.path().filename().string();
    // The file named with the 2000 prefix was written by the test itself and is skipped, so only
    // the copy made by this run is counted.
    if (name.starts_with("state.json.damaged-") && !name.starts_with("state.json.damaged-2000")) {
      kept_state.push_back(entry.path());
    }
    if (name.starts_with("orchard.json.damaged-")) kept_orchard.push_back(entry.path());
  }
  ASSERT_EQ(kept_state.size(), 1u);
  ASSERT_EQ(kept_orchard.size(), 1u);
  // The kept copies must hold the original bytes unchanged, not a reformatted or partial version.
  EXPECT_EQ(test_support::read_file(kept_state[0]), state_bytes);
  EXPECT_EQ(test_support::read_file(kept_orchard[0]), orchard_bytes);
  EXPECT_EQ(test_support::read_file(sandbox.data() / "state.json.damaged-20000101T000000Z"),
            "older");

  // The dashboard's status line says what happened and where the old files are.
  ASSERT_TRUE(seen.status_message);
  EXPECT_THAT(
      *seen.status_message,
      StartsWith("The state file could not be read and was kept as " + kept_state[0].string() +
                 "; settings, tree positions and hidden and pinned conversations start "
                 "afresh (parsing persisted state at "));
  EXPECT_THAT(*seen.status_message,
              HasSubstr("\nThe saved orchard could not be read and was kept as " +
                        kept_orchard[0].string() +
                        "; the Orchard starts empty (parsing saved orchard state at "));

  // The run goes on at the usual places, with defaults saved there.
  EXPECT_EQ(seen.state_path, sandbox.data() / "state.json");
  EXPECT_TRUE(seen.first_launch);
  // A fresh state file with the first-launch flag replaces the damaged one at its usual path.
  EXPECT_TRUE(saved_preferences(sandbox.data() / "state.json").auto_include_window_confirmed);
  auto orchard = storage::saved_orchard::SavedOrchardStore::load(sandbox.data() / "orchard.json");
  ASSERT_TRUE(orchard.ok()) << orchard.error().chain();
  EXPECT_TRUE(orchard->trees.empty());
  // The in-memory store is empty too, not only the rewritten file.
  EXPECT_EQ(saved_trees, 0u);
  // Nothing went to a folder emptied at logout or to the temporary folder.
  EXPECT_TRUE(fs::is_empty(runtime));
  EXPECT_FALSE(fs::exists(private_fallback(sandbox, "")));
}

TEST(StartupFallbacks, ABrokenTuningFileFallsBackToTheBuiltInTuning) {
  StartupSandbox sandbox;
  const fs::path tuning = sandbox.data() / "render-tuning.toml";
  // An unclosed table header with no value gives a parse error rather than a read error, as the
  // message prefix expects.
  test_support::write_file(tuning, "[popup\nwidth = ");
  Seen seen;
  auto run = run_headless(seeing(seen));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  ASSERT_EQ(run.platform->error_lines().size(), 1u);
  const std::string& line = run.platform->error_lines()[0];
  EXPECT_THAT(line,
              StartsWith("Failed to load tuning from " + tuning.string() +
                         "; using in-memory defaults: parsing tuning file " + tuning.string()));
  // The single error line is also the status message, word for word.
  EXPECT_EQ(seen.status_message, line);
  // The loaded tuning equals a default-constructed AppTuning.
  EXPECT_EQ(seen.tuning, tuning::AppTuning{});
  // The file is still watched, so fixing it takes effect while running.
  EXPECT_TRUE(seen.tuning_runtime);
}

TEST(StartupFallbacks, AnUnwritableDataFolderStillStartsOnFirstLaunch) {
  StartupSandbox sandbox;
  // A regular file stands where a folder is needed, so every attempt to create the data directory
  // under it fails.
  test_support::write_file(sandbox.root() / "blocker", "a file, not a folder");
  const fs::path data = sandbox.root() / "blocker" / "data";
  sandbox.set("PELORIN_RADUVUROR_DATA_DIR", data.string());
  Seen seen;
  auto run = run_headless(seeing(seen));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  const fs::path tuning = data / "render-tuning.toml";
  const auto& lines = run.platform->error_lines();
  // Three lines in a fixed order: the tuning load, the tuning watcher, then persisting the
  // first-launch flag.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], StartsWith("Failed to load tuning from " + tuning.string() +
                                   "; using in-memory defaults: reading tuning file " +
                                   tuning.string() + ": "));
  EXPECT_THAT(lines[1], StartsWith("Live tuning watcher unavailable, using static tuning from " +
                                   tuning.string() + ": "));
  EXPECT_THAT(lines[2], StartsWith("failed to persist the first-launch flag: creating state "
                                   "directory " +
                                   data.string() + ": "));
  EXPECT_TRUE(seen.first_launch);
  // With the watcher unavailable, no tuning runtime is kept, unlike the broken-file case where the
  // file is still watched.
  EXPECT_FALSE(seen.tuning_runtime);
  EXPECT_EQ(seen.state_path, data / "state.json");
  // The tuning notices, load first, make the status line.
  EXPECT_EQ(seen.status_message, lines[0] + "\n" + lines[1]);
}

struct FailureCase {
  std::string name;
  std::function<void(StartupSandbox&)> arrange;
  std::string message;  // the whole line, or its start when it ends in "..."
};

// Each case gets a fresh sandbox and calls run_main directly rather than run_headless, so the exit
// code can be compared with 1. The last error line must match the case's message.
TEST(StartupFailures, EndTheRunWithStatusOneAndOneLine) {
  const std::vector<FailureCase> cases = {
      {"no home for the hook collector",
       [](StartupSandbox& s) {
         // The projects folder is given explicitly, so only the hook collector still needs HOME.
         s.set("CLAUDE_PROJECTS_DIR", s.projects().string());
         s.set("HOME", std::nullopt);
       },
       "lumivale failed: HOME is not set: environment variable not found"},
      {"no home for the projects folder", [](StartupSandbox& s) { s.set("HOME", std::nullopt); },
       "lumivale failed: HOME is not set: environment variable not found"},
      {"no data folder for the tuning path",
       [](StartupSandbox& s) {
         s.set("CLAUDE_PROJECTS_DIR", s.projects().string());
         // Removing the data folder variable as well leaves the tuning path with no base but HOME.
         s.set("PELORIN_RADUVUROR_DATA_DIR", std::nullopt);
         s.set("HOME", std::nullopt);
       },
       "lumivale failed: HOME is not set: environment variable not found"},
      {"soak without a report path",
       [](StartupSandbox& s) {
         // An empty spec is enough to enter soak mode; the report path is then taken away.
         s.soak("{}");
         s.set("PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH", std::nullopt);
       },
       "lumivale failed: subprocess soak mode requires PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH"},
      {"soak spec missing",
       [](StartupSandbox& s) {
         s.soak("{}");
         // The spec path points at a file that does not exist, so the error is a read failure.
         s.set("PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH", (s.root() / "nowhere.json").string());
       },
       "lumivale failed: reading subprocess soak spec ..."},
      {"soak spec invalid", [](StartupSandbox& s) { s.soak(R"({"tree_count": 3})"); },
       "lumivale failed: parsing subprocess soak spec ..."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartupSandbox sandbox;
    c.arrange(sandbox);
    HeadlessShellPlatform platform(quiet_options(1));
    EXPECT_EQ(run_main(platform), 1);
    ASSERT_FALSE(platform.error_lines().empty());
    const std::string& last = platform.error_lines().back();
    // A message ending in three dots is compared as a prefix, with the dots cut off.
    if (c.message.ends_with("...")) {
      EXPECT_THAT(last, StartsWith(c.message.substr(0, c.message.size() - 3)));
    } else {
      EXPECT_EQ(last, c.message);
    }
    // The run never reached the event loop.
    for (const std::string& call : platform.calls()) EXPECT_NE(call, "run_event_loop");
  }
}

TEST(StartupFailures, AMissingGpuEndsTheRun) {
  // The override fails graphics-context creation with missing_adapter and leaves every other
  // platform call as the headless one.
  class NoGpu : public HeadlessShellPlatform {
   public:
    NoGpu() : HeadlessShellPlatform(quiet_options(1)) {}
    render::organism::RenderResult<std::shared_ptr<render::organism::GraphicsContext>>
    create_graphics_context() override {
      return render::organism::RenderError::missing_adapter();
    }
  };
  StartupSandbox sandbox;
  NoGpu platform;
  EXPECT_EQ(run_main(platform), 1);
  EXPECT_EQ(platform.error_lines().back(), "lumivale failed: no suitable GPU adapter was found");

  // A plain platform in the same sandbox exits with 0, which shows the status 1 above came from
  // the missing adapter alone.
  HeadlessShellPlatform fine(quiet_options(1));
  EXPECT_EQ(run_main(fine), 0);
}

// In soak mode, with an explicit projects folder and tuning path but no HOME and no data folder,
// the two stores fail to load and the conversation state folder falls back to the temporary
// folder. Each failure is logged, yet the run ends with 0 because hooks are off.
TEST(StartupFallbacks, ASoakWithoutHomeFallsBackForEveryFileButNeedsItForHooks) {
  StartupSandbox sandbox;
  sandbox.soak(R"({"tree_count": 1, "setup_frames": 0, "measured_frames": 1,
                   "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1})");
  sandbox.set("CLAUDE_PROJECTS_DIR", sandbox.projects().string());
  sandbox.set("PELORIN_RADUVUROR_TUNING_PATH", (sandbox.root() / "tuning.toml").string());
  sandbox.set("PELORIN_RADUVUROR_DATA_DIR", std::nullopt);
  sandbox.set("HOME", std::nullopt);
  // " FALSE " with surrounding spaces is read as turning hooks off.
  sandbox.set("PELORIN_RADUVUROR_APP_SOAK_ENABLE_HOOKS", " FALSE ");

  auto run = run_headless(quiet_options(100));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  EXPECT_EQ(run.platform->exit_status(), 0);
  const fs::path claude_state = private_fallback(sandbox, "pelorin-raduvuror-claude-state");
  EXPECT_THAT(
      run.platform->error_lines(),
      ElementsAre("failed to load layout store: HOME is not set: environment variable not found",
                  "failed to load saved orchard store: HOME is not set: environment variable not "
                  "found",
                  "failed to resolve Claude conversation state directory: HOME is not set: "
                  "environment variable not found; falling back to " +
                      claude_state.string()));

  // Any other value builds the collector from the environment, which needs HOME.
  sandbox.set("PELORIN_RADUVUROR_APP_SOAK_ENABLE_HOOKS", "no");
  HeadlessShellPlatform platform(quiet_options(100));
  // With hooks on, the collector needs HOME, so this time run_main fails.
  EXPECT_EQ(run_main(platform), 1);
  EXPECT_EQ(platform.error_lines().back(),
            "lumivale failed: HOME is not set: environment variable not found");
}

// The soak notice, the tracking notice, the tuning error line and the CUA line are joined with
// newlines in that order.
TEST(SoakStart, NoticesJoinInTheirOrder) {
  StartupSandbox sandbox;
  sandbox.soak(R"({"tree_count": 1, "setup_frames": 1, "measured_frames": 1,
                   "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1})");
  sandbox.set("PELORIN_RADUVUROR_CUA_MODE", "on");
  // Broken TOML in the tuning file supplies the one error line that joins the status message.
  test_support::write_file(sandbox.data() / "render-tuning.toml", "not = [toml");
  Seen seen;
  HeadlessShellOptions options = seeing(seen);
  options.max_ticks = 100;
  auto run = run_headless(std::move(options));
  ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
  ASSERT_EQ(run.platform->error_lines().size(), 1u);
  EXPECT_EQ(seen.status_message,
            "Running in deterministic subprocess soak mode.\n"
            "Codex tracking is temporarily disabled.\n" +
                run.platform->error_lines()[0] +
                "\nCUA mode: interactive trees accept mouse events without waiting for hover "
                "detection.");
}

// Two soak specs: the first uses a zero tick interval and hides the dashboard, the second keeps it
// visible. Each must produce its timer call and the preferences saved for soak runs.
TEST(SoakStart, PreferencesTimersAndTheDashboard) {
  struct Case {
    std::string spec;
    std::string timers;
    bool keep_dashboard;
  };
  const Case cases[] = {
      {R"({"tree_count": 100, "setup_frames": 1, "measured_frames": 1,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0})",
       "start_timers 4166667 16666667", false},
      {R"({"tree_count": 2, "setup_frames": 1, "measured_frames": 1,
           "snapshot_update_interval_frames": 1, "tick_interval_seconds": 0.1,
           "keep_manager_window_visible": true})",
       "start_timers 100000000 16666667", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    StartupSandbox sandbox;
    sandbox.soak(c.spec);
    Seen seen;
    HeadlessShellOptions options = seeing(seen);
    options.max_ticks = 100;
    auto run = run_headless(std::move(options));
    ASSERT_TRUE(run.status.ok()) << run.status.error().chain();
    const auto& calls = run.platform->calls();
    // Only the presence of the expected timer call is checked, not its position among the calls.
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.timers), calls.end());
    const bool ordered_out =
        std::find(calls.begin(), calls.end(), "order_out_dashboard") != calls.end();
    const bool activated = std::find(calls.begin(), calls.end(), "activate") != calls.end();
    // The dashboard is either ordered out or activated, never both.
    EXPECT_EQ(ordered_out, !c.keep_dashboard);
    EXPECT_EQ(activated, c.keep_dashboard);
    // A soak run never counts as a first launch, even in a fresh sandbox.
    EXPECT_FALSE(seen.first_launch);
    const auto saved = saved_preferences(sandbox.data() / "state.json");
    // The saved count is 2 for the two-tree spec and 30 for the hundred-tree spec.
    EXPECT_EQ(saved.visible_tree_count, c.keep_dashboard ? 2u : 30u);
    EXPECT_TRUE(saved.auto_include_window_confirmed);
    EXPECT_EQ(saved.auto_include_value, 60u);
    EXPECT_EQ(saved.auto_include_unit, storage::state_store::AutoIncludeUnit::Months);
    EXPECT_EQ(seen.status_message,
              "Running in deterministic subprocess soak mode.\nCodex tracking is temporarily "
              "disabled.");
  }
}

}  // namespace
}  // namespace app
