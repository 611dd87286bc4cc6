#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/directory.hpp"
#include "platform/file_status.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Follows a chain of symbolic links to the path that finally holds the file
// (which need not exist yet).
base::Result<fs::path> resolve_links(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return base::Error::system(errno);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    const fs::path next = TRY(read_link(current));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return base::Error::system(ELOOP);
}

constexpr std::string_view kTempMarker = ".tmp-";
// A temporary file this old is a leftover even when its process id is in
// use again (or still in use by a writer that hung).
constexpr std::chrono::seconds kLeftoverAge{60};

// The name a temporary file for `target_name` gets under `suffix`: the
// target's name is shortened where needed so that a target whose own name is
// near the system's limit can be written.
std::string temporary_name(std::string_view target_name, std::string_view suffix) {
  std::string name(target_name);
  const std::size_t room = NAME_MAX - 1 - suffix.size();
  if (name.size() > room) name.resize(room);
  return "." + name + std::string(suffix);
}

std::optional<std::int64_t> parse_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The process id in `entry` when it is a temporary name of ours
// (".<name>.tmp-<pid>-<n>"), for the target `target_name` when one is given.
std::optional<std::int64_t> leftover_process(std::string_view entry,
                                             std::optional<std::string_view> target_name) {
  const std::size_t marker = entry.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker <= 1 || entry.front() != '.') return std::nullopt;
  const std::string_view tail = entry.substr(marker + kTempMarker.size());
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> pid = parse_number(tail.substr(0, dash));
  if (!pid || !parse_number(tail.substr(dash + 1))) return std::nullopt;
  if (target_name && entry != temporary_name(*target_name, entry.substr(marker))) {
    return std::nullopt;
  }
  return pid;
}

bool older_than(const FileTime& modified, std::chrono::seconds age) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto then =
      std::chrono::seconds(modified.seconds) + std::chrono::nanoseconds(modified.nanoseconds);
  return now - then > age;
}

// Removes what writers killed between creating their temporary file and the
// rename left behind: temporary names (of `target_name` alone when given)
// whose process is gone, or that are older than kLeftoverAge. Other names are
// never touched; failures only leave a leftover in place.
std::size_t remove_leftovers(const fs::path& folder, std::optional<std::string_view> target_name) {
  auto listing = Directory::open(folder);
  if (!listing.ok()) return 0;
  std::vector<std::string> stale;
  while (const std::optional<std::string_view> entry = listing->next_name()) {
    const std::optional<std::int64_t> pid = leftover_process(*entry, target_name);
    if (!pid) continue;
    const auto status = listing->entry_status(*entry, FinalLink::Refuse);
    if (!status.ok() || !status->is_regular()) continue;
    if (process_exists(*pid) && !older_than(status->modified, kLeftoverAge)) continue;
    stale.emplace_back(*entry);
  }
  std::size_t removed = 0;
  for (const std::string& name : stale) removed += remove_file(folder / name).ok() ? 1 : 0;
  return removed;
}

class TempFile {
 public:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  base::Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return base::Error::system(errno);
    return base::ok();
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

}  // namespace

base::Status write_file_atomically(const fs::path& path, std::string_view contents,
                                   const AtomicWriteOptions& options) {
  auto resolved = resolve_links(path);
  if (!resolved.ok()) return std::move(resolved).error();
  const fs::path target = *resolved;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  const std::string target_name = target.filename().string();
  remove_leftovers(folder, std::string_view(target_name));

  static std::atomic<unsigned> counter{0};
  const std::string suffix = fmt::format("{}{}-{}", kTempMarker, ::getpid(), counter++);
  const fs::path temp_path = folder / temporary_name(target_name, suffix);
  // Over an existing file the temporary one stays private until it is
  // complete, and takes the file's own bits just before it replaces it, so
  // its contents are never more widely readable than the file's, even when
  // the writer dies half-way.
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const unsigned create_mode = replaces ? 0600u : (options.new_file_mode & 07777u);
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(create_mode));
  if (fd < 0) return base::Error::system(errno);
  TempFile temp(temp_path, fd);

  TRY_STATUS(write_all(temp.fd(), contents));
  if (::fsync(temp.fd()) != 0) return base::Error::system(errno);
  if (options.before_replace) TRY_STATUS(options.before_replace());
  // Should the bits not take, the file stays private: the safe side.
  if (replaces) ::fchmod(temp.fd(), existing.st_mode & 07777);
  TRY_STATUS(temp.close());
  if (::rename(temp_path.c_str(), target.c_str()) != 0) return base::Error::system(errno);
  temp.keep();

  // The rename itself lasts only once the folder is on disk; failing that is
  // no reason to report the write as failed.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return base::ok();
}

std::size_t remove_leftover_temporary_files(const fs::path& folder) {
  return remove_leftovers(folder, std::nullopt);
}

}  // namespace platform
