#pragma once

// One tree on the desktop: its looks (target and displayed), its plant and
// particle caches, its popup window, where it stands and its timers. Every
// orchard step reads and writes these records, keyed by session id.
//
// Tree geometry: a tree's 360 × 360 point box starts at `visible_origin`; its
// drawing canvas is the 720-point square starting 180 points left of and
// below it. Plant coordinates v (-1 to 1) map to box points by
// (v × 0.5 + 0.5) × 360.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/windowing/geometry.hpp"
#include "app/windowing/windowing.hpp"
#include "bridge/wind_particles.hpp"
#include "domain/plant/frame.hpp"
#include "domain/plant/structure.hpp"
#include "domain/session.hpp"
#include "domain/visual/visual_state.hpp"

namespace app {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr double kTreeBoxSize = 360.0;
inline constexpr double kCanvasInset = 180.0;  // canvas starts this far left of and below the box

// Box points above the origin for a plant coordinate.
inline double plant_to_box(double v) { return (v * 0.5 + 0.5) * kTreeBoxSize; }

// The plant frame's canopy bounds, in plant coordinates.
struct CanopyBounds {
  float top_point_x = 0.0f;
  float top_point_y = 0.0f;
  float trunk_center_x = 0.0f;
  float trunk_half_width = 0.0f;
  float base_y = 0.0f;

  static CanopyBounds from_frame(const domain::plant::CachedPlantFrame& frame) {
    return {frame.top_point[0], frame.top_point[1], frame.trunk_center_x, frame.trunk_half_width,
            frame.base_y};
  }
  // Height of the base line above the tree's origin, in points.
  double base_px() const { return plant_to_box(base_y); }

  friend bool operator==(const CanopyBounds&, const CanopyBounds&) = default;
};

// The eight floats of one watering-influence particle as the renderer takes
// them: position (2), radius, strength, velocity (2), two zeros.
using WaterInfluenceParticle = std::array<float, 8>;

struct OrchardTreeRecord {
  domain::visual::VisualOrganismState target;
  domain::visual::VisualOrganismState displayed;
  std::string popup_text_shown;  // what the label shows
  std::string popup_text;        // built most recently
  bridge::wind_particles::WindParticleState wind_particles;
  std::vector<bridge::wind_particles::WindInstance> wind_instances;
  std::vector<WaterInfluenceParticle> water_particles;
  domain::plant::BranchBendSpringState bend_springs;
  domain::plant::CachedPlantFrame frame;
  domain::plant::PlantStructureResolver resolver;
  Instant last_live_resolve_at{};
  // Shows until then, fading over the popup fade time before it.
  std::optional<Instant> popup_until;
  std::optional<Instant> watered_until;
  // The window with its label; closed when the record goes.
  std::unique_ptr<windowing::PopupWindow> popup_window;
  // The push spring (drag, blocked kicks), in tree units.
  std::array<float, 2> push_offset{0.0f, 0.0f};
  std::array<float, 2> push_velocity{0.0f, 0.0f};
  Point visible_origin;
  domain::session::ConversationEventStats last_event_stats;
  // The target look's canopy half width at scale 1, points (for spacing).
  double canopy_half_width = 0.0;
  bool popup_visible = false;

  CanopyBounds canopy_bounds() const { return CanopyBounds::from_frame(frame); }
  // (origin.x + 180, origin.y + base_px): trees scale about this point.
  Point anchor() const {
    return {visible_origin.x + kCanvasInset, visible_origin.y + canopy_bounds().base_px()};
  }
};

}  // namespace app
