#pragma once

// The local clock, read only for the hour of day that lights the trees.

namespace app::clock {

// The local time of day in hours, in [0, 24). The UTC offset comes from the
// C library's local-time conversion; an offset it cannot give (or beyond
// ±93599 s) counts as 0, and a clock before 1970 as midnight UTC.
float current_local_time_hours();

// The same for `unix_seconds` and a UTC offset in seconds.
float local_time_hours(double unix_seconds, long offset_seconds);

}  // namespace app::clock
