#include "platform/file_range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/process.hpp"

namespace platform {

base::Result<FileSizeAndTime> file_size_and_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::system(errno);
  FileSizeAndTime out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return out;
}

base::Result<std::string> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return base::Error::system(errno);
  if (length > std::numeric_limits<std::size_t>::max() / 2) return base::Error("file too large");
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(file.get(), bytes.data() + filled, bytes.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace platform
