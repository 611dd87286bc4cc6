#include "storage/fallback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace storage::fallback {

namespace fs = std::filesystem;

namespace {

// Checked through a descriptor opened without following links, so what is
// checked is what the path names now.
base::Status check_private(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Error::system(errno);
  struct stat info {};
  const int rc = ::fstat(fd, &info);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return base::Error::system(err);
  if (info.st_uid != ::geteuid()) {
    return base::Error(fmt::format("the folder belongs to user {}", info.st_uid),
                       std::make_error_code(std::errc::permission_denied));
  }
  if ((info.st_mode & 077) != 0) {
    return base::Error(
        fmt::format("the folder is open to other users (mode {:o})", info.st_mode & 07777),
        std::make_error_code(std::errc::permission_denied));
  }
  return base::ok();
}

base::Result<fs::path> make_private(const fs::path& folder, std::string_view kind) {
  const std::string context = fmt::format("preparing private {} folder {}", kind, folder.string());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Error::system(errno).context(context);
  }
  if (auto checked = check_private(folder); !checked.ok()) {
    return std::move(checked).error().context(context);
  }
  return folder;
}

// XDG_RUNTIME_DIR when the session set it up as the base directory rules ask
// (absolute, this user's, closed to everyone else). It is the same for every
// terminal of the session, where TMPDIR may differ between them.
std::optional<fs::path> session_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr) return std::nullopt;
  fs::path dir(value);
  if (!dir.is_absolute() || !check_private(dir).ok()) return std::nullopt;
  return dir;
}

}  // namespace

base::Result<fs::path> private_folder_in(const fs::path& temp_root) {
  return make_private(temp_root / fmt::format("pelorin-raduvuror-{}", ::geteuid()), "temporary");
}

base::Result<fs::path> runtime_folder_in(const fs::path& runtime_dir) {
  return make_private(runtime_dir / "pelorin-raduvuror", "runtime");
}

base::Result<fs::path> private_folder() {
  if (auto runtime = session_runtime_dir()) return runtime_folder_in(*runtime);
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
