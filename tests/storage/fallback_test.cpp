/*
 * Checks the private fallback folder and the link rules for store files. private_folder_in makes
 * or reuses a per-user folder, named with the effective user id, inside a given parent; it must be
 * a real directory with mode 0700. runtime_folder_in does the same under the session runtime
 * folder, without the id. private_folder uses XDG_RUNTIME_DIR when it passes its checks and the
 * TMPDIR parent otherwise, and fallback_path joins a file name onto that choice. LinkPolicy
 * decides whether store loads and saves go through a symbolic link.
 */
#include "storage/fallback.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/saved_orchard.hpp"
#include "storage/state_store.hpp"
#include "support/test_support.hpp"

namespace storage::fallback {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::HasSubstr;

// Uses lstat rather than stat, so a link reports its own mode and not its target's. The 07777 mask
// keeps the permission and special bits, so 0700 compares exactly.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The second call must accept the existing folder and keep its contents rather than recreate it.
TEST(FallbackFolder, CreatedPrivateAndReused) {
  TempDir dir;
  auto folder = private_folder_in(dir.path());
  ASSERT_TRUE(folder.ok()) << folder.error().chain();
  EXPECT_EQ(*folder, dir / ("pelorin-raduvuror-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(*folder), 0700u);
  write_file(*folder / "kept", "x");
  auto again = private_folder_in(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_file(*again / "kept"), "x");
}

// Mode 0777 leaves the group and other bits set, and the folder must be refused rather than
// quietly tightened.
TEST(FallbackFolder, RefusesAFolderOpenToOthers) {
  TempDir dir;
  const fs::path folder = dir / ("pelorin-raduvuror-" + std::to_string(::geteuid()));
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  auto result = private_folder_in(dir.path());
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().chain(), HasSubstr("open to other users"));
}

// A link to a private 0700 folder is refused just as a regular file is; only a real directory at
// that name is used.
TEST(FallbackFolder, RefusesALinkOrAFileInItsPlace) {
  TempDir dir;
  const fs::path folder = dir / ("pelorin-raduvuror-" + std::to_string(::geteuid()));
  fs::create_directories(dir / "elsewhere");
  ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0700), 0);
  fs::create_directory_symlink(dir / "elsewhere", folder);
  EXPECT_FALSE(private_folder_in(dir.path()).ok());
  fs::remove(folder);
  write_file(folder, "");
  EXPECT_FALSE(private_folder_in(dir.path()).ok());
}

TEST(FallbackFolder, FallbackPathUsesTheTemporaryFolder) {
  TempDir dir;
  test_support::ScopedEnv tmp("TMPDIR", dir.path().string());
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  // With XDG_RUNTIME_DIR unset, the folder comes from TMPDIR, one level below it, and the
  // requested file name is joined onto it.
  auto path = fallback_path(kLayoutFileName);
  ASSERT_TRUE(path.ok()) << path.error().chain();
  EXPECT_EQ(path->parent_path().parent_path(), dir.path());
  EXPECT_EQ(path->filename(), "pelorin-raduvuror-layout.json");
}

TEST(FallbackFolder, TheSessionRuntimeFolderWhenItPassesTheChecks) {
  struct Case {
    const char* name;
    // XDG_RUNTIME_DIR; "@" stands for the prepared candidate folder.
    std::optional<std::string> runtime_dir;
    // Prepares the candidate folder (made 0700 before); false skips the
    // case where the machine does not allow it.
    std::function<bool(const fs::path&)> arrange;
    // True expects the candidate's "pelorin-raduvuror" folder; false expects the per-user folder
    // under this case's own TMPDIR.
    bool uses_runtime_dir;
  };
  const auto nothing = [](const fs::path&) { return true; };
  const auto chmod_to = [](mode_t mode) {
    return [mode](const fs::path& p) { return ::chmod(p.c_str(), mode) == 0; };
  };
  const std::vector<Case> cases = {
      {"private runtime folder", "@", nothing, true},
      {"with a trailing slash", "@/", nothing, true},
      {"unset", std::nullopt, nothing, false},
      {"empty", "", nothing, false},
      {"relative", "run", nothing, false},
      {"missing", "@/missing", nothing, false},
      {"open to the group", "@", chmod_to(0750), false},
      {"open to others", "@", chmod_to(0701), false},
      {"a link to a private folder", "@-link",
       [](const fs::path& p) {
         fs::create_directory_symlink(p, p.string() + "-link");
         return true;
       },
       false},
      {"a file", "@-file",
       [](const fs::path& p) {
         write_file(p.string() + "-file", "");
         return true;
       },
       false},
      // Only root can hand a folder to someone else.
      {"owned by another user", "@",
       [](const fs::path& p) { return ::chown(p.c_str(), 65534, 65534) == 0; }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path candidate = dir / "run";
    fs::create_directories(candidate);
    // Every case starts from a private 0700 candidate, so each arrange step changes exactly one
    // thing.
    ASSERT_EQ(::chmod(candidate.c_str(), 0700), 0);
    // A case is skipped when arrange answers false, which happens when chown is not permitted.
    if (!c.arrange(candidate)) continue;
    std::optional<std::string> value = c.runtime_dir;
    // "@" becomes the candidate path. So "@/missing" names a folder that does not exist, and
    // "@-link" and "@-file" name the siblings made by arrange.
    if (value && value->starts_with("@")) value = candidate.string() + value->substr(1);
    test_support::ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "tmp");
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    auto folder = private_folder();
    ASSERT_TRUE(folder.ok()) << c.name << ": " << folder.error().chain();
    const fs::path expected =
        c.uses_runtime_dir ? candidate / "pelorin-raduvuror"
                           : dir / "tmp" / ("pelorin-raduvuror-" + std::to_string(::geteuid()));
    // lexically_normal removes the extra separator left by the trailing-slash case before
    // comparing.
    EXPECT_EQ(fs::path(*folder).lexically_normal(), expected) << c.name;
    EXPECT_EQ(mode_of(*folder), 0700u) << c.name;
  }
}

TEST(FallbackFolder, RuntimeFolderIsCheckedLikeTheTemporaryOne) {
  TempDir dir;
  // The session folder itself must be 0700 before runtime_folder_in will use it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  auto folder = runtime_folder_in(dir.path());
  ASSERT_TRUE(folder.ok()) << folder.error().chain();
  EXPECT_EQ(*folder, dir / "pelorin-raduvuror");
  write_file(*folder / "kept", "x");
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  // With XDG_RUNTIME_DIR pointing here, fallback_path resolves to the same folder and joins the
  // name as given, so the file written above is found.
  auto again = fallback_path("kept");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_file(*again), "x");

  // The session folder is fine but ours inside it is not: refused, not
  // silently replaced by another place.
  ASSERT_EQ(::chmod(folder->c_str(), 0755), 0);
  auto refused = private_folder();
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().chain(), HasSubstr("open to other users"));
}

TEST(FallbackFiles, LinksAreNeitherReadNorWrittenThrough) {
  TempDir dir;
  write_file(dir / "victim.json", R"({"pinned_conversations": ["planted"]})");
  fs::create_symlink(dir / "victim.json", dir / "layout.json");

  // Under Refuse, both stores fail to load through the link instead of reading the planted pins.
  auto state = state_store::StateStore::load(dir / "layout.json", LinkPolicy::Refuse);
  EXPECT_FALSE(state.ok());
  auto orchard = saved_orchard::SavedOrchardStore::load(dir / "layout.json", LinkPolicy::Refuse);
  EXPECT_FALSE(orchard.ok());

  auto store = state_store::StateStore::defaults(dir / "layout.json", LinkPolicy::Refuse);
  // Saving through the link fails too, and the target keeps its bytes.
  EXPECT_FALSE(store.save().ok());
  EXPECT_EQ(read_file(dir / "victim.json"), R"({"pinned_conversations": ["planted"]})");

  // The same path followed on purpose reads the target.
  auto followed = state_store::StateStore::load(dir / "layout.json", LinkPolicy::Follow);
  ASSERT_TRUE(followed.ok());
  EXPECT_TRUE(followed->pinned_conversations.contains("planted"));
}

TEST(FallbackFiles, NewPrivateFilesAreForTheUserAlone) {
  TempDir dir;
  auto store = state_store::StateStore::defaults(dir / "layout.json", LinkPolicy::Refuse);
  ASSERT_TRUE(store.save().ok());
  // Only the group and other bits are checked: a newly saved file must grant nothing beyond its
  // owner.
  EXPECT_EQ(mode_of(dir / "layout.json") & 077, 0u);
  auto loaded = state_store::StateStore::load(dir / "layout.json", LinkPolicy::Refuse);
  ASSERT_TRUE(loaded.ok());
  // The policy used to load is kept on the loaded store, so its later saves keep refusing links.
  EXPECT_EQ(loaded->links, LinkPolicy::Refuse);
}

}  // namespace
}  // namespace storage::fallback
