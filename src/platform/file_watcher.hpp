#pragma once

// A file-system watcher that reports changes under watched paths as events on
// a channel. Two modes: native (inotify) and polling (a thread that compares
// the watched tree with its last picture every interval). A native watcher
// that runs out of inotify watches or instances switches to polling, with one
// line on standard error; the events go on arriving on the same channel.
//
// One thread per watcher; it only sends into the channel. Dropping the
// watcher stops and joins that thread and drops the sending end, so the
// receiver sees the channel close once it holds no other sender.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"

namespace platform {

enum class WatchEventKind {
  Created,
  Modified,  // contents or metadata
  Removed,
  Renamed,  // paths: from, to
  // Events may have been lost (a queue overflow, a change of mode): whoever
  // keeps state about the watched tree should look at it again. Paths: the
  // watched paths concerned.
  Rescan,
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Modified;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// Every item of the channel is an event or an error of the watcher; the
// watcher goes on after an error.
using WatchResult = base::Result<WatchEvent>;
using WatchSender = base::Sender<WatchResult>;
using WatchReceiver = base::Receiver<WatchResult>;

enum class WatchMode { Native, Polling };
enum class Recursion { NonRecursive, Recursive };

struct WatcherOptions {
  WatchMode mode = WatchMode::Native;
  // Of the polling mode, and of a native watcher that had to fall back to it.
  std::chrono::milliseconds poll_interval{1000};
  // Polling also compares file contents, so a rewrite that keeps the size and
  // the modification time is still seen. A file is read again only when its
  // status moved or its times are younger than `contents_settle_time` before
  // the last poll (file systems stamp times as coarsely as a second or two).
  bool compare_contents = false;
  std::chrono::milliseconds contents_settle_time{3000};

  // Stand-ins that let tests reach states the kernel seldom produces.
  struct TestHooks {
    // Replaces inotify_add_watch (to run out of watches on demand).
    std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;
    // Runs on the watcher thread each time inotify has events to read, before
    // they are read (to let the kernel queue overflow).
    std::function<void()> before_read;
    // Runs on the watcher thread before polling reads a file's contents.
    std::function<void(const std::filesystem::path&)> contents_read;
  } test_hooks;
};

class FileWatcher {
 public:
  // Starts the watcher's thread; nothing is watched yet.
  static base::Result<FileWatcher> create(WatchSender sender, WatcherOptions options = {});

  FileWatcher(FileWatcher&&) noexcept;
  FileWatcher& operator=(FileWatcher&&) noexcept;
  ~FileWatcher();

  // Watches an existing file or folder. A recursive folder watch also covers
  // every folder created inside it later; symbolic links to folders are not
  // followed below the watched path. Event paths are the watched path joined
  // with the changed entry's relative path.
  base::Status watch(const std::filesystem::path& path, Recursion recursion);

  // Watches one file by presence and contents, whether it exists now or not
  // (its folder must exist). Only that file's changes are reported, always
  // with `path` as given, and a rename onto it counts.
  base::Status watch_file(const std::filesystem::path& path);

  // Polling after a native watcher fell back.
  WatchMode mode() const;

  class Impl;

 private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
