#pragma once

// The way rename_without_replacing takes on file systems without
// RENAME_NOREPLACE (for the platform's own sources and their tests).

#include <unistd.h>

#include <filesystem>

#include "base/error.hpp"

namespace platform {

// A hard link at `to`, then `from` unlinked by `unlink_from` (::unlink but
// in tests). When `from` cannot be unlinked, the link goes again: both names
// never stay.
base::Status link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to,
                              int (*unlink_from)(const char*) = ::unlink);

}  // namespace platform
