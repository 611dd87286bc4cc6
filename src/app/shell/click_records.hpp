#pragma once

// The last mouse-down events that reached any of the application's windows,
// kept for the click diagnostics and the session debug report: which window
// took the click, where the pointer was, and when. At most eight, oldest
// first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/orchard/tree_record.hpp"
#include "app/windowing/geometry.hpp"

namespace app {

struct LumivaleClickRecord {
  std::string window_class;
  std::string window_title;  // empty when the window has none
  Point mouse_location;      // screen points
  std::int64_t window_level = 0;
  Instant recorded_at{};

  friend bool operator==(const LumivaleClickRecord&, const LumivaleClickRecord&) = default;
};

inline constexpr std::size_t kLumivaleClickCapacity = 8;

// Appends one record, dropping the oldest beyond eight. Any thread.
void record_lumivale_click(LumivaleClickRecord record);
// A copy of the records, oldest first.
std::vector<LumivaleClickRecord> recent_lumivale_clicks();
// Forgets every record (tests).
void clear_lumivale_clicks();

}  // namespace app
