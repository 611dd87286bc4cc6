#pragma once

// Giving a file a new name in the same file system without ever replacing
// a file that already has that name.

#include <filesystem>

#include "base/error.hpp"

namespace platform {

// Renames `from` to `to`. When `to` exists already, nothing changes and the
// error carries errc::file_exists. A symbolic link at `from` is renamed
// itself, not the file it points to.
base::Status rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

}  // namespace platform
