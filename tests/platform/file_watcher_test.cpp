/*
 * Tests platform::FileWatcher in native (inotify) and polling modes. The watcher sends WatchResult
 * items over a channel, and Watched keeps the receiving end. Watched reads until a wanted event
 * arrives or kPatience runs out, recording everything it saw for failure messages. Parameterised
 * tests run in both modes; the rest cover rename pairing, queue overflow turning into a Rescan,
 * the fallback to polling when inotify watches run out, and how often polling rereads contents.
 * Test hooks in WatcherOptions let tests hold the reading thread, count content reads and make
 * inotify_add_watch fail.
 */
#include "platform/file_watcher.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileWatcher;
using platform::Recursion;
using platform::WatchEvent;
using platform::WatchEventKind;
using platform::WatchMode;
using platform::WatchReceiver;
using test_support::TempDir;
using test_support::write_file;

// A generous upper bound for slow machines; every wait ends as soon as the wanted event arrives.
constexpr auto kPatience = 15s;

// The return after the switch covers values outside the named enumerators.
const char* kind_name(WatchEventKind kind) {
  switch (kind) {
    case WatchEventKind::Created:
      return "Created";
    case WatchEventKind::Modified:
      return "Modified";
    case WatchEventKind::Removed:
      return "Removed";
    case WatchEventKind::Renamed:
      return "Renamed";
    case WatchEventKind::Rescan:
      return "Rescan";
  }
  return "?";
}

std::string describe(const WatchEvent& event) {
  std::string text = kind_name(event.kind);
  for (const fs::path& path : event.paths) text += " " + path.string();
  return text;
}

// A watcher with the receiving end of its channel.
struct Watched {
  FileWatcher watcher;
  WatchReceiver events;
  std::vector<std::string> seen;  // everything received, for failure messages

  // Receives events until one matches; earlier ones (a folder's own change,
  // for one) are skipped.
  ::testing::AssertionResult wait_for(WatchEventKind kind, std::vector<fs::path> paths) {
    const WatchEvent wanted{kind, std::move(paths)};
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The loop ends when recv_until yields nothing, after which every event seen is listed in the
    // failure message.
    while (auto item = events.recv_until(deadline)) {
      // Errors from the watcher are recorded for the message but do not end the wait.
      if (!item->ok()) {
        seen.push_back("error: " + item->error().chain());
        continue;
      }
      seen.push_back(describe(item->value()));
      if (item->value() == wanted) return ::testing::AssertionSuccess();
    }
    std::string all;
    for (const std::string& line : seen) all += "\n  " + line;
    return ::testing::AssertionFailure() << "no " << describe(wanted) << "; saw:" << all;
  }

  // The first event that concerns one of `paths`, skipping others.
  std::optional<WatchEvent> first_about(const std::vector<fs::path>& paths) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Any path of an event may match, so a Renamed event whose new path is wanted also counts.
    // Error items are skipped without being recorded.
    while (auto item = events.recv_until(deadline)) {
      if (!item->ok()) continue;
      for (const fs::path& path : item->value().paths) {
        if (std::find(paths.begin(), paths.end(), path) != paths.end()) return item->value();
      }
    }
    return std::nullopt;
  }
};

Watched make_watcher(platform::WatcherOptions options) {
  // The watcher takes the sending end and the test keeps the receiver;
  // DroppingTheWatcherClosesItsChannel relies on the watcher's destruction closing this channel.
  auto [sender, receiver] = base::make_channel<platform::WatchResult>();
  auto watcher = FileWatcher::create(std::move(sender), std::move(options));
  // EXPECT rather than ASSERT, because fatal gtest assertions can only be used in functions
  // returning void.
  EXPECT_TRUE(watcher.ok()) << watcher.error().chain();
  return Watched{std::move(*watcher), std::move(receiver), {}};
}

platform::WatcherOptions options_for(WatchMode mode) {
  platform::WatcherOptions options;
  options.mode = mode;
  // A 50 ms poll keeps polling tests quick. compare_contents lets polling catch rewrites that keep
  // size and time.
  options.poll_interval = 50ms;
  options.compare_contents = true;
  return options;
}

// Each TEST_P below runs once for every WatchMode listed in INSTANTIATE_TEST_SUITE_P.
class EitherMode : public testing::TestWithParam<WatchMode> {};

TEST_P(EitherMode, RecursiveWatchSeesChangesDeepInsideAndInFoldersMadeLater) {
  TempDir dir;
  fs::create_directories(dir / "old" / "deep");
  Watched w = make_watcher(options_for(GetParam()));
  ASSERT_TRUE(w.watcher.watch(dir.path(), Recursion::Recursive).ok());

  write_file(dir / "old" / "deep" / "a.txt", "1");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "old" / "deep" / "a.txt"}));

  fs::create_directories(dir / "new" / "inner");
  // The new folder is first reported itself; later writes inside it check that it was added to the
  // watch.
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "new" / "inner"}));
  write_file(dir / "new" / "inner" / "b.txt", "2");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "new" / "inner" / "b.txt"}));
  // The new folder is watched itself, not just seen once.
  write_file(dir / "new" / "inner" / "b.txt", "3");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Modified, {dir / "new" / "inner" / "b.txt"}));

  fs::remove(dir / "old" / "deep" / "a.txt");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Removed, {dir / "old" / "deep" / "a.txt"}));
}

TEST_P(EitherMode, NonRecursiveWatchReportsOnlyItsOwnEntries) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  Watched w = make_watcher(options_for(GetParam()));
  ASSERT_TRUE(w.watcher.watch(dir.path(), Recursion::NonRecursive).ok());
  write_file(dir / "sub" / "hidden.txt", "x");
  write_file(dir / "top.txt", "y");
  // Both files are written, and the first event about either must be for top.txt, so the
  // subfolder's file is never reported first.
  const auto first = w.first_about({dir / "sub" / "hidden.txt", dir / "top.txt"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (WatchEvent{WatchEventKind::Created, {dir / "top.txt"}}));
}

TEST_P(EitherMode, WatchedFileComesAndGoesAndOnlyItCounts) {
  TempDir dir;
  const fs::path file = dir / "render-tuning.toml";
  Watched w = make_watcher(options_for(GetParam()));
  // The file does not exist yet, but its folder does, which is enough for watch_file to succeed.
  ASSERT_TRUE(w.watcher.watch_file(file).ok());

  write_file(dir / "neighbour.json", "{}");
  write_file(file, "a = 1\n");
  const auto first = w.first_about({dir / "neighbour.json", file});
  ASSERT_TRUE(first.has_value());
  // back() lets a Renamed event ending in this file pass; the neighbour's event must not be the
  // first match.
  EXPECT_EQ(first->paths.back(), file) << describe(*first);

  fs::remove(file);
  EXPECT_TRUE(w.wait_for(WatchEventKind::Removed, {file}));

  // A rename onto the file.
  write_file(dir / "next.tmp", "a = 2\n");
  fs::rename(dir / "next.tmp", file);
  const auto renamed = w.first_about({file});
  ASSERT_TRUE(renamed.has_value());
  // Native mode pairs the old and new names in one event, while polling sees only the target
  // appear.
  if (GetParam() == WatchMode::Native) {
    EXPECT_EQ(*renamed, (WatchEvent{WatchEventKind::Renamed, {dir / "next.tmp", file}}));
  } else {
    EXPECT_EQ(*renamed, (WatchEvent{WatchEventKind::Created, {file}}));
  }
}

TEST_P(EitherMode, DroppingTheWatcherClosesItsChannel) {
  TempDir dir;
  Watched w = make_watcher(options_for(GetParam()));
  ASSERT_TRUE(w.watcher.watch(dir.path(), Recursion::Recursive).ok());
  { FileWatcher dropped = std::move(w.watcher); }
  base::RecvStatus status{};
  // Drains anything already queued; recv_timeout then fails and sets status, which must be Closed
  // rather than a timeout.
  while (w.events.recv_timeout(kPatience, &status)) {
  }
  EXPECT_EQ(status, base::RecvStatus::Closed);
}

TEST_P(EitherMode, WatchingWhatDoesNotExistFails) {
  TempDir dir;
  Watched w = make_watcher(options_for(GetParam()));
  auto missing = w.watcher.watch(dir / "missing", Recursion::Recursive);
  ASSERT_FALSE(missing.ok());
  // A missing folder is reported as not found, and a file in a missing folder cannot be watched
  // either.
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_FALSE(w.watcher.watch_file(dir / "missing" / "file").ok());
}

INSTANTIATE_TEST_SUITE_P(Modes, EitherMode, testing::Values(WatchMode::Native, WatchMode::Polling),
                         [](const testing::TestParamInfo<WatchMode>& info) {
                           // Names the instantiations so each test's name ends in Native or
                           // Polling.
                           return info.param == WatchMode::Native ? "Native" : "Polling";
                         });

TEST(NativeWatcher, RenamesArePaired) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  Watched w = make_watcher(options_for(WatchMode::Native));
  ASSERT_TRUE(w.watcher.watch(dir.path(), Recursion::Recursive).ok());
  write_file(dir / "a.txt", "1");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "a.txt"}));
  fs::rename(dir / "a.txt", dir / "b.txt");
  // Both names arrive in one Renamed event, old path first.
  EXPECT_TRUE(w.wait_for(WatchEventKind::Renamed, {dir / "a.txt", dir / "b.txt"}));

  // A renamed folder's watch follows it: later events carry the new path.
  fs::rename(dir / "folder", dir / "moved");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Renamed, {dir / "folder", dir / "moved"}));
  write_file(dir / "moved" / "c.txt", "2");
  // The created file must carry the folder's new name, not folder/c.txt.
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "moved" / "c.txt"}));
}

TEST(PollingWatcher, ComparesContentsWhenSizeAndTimeStayTheSame) {
  TempDir dir;
  const fs::path file = dir / "f.txt";
  write_file(file, "aaaa");
  Watched w = make_watcher(options_for(WatchMode::Polling));
  ASSERT_TRUE(w.watcher.watch_file(file).ok());
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  write_file(file, "bbbb");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Putting back the old access and modification times leaves size and mtime as before, so only a
  // content comparison can show the change.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_TRUE(w.wait_for(WatchEventKind::Modified, {file}));
}

TEST(PollingWatcher, ReadsContentsAgainOnlyWhenTheFileMovedOrIsYoung) {
  TempDir dir;
  const fs::path file = dir / "f.txt";
  write_file(file, "aaaa");
  platform::WatcherOptions options = options_for(WatchMode::Polling);
  // Nanosecond timestamps here: no settling needed to trust an unchanged status.
  options.contents_settle_time = 0ms;
  std::atomic<int> reads{0};
  // Counts every content read the poller makes; atomic because the poller calls it on its own
  // thread.
  options.test_hooks.contents_read = [&reads](const fs::path&) { ++reads; };
  Watched w = make_watcher(std::move(options));
  ASSERT_TRUE(w.watcher.watch_file(file).ok());
  std::this_thread::sleep_for(500ms);  // about ten polls
  // The first picture reads it; the polls after it only look at its status.
  EXPECT_EQ(reads.load(), 1);

  // A same-size rewrite that puts the old modification time back still moves
  // the change time, so it is read and reported.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  write_file(file, "bbbb");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_TRUE(w.wait_for(WatchEventKind::Modified, {file}));
  // At least two reads: the first picture and the reread after the change.
  EXPECT_GE(reads.load(), 2);
}

TEST(NativeWatcher, QueueOverflowBecomesARescan) {
  // The test floods the queue past its limit, so it is skipped when the limit cannot be read or is
  // above 100000.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit > 100000) GTEST_SKIP() << "queue limit " << limit;

  TempDir dir;
  // The watcher thread holds off reading until the queue has overflowed.
  std::mutex mutex;
  std::condition_variable changed;
  bool flooded = false;
  bool holding = false;
  platform::WatcherOptions options = options_for(WatchMode::Native);
  // Runs on the watcher thread before each read. It marks itself as holding, then blocks until the
  // test has flooded the queue.
  options.test_hooks.before_read = [&] {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return flooded; });
  };
  Watched w = make_watcher(options);
  ASSERT_TRUE(w.watcher.watch(dir.path(), Recursion::Recursive).ok());

  write_file(dir / "first", "");
  {
    std::unique_lock lock(mutex);
    // Waits until the watcher thread is parked in before_read, so the events that follow pile up
    // unread.
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return holding; }));
  }
  // limit + 1 creations on top of the earlier "first" file exceed the queue, so events are lost.
  for (long i = 0; i <= limit; ++i) {
    const int fd =
        ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Made while events were being lost: it must be watched after the rescan.
  fs::create_directories(dir / "late");
  {
    std::lock_guard lock(mutex);
    flooded = true;
  }
  // Releases the hook; the next read meets the overflow and must report a Rescan of the watched
  // root.
  changed.notify_all();
  EXPECT_TRUE(w.wait_for(WatchEventKind::Rescan, {dir.path()}));
  write_file(dir / "late" / "x", "1");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "late" / "x"}));
}

TEST(NativeWatcher, RunningOutOfWatchesFallsBackToPolling) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  platform::WatcherOptions options = options_for(WatchMode::Native);
  int calls = 0;
  // The first two add_watch calls succeed and later ones fail with ENOSPC, the errno inotify uses
  // when the watch limit is reached. The tree has three folders, so the third watch fails.
  options.test_hooks.add_watch = [&calls](int fd, const char* path, std::uint32_t mask) {
    if (++calls > 2) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  };
  Watched w = make_watcher(options);
  testing::internal::CaptureStderr();
  const auto watched = w.watcher.watch(dir.path(), Recursion::Recursive);
  const std::string warning = testing::internal::GetCapturedStderr();
  // The watch call still succeeds, with the whole watcher switched to polling.
  ASSERT_TRUE(watched.ok()) << watched.error().chain();
  EXPECT_EQ(w.watcher.mode(), WatchMode::Polling);
  // Exactly one warning line, naming the 50 ms interval set by options_for.
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
  EXPECT_THAT(warning, testing::HasSubstr("polling every 50 ms"));
  // The switch is announced as a Rescan of the watched root.
  EXPECT_TRUE(w.wait_for(WatchEventKind::Rescan, {dir.path()}));

  // Polling covers the whole tree, folders made later included.
  write_file(dir / "a" / "b" / "deep.txt", "1");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "a" / "b" / "deep.txt"}));
  fs::create_directories(dir / "c");
  write_file(dir / "c" / "later.txt", "2");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "c" / "later.txt"}));
}

TEST(NativeWatcher, RunningOutWhileFollowingANewFolderFallsBackToo) {
  TempDir dir;
  platform::WatcherOptions options = options_for(WatchMode::Native);
  std::atomic<bool> exhausted{false};
  // Watches work until exhausted is set, so the initial watch is native and the failure comes when
  // a later folder is added.
  options.test_hooks.add_watch = [&exhausted](int fd, const char* path, std::uint32_t mask) {
    if (exhausted) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  };
  Watched w = make_watcher(options);
  ASSERT_TRUE(w.watcher.watch(dir.path(), Recursion::Recursive).ok());
  // atomic because the hook reads the flag on the watcher thread while the test sets it here.
  exhausted = true;
  testing::internal::CaptureStderr();
  fs::create_directories(dir / "new");
  // The new folder makes the watcher try to add a watch; that fails, and the watcher falls back to
  // polling with a Rescan.
  EXPECT_TRUE(w.wait_for(WatchEventKind::Rescan, {dir.path()}));
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_THAT(warning, testing::HasSubstr("out of inotify watches"));
  EXPECT_EQ(w.watcher.mode(), WatchMode::Polling);
  write_file(dir / "new" / "x.txt", "1");
  EXPECT_TRUE(w.wait_for(WatchEventKind::Created, {dir / "new" / "x.txt"}));
}

}  // namespace
