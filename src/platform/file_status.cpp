/*
 * Turns stat records into FileStatus and answers simple path questions with one system call each;
 * every error keeps errno.
 */
#include "platform/file_status.hpp"
#include "platform/file_status_internal.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

FileStatus status_from_stat(const struct stat& info) {
  FileStatus status;
  // Only these three kinds are named; a fifo, socket or device keeps the default FileKind::Other.
  if (S_ISREG(info.st_mode)) {
    status.kind = FileKind::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = FileKind::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = FileKind::SymbolicLink;
  }
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.size = static_cast<std::uint64_t>(info.st_size);
  // The 07777 mask keeps the setuid, setgid, sticky and rwx bits and drops the file type bits.
  status.permissions = static_cast<unsigned>(info.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  status.changed = {static_cast<std::int64_t>(info.st_ctim.tv_sec),
                    static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
  return status;
}

base::Result<FileStatus> file_status(const std::filesystem::path& path, FinalLink links) {
  struct stat info {};
  const int rc =
      links == FinalLink::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return base::Error::system(errno);
  return status_from_stat(info);
}

bool writable_by_user(const std::filesystem::path& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

base::Result<std::filesystem::path> read_link(const std::filesystem::path& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return base::Error::system(errno);
    // readlink neither null-terminates nor reports truncation, so only a length shorter than the
    // buffer proves the whole target fit. For example, a 300-byte target fills 256 bytes, the
    // buffer doubles to 512, and the second call returns 300.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(std::move(target));
    }
    if (target.size() >= std::size_t{1} << 20) return base::Error::system(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

bool process_exists(std::int64_t pid) {
  // 0 and negative ids are refused because kill would treat them as process groups; ids that do
  // not survive narrowing to pid_t are refused too.
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  // Signal 0 only checks that the process exists and may be signalled. EPERM means it exists but
  // belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::int64_t current_process_id() { return ::getpid(); }

}  // namespace platform
