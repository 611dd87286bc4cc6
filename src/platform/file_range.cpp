#include "platform/file_range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/file_status_internal.hpp"
#include "platform/regular_file.hpp"

namespace platform {

base::Result<FileRangeReader> FileRangeReader::open(const std::filesystem::path& path) {
  OpenRegularFile file = TRY(open_regular_file(path));
  return FileRangeReader(std::move(file.fd));
}

base::Result<FileStatus> FileRangeReader::status() const {
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return base::Error::system(errno);
  return status_from_stat(info);
}

base::Result<std::size_t> FileRangeReader::read_into(std::uint64_t offset,
                                                     std::span<char> into) const {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = ::pread(file_.get(), into.data() + filled, into.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

base::Result<std::size_t> FileRangeReader::append_range(std::uint64_t offset, std::size_t length,
                                                        std::string& out) const {
  const std::size_t start = out.size();
  if (length > std::numeric_limits<std::size_t>::max() / 2 - start) {
    return base::Error("file too large");
  }
  out.resize(start + length);
  auto read = read_into(offset, std::span<char>(out.data() + start, length));
  out.resize(start + (read.ok() ? *read : 0));
  return read;
}

}  // namespace platform
