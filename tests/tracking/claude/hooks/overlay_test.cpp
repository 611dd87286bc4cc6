/*
 * Checks that RefreshHintQueue holds at most kMaxRefreshHints paths, drops the oldest when more
 * arrive, counts every drop, and empties on take() while its drop count stays.
 */
#include "tracking/claude/hooks/overlay.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using tracking::claude::hooks::kMaxRefreshHints;
using tracking::claude::hooks::RefreshHintQueue;

TEST(RefreshHintQueue, KeepsTheLatestHintsAndCountsTheDropped) {
  RefreshHintQueue queue;
  // Pushing 76 past the bound drops the first 76 paths, t0 to t75, so the first one taken is t76.
  const std::size_t posted = kMaxRefreshHints + 76;
  for (std::size_t n = 0; n < posted; ++n) queue.push(fmt::format("/p/t{}.jsonl", n));
  EXPECT_EQ(queue.size(), kMaxRefreshHints);
  EXPECT_EQ(queue.dropped(), 76u);

  const std::vector<fs::path> taken = queue.take();
  ASSERT_EQ(taken.size(), kMaxRefreshHints);
  // The oldest went; the rest keep their order.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i], fs::path(fmt::format("/p/t{}.jsonl", i + 76)));
  }
  EXPECT_TRUE(queue.take().empty());
  // The count outlives the hints it counted.
  queue.push("/p/again.jsonl");
  EXPECT_EQ(queue.dropped(), 76u);
  EXPECT_EQ(queue.take(), std::vector<fs::path>{"/p/again.jsonl"});
}

}  // namespace
