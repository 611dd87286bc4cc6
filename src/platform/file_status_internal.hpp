#pragma once

// The system's stat record as a FileStatus (for the platform's own sources).

#include <sys/stat.h>

#include "platform/file_status.hpp"

namespace platform {

FileStatus status_from_stat(const struct stat& info);

}  // namespace platform
