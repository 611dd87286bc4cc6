#pragma once

// Float helpers whose NaN behaviour is part of their contract. The trees must
// come out the same on every machine and must never carry a NaN into counts,
// indices or draw depths, so every clamp here says what it does with one.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace domain::visual::numeric {

// The comparisons below are written out instead of calling fmin and fmax:
// those are library calls on this target and sit in the per-frame loops.

// "At least lo": a NaN x gives lo. (A NaN bound comes back as NaN; bounds
// are meant to be numbers.)
inline float at_least(float x, float lo) { return x >= lo ? x : lo; }
// "At most hi": a NaN x gives hi.
inline float at_most(float x, float hi) { return x <= hi ? x : hi; }

// x clamped to [lo, hi]; NaN gives lo. Bounds that cross give hi (never UB,
// unlike std::clamp).
inline float clamp_or_low(float x, float lo, float hi) { return at_most(at_least(x, lo), hi); }

// Smoothstep on [0, 1]: x^2 (3 - 2x).
inline float smooth01(float x) { return x * x * (3.0f - 2.0f * x); }

// Float to unsigned 32-bit: saturates at both ends, NaN gives 0.
inline std::uint32_t saturating_u32(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}
inline std::uint32_t saturating_u32(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

// Float to signed 32-bit: saturates at both ends, NaN gives 0.
inline std::int32_t saturating_i32(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

inline std::uint32_t float_bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// A strict weak order on floats for sorting: numbers by value (-0 equals +0),
// every NaN after every number and equal to the other NaNs.
inline bool float_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace domain::visual::numeric
