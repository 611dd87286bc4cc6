#include "paths.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/path.hpp"

namespace paths {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "pelorin-raduvuror";
constexpr const char* kOldFolder = "Library/Application Support/pelorin-raduvuror";

// The folder the base directory rules name. The home folder is only needed
// when XDG_DATA_HOME does not name the place.
base::Result<fs::path> xdg_data_dir(const base::Result<std::string>& home) {
  // A relative XDG_DATA_HOME is invalid by the base directory rules and ignored.
  if (auto xdg = base::utf8_env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return base::path::join(*xdg, kFolderName);
  }
  if (!home.ok()) return home.error();
  return base::path::join(base::path::join(*home, ".local/share"), kFolderName);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool anything_at(const fs::path& path) {
  std::error_code ec;
  // Anything at the path, even a dangling link or one we may not look into,
  // means the user made a choice there: only a plain absence lets the old
  // folder win.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

void announce_old_folder(const fs::path& old_folder, const fs::path& new_folder) {
  static std::atomic<bool> announced{false};
  if (announced.exchange(true)) return;
  std::fputs(fmt::format("lumivale keeps its files in {} because {} does not exist; nothing was "
                         "moved\n",
                         base::path::display(old_folder), base::path::display(new_folder))
                 .c_str(),
             stderr);
}

}  // namespace

base::Result<fs::path> app_data_dir() {
  if (auto dir = base::utf8_env("PELORIN_RADUVUROR_DATA_DIR")) return fs::path(*dir);
  const base::Result<std::string> home = base::home_from_env();
  fs::path folder = TRY(xdg_data_dir(home));
  // Users of earlier versions keep their trees, state and tuning where they are.
  if (home.ok()) {
    const fs::path old_folder = base::path::join(*home, kOldFolder);
    if (!anything_at(folder) && is_folder(old_folder)) {
      announce_old_folder(old_folder, folder);
      return old_folder;
    }
  }
  return folder;
}

base::Result<fs::path> claude_state_dir() {
  if (auto dir = base::utf8_env("PELORIN_RADUVUROR_CLAUDE_STATE_DIR")) {
    return fs::path(*dir);
  }
  auto data = app_data_dir();
  if (!data.ok()) return std::move(data).error();
  return base::path::join(*data, "claude-state");
}

}  // namespace paths
