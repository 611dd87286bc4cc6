// One running application per user: a second launch hands a reopen request
// to the first and exits, even from a terminal with another TMPDIR; a socket left by a crashed run
// is taken over; a lock holder that never answers makes the second launch fail instead of running a
// second collector.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "app/qt/single_instance.hpp"
#include "qt_test_support.hpp"
#include "storage/fallback.hpp"
#include "support/test_support.hpp"

namespace {

using app::qt::SingleInstance;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { qt_test::application(); }
  test_support::TempDir folder_;
};

// A later launch blocks on its answer, so it runs beside the running one's loop.
std::optional<base::Result<std::unique_ptr<SingleInstance>>> launch_beside(
    const std::filesystem::path& folder) {
  std::optional<base::Result<std::unique_ptr<SingleInstance>>> result;
  std::atomic<bool> done{false};
  std::thread launch([&] {
    result.emplace(SingleInstance::acquire(folder, [] {}));
    done = true;
  });
  bool finished =
      qt_test::process_events_until([&] { return done.load(); }, std::chrono::seconds(30));
  launch.join();
  EXPECT_TRUE(finished);
  return result;
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsAReopenRequestToTheFirst) {
  int reopened = 0;
  auto first = SingleInstance::acquire(folder_.path(), [&] { ++reopened; });
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(first.value()->role(), SingleInstance::Role::Primary);

  auto second = launch_beside(folder_.path());
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->ok()) << second->error().chain();
  EXPECT_EQ(second->value()->role(), SingleInstance::Role::HandedOver);
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(first.value()->reopen_requests(), 1u);
  second.reset();

  // Once the first is gone, the next launch runs.
  first.value().reset();
  auto third = SingleInstance::acquire(folder_.path(), [] {});
  ASSERT_TRUE(third.ok()) << third.error().chain();
  EXPECT_EQ(third.value()->role(), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, TerminalsWithDifferentTemporaryFoldersFindTheSameInstance) {
  test_support::TempDir runtime_dir;
  ASSERT_EQ(::chmod(runtime_dir.path().c_str(), 0700), 0);
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path().string());
  std::filesystem::path first_folder;
  {
    test_support::ScopedEnv tmp("TMPDIR", (folder_ / "one").string());
    first_folder = storage::fallback::private_folder().value();
  }
  int reopened = 0;
  auto first = SingleInstance::acquire(first_folder, [&] { ++reopened; });
  ASSERT_TRUE(first.ok()) << first.error().chain();

  test_support::ScopedEnv tmp("TMPDIR", (folder_ / "two").string());
  auto second_folder = storage::fallback::private_folder();
  ASSERT_TRUE(second_folder.ok());
  EXPECT_EQ(*second_folder, first_folder);
  auto second = launch_beside(*second_folder);
  ASSERT_TRUE(second.has_value() && second->ok());
  EXPECT_EQ(second->value()->role(), SingleInstance::Role::HandedOver);
  EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedRunIsTakenOver) {
  test_support::write_file(folder_ / SingleInstance::kSocketName, "stale");
  auto instance = SingleInstance::acquire(folder_.path(), [] {});
  ASSERT_TRUE(instance.ok()) << instance.error().chain();
  EXPECT_EQ(instance.value()->role(), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, ALockHolderThatNeverAnswersFailsTheSecondLaunch) {
  std::string lock = (folder_ / SingleInstance::kLockName).string();
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto second = SingleInstance::acquire(
      folder_.path(), [] {}, std::chrono::milliseconds(500));
  ::close(fd);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().chain().rfind("handing over to the running lumivale: ", 0), 0u)
      << second.error().chain();
}

}  // namespace
