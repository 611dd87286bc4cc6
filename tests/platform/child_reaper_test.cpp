/*
 * Tests ChildProcess::release_to_reaper. A spawned child handed to the reaper must be collected
 * after it exits without the test waiting on it, and it must still be running right after release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace platform {
namespace {

// Sends the child's stdout to the null device so it prints nothing into the test output.
Command command(std::string program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.stdout_mode = Stdio::Null;
  return c;
}

// "Z" in /proc/{pid}/stat while the child waits to be reaped; gone after.
bool is_zombie_or_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  return stat.good();
}

TEST(ChildReaper, ReleasedChildIsReapedWithoutWaiting) {
  auto child = ChildProcess::spawn(command("true", {}));
  ASSERT_TRUE(child.ok());
  const pid_t pid = child->id();
  std::move(*child).release_to_reaper();
  // Polls every 10 ms for up to 5 s until the process entry disappears, which happens only once
  // the exited child has been reaped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (is_zombie_or_running(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(is_zombie_or_running(pid));
}

TEST(ChildReaper, ReleasedChildKeepsRunning) {
  auto child = ChildProcess::spawn(command("sleep", {"0.3"}));
  ASSERT_TRUE(child.ok());
  const pid_t pid = child->id();
  std::move(*child).release_to_reaper();
  // Not killed with its owner.
  EXPECT_TRUE(is_zombie_or_running(pid));
}

}  // namespace
}  // namespace platform
