#include "platform/file_range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/file_status_internal.hpp"

namespace platform {

base::Result<FileRangeReader> FileRangeReader::open(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return base::Error::system(errno);
  return FileRangeReader(std::move(file));
}

base::Result<FileStatus> FileRangeReader::status() const {
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return base::Error::system(errno);
  return status_from_stat(info);
}

base::Result<std::size_t> FileRangeReader::append_range(std::uint64_t offset, std::size_t length,
                                                        std::string& out) const {
  const std::size_t start = out.size();
  if (length > std::numeric_limits<std::size_t>::max() / 2 - start) {
    return base::Error("file too large");
  }
  out.resize(start + length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(file_.get(), out.data() + start + filled, length - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      out.resize(start);
      return base::Error::system(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(start + filled);
  return filled;
}

}  // namespace platform
