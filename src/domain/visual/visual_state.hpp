#pragma once

// The look of one tree. Every tree keeps two: the target, derived from its
// session and the tuning whenever a snapshot is applied, and the displayed
// state, which eases toward the target once per frame. The plant, the wind
// particles and the renderer read nothing of the session but this record.
//
// Canvas units: the tree's square canvas spans -1 to 1 on both axes, y up.
// Counts are floats so that they can ease.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "tuning/tuning.hpp"

namespace domain::visual {

// Number of working-wind activation slots.
inline constexpr std::size_t kWindActivationSlots = 50;

// A cone-shaped wind blowing from a point (the hair dryer), in canvas units.
// Equality compares every float, so a NaN field never compares equal.
struct PointWindSourceState {
  std::array<float, 2> origin{0.0f, 0.0f};
  std::array<float, 2> direction{0.0f, 0.0f};  // unit blow direction
  float magnitude = 0.0f;
  float inner_radius = 0.0f;  // full strength within it
  float outer_radius = 0.0f;  // no effect beyond it
  float cone_angle_degrees = 0.0f;
  float progress = 0.0f;  // the renderer clamps it to [0, 1]

  friend bool operator==(const PointWindSourceState&, const PointWindSourceState&) = default;
};

// The pointer brushing through the leaves of one tree, in canvas units.
struct LeafDirectBrushState {
  std::array<float, 2> origin{0.0f, 0.0f};
  float inner_radius = 0.0f;
  float outer_radius = 0.0f;
  // Beyond the outer radius, within which a captured leaf stays captured.
  float release_margin = 0.0f;
  float strength = 0.0f;
  float entry_half_angle_degrees = 0.0f;  // 0 to 90
  float blend_seconds = 0.0f;

  friend bool operator==(const LeafDirectBrushState&, const LeafDirectBrushState&) = default;
};

struct VisualOrganismState {
  std::string title;
  // Three or four popup lines joined by line feeds.
  std::string detail;
  // The shell writes these four into the displayed state every frame.
  std::optional<PointWindSourceState> point_wind;
  std::optional<PointWindSourceState> leaf_point_wind;  // acts on leaves only
  std::array<float, 4> accent{0.0f, 0.0f, 0.0f, 0.0f};  // red, green, blue, alpha
  std::array<float, 2> drag_force{0.0f, 0.0f};          // x in [-1.4, 1.4], y in [-1, 1]
  std::array<float, 2> ambient_wind{0.0f, 0.0f};
  // Activation ramp of the working-wind streams, each slot in [0, 1].
  std::array<float, kWindActivationSlots> wind_activation{};
  std::optional<LeafDirectBrushState> canopy_brush;
  float tree_levels = 0.0f;  // structural branch depth
  float growth = 0.0f;       // overall size factor, [0, 1]
  float bloom = 0.0f;
  float fruiting = 0.0f;
  float wilt = 0.0f;
  float blocked = 0.0f;
  float glow = 0.0f;
  float sway = 0.0f;
  float pulse = 0.0f;
  // Per-session seed in [0, 1/256): the session hash's top 24 bits over 2^32.
  float seed = 0.0f;
  float leaf_count = 0.0f;
  float flower_count = 0.0f;
  float fruit_count = 0.0f;
  float ambient_wind_lee_bias = 0.55f;
  float working_wind = 0.0f;  // running trees only
  float working_wind_spawn_rate = 0.0f;
  float working_wind_waves_per_group = 0.0f;
  float watering = 0.0f;  // the watering can's ramp, written by the shell

  // One easing step of `dt` seconds toward `target`. Leaves drag_force and
  // watering alone: the shell owns them in the displayed state.
  void animate_towards(const VisualOrganismState& target, float dt);

  // Whether easing toward `target` still changes the look: some eased value
  // lies further from its goal than kSettledLookGap of the goal's size (at
  // least 1). A value that is not a number never settles.
  bool still_easing_toward(const VisualOrganismState& target) const;
};

// How close an eased value comes to its goal before it counts as settled:
// far below what one pixel shows, far above where a float easing step stalls.
inline constexpr float kSettledLookGap = 1.0f / 512.0f;

// The target look of a session's tree at `now` (the ages in the popup text).
VisualOrganismState derive_visual_state_at(const session::TrackedSession& session,
                                           const tuning::AppTuning& tuning,
                                           const base::OffsetDateTime& now);

// FNV-1a 64 over the bytes; the tree identity the renderer keys leaf springs by.
std::uint64_t fnv1a64(std::string_view bytes);
// (fnv1a64(session id) >> 40) / 2^32.
float visual_seed_for_session_id(std::string_view session_id);

}  // namespace domain::visual
