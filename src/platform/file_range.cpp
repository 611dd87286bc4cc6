/*
 * Opens a regular file once and reads ranges with pread, which uses no shared file offset. That is
 * why read_into can be const and take any offset.
 */
#include "platform/file_range.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.hpp"

namespace platform {

base::Result<FileRangeReader> FileRangeReader::open(const std::filesystem::path& path) {
  OpenRegularFile file = TRY(open_regular_file(path));
  return FileRangeReader(std::move(file.fd), file.status);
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
    // A read of zero bytes means end of file, so a range starting past the end returns 0 rather
    // than an error.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace platform
