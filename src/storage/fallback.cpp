#include "storage/fallback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace storage::fallback {

namespace fs = std::filesystem;

base::Result<fs::path> private_folder_in(const fs::path& temp_root) {
  const uid_t uid = ::geteuid();
  const fs::path folder = temp_root / fmt::format("pelorin-raduvuror-{}", uid);
  const std::string context = fmt::format("preparing private temporary folder {}", folder.string());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Error::system(errno).context(context);
  }
  // Checked through a descriptor opened without following links, so what is
  // checked is what the path names now.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Error::system(errno).context(context);
  struct stat info {};
  const int rc = ::fstat(fd, &info);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return base::Error::system(err).context(context);
  if (info.st_uid != uid) {
    return base::Error(fmt::format("the folder belongs to user {}", info.st_uid),
                       std::make_error_code(std::errc::permission_denied))
        .context(context);
  }
  if ((info.st_mode & 077) != 0) {
    return base::Error(
               fmt::format("the folder is open to other users (mode {:o})", info.st_mode & 07777),
               std::make_error_code(std::errc::permission_denied))
        .context(context);
  }
  return folder;
}

base::Result<fs::path> private_folder() {
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  if (ec) root = "/tmp";
  return private_folder_in(root);
}

base::Result<fs::path> fallback_path(std::string_view name) {
  fs::path folder = TRY(private_folder());
  return folder / fs::path(std::string(name));
}

}  // namespace storage::fallback
