#pragma once

// The three ways trees react to the pointer: the watering can (drops poured
// from the can's spout; every tree they touch, or that the can points at,
// stays watered for a while), the hair dryer (a cone of wind from the
// pointer at the nearest tree) and, without a tool, the canopy brush (the
// leaves the pointer passes through swing aside). This module starts and
// stops the double-click tools and turns the pointer into the wind, brush
// and water inputs of the renderer.
//
// Screen and panel points, y up; the renderer's inputs are in normalized
// plant coordinates: a canvas point c (from the canvas square's corner) is
// ((c − 180) / 360) × 2 − 1 and a length L is L / 180.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/orchard/tree_record.hpp"
#include "app/tick/motion_state.hpp"
#include "app/windowing/geometry.hpp"
#include "bridge/watering.hpp"
#include "domain/plant/frame.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace app {

// --- The watering hold -------------------------------------------------------

// `watering_hold_seconds` as the tuning file gives it, kept in the tuning
// table's range so that it is usable as a duration: NaN and negative values
// give 0, huge ones 60 s. `tuning::sanitize_tuning` applies the same range.
float sane_watering_hold_seconds(float seconds);
// The hold as a duration (sanitized again, so any value is safe here).
std::chrono::nanoseconds watering_hold_duration(const tuning::InteractionTuning& tuning);

// --- Starting and stopping ---------------------------------------------------

// Starts the chosen tool on a tree: cancels a drag and any running tool; the
// watering can waters the tree at once.
void start_pointer_tool_for_session(AppState& state, OrchardMotion& motion,
                                    std::string_view session_id, Instant now);
// Stops both tools.
void clear_active_tool_interactions(PointerToolState& tools);
// The tool pop-up changed to `index`: cancels a drag (its position is not
// stored) and any running tool, and says so in the status line.
void pointer_tool_changed(AppState& state, OrchardMotion& motion, long index);

// --- The watering can --------------------------------------------------------

// The can as the particle step sees it this tick.
struct WateringCanState {
  bool active = false;
  std::array<float, 2> spout{0.0f, 0.0f};      // panel points from the lower-left corner
  std::array<float, 2> direction{0.0f, 0.0f};  // unit pour direction
  float tilt = 0.0f;                           // radians
  float strength = 0.0f;

  // The emitter of an active can.
  std::optional<bridge::watering::WateringEmitter> emitter() const;
};

// The can at `pointer` (screen points) over a panel whose frame is
// `panel_frame`, swinging at animation time `t`: tilt θ = (tilt + swing ×
// sin(5.2 t)) degrees, spout at (pointer − panel origin) + (−45, −5) +
// R(θ)·(46, 34), pouring along R(θ)·(0.84117836, 0.54075754). Inactive: zeros.
WateringCanState watering_can_state(bool active, Point pointer, const Rect& panel_frame,
                                    const tuning::InteractionTuning& tuning, float t);

// The drawn canvas of a tree: its lower-left corner (screen points) when
// drawn at `scale` about its anchor (the plain corner at scale 1).
Point scaled_canvas_origin(Point origin, const CanopyBounds& bounds, double scale);

// Every tree's branch capsules and leaf circles in panel points: the scene
// the drops collide with. `scale_of` gives each tree's scale.
void build_water_collision_scene(const std::map<std::string, OrchardTreeRecord>& records,
                                 const Rect& panel_frame,
                                 const std::function<double(std::string_view)>& scale_of,
                                 bridge::watering::WaterCollisionScene& scene);

struct WateringStepReport {
  bool stepped = false;
  std::size_t live_drops = 0;
  std::size_t capsules = 0;
  std::size_t discs = 0;
};

// Steps the drops for one tick: nothing while the can is idle and no drop
// lives; otherwise builds the collision scene into `motion` and moves,
// emits, collides and culls the drops.
WateringStepReport step_orchard_watering_particles(AppState& state, OrchardMotion& motion,
                                                   const WateringCanState& can,
                                                   const Rect& panel_frame,
                                                   const tuning::AppTuning& tuning, float t,
                                                   float dt);

// How far past their last step the drops are shown: clamp(t − last step
// time, 0, min(last dt, 1/24)), 0 without a positive last dt.
float watering_extrapolation_seconds(const bridge::watering::WateringParticleState& drops, float t);

// Whether a drop that has touched a tree lies in (or within 24 points of)
// this tree's drawn canvas.
bool orchard_watering_contact_active_for_record(
    const OrchardTreeRecord& record, const bridge::watering::WateringParticleState& drops,
    const Rect& panel_frame, const tuning::InteractionTuning& tuning, float t, double scale);

// Clears `out` and adds one particle per drop in (or within 24 points of)
// the canvas drawn at `scaled_canvas_origin` (screen points) and `scale`, in
// the canvas's normalized units.
void watering_influence_particles_for_canvas_frame_into(
    Point scaled_canvas_origin, const bridge::watering::WateringParticleState& drops,
    const Rect& panel_frame, const tuning::InteractionTuning& tuning,
    std::vector<WaterInfluenceParticle>& out, float t, double scale);

// --- The hair dryer ----------------------------------------------------------

// The tree the hair dryer blows at: the one whose drawn canvas centre lies
// nearest to the pointer (the first on ties); the tree it was started on
// when there are no trees; none without a running hair dryer.
std::optional<std::string> resolve_active_hair_dryer_session_id(
    const std::optional<std::string>& hair_dryer_session_id,
    const std::map<std::string, OrchardTreeRecord>& records, Point pointer, double tree_scale);

// The cone of wind from the pointer (in the tree's unscaled space) toward the
// middle of the trunk band; none when the direction is degenerate.
std::optional<domain::visual::PointWindSourceState> hair_dryer_point_wind(
    Point origin, const CanopyBounds& bounds, Point pointer,
    const tuning::InteractionTuning& tuning);
// The same for the target tree only.
std::optional<domain::visual::PointWindSourceState> interaction_point_wind_for_record(
    const OrchardTreeRecord& record, std::string_view session_id,
    const std::optional<std::string>& target_session_id, Point pointer,
    const tuning::AppTuning& tuning);

// --- The canopy brush --------------------------------------------------------

// The brush at the pointer (in the tree's unscaled space) when it lies in
// the canvas square and within reach of one of the canopy's discs.
std::optional<domain::visual::LeafDirectBrushState> canopy_brush_state(
    Point origin, std::span<const domain::plant::LeafCircle> discs, Point pointer,
    const tuning::InteractionTuning& tuning);
std::optional<domain::visual::LeafDirectBrushState> mouse_canopy_brush_state_for_record(
    const OrchardTreeRecord& record, const tuning::InteractionTuning& tuning, Point pointer);

// A screen point inside the canopy (for scripted pointers): the mean disc
// centre, else 28 points below the canopy top.
Point canopy_brush_screen_point_for_record(const OrchardTreeRecord& record);

}  // namespace app
