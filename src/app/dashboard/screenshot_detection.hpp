#pragma once

// Hiding the trees while the system's screenshot tool shows a large window:
// the tool is asked at most every 0.1 s, the trees hide once it has been
// seen for 0.1 s and come back 1 s after it is gone. Recognising the tool is
// the desktop's business; where it cannot be done the detector never
// detects.

#include <optional>

#include "app/orchard/tree_record.hpp"

namespace app::dashboard {

class ScreenshotDetector {
 public:
  virtual ~ScreenshotDetector() = default;
  // Whether the screenshot tool shows a window covering 70 % of the
  // smallest screen in both directions.
  virtual bool screenshot_tool_showing() = 0;
};

// This desktop's: its screenshot tools cannot be told apart from other
// windows.
class NoScreenshotDetector : public ScreenshotDetector {
 public:
  bool screenshot_tool_showing() override { return false; }
};

struct ScreenshotDetectionState {
  bool trees_hidden = false;
  std::optional<Instant> poll_at;
  std::optional<Instant> seen_since;
  std::optional<Instant> gone_since;
  friend bool operator==(const ScreenshotDetectionState&,
                         const ScreenshotDetectionState&) = default;
};

// One tick's step.
void refresh_screenshot_state(ScreenshotDetectionState& state, bool hide_from_screenshots,
                              Instant now, ScreenshotDetector& detector);

}  // namespace app::dashboard
