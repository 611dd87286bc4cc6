/*
 * Turns a list of organism scenes into one GPU frame. pack_scenes flattens every scene's tree,
 * branch, leaf, water and wind data into shared scratch arrays, shifting indices by per-tree
 * offsets. render_composite_scene grows the storage buffers to fit and uploads the arrays. When
 * the layout signature changes, it realigns the two ping-pong leaf-spring buffers with the new
 * scenes. It then runs a spring compute pass and records the wind, selection glow, branch depth
 * and colour passes. CompositeMemory carries layout, timing and counts between frames, so calls
 * must come in frame order.
 */
#include "render/composite.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "bridge/interaction.hpp"
#include "render/organism.hpp"
#include "render/resources.hpp"
#include "tuning/fields.hpp"

namespace render::composite {

namespace {

// Start value and multiplier for the xor-then-multiply mixing in layout_signature.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// pi / 180. Multiplying by it converts degrees to radians.
constexpr float kDegrees = 0.017453292f;

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }
float at_least_zero(float value) { return std::max(value, 0.0f); }

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span<const T>(values));
}

// The shader reads the kind as a float code from 0 to 2. A value outside the enum falls back to 0,
// like a plain leaf.
float leaf_kind_code(domain::plant::LeafKind kind) {
  switch (kind) {
    case domain::plant::LeafKind::Leaf:
      return 0.0f;
    case domain::plant::LeafKind::Flower:
      return 1.0f;
    case domain::plant::LeafKind::Fruit:
      return 2.0f;
  }
  return 0.0f;
}

}  // namespace

// Each vector keeps its capacity, so later frames reuse the allocations instead of reallocating.
void InstanceScratch::clear() {
  tree_states.clear();
  branch_states.clear();
  branch_raduvurors.clear();
  leaf_raduvurors.clear();
  leaf_states.clear();
  leaf_draw_order.clear();
  branch_draw_order.clear();
  water_particles.clear();
  wind_instances.clear();
}

// Mixes, in scene order, each scene's structure fingerprint and its two raduvuror counts.
// Reordering, adding or removing scenes, or changing a structure therefore changes the signature,
// barring hash collisions.
std::uint64_t layout_signature(std::span<const OrganismScene> scenes) {
  std::uint64_t signature = kFnvOffset;
  for (const OrganismScene& scene : scenes) {
    const auto& frame = *scene.frame;
    for (std::uint64_t value :
         {frame.structure_fingerprint, static_cast<std::uint64_t>(frame.branch_raduvurors.size()),
          static_cast<std::uint64_t>(frame.leaf_raduvurors.size())}) {
      signature = (signature ^ value) * kFnvPrime;
    }
  }
  return signature;
}

// Gives a scene its slice of [0, 1], with earlier scenes getting higher values. With count 4,
// share is 0.25, so index 0 starts at 0.75 and index 3 at 0. Each width is 0.2475, which leaves a
// small gap between slices. count must be nonzero.
std::array<float, 2> depth_range(std::size_t index, std::size_t count) {
  float share = 1.0f / static_cast<float>(count);
  return {share * static_cast<float>(count - 1 - index), share * 0.99f};
}

CompositeTreeGpuState tree_gpu_state(const OrganismScene& scene, std::size_t index,
                                     std::size_t count, float viewport_width, float viewport_height,
                                     float time, const tuning::RenderTuning& tuning,
                                     std::uint32_t first_water, std::uint32_t water_count) {
  const auto& visual = *scene.visual;
  const auto& rect = scene.canvas_rect;
  CompositeTreeGpuState state;
  // The scales are the canvas rect size over the viewport, times the scene scale, floored at
  // 0.0001 so they are never zero. The offsets move the rect centre into clip space with y
  // flipped. Example: viewport 800x600, rect {100, 50, 200, 300}, scale 1 gives scales 0.25 and
  // 0.5 and centre (-0.5, 0.333).
  state.transform = {
      std::max(rect[2] / viewport_width, 0.0001f) * scene.scale,
      std::max(rect[3] / viewport_height, 0.0001f) * scene.scale,
      2.0f * (rect[0] + rect[2] / 2.0f) / viewport_width - 1.0f,
      1.0f - 2.0f * (rect[1] + rect[3] / 2.0f) / viewport_height,
  };
  state.accent = {visual.accent[0], visual.accent[1], visual.accent[2], visual.glow};
  state.activity = {clamp01(visual.sway), clamp01(visual.pulse), clamp01(visual.wilt),
                    clamp01(scene.opacity)};
  state.forces = {visual.drag_force[0], visual.drag_force[1], visual.ambient_wind[0],
                  visual.ambient_wind[1]};
  // An absent wind leaves both rows as they are.
  auto point_rows = [](const std::optional<domain::visual::PointWindSourceState>& wind, Row& a,
                       Row& b) {
    if (!wind) return;
    a = {wind->origin[0], wind->origin[1], wind->direction[0], wind->direction[1]};
    b = {wind->magnitude, wind->inner_radius, wind->outer_radius, wind->cone_angle_degrees};
  };
  point_rows(visual.point_wind, state.point_a, state.point_b);
  point_rows(visual.leaf_point_wind, state.leaf_point_a, state.leaf_point_b);
  if (const auto& brush = visual.canopy_brush) {
    state.leaf_brush = {brush->origin[0], brush->origin[1], brush->inner_radius,
                        brush->outer_radius};
    // The third lane holds the cosine of the entry half angle, clamped to 0 to 90 degrees, so it
    // lies in [0, 1]: 0 degrees gives 1 and 90 gives 0. A negative strength or blend time becomes
    // 0.
    state.brush_aux = {
        brush->release_margin, at_least_zero(brush->strength),
        std::cos(std::clamp(brush->entry_half_angle_degrees, 0.0f, 90.0f) * kDegrees),
        at_least_zero(brush->blend_seconds)};
  }
  // A drag above 0.05 on either axis raises the wind's third lane from 1.0 to 1.1.
  bool dragged = std::fabs(visual.drag_force[0]) > 0.05f || std::fabs(visual.drag_force[1]) > 0.05f;
  state.wind = {
      bridge::interaction::noise_modulated_scalar(
          true, visual.working_wind, tuning.working_wind_noise_magnitude,
          tuning.working_wind_noise_frequency, time, visual.seed * 17.13f),
      std::max(visual.working_wind_waves_per_group, 1.0f),
      dragged ? 1.1f : 1.0f,
      clamp01(visual.ambient_wind_lee_bias),
  };
  // Holds the progress of the two point winds (0 when absent) and this tree's range in the shared
  // water particle array, both as floats.
  state.interaction = {
      visual.point_wind ? clamp01(visual.point_wind->progress) : 0.0f,
      visual.leaf_point_wind ? clamp01(visual.leaf_point_wind->progress) : 0.0f,
      static_cast<float>(first_water),
      static_cast<float>(water_count),
  };
  // Only the start and width are used. The last two lanes are zero.
  auto depth = depth_range(index, count);
  state.depth_range = {depth[0], depth[1], 0.0f, 0.0f};
  return state;
}

std::optional<WindStreakGpuInstance> wind_streak_instance(
    const bridge::wind_particles::WindInstance& instance, std::uint32_t tree_index) {
  float alpha = clamp01(instance.alpha);
  // Written as a negated comparison so that a NaN alpha is rejected as well.
  if (!(alpha > 0.001f)) return std::nullopt;
  float vx = instance.velocity[0];
  float vy = instance.velocity[1];
  // A near-zero velocity, with speed at most 0.01, gets angle 0 instead of an atan2 of tiny, noisy
  // components.
  float theta = (vx * vx + vy * vy <= 0.0001f) ? 0.0f : std::atan2(vy, vx);
  // Streaks are never shorter than 0.04.
  float length = std::max(instance.length, 0.04f);
  float c = std::cos(theta);
  float s = std::sin(theta);
  WindStreakGpuInstance gpu;
  // The first two rows rotate by theta and scale by length. The last row places the streak at its
  // position with depth 0.02.
  gpu.transform = {Row{length * c, length * s, 0.0f, 0.0f},
                   Row{-length * s, length * c, 0.0f, 0.0f}, Row{0.0f, 0.0f, 1.0f, 0.0f},
                   Row{instance.position[0], instance.position[1], 0.02f, 1.0f}};
  gpu.color = {1.0f, 1.0f, 1.0f, alpha};
  gpu.params = {instance.phase, alpha, static_cast<float>(tree_index), 0.0f};
  return gpu;
}

// Fixed uniforms for use before any tuning is applied. selected_tree of -1 means nothing is
// selected, as in scene_uniforms.
SceneUniforms initial_scene_uniforms() {
  SceneUniforms u;
  u.accent = {0.28f, 0.96f, 0.78f, 1.0f};
  u.time = 0.0f;
  u.daylight = 1.0f;
  u.debug_mode = 0.0f;
  u.leaf_sway_frequency = 3.3f;
  u.leaf_sway_amplitude = 0.1f;
  u.blossom_wave_frequency = 4.0f;
  u.blossom_wave_amplitude = 0.07f;
  u.branch_curve = 1.0f;
  u.fruit_stem_length = 0.2f;
  u.sun_x = 1.0f;
  u.sun_y = 0.0f;
  u.fruit_curve = 1.0f;
  u.working_wind_opacity = 0.38f;
  u.working_wind_outline_width = 0.035f;
  u.working_wind_fill_width = 0.055f;
  u.selected_tree = -1.0f;
  u.working_wind_speed = 0.72f;
  u.working_wind_drift_amplitude = 0.055f;
  u.branch_pointiness = 0.2f;
  u.fruit_stem_width = 0.04f;
  u.leaf_flutter_threshold = 0.04f;
  u.flower_flutter_threshold = 0.06f;
  u.time_step = 1.0f / 60.0f;
  u.leaf_spring_position_stiffness = 64.0f;
  u.leaf_spring_position_damping = 14.0f;
  u.leaf_spring_angle_stiffness = 92.0f;
  u.leaf_spring_angle_damping = 18.0f;
  u.leaf_spring_displacement_scale = 0.09f;
  u.fruit_tilt_cap_radians = 0.0f;
  u.leaf_tilt_cap_radians = 1.05f;
  u.water_leaf_force_cap = 0.75f;
  u.water_leaf_influence_radius_multiplier = 6.0f;
  u.water_leaf_min_reach_multiplier = 2.4f;
  u.water_leaf_capture_blend_seconds = 0.5f;
  u.water_leaf_accumulation_scale = 0.32f;
  u.flower_scale_base = 0.06f;
  u.fruit_radius = 0.068f;
  return u;
}

SceneUniforms scene_uniforms(const tuning::RenderTuning& tuning, float time, float hour,
                             bool debug_mode, std::optional<std::size_t> selected_index,
                             float time_step) {
  using tuning::RenderTuning;
  using tuning::fields::clamped;
  constexpr float kPi = 3.14159265358979f;
  // A cosine curve over the hour that peaks at noon: hour 12 gives 1, hours 0 and 24 give 0, and
  // hour 6 gives 0.5.
  float daylight = std::cos((hour - 12.0f) * kPi / 12.0f) * 0.5f + 0.5f;
  // sun_x runs from 1 at hour 6 to -1 at hour 18 and stays at those values outside that span.
  // Example at hour 9: sun_x is 0.5, daylight about 0.854 and sun_y about 1.086, which normalise
  // to about (0.418, 0.908).
  float sun_x = 1.0f - 2.0f * std::clamp((hour - 6.0f) / 12.0f, 0.0f, 1.0f);
  float sun_y = daylight * 0.78f + 0.42f;
  // sun_y is at least 0.42, so the 0.0001 floor only guards against a zero length.
  float sun_length = std::max(std::sqrt(sun_x * sun_x + sun_y * sun_y), 0.0001f);
  sun_x /= sun_length;
  sun_y /= sun_length;

  SceneUniforms u;
  u.accent = {0.28f, 0.96f, 0.78f, 1.0f};
  u.time = time;
  u.daylight = daylight;
  u.debug_mode = debug_mode ? 1.0f : 0.0f;
  u.leaf_sway_frequency = tuning.leaf_sway_frequency;
  u.leaf_sway_amplitude = tuning.leaf_sway_amplitude;
  u.blossom_wave_frequency = tuning.blossom_wave_frequency;
  u.blossom_wave_amplitude = tuning.blossom_wave_amplitude;
  u.branch_curve = tuning.branch_curve;
  u.fruit_stem_length = tuning.fruit_stem_length;
  u.sun_x = sun_x;
  u.sun_y = sun_y;
  u.fruit_curve = tuning.fruit_curve;
  u.working_wind_opacity = tuning.working_wind_opacity;
  u.working_wind_outline_width = tuning.working_wind_outline_width;
  u.working_wind_fill_width = tuning.working_wind_fill_width;
  // The selected index is passed as a float, and -1 means no selection.
  u.selected_tree = selected_index ? static_cast<float>(*selected_index) : -1.0f;
  u.working_wind_speed = tuning.working_wind_speed;
  u.working_wind_drift_amplitude = tuning.working_wind_drift_amplitude;
  u.branch_pointiness = tuning.branch_pointiness;
  u.fruit_stem_width = tuning.fruit_stem_width;
  u.leaf_flutter_threshold = clamped<&RenderTuning::leaf_flutter_threshold>(tuning);
  u.flower_flutter_threshold = clamped<&RenderTuning::flower_flutter_threshold>(tuning);
  // The step is floored at 1/240 s.
  u.time_step = std::max(time_step, 1.0f / 240.0f);
  u.leaf_spring_position_stiffness = clamped<&RenderTuning::leaf_spring_position_stiffness>(tuning);
  u.leaf_spring_position_damping = clamped<&RenderTuning::leaf_spring_position_damping>(tuning);
  u.leaf_spring_angle_stiffness = clamped<&RenderTuning::leaf_spring_angle_stiffness>(tuning);
  u.leaf_spring_angle_damping = clamped<&RenderTuning::leaf_spring_angle_damping>(tuning);
  u.leaf_spring_displacement_scale = clamped<&RenderTuning::leaf_spring_displacement_scale>(tuning);
  // Tilt caps are tuned in degrees and converted to radians here.
  u.fruit_tilt_cap_radians = clamped<&RenderTuning::fruit_tilt_cap_degrees>(tuning) * kDegrees;
  u.leaf_tilt_cap_radians = clamped<&RenderTuning::leaf_tilt_cap_degrees>(tuning) * kDegrees;
  u.water_leaf_force_cap = clamped<&RenderTuning::water_leaf_force_cap>(tuning);
  u.water_leaf_influence_radius_multiplier =
      clamped<&RenderTuning::water_leaf_influence_radius_multiplier>(tuning);
  u.water_leaf_min_reach_multiplier =
      clamped<&RenderTuning::water_leaf_min_reach_multiplier>(tuning);
  u.water_leaf_capture_blend_seconds =
      clamped<&RenderTuning::water_leaf_capture_blend_seconds>(tuning);
  u.water_leaf_accumulation_scale = clamped<&RenderTuning::water_leaf_accumulation_scale>(tuning);
  u.flower_scale_base = clamped<&RenderTuning::flower_scale_base>(tuning);
  u.fruit_radius = clamped<&RenderTuning::fruit_radius>(tuning);
  return u;
}

// The first selected scene wins, and any later selected scene is ignored.
std::optional<std::size_t> selected_scene_index(std::span<const OrganismScene> scenes) {
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    if (scenes[i].selected) return i;
  }
  return std::nullopt;
}

// Decides whether a branch can be skipped. It returns true only when the circle that bounds the
// branch quad, centred on its base, covers no pixel centre on one axis. Non-finite input keeps the
// branch.
bool branch_reaches_no_pixel(const BranchGpuState& branch, const Row& transform,
                             std::uint32_t pixel_width, std::uint32_t pixel_height) {
  // The vertex shader spans x over +-1.25 of twice the thickness and y from
  // -0.75 to 1.75 of the length, turned about the base.
  double thickness = std::max(branch.params[0], 0.0001f);
  double length = std::max(branch.base_angle_length[3], 0.0001f);
  double across = 1.25 * 2.0 * thickness;
  double along = 1.75 * length;
  // reach is the distance from the base to the farthest quad corner. Because the quad turns about
  // its base, a circle of this radius bounds it at every angle.
  double reach = std::sqrt(across * across + along * along);
  // Framebuffer pixels of clip space, whose y grows up.
  double half_width = 0.5 * pixel_width;
  double half_height = 0.5 * pixel_height;
  // The base goes through the tree transform into clip space, then into pixels with y flipped:
  // clip x -1 maps to pixel 0 and +1 maps to pixel_width.
  double centre_x =
      (double{branch.base_angle_length[0]} * transform[0] + transform[2] + 1.0) * half_width;
  double centre_y =
      (1.0 - (double{branch.base_angle_length[1]} * transform[1] + transform[3])) * half_height;
  // A margin of 0.05 pixel keeps borderline branches drawn.
  constexpr double kMargin = 0.05;
  double reach_x = reach * std::abs(double{transform[0]}) * half_width + kMargin;
  double reach_y = reach * std::abs(double{transform[1]}) * half_height + kMargin;
  // Whether [centre - reach, centre + reach] holds some i + 0.5 with i a
  // pixel index of the axis. Clamped to just beyond the axis first, which
  // keeps the answer and the integers small; truncation is floor there.
  auto holds_centre = [](double centre, double reach, std::uint32_t pixels) {
    double low = std::clamp(centre - reach - 0.5, -1.0, double(pixels));
    double high = std::clamp(centre + reach - 0.5, -1.0, double(pixels));
    auto floor_of = [](double value) {
      auto whole = static_cast<std::int64_t>(value);
      return whole - (static_cast<double>(whole) > value ? 1 : 0);
    };
    // -floor(-low) is the ceiling of low, the first whole index at or above it.
    std::int64_t first = std::max<std::int64_t>(-floor_of(-low), 0);
    std::int64_t last = std::min<std::int64_t>(floor_of(high), std::int64_t{pixels} - 1);
    return first <= last;
  };
  if (!(std::isfinite(centre_x) && std::isfinite(centre_y) && std::isfinite(reach_x) &&
        std::isfinite(reach_y))) {
    // Non-finite values cannot be tested, so the branch stays in the draw order.
    return false;
  }
  // A branch is culled when either axis misses every pixel centre.
  return !holds_centre(centre_x, reach_x, pixel_width) ||
         !holds_centre(centre_y, reach_y, pixel_height);
}

// Totals are counted first so each scratch array reserves once. The raduvuror arrays are filled
// only when with_raduvurors is set, and otherwise stay empty after clear().
void pack_scenes(std::span<const OrganismScene> scenes, float viewport_width, float viewport_height,
                 std::uint32_t pixel_width, std::uint32_t pixel_height, float time,
                 const tuning::RenderTuning& tuning, bool with_raduvurors,
                 InstanceScratch& scratch) {
  scratch.clear();
  std::size_t branches = 0;
  std::size_t leaves = 0;
  std::size_t draw_order = 0;
  std::size_t water = 0;
  std::size_t wind = 0;
  for (const OrganismScene& scene : scenes) {
    branches += scene.frame->branch_states.size();
    leaves += scene.frame->leaf_states.size();
    draw_order += scene.frame->leaf_draw_order.size();
    water += scene.water_particles.size();
    wind += scene.wind_instances.size();
  }
  scratch.tree_states.reserve(scenes.size());
  scratch.branch_states.reserve(branches);
  scratch.leaf_states.reserve(leaves);
  scratch.leaf_draw_order.reserve(draw_order);
  scratch.branch_draw_order.reserve(branches);
  scratch.water_particles.reserve(water);
  scratch.wind_instances.reserve(wind);

  std::uint32_t leaf_state_offset = 0;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const OrganismScene& scene = scenes[i];
    const auto& frame = *scene.frame;
    // first_water is where this tree's particles will start in the combined water array. It is
    // taken before the insert below.
    auto first_water = static_cast<std::uint32_t>(scratch.water_particles.size());
    auto water_count = static_cast<std::uint32_t>(scene.water_particles.size());
    scratch.tree_states.push_back(tree_gpu_state(scene, i, scenes.size(), viewport_width,
                                                 viewport_height, time, tuning, first_water,
                                                 water_count));
    scratch.water_particles.insert(scratch.water_particles.end(), scene.water_particles.begin(),
                                   scene.water_particles.end());
    for (const auto& instance : scene.wind_instances) {
      if (auto gpu = wind_streak_instance(instance, static_cast<std::uint32_t>(i))) {
        scratch.wind_instances.push_back(*gpu);
      }
    }
    // The reference is used only in this iteration, before the next tree's push_back could move
    // the array.
    const Row& transform = scratch.tree_states.back().transform;
    for (const auto& branch : frame.branch_states) {
      BranchGpuState state{{branch.base_x, branch.base_y, branch.angle, branch.length},
                           {branch.thickness, branch.draw_depth, 0.0f, 0.0f}};
      // Every branch state is stored, so draw-order entries index the full array. Only branches
      // that may reach a pixel are listed for instanced drawing.
      if (!branch_reaches_no_pixel(state, transform, pixel_width, pixel_height)) {
        scratch.branch_draw_order.push_back(
            static_cast<std::uint32_t>(scratch.branch_states.size()));
      }
      scratch.branch_states.push_back(state);
    }
    for (const auto& leaf : frame.leaf_states) {
      scratch.leaf_states.push_back(
          LeafGpuState{{leaf_kind_code(leaf.kind), leaf.unfurl, leaf.draw_depth, 0.0f}});
    }
    for (std::uint32_t slot : frame.leaf_draw_order) {
      // Draw-order slots are local to each frame. Adding the leaf states of earlier scenes makes
      // them index the combined array. For example, if scene 0 has 5 leaf states, scene 1's slot 2
      // becomes 7.
      scratch.leaf_draw_order.push_back(slot + leaf_state_offset);
    }
    leaf_state_offset += static_cast<std::uint32_t>(frame.leaf_states.size());
  }

  // This runs only on a layout change, matching the upload of the raduvuror buffers.
  if (!with_raduvurors) return;
  std::size_t branch_raduvurors = 0;
  std::size_t leaf_raduvurors = 0;
  for (const OrganismScene& scene : scenes) {
    branch_raduvurors += scene.frame->branch_raduvurors.size();
    leaf_raduvurors += scene.frame->leaf_raduvurors.size();
  }
  scratch.branch_raduvurors.reserve(branch_raduvurors);
  scratch.leaf_raduvurors.reserve(leaf_raduvurors);
  std::uint32_t branch_offset = 0;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const auto& frame = *scenes[i].frame;
    auto tree_index = static_cast<float>(i);
    for (const auto& raduvuror : frame.branch_raduvurors) {
      scratch.branch_raduvurors.push_back(
          BranchGpuRaduvuror{{raduvuror.kind == 0 ? 0.0f : 3.0f, tree_index, 0.0f, 0.0f}});
    }
    for (const auto& leaf : frame.leaf_raduvurors) {
      scratch.leaf_raduvurors.push_back(
          LeafGpuRaduvuror{{leaf.position, leaf.side_offset, leaf.angle_offset,
                            static_cast<float>(leaf.branch + branch_offset)},
                           {leaf.size_width, leaf.size_length, leaf.variation, leaf.flex},
                           {tree_index, 0.0f, 0.0f, 0.0f}});
    }
    branch_offset += static_cast<std::uint32_t>(frame.branch_raduvurors.size());
  }
}

// Never shrinks. When too small, it grows to the next power of two of count (at least 1): capacity
// 64 with count 65 gives 128, and capacity 0 with count 0 gives 1.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t count) {
  std::uint64_t needed = std::max<std::uint64_t>(count, 1);
  if (capacity >= needed) return capacity;
  return std::bit_ceil(needed);
}

// The elapsed time is clamped to [1/240, limit]. The limit is max_step clamped between the two
// constants, or kMaxLeafSpringTimeStep when max_step is NaN. A first frame, or time that went
// backwards, gets 1/60.
float frame_time_step(std::optional<float> previous_time, float time, float max_step) {
  const float limit = std::isnan(max_step) ? kMaxLeafSpringTimeStep
                                           : std::clamp(max_step, kMaxLeafSpringTimeStep,
                                                        kLeafSpringTimeStepCeiling);
  if (previous_time && time >= *previous_time) {
    return std::clamp(time - *previous_time, 1.0f / 240.0f, limit);
  }
  return 1.0f / 60.0f;
}

// Gives each scene, in scene order, a consecutive leaf range whose first leaf is the sum of the
// earlier counts.
std::vector<LeafSpringLayoutEntry> leaf_spring_layout(std::span<const OrganismScene> scenes) {
  std::vector<LeafSpringLayoutEntry> layout;
  layout.reserve(scenes.size());
  std::uint64_t first = 0;
  for (const OrganismScene& scene : scenes) {
    auto count = static_cast<std::uint64_t>(scene.frame->leaf_raduvurors.size());
    layout.push_back(
        LeafSpringLayoutEntry{scene.identity, scene.frame->structure_fingerprint, first, count});
    first += count;
  }
  return layout;
}

// A fresh entry keeps its spring state only when a stored entry matches its identity, fingerprint
// and leaf count. The first match wins, and empty ranges produce no copy.
std::vector<LeafSpringCopy> leaf_spring_copies(std::span<const LeafSpringLayoutEntry> stored,
                                               std::span<const LeafSpringLayoutEntry> fresh) {
  std::vector<LeafSpringCopy> copies;
  for (const LeafSpringLayoutEntry& entry : fresh) {
    for (const LeafSpringLayoutEntry& old : stored) {
      if (old.identity == entry.identity &&
          old.structure_fingerprint == entry.structure_fingerprint &&
          old.leaf_count == entry.leaf_count) {
        if (entry.leaf_count != 0) {
          copies.push_back(LeafSpringCopy{old.first_leaf, entry.first_leaf, entry.leaf_count});
        }
        break;
      }
    }
  }
  return copies;
}

// Copies whose offset is unchanged need no move. Non-empty fresh ranges that have no copy become
// rests, which are cleared. Example: stored A[0,10) and B[10,15) with fresh B[0,5) and C[5,9) give
// a move of 5 leaves from 10 to 0 and a rest at [5,9).
LeafSpringRemap leaf_spring_remap(std::span<const LeafSpringLayoutEntry> stored,
                                  std::span<const LeafSpringLayoutEntry> fresh) {
  LeafSpringRemap remap;
  std::vector<LeafSpringCopy> copies = leaf_spring_copies(stored, fresh);
  for (const LeafSpringCopy& copy : copies) {
    if (copy.source_first_leaf != copy.destination_first_leaf) remap.moves.push_back(copy);
  }
  // New ranges are disjoint, so a copy's destination names its entry.
  for (const LeafSpringLayoutEntry& entry : fresh) {
    if (entry.leaf_count == 0) continue;
    bool kept = std::any_of(copies.begin(), copies.end(), [&](const LeafSpringCopy& copy) {
      return copy.destination_first_leaf == entry.first_leaf;
    });
    if (!kept) remap.rests.push_back({entry.first_leaf, entry.leaf_count});
  }
  return remap;
}

// One workgroup per 64 leaves, rounded up, with at least one: 130 leaves give 3 and 0 gives 1.
std::uint32_t leaf_spring_workgroups(std::uint64_t leaf_count) {
  return static_cast<std::uint32_t>(std::max<std::uint64_t>((leaf_count + 63) / 64, 1));
}

// ---------------------------------------------------------------------------
// One frame on the GPU.

void render_composite_scene(const organism::GraphicsContext& context, gpu::CommandEncoder& encoder,
                            const gpu::TextureView& target,
                            const resources::OrganismPipelineResources& pipelines,
                            resources::InstanceBuffers& buffers, InstanceScratch& scratch,
                            std::span<const OrganismScene> scenes, float time, float hour,
                            float viewport_width, float viewport_height, bool debug_mode,
                            const tuning::RenderTuning& tuning, bool clear,
                            std::optional<gpu::PixelRect> area,
                            std::optional<gpu::AttachmentWindow> window) {
  using resources::StorageBuffer;
  const gpu::Device& device = context.device();
  const gpu::Queue& queue = context.queue();
  CompositeMemory& memory = buffers.memory;

  // The signature decides both the raduvuror upload and the spring remap further down.
  std::uint64_t signature = layout_signature(scenes);
  bool layout_changed = signature != memory.layout_signature;
  // Culling uses the window's picture size when a window is given, and otherwise the depth
  // texture's size.
  const gpu::Extent3d pixels = window
                                   ? gpu::Extent3d{window->picture_width, window->picture_height, 1}
                                   : pipelines.depth.texture.size();
  pack_scenes(scenes, viewport_width, viewport_height, pixels.width, pixels.height, time, tuning,
              layout_changed, scratch);

  // Totals are summed here because the scratch raduvuror arrays are empty when the layout is
  // unchanged, yet the buffers must still fit.
  std::uint64_t branch_raduvurors = 0;
  std::uint64_t leaf_raduvurors = 0;
  for (const OrganismScene& scene : scenes) {
    branch_raduvurors += scene.frame->branch_raduvurors.size();
    leaf_raduvurors += scene.frame->leaf_raduvurors.size();
  }

  // Grow what the frame outgrew.
  bool common_stale = false;
  // A buffer is replaced only when its capacity changes, and the new one does not carry the old
  // contents. The true result marks the bind groups that reference it for rebuilding.
  auto grow = [&](StorageBuffer& storage, const char* name, std::uint64_t element_size,
                  std::uint64_t count) {
    std::uint64_t capacity = grown_capacity(storage.capacity, count);
    if (capacity == storage.capacity) return false;
    storage.buffer = resources::create_storage_buffer(device, name, element_size, capacity);
    storage.capacity = capacity;
    return true;
  };
  common_stale |= grow(buffers.tree_states, "tree-state", sizeof(CompositeTreeGpuState),
                       scratch.tree_states.size());
  common_stale |= grow(buffers.branch_states, "branch-state", sizeof(BranchGpuState),
                       scratch.branch_states.size());
  common_stale |= grow(buffers.branch_raduvurors, "branch-raduvuror", sizeof(BranchGpuRaduvuror),
                       branch_raduvurors);
  common_stale |=
      grow(buffers.leaf_raduvurors, "leaf-raduvuror", sizeof(LeafGpuRaduvuror), leaf_raduvurors);
  common_stale |=
      grow(buffers.leaf_states, "leaf-state", sizeof(LeafGpuState), scratch.leaf_states.size());
  common_stale |= grow(buffers.leaf_draw_order, "leaf-draw-order", sizeof(std::uint32_t),
                       scratch.leaf_draw_order.size());
  common_stale |= grow(buffers.branch_draw_order, "branch-draw-order", sizeof(std::uint32_t),
                       scratch.branch_draw_order.size());
  // The common bind group refers to every buffer grown above, so any replacement requires a new
  // group.
  if (common_stale) {
    buffers.common_bind_group = resources::create_common_bind_group(
        device, pipelines.common_layout, pipelines.uniform_buffer, buffers);
  }

  resources::LeafSpringBuffers& springs = buffers.springs;
  bool springs_replaced = false;
  std::uint64_t spring_capacity = grown_capacity(springs.capacity, leaf_raduvurors);
  // New spring buffers hold none of the old state. The stored layout is therefore dropped, which
  // skips the remap, and previous_time is reset so this frame steps by 1/60.
  if (spring_capacity != springs.capacity) {
    springs.a = resources::create_storage_buffer(device, "leaf-spring-a",
                                                 sizeof(LeafSpringGpuState), spring_capacity);
    springs.b = resources::create_storage_buffer(device, "leaf-spring-b",
                                                 sizeof(LeafSpringGpuState), spring_capacity);
    springs.capacity = spring_capacity;
    springs.render_a = resources::create_leaf_spring_render_bind_group(
        device, pipelines.leaf_render_layout, springs.a, "a");
    springs.render_b = resources::create_leaf_spring_render_bind_group(
        device, pipelines.leaf_render_layout, springs.b, "b");
    springs.current = 0;
    memory.leaf_spring_layout.clear();
    memory.previous_time.reset();
    springs_replaced = true;
  }
  bool water_replaced = grow(springs.water, "water-influence", sizeof(WaterInfluenceParticle),
                             scratch.water_particles.size());
  // The compute groups bind both spring buffers and the water buffer, so a change to any of them
  // rebuilds them.
  if (springs_replaced || water_replaced) {
    std::tie(springs.compute_a_to_b, springs.compute_b_to_a) =
        resources::create_leaf_spring_compute_bind_groups(
            device, pipelines.leaf_compute_layout, springs.a, springs.b, springs.water.buffer);
  }
  std::uint64_t wind_capacity =
      grown_capacity(buffers.wind.capacity, scratch.wind_instances.size());
  if (wind_capacity != buffers.wind.capacity) {
    buffers.wind.buffer = resources::create_instance_buffer(device, wind_capacity);
    buffers.wind.capacity = wind_capacity;
  }

  // The step uses the previous time before it is overwritten with this frame's time.
  float time_step = frame_time_step(memory.previous_time, time, memory.max_time_step);
  memory.previous_time = time;
  std::optional<std::size_t> selected = selected_scene_index(scenes);
  SceneUniforms uniforms = scene_uniforms(tuning, time, hour, debug_mode, selected, time_step);
  uniforms.leaf_draw_count = static_cast<std::uint32_t>(scratch.leaf_draw_order.size());

  queue.write_buffer(pipelines.uniform_buffer, 0,
                     std::as_bytes(std::span<const SceneUniforms>(&uniforms, 1)));
  auto upload = [&](const gpu::Buffer& buffer, std::span<const std::byte> bytes) {
    // Empty arrays are skipped, so no zero-length write is issued.
    if (!bytes.empty()) queue.write_buffer(buffer, 0, bytes);
  };
  upload(buffers.tree_states.buffer, bytes_of(scratch.tree_states));
  upload(buffers.branch_states.buffer, bytes_of(scratch.branch_states));
  // When the layout is unchanged, these buffers keep their last upload.
  if (layout_changed) {
    upload(buffers.branch_raduvurors.buffer, bytes_of(scratch.branch_raduvurors));
    upload(buffers.leaf_raduvurors.buffer, bytes_of(scratch.leaf_raduvurors));
  }
  upload(buffers.leaf_states.buffer, bytes_of(scratch.leaf_states));
  upload(buffers.leaf_draw_order.buffer, bytes_of(scratch.leaf_draw_order));
  upload(buffers.branch_draw_order.buffer, bytes_of(scratch.branch_draw_order));
  upload(buffers.wind.buffer, bytes_of(scratch.wind_instances));
  upload(springs.water.buffer, bytes_of(scratch.water_particles));

  if (layout_changed) {
    std::vector<LeafSpringLayoutEntry> layout = leaf_spring_layout(scenes);
    // Freshly replaced spring buffers have no old state to move, so only the new layout is
    // recorded.
    if (!springs_replaced) {
      // Leaves that are not drawn are not stepped and may be read from
      // either buffer later, so both take the new layout. Slots beyond the
      // layout are never read.
      LeafSpringRemap remap = leaf_spring_remap(memory.leaf_spring_layout, layout);
      constexpr std::uint64_t kSpring = sizeof(LeafSpringGpuState);
      auto clear_rests = [&](std::uint32_t which) {
        for (const auto& [first, count] : remap.rests) {
          // Ranges are counted in leaves and become byte offsets when multiplied by the spring
          // state size.
          queue.clear_buffer(springs.buffer(which), first * kSpring, count * kSpring);
        }
      };
      // Clears are queued writes, which land before the next submission.
      auto copy_moves = [&](std::uint32_t from, std::uint32_t to, bool from_old_place) {
        if (remap.moves.empty()) return;
        gpu::CommandEncoder encoder =
            device.create_command_encoder("organism-leaf-spring-remap-encoder");
        for (const LeafSpringCopy& copy : remap.moves) {
          std::uint64_t source =
              from_old_place ? copy.source_first_leaf : copy.destination_first_leaf;
          encoder.copy_buffer_to_buffer(springs.buffer(from), source * kSpring, springs.buffer(to),
                                        copy.destination_first_leaf * kSpring,
                                        copy.leaf_count * kSpring);
        }
        std::vector<gpu::CommandBuffer> commands;
        commands.push_back(encoder.finish());
        queue.submit(std::move(commands));
      };
      // A buffer cannot copy onto itself where ranges overlap: moved trees
      // go through the other buffer, and the current one is cleared only
      // after they left it.
      std::uint32_t other = 1 - springs.current;
      clear_rests(other);
      copy_moves(springs.current, other, true);
      clear_rests(springs.current);
      copy_moves(other, springs.current, false);
    }
    // Layout, signature and raduvuror counts are recorded only on a layout change, so the next
    // frame compares against them.
    memory.leaf_spring_layout = std::move(layout);
    memory.layout_signature = signature;
    memory.branch_raduvuror_count = branch_raduvurors;
    memory.leaf_raduvuror_count = leaf_raduvurors;
  }
  memory.leaf_draw_count = static_cast<std::uint32_t>(scratch.leaf_draw_order.size());
  memory.branch_draw_count = static_cast<std::uint32_t>(scratch.branch_draw_order.size());

  std::uint32_t render_springs = springs.current;
  // The step reads the current buffer and writes the other, and rendering then uses the one
  // written. With no leaves drawn there is no step, and rendering reads the current buffer.
  if (memory.leaf_draw_count != 0) {
    gpu::ComputePassEncoder pass =
        encoder.begin_compute_pass(gpu::ComputePassDescriptor{"organism-leaf-spring-compute-pass"});
    pass.set_pipeline(pipelines.leaf_spring_pipeline);
    pass.set_bind_group(0, buffers.common_bind_group);
    pass.set_bind_group(1, springs.compute_group_reading(springs.current));
    // The dispatch is sized by the drawn leaf count, so only drawn leaves are stepped.
    pass.dispatch_workgroups(leaf_spring_workgroups(memory.leaf_draw_count));
    pass.end();
    render_springs = 1 - springs.current;
  }

  const std::uint32_t branch_count = memory.branch_draw_count;
  // Every pass draws instanced quads with the common bindings.
  auto begin_quad_pass = [&](gpu::RenderPassDescriptor descriptor) {
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(descriptor);
    pass.set_bind_group(0, buffers.common_bind_group);
    pass.set_vertex_buffer(0, pipelines.quad_buffer);
    return pass;
  };
  // The branches, then the leaves over them.
  auto draw_branches_and_leaves = [&](gpu::RenderPassEncoder& pass,
                                      const gpu::RenderPipeline& branch_pipeline,
                                      const gpu::RenderPipeline& leaf_pipeline) {
    pass.set_pipeline(branch_pipeline);
    pass.draw(6, branch_count);
    pass.set_pipeline(leaf_pipeline);
    pass.set_bind_group(1, springs.render_group(render_springs));
    pass.draw(6, memory.leaf_draw_count);
  };
  const gpu::RenderPassColorAttachment over_target{target, gpu::LoadOp::Load, gpu::Color{},
                                                   gpu::StoreOp::Store};
  {
    // The wind pass comes first and is the only pass that may clear the target. Every later pass
    // loads it.
    gpu::RenderPassEncoder pass = begin_quad_pass(gpu::RenderPassDescriptor{
        "organism-wind-render-pass",
        {gpu::RenderPassColorAttachment{target, clear ? gpu::LoadOp::Clear : gpu::LoadOp::Load,
                                        gpu::Color{0, 0, 0, 0}, gpu::StoreOp::Store}},
        std::nullopt,
        area,
        window});
    pass.set_pipeline(pipelines.wind_pipeline);
    pass.set_vertex_buffer(1, buffers.wind.buffer);
    pass.draw(6, static_cast<std::uint32_t>(scratch.wind_instances.size()));
    pass.end();
  }
  // The glow is drawn only when a scene is selected, and before the coloured trees so it lies
  // beneath them.
  if (selected) {
    gpu::RenderPassEncoder pass = begin_quad_pass(gpu::RenderPassDescriptor{
        "organism-selection-glow-pass", {over_target}, std::nullopt, area, window});
    draw_branches_and_leaves(pass, pipelines.branch_glow_pipeline, pipelines.leaf_glow_pipeline);
    pass.end();
  }
  {
    // This depth-only pass clears depth to 1.0 and writes branch depths. The colour pass then
    // loads and tests against them.
    gpu::RenderPassEncoder pass = begin_quad_pass(gpu::RenderPassDescriptor{
        "organism-branch-depth-pass",
        {},
        gpu::RenderPassDepthStencilAttachment{pipelines.depth.view, gpu::LoadOp::Clear, 1.0f,
                                              gpu::StoreOp::Store},
        area,
        window});
    pass.set_pipeline(pipelines.branch_depth_pipeline);
    pass.draw(6, branch_count);
    pass.end();
  }
  {
    gpu::RenderPassEncoder pass = begin_quad_pass(gpu::RenderPassDescriptor{
        "organism-instanced-render-pass",
        {over_target},
        gpu::RenderPassDepthStencilAttachment{pipelines.depth.view, gpu::LoadOp::Load, 1.0f,
                                              gpu::StoreOp::Store},
        area,
        window});
    draw_branches_and_leaves(pass, pipelines.branch_color_pipeline, pipelines.leaf_pipeline);
    pass.end();
  }
  // Making the buffer just written current turns it into the source for the next frame's step.
  springs.current = render_springs;
}

}  // namespace render::composite
