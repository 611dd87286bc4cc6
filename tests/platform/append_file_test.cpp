/*
 * Tests platform::append_to_file and platform::create_directories. The append must create the file
 * with owner-only permissions, add to it, and refuse folders and named pipes. create_directories
 * must make every missing level and fail, naming the path, when a file is in the way.
 */
#include "platform/append_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(AppendFile, CreatesPrivatelyThenAppends) {
  test_support::TempDir dir;
  const fs::path log = dir / "log.jsonl";
  ASSERT_TRUE(append_to_file(log, "one\n").ok());
  ASSERT_TRUE(append_to_file(log, "two\n").ok());
  EXPECT_EQ(test_support::read_file(log), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // Mask 0077 keeps the group and other bits; zero means only the owner has access to the created
  // file.
  EXPECT_EQ(info.st_mode & 0077, 0U);
}

TEST(AppendFile, RefusesWhatIsNotARegularFile) {
  test_support::TempDir dir;
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(append_to_file(dir / "folder", "x").ok());
  // A named pipe is not a regular file either, so the append must fail instead of writing into it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto piped = append_to_file(dir / "pipe", "x");
  ASSERT_FALSE(piped.ok());
}

TEST(AppendFile, CreateDirectoriesMakesEveryLevelAndStopsAtAFile) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // Already there: fine.
  EXPECT_TRUE(platform::create_directories(dir / "a" / "b").ok());
  test_support::write_file(dir / "plain", "file");
  auto blocked = platform::create_directories(dir / "plain" / "below");
  ASSERT_FALSE(blocked.ok());
  // The error chain must name the path component that blocks creation.
  EXPECT_NE(blocked.error().chain().find("plain"), std::string::npos);
}

}  // namespace
}  // namespace platform
