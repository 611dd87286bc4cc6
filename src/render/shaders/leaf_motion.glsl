// Included by the leaf vertex stage and the leaf-spring compute stage after
// common.glsl: where a leaf sits on its branch, the wind it feels and its
// resting angle. Both stages must agree on these, or a drawn leaf would not
// be the leaf the springs move.

vec2 leaf_size_for_kind(float kind, vec2 base) {
  if (kind >= 1.5) return vec2(2.0 * uniforms.fruit_radius, 2.0 * uniforms.fruit_radius);
  if (kind >= 0.5) return vec2(2.0 * uniforms.flower_scale_base, 2.0 * uniforms.flower_scale_base);
  return vec2(2.0 * base.x, base.y);
}

// Where a leaf is attached: `along` of the way up its branch, `lateral` to
// the side. Also gives the branch's normal, which points to the right of it.
vec2 leaf_anchor(BranchGpuState branch, float along, float lateral, out vec2 branch_normal) {
  vec2 branch_direction = direction_for_angle(branch.base_angle_length.z);
  branch_normal = vec2(branch_direction.y, -branch_direction.x);
  return branch.base_angle_length.xy + branch_direction * branch.base_angle_length.w * along +
         branch_normal * lateral;
}

// Points on the side of the tree facing into the wind get the full wind,
// points in its lee the lee-bias share.
vec2 sample_ambient_wind(vec2 point, vec2 wind, float lee_bias) {
  if (dot(wind, wind) <= 0.000001) return vec2(0.0);
  float exposure = clamp(dot(normalize_or_zero(point), -wind / length(wind)), 0.0, 1.0);
  return wind * mix(clamp(lee_bias, 0.0, 1.0), 1.0, exposure);
}

// A cone of wind: a = origin xy, direction zw; b = magnitude, inner radius,
// outer radius, cone angle in degrees.
vec2 sample_point_wind(vec2 point, vec4 a, vec4 b) {
  vec2 direction = normalize_or_zero(a.zw);
  if (dot(direction, direction) <= 0.000001) return vec2(0.0);
  float magnitude = b.x;
  float inner = b.y;
  float outer = b.z;
  if (magnitude <= 0.0001 || outer <= 0.0001) return vec2(0.0);
  vec2 offset = point - a.xy;
  float d = length(offset);
  if (d > outer) return vec2(0.0);
  vec2 radial = d > 0.0001 ? offset / d : direction;
  float half_cos = clamp(cos(b.w * 0.5 * 0.017453292519943295), -1.0, 1.0);
  float alignment = dot(radial, direction);
  if (alignment <= half_cos) return vec2(0.0);
  float distance_factor = 1.0;
  if (d > inner) {
    float t = clamp((d - inner) / max(outer - inner, 0.0001), 0.0, 1.0);
    distance_factor = 1.0 - t * t;
  }
  float c = clamp((alignment - half_cos) / max(1.0 - half_cos, 0.0001), 0.0, 1.0);
  return direction * magnitude * distance_factor * (c * c);
}

// The force below which a leaf, flower or fruit does not react at all.
float flutter_threshold(float kind) {
  return kind >= 1.5   ? 0.001
         : kind >= 0.5 ? uniforms.flower_flutter_threshold
                       : uniforms.leaf_flutter_threshold;
}

// A threshold-shortened force: zero up to the threshold, then what exceeds it.
vec2 beyond_threshold(vec2 force, float threshold) {
  float magnitude = length(force);
  if (magnitude > threshold && magnitude > 0.0001) {
    return force / magnitude * (magnitude - threshold);
  }
  return vec2(0.0);
}

// The angle a leaf rests at before the springs turn it: its branch's angle
// and its own offset, drooping as the tree wilts, swaying with time;
// flowers also nod and fruit hangs straight down.
float leaf_baseline(float kind, float branch_angle, float angle_offset, float seed, float flex,
                    CompositeTreeGpuState tree) {
  float time = uniforms.time;
  float sway = sin(time * uniforms.leaf_sway_frequency + seed * 13.0) *
               uniforms.leaf_sway_amplitude * tree.activity.x * 0.08 * flex;
  float droop = sign(angle_offset) * tree.activity.z * 1.5;
  float baseline = branch_angle + angle_offset + droop + sway;
  if (kind >= 2.0 && kind < 3.0) baseline = PI;
  if (kind >= 1.0 && kind < 2.0) {
    baseline += sin(time * uniforms.blossom_wave_frequency + seed * 11.0) *
                uniforms.blossom_wave_amplitude * (0.2 + tree.activity.y * 0.8) * 0.8;
  }
  return baseline;
}
