// A checkout without the real agent files skips the tests that read them:
// the lookup must say which folder, or which of its files, is missing, and
// how to point the tests at the right folder. Only what is not there skips:
// files there that cannot be read are the test's to fail on.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RealFilesLookup, NamesTheMissingFolderOrFiles) {
  test_support::TempDir dir;
  const fs::path real = dir / "real";
  test_support::write_file(real / "codex" / "a.jsonl", "{}\n");
  fs::create_directories(real / "claude" / "projects");
  // Links to themselves: there, but whatever looks at them fails.
  fs::create_symlink("looped", dir / "looped");
  fs::create_symlink("looped", real / "codex" / "looped");
  const std::string naming = " (LUMIVALE_FIXTURES_DIR names their folder)";
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<fs::path> needed;
    std::optional<std::string> missing;  // nothing: found
  };
  const Case cases[] = {
      {"no folder",
       dir / "absent",
       {},
       "the real Claude Code and Codex files are not at " + (dir / "absent").string() + naming},
      {"a file, not a folder",
       real / "codex" / "a.jsonl",
       {},
       "the real Claude Code and Codex files are not at " + (real / "codex" / "a.jsonl").string() +
           naming},
      {"no folder, whatever is needed",
       dir / "absent",
       {"codex/a.jsonl"},
       "the real Claude Code and Codex files are not at " + (dir / "absent").string() + naming},
      {"nothing needed", real, {}, std::nullopt},
      {"every file and folder needed is there",
       real,
       {"codex/a.jsonl", "claude/projects"},
       std::nullopt},
      {"one file missing",
       real,
       {"codex/a.jsonl", "codex/b.jsonl"},
       "the real Claude Code and Codex files at " + real.string() + " lack codex/b.jsonl" + naming},
      {"a file and a folder missing",
       real,
       {"claude/projects/p/x.jsonl", "codex/a.jsonl", "codex/sessions"},
       "the real Claude Code and Codex files at " + real.string() +
           " lack claude/projects/p/x.jsonl, codex/sessions" + naming},
      // The test goes on, and fails where it cannot read them.
      {"a folder that cannot be looked at", dir / "looped", {}, std::nullopt},
      {"a file needed that cannot be looked at", real, {"codex/looped"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScopedEnv folder("LUMIVALE_FIXTURES_DIR", c.folder.string());
    const base::Result<fs::path> found = test_support::find_real_files(c.needed);
    if (c.missing) {
      ASSERT_FALSE(found.ok()) << *found;
      EXPECT_EQ(found.error().message(), *c.missing);
    } else {
      ASSERT_TRUE(found.ok()) << found.error().message();
      EXPECT_EQ(*found, c.folder);
    }
  }
}

}  // namespace
