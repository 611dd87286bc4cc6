#include "platform/rename_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/rename_file_internal.hpp"

namespace platform {

base::Status link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to,
                              int (*unlink_from)(const char*)) {
  // A hard link fails on an existing name as well, and the old name goes
  // only once the new one is in place.
  if (::link(from.c_str(), to.c_str()) != 0) return base::Error::system(errno);
  if (unlink_from(from.c_str()) != 0) {
    const int error = errno;
    // Nothing may change on failure: the new name goes again.
    ::unlink(to.c_str());
    return base::Error::system(error);
  }
  return base::ok();
}

base::Status rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return base::ok();
  }
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return base::Error::system(error);
  return link_then_unlink(from, to);
}

}  // namespace platform
