/*
 * Reads a whole regular file into memory. open_regular_file supplies the descriptor and its
 * status. A recorded size over the limit is refused before any read. read_to_end then appends 64
 * KiB chunks and checks the limit again for each chunk. read_whole_file drops the status, and
 * read_whole_text_file adds a UTF-8 check.
 */
#include "platform/read_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"

namespace platform {
namespace {

// Reads to the end, refusing the file once it holds more than `max_bytes`
// (it may have grown since its size was taken).
base::Status read_to_end(int fd, std::uint64_t max_bytes, std::string& text) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    if (got == 0) return base::ok();
    // The chunk is compared with the room left rather than with text.size() + got. text never
    // exceeds max_bytes, so the subtraction cannot wrap, and nothing overflows when max_bytes is
    // kNoSizeLimit.
    if (static_cast<std::uint64_t>(got) > max_bytes - text.size()) {
      return file_too_large_error(max_bytes);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

base::Result<FileContents> read_whole_file_with_status(const std::filesystem::path& path,
                                                       FinalLink links, std::uint64_t max_bytes) {
  OpenRegularFile file = TRY(open_regular_file(path, links));
  if (file.status.size > max_bytes) return file_too_large_error(max_bytes);
  FileContents contents;
  contents.status = file.status;
  // The reservation is only a hint. An empty file reserves nothing, and sizes of 4 GiB or more are
  // skipped so the cast to size_t cannot truncate where size_t is 32 bits.
  if (file.status.size > 0 && file.status.size < (std::uint64_t{1} << 32)) {
    contents.bytes.reserve(static_cast<std::size_t>(file.status.size));
  }
  TRY_STATUS(read_to_end(file.fd.get(), max_bytes, contents.bytes));
  return contents;
}

base::Result<std::string> read_whole_file(const std::filesystem::path& path, FinalLink links,
                                          std::uint64_t max_bytes) {
  FileContents contents = TRY(read_whole_file_with_status(path, links, max_bytes));
  return std::move(contents.bytes);
}

base::Result<std::string> read_whole_text_file(const std::filesystem::path& path, FinalLink links,
                                               std::uint64_t max_bytes) {
  std::string text = TRY(read_whole_file(path, links, max_bytes));
  if (!base::text::is_valid_utf8(text)) {
    return base::Error("stream did not contain valid UTF-8",
                       std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return text;
}

}  // namespace platform
