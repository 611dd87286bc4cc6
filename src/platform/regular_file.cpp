/*
 * Opens a path read-only, non-blocking and close-on-exec, then inspects the open descriptor with
 * fstat. The checks therefore apply to the file actually opened, not to whatever the path names
 * later. RegularFileReader wraps the same open and reads chunks, retrying interrupted reads.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_status_internal.hpp"

namespace platform {

base::Result<OpenRegularFile> open_regular_file(const std::filesystem::path& path,
                                                FinalLink links) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. O_NOFOLLOW makes the open
  // fail when the last path component is a symbolic link and links are refused.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (links == FinalLink::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return base::Error::system(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::Error::system(errno);
  OpenRegularFile file{std::move(fd), status_from_stat(info)};
  // Folders are tested first, so they get EISDIR rather than the generic "not a regular file".
  if (file.status.is_directory()) return base::Error::system(EISDIR);
  if (!file.status.is_regular()) return base::Error("not a regular file");
  return file;
}

base::Error file_too_large_error(std::uint64_t max_bytes) {
  return base::Error(fmt::format("file is larger than {} bytes", max_bytes),
                     std::make_error_code(std::errc::file_too_large));
}

base::Result<RegularFileReader> RegularFileReader::open(const std::filesystem::path& path,
                                                        FinalLink links) {
  OpenRegularFile file = TRY(open_regular_file(path, links));
  return RegularFileReader(std::move(file.fd));
}

base::Result<std::size_t> RegularFileReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return base::Error::system(errno);
  }
}

}  // namespace platform
