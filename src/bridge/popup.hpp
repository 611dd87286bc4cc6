#pragma once

// Popup timing helpers shared by the orchard shell.

#include <chrono>

namespace bridge::popup {

// At least 10 ms: NaN and anything below 0.01 s give 10 ms. The value is
// converted exactly, the nanoseconds rounded to the nearest (ties to even).
// Spans beyond what std::chrono::nanoseconds holds (about 292 years, and
// infinity) saturate at its maximum.
std::chrono::nanoseconds duration_from_seconds(float seconds);

}  // namespace bridge::popup
