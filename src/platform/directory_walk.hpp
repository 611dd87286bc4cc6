#pragma once

// Folder listings and file metadata for scanners that look at many entries
// and open none: every failure is an absent answer, never an error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_status.hpp"

namespace platform {


struct FileMetadata {
  FileKind kind = FileKind::Other;
  FileTime modified;
  std::uint64_t size = 0;
};

// Metadata of what `path` leads to (symbolic links followed).
std::optional<FileMetadata> file_metadata(const std::filesystem::path& path);

// The names of the folder's entries other than "." and "..", raw bytes, in
// listing order; nothing when the folder cannot be opened. A listing that
// fails midway keeps the names read so far.
std::optional<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder);

// The absolute path with every link resolved; nothing when it cannot be
// resolved (a missing file, a loop).
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace platform
