#include "storage/fallback.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/directory.hpp"
#include "platform/file_status.hpp"
#include "platform/user_identity.hpp"

namespace storage::fallback {

namespace fs = std::filesystem;

namespace {

// Checked through a descriptor opened without following links, so what is
// checked is what the path names now.
base::Status check_private(const fs::path& folder) {
  auto opened = platform::Directory::open(folder, platform::FinalLink::Refuse);
  if (!opened.ok()) return std::move(opened).error();
  auto status = opened->status();
  if (!status.ok()) return std::move(status).error();
  const platform::FileStatus& info = *status;
  if (info.owner != platform::effective_user_id()) {
    return base::Error(fmt::format("the folder belongs to user {}", info.owner),
                       std::make_error_code(std::errc::permission_denied));
  }
  if ((info.permissions & 077) != 0) {
    return base::Error(
        fmt::format("the folder is open to other users (mode {:o})", info.permissions),
        std::make_error_code(std::errc::permission_denied));
  }
  return base::ok();
}

base::Result<fs::path> make_private(const fs::path& folder, std::string_view kind) {
  const std::string context = fmt::format("preparing private {} folder {}", kind, folder.string());
  if (auto created = platform::create_directory(folder, 0700); !created.ok()) {
    return std::move(created).error().context(context);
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
  return make_private(
      temp_root / fmt::format("pelorin-raduvuror-{}", platform::effective_user_id()), "temporary");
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
