/*
 * Tests platform::write_file_atomically on its own. It checks that contents are replaced with no
 * temporary file left behind, and that writes go through chains of symbolic links. It also checks
 * that permission bits are kept, that names up to 255 bytes work, and that a missing folder is
 * reported as not found.
 */
#include "platform/atomic_file.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Counts entries one level deep; used to show that no temporary file is left.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNothingBehind) {
  TempDir dir;
  const fs::path path = dir / "f.txt";
  ASSERT_TRUE(platform::write_file_atomically(path, "first").ok());
  EXPECT_EQ(read_file(path), "first");
  ASSERT_TRUE(platform::write_file_atomically(path, "second, longer").ok());
  EXPECT_EQ(read_file(path), "second, longer");
  // An empty string is valid content and yields an empty file.
  ASSERT_TRUE(platform::write_file_atomically(path, "").ok());
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileAtomically, ReplacesTheTargetOfALinkChainAndKeepsTheLinks) {
  TempDir dir;
  fs::create_directories(dir / "store");
  write_file(dir / "store" / "real.txt", "old");
  fs::create_symlink("store/real.txt", dir / "middle");
  fs::create_symlink(dir / "middle", dir / "outer");
  // outer points to middle by absolute path, and middle points to store/real.txt relative to its
  // own folder. The write follows both links, and the store folder holding only one entry shows
  // nothing was left there.
  ASSERT_TRUE(platform::write_file_atomically(dir / "outer", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "outer"));
  EXPECT_TRUE(fs::is_symlink(dir / "middle"));
  EXPECT_EQ(read_file(dir / "store" / "real.txt"), "new");
  EXPECT_EQ(entries_in(dir / "store"), 1u);
}

TEST(WriteFileAtomically, DanglingLinkCreatesItsTarget) {
  TempDir dir;
  fs::create_symlink("target.txt", dir / "link");
  // The link's target does not exist yet; it is created at the path the link names, and the link
  // stays a link.
  ASSERT_TRUE(platform::write_file_atomically(dir / "link", "made").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target.txt"), "made");
}

TEST(WriteFileAtomically, KeepsPermissionBits) {
  TempDir dir;
  const fs::path path = dir / "private.txt";
  write_file(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(platform::write_file_atomically(path, "y").ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomically, NamesUpToTheSystemLimitCanBeWritten) {
  // The temporary file beside the target must fit the name limit too.
  TempDir dir;
  // Lengths near and at 255 bytes, each written twice so both creation and replacement are
  // covered; three files remain afterwards.
  for (std::size_t length : {200u, 245u, 255u}) {
    const fs::path path = dir / std::string(length, 'n');
    ASSERT_TRUE(platform::write_file_atomically(path, "first").ok()) << length;
    ASSERT_TRUE(platform::write_file_atomically(path, "second").ok()) << length;
    EXPECT_EQ(read_file(path), "second");
  }
  EXPECT_EQ(entries_in(dir.path()), 3u);
  // 256 bytes is over the limit. The system error text is the whole chain, and no temporary file
  // is left behind.
  auto too_long = platform::write_file_atomically(dir / std::string(256, 'n'), "x");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().chain(), "File name too long");
  EXPECT_EQ(entries_in(dir.path()), 3u);
}

TEST(WriteFileAtomically, MissingFolderFailsWithTheSystemError) {
  TempDir dir;
  auto status = platform::write_file_atomically(dir / "missing" / "f.txt", "x");
  ASSERT_FALSE(status.ok());
  // is_not_found separates a missing parent folder from other failures.
  EXPECT_TRUE(status.error().is_not_found()) << status.error().chain();
}

}  // namespace
