/*
 * Wraps a DIR stream opened from a descriptor, so that open_below, entry_status and status all
 * work relative to that one open folder. Moves hand the stream over, and the destructor closes it.
 */
#include "platform/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_status_internal.hpp"

namespace platform {

base::Result<Directory> Directory::adopt(int fd) {
  // ::open and ::openat report failure as -1 with errno set, so adopt takes the error straight
  // from errno.
  if (fd < 0) return base::Error::system(errno);
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // errno is saved before close, which may overwrite it. fdopendir did not take the descriptor
    // on failure, so it is closed here.
    const int err = errno;
    ::close(fd);
    return base::Error::system(err);
  }
  return Directory(stream);
}

base::Result<Directory> Directory::open(const std::filesystem::path& path, FinalLink links) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (links == FinalLink::Refuse) flags |= O_NOFOLLOW;
  return adopt(::open(path.c_str(), flags));
}

// The moved-from object is left with a null stream, which the destructor and move assignment skip.
Directory::Directory(Directory&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

Directory::~Directory() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
}

int Directory::fd() const { return ::dirfd(static_cast<DIR*>(stream_)); }

base::Result<Directory> Directory::open_below(std::string_view relative) const {
  const std::string name(relative);
  return adopt(::openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string_view> Directory::next_name() {
  for (;;) {
    // readdir returns null both at the end and on a read error, so a listing that fails simply
    // ends early with the names seen so far.
    const dirent* entry = ::readdir(static_cast<DIR*>(stream_));
    if (entry == nullptr) return std::nullopt;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return name;
  }
}

base::Result<FileStatus> Directory::entry_status(std::string_view name, FinalLink links) const {
  struct stat info {};
  const std::string text(name);
  const int flags = links == FinalLink::Refuse ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(fd(), text.c_str(), &info, flags) != 0) return base::Error::system(errno);
  return status_from_stat(info);
}

base::Result<FileStatus> Directory::status() const {
  struct stat info {};
  if (::fstat(fd(), &info) != 0) return base::Error::system(errno);
  return status_from_stat(info);
}

base::Result<bool> create_directory(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // EEXIST becomes false whatever kind of thing holds the name; create_directories checks the kind
  // itself with stat.
  if (errno == EEXIST) return false;
  return base::Error::system(errno);
}

base::Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return base::Error::system(errno);
  return base::ok();
}

}  // namespace platform
