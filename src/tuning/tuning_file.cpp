#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_status.hpp"
#include "platform/read_file.hpp"
#include "tuning/document.hpp"
#include "tuning/tuning.hpp"

namespace tuning {
namespace {

namespace fs = std::filesystem;

using base::path::display;

base::Status create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return base::ok();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    return base::Error(ec.message(), ec)
        .context(fmt::format("creating tuning directory {}", display(parent)));
  }
  return base::ok();
}

}  // namespace

base::Result<fs::path> default_tuning_path() {
  const char* value = std::getenv("PELORIN_RADUVUROR_TUNING_PATH");
  if (value != nullptr && base::text::is_valid_utf8(value)) return fs::path(value);
  auto folder = paths::app_data_dir();
  if (!folder.ok()) return std::move(folder).error();
  return base::path::join(*folder, "render-tuning.toml");
}

bool is_not_found_error(const base::Error& error) {
  for (const base::Error::Frame& frame : error.frames()) {
    if (frame.code == std::errc::no_such_file_or_directory) return true;
  }
  return false;
}

base::Result<AppTuning> AppTuning::load(const fs::path& path) {
  // Opened without waiting and only as a regular file: a pipe in its place
  // fails at once instead of stopping the start or the reload thread.
  auto text =
      platform::read_whole_text_file(path, platform::FinalLink::Follow, kMaxTuningFileBytes);
  if (!text.ok()) {
    return std::move(text).error().context(fmt::format("reading tuning file {}", display(path)));
  }
  return read_tuning_document(*text).context(fmt::format("parsing tuning file {}", display(path)));
}

base::Result<AppTuning> AppTuning::load_or_create(const fs::path& path) {
  // Only a file that is really absent gets the template: any other trouble
  // seeing it (a permission, a passing I/O error) must not cost the user's
  // tuning, and the load below reports it.
  if (auto status = platform::file_status(path); !status.ok() && status.error().is_not_found()) {
    TRY_STATUS(save_commented_template(path));
  }
  return load(path);
}

base::Result<AppTuning> AppTuning::load_or_default_if_missing(const fs::path& path) {
  auto loaded = load(path);
  if (loaded.ok() || !is_not_found_error(loaded.error())) return loaded;
  return AppTuning{};
}

base::Status AppTuning::save_pretty(const fs::path& path) const {
  TRY_STATUS(create_parent(path));
  // The values go into the file as it stands, so its comments (the
  // template's or the user's) stay; a file that cannot be read gives way to
  // the template.
  auto existing =
      platform::read_whole_text_file(path, platform::FinalLink::Follow, kMaxTuningFileBytes);
  const std::string text = update_tuning_document(
      existing.ok() ? std::string_view(*existing) : commented_template(), *this);
  return platform::write_file_atomically(path, text)
      .context(fmt::format("writing tuning file {}", display(path)));
}

base::Status AppTuning::save_commented_template(const fs::path& path) {
  TRY_STATUS(create_parent(path));
  return platform::write_file_atomically(path, commented_template())
      .context(fmt::format("writing tuning template {}", display(path)));
}

}  // namespace tuning
