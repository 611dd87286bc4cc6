/*
 * Computes the local hour of day from a Unix time and a UTC offset. current_local_time_hours reads
 * both from the system clock and the C library, then hands them to local_time_hours.
 */
#include "app/tick/clock.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

namespace app::clock {

namespace {

constexpr long kMaxOffsetSeconds = 93599;

}  // namespace

float local_time_hours(double unix_seconds, long offset_seconds) {
  if (offset_seconds > kMaxOffsetSeconds || offset_seconds < -kMaxOffsetSeconds) offset_seconds = 0;
  double day_seconds = std::fmod(unix_seconds + static_cast<double>(offset_seconds), 86400.0);
  // fmod keeps the sign of its first argument, so a negative sum stays negative; e.g. −3600 s
  // gives −3600, then 82800, which is hour 23.
  if (day_seconds < 0.0) day_seconds += 86400.0;
  const float hours = static_cast<float>(day_seconds / 3600.0);
  // Rounding to float can land on 24 itself.
  return hours < 24.0f ? hours : 0.0f;
}

float current_local_time_hours() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since_epoch).count();
  if (seconds < 0.0) seconds = 0.0;
  long offset = 0;
  const std::time_t now = static_cast<std::time_t>(seconds);
  std::tm local{};
  // tm_gmtoff is the offset for this moment, daylight saving included; if the conversion fails,
  // the offset stays 0.
  if (localtime_r(&now, &local) != nullptr) offset = local.tm_gmtoff;
  return local_time_hours(seconds, offset);
}

}  // namespace app::clock
