/*
 * Tests the machinery that reloads tuning while the program runs, at three levels. The first level
 * is the path filter that decides whether a watcher event concerns the tuning file. The second is
 * the reload loop, driven on its own thread with hand-made events sent over channels. The third is
 * the full runtime watching real files, in both polling and native watcher modes. The ReloadLoop
 * fixture feeds WatchResult values in and reads TuningUpdate values out, and it checks the
 * SharedTuning that the loop writes. Closing the event channel is what ends the loop, so finish
 * drops the sender before it joins the thread.
 */
#include "tuning/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WatchEvent;
using platform::WatchEventKind;
using test_support::TempDir;
using test_support::write_file;
using tuning::AppTuning;
using tuning::TuningRuntime;
using tuning::TuningUpdate;

// Caps every single wait for an update, so a slow machine makes a test slower but does not make it
// fail.
constexpr auto kPatience = 15s;

using test_support::starts_with;

// Writes a new file next to `path` and renames it over `path`, as editors and
// the application itself save.
void replace_file(const fs::path& path, const std::string& text) {
  // The temporary sits in the same folder, so the rename replaces the target in one step. Its name
  // differs from the tuning file's, so the path filter treats its own events as a neighbour's.
  const fs::path temp = path.parent_path() / ".replacement.tmp";
  write_file(temp, text);
  fs::rename(temp, path);
}

// For example, popup_width(300) gives "[popup]\nwidth = 300\n".
std::string popup_width(int width) { return "[popup]\nwidth = " + std::to_string(width) + "\n"; }

TEST(EventTargetsTuningPath, DecidesByPath) {
  TempDir dir;
  const fs::path tuning_path = dir / "render-tuning.toml";
  // An event counts when it has no paths, names the file (even through "."), names the file's
  // folder, or lists the file among other paths. It does not count for another file in the folder,
  // a name that only starts with the file's name, a same-named file in a subfolder, or a bare
  // relative name.
  struct Case {
    std::vector<fs::path> paths;
    bool expected;
  } cases[] = {
      {{}, true},
      {{tuning_path}, true},
      {{dir.path() / "." / "render-tuning.toml"}, true},
      {{dir.path() / "state.json", tuning_path}, true},
      {{dir.path()}, true},
      {{dir.path() / "state.json"}, false},
      {{dir.path() / "render-tuning.toml.bak"}, false},
      {{dir.path() / "sub" / "render-tuning.toml"}, false},
      {{"render-tuning.toml"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuning::event_targets_tuning_path(tuning_path, c.paths), c.expected)
        << (c.paths.empty() ? std::string("(none)") : c.paths.front().string());
  }
  // A folder that does not exist: only the path itself counts.
  const fs::path nowhere = dir / "missing" / "render-tuning.toml";
  // When the folder does not exist, only an exact match with the file path counts, and the
  // folder's own path no longer does.
  EXPECT_TRUE(tuning::event_targets_tuning_path(nowhere, {nowhere}));
  EXPECT_FALSE(tuning::event_targets_tuning_path(nowhere, {dir / "missing"}));
  // A bare file name.
  EXPECT_TRUE(tuning::event_targets_tuning_path("render-tuning.toml", {"render-tuning.toml"}));
  EXPECT_FALSE(tuning::event_targets_tuning_path("render-tuning.toml", {"other.toml"}));
}

// Drives the reload loop on a thread of its own with hand-made events.
class ReloadLoop : public testing::Test {
 protected:
  ReloadLoop() {
    path_ = dir_ / "render-tuning.toml";
    shared_ = std::make_shared<tuning::SharedTuning>();
    // Width 1.0 marks the tuning in force before any reload, so a test can tell a kept value from
    // a reloaded one.
    shared_->tuning.popup.width = 1.0;
    // Events go in through the sender held in events_, and updates come out through the receiver
    // held in updates_. The opposite ends move into the thread.
    auto [event_sender, event_receiver] = base::make_channel<platform::WatchResult>();
    auto [update_sender, update_receiver] = base::make_channel<TuningUpdate>();
    events_.emplace(std::move(event_sender));
    updates_.emplace(std::move(update_receiver));
    // The loop gets the real settle time, so events arriving close together are merged into one
    // reload.
    thread_ = std::thread(tuning::run_reload_loop, std::move(event_receiver),
                          std::move(update_sender), path_, shared_, tuning::kTuningSettleTime);
  }
  // A second call to finish after a test's own call does nothing: resetting an empty optional is a
  // no-op, and a joined thread is no longer joinable.
  ~ReloadLoop() override { finish(); }

  // Closes the event channel and waits for the loop to end.
  void finish() {
    // Destroying the sender closes the channel, which is the loop's signal to stop. Without this
    // step, join would block.
    events_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void send_event(std::vector<fs::path> paths) {
    events_->send(WatchEvent{WatchEventKind::Modified, std::move(paths)});
  }
  TuningUpdate next_update() {
    // On timeout the expectation fails and a Failed placeholder is returned, so the comparison
    // that follows also fails instead of reading an empty optional.
    auto update = updates_->recv_timeout(kPatience);
    EXPECT_TRUE(update.has_value());
    return update.value_or(TuningUpdate::failed("no update came"));
  }

  TempDir dir_;
  fs::path path_;
  std::shared_ptr<tuning::SharedTuning> shared_;
  std::optional<platform::WatchSender> events_;
  std::optional<base::Receiver<TuningUpdate>> updates_;
  std::thread thread_;
};

TEST_F(ReloadLoop, OneReloadPerBurstAndOneMoreForALaterEvent) {
  write_file(path_, popup_width(300));
  // Three events sent back to back, one of them with no paths, fall within one settle window and
  // must give a single reload.
  send_event({path_});
  send_event({path_});
  send_event({});
  EXPECT_EQ(next_update(), TuningUpdate::reloaded(path_));
  EXPECT_EQ(shared_->get().popup.width, 300.0);

  write_file(path_, popup_width(400));
  send_event({path_});
  EXPECT_EQ(next_update(), TuningUpdate::reloaded(path_));
  EXPECT_EQ(shared_->get().popup.width, 400.0);

  // Nothing else was sent: the first burst made one reload, not three.
  finish();
  // The loop has ended, so every update it sent is already queued. An empty try_recv therefore
  // proves there was no extra reload.
  EXPECT_EQ(updates_->try_recv(), std::nullopt);
}

TEST_F(ReloadLoop, OtherFilesAreIgnoredAndWatcherErrorsReported) {
  write_file(path_, popup_width(300));
  // The event for state.json is filtered out and yields no update, so the first update is the
  // watcher error.
  send_event({dir_ / "state.json"});
  events_->send(base::Error("boom").context("polling x"));
  const TuningUpdate failed = next_update();
  // The message is built from the prefix, then the context "polling x", then the inner text
  // "boom".
  EXPECT_EQ(failed, TuningUpdate::failed("Tuning watcher error: polling x: boom"));
  // Neither the ignored event nor the error changed the tuning in force.
  EXPECT_EQ(shared_->get().popup.width, 1.0);
}

TEST_F(ReloadLoop, MissingFileGivesBuiltInDefaults) {
  // No file was written. A missing file still counts as Reloaded, and the shared tuning becomes
  // the built-in defaults.
  send_event({path_});
  EXPECT_EQ(next_update(), TuningUpdate::reloaded(path_));
  EXPECT_EQ(shared_->get(), AppTuning{});
}

TEST_F(ReloadLoop, BrokenFileKeepsTheTuningInForce) {
  // A string where a number belongs is valid TOML but the wrong type. The message names the file
  // in both the reload context and the parse context, and it names the offending key.
  write_file(path_, "[popup]\nwidth = \"wide\"\n");
  send_event({path_});
  const TuningUpdate update = next_update();
  EXPECT_EQ(update.kind, TuningUpdate::Kind::Failed);
  const std::string prefix = "Failed to reload tuning from " + path_.string() +
                             ": parsing tuning file " + path_.string() + ": ";
  EXPECT_TRUE(starts_with(update.message, prefix)) << update.message;
  EXPECT_NE(update.message.find("`popup.width`"), std::string::npos) << update.message;
  // The failed reload leaves the earlier width of 1.0 in place.
  EXPECT_EQ(shared_->get().popup.width, 1.0);
}

TEST_F(ReloadLoop, ClosingWhileSettlingStillReloadsOnce) {
  write_file(path_, popup_width(300));
  send_event({path_});
  // Closing the channel right after the event lands inside the settle wait. The pending reload
  // still runs before the loop ends, so try_recv finds it without waiting.
  finish();
  EXPECT_EQ(updates_->try_recv(), TuningUpdate::reloaded(path_));
  EXPECT_EQ(shared_->get().popup.width, 300.0);
}

// The runtime against real files, in both watcher modes.
class LiveReload : public testing::TestWithParam<platform::WatchMode> {
 protected:
  void start(const std::string& initial_text) {
    path_ = dir_ / "render-tuning.toml";
    write_file(path_, initial_text);
    // The runtime starts from whatever was on disk, because the tuning loaded here is handed to
    // watch_path.
    auto loaded = AppTuning::load_or_create(path_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    auto runtime = TuningRuntime::watch_path(path_, *loaded, GetParam());
    ASSERT_TRUE(runtime.ok()) << runtime.error().chain();
    runtime_.emplace(std::move(*runtime));
  }

  // Receives updates until a Reloaded leaves the current tuning as `ready` wants it.
  ::testing::AssertionResult reloaded_until(const std::function<bool(const AppTuning&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // recv_until returns nothing at the deadline, which ends the loop. Failed updates and Reloaded
    // updates that do not yet show the wanted tuning are skipped, so the test waits for content
    // rather than for a count of events.
    while (auto update = runtime_->update_receiver().recv_until(deadline)) {
      if (update->kind == TuningUpdate::Kind::Reloaded) {
        // A reload reported for any other path fails at once.
        if (update->path != path_) return ::testing::AssertionFailure() << "path " << update->path;
        if (ready(runtime_->current())) return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "no fitting reload";
  }

  std::optional<TuningUpdate> next_failure() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Reloads that come before the failure are passed over.
    while (auto update = runtime_->update_receiver().recv_until(deadline)) {
      if (update->kind == TuningUpdate::Kind::Failed) return update;
    }
    return std::nullopt;
  }

  static std::function<bool(const AppTuning&)> width_is(double width) {
    // For example, width_is(310) gives a predicate that is true once popup.width equals 310.
    return [width](const AppTuning& t) { return t.popup.width == width; };
  }

  TempDir dir_;
  fs::path path_;
  std::optional<TuningRuntime> runtime_;
};

TEST_P(LiveReload, AnEditIsReloadedPromptly) {
  start(popup_width(300));
  EXPECT_EQ(runtime_->current().popup.width, 300.0);
  // Timing starts before the write, so the 5 s bound covers detection, settling and the reload.
  const auto began = std::chrono::steady_clock::now();
  write_file(path_, popup_width(310));
  EXPECT_TRUE(reloaded_until(width_is(310)));
  // Typically 0.4 s (one poll and the settling time); the bound allows for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST_P(LiveReload, BrokenEditFailsAndAFixReloads) {
  start(popup_width(300));
  replace_file(path_, "[popup\nwidth = 5\n");
  const auto failure = next_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(
      starts_with(failure->message, "Failed to reload tuning from " + path_.string() + ": "))
      << failure->message;
  EXPECT_NE(failure->message.find("line 1"), std::string::npos) << failure->message;
  // The broken file leaves 300 in force; the fix written next is then reloaded as usual.
  EXPECT_EQ(runtime_->current().popup.width, 300.0);

  replace_file(path_, popup_width(320));
  EXPECT_TRUE(reloaded_until(width_is(320)));
}

TEST_P(LiveReload, DeletingGivesDefaultsAndRecreatingReloads) {
  start(popup_width(300));
  // Deleting the file makes the next reload fall back to the built-ins. Writing it again is picked
  // up like any edit, so the watch survives the file's absence.
  fs::remove(path_);
  EXPECT_TRUE(reloaded_until([](const AppTuning& t) { return t == AppTuning{}; }));
  write_file(path_, popup_width(330));
  EXPECT_TRUE(reloaded_until(width_is(330)));
}

TEST_P(LiveReload, RenameOverTheFileAndTheApplicationsOwnSaveReload) {
  start(popup_width(300));
  // This edit and the save_pretty call below both put a new file in place by rename, and each must
  // still be noticed.
  replace_file(path_, popup_width(340));
  EXPECT_TRUE(reloaded_until(width_is(340)));

  AppTuning saved;
  saved.popup.width = 350;
  ASSERT_TRUE(saved.save_pretty(path_).ok());
  EXPECT_TRUE(reloaded_until(width_is(350)));
}

TEST_P(LiveReload, ChangesToNeighboursCauseNoReload) {
  start(popup_width(300));
  // Three changes to a neighbour come before the tuning edit. Had any of them caused a reload, the
  // first update could arrive while the width is still 300.
  write_file(dir_ / "state.json", "{}");
  write_file(dir_ / "state.json", "{\"a\": 1}");
  fs::remove(dir_ / "state.json");
  // The first update to arrive is the one for the tuning file's own change.
  replace_file(path_, popup_width(360));
  const auto update = runtime_->update_receiver().recv_timeout(kPatience);
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->kind, TuningUpdate::Kind::Reloaded);
  EXPECT_EQ(runtime_->current().popup.width, 360.0);
}

TEST(LiveReloadSetup, MissingFolderCannotBeWatchedAndTheFailureNamesTheFile) {
  TempDir dir;
  const fs::path path = dir / "missing" / "render-tuning.toml";
  // This uses the default watch mode. Setup fails because the folder is missing, and the error
  // context names the file.
  auto runtime = TuningRuntime::watch_path(path, AppTuning{});
  ASSERT_FALSE(runtime.ok());
  // What is watched is the file, not its folder.
  EXPECT_TRUE(starts_with(runtime.error().chain(), "watching tuning file " + path.string() + ": "))
      << runtime.error().chain();
}

// Each LiveReload test runs once per watcher mode, and the name generator adds a readable
// "Polling" or "Native" suffix.
INSTANTIATE_TEST_SUITE_P(Modes, LiveReload,
                         testing::Values(platform::WatchMode::Polling, platform::WatchMode::Native),
                         [](const testing::TestParamInfo<platform::WatchMode>& info) {
                           return info.param == platform::WatchMode::Polling ? "Polling" : "Native";
                         });

}  // namespace
