/*
 * Runs rename_without_replacing and its link-then-unlink fallback through the same cases: a plain
 * move, then a refusal with file_exists that leaves both files as they were. A last case makes
 * removing the old name fail, and checks that the fallback takes the new name away again, leaving
 * the file only under its old name.
 */
#include "platform/rename_file.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/rename_file_internal.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Both ways of renaming: the system's own, and the one taken where the file
// system lacks it.
using Rename = base::Status (*)(const fs::path&, const fs::path&);
// Calls link_then_unlink without its third argument, so both functions fit the Rename pointer
// type.
base::Status linked_rename(const fs::path& from, const fs::path& to) {
  return platform::link_then_unlink(from, to);
}

TEST(RenameWithoutReplacing, RenamesButNeverReplacesAnExistingName) {
  // A fresh TempDir for each function keeps the two runs from seeing each other's files.
  for (const Rename rename : {&platform::rename_without_replacing, &linked_rename}) {
    TempDir dir;
    write_file(dir / "from", "moved");
    ASSERT_TRUE(rename(dir / "from", dir / "to").ok());
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(read_file(dir / "to"), "moved");

    write_file(dir / "from", "new");
    const base::Status refused = rename(dir / "from", dir / "to");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "from"), "new");
    EXPECT_EQ(read_file(dir / "to"), "moved");
  }
}

TEST(RenameWithoutReplacing, AnOldNameThatCannotGoTakesTheNewNameAwayAgain) {
  TempDir dir;
  write_file(dir / "from", "kept");
  // The third argument is called to remove the old name; here it fails with EBUSY, and that errno
  // becomes the returned error code.
  const base::Status failed = platform::link_then_unlink(dir / "from", dir / "to", [](const char*) {
    errno = EBUSY;
    return -1;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), std::errc::device_or_resource_busy);
  EXPECT_EQ(read_file(dir / "from"), "kept");
  EXPECT_FALSE(fs::exists(dir / "to"));
}

}  // namespace
