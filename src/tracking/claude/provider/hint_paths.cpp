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
  const std::string& raw = path.native();
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t slash = raw.find('/', start);
    if (slash == std::string::npos) {
      pieces.emplace_back(raw.data() + start, raw.size() - start);
      break;
    }
    pieces.emplace_back(raw.data() + start, slash - start);
    start = slash + 1;
  }
  const bool absolute = !raw.empty() && raw.front() == '/';

  // Inside the projects folder's own spelling, doubled separators and "."
  // are only spelling; below it they are refused.
  const std::vector<std::string_view> prefix = base::path::components(projects_dir.native());
  if (prefix.empty() || (prefix.front() == "/") != absolute) return false;
  std::size_t next = absolute ? 1 : 0;
  for (std::string_view component : prefix) {
    if (component == "/" || component == ".") continue;
    while (next < pieces.size() && (pieces[next].empty() || pieces[next] == ".")) ++next;
    if (next >= pieces.size() || pieces[next] != component) return false;
    ++next;
  }
  if (next >= pieces.size()) return false;
  for (std::size_t i = next; i < pieces.size(); ++i) {
    if (pieces[i].empty() || pieces[i] == "." || pieces[i] == "..") return false;
  }
  return true;
}

}  // namespace tracking::claude
