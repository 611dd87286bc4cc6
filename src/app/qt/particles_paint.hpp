#pragma once

// The watering drops as the overlay paints them above the trees: each drop
// an upright oval, advanced from its last step to the moment of painting
// (at most 1/24 s, so drops stepped at 30 Hz move smoothly at 60 Hz), faded
// with its age, and coloured by its collision state in debug mode.

#include <array>
#include <vector>

#include "app/windowing/geometry.hpp"
#include "bridge/watering.hpp"
#include "tuning/tuning.hpp"

class QPainter;
class QSizeF;

namespace app::qt {

struct DropOval {
  Rect rect;                    // panel points, y up from the panel's bottom-left corner
  std::array<float, 4> colour;  // red, green, blue, alpha in [0, 1]

  friend bool operator==(const DropOval&, const DropOval&) = default;
};

// `now_seconds`: seconds since the state's start instant.
std::vector<DropOval> watering_drop_ovals(const bridge::watering::WateringParticleState& drops,
                                          double now_seconds,
                                          const tuning::InteractionTuning& tuning, bool debug_mode);

// Fills the ovals into a painter whose origin is the panel's top-left
// corner and whose height is `panel_height` points.
void paint_drop_ovals(QPainter& painter, const std::vector<DropOval>& ovals, double panel_height);

}  // namespace app::qt
