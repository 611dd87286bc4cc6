#pragma once

// What the projects watcher tells the Claude provider without a lock: that
// file events are being delivered, and how many refreshes it has asked for.
// The provider skips reading the file system in a cycle only while both say
// that nothing happened since its last look.

#include <atomic>
#include <cstdint>

namespace tracking::claude {

struct ProjectsWatcherStatus {
  // Raised by one before each refresh the watcher hands to the worker.
  std::atomic<std::uint64_t> refresh_generation{0};
  // Set once the watcher runs; never cleared.
  std::atomic<bool> active{false};
};

}  // namespace tracking::claude
