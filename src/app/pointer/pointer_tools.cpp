/*
 * Turns the pointer and the chosen double-click tool into renderer inputs: it starts and stops the
 * tools, poses the watering can, steps its drops against a collision scene rebuilt from every
 * tree's branch capsules and leaf circles, and derives per-tree water contact, influence
 * particles, the hair-dryer target and wind cone, and the canopy brush. Tool session ids, tree
 * records and drops live in AppState, while OrchardMotion holds the tool choice, the drag and the
 * reused scene. Per tick, watering_can_state feeds step_orchard_watering_particles, and the
 * per-tree queries then read the stepped drops, extrapolated by watering_extrapolation_seconds.
 * Each tree's drawn canvas is placed by scaled_canvas_origin and then canvas_in_panel.
 */
#include "app/pointer/pointer_tools.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/orchard/placement.hpp"
#include "domain/visual/numeric.hpp"
#include "tuning/fields.hpp"

namespace app {

namespace {

using bridge::watering::WateringParticleState;
using domain::visual::LeafDirectBrushState;
using domain::visual::PointWindSourceState;

// The spout's first segment, (14, 9) normalized.
constexpr float kPourX = 0.84117836f;
// The two components' squares sum to 1, so rotating this vector by the tilt keeps the pour
// direction a unit vector.
constexpr float kPourY = 0.54075754f;
// Drops this close to a canvas (24 points at full size) still count.
constexpr float kContactMargin = 24.0f;
// 16 points of reach beyond a leaf disc and the brush, normalized.
constexpr float kBrushReach = 0.08888889f;

// Canvas points (from the canvas corner) to normalized plant coordinates.
float normalized(float canvas_points) { return (canvas_points - 180.0f) / 360.0f * 2.0f - 1.0f; }

// The scaled canvas corner relative to the panel's corner, and the scale, as f32.
struct CanvasPlacement {
  float x = 0.0f;
  float y = 0.0f;
  float scale = 1.0f;
};

// Subtracting the panel's corner moves screen points into panel points; the values are narrowed to
// float to match the particle positions.
CanvasPlacement canvas_in_panel(Point scaled_origin, const Rect& panel_frame, double scale) {
  return {static_cast<float>(scaled_origin.x - panel_frame.x),
          static_cast<float>(scaled_origin.y - panel_frame.y), static_cast<float>(scale)};
}

// A zero or negative scale becomes 0.01, which keeps the later divisions by the scale finite.
double clamped_scale(double scale) { return std::max(scale, 0.01); }

}  // namespace

float sane_watering_hold_seconds(float seconds) {
  // The range comes from the tuning field table, so this clamp and the sanitizer cannot drift
  // apart.
  return tuning::fields::range_of<&tuning::InteractionTuning::watering_hold_seconds>.clamp(seconds);
}

std::chrono::nanoseconds watering_hold_duration(const tuning::InteractionTuning& tuning) {
  const double seconds = sane_watering_hold_seconds(tuning.watering_hold_seconds);
  // llround rounds to the nearest nanosecond; for example, 1.5 s gives 1,500,000,000 ns.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

void start_pointer_tool_for_session(AppState& state, OrchardMotion& motion,
                                    std::string_view session_id, Instant now) {
  // The drag is cancelled first so that the tree grabbed by the double click does not keep
  // following the pointer.
  motion.active_drag.reset();
  // Both ids are cleared before one is set, so at most one tool runs at a time.
  clear_active_tool_interactions(state);
  if (motion.pointer_tool == PointerTool::HairDryer) {
    state.hair_dryer_session_id = std::string(session_id);
    // The hair dryer sets no watered_until deadline; only the watering can starts a timed hold.
    return;
  }
  state.watering_session_id = std::string(session_id);
  // For an unknown id the watering session is still recorded, but no tree gets a deadline.
  const auto found = state.tree_records.find(std::string(session_id));
  if (found != state.tree_records.end()) {
    // The deadline is overwritten rather than extended, so starting again restarts the full hold
    // from now.
    found->second.watered_until = now + watering_hold_duration(state.tuning.interaction);
  }
}

void clear_active_tool_interactions(PointerToolState& tools) {
  tools.watering_session_id.reset();
  tools.hair_dryer_session_id.reset();
}

void pointer_tool_changed(AppState& state, OrchardMotion& motion, long index) {
  // Any index other than 1 (including negative or out-of-range values) selects the watering can.
  motion.pointer_tool = pointer_tool_from_index(index);
  motion.active_drag.reset();
  clear_active_tool_interactions(state);
  state.status_message =
      fmt::format("Double-click tool switched to {}.", pointer_tool_label(motion.pointer_tool));
  update_manager_summary(state);
}

std::optional<bridge::watering::WateringEmitter> WateringCanState::emitter() const {
  // An inactive can emits nothing, yet the existing drops still step and fall.
  if (!active) return std::nullopt;
  return bridge::watering::WateringEmitter{spout, direction, strength};
}

WateringCanState watering_can_state(bool active, Point pointer, const Rect& panel_frame,
                                    const tuning::InteractionTuning& tuning, float t) {
  WateringCanState can;
  // The default can is inactive, with zero spout, direction, tilt and strength.
  if (!active) return can;
  // The tilt is in radians; for example, 20° plus a 5° swing at sin = 1 gives 25°, about 0.436
  // rad.
  const float tilt = (tuning.watering_cursor_tilt_degrees +
                      tuning.watering_cursor_tilt_swing_degrees * std::sin(5.2f * t)) *
                     std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(tilt);
  const float s = std::sin(tilt);
  const float px = static_cast<float>(pointer.x - panel_frame.x);
  const float py = static_cast<float>(pointer.y - panel_frame.y);
  can.active = true;
  // The offset (46, 34) is rotated by the tilt about a pivot at pointer + (−45, −5); at zero tilt
  // the spout lies at (px + 1, py + 29).
  can.spout = {px + -45.0f + (46.0f * c - 34.0f * s), py + -5.0f + (46.0f * s + 34.0f * c)};
  can.direction = {kPourX * c - kPourY * s, kPourX * s + kPourY * c};
  can.tilt = tilt;
  can.strength = 1.0f;
  return can;
}

Point scaled_canvas_origin(Point origin, const CanopyBounds& bounds, double scale) {
  // Unscaled, the canvas corner lies one inset below and to the left of the tree origin.
  const Point corner{origin.x - kCanvasInset, origin.y - kCanvasInset};
  // The exact-1.0 case returns the plain corner without arithmetic.
  if (scale == 1.0) return corner;
  // Scaling about the anchor keeps the anchor fixed; with scale 0.5, corner.x = anchor.x − 0.5 × 2
  // × inset = origin.x.
  const Point anchor{origin.x + kCanvasInset, origin.y + bounds.base_px()};
  return Point{anchor.x - scale * (anchor.x - corner.x), anchor.y - scale * (anchor.y - corner.y)};
}

void build_water_collision_scene(const std::map<std::string, OrchardTreeRecord>& records,
                                 const Rect& panel_frame,
                                 const std::function<double(std::string_view)>& scale_of,
                                 bridge::watering::WaterCollisionScene& scene) {
  // Clearing keeps only this call's trees while reusing the vectors' storage.
  scene.capsules.clear();
  scene.circles.clear();
  for (const auto& [id, record] : records) {
    const double s = clamped_scale(scale_of(id));
    const CanvasPlacement at = canvas_in_panel(
        scaled_canvas_origin(record.visible_origin, record.canopy_bounds(), s), panel_frame, s);
    // This maps plant coordinates to canvas points, the inverse of normalized (v = −1 → 180, v = 1
    // → 540), then scales and offsets by the canvas placement; y uses the same map because both
    // spaces are y up.
    auto map_x = [&](float v) { return at.x + ((v * 0.5f + 0.5f) * 360.0f + 180.0f) * at.scale; };
    auto map_y = [&](float v) { return at.y + ((v * 0.5f + 0.5f) * 360.0f + 180.0f) * at.scale; };
    for (const domain::plant::BranchCapsule& capsule : record.frame.branch_capsules) {
      scene.capsules.push_back({map_x(capsule.x0), map_y(capsule.y0), map_x(capsule.x1),
                                map_y(capsule.y1), at.scale * (capsule.radius * 180.0f)});
    }
    for (const domain::plant::LeafCircle& circle : record.frame.leaf_circles) {
      scene.circles.push_back(
          {map_x(circle.x), map_y(circle.y), at.scale * (circle.radius * 180.0f)});
    }
  }
}

WateringStepReport step_orchard_watering_particles(AppState& state, OrchardMotion& motion,
                                                   const WateringCanState& can,
                                                   const Rect& panel_frame,
                                                   const tuning::AppTuning& tuning, float t,
                                                   float dt) {
  WateringStepReport report;
  WateringParticleState& drops = state.watering_particles;
  // With no can and no drops, stepped stays false and the scene keeps its previous contents.
  if (!can.active && drops.particles.empty()) return report;
  const auto& preferences = state.state_store.preferences;
  // The scene is rebuilt on every stepped tick because trees move and rescale between ticks.
  build_water_collision_scene(
      state.tree_records, panel_frame,
      [&](std::string_view id) { return tree_scale_for_session(id, preferences); },
      motion.watering_scene);
  drops.step(can.emitter(), motion.watering_scene, tuning.interaction, dt,
             static_cast<float>(panel_frame.width), static_cast<float>(panel_frame.height), t);
  report.stepped = true;
  report.live_drops = drops.particles.size();
  report.capsules = motion.watering_scene.capsules.size();
  report.discs = motion.watering_scene.circles.size();
  return report;
}

float watering_extrapolation_seconds(const WateringParticleState& drops, float t) {
  // The negated test also returns 0 for a NaN last_dt.
  if (!(drops.last_dt > 0.0f)) return 0.0f;
  const float limit = std::min(drops.last_dt, 1.0f / 24.0f);
  // Example: with last_dt 0.05 the limit is 1/24 ≈ 0.0417; a gap of 0.03 gives 0.03, a gap of 0.06
  // gives 0.0417, and a negative gap gives 0.
  return std::clamp(t - drops.last_time, 0.0f, limit);
}

bool orchard_watering_contact_active_for_record(const OrchardTreeRecord& record,
                                                const WateringParticleState& drops,
                                                const Rect& panel_frame,
                                                const tuning::InteractionTuning&, float t,
                                                double scale) {
  if (drops.particles.empty()) return false;
  const double s = clamped_scale(scale);
  const CanvasPlacement at = canvas_in_panel(
      scaled_canvas_origin(record.visible_origin, record.canopy_bounds(), s), panel_frame, s);
  // At scale 1 the drawn canvas is a 720-point square.
  const float size = 720.0f * at.scale;
  const float margin = kContactMargin * at.scale;
  const float e = watering_extrapolation_seconds(drops, t);
  for (const bridge::watering::WateringParticle& drop : drops.particles) {
    // Drops without the touched flag are skipped, so a drop merely passing through the square does
    // not count.
    if (!drop.touched) continue;
    const float x = drop.position[0] + drop.velocity[0] * e;
    const float y = drop.position[1] + drop.velocity[1] * e;
    const float reach = margin + drop.radius;
    // Example: at scale 0.5 the size is 360 and the margin is 12; a drop of radius 3 counts when x
    // lies in [at.x − 15, at.x + 375], and likewise for y.
    if (x >= at.x - reach && x <= at.x + size + reach && y >= at.y - reach &&
        y <= at.y + size + reach) {
      return true;
    }
  }
  return false;
}

void watering_influence_particles_for_canvas_frame_into(Point scaled_canvas_origin,
                                                        const WateringParticleState& drops,
                                                        const Rect& panel_frame,
                                                        const tuning::InteractionTuning& tuning,
                                                        std::vector<WaterInfluenceParticle>& out,
                                                        float t, double scale) {
  out.clear();
  if (drops.particles.empty()) return;
  const double s = clamped_scale(scale);
  const CanvasPlacement at = canvas_in_panel(scaled_canvas_origin, panel_frame, s);
  const float size = 720.0f * at.scale;
  const float margin = kContactMargin * at.scale;
  const float a = watering_extrapolation_seconds(drops, t);
  // Negative drag or gravity in the tuning is treated as 0.
  const float drag = std::max(tuning.watering_particle_air_drag, 0.0f);
  const float gravity = std::max(tuning.watering_particle_gravity, 0.0f);
  for (const bridge::watering::WateringParticle& drop : drops.particles) {
    float qx = drop.position[0];
    float qy = drop.position[1];
    if (a != 0.0f) {
      float vx = drop.velocity[0];
      float vy = drop.velocity[1];
      // Only untouched drops get the drag and gravity correction over the extrapolation; touched
      // drops move straight at their stored velocity.
      if (!drop.touched) {
        // Dividing by 1 + a × drag damps the speed; with drag 0 the velocity is unchanged.
        vx = vx / (1.0f + a * drag);
        vy = vy / (1.0f + a * drag) - a * 2.5f * gravity;
      }
      qx += a * vx;
      qy += a * vy;
    }
    const float reach = margin + drop.radius;
    if (qx < at.x - reach || qx > at.x + size + reach || qy < at.y - reach ||
        qy > at.y + size + reach) {
      continue;
    }
    // The fade runs from 1 at birth to 0 at expiry, with expiry floored at 0.01; for example, age
    // 0.5 of 2 gives 0.75, emitted squared as 0.5625.
    const float fade = domain::visual::numeric::clamp_or_low(
        1.0f - drop.age / std::max(drop.expiry, 0.01f), 0.0f, 1.0f);
    // Positions are taken back to unscaled canvas points and then normalized; radius and velocity
    // are divided by the scale and by 180, and the last two fields are zero.
    out.push_back({normalized((qx - at.x) / at.scale), normalized((qy - at.y) / at.scale),
                   drop.radius / at.scale / 180.0f, fade * fade,
                   drop.velocity[0] / at.scale / 180.0f, drop.velocity[1] / at.scale / 180.0f, 0.0f,
                   0.0f});
  }
}

std::optional<std::string> resolve_active_hair_dryer_session_id(
    const std::optional<std::string>& hair_dryer_session_id,
    const std::map<std::string, OrchardTreeRecord>& records, Point pointer, double tree_scale) {
  if (!hair_dryer_session_id) return std::nullopt;
  // With no trees the id the dryer was started on is kept as it is.
  if (records.empty()) return hair_dryer_session_id;
  const std::string* best = nullptr;
  float best_distance = 0.0f;
  for (const auto& [id, record] : records) {
    // Saved-orchard trees are measured at their fixed scale, not at the current tree scale.
    const double s = is_saved_orchard_session_id(id) ? kSavedOrchardTreeScale : tree_scale;
    // The drawn canvas's centre; the anchor keeps x, the box's middle moves
    // toward the base line as the tree shrinks.
    const Point corner = scaled_canvas_origin(record.visible_origin, record.canopy_bounds(), s);
    const float dx = static_cast<float>(pointer.x - (corner.x + 2.0 * kCanvasInset * s));
    const float dy = static_cast<float>(pointer.y - (corner.y + 2.0 * kCanvasInset * s));
    // Squared distances rank the same as true distances, so no square root is needed; the strict <
    // keeps the earliest key on ties.
    const float distance = dx * dx + dy * dy;
    if (best == nullptr || distance < best_distance) {
      best = &id;
      best_distance = distance;
    }
  }
  // The map is not empty here, so best was set on the first iteration.
  return *best;
}

std::optional<PointWindSourceState> hair_dryer_point_wind(Point origin, const CanopyBounds& bounds,
                                                          Point pointer,
                                                          const tuning::InteractionTuning& tuning) {
  // The pointer is taken relative to the unscaled canvas corner, in canvas points.
  const float ex = static_cast<float>(pointer.x - (origin.x - kCanvasInset));
  const float ey = static_cast<float>(pointer.y - (origin.y - kCanvasInset));
  const float mid = (bounds.base_y + bounds.top_point_y) / 2.0f;
  // The aim point is the trunk centre x and the vertical midpoint between base and top, converted
  // with the same plant-to-canvas map as the collision scene.
  const float ax = (bounds.trunk_center_x * 0.5f + 0.5f) * 360.0f + 180.0f;
  const float ay = (mid * 0.5f + 0.5f) * 360.0f + 180.0f;
  const float dx = ax - ex;
  const float dy = ay - ey;
  // A pointer exactly on the aim point gives 1/0 = inf, which the check below rejects.
  const float inverse = 1.0f / std::sqrt(dx * dx + dy * dy);
  if (!(std::isfinite(inverse) && inverse > 0.0f)) return std::nullopt;
  PointWindSourceState wind;
  wind.origin = {normalized(ex), normalized(ey)};
  wind.direction = {dx * inverse, dy * inverse};
  wind.magnitude = tuning.hair_dryer_force_magnitude;
  // Distances in points become normalized lengths by dividing by 180.
  wind.inner_radius = tuning.hair_dryer_min_distance / 180.0f;
  wind.outer_radius = tuning.hair_dryer_max_distance / 180.0f;
  wind.cone_angle_degrees = tuning.hair_dryer_cone_angle_degrees;
  wind.progress = 1.0f;
  return wind;
}

std::optional<PointWindSourceState> interaction_point_wind_for_record(
    const OrchardTreeRecord& record, std::string_view session_id,
    const std::optional<std::string>& target_session_id, Point pointer,
    const tuning::AppTuning& tuning) {
  // Every tree except the current target gets no wind.
  if (!target_session_id || *target_session_id != session_id) return std::nullopt;
  return hair_dryer_point_wind(record.visible_origin, record.canopy_bounds(), pointer,
                               tuning.interaction);
}

std::optional<LeafDirectBrushState> canopy_brush_state(
    Point origin, std::span<const domain::plant::LeafCircle> discs, Point pointer,
    const tuning::InteractionTuning& tuning) {
  const float outer = tuning.canopy_brush_outer_radius / 180.0f;
  // An outer radius of 0.0001 or less (about 0.018 points) switches the brush off.
  if (outer <= 0.0001f) return std::nullopt;
  const Rect canvas{origin.x - kCanvasInset, origin.y - kCanvasInset, 720.0, 720.0};
  if (!canvas.contains(pointer)) return std::nullopt;
  const float fx = normalized(static_cast<float>(pointer.x - canvas.x));
  const float fy = normalized(static_cast<float>(pointer.y - canvas.y));
  const bool touches = std::any_of(discs.begin(), discs.end(), [&](const auto& disc) {
    // A disc is within reach when the pointer's distance to its centre is at most the disc radius
    // plus the brush's outer radius plus 16 points.
    return std::hypot(fx - disc.x, fy - disc.y) <= disc.radius + outer + kBrushReach;
  });
  if (!touches) return std::nullopt;
  LeafDirectBrushState brush;
  brush.origin = {fx, fy};
  brush.inner_radius = tuning.canopy_brush_inner_radius / 180.0f;
  brush.outer_radius = outer;
  // Negative margin, strength and blend values become 0, and the entry half-angle is held within
  // [0, 90] degrees.
  brush.release_margin = std::max(tuning.canopy_brush_release_margin, 0.0f) / 180.0f;
  brush.strength = std::max(tuning.canopy_brush_rotation_strength, 0.0f);
  brush.entry_half_angle_degrees = domain::visual::numeric::clamp_or_low(
      tuning.canopy_brush_entry_cone_half_angle_degrees, 0.0f, 90.0f);
  brush.blend_seconds = std::max(tuning.canopy_brush_capture_blend_seconds, 0.0f);
  return brush;
}

std::optional<LeafDirectBrushState> mouse_canopy_brush_state_for_record(
    const OrchardTreeRecord& record, const tuning::InteractionTuning& tuning, Point pointer) {
  return canopy_brush_state(record.visible_origin, record.frame.leaf_circles, pointer, tuning);
}

Point canopy_brush_screen_point_for_record(const OrchardTreeRecord& record) {
  const Point origin = record.visible_origin;
  const auto& discs = record.frame.leaf_circles;
  // Each disc centre is converted with plant_to_box and the results are averaged, then offset by
  // the tree origin.
  if (!discs.empty()) {
    double sx = 0.0;
    double sy = 0.0;
    for (const auto& disc : discs) {
      sx += plant_to_box(disc.x);
      sy += plant_to_box(disc.y);
    }
    const double n = static_cast<double>(discs.size());
    return Point{origin.x + sx / n, origin.y + sy / n};
  }
  const CanopyBounds bounds = record.canopy_bounds();
  // Without discs, the point is taken from the canopy top: box y + 152, floored at 0, minus 180;
  // for a top at box y 200 that gives origin.y + 172.
  return Point{origin.x + plant_to_box(bounds.top_point_x),
               origin.y + std::max(plant_to_box(bounds.top_point_y) + 152.0, 0.0) - 180.0};
}

}  // namespace app
