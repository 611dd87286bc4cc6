#pragma once

// Reading a file that grows at its end, a part at a time: its size and
// modification time (which tell that it changed), and the bytes of a range.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

struct FileSizeAndTime {
  std::uint64_t size = 0;
  // Modification time since the Unix epoch.
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
};

// Links followed; the error keeps the system's code.
base::Result<FileSizeAndTime> file_size_and_time(const std::filesystem::path& path);

// At most `length` bytes from `offset`; fewer only at the end of the file.
// Never reads past `offset + length`, so bytes appended meanwhile are left
// for the next call. An interrupted read is retried.
base::Result<std::string> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length);

// An open file read a range at a time into the caller's buffer, so that a
// large file is read in bounded slices through one descriptor and one buffer.
class FileRangeReader {
 public:
  static base::Result<FileRangeReader> open(const std::filesystem::path& path);

  // Appends to `out` at most `length` bytes from `offset`; fewer only at the
  // end of the file. Returns how many were appended.
  base::Result<std::size_t> append_range(std::uint64_t offset, std::size_t length,
                                         std::string& out) const;

 private:
  explicit FileRangeReader(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
};

}  // namespace platform
