/*
 * Checks that a StopSignal's wait descriptor turns readable once raised and stays readable through
 * repeated polls and a read, so every waiter sees the stop.
 */
#include "platform/stop_signal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "platform/readiness.hpp"

namespace platform {
namespace {

// A zero timeout reports the descriptor's state right now without blocking.
bool readable_now(int fd) {
  const std::array<int, 1> fds{fd};
  std::vector<bool> ready;
  wait_until_readable(fds, std::chrono::milliseconds(0), ready);
  return ready.at(0);
}

TEST(StopSignal, ItsWaitDescriptorTurnsReadableWhenRaisedAndStaysSo) {
  auto made = StopSignal::create();
  ASSERT_TRUE(made.ok()) << made.error().chain();
  const StopSignal& signal = *made;
  EXPECT_FALSE(signal.raised());
  EXPECT_FALSE(readable_now(signal.wait_fd()));

  signal.raise();
  signal.raise();  // idempotent
  EXPECT_TRUE(signal.raised());
  // Every later wait sees it, however many look.
  EXPECT_TRUE(readable_now(signal.wait_fd()));
  EXPECT_TRUE(readable_now(signal.wait_fd()));
  std::array<char, 4> buffer{};
  // Once raised, read_unless_raised returns an empty optional instead of data, and the descriptor
  // stays readable afterwards.
  auto read = signal.read_unless_raised(signal.wait_fd(), buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(readable_now(signal.wait_fd()));
}

}  // namespace
}  // namespace platform
