#include "tracking/claude/config_dir.hpp"

#include <cstdlib>

#include "base/path.hpp"
#include "base/text.hpp"

namespace tracking::claude {

namespace fs = std::filesystem;

base::Result<fs::path> config_dir_from_environment() {
  // A relative value would name a different folder for every working
  // folder the program is started in; the home folder is the steadier guess.
  if (const char* value = std::getenv(kConfigDirVariable);
      value != nullptr && base::text::is_valid_utf8(value) && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return base::Error("environment variable not found").context("HOME is not set");
  }
  if (!base::text::is_valid_utf8(home)) {
    return base::Error("environment variable was not valid unicode").context("HOME is not set");
  }
  return base::path::join(fs::path(home), ".claude");
}

}  // namespace tracking::claude
