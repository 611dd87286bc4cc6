#include "storage/fallback.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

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

TEST(FallbackFolder, RefusesAFolderOpenToOthers) {
  TempDir dir;
  const fs::path folder = dir / ("pelorin-raduvuror-" + std::to_string(::geteuid()));
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  auto result = private_folder_in(dir.path());
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().chain(), HasSubstr("open to other users"));
}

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
  auto path = fallback_path(kLayoutFileName);
  ASSERT_TRUE(path.ok()) << path.error().chain();
  EXPECT_EQ(path->parent_path().parent_path(), dir.path());
  EXPECT_EQ(path->filename(), "pelorin-raduvuror-layout.json");
}

TEST(FallbackFiles, LinksAreNeitherReadNorWrittenThrough) {
  TempDir dir;
  write_file(dir / "victim.json", R"({"pinned_conversations": ["planted"]})");
  fs::create_symlink(dir / "victim.json", dir / "layout.json");

  auto state = state_store::StateStore::load(dir / "layout.json", LinkPolicy::Refuse);
  EXPECT_FALSE(state.ok());
  auto orchard = saved_orchard::SavedOrchardStore::load(dir / "layout.json", LinkPolicy::Refuse);
  EXPECT_FALSE(orchard.ok());

  auto store = state_store::StateStore::defaults(dir / "layout.json", LinkPolicy::Refuse);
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
  EXPECT_EQ(mode_of(dir / "layout.json") & 077, 0u);
  auto loaded = state_store::StateStore::load(dir / "layout.json", LinkPolicy::Refuse);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->links, LinkPolicy::Refuse);
}

}  // namespace
}  // namespace storage::fallback
