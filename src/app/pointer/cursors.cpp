/*
 * Draws the pointer's pictures and picks the one to show. refresh_watering_cursors draws every
 * watering frame into CursorState at once, and the frame shown is chosen from elapsed time.
 * Hair-dryer pictures are drawn on first use for each angle key and kept in cursor_cache.
 * choose_cursor applies the rules in order and hands back a shared picture. remember_cursor_choice
 * then compares that choice with the one stored in the same CursorState, so the caller sets a
 * cursor only when it changes.
 */
#include "app/pointer/cursors.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace app {

namespace {

using cursor_drawing::Affine;
using cursor_drawing::Canvas;
using cursor_drawing::Color;
using cursor_drawing::Path;

constexpr float kPi = std::numbers::pi_v<float>;
// The pour direction when the pointer sits on the aim point, about 32.7°.
constexpr float kFallbackX = 0.84117836f;
constexpr float kFallbackY = 0.54075754f;

// Every picture is the same square with the hot spot at its centre, so the window system puts the
// picture's middle under the pointer.
CursorImage finish(const Canvas& canvas) {
  CursorImage image;
  image.width = canvas.width();
  image.height = canvas.height();
  image.rgba = canvas.to_rgba();
  image.hot_spot_x = kCursorHotSpot;
  image.hot_spot_y = kCursorHotSpot;
  return image;
}

}  // namespace

Affine cursor_rotation_transform(double x, double y, double radians) {
  return Affine::rotation_about(x, y, radians);
}

CursorImage create_watering_cursor_frame(float tilt_radians) {
  Canvas canvas(kCursorImageSize, kCursorImageSize);
  // The translation is concatenated before any shape, and each path is first rotated about (8, 8)
  // in its own space. The rotation centre therefore lands at (83, 123) in the picture, which is
  // (−45, −5) from the hot spot at (128, 128).
  canvas.concat(Affine::translation(75.0, 115.0));
  const Affine rotate = cursor_rotation_transform(8.0, 8.0, tilt_radians);
  const Color steel{0.4f, 0.45f, 0.5f, 1.0f};
  canvas.stroke(Path::oval(4.0, 23.0, 16.0, 16.0).transformed(rotate), 4.0, steel);
  canvas.fill(Path::rounded_rect(16.0, 18.0, 26.0, 20.0, 4.0, 4.0).transformed(rotate), steel);
  canvas.stroke(
      Path::polyline({{40.0, 33.0}, {54.0, 42.0}, {51.0, 46.0}}, false).transformed(rotate), 4.4,
      steel);
  return finish(canvas);
}

CursorImage create_hair_dryer_cursor(std::int16_t angle_key) {
  Canvas canvas(kCursorImageSize, kCursorImageSize);
  canvas.concat(Affine::translation(static_cast<double>(kCursorHotSpot),
                                    static_cast<double>(kCursorHotSpot)));
  // The key is in whole degrees. With the origin moved to the hot spot, the rotation about (0, 0)
  // turns the dryer about the pointer; key 90, for example, points the nozzle (drawn from x 15 to
  // 30) straight up.
  const float radians = static_cast<float>(angle_key) * kPi / 180.0f;
  const Affine rotate = cursor_rotation_transform(0.0, 0.0, radians);
  const Color dark{0.2f, 0.2f, 0.2f, 1.0f};
  const Color orange{0.8f, 0.4f, 0.2f, 1.0f};
  canvas.fill(Path::rounded_rect(-20.0, -10.0, 34.0, 20.0, 4.0, 4.0).transformed(rotate), dark);
  canvas.fill(Path::rounded_rect(-15.0, -34.0, 12.0, 30.0, 3.0, 3.0).transformed(rotate), dark);
  canvas.fill(Path::polyline({{15.0, 8.0}, {30.0, 12.0}, {30.0, -12.0}, {15.0, -8.0}}, true)
                  .transformed(rotate),
              orange);
  return finish(canvas);
}

std::vector<float> watering_cursor_tilts(const tuning::InteractionTuning& tuning) {
  std::vector<float> tilts;
  tilts.reserve(kWateringCursorFrameCount);
  // For example, with a tilt of 20° and a swing of 10°, frame 0 is 20°, frame 3 is about 29.5°
  // (sin 0.6π ≈ 0.951), frame 5 is 20° and frame 7 is about 10.5°, each then converted to radians.
  for (std::size_t i = 0; i < kWateringCursorFrameCount; ++i) {
    const float swing = std::sin(static_cast<float>(i) /
                                 static_cast<float>(kWateringCursorFrameCount) * (2.0f * kPi));
    tilts.push_back(
        (tuning.watering_cursor_tilt_degrees + tuning.watering_cursor_tilt_swing_degrees * swing) *
        kPi / 180.0f);
  }
  return tilts;
}

void refresh_watering_cursors(CursorState& cursors, const tuning::InteractionTuning& tuning) {
  std::vector<std::shared_ptr<const CursorImage>> frames;
  for (float tilt : watering_cursor_tilts(tuning)) {
    frames.push_back(std::make_shared<const CursorImage>(create_watering_cursor_frame(tilt)));
  }
  // All frames are replaced together, and pictures already handed out stay alive through their
  // shared pointers. choose_cursor never returns kind None, so the next remember_cursor_choice
  // reports a change and the new frame gets set.
  cursors.watering_cursor_frames = std::move(frames);
  cursors.cursor_kind = CursorKind::None;
}

std::size_t watering_frame_index(float seconds, std::size_t frame_count) {
  // Counts whole swings of the sine. At 1 s, 5.2 / 2π ≈ 0.828, so with ten frames floor(8.28)
  // gives frame 8. The second fmod brings negative times into [0, 1): −0.3 becomes 0.7, which
  // gives frame 7.
  const float cycles = kWateringSwingRate * seconds / (2.0f * kPi);
  const float phase = std::fmod(std::fmod(cycles, 1.0f) + 1.0f, 1.0f);
  const float scaled = std::floor(phase * static_cast<float>(frame_count));
  // NaN and negative values give frame 0.
  const std::size_t index = scaled > 0.0f ? static_cast<std::size_t>(scaled) : 0;
  return index < frame_count ? index : frame_count - 1;
}

std::int16_t angle_key_for_degrees(float degrees) {
  if (std::isnan(degrees)) return 0;
  // For example, 44° gives round(1.47) = 1, so key 30; 45° gives round(1.5) = 2, so key 60; −45°
  // gives −60. Saturating before the cast keeps the float-to-int16 conversion in range, where an
  // out-of-range conversion is undefined.
  const float key = 30.0f * std::round(degrees / 30.0f);
  if (key >= static_cast<float>(std::numeric_limits<std::int16_t>::max())) {
    return std::numeric_limits<std::int16_t>::max();
  }
  if (key <= static_cast<float>(std::numeric_limits<std::int16_t>::min())) {
    return std::numeric_limits<std::int16_t>::min();
  }
  return static_cast<std::int16_t>(key);
}

std::int16_t hair_dryer_angle_key(Point pointer, Point origin, const CanopyBounds& bounds) {
  const float ex = static_cast<float>(pointer.x - (origin.x - kCanvasInset));
  const float ey = static_cast<float>(pointer.y - (origin.y - kCanvasInset));
  const float mid = (bounds.base_y + bounds.top_point_y) / 2.0f;
  // A plant coordinate v maps to (v·0.5 + 0.5)·360 + 180 canvas points, so −1 → 180, 0 → 360 and 1
  // → 540. The aim is the trunk centre, halfway between the base and the canopy top.
  const float ax = (bounds.trunk_center_x * 0.5f + 0.5f) * 360.0f + 180.0f;
  const float ay = (mid * 0.5f + 0.5f) * 360.0f + 180.0f;
  float dx = ax - ex;
  float dy = ay - ey;
  const float length_squared = dx * dx + dy * dy;
  // A non-finite or near-zero squared distance (at most 2^-23) has no direction. The fallback is
  // normalised and rounds to key 30.
  if (!std::isfinite(length_squared) || length_squared <= 0x1p-23f) {
    const float length = std::sqrt(kFallbackX * kFallbackX + kFallbackY * kFallbackY);
    dx = kFallbackX / length;
    dy = kFallbackY / length;
  } else {
    const float length = std::sqrt(length_squared);
    dx /= length;
    dy /= length;
  }
  const float degrees = std::atan2(dy, dx) * (180.0f / kPi);
  return angle_key_for_degrees(std::isfinite(degrees) ? degrees : 0.0f);
}

CursorChoice choose_cursor(CursorState& cursors, const CursorInputs& inputs) {
  CursorChoice choice;
  if (inputs.watering) {
    const std::size_t count = cursors.watering_cursor_frames.size();
    // With no frames yet, the default Arrow choice with no picture comes back instead of a later
    // rule applying; the same holds below for a hair dryer with no target.
    if (count == 0) return choice;
    choice.kind = CursorKind::WateringFrame;
    choice.frame_index = watering_frame_index(inputs.seconds_since_start, count);
    choice.image = cursors.watering_cursor_frames[choice.frame_index];
    return choice;
  }
  if (inputs.hair_dryer) {
    if (!inputs.hair_dryer_target) return choice;
    const std::int16_t key = hair_dryer_angle_key(inputs.pointer, inputs.hair_dryer_target->origin,
                                                  inputs.hair_dryer_target->bounds);
    // Pictures are drawn only on a miss, so each key is drawn once and then shared.
    auto found = cursors.cursor_cache.find(key);
    if (found == cursors.cursor_cache.end()) {
      found = cursors.cursor_cache
                  .emplace(key, std::make_shared<const CursorImage>(create_hair_dryer_cursor(key)))
                  .first;
      choice.cache_miss = true;
    }
    choice.kind = CursorKind::HairDryer;
    choice.angle_key = key;
    choice.image = found->second;
    return choice;
  }
  if (inputs.dragging || inputs.hovered) choice.kind = CursorKind::ClosedHand;
  return choice;
}

bool remember_cursor_choice(CursorState& cursors, const CursorChoice& choice) {
  // Frame index and angle key count only for the kinds that use them. The picture itself is not
  // compared, which is why refresh_watering_cursors resets the kind. All three fields are stored
  // on any change.
  const bool changed =
      choice.kind != cursors.cursor_kind ||
      (choice.kind == CursorKind::WateringFrame &&
       choice.frame_index != cursors.cursor_frame_index) ||
      (choice.kind == CursorKind::HairDryer && choice.angle_key != cursors.cursor_angle_key);
  if (!changed) return false;
  cursors.cursor_kind = choice.kind;
  cursors.cursor_frame_index = choice.frame_index;
  cursors.cursor_angle_key = choice.angle_key;
  return true;
}

}  // namespace app
