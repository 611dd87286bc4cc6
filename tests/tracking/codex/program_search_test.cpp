/*
 * Checks find_program against a colon-separated search string built from temporary folders;
 * make_program writes a one-line shell script and then sets its permission bits. The cases cover a
 * folder with the program's name, a file without execute permission, an empty search string, and
 * names that contain a slash.
 */
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Writes the script first and then replaces all of its permission bits, so the caller alone
// decides whether the file counts as executable.
void make_program(const fs::path& path, fs::perms permissions) {
  test_support::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, permissions);
}

TEST(CodexProgramSearch, FindsTheFirstExecutableFileAlongTheSearchPath) {
  test_support::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c" / "codex");  // a folder is no program
  // This file can be read but not executed, so the search passes over it even though a comes
  // before b on the search string.
  make_program(dir / "a" / "codex", fs::perms::owner_read);
  make_program(dir / "b" / "codex", fs::perms::owner_all);
  const std::string search =
      (dir / "c").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string();
  EXPECT_EQ(find_program("codex", search), dir / "b" / "codex");
  // With only a on the search string, the one candidate has no execute bit, so nothing is found.
  EXPECT_EQ(find_program("codex", (dir / "a").string()), std::nullopt);
  EXPECT_EQ(find_program("codex", std::string()), std::nullopt);
  // A name with a slash is not searched for.
  EXPECT_EQ(find_program((dir / "b" / "codex").string(), std::string()), dir / "b" / "codex");
  // Even with b on the search string, a relative name holding a slash is not joined to it, so no
  // match comes back.
  EXPECT_EQ(find_program("b/codex", (dir / "b").string()), std::nullopt);
}

}  // namespace
}  // namespace platform
