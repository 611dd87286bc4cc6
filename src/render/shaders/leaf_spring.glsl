#version 450
// organism-leaf-spring-compute-shader: advances, once per frame, how far each
// leaf, flower and fruit of every tree is pushed aside and turned by the
// winds, by water drops resting on the canopy and by the pointer brushing
// through the leaves, with spring-and-damper relaxation when the forces stop.
// One invocation per entry of the leaf draw order reads that leaf's previous
// state from one spring buffer and writes its next state into the other. A
// leaf that is not drawn is not stepped: both buffers keep what it last had
// (rest for a slot that has never been drawn), so a young tree's many empty
// slots cost nothing.
//
// Entry point: cs_main, workgroups of 64.

#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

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
layout(std430, set = 1, binding = 0) readonly buffer PrevSprings {
  LeafSpringGpuState prev_springs[];
};
layout(std430, set = 1, binding = 1) buffer NextSprings {
  LeafSpringGpuState next_springs[];
};
layout(std430, set = 1, binding = 2) readonly buffer WaterParticles {
  WaterInfluenceParticle water_particles[];
};

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include "leaf_motion.glsl"

float wrap_angle(float a) { return atan(sin(a), cos(a)); }

// Grows like v near 0 and approaches +-limit.
float soft_cap_signed(float v, float limit) {
  if (limit <= 0.0001) return 0.0;
  return sign(v) * limit * (1.0 - exp(-abs(v) / limit));
}

// A non-negative float record field as an unsigned count or index.
uint whole_number(float value) { return uint(clamp(value, 0.0, 16777216.0)); }

// The downward weight of the water drops on a leaf. Water always presses
// straight down, never sideways.
vec2 sample_water_leaf_interaction(vec2 point, vec2 size, CompositeTreeGpuState tree,
                                   float kind) {
  if (kind >= 2.0) return vec2(0.0);
  uint first = whole_number(tree.interaction.z);
  uint count = whole_number(tree.interaction.w);
  if (count == 0u) return vec2(0.0);
  // The tree's range comes from the CPU; the buffer decides what exists.
  uint available = uint(water_particles.length());
  first = min(first, available);
  uint end = first + min(count, available - first);

  float radius_multiplier = uniforms.water_leaf_influence_radius_multiplier;
  float reach_multiplier = uniforms.water_leaf_min_reach_multiplier;
  float accumulation = uniforms.water_leaf_accumulation_scale;
  float cap = uniforms.water_leaf_force_cap;
  float reach = max(max(size.x, size.y) * reach_multiplier, 0.015);

  float total = 0.0;
  vec2 sum = vec2(0.0);
  for (uint i = first; i < end; ++i) {
    vec4 drop = water_particles[i].position_radius;
    float radius = max(drop.z, 0.0001);
    float strength = clamp(drop.w, 0.0, 1.0);
    if (strength <= 0.0001) continue;
    float influence_radius = max(radius * radius_multiplier, reach);
    float d = distance(point, drop.xy);
    if (d > influence_radius) continue;
    float t = 1.0 - clamp(d / influence_radius, 0.0, 1.0);
    float weight = strength * t * t;
    total += weight;
    sum += vec2(0.0, -weight);
  }
  if (total <= 0.0001) return vec2(0.0);
  return normalize_or_zero(sum) * min(total * accumulation, cap);
}

float smooth_unit(float p) { return p * p * (3.0 - 2.0 * p); }

void cs_main() {
  uint k = gl_GlobalInvocationID.x;
  if (k >= uniforms.leaf_draw_count || k >= uint(leaf_draw_order.length())) return;
  uint i = leaf_draw_order[k];
  if (i >= uint(leaf_raduvurors.length()) || i >= uint(next_springs.length())) return;

  LeafGpuRaduvuror raduvuror = leaf_raduvurors[i];
  LeafGpuState state = leaf_states[min(i, uint(leaf_states.length()) - 1u)];
  float kind = state.params.x;
  uint branch_index = index_in(raduvuror.proto_a.w, uint(branch_states.length()));
  uint tree_index = tree_index_in(raduvuror.params.x, uint(tree_states.length()));
  BranchGpuState branch = branch_states[branch_index];
  CompositeTreeGpuState tree = tree_states[tree_index];

  float anchor_t = raduvuror.proto_a.x;
  float lateral_offset = raduvuror.proto_a.y;
  float base_angle_offset = raduvuror.proto_a.z;
  vec2 size = leaf_size_for_kind(kind, raduvuror.proto_b.xy);
  float seed = raduvuror.proto_b.z;
  float flex = raduvuror.proto_b.w;
  float time = uniforms.time;

  vec2 branch_normal;
  vec2 anchor = leaf_anchor(branch, anchor_t, lateral_offset, branch_normal);

  vec2 non_water = tree.forces.xy + sample_ambient_wind(anchor, tree.forces.zw, tree.wind.w) +
                   sample_point_wind(anchor, tree.point_a, tree.point_b) +
                   sample_point_wind(anchor, tree.leaf_point_a, tree.leaf_point_b);
  vec2 water = sample_water_leaf_interaction(anchor, size, tree, kind);
  vec2 raw = non_water + water;

  bool fruit = kind >= 1.5;
  vec2 wind = beyond_threshold(raw, flutter_threshold(kind));
  float w = length(wind);
  float leaf_flex = flex * (0.8 + tree.activity.x * 0.2);

  // A leaf blown from its own side swings over to the other side of its branch.
  float angle_offset = base_angle_offset;
  if (w > 0.001) {
    float lateral = dot(wind, branch_normal);
    float side = sign(base_angle_offset);
    if (lateral * side > 0.05) {
      float f = clamp((lateral * side - 0.05) * 6.0, 0.0, 1.0);
      angle_offset *= 1.0 - 2.0 * f;
    }
  }

  float fruit_cap = uniforms.fruit_tilt_cap_radians;
  float leaf_cap = uniforms.leaf_tilt_cap_radians;

  float baseline =
      leaf_baseline(kind, branch.base_angle_length.z, angle_offset, seed, flex, tree);

  float target_angle = 0.0;
  if (w > 0.001) {
    if (fruit) {
      target_angle = clamp((wind.x / w) * clamp(w * 0.7, 0.0, 1.0) * fruit_cap, -fruit_cap,
                           fruit_cap);
    } else {
      vec2 blended = normalize_or_zero(
          mix(direction_for_angle(baseline), wind / w, clamp(w * 0.4, 0.0, 0.8)));
      if (dot(blended, blended) > 0.1) {
        target_angle = clamp(wrap_angle(atan(-blended.x, blended.y) - baseline), -leaf_cap,
                             leaf_cap);
      }
    }
  }

  float water_strength = length(water);
  float water_flutter = 0.0;
  if (kind < 0.5 && water_strength > 0.001) {
    float frequency = 15.0 + min(water_strength * 5.0, 10.0);
    water_flutter =
        sin(time * frequency + seed * 43.0) * min(water_strength * 0.15, 0.25) * leaf_flex;
  }

  vec2 target_displacement = vec2(0.0);
  if (!fruit) {
    target_displacement =
        wind * uniforms.leaf_spring_displacement_scale * (0.35 + leaf_flex * 0.65);
    float limit = max(size.x, size.y) * 1.8;
    float target_length = length(target_displacement);
    if (target_length > limit && target_length > 0.0001) {
      target_displacement = target_displacement / target_length * limit;
    }
  }

  LeafSpringGpuState previous = prev_springs[min(i, uint(prev_springs.length()) - 1u)];
  vec2 displacement = previous.displacement_velocity.xy;
  vec2 velocity = previous.displacement_velocity.zw;
  float angle_displacement = previous.angle_state.x;
  float angle_velocity = previous.angle_state.y;
  float angle_at_capture = previous.angle_state.z;
  float blend_progress = previous.angle_state.w;
  vec2 capture_origin = previous.brush_capture.xy;
  float entry_angle = previous.brush_capture.z;
  float furthest = previous.brush_capture.w;
  // The host chooses the step (longer at a slower frame rate); this only guards.
  float dt = clamp(uniforms.time_step, 1.0 / 240.0, 0.1);

  vec2 brush_origin = tree.leaf_brush.xy;
  float outer = tree.leaf_brush.w;
  float inner = min(tree.leaf_brush.z, outer);
  float release_margin = max(tree.brush_aux.x, 0.0);
  float strength = max(tree.brush_aux.y, 0.0);
  float entry_cosine = clamp(tree.brush_aux.z, -1.0, 1.0);
  float blend_duration = max(tree.brush_aux.w, 0.0001);
  float d = distance(anchor, brush_origin);
  bool available = kind < 3.0 && outer > 0.0001 && strength > 0.0001;
  bool inside = available && d <= outer;
  bool held = available && blend_progress > 0.0 && d <= outer + release_margin;
  bool brushing = inside || held;

  if (brushing && blend_progress <= 0.0) {
    capture_origin = brush_origin;
    angle_at_capture = angle_displacement;
    vec2 from_brush = normalize_or_zero(anchor - brush_origin);
    entry_angle = dot(from_brush, from_brush) <= 0.0001 ? baseline
                                                        : atan(-from_brush.x, from_brush.y);
    blend_progress = 0.000001;
    furthest = 0.0;
  } else if (!brushing) {
    blend_progress = 0.0;
    furthest = 0.0;
  }

  if (brushing) {
    float influence = 0.25;
    if (inside) {
      if (d <= inner) {
        influence = 1.0;
      } else {
        float t = clamp((d - inner) / max(outer - inner, 0.0001), 0.0, 1.0);
        influence = 1.0 - 0.75 * t * t;
      }
    }
    vec2 entry = direction_for_angle(entry_angle);
    vec2 moved = brush_origin - capture_origin;
    vec2 captured_axis = direction_for_angle(baseline + angle_at_capture);
    vec2 captured_normal = vec2(captured_axis.y, -captured_axis.x);
    float basis = max(size.y * 0.9, 0.0001);

    // Only motion onward through the side where the brush entered counts.
    float progress = 0.0;
    float moved_length = length(moved);
    if (moved_length > 0.0001) {
      float a = dot(moved / moved_length, entry);
      if (a > entry_cosine) {
        float c = clamp((a - entry_cosine) / max(1.0 - entry_cosine, 0.0001), 0.0, 1.0);
        progress = max(dot(moved, entry), 0.0) * c * c;
      }
    }
    furthest = max(furthest, progress);
    float direct_angle = soft_cap_signed(
        angle_at_capture +
            (-furthest * dot(entry, captured_normal) / basis) * strength * influence,
        leaf_cap * 1.5);
    blend_progress = min(1.0, blend_progress + dt / blend_duration);
    float b = smooth_unit(blend_progress);
    displacement = vec2(0.0);
    velocity = vec2(0.0);
    angle_displacement = mix(angle_at_capture, direct_angle, b);
    angle_velocity = 0.0;
  } else {
    if (w > 0.001) {
      // A force acts: the leaf follows it directly.
      bool water_dominates =
          water_strength > 0.001 && water_strength >= length(non_water) * 0.75;
      float capture_blend = uniforms.water_leaf_capture_blend_seconds;
      if (water_dominates && capture_blend > 0.0001) {
        float p = clamp(dt / capture_blend, 0.0, 1.0);
        displacement = mix(displacement, target_displacement, smooth_unit(p));
      } else {
        displacement = target_displacement;
      }
      velocity = vec2(0.0);
      // A leaf under a drop keeps its bend while the drop's influence fades.
      float angle = target_angle;
      float held_angle = angle_displacement - water_flutter;
      if (water_dominates && abs(held_angle) > 0.0001 && abs(target_angle) < abs(held_angle) &&
          (sign(target_angle) == sign(held_angle) || abs(target_angle) <= 0.0001)) {
        angle = held_angle;
      }
      angle_displacement = angle + water_flutter;
      angle_velocity = 0.0;
    } else {
      velocity +=
          (target_displacement - displacement) * uniforms.leaf_spring_position_stiffness * dt;
      velocity *= exp(-uniforms.leaf_spring_position_damping * dt);
      displacement += velocity * dt;
      angle_velocity +=
          (target_angle - angle_displacement) * uniforms.leaf_spring_angle_stiffness * dt;
      angle_velocity *= exp(-uniforms.leaf_spring_angle_damping * dt);
      angle_displacement += angle_velocity * dt;
    }

    if (length(target_displacement) <= 0.0005 && length(displacement) <= 0.0005 &&
        length(velocity) <= 0.0005) {
      displacement = vec2(0.0);
      velocity = vec2(0.0);
    }
    if (abs(target_angle) <= 0.0005 && abs(angle_displacement) <= 0.0005 &&
        abs(angle_velocity) <= 0.0005) {
      angle_displacement = 0.0;
      angle_velocity = 0.0;
    }
    if (fruit) {
      float clamped = clamp(angle_displacement, -fruit_cap, fruit_cap);
      if (abs(clamped - angle_displacement) > 0.0001) angle_velocity = 0.0;
      angle_displacement = clamped;
    }
  }

  LeafSpringGpuState next;
  next.displacement_velocity = vec4(displacement, velocity);
  next.angle_state = vec4(angle_displacement, angle_velocity, angle_at_capture, blend_progress);
  next.brush_capture = vec4(capture_origin, entry_angle, furthest);
  next_springs[i] = next;
}
