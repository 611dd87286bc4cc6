#pragma once

// Replacing a file's contents so that a reader (or a crash) sees either the old
// text or the new one, never a mix or a truncated file.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// Writes `contents` to a temporary file in the destination's folder, flushes
// it to disk and renames it over the destination. When `path` is a symbolic
// link, the file it points to is replaced and the link stays. An existing
// file's permission bits are kept. The destination's folder must exist.
base::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace platform
