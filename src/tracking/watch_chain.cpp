/*
 * Finds how much of a folder's path exists, then watches each missing folder as it appears,
 * without recursion except for the target itself. find_watch_chain splits the path into an
 * existing root and a top-down list of missing folders. FolderChainFollower walks that list with
 * an index in catch_up, holding the shared watcher only weakly. When the target's own watch takes,
 * catch_up reports the files already inside it as one Created event.
 */
#include "tracking/watch_chain.hpp"

#include "platform/file_status.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "tracking/diagnostics.hpp"

namespace tracking::watch_chain {
namespace {

namespace fs = std::filesystem;
using base::path::display;
using tracking::diagnostics::backend_trace_lazy;
using tracking::diagnostics::kTagWatcher;

// A status that cannot be read counts as no folder.
bool is_folder(const fs::path& path) {
  const auto status = platform::file_status(path);
  return status.ok() && status->is_directory();
}

// Every regular file below `folder`, symbolic links not followed.
std::vector<platform::WatchEvent> existing_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Subfolders denied by permission are skipped; any other error ends the walk and keeps the files
  // found so far.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  // No files gives no event at all, not an empty Created one.
  if (files.empty()) return {};
  std::vector<platform::WatchEvent> events;
  events.push_back(platform::WatchEvent{platform::WatchEventKind::Created, std::move(files)});
  return events;
}

}  // namespace

WatchChain find_watch_chain(const fs::path& folder) {
  WatchChain chain{folder, {}};
  for (std::optional<fs::path> candidate = folder; candidate;
       candidate = base::path::parent(*candidate)) {
    if (is_folder(*candidate)) {
      chain.root = *candidate;
      return chain;
    }
    // Inserting at the front keeps the list top-down: for /a/b/c with only /a existing, missing
    // becomes [/a/b, /a/b/c] and root becomes /a.
    chain.missing.insert(chain.missing.begin(), *candidate);
  }
  // Nothing exists: root stays the folder itself and missing is emptied, so root_recursion asks
  // for a recursive watch.
  chain.missing.clear();
  return chain;
}

const char* event_kind_name(platform::WatchEventKind kind) {
  switch (kind) {
    case platform::WatchEventKind::Created:
      return "Created";
    case platform::WatchEventKind::Modified:
      return "Modified";
    case platform::WatchEventKind::Removed:
      return "Removed";
    case platform::WatchEventKind::Renamed:
      return "Renamed";
    case platform::WatchEventKind::Rescan:
      return "Rescan";
  }
  return "Unknown";
}

FolderChainFollower::FolderChainFollower(std::weak_ptr<platform::FileWatcher> watcher,
                                         fs::path folder, std::vector<fs::path> missing)
    : watcher_(std::move(watcher)), folder_(std::move(folder)), missing_(std::move(missing)) {}

std::vector<platform::WatchEvent> FolderChainFollower::catch_up() {
  if (done()) return {};
  // With the watcher gone, nothing is watched and next_ does not move.
  std::shared_ptr<platform::FileWatcher> watcher = watcher_.lock();
  if (!watcher) return {};
  std::vector<platform::WatchEvent> found;
  while (next_ < missing_.size()) {
    const fs::path& next = missing_[next_];
    // Stops at the first folder still absent; the next call resumes at the same index.
    if (!is_folder(next)) break;
    const bool last = next_ + 1 == missing_.size();
    base::Status watching = watcher->watch(
        next, last ? platform::Recursion::Recursive : platform::Recursion::NonRecursive);
    if (!watching.ok()) {
      // Gone again before the watch took; a later event retries.
      backend_trace_lazy(kTagWatcher, [&] {
        return fmt::format("cannot watch {} yet: {:#}", display(next), watching.error());
      });
      break;
    }
    backend_trace_lazy(kTagWatcher, [&] {
      return last
                 ? fmt::format("watching {} now that it exists", display(next))
                 : fmt::format("watching {} while waiting for {}", display(next), display(folder_));
    });
    // Advances only after a watch took, so a failed watch is retried on a later call.
    ++next_;
    // Only the last entry, the target folder, is scanned for existing files.
    if (last) found = existing_files(next);
  }
  return found;
}

}  // namespace tracking::watch_chain
