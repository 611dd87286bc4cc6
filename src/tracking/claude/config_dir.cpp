#include "tracking/claude/config_dir.hpp"

#include "base/environment.hpp"
#include "base/path.hpp"

namespace tracking::claude {

namespace fs = std::filesystem;

base::Result<fs::path> config_dir_from_environment() {
  // A relative value would name a different folder for every working
  // folder the program is started in; the home folder is the steadier guess.
  if (auto value = base::utf8_env(kConfigDirVariable); value && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  return base::path::join(fs::path(TRY(base::home_from_env())), ".claude");
}

}  // namespace tracking::claude
