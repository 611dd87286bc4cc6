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

base::Result<FileRangeReader> FileRangeReader::open(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return base::Error::system(errno);
  return FileRangeReader(std::move(file));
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

base::Result<std::string> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length) {
  const FileRangeReader reader = TRY(FileRangeReader::open(path));
  if (length > std::numeric_limits<std::size_t>::max() / 2) return base::Error("file too large");
  std::string bytes;
  auto read = reader.append_range(offset, static_cast<std::size_t>(length), bytes);
  if (!read.ok()) return std::move(read).error();
  return bytes;
}

}  // namespace platform
