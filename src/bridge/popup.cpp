#include "bridge/popup.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace bridge::popup {

std::chrono::nanoseconds duration_from_seconds(float seconds) {
  using std::chrono::nanoseconds;
  // fmax drops a NaN in favour of the floor.
  const double value = static_cast<double>(std::fmax(seconds, 0.01f));
  constexpr double kMaxWholeSeconds = 9223372036.0;  // floor(INT64_MAX / 1e9)
  if (!(value < kMaxWholeSeconds)) return nanoseconds::max();
  const double whole = std::floor(value);
  // A float's fraction has at most 24 significant bits and 1e9 is 2^9 times a
  // 21-bit odd number, so this product is exact in double precision and the
  // rounding below sees the exact nanosecond value.
  const double fraction_ns = (value - whole) * 1e9;
  const auto rounded_ns = static_cast<std::int64_t>(std::nearbyint(fraction_ns));
  const auto whole_s = static_cast<std::int64_t>(whole);
  std::int64_t total = 0;
  if (__builtin_mul_overflow(whole_s, std::int64_t{1000000000}, &total) ||
      __builtin_add_overflow(total, rounded_ns, &total)) {
    return nanoseconds::max();
  }
  return nanoseconds(total);
}

}  // namespace bridge::popup
