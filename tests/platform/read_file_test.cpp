/*
 * Checks the whole-file readers against a regular file, a named pipe, a folder, a size limit and a
 * final symbolic link, each made fresh in a temporary folder. The pipe and folder cases expect a
 * refusal by file type, and the link case sets the default, which follows the link, against
 * FinalLink::Refuse.
 */
#include "platform/read_file.hpp"

#include "platform/file_range.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, ReadsARegularFileWithItsStatus) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a.json", "{\"x\":1}");
  auto read = read_whole_file_with_status(dir / "a.json");
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(read->bytes, "{\"x\":1}");
  EXPECT_TRUE(read->status.is_regular());
  // The size in the status is the seven bytes of the JSON text written above.
  EXPECT_EQ(read->status.size, 7U);
}

// A pipe where a file is expected would block a blocking open until some
// writer came; the read must fail at once instead.
TEST(ReadFile, RefusesAPipeAndAFolderWithoutWaiting) {
  test_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto piped = read_whole_file(dir / "pipe");
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error().chain(), "not a regular file");
  // The two reader types refuse the pipe as well, so no entry point waits on it.
  EXPECT_FALSE(RegularFileReader::open(dir / "pipe").ok());
  EXPECT_FALSE(FileRangeReader::open(dir / "pipe").ok());

  fs::create_directories(dir / "folder");
  auto folder = read_whole_file_with_status(dir / "folder");
  ASSERT_FALSE(folder.ok());
  // For a folder the error carries the is_a_directory code.
  EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
}

TEST(ReadFile, RefusesAFileOverTheLimitAndReadsOneAtIt) {
  test_support::TempDir dir;
  test_support::write_file(dir / "big", std::string(1000, 'x'));
  // The limit is inclusive: 1000 bytes against a limit of 999 fails, and the same file against
  // 1000 is read in full.
  auto over = read_whole_text_file(dir / "big", FinalLink::Follow, 999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code(), std::errc::file_too_large);
  EXPECT_EQ(over.error().chain(), "file is larger than 999 bytes");
  auto at = read_whole_text_file(dir / "big", FinalLink::Follow, 1000);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->size(), 1000U);
}

TEST(ReadFile, FinalLinkRefuseDoesNotFollowALink) {
  test_support::TempDir dir;
  test_support::write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  // With no FinalLink argument the link is followed to its target.
  EXPECT_TRUE(read_whole_file(dir / "link").ok());
  EXPECT_FALSE(read_whole_file(dir / "link", FinalLink::Refuse).ok());
}

}  // namespace
}  // namespace platform
