#include "storage/fallback.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/directory.hpp"
#include "platform/file_status.hpp"

namespace storage::fallback {

namespace fs = std::filesystem;

base::Result<fs::path> private_folder_in(const fs::path& temp_root) {
  const std::uint32_t uid = platform::effective_user_id();
  const fs::path folder = temp_root / fmt::format("pelorin-raduvuror-{}", uid);
  const std::string context = fmt::format("preparing private temporary folder {}", folder.string());
  if (auto created = platform::create_directory(folder, 0700); !created.ok()) {
    return std::move(created).error().context(context);
  }
  // Checked through a descriptor opened without following links, so what is
  // checked is what the path names now.
  auto opened = platform::Directory::open(folder, platform::FinalLink::Refuse);
  if (!opened.ok()) return std::move(opened).error().context(context);
  auto status = opened->status();
  if (!status.ok()) return std::move(status).error().context(context);
  const platform::FileStatus& info = *status;
  if (info.owner != uid) {
    return base::Error(fmt::format("the folder belongs to user {}", info.owner),
                       std::make_error_code(std::errc::permission_denied))
        .context(context);
  }
  if ((info.permissions & 077) != 0) {
    return base::Error(
               fmt::format("the folder is open to other users (mode {:o})", info.permissions),
               std::make_error_code(std::errc::permission_denied))
        .context(context);
  }
  return folder;
}

base::Result<fs::path> private_folder() {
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
