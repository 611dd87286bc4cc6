#pragma once

// Folders: listing one through an open descriptor, looking at its entries
// relative to it (so that a folder renamed during a scan cannot send the scan
// elsewhere), creating folders and removing files.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "platform/file_status.hpp"

namespace platform {

class Directory {
 public:
  // Opens the folder at `path`. With FinalLink::Refuse a symbolic link as
  // the last component fails the open.
  static base::Result<Directory> open(const std::filesystem::path& path,
                                      FinalLink links = FinalLink::Follow);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // Opens the folder at `relative` (one or more components) below this one,
  // following symbolic links.
  base::Result<Directory> open_below(std::string_view relative) const;
  // The next entry's name other than "." and ".."; nothing at the end of the
  // listing or when listing fails. The view lasts until the next call.
  std::optional<std::string_view> next_name();
  // The status of the entry `name` of this folder.
  base::Result<FileStatus> entry_status(std::string_view name, FinalLink links) const;
  // The status of the open folder itself.
  base::Result<FileStatus> status() const;

 private:
  explicit Directory(void* stream) : stream_(stream) {}
  // Takes the open descriptor `fd` (or its error when negative).
  static base::Result<Directory> adopt(int fd);
  int fd() const;
  void* stream_ = nullptr;  // DIR*
};

// Creates the folder at `path` with `mode` (the umask applies). Gives true
// when it was made, false when something already had the name, and an error
// (with the system's code) otherwise.
base::Result<bool> create_directory(const std::filesystem::path& path, unsigned mode);

// Removes the file (not a folder) at `path`; the error keeps the system's
// code.
base::Status remove_file(const std::filesystem::path& path);

}  // namespace platform
