#pragma once

// What the pointer is doing to the orchard: the tree being dragged, the
// double-click tool and its running session, the per-tick picture of which
// trees lie under the pointer, and the cursors drawn for the tools. Plain
// values held by the application state; the logic lives in hit_testing,
// pointer_tools and cursors.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace app {

// The tree being dragged and where it was grabbed. Lengths in screen points,
// relative to the tree's origin at the grab; the grab uses the unscaled tree.
struct ActiveDrag {
  std::string session_id;
  double grab_offset_x = 0.0;      // pointer x - (origin.x + trunk_band_left) at the grab
  double grab_offset_y = 0.0;      // pointer y - (origin.y + trunk_base_offset) at the grab
  double trunk_band_left = 0.0;    // left edge of the trunk band from origin.x
  double trunk_base_offset = 0.0;  // base height above origin.y
  double trunk_band_width = 0.0;
  double trunk_band_height = 0.0;
  bool moved_across_screens = false;

  friend bool operator==(const ActiveDrag&, const ActiveDrag&) = default;
};

// The tool a double click starts; the pop-up index is the enumerator's value.
enum class PointerTool : std::uint8_t { WateringCan = 0, HairDryer = 1 };

// "Watering Can" or "Hair Dryer".
inline const char* pointer_tool_label(PointerTool tool) {
  return tool == PointerTool::HairDryer ? "Hair Dryer" : "Watering Can";
}
// HairDryer for index 1, WateringCan for anything else.
inline PointerTool pointer_tool_from_index(long index) {
  return index == 1 ? PointerTool::HairDryer : PointerTool::WateringCan;
}

// The pointer picture of one tick.
struct InteractionSnapshot {
  // A gated tree whose trunk band holds the pointer; of several, the one
  // visited last in the tree-record map.
  std::optional<std::string> hovered_session_id;
  // Every gated tree whose trunk band holds the pointer.
  std::set<std::string> trunk_hit_session_ids;
  // Conversation and debug trees that fail the gate and whose tree box lies
  // within 250 points of the pointer.
  std::set<std::string> nearby_session_ids;

  friend bool operator==(const InteractionSnapshot&, const InteractionSnapshot&) = default;
};

// A cursor picture drawn by the program: RGBA bytes, rows top to bottom,
// straight (not premultiplied) alpha. The hot spot is measured from the
// top-left corner in pixels.
struct CursorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t hot_spot_x = 0;
  std::uint32_t hot_spot_y = 0;

  friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

// Which cursor was set last. None forces the next choice to be set.
enum class CursorKind : std::uint16_t {
  Arrow = 0,
  ClosedHand = 1,
  WateringFrame = 2,
  HairDryer = 3,
  None = 4,
};

// The drawn cursors and the memo of the one set last.
struct CursorState {
  // The ten watering-can frames of the current tuning.
  std::vector<std::shared_ptr<const CursorImage>> watering_cursor_frames;
  // Hair-dryer cursors by angle key (degrees, multiples of 30).
  std::map<std::int16_t, std::shared_ptr<const CursorImage>> cursor_cache;
  CursorKind cursor_kind = CursorKind::None;
  std::int16_t cursor_angle_key = 0;
  std::size_t cursor_frame_index = 0;
};

}  // namespace app
