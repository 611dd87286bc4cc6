#include "platform/rename_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

base::Status rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return base::ok();
  }
  const int error = errno;
  // File systems without the flag: a hard link fails on an existing name as
  // well, and the old name goes only once the new one is in place.
  if (error != EINVAL && error != ENOSYS) return base::Error::system(error);
  if (::link(from.c_str(), to.c_str()) != 0) return base::Error::system(errno);
  if (::unlink(from.c_str()) != 0) return base::Error::system(errno);
  return base::ok();
}

}  // namespace platform
