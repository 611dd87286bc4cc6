#version 450
// organism-leaf-shader: every leaf, flower and fruit of every tree as an
// instanced quad whose shape, drop shadow and shading come from signed
// distance functions. Instance k draws the leaf at position k of the draw
// order, so the draw order decides which leaves overdraw which.
//
// Entry points: vs_main, fs_main (instanced pass), fs_glow (selection halo).

#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

float sd_ellipse(vec2 p, vec2 r) { return (length(p / r) - 1.0) * min(r.x, r.y); }

// Five round petals.
float sd_flower(vec2 p) {
  float angle = (p.x == 0.0 && p.y == 0.0) ? 0.0 : atan(p.y, p.x);
  return length(p) - (0.48 + 0.12 * cos(5.0 * angle));
}

#ifdef STAGE_VERT

layout(std430, set = 0, binding = 1) readonly buffer TreeStates {
  CompositeTreeGpuState tree_states[];
};
layout(std430, set = 0, binding = 2) readonly buffer BranchStates {
  BranchGpuState branch_states[];
};
layout(std430, set = 0, binding = 4) readonly buffer LeafRaduvurors {
  LeafGpuRaduvuror leaf_raduvurors[];
};
layout(std430, set = 0, binding = 5) readonly buffer LeafStates {
  LeafGpuState leaf_states[];
};
layout(std430, set = 0, binding = 6) readonly buffer LeafDrawOrder {
  uint leaf_draw_order[];
};
layout(std430, set = 1, binding = 0) readonly buffer SpringStates {
  LeafSpringGpuState spring_states[];
};

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;

layout(location = 0) out vec2 out_local;
layout(location = 1) out vec4 out_color;
layout(location = 2) flat out float out_kind;
layout(location = 3) flat out float out_tree_index;
layout(location = 4) flat out float out_opacity;
// Frame constants of the fragment shader, worked out once per leaf instead
// of once per fragment: the sun's direction and the shadow's offset.
layout(location = 5) flat out vec4 out_sun_shadow;

invariant gl_Position;

#include "leaf_motion.glsl"

vec4 display_color(float kind, float seed, CompositeTreeGpuState tree) {
  if (kind < 0.5) {
    // WGSL's float remainder truncates.
    float bucket = floor(seed * 100.0);
    float variant = bucket - 3.0 * trunc(bucket / 3.0);
    vec3 color = vec3(0.25, 0.55, 0.25);
    if (variant == 1.0) color = vec3(0.35, 0.65, 0.30);
    if (variant == 2.0) color = vec3(0.45, 0.70, 0.35);
    return vec4(mix(color, vec3(0.6, 0.5, 0.2), tree.activity.z), 1.0);
  }
  if (kind < 1.5) return vec4(mix(vec3(0.95, 0.5, 0.65), tree.accent.rgb, 0.3), 1.0);
  return vec4(0.95, 0.55, 0.05, 1.0);
}

void vs_main() {
  uint k = min(uint(gl_InstanceIndex), uint(leaf_draw_order.length()) - 1u);
  uint leaf = leaf_draw_order[k];
  LeafGpuRaduvuror raduvuror = leaf_raduvurors[min(leaf, uint(leaf_raduvurors.length()) - 1u)];
  LeafGpuState state = leaf_states[min(leaf, uint(leaf_states.length()) - 1u)];
  LeafSpringGpuState spring = spring_states[min(leaf, uint(spring_states.length()) - 1u)];
  float kind = state.params.x;
  float unfurl = state.params.y;

  // Branch indices run over every tree of the frame, so they are bounded by
  // the buffer, however many trees it holds.
  uint branch_index = index_in(raduvuror.proto_a.w, uint(branch_states.length()));
  uint tree_index = tree_index_in(raduvuror.params.x, uint(tree_states.length()));
  BranchGpuState branch = branch_states[branch_index];
  CompositeTreeGpuState tree = tree_states[tree_index];

  float depth = tree.depth_range.x + clamp(state.params.z, 0.0, 1.0) * tree.depth_range.y;
  float anchor_t = raduvuror.proto_a.x;
  float lateral = raduvuror.proto_a.y;
  float angle_offset = raduvuror.proto_a.z;
  vec2 size = leaf_size_for_kind(kind, raduvuror.proto_b.xy);
  float seed = raduvuror.proto_b.z;
  float flex = raduvuror.proto_b.w;

  vec2 branch_normal;
  vec2 anchor = leaf_anchor(branch, anchor_t, lateral, branch_normal);

  vec2 displacement = spring.displacement_velocity.xy;
  float spring_angle = spring.angle_state.x;

  vec2 ambient = sample_ambient_wind(anchor, tree.forces.zw, tree.wind.w);
  vec2 point = sample_point_wind(anchor, tree.point_a, tree.point_b);
  vec2 leaf_point = sample_point_wind(anchor, tree.leaf_point_a, tree.leaf_point_b);
  vec2 sampled = tree.forces.xy + ambient + point + leaf_point;
  vec2 flutter_wind = tree.forces.xy + ambient + point * tree.interaction.x +
                      leaf_point * tree.interaction.y;

  vec2 wind = beyond_threshold(sampled, flutter_threshold(kind));

  float leaf_flex = flex * (0.8 + tree.activity.x * 0.2);
  float time = uniforms.time;
  float baseline =
      leaf_baseline(kind, branch.base_angle_length.z, angle_offset, seed, flex, tree);
  bool hanging_fruit = kind >= 2.0 && kind < 3.0;

  float angle = baseline + spring_angle;
  if (hanging_fruit) {
    float cap = uniforms.fruit_tilt_cap_radians;
    angle = baseline + clamp(spring_angle, -cap, cap);
  }

  float width = size.x;
  float leaf_length = size.y;
  if (kind < 0.5) {
    vec2 axis = direction_for_angle(angle);
    vec2 normal = vec2(axis.y, -axis.x);
    width *= 1.0 - clamp(abs(dot(displacement, normal)) * 0.55, 0.0, 0.12);
    leaf_length *= 1.0 + clamp(abs(dot(displacement, axis)) * 0.35 + length(displacement) * 0.12,
                               0.0, 0.10);
  }

  float flutter_strength = length(flutter_wind);
  if (flutter_strength > 0.001) {
    float frequency = 15.0 + min(flutter_strength * 5.0, 10.0);
    if (kind < 1.5) {
      angle += sin(time * frequency + seed * 43.0) * min(flutter_strength * 0.15, 0.25) * leaf_flex;
    }
    if (kind < 0.5) {
      width *= max(1.0 - clamp(length(wind) * 0.6, 0.0, 0.7) *
                             (0.4 + 0.6 * abs(sin(time * frequency * 1.5 + seed * 21.0))),
                   0.1);
    }
  }

  // The quad spans -1 to 1, enlarged for the drop shadow; the leaf grows from
  // its base at the anchor. Across the leaf it reaches only as far as a
  // fragment can survive: the shape lies within 0.89 (leaf), 0.855 (flower)
  // and 1.04 (fruit) of the axis where its distance is below the 0.34 the
  // fragment shader keeps, and the shadow shifts it by at most 0.24. Along
  // the leaf the bend makes the quad's shape depend on its length, so that
  // stays.
  vec2 q = vec2(in_position.x * 2.0, in_position.y * 2.0 - 1.0);
  float across = kind < 0.5 ? 1.2 : (kind < 1.5 ? 1.15 : 1.35);
  vec2 e = vec2(q.x * across, q.y * 1.6);
  vec2 local = vec2(e.x / 2.0, (e.y + 1.0) / 2.0);
  float x = unfurl - 1.0;
  float unfurl_scale = max(0.001, 1.0 + 2.70158 * x * x * x + 1.70158 * x * x);
  local *= unfurl_scale;

  // The spring displacement bends the tip more than the base.
  float tip = clamp(local.y, 0.0, 1.0);
  vec2 offset = vec2(local.x * width, local.y * leaf_length) + displacement * (tip * tip * 0.12);
  vec2 world = anchor + rotate2(offset, angle);

  gl_Position = tree_clip_position(world, depth, tree);
  out_local = e;
  out_color = display_color(kind, seed, tree);
  out_kind = kind;
  out_tree_index = float(tree_index);
  out_opacity = tree.activity.w;
  vec2 sun = normalize(vec2(uniforms.sun_x, uniforms.sun_y));
  out_sun_shadow = vec4(sun, -sun * mix(0.12, 0.24, uniforms.daylight));
}

#endif  // STAGE_VERT

#ifdef STAGE_FRAG

layout(location = 0) in vec2 in_local;
layout(location = 1) in vec4 in_color;
layout(location = 2) flat in float in_kind;
layout(location = 3) flat in float in_tree_index;
layout(location = 4) flat in float in_opacity;
layout(location = 5) flat in vec4 in_sun_shadow;

layout(location = 0) out vec4 out_color;

float leaf_distance(vec2 p) {
  return sd_ellipse(vec2(p.x, p.y + abs(p.x) * 0.25), vec2(0.55, 0.85));
}

float shape_distance(vec2 p) {
  if (in_kind < 0.5) return leaf_distance(p);
  if (in_kind < 1.5) return sd_flower(p * 1.1);
  return sd_ellipse(p, vec2(0.7, 0.7));
}

#ifdef ENTRY_fs_main
void fs_main() {
  vec2 p = in_local;
  vec2 sun = in_sun_shadow.xy;
  vec2 shadow_offset = in_sun_shadow.zw;
  float fruit_curve = clamp(uniforms.fruit_curve, 0.0, 1.0);

  float dist = shape_distance(p);
  float shadow_dist = shape_distance(p - shadow_offset);
  if (min(dist, shadow_dist) > 0.34) discard;

  float shape_alpha = 1.0 - smoothstep_wgsl(0.0, 0.04, dist);
  float shadow_alpha = (1.0 - smoothstep_wgsl(0.0, 0.3, shadow_dist)) * 0.45;
  if (in_kind >= 1.5) shadow_alpha *= fruit_curve;
  float combined = max(shape_alpha, shadow_alpha);
  if (combined <= 0.01) discard;

  vec3 color = in_color.rgb;
  if (shape_alpha > 0.001) {
    if (in_kind < 0.5) {
      float lighting = dot(normalize(vec2(p.x, p.y + 0.5)), sun) * 0.35 + 0.65;
      float vein = (1.0 - smoothstep_wgsl(0.0, 0.05, abs(p.x))) * smoothstep_wgsl(-0.8, 0.8, p.y);
      color = mix(color * lighting, vec3(0.7, 0.9, 0.4), vein * 0.6);
    } else if (in_kind < 1.5) {
      float r = length(p * 1.1);
      vec3 petals = mix(vec3(1.0, 0.9, 0.95), color, smoothstep_wgsl(0.0, 0.6, r));
      float centre_alpha = 1.0 - smoothstep_wgsl(0.0, 0.04, r - 0.28);
      vec3 centre = mix(vec3(0.9, 0.5, 0.0), vec3(1.0, 0.9, 0.3), 1.0 - r / 0.28);
      color = mix(petals, centre, centre_alpha);
    } else {
      vec2 u = p / vec2(0.7, 0.7);
      vec3 normal = normalize(vec3(u.x, u.y, sqrt(max(0.0, 1.0 - dot(u, u)))));
      vec3 light = normalize(vec3(sun.x * 0.85, sun.y * 0.85, 1.0));
      float diffuse = max(0.0, dot(normal, light));
      float highlight = max(0.0, reflect(-light, normal).z);
      float h2 = highlight * highlight;
      float h4 = h2 * h2;
      float specular = h4 * h4;
      vec3 lit = color * (0.4 + diffuse * 0.7) + vec3(1.0, 0.9, 0.8) * specular * 0.6;
      vec3 fill = mix(color, lit, fruit_curve);
      float stem_alpha =
          1.0 - smoothstep_wgsl(0.0, 0.04,
                                sd_ellipse(p + vec2(0.0, 0.65),
                                           vec2(max(uniforms.fruit_stem_width, 0.0),
                                                uniforms.fruit_stem_length)));
      color = mix(fill, vec3(0.3, 0.2, 0.1), stem_alpha);
    }
  }
  // Where only the shadow covers, the fragment is black with its alpha.
  out_color = vec4(color * shape_alpha * in_opacity, combined * in_opacity);
}
#endif

#ifdef ENTRY_fs_glow
void fs_glow() {
  if (!is_selected_tree(in_tree_index)) discard;
  float dist = shape_distance(in_local);
  float x = clamp(1.0 - max(dist, 0.0) / 0.35, 0.0, 1.0);
  float halo = x * x * x;
  if (halo <= 0.001) discard;
  float alpha = halo * 0.26;
  out_color = glow_color(alpha, in_opacity);
}
#endif

#endif  // STAGE_FRAG
