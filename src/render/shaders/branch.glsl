#version 450
// organism-branch-shader: the branches of every tree, and the ground line
// under a tree, as instanced quads shaped by signed distance functions.
//
// Entry points: vs_main (shared by the three pipelines), fs_main (branch
// colour), fs_glow (selection halo), fs_depth (opaque core into the depth
// target). The build compiles each entry point on its own, with STAGE_VERT or
// STAGE_FRAG and ENTRY_<name> defined.

#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

float sd_box(vec2 p, vec2 b) {
  vec2 d = abs(p) - b;
  return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
}

float sd_rounded_box(vec2 p, vec2 b, float r) {
  float radius = min(r, min(b.x, b.y) - 0.0001);
  vec2 q = abs(p) - (b - vec2(radius));
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - radius;
}

// Narrows a branch linearly from its base (y = -1) to 65 % at its tip (y = 1)
// at full pointiness.
float branch_taper(float y, float pointiness) {
  float tapered = mix(1.0, 0.65, y * 0.5 + 0.5);
  return mix(1.0, tapered, clamp(pointiness, 0.0, 1.0));
}

#ifdef STAGE_VERT

layout(std430, set = 0, binding = 1) readonly buffer TreeStates {
  CompositeTreeGpuState tree_states[];
};
layout(std430, set = 0, binding = 2) readonly buffer BranchStates {
  BranchGpuState branch_states[];
};
layout(std430, set = 0, binding = 3) readonly buffer BranchRaduvurors {
  BranchGpuRaduvuror branch_raduvurors[];
};
layout(std430, set = 0, binding = 7) readonly buffer BranchDrawOrder {
  uint branch_draw_order[];
};

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;

layout(location = 0) out vec2 out_uv;
layout(location = 1) out vec3 out_color;
layout(location = 2) flat out float out_kind;
layout(location = 3) out vec2 out_scale;
layout(location = 4) flat out float out_tree_index;
layout(location = 5) flat out float out_opacity;

// The depth pass and the colour pass must place every branch identically.
invariant gl_Position;

vec3 wood_color(CompositeTreeGpuState tree) {
  vec3 c = mix(vec3(0.35, 0.22, 0.15), vec3(0.49, 0.35, 0.24), 0.28 + tree.accent.w * 0.12);
  c = mix(c, tree.accent.rgb, 0.06);
  return mix(c, vec3(0.47, 0.41, 0.31), tree.activity.z);
}

vec3 pot_body_color(CompositeTreeGpuState tree) {
  return mix(vec3(0.28, 0.30, 0.32), tree.accent.rgb, tree.accent.w * 0.04);
}

void vs_main() {
  // Instance k draws the branch at position k of the draw order, which leaves
  // out only branches that reach no pixel. Storage reads stay inside their
  // arrays, as in WGSL.
  uint instance = branch_draw_order[min(uint(gl_InstanceIndex),
                                        uint(branch_draw_order.length()) - 1u)];
  BranchGpuState state = branch_states[min(instance, uint(branch_states.length()) - 1u)];
  BranchGpuRaduvuror raduvuror =
      branch_raduvurors[min(instance, uint(branch_raduvurors.length()) - 1u)];
  float kind = raduvuror.params.x;
  uint tree_index = tree_index_in(raduvuror.params.y, uint(tree_states.length()));
  CompositeTreeGpuState tree = tree_states[tree_index];

  vec2 base = state.base_angle_length.xy;
  float angle = state.base_angle_length.z;
  float branch_length = max(state.base_angle_length.w, 0.0001);
  float thickness = max(state.params.x, 0.0001);
  float depth = tree.depth_range.x + clamp(state.params.y, 0.0, 1.0) * tree.depth_range.y;
  vec2 scale = vec2(thickness * 2.0, branch_length);

  // Enlarged about the quad's centre so the antialiased edge and the glow fit.
  vec2 local = vec2(in_position.x * 2.5, (in_position.y - 0.5) * 2.5 + 0.5);
  vec2 world = base + rotate2(vec2(local.x * scale.x, local.y * scale.y), angle);
  out_uv = vec2((in_uv.x - 0.5) * 2.5 + 0.5, (in_uv.y - 0.5) * 2.5 + 0.5);

  gl_Position = tree_clip_position(world, depth, tree);
  out_color = kind < 0.5 ? pot_body_color(tree) : wood_color(tree);
  out_kind = kind;
  out_scale = scale;
  out_tree_index = float(tree_index);
  out_opacity = tree.activity.w;
}

#endif  // STAGE_VERT

#ifdef STAGE_FRAG

layout(location = 0) in vec2 in_uv;
layout(location = 1) in vec3 in_color;
layout(location = 2) flat in float in_kind;
layout(location = 3) in vec2 in_scale;
layout(location = 4) flat in float in_tree_index;
layout(location = 5) flat in float in_opacity;

#ifndef ENTRY_fs_depth
layout(location = 0) out vec4 out_color;
#endif

// The fragment's offset from the middle of the branch, in tree units, and its
// quad coordinate spanning -1 to 1.
void fragment_point(out vec2 local, out vec2 p) {
  local = vec2(in_uv.x * 2.0 - 1.0, in_uv.y * 2.0 - 1.0);
  p = local * in_scale * 0.5;
}

vec2 ground_half_size() {
  return vec2(in_scale.x * 0.48, max(in_scale.y * 0.26, 0.006));
}

vec2 ground_centre() { return vec2(0.0, in_scale.y * 0.5); }

vec2 wood_half_size(float local_y) {
  float taper = branch_taper(local_y, uniforms.branch_pointiness);
  return vec2(0.95 * taper, 0.98) * in_scale * 0.5;
}

float solid_distance(vec2 local, vec2 p) {
  if (in_kind < 0.5) return sd_box(p - ground_centre(), ground_half_size());
  return sd_box(p, wood_half_size(local.y));
}

#ifdef ENTRY_fs_main
void fs_main() {
  vec2 local;
  vec2 p;
  fragment_point(local, p);
  float dist = solid_distance(local, p);
  vec3 color = in_color;
  if (in_kind >= 0.5) {
    float shade = local.x * -0.4 + 0.8;
    color = color * mix(1.0, shade, clamp(uniforms.branch_curve, 0.0, 1.0));
  }
  float alpha = 1.0 - smoothstep_wgsl(0.0, 0.005, dist);
  if (alpha <= 0.001) discard;
  out_color = vec4(color * alpha * in_opacity, alpha * in_opacity);
}
#endif

#ifdef ENTRY_fs_glow
void fs_glow() {
  if (!is_selected_tree(in_tree_index)) discard;
  vec2 local;
  vec2 p;
  fragment_point(local, p);
  float dist;
  if (in_kind < 0.5) {
    vec2 half_size = ground_half_size();
    float radius = min(half_size.y, half_size.x) * 0.95;
    dist = sd_rounded_box(p - ground_centre(), half_size, radius);
  } else {
    vec2 half_size = wood_half_size(local.y);
    float radius = min(half_size.x, half_size.y) *
                   mix(0.18, 0.9, clamp(uniforms.branch_pointiness, 0.0, 1.0));
    dist = sd_rounded_box(p, half_size, radius);
  }
  float outer = max(max(in_scale.x, in_scale.y) * 0.2, 0.06);
  float x = clamp(1.0 - max(dist, 0.0) / outer, 0.0, 1.0);
  float halo = x * x * x;
  if (halo <= 0.001) discard;
  float alpha = halo * 0.42;
  out_color = glow_color(alpha, in_opacity);
}
#endif

#ifdef ENTRY_fs_depth
void fs_depth() {
  vec2 local;
  vec2 p;
  fragment_point(local, p);
  float alpha = 1.0 - smoothstep_wgsl(0.0, 0.005, solid_distance(local, p));
  // Only the opaque core writes depth.
  if (alpha <= 0.98) discard;
}
#endif

#endif  // STAGE_FRAG
