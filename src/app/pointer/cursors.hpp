#pragma once

// The pointer's pictures: an arrow normally, a closed hand over a trunk and
// while dragging, a tilting watering can while watering (ten frames swinging
// with the can's spout), and a hair dryer turned in 30° steps toward the tree
// it blows at. The pictures are drawn here into 256 × 256 RGBA images with
// the hot spot in the middle; the window system turns them into its cursors.
// The choice is remembered so that a cursor is set only when it changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/orchard/tree_record.hpp"
#include "app/pointer/cursor_drawing.hpp"
#include "app/pointer/pointer_state.hpp"
#include "app/windowing/geometry.hpp"
#include "tuning/tuning.hpp"

namespace app {

inline constexpr std::uint32_t kCursorImageSize = 256;
inline constexpr std::uint32_t kCursorHotSpot = 128;
inline constexpr std::size_t kWateringCursorFrameCount = 10;
// The can swings (and its spout tilts) at this many radians per second.
inline constexpr float kWateringSwingRate = 5.2f;

// A rotation by `radians` about (x, y), counter-clockwise with y up.
cursor_drawing::Affine cursor_rotation_transform(double x, double y, double radians);

// The watering can tilted by `tilt_radians` about its rotation centre, which
// lies at (-45, -5) from the hot spot; the spout's tip lies at
// (-45, -5) + R(tilt)·(46, 34), where the water leaves the can.
CursorImage create_watering_cursor_frame(float tilt_radians);
// The hair dryer with its nozzle turned `angle_key` degrees from +x.
CursorImage create_hair_dryer_cursor(std::int16_t angle_key);

// The tilts of the ten frames: frame i swings by sin(2π i / 10).
std::vector<float> watering_cursor_tilts(const tuning::InteractionTuning& tuning);
// Draws the ten frames for the tuning and forces the next choice to be set.
void refresh_watering_cursors(CursorState& cursors, const tuning::InteractionTuning& tuning);

// The frame shown `seconds` after start, so that the can swings with the
// spout of the water emitter. `frame_count` must not be 0.
std::size_t watering_frame_index(float seconds, std::size_t frame_count);

// 30 × round(degrees / 30), halves away from zero, saturated to 16 bits; a
// NaN gives 0.
std::int16_t angle_key_for_degrees(float degrees);
// The key of the hair dryer at `pointer` blowing at the middle of the trunk
// band of the tree at `origin` (the pointer taken as it is, not into the
// tree's unscaled space).
std::int16_t hair_dryer_angle_key(Point pointer, Point origin, const CanopyBounds& bounds);

struct CursorChoice {
  CursorKind kind = CursorKind::Arrow;
  // The picture for WateringFrame and HairDryer; none for the system cursors.
  std::shared_ptr<const CursorImage> image;
  std::size_t frame_index = 0;  // WateringFrame
  std::int16_t angle_key = 0;   // HairDryer
  // A hair-dryer picture was drawn for this choice.
  bool cache_miss = false;

  friend bool operator==(const CursorChoice&, const CursorChoice&) = default;
};

// The hair dryer's target tree, as the cursor sees it.
struct HairDryerAim {
  Point origin;
  CanopyBounds bounds;
};

struct CursorInputs {
  bool watering = false;  // a watering session runs
  float seconds_since_start = 0.0f;
  bool hair_dryer = false;  // a hair-dryer session runs
  // The hair dryer's target when it has a tree record.
  std::optional<HairDryerAim> hair_dryer_target;
  Point pointer;
  bool dragging = false;
  bool hovered = false;  // the interaction snapshot has a hovered tree
};

// The first rule that applies: watering can frame, hair dryer, closed hand,
// arrow. A hair-dryer picture not drawn yet is drawn and kept in the cache.
CursorChoice choose_cursor(CursorState& cursors, const CursorInputs& inputs);

// Whether `choice` differs from the cursor set last (kind, frame or key);
// when it does, it becomes the cursor set last.
bool remember_cursor_choice(CursorState& cursors, const CursorChoice& choice);

}  // namespace app
