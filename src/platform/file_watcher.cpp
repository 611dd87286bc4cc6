/*
 * Watches folders and single files on one background thread, and passes each change, rename,
 * rescan or error to a WatchSender. In native mode roots become inotify watches kept by
 * descriptor. The thread polls the inotify descriptor together with an eventfd used for wakeups,
 * decodes the records and pairs rename halves by cookie. Running out of inotify instances or
 * watches, or failing to wait, switches the whole watcher to polling for good. Each root then
 * keeps a Picture of stat data (optionally with content hashes), retaken every interval and diffed
 * against the last one. mutex_ guards all shared state, and results are sent with it released.
 */
#include "platform/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Folder watches hear about entries appearing, going, changing and being renamed, plus the
// folder's own removal or move.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A watched non-folder has no entries, so it only needs its own changes and removal.
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The kernel queues the two halves of a rename back to back; this is how long
// a lone "moved from" waits for its partner before it counts as a removal.
constexpr int kMovePairingMs = 20;

// A WatchResult carries either a WatchEvent or an error; this builds the event case.
WatchResult event(WatchEventKind kind, std::vector<fs::path> paths) {
  return WatchEvent{kind, std::move(paths)};
}

// What the caller asked to watch. It is kept in roots_ so that a fallback or an overflow can
// rebuild pictures or watches from it.
struct Root {
  fs::path path;
  Recursion recursion = Recursion::NonRecursive;
  bool single_file = false;  // watch_file
};

// One inotify watch. inotify hands out one descriptor per inode, so several
// roots can share one; their wishes are merged.
struct NativeWatch {
  fs::path path;
  bool recursive = false;    // folders created inside get watches of their own
  bool all_entries = false;  // every entry is reported, not only `files`
  bool is_root = false;      // its own removal is reported
  std::vector<std::pair<std::string, fs::path>> files;  // watch_file: name, reported path
};

struct PendingMove {
  // The kernel's cookie, shared by the two halves of one rename.
  std::uint32_t cookie = 0;
  fs::path source;                   // the entry's path under its watch
  std::optional<fs::path> reported;  // the path to report, when the entry is watched
  bool is_dir = false;
};

// What polling remembers of one path.
struct Entry {
  mode_t type = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  ino_t inode = 0;
  dev_t device = 0;
  // Stays 0 unless contents are compared; with comparison off, only stat data can produce Modified
  // events.
  std::uint64_t content_hash = 0;

  friend bool operator==(const Entry&, const Entry&) = default;
};

using Picture = std::map<fs::path, Entry, base::path::Less>;

struct PollRoot {
  Root root;
  Picture picture;
  std::string last_error;
  std::int64_t taken_ns = 0;  // wall-clock time just before `picture` began
};

// Opened with O_NOFOLLOW, so a path that is a symbolic link counts as unreadable.
std::uint64_t hash_contents(const fs::path& path) {
  // FNV-1a; a file that cannot be read hashes to a value of its own.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // 1 is the value for a file that cannot be opened. A read error midway instead keeps the hash of
  // the bytes read so far.
  if (fd < 0) return 1;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) {
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 0x100000001b3ull;
    }
  }
  ::close(fd);
  return hash;
}

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds since the epoch, the same unit as Entry's mtime_ns and ctime_ns, so unchanged_hash
  // can compare them directly.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How a picture learns file contents: by reading them, or from the last
// picture where nothing about the file moved since.
struct ContentCheck {
  bool compare = false;
  const Picture* previous = nullptr;
  // Wall-clock time taken just before the previous picture began.
  std::int64_t previous_taken_ns = 0;
  // How far before the previous picture's start a file's latest time must lie for its hash to be
  // reused. It covers timestamp granularity.
  std::int64_t settle_ns = 0;
  // Called with each path just before its contents are hashed; it may point at an empty function,
  // which is checked before calling.
  const std::function<void(const fs::path&)>* on_read = nullptr;
};

// A write stamps the file's change time with the clock at that moment (minus
// at most the file system's timestamp granularity). So when both times lay
// well before the previous picture began and none of them moved, no write
// happened since that picture read the file, and its hash still holds.
std::optional<std::uint64_t> unchanged_hash(const fs::path& path, const Entry& entry,
                                            const ContentCheck& check) {
  if (check.previous == nullptr) return std::nullopt;
  auto found = check.previous->find(path);
  if (found == check.previous->end()) return std::nullopt;
  const Entry& before = found->second;
  if (before.type != entry.type || before.size != entry.size || before.mtime_ns != entry.mtime_ns ||
      before.ctime_ns != entry.ctime_ns || before.inode != entry.inode ||
      before.device != entry.device) {
    return std::nullopt;
  }
  const std::int64_t latest = std::max(entry.mtime_ns, entry.ctime_ns);
  // Example: the previous picture began at 1000 s and settle is 2 s. A file last stamped at 997 s
  // reuses its hash, while one stamped at 998.5 s is read again even though nothing about it
  // moved.
  if (!(latest < check.previous_taken_ns - check.settle_ns)) return std::nullopt;
  return before.content_hash;
}

Entry entry_of(const fs::path& path, const struct stat& info, const ContentCheck& check) {
  Entry entry;
  entry.type = info.st_mode & S_IFMT;
  entry.size = info.st_size;
  entry.mtime_ns =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  entry.ctime_ns =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  entry.inode = info.st_ino;
  entry.device = info.st_dev;
  if (check.compare && S_ISREG(info.st_mode)) {
    if (auto kept = unchanged_hash(path, entry, check)) {
      entry.content_hash = *kept;
    } else {
      if (check.on_read != nullptr && *check.on_read) (*check.on_read)(path);
      entry.content_hash = hash_contents(path);
    }
  }
  return entry;
}

// The names in a folder, without "." and "..".
std::vector<std::pair<std::string, bool>> list_folder(const fs::path& folder) {
  std::vector<std::pair<std::string, bool>> names;
  DIR* dir = ::opendir(folder.c_str());
  // An unreadable or vanished folder lists as empty rather than failing the picture.
  if (dir == nullptr) return names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    // d_type is only a hint that some file systems leave as DT_UNKNOWN. The lstat fallback also
    // keeps a link to a folder from counting as a folder.
    bool is_dir = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_dir = ::lstat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    names.emplace_back(std::string(name), is_dir);
  }
  ::closedir(dir);
  return names;
}

base::Result<Picture> take_picture(const Root& root, const ContentCheck& check) {
  Picture picture;
  struct stat info {};
  if (::stat(root.path.c_str(), &info) != 0) {
    // A root that does not exist yields an empty picture, so its later appearance is diffed as a
    // creation rather than reported as an error.
    if (errno == ENOENT || errno == ENOTDIR) return picture;
    return base::Error::system(errno);
  }
  // The root itself is recorded through stat (following links), while entries below use lstat.
  picture.emplace(root.path, entry_of(root.path, info, check));
  if (root.single_file || !S_ISDIR(info.st_mode)) return picture;
  // Depth-first with an explicit stack. The map orders the paths, so the visiting order does not
  // affect the result.
  std::vector<fs::path> folders{root.path};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    for (const auto& [name, listed_dir] : list_folder(folder)) {
      const fs::path child = folder / name;
      struct stat child_info {};
      // An entry that vanished between the listing and lstat is left out, as if already removed.
      if (::lstat(child.c_str(), &child_info) != 0) continue;
      picture.emplace(child, entry_of(child, child_info, check));
      // lstat does not follow links, so only real folders are descended into and a link loop
      // cannot trap the walk.
      if (root.recursion == Recursion::Recursive && S_ISDIR(child_info.st_mode)) {
        folders.push_back(child);
      }
    }
  }
  return picture;
}

void compare_pictures(const Picture& before, const Picture& after, std::vector<WatchResult>& out) {
  // Removals first, deepest first; then creations and changes, parents first.
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    if (!after.contains(it->first)) out.push_back(event(WatchEventKind::Removed, {it->first}));
  }
  for (const auto& [path, entry] : after) {
    auto found = before.find(path);
    if (found == before.end()) {
      out.push_back(event(WatchEventKind::Created, {path}));
    } else if (!(found->second == entry)) {
      out.push_back(event(WatchEventKind::Modified, {path}));
    }
  }
}

}  // namespace

// Holds all watcher state, shared between the caller's thread (watch, watch_file, mode) and the
// background thread that start() launches.
class FileWatcher::Impl {
 public:
  Impl(WatchSender sender, WatcherOptions options)
      : sender_(std::move(sender)), options_(std::move(options)), mode_(options_.mode) {}

  // stop_ is set under the lock, then both the condition variable (polling wait) and the eventfd
  // (native poll) are poked, so the thread wakes from whichever wait it is in. Descriptors close
  // only after the join.
  ~Impl() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    wake_thread();
    if (thread_.joinable()) thread_.join();
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  base::Status start() {
    // The eventfd is made in either mode because fall_back_locked and the destructor both write to
    // it.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return base::Error::system(errno);
    if (mode_ == WatchMode::Native) {
      inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (inotify_fd_ < 0) {
        // Only resource exhaustion falls back to polling; any other inotify failure makes create
        // fail.
        if (errno != EMFILE && errno != ENFILE && errno != ENOMEM)
          return base::Error::system(errno);
        std::vector<WatchResult> ignored;
        // No roots exist yet, so the fallback has nothing to rescan and its output is dropped.
        fall_back_locked("out of inotify instances", ignored);
      }
    }
    // std::thread reports a failure to start by throwing system_error, which becomes an error
    // here.
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return base::Error(error.what(), error.code());
    }
    return base::ok();
  }

  base::Status watch(const fs::path& path, Recursion recursion) {
    struct stat info {};
    // stat follows links, so a link to a folder is watched as a folder.
    if (::stat(path.c_str(), &info) != 0) return base::Error::system(errno);
    return add_root(Root{path, recursion, false}, S_ISDIR(info.st_mode));
  }

  base::Status watch_file(const fs::path& path) {
    if (!base::path::file_name(path)) return base::Error::system(EISDIR);
    struct stat info {};
    const fs::path folder = folder_of(path);
    // Only the folder has to exist: the file itself may appear later and is then reported as
    // created.
    if (::stat(folder.c_str(), &info) != 0) return base::Error::system(errno);
    if (!S_ISDIR(info.st_mode)) return base::Error::system(ENOTDIR);
    return add_root(Root{path, Recursion::NonRecursive, true}, false);
  }

  WatchMode mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
  }

 private:
  static fs::path folder_of(const fs::path& file) {
    fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
  }

  void wake_thread() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    // A failed write is ignored; a counter too full to add to is already readable and will wake
    // the thread.
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }

  void send_all(std::vector<WatchResult>& out) {
    for (WatchResult& item : out) sender_.send(std::move(item));
    out.clear();
  }

  // The root is recorded first, so a fallback triggered while adding it covers it too, and it is
  // removed again if adding fails. Events are sent only after the lock is released.
  base::Status add_root(Root root, bool is_dir) {
    std::vector<WatchResult> out;
    base::Status status;
    {
      std::lock_guard lock(mutex_);
      roots_.push_back(root);
      if (mode_ == WatchMode::Native) {
        status = add_root_native(root, is_dir, out);
      } else {
        // The time is read before the walk, so any write during the walk falls after `taken` and
        // cannot let a later poll reuse a stale hash.
        const std::int64_t taken = wall_clock_ns();
        auto picture = take_picture(root, fresh_contents());
        if (picture.ok()) {
          poll_roots_.push_back(PollRoot{root, std::move(*picture), {}, taken});
        } else {
          status = std::move(picture).error();
        }
      }
      if (!status.ok()) roots_.pop_back();
    }
    send_all(out);
    return status;
  }

  // A watch() root gets a watch of its own (and, when recursive, one per
  // folder below it); a watch_file root shares a watch on its folder.
  base::Status add_root_native(const Root& root, bool is_dir, std::vector<WatchResult>& out) {
    if (root.single_file) {
      const fs::path folder = folder_of(root.path);
      // The folder watch reports only this file's name (all_entries false) and is not a root. The
      // folder's own removal therefore reports the file as removed.
      NativeWatch wish{
          folder, false, false, false, {{*base::path::file_name(root.path), root.path}}};
      return add_native_watch(folder, kFolderMask | IN_ONLYDIR, std::move(wish), out);
    }
    if (!is_dir) {
      // A non-folder root: its watch reports itself (is_root) and has no entries to report.
      return add_native_watch(root.path, kFileMask, NativeWatch{root.path, false, true, true, {}},
                              out);
    }
    const bool recursive = root.recursion == Recursion::Recursive;
    TRY_STATUS(add_native_watch(root.path, kFolderMask | IN_ONLYDIR,
                                NativeWatch{root.path, recursive, true, true, {}}, out));
    // Folders already below the root are watched without events, since they existed before
    // watching began.
    if (recursive) add_subtree(root.path, false, out);
    return base::ok();
  }

  // Adds or merges a watch. Running out of watches switches the whole watcher
  // to polling, which then covers every root, so that counts as success.
  base::Status add_native_watch(const fs::path& path, std::uint32_t mask, NativeWatch wish,
                                std::vector<WatchResult>& out) {
    if (mode_ != WatchMode::Native) return base::ok();
    // A test hook can stand in for inotify_add_watch.
    const int wd = options_.test_hooks.add_watch
                       ? options_.test_hooks.add_watch(inotify_fd_, path.c_str(), mask)
                       : ::inotify_add_watch(inotify_fd_, path.c_str(), mask);
    if (wd < 0) {
      const int err = errno;
      // ENOSPC from inotify_add_watch means the watch limit is reached.
      if (err == ENOSPC) {
        fall_back_locked("out of inotify watches", out);
        return base::ok();
      }
      return base::Error::system(err);
    }
    // inotify gives back the same descriptor for an inode already watched, for example a
    // watch_file root whose folder is also a watch() root. The wishes are then OR-ed and the file
    // lists appended.
    auto [it, inserted] = watches_.try_emplace(wd, std::move(wish));
    if (!inserted) {
      NativeWatch& known = it->second;
      known.recursive = known.recursive || wish.recursive;
      known.all_entries = known.all_entries || wish.all_entries;
      known.is_root = known.is_root || wish.is_root;
      for (auto& file : wish.files) known.files.push_back(std::move(file));
    }
    return base::ok();
  }

  // Watches every folder below `top` (itself watched already). With `report`,
  // every entry found counts as created: it may have appeared before its
  // folder's watch existed.
  void add_subtree(const fs::path& top, bool report, std::vector<WatchResult>& out) {
    std::vector<fs::path> folders{top};
    // The mode check ends the walk once a fallback during it has switched the watcher to polling.
    while (!folders.empty() && mode_ == WatchMode::Native) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      for (const auto& [name, is_dir] : list_folder(folder)) {
        const fs::path child = folder / name;
        if (report) out.push_back(event(WatchEventKind::Created, {child}));
        if (!is_dir) continue;
        // A folder that vanished or cannot be read is skipped; its parent's
        // events still tell about it.
        if (add_native_watch(child, kFolderMask | IN_ONLYDIR | IN_DONT_FOLLOW,
                             NativeWatch{child, true, true, false, {}}, out)
                .ok()) {
          folders.push_back(child);
        }
      }
    }
  }

  void fall_back_locked(std::string_view reason, std::vector<WatchResult>& out) {
    // Polling is final: later calls return at once, and run closes the inotify descriptor.
    if (mode_ == WatchMode::Polling) return;
    mode_ = WatchMode::Polling;
    std::fprintf(stderr, "%s\n",
                 fmt::format("File watcher {}; polling every {} ms instead", reason,
                             options_.poll_interval.count())
                     .c_str());
    // A half-paired rename cannot be completed without inotify; the Rescan below covers it.
    pending_move_.reset();
    poll_roots_.clear();
    std::vector<fs::path> paths;
    for (const Root& root : roots_) {
      const std::int64_t taken = wall_clock_ns();
      auto picture = take_picture(root, fresh_contents());
      // A root whose picture fails starts empty, so everything under it will appear as created at
      // the next successful poll.
      poll_roots_.push_back(
          PollRoot{root, picture.ok() ? std::move(*picture) : Picture{}, {}, taken});
      paths.push_back(root.path);
    }
    // Whatever happened between the last native event and this picture is lost.
    if (!paths.empty()) out.push_back(event(WatchEventKind::Rescan, std::move(paths)));
    // Wakes run from its blocking poll so that it moves into the polling branch.
    wake_thread();
  }

  void run() {
    std::vector<WatchResult> out;
    std::vector<char> bytes;
    // The lock is held except during poll and read and while sending. What was read before
    // unlocking (fd, pending) is checked again once relocked.
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (mode_ == WatchMode::Native) {
        const int fd = inotify_fd_;
        const bool pending = pending_move_.has_value();
        lock.unlock();
        bytes.clear();
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // With a rename half waiting, the poll times out after kMovePairingMs; otherwise it blocks
        // until an event or a wakeup arrives.
        const int ready = ::poll(fds, 2, pending ? kMovePairingMs : -1);
        const int poll_error = ready < 0 ? errno : 0;
        if (fds[1].revents & POLLIN) {
          std::uint64_t count = 0;
          // Reading the eventfd resets its counter, so the next poll blocks again.
          [[maybe_unused]] ssize_t drained = ::read(wake_fd_, &count, sizeof count);
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
          if (options_.test_hooks.before_read) options_.test_hooks.before_read();
          read_available(fd, bytes);
        }
        lock.lock();
        if (stop_) break;
        // EINTR just loops. Any other poll error is sent on and ends native mode.
        if (poll_error != 0 && poll_error != EINTR) {
          out.push_back(base::Error::system(poll_error).context("waiting for file events"));
          fall_back_locked("cannot wait for file events", out);
        } else if (mode_ == WatchMode::Native) {
          process_events(bytes, out);
          // A timeout means no partner arrived within kMovePairingMs, so the lone move-from is
          // flushed as a removal.
          if (ready == 0 && pending && pending_move_) flush_pending_move(out);
        }
      } else {
        // The inotify descriptor is closed here, on the thread that polls it, once fallback has
        // happened.
        if (inotify_fd_ >= 0) {
          ::close(inotify_fd_);
          inotify_fd_ = -1;
          watches_.clear();
        }
        // Waits the poll interval or until stop; the wait releases the lock.
        wake_.wait_for(lock, options_.poll_interval, [this] { return stop_; });
        if (stop_) break;
        poll_once(out);
      }
      if (!out.empty()) {
        lock.unlock();
        // Sending happens unlocked, so watch(), watch_file() and mode() are not held up while
        // results go out.
        send_all(out);
        lock.lock();
      }
    }
  }

  static void read_available(int fd, std::vector<char>& bytes) {
    // The buffer is aligned for inotify_event. Reads repeat until the nonblocking descriptor has
    // nothing left.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      bytes.insert(bytes.end(), buffer, buffer + count);
    }
  }

  void process_events(const std::vector<char>& bytes, std::vector<WatchResult>& out) {
    std::size_t offset = 0;
    // Each record is a header followed by len bytes of null-padded name. memcpy avoids an
    // unaligned read of the header from the byte vector. The mode check stops handling once an
    // event caused a fallback.
    while (offset + sizeof(inotify_event) <= bytes.size() && mode_ == WatchMode::Native) {
      inotify_event header{};
      std::memcpy(&header, bytes.data() + offset, sizeof header);
      const char* name_start = bytes.data() + offset + sizeof header;
      offset += sizeof header + header.len;
      // A record cut short at the end of the bytes is dropped.
      if (offset > bytes.size()) break;
      const std::string name(name_start, ::strnlen(name_start, header.len));
      handle_event(header, name, out);
    }
  }

  void handle_event(const inotify_event& header, const std::string& name,
                    std::vector<WatchResult>& out) {
    const std::uint32_t mask = header.mask;
    // A move-to pairs with the pending move-from only when the cookies match. Any other event
    // means no partner is coming, so the pending one is flushed first.
    const bool paired_move =
        (mask & IN_MOVED_TO) && pending_move_ && pending_move_->cookie == header.cookie;
    if (pending_move_ && !paired_move) flush_pending_move(out);

    // An overflow record belongs to no watch, so it is handled before the lookup.
    if (mask & IN_Q_OVERFLOW) {
      overflowed(out);
      return;
    }
    auto found = watches_.find(header.wd);
    if (found == watches_.end()) return;
    // IN_IGNORED follows a watch's removal; the kernel may reuse its descriptor, so the entry must
    // go.
    if (mask & IN_IGNORED) {
      watches_.erase(found);
      return;
    }
    const NativeWatch watch = found->second;  // a copy: adding watches below may rehash

    // No name: the event concerns the watched inode itself, not one of its entries.
    if (name.empty()) {
      if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (watch.is_root) out.push_back(event(WatchEventKind::Removed, {watch.path}));
        // For a watch_file folder, the folder going away removes each file watched through it.
        for (const auto& file : watch.files)
          out.push_back(event(WatchEventKind::Removed, {file.second}));
      } else if ((mask & (IN_MODIFY | IN_ATTRIB)) && watch.is_root) {
        out.push_back(event(WatchEventKind::Modified, {watch.path}));
      }
      return;
    }

    const fs::path full = watch.path / name;
    // reported stays empty for entries no root asked about. Their events still update moves and
    // watches but emit nothing.
    std::optional<fs::path> reported;
    if (watch.all_entries) reported = full;
    for (const auto& [file_name, file_path] : watch.files) {
      if (file_name == name) reported = file_path;
    }
    const bool is_dir = mask & IN_ISDIR;

    // A move-from is held until its partner or a timeout decides whether it is a rename or a
    // removal.
    if (mask & IN_MOVED_FROM) {
      pending_move_ = PendingMove{header.cookie, full, reported, is_dir};
      return;
    }
    if (paired_move) {
      const PendingMove from = *pending_move_;
      pending_move_.reset();
      // A rename is reported when either side is watched, and an unwatched side is given as its
      // raw path. For example, watch_file on a/x and a rename of a/tmp to a/x gives Renamed
      // {a/tmp, a/x}.
      if (from.reported || reported) {
        out.push_back(event(WatchEventKind::Renamed,
                            {from.reported.value_or(from.source), reported.value_or(full)}));
      }
      if (is_dir) moved_folder(from.source, full, watch.recursive, out);
      return;
    }
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      if (reported) out.push_back(event(WatchEventKind::Created, {*reported}));
      // A new folder in a recursive tree gets watches, and its contents are reported as created
      // since they may predate the watch.
      if (is_dir && watch.recursive) watch_new_folder(full, out);
    } else if (mask & IN_DELETE) {
      if (reported) out.push_back(event(WatchEventKind::Removed, {*reported}));
    } else if (mask & (IN_MODIFY | IN_ATTRIB)) {
      if (reported) out.push_back(event(WatchEventKind::Modified, {*reported}));
    }
  }

  void watch_new_folder(const fs::path& folder, std::vector<WatchResult>& out) {
    if (add_native_watch(folder, kFolderMask | IN_ONLYDIR | IN_DONT_FOLLOW,
                         NativeWatch{folder, true, true, false, {}}, out)
            .ok()) {
      add_subtree(folder, true, out);
    }
  }

  void flush_pending_move(std::vector<WatchResult>& out) {
    const PendingMove from = *pending_move_;
    pending_move_.reset();
    // An unpaired move-from left the watched tree, so it counts as a removal.
    if (from.reported) out.push_back(event(WatchEventKind::Removed, {*from.reported}));
    if (from.is_dir) forget_below(from.source);
  }

  // The folder left the watched tree: its watches (and those below it) go.
  void forget_below(const fs::path& folder) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      // Roots and watch_file folders keep their watches, since a caller asked for them directly.
      if (!it->second.is_root && it->second.files.empty() &&
          base::path::starts_with(it->second.path, folder)) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Watches follow their inode through a rename, so only the recorded paths are rewritten. For
  // example, a watch on from/sub becomes to/sub.
  void moved_folder(const fs::path& from, const fs::path& to, bool into_recursive,
                    std::vector<WatchResult>& out) {
    bool had_watches = false;
    for (auto& [wd, watch] : watches_) {
      if (!base::path::starts_with(watch.path, from)) continue;
      if (watch.is_root || !watch.files.empty()) continue;
      had_watches = true;
      const fs::path relative = watch.path.lexically_relative(from);
      watch.path = relative == "." ? to : to / relative;
    }
    // Moved into a non-recursive place, the subfolder watches would report entries nobody asked
    // about, so they go. Moved into a recursive tree from outside any watch, the folder is watched
    // afresh.
    if (!into_recursive) {
      if (had_watches) forget_below(to);
    } else if (!had_watches) {
      watch_new_folder(to, out);
    }
  }

  // Events were lost, so every root is reported as needing a rescan.
  void overflowed(std::vector<WatchResult>& out) {
    std::vector<fs::path> paths;
    for (const Root& root : roots_) paths.push_back(root.path);
    out.push_back(event(WatchEventKind::Rescan, std::move(paths)));
    // Folders made while events were lost have no watches yet.
    for (const Root& root : roots_) {
      if (root.recursion == Recursion::Recursive && !root.single_file)
        add_subtree(root.path, false, out);
    }
  }

  // A check with no previous picture: every regular file is read when contents are compared.
  ContentCheck fresh_contents() const {
    ContentCheck check;
    check.compare = options_.compare_contents;
    check.settle_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(options_.contents_settle_time).count();
    check.on_read = &options_.test_hooks.contents_read;
    return check;
  }

  void poll_once(std::vector<WatchResult>& out) {
    for (PollRoot& polled : poll_roots_) {
      ContentCheck check = fresh_contents();
      check.previous = &polled.picture;
      check.previous_taken_ns = polled.taken_ns;
      const std::int64_t taken = wall_clock_ns();
      auto picture = take_picture(polled.root, check);
      if (!picture.ok()) {
        const std::string message = picture.error().chain();
        // The same error is sent once and not again until it changes or the root polls
        // successfully, so a lasting failure does not repeat every interval.
        if (message != polled.last_error) {
          out.push_back(std::move(picture).error().context(
              fmt::format("polling {}", polled.root.path.string())));
          polled.last_error = message;
        }
        continue;
      }
      polled.last_error.clear();
      compare_pictures(polled.picture, *picture, out);
      // On failure the old picture is kept, so the next good poll diffs against the last good
      // state.
      polled.picture = std::move(*picture);
      polled.taken_ns = taken;
    }
  }

  // Guards every field below. The background thread releases it only around blocking calls and
  // sending.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  WatchSender sender_;
  WatcherOptions options_;
  // Native or Polling; it only ever changes from Native to Polling.
  WatchMode mode_;
  bool stop_ = false;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::vector<Root> roots_;
  // Keyed by inotify watch descriptor.
  std::unordered_map<int, NativeWatch> watches_;
  std::optional<PendingMove> pending_move_;
  // One per root, filled only in polling mode.
  std::vector<PollRoot> poll_roots_;
  std::thread thread_;
};

// The watcher is returned only after start has made its eventfd and launched its thread.
base::Result<FileWatcher> FileWatcher::create(WatchSender sender, WatcherOptions options) {
  auto impl = std::make_unique<Impl>(std::move(sender), std::move(options));
  TRY_STATUS(impl->start());
  return FileWatcher(std::move(impl));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
// Destroying impl_ runs Impl's destructor, which stops and joins the thread.
FileWatcher::~FileWatcher() = default;

base::Status FileWatcher::watch(const std::filesystem::path& path, Recursion recursion) {
  return impl_->watch(path, recursion);
}

base::Status FileWatcher::watch_file(const std::filesystem::path& path) {
  return impl_->watch_file(path);
}

WatchMode FileWatcher::mode() const { return impl_->mode(); }

}  // namespace platform
