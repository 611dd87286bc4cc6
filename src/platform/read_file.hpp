#pragma once

// Reading a whole file in one go, straight from the file descriptor, with
// the operating system's error code kept in the error.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace platform {

enum class FinalLink {
  // A symbolic link as the last component is followed.
  Follow,
  // A symbolic link as the last component fails the open (ELOOP).
  Refuse,
};

// The file's bytes as they are (no text check); an interrupted read is
// retried.
base::Result<std::string> read_whole_file(const std::filesystem::path& path,
                                          FinalLink links = FinalLink::Follow);

}  // namespace platform
