#pragma once

// Opening a file that must be a regular file. The open never waits: a pipe
// or device named like the expected file is refused ("not a regular file")
// instead of blocking the reader until someone writes to it. Every file the
// program reads goes through here, whole (read_file.hpp) or piece by piece.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "base/error.hpp"
#include "platform/file_status.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

struct OpenRegularFile {
  UniqueFd fd;
  // Taken from the open file, so it describes the file the bytes come from
  // even when the path is replaced meanwhile.
  FileStatus status;
};

// Fails with the system's error, EISDIR for a folder, or "not a regular
// file" for anything else that is not one.
base::Result<OpenRegularFile> open_regular_file(const std::filesystem::path& path,
                                                FinalLink links = FinalLink::Follow);

// The error of a file refused for its size: "file is larger than N bytes",
// with code file_too_large.
base::Error file_too_large_error(std::uint64_t max_bytes);

class RegularFileReader {
 public:
  // As open_regular_file.
  static base::Result<RegularFileReader> open(const std::filesystem::path& path,
                                              FinalLink links = FinalLink::Follow);

  // Up to `size` bytes into `buffer`; 0 at the end of the file. An
  // interrupted read is retried.
  base::Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  explicit RegularFileReader(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
