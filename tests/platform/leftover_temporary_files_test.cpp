/*
 * Checks the sweep that deletes temporary files left behind by atomic writers. The first test
 * fills a folder with names that fit the writer's temporary pattern (a leading dot, the target
 * name, ".tmp-", a process id, "-" and a counter) and with look-alikes that must survive. The
 * second uses a real writer killed before its rename, and the third a folder that does not exist.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "killed_write.hpp"
#include "platform/atomic_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using platform_test::leave_killed_write;
using test_support::names_in;
using test_support::TempDir;
using test_support::write_file;

TEST(LeftoverTemporaryFiles, OnlyOurTemporariesOfGoneWritersLeaveTheFolder) {
  TempDir dir;
  const fs::path folder = dir.path();
  // A gone writer: a child that has ended and been reaped.
  const long gone = test_support::gone_process_id();
  // The dead writer's names below are built from this id, so it must be a real positive pid.
  ASSERT_GT(gone, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());

  const std::vector<std::string> leftovers = {
      ".state.json.tmp-" + dead + "-0",
      ".saved-orchard.json.tmp-" + dead + "-7",
      // A live writer's that hung for longer than a minute.
      ".render-tuning.toml.tmp-" + alive + "-3",
  };
  for (const std::string& name : leftovers) write_file(folder / name, "partial");
  // Two minutes back is past the one-minute age after which even a live writer's temporary counts
  // as abandoned.
  fs::last_write_time(folder / leftovers[2],
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));

  // Each of these breaks exactly one part of the pattern, or belongs to a live writer and is
  // fresh, so the sweep must leave it in place.
  const std::vector<std::string> kept = {
      "state.json",
      ".state.json.tmp-" + alive + "-1",  // a live writer's, being written now
      ".state.json.tmp-x-1",              // not a name of ours
      ".state.json.tmp-" + dead,          // no counter
      "state.json.tmp-" + dead + "-0",    // no leading dot
      ".tmp-" + dead + "-0",              // no target name
      ".state.json.bak",
  };
  for (const std::string& name : kept) write_file(folder / name, "keep");
  // A folder and a symlink named like temporaries, and a matching file one level down, must all
  // remain: the test expects only regular files directly in the folder to be swept.
  const std::string folder_named_like_one = ".cache.tmp-" + dead + "-0";
  fs::create_directory(folder / folder_named_like_one);
  const std::string link_named_like_one = ".link.json.tmp-" + dead + "-0";
  fs::create_symlink("state.json", folder / link_named_like_one);
  fs::create_directory(folder / "below");
  write_file(folder / "below" / (".a.json.tmp-" + dead + "-0"), "not this folder");

  // Three leftovers, so the sweep must answer 3.
  EXPECT_EQ(platform::remove_leftover_temporary_files(folder), leftovers.size());

  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({folder_named_like_one, link_named_like_one, "below"});
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_TRUE(fs::exists(folder / "below" / (".a.json.tmp-" + dead + "-0")));
}

TEST(LeftoverTemporaryFiles, AWriterKilledBeforeItsRenameLeavesNothingAfterTheSweep) {
  TempDir dir;
  write_file(dir / "state.json", "original");
  ASSERT_GT(leave_killed_write(dir / "state.json"), 0);
  // Two names: the untouched target and the killed writer's temporary.
  ASSERT_EQ(names_in(dir.path()).size(), 2u) << "the killed writer left its temporary file";
  EXPECT_EQ(platform::remove_leftover_temporary_files(dir.path()), 1u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
  // The writer died before its rename, so the target still holds its old text.
  EXPECT_EQ(test_support::read_file(dir / "state.json"), "original");
}

TEST(LeftoverTemporaryFiles, AMissingFolderRemovesNothing) {
  TempDir dir;
  EXPECT_EQ(platform::remove_leftover_temporary_files(dir / "absent"), 0u);
}

}  // namespace
