#pragma once

// What the file system says about a path: its kind, identity, size, owner,
// permission bits and times, and the few questions asked of a path without
// opening it.

#include <compare>
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "platform/file_time.hpp"

namespace platform {

enum class FinalLink {
  // A symbolic link as the last component is followed.
  Follow,
  // A symbolic link as the last component is not followed: opening it fails
  // (ELOOP), its status is that of the link itself.
  Refuse,
};

enum class FileKind : std::uint8_t { Regular, Directory, SymbolicLink, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  // Together they name the file, whatever path leads to it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  // The permission bits (07777).
  unsigned permissions = 0;
  std::uint32_t owner = 0;
  FileTime modified;
  // The last change of the contents or of the metadata.
  FileTime changed;

  bool is_regular() const { return kind == FileKind::Regular; }
  bool is_directory() const { return kind == FileKind::Directory; }
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The error keeps the system's code (see base::Error::is_not_found).
base::Result<FileStatus> file_status(const std::filesystem::path& path,
                                     FinalLink links = FinalLink::Follow);
// Whether the running user may write the file (the system's own check,
// which also knows read-only mounts).
bool writable_by_user(const std::filesystem::path& path);
// The text a symbolic link holds.
base::Result<std::filesystem::path> read_link(const std::filesystem::path& path);
// Whether a process with this id exists (one of another user included).
bool process_exists(std::int64_t pid);
// This process's id.
std::int64_t current_process_id();

}  // namespace platform
