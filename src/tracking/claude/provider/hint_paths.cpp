#include "tracking/claude/provider/hint_paths.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/path.hpp"

namespace tracking::claude {

namespace fs = std::filesystem;

std::vector<fs::path> dedupe_paths(std::vector<fs::path> paths) {
  if (paths.size() < 2) return paths;
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  std::vector<fs::path> kept;
  kept.reserve(paths.size());
  for (fs::path& path : paths) {
    // The views point into `paths`, whose elements are not touched until the
    // loop is over: kept paths are copies.
    if (seen.insert(std::string_view(path.native())).second) kept.push_back(path);
  }
  return kept;
}

bool is_hint_below_projects_dir(const fs::path& projects_dir, const fs::path& path) {
  return base::path::is_plain_path_below(projects_dir, path);
}

}  // namespace tracking::claude
