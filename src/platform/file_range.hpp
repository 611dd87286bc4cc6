#pragma once

// Reading a file that grows at its end, a part at a time, through one open
// descriptor that can be kept between reads.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "platform/file_status.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// An open file read a range at a time into the caller's buffer, so that a
// large file is read in bounded slices through one descriptor and one buffer.
class FileRangeReader {
 public:
  static base::Result<FileRangeReader> open(const std::filesystem::path& path);

  // The open file's own status (its identity among them), whatever its path
  // names now.
  base::Result<FileStatus> status() const;

  // Fills `into` with the bytes from `offset`; fewer only at the end of the
  // file. An interrupted read is retried. Returns how many were read.
  base::Result<std::size_t> read_into(std::uint64_t offset, std::span<char> into) const;

  // Appends to `out` at most `length` bytes from `offset`; fewer only at the
  // end of the file. Never reads past `offset + length`, so bytes appended
  // meanwhile are left for the next call. An interrupted read is retried.
  // Returns how many were appended.
  base::Result<std::size_t> append_range(std::uint64_t offset, std::size_t length,
                                         std::string& out) const;

 private:
  explicit FileRangeReader(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
};

}  // namespace platform
