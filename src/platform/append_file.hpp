#pragma once

// Appending to a log file: the file is opened, written to at its end and
// closed for each call, so that no handle is shared between writers.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// Creates `path` and every missing folder above it (the umask applies to
// `mode`). A folder that already exists is fine; anything else in the way
// (a regular file) fails with the system's error.
base::Status create_directories(const std::filesystem::path& path, unsigned mode = 0777);

// Appends `bytes` to the file at `path`, creating it (owner read and write
// only) when missing. A file that is not a regular file (a pipe, a device)
// is refused rather than blocked on.
base::Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
