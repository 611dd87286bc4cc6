/*
 * Closes owned descriptors on reset. Pushes whole buffers through write(), looping on short and
 * interrupted writes.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

void UniqueFd::reset(int fd) {
  // A negative value means empty, so resetting an empty holder closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return base::ok();
}

}  // namespace platform
