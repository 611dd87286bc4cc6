#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include <fmt/format.h>

#include "platform/file_status.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Follows a chain of symbolic links to the path that finally holds the file
// (which need not exist yet).
base::Result<fs::path> resolve_links(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return base::Error::system(errno);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    const fs::path next = TRY(read_link(current));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return base::Error::system(ELOOP);
}

class TempFile {
 public:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  base::Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return base::Error::system(errno);
    return base::ok();
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

}  // namespace

base::Status write_file_atomically(const fs::path& path, std::string_view contents,
                                   const AtomicWriteOptions& options) {
  auto resolved = resolve_links(path);
  if (!resolved.ok()) return std::move(resolved).error();
  const fs::path target = *resolved;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  static std::atomic<unsigned> counter{0};
  // The temporary name carries the target's name, shortened where needed so
  // that a target whose own name is near the system's limit can be written.
  const std::string suffix = fmt::format(".tmp-{}-{}", ::getpid(), counter++);
  std::string name = target.filename().string();
  const std::size_t room = NAME_MAX - 1 - suffix.size();
  if (name.size() > room) name.resize(room);
  const fs::path temp_path = folder / ("." + name + suffix);
  // Over an existing file the temporary one starts private and then takes
  // the file's own bits, so its contents are never more widely readable.
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const unsigned create_mode = replaces ? 0600u : (options.new_file_mode & 07777u);
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(create_mode));
  if (fd < 0) return base::Error::system(errno);
  TempFile temp(temp_path, fd);

  if (replaces) ::fchmod(temp.fd(), existing.st_mode & 07777);
  TRY_STATUS(write_all(temp.fd(), contents));
  if (::fsync(temp.fd()) != 0) return base::Error::system(errno);
  TRY_STATUS(temp.close());
  if (options.before_replace) TRY_STATUS(options.before_replace());
  if (::rename(temp_path.c_str(), target.c_str()) != 0) return base::Error::system(errno);
  temp.keep();

  // The rename itself lasts only once the folder is on disk; failing that is
  // no reason to report the write as failed.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return base::ok();
}

}  // namespace platform
