#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "platform/file_status_internal.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

base::Result<UniqueFd> open_for_reading(const std::filesystem::path& path, FinalLink links) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (links == FinalLink::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return base::Error::system(errno);
  return fd;
}

base::Status read_to_end(int fd, std::string& text) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    if (got == 0) return base::ok();
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

base::Result<std::string> read_whole_file(const std::filesystem::path& path, FinalLink links) {
  const UniqueFd fd = TRY(open_for_reading(path, links));
  std::string text;
  TRY_STATUS(read_to_end(fd.get(), text));
  return text;
}

base::Result<std::string> read_whole_text_file(const std::filesystem::path& path, FinalLink links) {
  std::string text = TRY(read_whole_file(path, links));
  if (!base::text::is_valid_utf8(text)) {
    return base::Error("stream did not contain valid UTF-8",
                       std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return text;
}

base::Result<FileContents> read_whole_file_with_status(const std::filesystem::path& path,
                                                       FinalLink links) {
  const UniqueFd fd = TRY(open_for_reading(path, links));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::Error::system(errno);
  FileContents contents;
  contents.status = status_from_stat(info);
  if (contents.status.is_directory()) return base::Error::system(EISDIR);
  TRY_STATUS(read_to_end(fd.get(), contents.bytes));
  return contents;
}

}  // namespace platform
