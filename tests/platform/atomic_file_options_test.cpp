#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(WriteFileAtomicallyOptions, NewFilesTakeTheRequestedModeAndOldFilesKeepTheirs) {
  ScopedUmask umask(022);
  TempDir dir;
  ASSERT_TRUE(platform::write_file_atomically(dir / "plain.txt", "x").ok());
  EXPECT_EQ(mode_of(dir / "plain.txt"), 0644u);

  platform::AtomicWriteOptions options;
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
  options.before_replace = [&]() -> base::Status {
    // The new contents already sit complete beside the file.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != path) staged = read_file(entry.path());
    }
    return base::Error("changed under us");
  };
  auto status = platform::write_file_atomically(path, "replacement", options);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(), "changed under us");
  EXPECT_EQ(staged, "replacement");
  EXPECT_EQ(read_file(path), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  int calls = 0;
  options.before_replace = [&]() -> base::Status {
    ++calls;
    return base::ok();
  };
  ASSERT_TRUE(platform::write_file_atomically(path, "replacement", options).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(path), "replacement");
}

}  // namespace
