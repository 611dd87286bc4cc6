/*
 * Tests rollout discovery under a sessions folder laid out as year/month/day, along with
 * session-id extraction from file names and file modification times. make_file writes a stub file,
 * sets its access and modification times to a chosen second and returns its canonical path. This
 * lets the tests control discovery's order and compare its output path for path. The tests show
 * that discovery reads only the seven newest well-formed day folders and lists files newest first,
 * breaking ties by the greatest path. They also show that it honours a limit and puts valid hint
 * paths in front without counting them against that limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracking/codex/rollout.hpp"

namespace tracking::codex::rollout {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A rollout file modified at `seconds` after the epoch.
fs::path make_file(const fs::path& folder, const std::string& name, long seconds) {
  // EXPECT is used, not ASSERT, because ASSERT only works in functions returning void. A failed
  // utimensat marks the test failed but the path is still returned.
  fs::create_directories(folder);
  const fs::path path = folder / name;
  test_support::write_file(path, "{}\n");
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The canonical path is returned so it compares equal to the paths discovery returns.
  return fs::canonical(path);
}

// The number keeps each file name distinct within a folder.
std::string rollout_name(int n) {
  return "rollout-2026-01-01T00-00-00-" + std::to_string(n) + ".jsonl";
}

// Days 9 down to 1 get times 1009 down to 1001, so newest first runs from day 09 to day 03. That
// is seven days, with days 02 and 01 left out.
TEST(CodexRolloutDiscovery, SevenNewestDaysNewestFirst) {
  TempDir dir;
  const fs::path sessions = dir / "sessions";
  std::vector<fs::path> expected;
  for (int day = 9; day >= 1; --day) {
    const fs::path path = make_file(sessions / "2026" / "01" / ("0" + std::to_string(day)),
                                    rollout_name(day), 1000 + day);
    if (day >= 3) expected.push_back(path);
  }
  // Folder names that are not days, and files that are not rollouts.
  make_file(sessions / "2026" / "01" / "1", rollout_name(91), 5000);
  // The one-digit day, three-digit day and two-digit year are not read, even though their files at
  // 5000 are newer than every expected file.
  make_file(sessions / "2026" / "01" / "100", rollout_name(92), 5000);
  make_file(sessions / "26" / "01" / "01", rollout_name(93), 5000);
  // Inside a day that is read, only names with the rollout- prefix and the .jsonl extension count.
  make_file(sessions / "2026" / "01" / "09", "rollout-x.json", 5000);
  make_file(sessions / "2026" / "01" / "09", "other.jsonl", 5000);
  // A plain file named like a day is skipped.
  test_support::write_file(sessions / "2026" / "01" / "10", "a file, not a day");

  EXPECT_EQ(discover_recent_rollout_files(sessions, {}, 50), expected);
  // With a limit of 2, only the two newest files are returned.
  EXPECT_EQ(discover_recent_rollout_files(sessions, {}, 2),
            (std::vector<fs::path>{expected[0], expected[1]}));
  // A missing sessions folder yields an empty list.
  EXPECT_TRUE(discover_recent_rollout_files(dir / "missing", {}, 50).empty());
}

// a, c and b share one time and come out as c, b, a after the newer file, so ties go by greatest
// path, not by creation order.
TEST(CodexRolloutDiscovery, EqualTimesByPathGreatestFirst) {
  TempDir dir;
  const fs::path day = dir / "sessions" / "2026" / "02" / "23";
  const fs::path a = make_file(day, "rollout-a.jsonl", 2000);
  const fs::path c = make_file(day, "rollout-c.jsonl", 2000);
  const fs::path b = make_file(day, "rollout-b.jsonl", 2000);
  const fs::path newer = make_file(day, "rollout-0.jsonl", 3000);
  EXPECT_EQ(discover_recent_rollout_files(dir / "sessions", {}, 50),
            (std::vector<fs::path>{newer, c, b, a}));
}

TEST(CodexRolloutDiscovery, Hints) {
  TempDir dir;
  const fs::path sessions = dir / "sessions";
  const fs::path kept_day = sessions / "2026" / "03" / "01";
  std::vector<fs::path> day_files;
  // The day files get times 10000 to 10059, so day_files[59] is the newest and 50 of the 60 fit
  // the limit.
  for (int i = 0; i < 60; ++i)
    day_files.push_back(make_file(kept_day, rollout_name(i), 10'000 + i));
  // A hint in a kept day, older than every other file there.
  const fs::path old_in_day = make_file(kept_day, rollout_name(99), 5);
  // Hints in day folders that discovery would not read.
  std::vector<fs::path> old_hints;
  // The inner loop runs once, giving one file per day in 2025/01/01 to 2025/01/07 at times 101 to
  // 107.
  for (int day = 1; day <= 7; ++day) {
    for (int i = 0; i < 1; ++i) {
      make_file(sessions / "2025" / "01" / ("0" + std::to_string(day)), rollout_name(100 + day),
                100 + day);
    }
  }
  const fs::path hint_a = fs::canonical(sessions / "2025" / "01" / "01" / rollout_name(101));
  const fs::path hint_b = fs::canonical(sessions / "2025" / "01" / "02" / rollout_name(102));
  const fs::path outside = make_file(dir / "elsewhere", rollout_name(500), 99'999);

  // A hint listed twice is kept once. It comes first even though it is the oldest file, and it is
  // not counted against the limit, so 50 day files plus the hint make 51.
  const std::vector<fs::path> one_hint =
      discover_recent_rollout_files(sessions, {old_in_day, old_in_day}, 50);
  ASSERT_EQ(one_hint.size(), 51u);
  EXPECT_EQ(one_hint[0], old_in_day);
  EXPECT_EQ(std::count(one_hint.begin(), one_hint.end(), old_in_day), 1);
  EXPECT_EQ(one_hint[1], day_files[59]);

  // Hints are ordered newest first among themselves: hint_b at 102, hint_a at 101, then old_in_day
  // at 5. Three hints beyond the limit give 53.
  const std::vector<fs::path> three =
      discover_recent_rollout_files(sessions, {hint_a, old_in_day, hint_b}, 50);
  ASSERT_EQ(three.size(), 53u);
  EXPECT_EQ((std::vector<fs::path>{three[0], three[1], three[2]}),
            (std::vector<fs::path>{hint_b, hint_a, old_in_day}));

  // Paths that leave the sessions folder, or are no rollout names, are refused.
  const std::vector<fs::path> refused = discover_recent_rollout_files(
      sessions,
      {outside, sessions / ".." / "elsewhere" / rollout_name(500),
       sessions / "2026" / "03" / "01" / "." / rollout_name(1),
       fs::path(sessions.native() + "/2026//03/01/" + rollout_name(2)),
       sessions / "2026" / "03" / "01" / "notes.jsonl",
       sessions / "2026" / "missing" / rollout_name(3)},
      50);
  // Every hint here is dropped, leaving the 50 newest day files. The dropped hints are a path
  // outside sessions, one leaving it through .., one with a . segment, one with a doubled slash, a
  // name without the rollout- prefix, and a path into a missing folder.
  ASSERT_EQ(refused.size(), 50u);
  EXPECT_EQ(refused[0], day_files[59]);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), outside), 0);
}

// The id is the name after the rollout- prefix, including a repeated one, with .jsonl removed when
// present. When the rest ends in a UUID of hex digits in either case, only the UUID is kept and
// its case is preserved. A trailing é breaks the UUID, so the whole rest becomes the id. An
// invalid byte, or a name without "rollout-", gives no id.
TEST(CodexRolloutDiscovery, SessionIdsFromFileNames) {
  struct Case {
    const char* path;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"/s/rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.jsonl",
       "019c8a4c-ed82-79a1-aa28-7738fc5ab61a"},
      {"/s/rollout-2026-02-23T12-40-23-019C8A4C-ED82-79A1-AA28-7738FC5AB61A.jsonl",
       "019C8A4C-ED82-79A1-AA28-7738FC5AB61A"},
      {"/s/rollout-abc.jsonl", "abc"},
      {"/s/rollout-rollout-abc.jsonl", "abc"},
      {"/s/rollout-.jsonl", ""},
      {"/s/session-abc.jsonl", std::nullopt},
      {"/s/rollout.jsonl", std::nullopt},
      {"/s/rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab6é.jsonl",
       "2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab6é"},
      {"/s/rollout-abc\xFF.jsonl", std::nullopt},
      {"/s/rollout-no-extension", "no-extension"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rollout_session_id_from_path(c.path), c.id) << c.path;
  }
}

// The modification time set in seconds since the epoch comes back as the matching UTC time. A
// missing file gives an empty result.
TEST(CodexRolloutDiscovery, FileModifiedAt) {
  TempDir dir;
  const fs::path file = make_file(dir.path(), "rollout-x.jsonl", 1'771'849'223);
  EXPECT_EQ(file_modified_at(file), test_support::at("2026-02-23T12:20:23Z"));
  EXPECT_FALSE(file_modified_at(dir / "missing"));
}

}  // namespace
}  // namespace tracking::codex::rollout
