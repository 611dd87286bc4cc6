/*
 * Thin wrappers for scanners. Each platform call's failure becomes an empty optional, and the
 * error detail is dropped.
 */
#include "platform/directory_walk.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/directory.hpp"

namespace platform {

std::optional<FileMetadata> file_metadata(const std::filesystem::path& path) {
  auto status = file_status(path, FinalLink::Follow);
  // Only kind, modification time and size are kept; the identity, owner and permission fields of
  // the FileStatus are dropped.
  if (!status) return std::nullopt;
  FileMetadata metadata;
  metadata.kind = status->kind;
  metadata.modified = status->modified;
  metadata.size = status->size;
  return metadata;
}

std::optional<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder) {
  auto directory = Directory::open(folder, FinalLink::Follow);
  if (!directory) return std::nullopt;
  std::vector<std::string> names;
  while (const auto name = directory->next_name()) names.emplace_back(*name);
  return names;
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // realpath with a null buffer allocates its result with malloc, so the unique_ptr frees it with
  // std::free on every return path.
  const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr),
                                                        &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace platform
