// Included by every shader module: the GPU records and the scene uniform
// block, which must match their CPU twins in render/composite.hpp byte for
// byte, and the small helpers more than one module needs.

const float MAX_TREE_INDEX = 4095.0;
const float PI = 3.14159265358979;

struct CompositeTreeGpuState {
  vec4 transform;
  vec4 accent;
  vec4 activity;
  vec4 forces;
  vec4 point_a;
  vec4 point_b;
  vec4 leaf_point_a;
  vec4 leaf_point_b;
  vec4 leaf_brush;
  vec4 brush_aux;
  vec4 wind;
  vec4 interaction;
  vec4 depth_range;
};

struct BranchGpuState {
  vec4 base_angle_length;  // base x, base y, angle, length
  vec4 params;             // thickness, draw depth within the tree, 0, 0
};

struct BranchGpuRaduvuror {
  vec4 params;  // kind code (0 ground line, 3 wood), tree index, 0, 0
};

struct LeafGpuRaduvuror {
  vec4 proto_a;  // position along the branch, side offset, angle offset, branch index
  vec4 proto_b;  // size width, size length, seed, flex
  vec4 params;   // tree index, 0, 0, 0
};

struct LeafGpuState {
  vec4 params;  // kind code (0 leaf, 1 flower, 2 fruit), unfurl, draw depth, 0
};

struct LeafSpringGpuState {
  vec4 displacement_velocity;  // displacement x, y, velocity x, y
  vec4 angle_state;  // angle displacement, angle velocity, angle at brush capture, blend progress
  vec4 brush_capture;  // brush origin at capture x, y, entry angle, furthest forward progress
};

struct WaterInfluenceParticle {
  vec4 position_radius;  // x, y, radius, strength
  vec4 velocity;         // not read by the shaders
};

// Declared with the other records; no shader reads it.
struct LeafBranchGpuState {
  vec2 base;
  float angle;
  float branch_length;
};

// std140 packs four floats like one vec4: every four members below are one
// 16-byte row, as in the CPU twin. Members carrying a tuning value bear its
// key; the ones kept in a range arrive already clamped to the tuning table's.
layout(std140, set = 0, binding = 0) uniform SceneUniforms {
  vec4 accent;
  float time;
  float daylight;
  float debug_mode;
  float leaf_sway_frequency;
  float leaf_sway_amplitude;
  float blossom_wave_frequency;
  float blossom_wave_amplitude;
  float branch_curve;
  float fruit_stem_length;
  float sun_x;
  float sun_y;
  float fruit_curve;
  float working_wind_opacity;
  float working_wind_outline_width;
  float working_wind_fill_width;
  float selected_tree;
  float working_wind_speed;
  float working_wind_drift_amplitude;
  float branch_pointiness;
  float fruit_stem_width;
  float leaf_flutter_threshold;
  float flower_flutter_threshold;
  float time_step;
  uint leaf_draw_count;
  float leaf_spring_position_stiffness;
  float leaf_spring_position_damping;
  float leaf_spring_angle_stiffness;
  float leaf_spring_angle_damping;
  float leaf_spring_displacement_scale;
  float fruit_tilt_cap_radians;
  float leaf_tilt_cap_radians;
  float water_leaf_force_cap;
  float water_leaf_influence_radius_multiplier;
  float water_leaf_min_reach_multiplier;
  float water_leaf_capture_blend_seconds;
  float water_leaf_accumulation_scale;
  float flower_scale_base;
  float fruit_radius;
  float unused_1;
  float unused_2;
}
uniforms;

// WGSL's smoothstep, which unlike GLSL's is defined for reversed edges.
float smoothstep_wgsl(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

vec2 rotate2(vec2 p, float a) {
  float c = cos(a);
  float s = sin(a);
  return vec2(p.x * c - p.y * s, p.x * s + p.y * c);
}

// Angle 0 points up (+y); positive angles turn counter-clockwise.
vec2 direction_for_angle(float a) { return vec2(-sin(a), cos(a)); }

vec2 normalize_or_zero(vec2 v) {
  float len = length(v);
  if (len <= 0.0001) return vec2(0.0);
  return v / len;
}

// An index read from a float record, kept inside an array of `count` elements.
uint index_in(float value, uint count) {
  return min(uint(clamp(value, 0.0, float(count - 1u))), count - 1u);
}

// A tree index read from a float record, kept inside the tree array. Storage
// reads stay inside their arrays, as in WGSL.
uint tree_index_in(float value, uint tree_count) {
  return min(uint(clamp(value, 0.0, MAX_TREE_INDEX)), tree_count - 1u);
}

// A point in tree units placed on screen by the tree's scale and offset.
vec4 tree_clip_position(vec2 world, float depth, CompositeTreeGpuState tree) {
  return vec4(world.x * tree.transform.x + tree.transform.z,
              world.y * tree.transform.y + tree.transform.w, depth, 1.0);
}

// Whether the tree drawn by a fragment is the selected one (-1 when none is).
bool is_selected_tree(float tree_index) {
  float selected = uniforms.selected_tree;
  return selected >= -0.5 && abs(tree_index - selected) <= 0.25;
}

// The orange selection halo, premultiplied.
vec4 glow_color(float alpha, float opacity) {
  return vec4(vec3(1.0, 0.62, 0.22) * alpha * opacity, alpha * opacity);
}
