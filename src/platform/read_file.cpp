#include "platform/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

base::Result<std::string> read_whole_file(const std::filesystem::path& path, FinalLink links) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (links == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return base::Error::system(errno);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::Error::system(err);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace platform
