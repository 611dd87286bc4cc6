#pragma once

// Rules for the transcript paths that reach the Claude provider as refresh
// hints. Hints come from the projects watcher and from hook requests, which
// any local process can send, so a hint is only believed when it names a
// plain path below the projects folder.

#include <filesystem>
#include <vector>

namespace tracking::claude {

// The first occurrence of each path (byte-equal), in input order.
std::vector<std::filesystem::path> dedupe_paths(std::vector<std::filesystem::path> paths);

// True when `path` lies strictly below `projects_dir` (component-wise) and
// none of its components below it is empty, "." or "..".
bool is_hint_below_projects_dir(const std::filesystem::path& projects_dir,
                                const std::filesystem::path& path);

}  // namespace tracking::claude
