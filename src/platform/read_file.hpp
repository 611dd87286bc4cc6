#pragma once

// Reading a whole file in one go, straight from the file descriptor, with
// the operating system's error code kept in the error. The file must be a
// regular file (see regular_file.hpp: a pipe in its place is refused, never
// waited on), and a file over `max_bytes` is refused with
// file_too_large_error instead of being read.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "platform/file_status.hpp"
#include "platform/regular_file.hpp"

namespace platform {

// The file's bytes as they are (no text check); an interrupted read is
// retried.
base::Result<std::string> read_whole_file(const std::filesystem::path& path,
                                          FinalLink links = FinalLink::Follow,
                                          std::uint64_t max_bytes = kNoSizeLimit);

// As read_whole_file, for a text: bytes that are not valid UTF-8 fail with
// "stream did not contain valid UTF-8" (code illegal_byte_sequence).
base::Result<std::string> read_whole_text_file(const std::filesystem::path& path,
                                               FinalLink links = FinalLink::Follow,
                                               std::uint64_t max_bytes = kNoSizeLimit);

struct FileContents {
  std::string bytes;
  // Taken from the open file before reading, so it describes the file the
  // bytes came from even when the path is replaced meanwhile.
  FileStatus status;
};

// As read_whole_file, with the file's status. A folder fails with EISDIR.
base::Result<FileContents> read_whole_file_with_status(const std::filesystem::path& path,
                                                       FinalLink links = FinalLink::Follow,
                                                       std::uint64_t max_bytes = kNoSizeLimit);

}  // namespace platform
