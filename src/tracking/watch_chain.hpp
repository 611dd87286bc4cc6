#pragma once

// Waiting for a folder that does not exist yet, without watching more than
// needed: its nearest existing ancestor is watched alone, then each folder of
// the chain down to it as it appears, each without recursion, and the folder
// itself recursively once it exists. Watching a whole home folder
// recursively would use up the system's file watches (or, when polling,
// rescan every file of the home at each interval). Both agents' watchers
// wait for their folders this way.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_watcher.hpp"

namespace tracking::watch_chain {

struct WatchChain {
  // The folder itself when it exists, else its nearest existing ancestor;
  // the folder itself when no ancestor exists either.
  std::filesystem::path root;
  // The folders below `root` down to the folder, top-down; empty when the
  // folder exists (or nothing does).
  std::vector<std::filesystem::path> missing;

  // Recursive only when the root is the folder itself.
  platform::Recursion root_recursion() const {
    return missing.empty() ? platform::Recursion::Recursive : platform::Recursion::NonRecursive;
  }
};

WatchChain find_watch_chain(const std::filesystem::path& folder);

// The name of an event kind in trace lines.
const char* event_kind_name(platform::WatchEventKind kind);

// Walks down the chain as its folders appear. Call catch_up after every
// event that names the folder, one of its ancestors, or nothing at all; it
// answers a Created event for the files already inside the folder once it
// is watched (written before the watch took, they would go unseen).
class FolderChainFollower {
 public:
  FolderChainFollower(std::weak_ptr<platform::FileWatcher> watcher, std::filesystem::path folder,
                      std::vector<std::filesystem::path> missing);

  std::vector<platform::WatchEvent> catch_up();
  bool done() const { return next_ >= missing_.size(); }

 private:
  std::weak_ptr<platform::FileWatcher> watcher_;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> missing_;  // top-down, ending with the folder
  std::size_t next_ = 0;
};

}  // namespace tracking::watch_chain
