/*
 * Checks duration_from_seconds, which turns float seconds into nanoseconds. Zero, negative, NaN
 * and minus infinity give the 10 ms floor, exact half nanoseconds round to even, and values past
 * the int64 nanosecond range saturate at nanoseconds::max().
 */
#include "bridge/popup.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using bridge::popup::duration_from_seconds;
using std::chrono::nanoseconds;

struct Case {
  float seconds;
  std::int64_t expected_ns;
};

TEST(DurationFromSeconds, FloorsAtTenMillisecondsAndConvertsExactly) {
  const Case cases[] = {
      {0.0f, 10000000},
      {-3.0f, 10000000},
      {std::numeric_limits<float>::quiet_NaN(), 10000000},
      {-std::numeric_limits<float>::infinity(), 10000000},
      {0.01f, 10000000},  // 0.0099999997764825820922851562 s rounds to 10 ms
      {0.5f, 500000000},
      {1.5f, 1500000000},
      {0.3f, 300000012},  // the float nearest 0.3 is 0.300000011920928955 s
      // Exact half nanoseconds go to the even value.
      {1.0009765625f, 1000976562},  // 1 + 2^-10: 976562.5 ns
      {1.0029296875f, 1002929688},  // 1 + 3 * 2^-10: 2929687.5 ns
      {12345.5f, 12345500000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_from_seconds(c.seconds), nanoseconds(c.expected_ns)) << c.seconds;
  }
}

TEST(DurationFromSeconds, SaturatesBeyondTheLargestDuration) {
  EXPECT_EQ(duration_from_seconds(std::numeric_limits<float>::infinity()), nanoseconds::max());
  EXPECT_EQ(duration_from_seconds(1.0e30f), nanoseconds::max());
  // nanoseconds::max() is about 9.22e9 s, so 2^33 s still fits, while 2^64 s, 1e30 and infinity
  // saturate.
  EXPECT_EQ(duration_from_seconds(18446744073709551616.0f), nanoseconds::max());
  // Just below the limit still converts.
  EXPECT_EQ(duration_from_seconds(8589934592.0f), nanoseconds(8589934592LL * 1000000000LL));
}

}  // namespace
