#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

base::Result<RegularFileReader> RegularFileReader::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::Error::system(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::Error::system(errno);
  if (!S_ISREG(info.st_mode)) return base::Error("not a regular file");
  return RegularFileReader(std::move(fd));
}

base::Result<std::size_t> RegularFileReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return base::Error::system(errno);
  }
}

}  // namespace platform
