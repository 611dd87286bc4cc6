/*
 * Maps LinkPolicy onto the platform layer's link handling for existence checks, whole-file reads
 * and atomic replacement.
 */
#include "storage/file_access.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/file_status.hpp"
#include "platform/read_file.hpp"

namespace storage::file_access {

namespace fs = std::filesystem;

namespace {

platform::FinalLink final_link(LinkPolicy links) {
  return links == LinkPolicy::Refuse ? platform::FinalLink::Refuse : platform::FinalLink::Follow;
}

}  // namespace

bool exists(const fs::path& path, LinkPolicy links) {
  // Any status failure, permission denied included, answers false, so a file that cannot be
  // reached looks absent.
  return platform::file_status(path, final_link(links)).ok();
}

base::Result<std::string> read_text(const fs::path& path, LinkPolicy links) {
  return platform::read_whole_text_file(path, final_link(links));
}

base::Status create_parent_folder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name has an empty parent, and there is nothing to create.
  if (parent.empty()) return base::ok();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return base::Error(ec.message(), ec);
  return base::ok();
}

base::Status replace(const fs::path& path, std::string_view contents, LinkPolicy links,
                     unsigned new_file_mode) {
  // The link check happens before the write; with Follow nothing is checked, and the atomic write
  // follows whatever the path names.
  if (links == LinkPolicy::Refuse) {
    const auto status = platform::file_status(path, platform::FinalLink::Refuse);
    if (status.ok() && status->kind == platform::FileKind::SymbolicLink) {
      return base::Error("refusing to write through a symbolic link",
                         std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
  }
  platform::AtomicWriteOptions options;
  // Only applies when the file is new; the umask still narrows it.
  options.new_file_mode = new_file_mode;
  return platform::write_file_atomically(path, contents, options);
}

}  // namespace storage::file_access
