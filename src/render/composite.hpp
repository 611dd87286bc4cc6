#pragma once

// Drawing any number of trees into one colour target in one command encoder.
// Each tree's OrganismScene becomes GPU records in shared buffers; the
// per-leaf spring state stays on the GPU from frame to frame, following each
// tree by identity when trees come, go or change shape; one compute pass and
// up to four render passes draw the frame.
//
// The records below are exactly what the shader modules read: storage
// buffers use std430 and the uniform block std140, all rows four f32.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bridge/wind_particles.hpp"
#include "domain/plant/frame.hpp"
#include "domain/visual/visual_state.hpp"
#include "render/gpu/gpu.hpp"
#include "tuning/tuning.hpp"

namespace render::organism {
class GraphicsContext;
}

namespace render::composite {

using Row = std::array<float, 4>;

// One per scene, 208 bytes.
struct CompositeTreeGpuState {
  Row transform{};     // scale x, scale y, offset x, offset y
  Row accent{};        // accent rgb, glow
  Row activity{};      // sway, pulse, wilt, scene opacity
  Row forces{};        // drag force xy, ambient wind xy
  Row point_a{};       // point wind origin xy, direction xy
  Row point_b{};       // magnitude, inner radius, outer radius, cone angle in degrees
  Row leaf_point_a{};  // the same for the leaf-only point wind
  Row leaf_point_b{};
  Row leaf_brush{};   // canopy brush origin xy, inner radius, outer radius
  Row brush_aux{};    // release margin, strength, cosine of the entry half-angle, blend seconds
  Row wind{};         // working-wind strength, wave count, speed multiplier, lee bias
  Row interaction{};  // point-wind progress, leaf-point-wind progress, first water, water count
  Row depth_range{};  // depth start, depth span, 0, 0
};

// One per branch state, 32 bytes.
struct BranchGpuState {
  Row base_angle_length{};  // base x, base y, angle, length
  Row params{};             // thickness, draw depth within the tree, 0, 0
};

// One per branch raduvuror, 16 bytes.
struct BranchGpuRaduvuror {
  Row params{};  // kind code (0 ground line, 3 wood), tree index, 0, 0
};

// One per leaf slot, 48 bytes.
struct LeafGpuRaduvuror {
  Row proto_a{};  // position along the branch, side offset, angle offset, global branch index
  Row proto_b{};  // size width, size length, seed (variation), flex
  Row params{};   // tree index, 0, 0, 0
};

// One per leaf slot, 16 bytes.
struct LeafGpuState {
  Row params{};  // kind code (0 leaf, 1 flower, 2 fruit), unfurl, draw depth, 0
};

// One per leaf, 48 bytes; written only by the compute shader.
struct LeafSpringGpuState {
  Row displacement_velocity{};  // displacement xy, velocity xy
  Row angle_state{};    // angle displacement, angle velocity, angle at capture, blend progress
  Row brush_capture{};  // brush origin at capture xy, entry angle, furthest forward progress
};

// One water drop touching a tree, in tree units; 32 bytes. Only
// position_radius is read by the shaders.
struct WaterInfluenceParticle {
  Row position_radius{};  // x, y, radius, strength
  Row velocity{};
};

// One working-wind streak, bound as a per-instance vertex buffer; 96 bytes.
struct WindStreakGpuInstance {
  std::array<Row, 4> transform{};  // the columns of a 4 x 4 matrix
  Row color{};                     // 1, 1, 1, alpha
  Row params{};                    // phase, alpha, tree index, 0
};

// The uniform block, 176 bytes: std140 packs four floats like one vec4, so
// each line below is one 16-byte row. Members carrying a tuning value bear its
// key; the shaders read them by the same names.
struct SceneUniforms {
  Row accent{};
  float time = 0.0f;
  float daylight = 0.0f;
  float debug_mode = 0.0f;  // 1 or 0
  float leaf_sway_frequency = 0.0f;
  float leaf_sway_amplitude = 0.0f;
  float blossom_wave_frequency = 0.0f;
  float blossom_wave_amplitude = 0.0f;
  float branch_curve = 0.0f;
  float fruit_stem_length = 0.0f;
  float sun_x = 0.0f;  // the sun's direction, normalized
  float sun_y = 0.0f;
  float fruit_curve = 0.0f;
  float working_wind_opacity = 0.0f;
  float working_wind_outline_width = 0.0f;
  float working_wind_fill_width = 0.0f;
  float selected_tree = 0.0f;  // its index, or -1
  float working_wind_speed = 0.0f;
  float working_wind_drift_amplitude = 0.0f;
  float branch_pointiness = 0.0f;
  float fruit_stem_width = 0.0f;
  float leaf_flutter_threshold = 0.0f;
  float flower_flutter_threshold = 0.0f;
  float time_step = 0.0f;
  // How many leaves the leaf draw order holds; the springs step only those.
  std::uint32_t leaf_draw_count = 0;
  float leaf_spring_position_stiffness = 0.0f;
  float leaf_spring_position_damping = 0.0f;
  float leaf_spring_angle_stiffness = 0.0f;
  float leaf_spring_angle_damping = 0.0f;
  float leaf_spring_displacement_scale = 0.0f;
  float fruit_tilt_cap_radians = 0.0f;
  float leaf_tilt_cap_radians = 0.0f;
  float water_leaf_force_cap = 0.0f;
  float water_leaf_influence_radius_multiplier = 0.0f;
  float water_leaf_min_reach_multiplier = 0.0f;
  float water_leaf_capture_blend_seconds = 0.0f;
  float water_leaf_accumulation_scale = 0.0f;
  float flower_scale_base = 0.0f;
  float fruit_radius = 0.0f;
  float unused_1 = 0.0f;
  float unused_2 = 0.0f;
};

static_assert(sizeof(CompositeTreeGpuState) == 208);
static_assert(offsetof(CompositeTreeGpuState, transform) == 0);
static_assert(offsetof(CompositeTreeGpuState, accent) == 16);
static_assert(offsetof(CompositeTreeGpuState, activity) == 32);
static_assert(offsetof(CompositeTreeGpuState, forces) == 48);
static_assert(offsetof(CompositeTreeGpuState, point_a) == 64);
static_assert(offsetof(CompositeTreeGpuState, point_b) == 80);
static_assert(offsetof(CompositeTreeGpuState, leaf_point_a) == 96);
static_assert(offsetof(CompositeTreeGpuState, leaf_point_b) == 112);
static_assert(offsetof(CompositeTreeGpuState, leaf_brush) == 128);
static_assert(offsetof(CompositeTreeGpuState, brush_aux) == 144);
static_assert(offsetof(CompositeTreeGpuState, wind) == 160);
static_assert(offsetof(CompositeTreeGpuState, interaction) == 176);
static_assert(offsetof(CompositeTreeGpuState, depth_range) == 192);
static_assert(sizeof(BranchGpuState) == 32);
static_assert(offsetof(BranchGpuState, params) == 16);
static_assert(sizeof(BranchGpuRaduvuror) == 16);
static_assert(sizeof(LeafGpuRaduvuror) == 48);
static_assert(offsetof(LeafGpuRaduvuror, proto_b) == 16);
static_assert(offsetof(LeafGpuRaduvuror, params) == 32);
static_assert(sizeof(LeafGpuState) == 16);
static_assert(sizeof(LeafSpringGpuState) == 48);
static_assert(offsetof(LeafSpringGpuState, angle_state) == 16);
static_assert(offsetof(LeafSpringGpuState, brush_capture) == 32);
static_assert(sizeof(WaterInfluenceParticle) == 32);
static_assert(offsetof(WaterInfluenceParticle, velocity) == 16);
static_assert(sizeof(WindStreakGpuInstance) == 96);
static_assert(offsetof(WindStreakGpuInstance, color) == 64);
static_assert(offsetof(WindStreakGpuInstance, params) == 80);
static_assert(sizeof(SceneUniforms) == 176);
static_assert(offsetof(SceneUniforms, time) == 16);
static_assert(offsetof(SceneUniforms, leaf_sway_amplitude) == 32);
static_assert(offsetof(SceneUniforms, fruit_stem_length) == 48);
static_assert(offsetof(SceneUniforms, working_wind_opacity) == 64);
static_assert(offsetof(SceneUniforms, selected_tree) == 76);
static_assert(offsetof(SceneUniforms, working_wind_speed) == 80);
static_assert(offsetof(SceneUniforms, leaf_flutter_threshold) == 96);
static_assert(offsetof(SceneUniforms, leaf_draw_count) == 108);
static_assert(offsetof(SceneUniforms, leaf_spring_position_stiffness) == 112);
static_assert(offsetof(SceneUniforms, leaf_spring_displacement_scale) == 128);
static_assert(offsetof(SceneUniforms, water_leaf_influence_radius_multiplier) == 144);
static_assert(offsetof(SceneUniforms, flower_scale_base) == 160);

// The per-tree input of one frame, built by the caller and only borrowed.
struct OrganismScene {
  const domain::visual::VisualOrganismState* visual = nullptr;  // never null
  const domain::plant::CachedPlantFrame* frame = nullptr;       // never null
  std::span<const bridge::wind_particles::WindInstance> wind_instances;
  std::span<const WaterInfluenceParticle> water_particles;
  // Stable identity of the tree: FNV-1a-64 of its id in the windows, 0 for a
  // picture. Leaf springs follow it.
  std::uint64_t identity = 0;
  // Where the tree's canvas lies in the target, in points, y growing down:
  // x, y, width, height.
  std::array<float, 4> canvas_rect{0.0f, 0.0f, 1.0f, 1.0f};
  // Tree units +-1 / scale reach the canvas edges: 0.5 in windows, 1 in pictures.
  float scale = 1.0f;
  float opacity = 1.0f;
  bool selected = false;
};

// One per scene of the last layout change.
struct LeafSpringLayoutEntry {
  std::uint64_t identity = 0;
  std::uint64_t structure_fingerprint = 0;
  std::uint64_t first_leaf = 0;
  std::uint64_t leaf_count = 0;
  friend bool operator==(const LeafSpringLayoutEntry&, const LeafSpringLayoutEntry&) = default;
};

struct LeafSpringCopy {
  std::uint64_t source_first_leaf = 0;
  std::uint64_t destination_first_leaf = 0;
  std::uint64_t leaf_count = 0;
  friend bool operator==(const LeafSpringCopy&, const LeafSpringCopy&) = default;
};

// The CPU lists that one frame fills; kept with their storage between frames.
struct InstanceScratch {
  std::vector<CompositeTreeGpuState> tree_states;
  std::vector<BranchGpuState> branch_states;
  std::vector<BranchGpuRaduvuror> branch_raduvurors;
  std::vector<LeafGpuRaduvuror> leaf_raduvurors;
  std::vector<LeafGpuState> leaf_states;
  std::vector<std::uint32_t> leaf_draw_order;
  // The branches that can reach a pixel, in branch order.
  std::vector<std::uint32_t> branch_draw_order;
  std::vector<WaterInfluenceParticle> water_particles;
  std::vector<WindStreakGpuInstance> wind_instances;

  void clear();
};

// The leaf springs' longest step between two frames at the full frame rate:
// a frame or two missed still count, a longer stall is cut short. A caller
// that draws fewer frames a second raises it (never beyond
// kLeafSpringTimeStepCeiling, where the shader cuts it too).
inline constexpr float kMaxLeafSpringTimeStep = 1.0f / 24.0f;
inline constexpr float kLeafSpringTimeStepCeiling = 0.1f;

// What the composite renderer remembers between frames apart from its GPU
// objects.
struct CompositeMemory {
  // The leaf-spring layout of the last layout change.
  std::vector<LeafSpringLayoutEntry> leaf_spring_layout;
  std::uint64_t layout_signature = 0;
  // The counts stored with the signature; draws and dispatch use them.
  std::uint64_t branch_raduvuror_count = 0;
  std::uint64_t leaf_raduvuror_count = 0;
  std::uint32_t leaf_draw_count = 0;
  std::uint32_t branch_draw_count = 0;
  std::optional<float> previous_time;
  // The longest step the leaf springs take between two frames.
  float max_time_step = kMaxLeafSpringTimeStep;
};

// ---------------------------------------------------------------------------
// Frame planning: pure functions, no GPU.

// FNV-1a over each scene's (structure fingerprint, branch raduvuror count,
// leaf raduvuror count). Identities do not enter it.
std::uint64_t layout_signature(std::span<const OrganismScene> scenes);

// Scene i of n owns the depth slice (start, span); the first lies farthest back.
std::array<float, 2> depth_range(std::size_t index, std::size_t count);

CompositeTreeGpuState tree_gpu_state(const OrganismScene& scene, std::size_t index,
                                     std::size_t count, float viewport_width, float viewport_height,
                                     float time, const tuning::RenderTuning& tuning,
                                     std::uint32_t first_water, std::uint32_t water_count);

// The streak's GPU instance, or none when its alpha is 0.001 or less.
std::optional<WindStreakGpuInstance> wind_streak_instance(
    const bridge::wind_particles::WindInstance& instance, std::uint32_t tree_index);

// The block the buffer holds before the first frame writes it.
SceneUniforms initial_scene_uniforms();
SceneUniforms scene_uniforms(const tuning::RenderTuning& tuning, float time, float hour,
                             bool debug_mode, std::optional<std::size_t> selected_index,
                             float time_step);

// The position of the first selected scene.
std::optional<std::size_t> selected_scene_index(std::span<const OrganismScene> scenes);

// Whether the branch's quad, placed by the tree's transform row, holds no
// pixel centre of a target of pixel_width x pixel_height, so that it cannot
// produce a fragment in any pass. Decided on a disc around the branch base
// that holds the whole quad, widened by a margin far beyond rounding and
// sub-pixel snapping; anything not finite is kept.
bool branch_reaches_no_pixel(const BranchGpuState& branch, const Row& transform,
                             std::uint32_t pixel_width, std::uint32_t pixel_height);

// Fills the scratch lists for one frame; the raduvuror lists only when
// `with_raduvurors` (the layout signature changed). The target is
// pixel_width x pixel_height pixels; branches that reach none of them are
// left out of the branch draw order (most branches of a young tree are not
// grown yet).
void pack_scenes(std::span<const OrganismScene> scenes, float viewport_width, float viewport_height,
                 std::uint32_t pixel_width, std::uint32_t pixel_height, float time,
                 const tuning::RenderTuning& tuning, bool with_raduvurors,
                 InstanceScratch& scratch);

// The capacity a buffer needs for `count` elements: unchanged when it holds
// max(count, 1), else the smallest power of two that does.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t count);

// 1/60 for the first frame or when time went backwards, else the elapsed
// time clamped to [1/240, max_step].
float frame_time_step(std::optional<float> previous_time, float time,
                      float max_step = kMaxLeafSpringTimeStep);

std::vector<LeafSpringLayoutEntry> leaf_spring_layout(std::span<const OrganismScene> scenes);

// For each new entry, in order, the first stored entry with the same
// identity, fingerprint and leaf count; entries without a match (or without
// leaves) start from rest.
std::vector<LeafSpringCopy> leaf_spring_copies(std::span<const LeafSpringLayoutEntry> stored,
                                               std::span<const LeafSpringLayoutEntry> fresh);

// What a layout change does to the spring buffers: leaves of a tree that
// moved are copied to its new place, leaves without a stored tree start from
// rest; a tree that kept its place keeps its states where they are.
struct LeafSpringRemap {
  std::vector<LeafSpringCopy> moves;
  // first leaf, leaf count
  std::vector<std::array<std::uint64_t, 2>> rests;
  friend bool operator==(const LeafSpringRemap&, const LeafSpringRemap&) = default;
};
LeafSpringRemap leaf_spring_remap(std::span<const LeafSpringLayoutEntry> stored,
                                  std::span<const LeafSpringLayoutEntry> fresh);

// Workgroups of 64 leaves, at least one.
std::uint32_t leaf_spring_workgroups(std::uint64_t leaf_count);

}  // namespace render::composite

namespace render::resources {
struct OrganismPipelineResources;
struct InstanceBuffers;
}  // namespace render::resources

namespace render::composite {

// Records one frame of `scenes` into `encoder`, drawing into `target`. Writes
// the buffers through the queue at once and, when trees move within the
// spring buffers, submits two command buffers of its own before the caller
// submits the encoder.
// Viewport width and height are in the units of the canvas rectangles. With
// an area, every pass (its clear too) touches only those pixels of the
// target and of the depth target: the caller reads back nothing outside it.
// With a window the target and the depth target (of one size) hold only
// part of the picture, and the area is in their pixels.
void render_composite_scene(const organism::GraphicsContext& context, gpu::CommandEncoder& encoder,
                            const gpu::TextureView& target,
                            const resources::OrganismPipelineResources& pipelines,
                            resources::InstanceBuffers& buffers, InstanceScratch& scratch,
                            std::span<const OrganismScene> scenes, float time, float hour,
                            float viewport_width, float viewport_height, bool debug_mode,
                            const tuning::RenderTuning& tuning, bool clear,
                            std::optional<gpu::PixelRect> area = std::nullopt,
                            std::optional<gpu::AttachmentWindow> window = std::nullopt);

}  // namespace render::composite
