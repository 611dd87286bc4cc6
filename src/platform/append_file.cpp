/*
 * Builds a chain of folders one component at a time, and appends bytes to a log file through a
 * descriptor opened and closed within each call. Each failure comes back as a base error that
 * names what was being done.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/directory.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

base::Status create_directories(const std::filesystem::path& path, unsigned mode) {
  std::filesystem::path built;
  for (const std::filesystem::path& part : path) {
    built /= part;
    // Iterating "/a/b/" yields "/", "a", "b" and a trailing empty part. The root and the empty
    // part are only joined onto `built`, never made.
    if (part == "/" || part.empty()) continue;
    auto made = create_directory(built, mode);
    if (!made.ok())
      return std::move(made).error().context(fmt::format("creating {}", built.string()));
    // create_directory answered false, meaning something already has the name, so stat decides
    // whether it is a usable folder.
    if (!made.value()) {
      struct stat info {};
      if (::stat(built.c_str(), &info) != 0) {
        return base::Error::from_errno(fmt::format("creating {}", built.string()));
      }
      if (!S_ISDIR(info.st_mode)) {
        return base::Error::from_errno(fmt::format("creating {}", built.string()), ENOTDIR);
      }
    }
  }
  return {};
}

base::Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string context = fmt::format("appending to {}", path.string());
  // O_NONBLOCK keeps the open from hanging on a pipe with no reader; the fstat check below then
  // refuses such a file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return base::Error::from_errno(context);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::Error::from_errno(context);
  if (!S_ISREG(info.st_mode)) return base::Error("not a regular file").context(context);
  auto written = write_all(fd.get(), bytes);
  if (!written.ok()) return std::move(written).error().context(context);
  return {};
}

}  // namespace platform
