#pragma once

// Replacing a file's contents so that a reader (or a crash) sees either the old
// text or the new one, never a mix or a truncated file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace platform {

struct AtomicWriteOptions {
  // Permission bits of a file that does not exist yet (the umask applies).
  unsigned new_file_mode = 0666;
  // Runs once the new contents are safely on disk (in the still private
  // temporary file), just before they replace the file, so that a caller can make sure the file is
  // still the one it read. An error cancels the replacement, leaves the file as it was and is
  // returned unchanged.
  std::function<base::Status()> before_replace;
};

// Writes `contents` to a temporary file in the destination's folder, flushes
// it to disk and renames it over the destination. When `path` is a symbolic
// link, the file it points to is replaced and the link stays. An existing
// file's permission bits are kept; the temporary file has only its owner's
// read and write bits until it is complete. The destination's folder must
// exist.
//
// A writer killed before the rename leaves its temporary file behind
// (".<name>.tmp-<pid>-<n>"). Each write first removes the destination's own
// leftovers: those whose process is gone or that are older than a minute.
// No other name in the folder is touched.
base::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                   const AtomicWriteOptions& options = {});

// Removes from `folder` the temporary files of every target that writers
// killed before their rename left there, by the same rule (the writer's
// process is gone, or the file is older than a minute), so that a folder
// whose files are not written again does not keep them for ever. No other
// name is touched, nothing below the folder either; a failure leaves a
// leftover in place. Answers how many went.
std::size_t remove_leftover_temporary_files(const std::filesystem::path& folder);

}  // namespace platform
