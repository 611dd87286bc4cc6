#include "platform/directory_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform {

std::optional<FileMetadata> file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileMetadata metadata;
  metadata.kind = S_ISREG(info.st_mode)   ? FileKind::Regular
                  : S_ISDIR(info.st_mode) ? FileKind::Directory
                                          : FileKind::Other;
  metadata.modified = FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                               static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  return metadata;
}

std::optional<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr),
                                                        &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace platform
