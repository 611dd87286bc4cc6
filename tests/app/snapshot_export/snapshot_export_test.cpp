/*
 * Tests the snapshot export: path-component sanitising, per-session file names with their length
 * limit, exporting several sessions into one timestamped folder through a painter, and revealing
 * the result with xdg-open. Exports run through export_sessions_with and an ExportEnvironment
 * whose data folder, clocks and painter factory are fixed by the test. Each painted picture is
 * logged with its path, animation time, hour and debug flag. The painter writes a tiny file per
 * picture and can be told to fail at a chosen picture, which shows what a partial export leaves
 * behind.
 */
#include "app/snapshot_export/snapshot_export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/test_support.hpp"

namespace app::snapshot_export {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;

// Builds a session with fixed creation and update times, so only the id, project, state and event
// vary between file names.
TrackedSession session(std::string id, std::string project,
                       ConversationRunState state = ConversationRunState::Running,
                       ConversationEventKind event = ConversationEventKind::Thinking) {
  TrackedSession s;
  s.session_id = std::move(id);
  s.project = std::move(project);
  s.run_state = state;
  s.recent_event = event;
  s.created_at = test_support::at("2026-03-01T10:00:00Z");
  s.last_updated_at = s.created_at;
  return s;
}

struct Painted {
  std::filesystem::path path;
  float time;
  float hour;
  bool debug;
};

// Writes a small file per picture and fails at the picture `fail_at` (from 1).
class RecordingPainter final : public SnapshotPainter {
 public:
  // fail_at counts pictures from 1. A value of 0 never matches, because the log size plus one is
  // at least 1, so that painter never fails.
  RecordingPainter(std::vector<Painted>& log, std::size_t fail_at) : log_(log), fail_at_(fail_at) {}
  base::Status paint(const domain::visual::VisualOrganismState&, bool debug_mode,
                     const tuning::RenderTuning&, const std::filesystem::path& path, float time,
                     float hour) override {
    // The painter fails before writing or logging, so the log holds only the pictures that reached
    // disk.
    if (log_.size() + 1 == fail_at_) return base::Error("disk full");
    std::ofstream(path) << "png";
    log_.push_back({path, time, hour, debug_mode});
    return base::ok();
  }

 private:
  std::vector<Painted>& log_;
  std::size_t fail_at_;
};

ExportEnvironment environment(const std::filesystem::path& data, std::vector<Painted>& log,
                              std::size_t fail_at = 0) {
  // The painter factory captures the log by reference, so the log must outlive every export run
  // with this environment.
  return ExportEnvironment{
      .data_dir = [data]() -> base::Result<std::filesystem::path> { return data; },
      .now_utc = [] { return test_support::at("2026-03-01T09:08:07.654321Z"); },
      .local_clock_hours = [] { return 13.5f; },
      .make_painter = [&log, fail_at]() -> base::Result<std::unique_ptr<SnapshotPainter>> {
        return std::unique_ptr<SnapshotPainter>(std::make_unique<RecordingPainter>(log, fail_at));
      },
  };
}

TEST(SnapshotExport, SanitisesPathComponents) {
  // Runs of characters other than ASCII letters, digits, dots and underscores become one hyphen,
  // and hyphens at either end are dropped; an empty result becomes "session". Dots survive, while
  // slashes do not, so "../../etc" stays a single path component.
  const std::pair<const char*, const char*> cases[] = {
      {" my [proj] ", "my-proj"},
      {"", "session"},
      {"a/b", "a-b"},
      {"--x--", "x"},
      {"ü", "session"},
      {"..x", "..x"},
      {"../../etc", "..-..-etc"},
      {"a  -  b", "a-b"},
      {"Lumi_vale.2", "Lumi_vale.2"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string out = sanitize_path_component(input);
    EXPECT_EQ(out, expected) << input;
    EXPECT_EQ(out.find('/'), std::string::npos);
  }
}

TEST(SnapshotExport, NamesFilesInExportOrder) {
  // The index is zero-padded to two digits and grows past that for 100. Then come the project, the
  // run state, the recent event in a short form such as "edit" or "tool", and the id, all joined
  // by hyphens with ".png" added.
  EXPECT_EQ(snapshot_file_name(1, session("__debug-preview-1__", "Debug Preview")),
            "01-Debug-Preview-running-thinking-__debug-preview-1__.png");
  // A blank project falls back to "session", and the slash in the id becomes a hyphen.
  EXPECT_EQ(snapshot_file_name(12, session("a/b", " ", ConversationRunState::NeedingUser,
                                           ConversationEventKind::Blocked)),
            "12-session-needing-user-blocked-a-b.png");
  EXPECT_EQ(snapshot_file_name(100, session("x", "p", ConversationRunState::Interrupted,
                                            ConversationEventKind::EditFileCall)),
            "100-p-interrupted-edit-x.png");
  EXPECT_EQ(snapshot_file_name(3, session("x", "p", ConversationRunState::Waiting,
                                          ConversationEventKind::ToolCall)),
            "03-p-waiting-tool-x.png");
  EXPECT_EQ(snapshot_file_name(
                3, session("x", "p", ConversationRunState::Waiting, ConversationEventKind::Idle)),
            "03-p-waiting-idle-x.png");
}

TEST(SnapshotExport, ShortensLongNamesToFitAFileName) {
  const std::string long_project(255, 'p');
  const std::string long_id(300, 'i');
  // A long project gives way first; the id stays whole while it can.
  const std::string name = snapshot_file_name(1, session("abc", long_project));
  EXPECT_EQ(name.size(), kMaxFileNameBytes);
  EXPECT_TRUE(name.ends_with("-running-thinking-abc.png")) << name;
  // Both long: the project keeps one character, the id the rest.
  const std::string both = snapshot_file_name(1, session(long_id, long_project));
  EXPECT_EQ(both.size(), kMaxFileNameBytes);
  EXPECT_TRUE(both.starts_with("01-p-running-thinking-iii")) << both;
  // A name that fits is unchanged.
  const std::string fits(200, 'q');
  EXPECT_EQ(snapshot_file_name(1, session("id", fits)), "01-" + fits + "-running-thinking-id.png");

  // And the long name really can be written.
  test_support::TempDir data;
  std::vector<Painted> log;
  // Exporting that same session writes the file, showing that a name at the full limit is accepted
  // in the temporary data folder.
  auto result = export_sessions_with(environment(data.path(), log),
                                     {session(long_id, long_project)}, false, tuning::AppTuning{});
  ASSERT_TRUE(result.ok()) << result.error().chain();
  EXPECT_TRUE(std::filesystem::exists(result->paths.front()));
}

TEST(SnapshotExport, ExportsIntoATimestampedFolderWithPhasesAndHour) {
  test_support::TempDir data;
  std::vector<Painted> log;
  tuning::AppTuning tuning;
  // 26 hours wraps round the clock to 2, and every picture uses that instead of the local clock.
  tuning.debug.time_of_day_override_hours = 26.0f;
  auto result = export_sessions_with(environment(data.path(), log),
                                     {session("a", "One"), session("b", "Two"), session("c", "3")},
                                     true, tuning);
  ASSERT_TRUE(result.ok()) << result.error().chain();
  // The folder is named from the UTC clock down to milliseconds, so the fractional .654321 seconds
  // appear as 654.
  EXPECT_EQ(result->directory, data.path() / "snapshots" / "20260301-090807-654");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(result->paths[0].filename(), "01-One-running-thinking-a.png");
  EXPECT_EQ(result->paths[1].filename(), "02-Two-running-thinking-b.png");
  EXPECT_EQ(result->paths[2].filename(), "03-3-running-thinking-c.png");
  // Each picture is painted 0.17 later in the animation than the one before, starting at 0.
  EXPECT_EQ(log[0].time, 0.0f);
  EXPECT_EQ(log[1].time, 0.17f);
  EXPECT_EQ(log[2].time, 2.0f * 0.17f);
  for (const Painted& p : log) {
    EXPECT_EQ(p.hour, 2.0f);
    EXPECT_TRUE(p.debug);
  }
  // Without an override the local clock lights the pictures.
  tuning.debug.time_of_day_override_hours = -1.0f;
  log.clear();
  ASSERT_TRUE(
      export_sessions_with(environment(data.path(), log), {session("a", "x")}, false, tuning).ok());
  EXPECT_EQ(log.front().hour, 13.5f);
  // With the override off, the second argument is the hour used and is wrapped into a day: 49
  // becomes 1 and -1 becomes 23.
  EXPECT_EQ(snapshot_hour(tuning, -1.0f), 23.0f);
  EXPECT_EQ(snapshot_hour(tuning, 49.0f), 1.0f);
}

TEST(SnapshotExport, FailuresKeepWhatWasWritten) {
  test_support::TempDir data;
  std::vector<Painted> log;
  // The painter fails at the second picture. The export stops with an error naming that session,
  // and the first picture stays on disk.
  auto failed = export_sessions_with(environment(data.path(), log, 2),
                                     {session("a", "x"), session("b", "y")}, false, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "rendering snapshot for b: disk full");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(log.front().path));

  EXPECT_EQ(export_sessions_with(environment(data.path(), log), {}, false, {}).error().chain(),
            "no sessions were available to export");

  // A data folder that is a file cannot hold the export folder.
  std::ofstream(data / "file") << "x";
  // The export folder is created beneath the data folder, so a data path that is a regular file
  // fails while creating it.
  auto blocked =
      export_sessions_with(environment(data / "file", log), {session("a", "x")}, false, {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().chain().starts_with("creating " + (data / "file").string()))
      << blocked.error().chain();

  auto env = environment(data.path(), log);
  // When the painter factory fails, the export stops with that error wrapped in the renderer
  // context.
  env.make_painter = []() -> base::Result<std::unique_ptr<SnapshotPainter>> {
    return base::Error("no device");
  };
  EXPECT_EQ(export_sessions_with(env, {session("a", "x")}, false, {}).error().chain(),
            "initializing offscreen organism renderer: no device");
}

TEST(SnapshotExport, RevealsTheFileOrTheFolder) {
  // One picture is revealed as the file itself; several are revealed as their folder.
  SnapshotExportResult one{"/data/snapshots/t", {"/data/snapshots/t/01-a.png"}};
  SnapshotExportResult several{"/data/snapshots/t",
                               {"/data/snapshots/t/01-a.png", "/data/snapshots/t/02-b.png"}};
  EXPECT_TRUE(reveal_target(one).is_single_file);
  EXPECT_EQ(reveal_target(one).path, "/data/snapshots/t/01-a.png");
  EXPECT_FALSE(reveal_target(several).is_single_file);
  EXPECT_EQ(reveal_target(several).path, "/data/snapshots/t");
  // The folder either way, as an absolute path, never an option.
  EXPECT_EQ(folder_open_command(reveal_target(one)).args,
            std::vector<std::string>{"/data/snapshots/t"});
  EXPECT_EQ(folder_open_command(reveal_target(several)).program, "xdg-open");
  const auto relative = folder_open_command(RevealTarget{"-rf", false});
  ASSERT_EQ(relative.args.size(), 1u);
  EXPECT_TRUE(relative.args.front().starts_with("/")) << relative.args.front();
}

TEST(SnapshotExport, RevealRunsXdgOpenAndLeavesNoZombie) {
  test_support::TempDir bin;
  const test_support::ProgramFolders folders;
  const auto record = bin / "record.txt";
  {
    // A shell script named xdg-open appends each argument it gets, one per line, to record.txt.
    // Putting its folder first on PATH makes the revealer run it.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  }
  // Without execute permission the script could not be run through PATH.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test_support::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  XdgOpenRevealer revealer;
  // Each of the three reveals must start the program and reap it. The loop below waits up to five
  // seconds, checking every 20 ms, for all three records and for no zombie children of this
  // process.
  for (int i = 0; i < 3; ++i) {
    revealer.reveal(SnapshotExportResult{"/tmp/snaps", {"/tmp/snaps/01-a.png"}});
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(record);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    if (text == "/tmp/snaps\n/tmp/snaps\n/tmp/snaps\n" &&
        test_support::zombie_children(::getpid()) == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text, "/tmp/snaps\n/tmp/snaps\n/tmp/snaps\n");
  EXPECT_EQ(test_support::zombie_children(::getpid()), 0u);

  // No xdg-open at all: nothing happens, nothing fails.
  test_support::ScopedEnv empty("PATH", (bin / "none").string());
  // With PATH pointing at a folder that does not exist, the program cannot be found. The call must
  // still return without failing, here also for a result with no paths.
  revealer.reveal(SnapshotExportResult{"/tmp/snaps", {}});
}

}  // namespace
}  // namespace app::snapshot_export
