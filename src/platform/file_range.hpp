#pragma once

// Reading a file that grows at its end, a part at a time, through one open
// descriptor that can be kept between reads.

#include <cstdint>
#include <filesystem>
#include <span>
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

  // The open file's own status as it was at the open (its identity among
  // them), whatever its path names now.
  const FileStatus& opened_status() const { return opened_status_; }

  // Fills `into` with the bytes from `offset`; fewer only at the end of the
  // file. An interrupted read is retried. Returns how many were read.
  base::Result<std::size_t> read_into(std::uint64_t offset, std::span<char> into) const;

 private:
  FileRangeReader(UniqueFd file, const FileStatus& opened_status)
      : file_(std::move(file)), opened_status_(opened_status) {}
  UniqueFd file_;
  FileStatus opened_status_;
};

}  // namespace platform
