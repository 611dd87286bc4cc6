#pragma once

// Trees placed by hand on a headless orchard, for the pointer and tick tests.

#include <string>

#include "app/orchard/tree_record.hpp"
#include "app/orchard_fixture.hpp"
#include "app/tick/motion_state.hpp"

namespace app::test {

// Canopy bounds of a small tree: trunk in the middle of its box, base 45
// points and canopy top 67.5 points above the origin (exact in binary).
inline CanopyBounds short_tree() {
  return CanopyBounds{0.0f, -0.625f, 0.0f, 1.0f / 360.0f, -0.75f};
}

// A tall tree: base 45, top 306 points above the origin, a 40-point trunk.
inline CanopyBounds tall_tree() { return CanopyBounds{0.1f, 0.7f, 0.0f, 40.0f / 360.0f, -0.75f}; }

inline OrchardTreeRecord& place_tree(AppState& state, const std::string& id, Point origin,
                                     const CanopyBounds& bounds = short_tree()) {
  OrchardTreeRecord& record = state.tree_records[id];
  record.visible_origin = origin;
  record.frame.top_point = {bounds.top_point_x, bounds.top_point_y};
  record.frame.trunk_center_x = bounds.trunk_center_x;
  record.frame.trunk_half_width = bounds.trunk_half_width;
  record.frame.base_y = bounds.base_y;
  return record;
}

class MotionFixture : public OrchardFixture {
 public:
  OrchardMotion motion;
};

}  // namespace app::test
