#pragma once

// Reading a file that must be a regular file, piece by piece. The open never
// waits: a pipe or device named like the expected file is refused instead of
// blocking the reader until someone writes to it.

#include <cstddef>
#include <filesystem>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace platform {

class RegularFileReader {
 public:
  // Fails with the system's error, or "not a regular file".
  static base::Result<RegularFileReader> open(const std::filesystem::path& path);

  // Up to `size` bytes into `buffer`; 0 at the end of the file. An
  // interrupted read is retried.
  base::Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  explicit RegularFileReader(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
