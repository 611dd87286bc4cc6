#pragma once

// A modification time as the file system keeps it: seconds and nanoseconds
// since the Unix epoch, ordered as instants.

#include <compare>
#include <cstdint>

namespace platform {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  friend bool operator==(const FileTime&, const FileTime&) = default;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

}  // namespace platform
