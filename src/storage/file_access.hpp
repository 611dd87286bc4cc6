#pragma once

// Reading and replacing the program's own small files (the state file and
// the saved orchard): whole-file reads as UTF-8 text and atomic replacement,
// with or without following symbolic links.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace storage {

enum class LinkPolicy : std::uint8_t {
  // The path may be a symbolic link (a data folder the user arranged).
  Follow,
  // The path must be the file itself: used for files in a shared location,
  // where a link could redirect the program's reads and writes.
  Refuse,
};

namespace file_access {

// Whether the file system knows the path at all (any failure counts as no).
bool exists(const std::filesystem::path& path, LinkPolicy links);

// The whole file as text. Bytes that are not UTF-8 fail with
// "stream did not contain valid UTF-8"; with LinkPolicy::Refuse a link fails
// with the system's "too many levels of symbolic links".
base::Result<std::string> read_text(const std::filesystem::path& path, LinkPolicy links);

// Creates the parent folder with its ancestors when the path has one.
// Failures carry no context: callers name the folder themselves.
base::Status create_parent_folder(const std::filesystem::path& path);

// Replaces the file with `contents` through a temporary file in the same
// folder and a rename, so a crash leaves either the old file or the new one.
// New files get `new_file_mode` (the umask applies).
base::Status replace(const std::filesystem::path& path, std::string_view contents, LinkPolicy links,
                     unsigned new_file_mode);

}  // namespace file_access
}  // namespace storage
