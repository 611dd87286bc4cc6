#pragma once

// Float helpers for the particle simulations. They pin down what happens to
// NaN and to values out of range, so that every machine computes the same
// particles and no conversion is undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>

namespace bridge::numeric {

// Truncates toward zero and saturates at the type's bounds; NaN gives 0.
inline std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Truncates toward zero and saturates at the type's bounds; NaN gives 0.
inline std::int32_t saturating_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Clamps into [lo, hi] (lo <= hi). A NaN value stays NaN: the caller's next
// "at least" or "at most" (std::fmax / std::fmin) decides what it turns into.
inline float clamp_or_nan(float value, float lo, float hi) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

}  // namespace bridge::numeric
