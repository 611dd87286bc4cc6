/*
 * Tests the options of platform::write_file_atomically: the mode for newly created files, and the
 * before_replace callback that runs once new contents are staged in a temporary file beside the
 * target. It also checks that temporary files left by killed writers are removed. ScopedUmask
 * fixes the umask where modes are compared, and mode_of reads the bits after each write. The
 * leftover test depends on temporary names of the form ".<name>.tmp-<pid>-<n>", and on
 * platform_test::leave_killed_write producing a real orphan.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "killed_write.hpp"
#include "platform/atomic_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Sets the process umask for its lifetime; umask returns the previous mask, which saved_ keeps so
// the destructor can put it back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(WriteFileAtomicallyOptions, NewFilesTakeTheRequestedModeAndOldFilesKeepTheirs) {
  // Fixing the umask at 022 makes the expected 0644 independent of the umask the tests were
  // started with.
  ScopedUmask umask(022);
  TempDir dir;
  ASSERT_TRUE(platform::write_file_atomically(dir / "plain.txt", "x").ok());
  EXPECT_EQ(mode_of(dir / "plain.txt"), 0644u);

  platform::AtomicWriteOptions options;
  // new_file_mode applies only when the target does not exist yet, as the shared.txt case below
  // shows.
  options.new_file_mode = 0600;
  ASSERT_TRUE(platform::write_file_atomically(dir / "private.txt", "x", options).ok());
  EXPECT_EQ(mode_of(dir / "private.txt"), 0600u);

  // An existing file's bits win over the mode for new files.
  write_file(dir / "shared.txt", "old");
  ASSERT_EQ(::chmod((dir / "shared.txt").c_str(), 0640), 0);
  ASSERT_TRUE(platform::write_file_atomically(dir / "shared.txt", "new", options).ok());
  EXPECT_EQ(mode_of(dir / "shared.txt"), 0640u);
  EXPECT_EQ(read_file(dir / "shared.txt"), "new");
}

TEST(WriteFileAtomicallyOptions, TheLastCheckCanCancelTheReplacement) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, "original");
  platform::AtomicWriteOptions options;
  std::string staged;
  // Runs after the staged file is complete and before the rename. Its error cancels the write and
  // becomes the write's own error.
  options.before_replace = [&]() -> base::Status {
    // The new contents already sit complete beside the file.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      // Any entry other than the target is the staged temporary file.
      if (entry.path() != path) staged = read_file(entry.path());
    }
    return base::Error("changed under us");
  };
  auto status = platform::write_file_atomically(path, "replacement", options);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(), "changed under us");
  EXPECT_EQ(staged, "replacement");
  EXPECT_EQ(read_file(path), "original");
  // Only the original file remains, so the cancelled write also removed its staged file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  int calls = 0;
  options.before_replace = [&]() -> base::Status {
    ++calls;
    return base::ok();
  };
  ASSERT_TRUE(platform::write_file_atomically(path, "replacement", options).ok());
  // before_replace runs exactly once for a successful write.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(path), "replacement");
}

TEST(WriteFileAtomicallyOptions, TheNewContentsStayPrivateUntilTheyReplaceTheFile) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  platform::AtomicWriteOptions options;
  std::set<unsigned> staged_modes;
  options.before_replace = [&]() -> base::Status {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != path) staged_modes.insert(mode_of(entry.path()));
    }
    return base::ok();
  };
  ASSERT_TRUE(platform::write_file_atomically(path, "new", options).ok());
  // The staged file is 0600 although the target is 0644, and the final file still ends up 0644.
  EXPECT_EQ(staged_modes, std::set<unsigned>{0600u});
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(read_file(path), "new");
}

// A writer killed between creating its temporary file and the rename leaves
// the file behind; the next write of the same target removes it, and only it.
TEST(WriteFileAtomicallyOptions, LeftoversOfKilledWritersAreRemovedByTheNextWrite) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, "original");

  // Forks a writer that is killed after creating its temporary file; the child's pid appears in
  // the leftover's name.
  const pid_t child = platform_test::leave_killed_write(path);
  ASSERT_GT(child, 0);
  // The trailing "-" is followed by a counter, so this prefix matches only the killed child's
  // files for this target.
  const std::string killed_prefix = ".settings.json.tmp-" + std::to_string(child) + "-";
  int killed = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with(killed_prefix)) continue;
    ++killed;
    EXPECT_EQ(mode_of(entry.path()), 0600u);
    EXPECT_EQ(read_file(entry.path()), "never placed");
  }
  ASSERT_EQ(killed, 1);

  // Names with this process's pid belong to a writer that is still alive, so only their age can
  // mark them stale.
  const std::string own = ".settings.json.tmp-" + std::to_string(::getpid());
  // None of these may be removed: another target's file, a fresh file of a live process, a
  // non-numeric pid, a different suffix, and a name without the leading dot.
  const std::vector<std::string> others = {
      ".state.json.tmp-" + std::to_string(child) + "-0",  // another target's leftover
      own + "-900001",                                    // a live writer's file
      ".settings.json.tmp-x-1",                           // not a name of ours
      ".settings.json.bak",
      "settings.json.tmp-" + std::to_string(child) + "-0",
  };
  for (const std::string& name : others) write_file(dir / name, "keep");
  // Same live pid as above, but its modification time is set two minutes back, so it counts as
  // stale and must be removed.
  write_file(dir / (own + "-900002"), "stale");
  fs::last_write_time(dir / (own + "-900002"),
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));

  ASSERT_TRUE(platform::write_file_atomically(path, "next").ok());
  EXPECT_EQ(read_file(path), "next");
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert("settings.json");
  // The killed child's leftover and the stale own file are gone, and every other entry is kept.
  EXPECT_EQ(test_support::names_in(dir.path()), expected);
}

}  // namespace
