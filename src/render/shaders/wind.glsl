#version 450
// organism-wind-shader: the working-wind streaks of busy trees. Each streak
// instance becomes a quad on which up to three hand-drawn looking wavy
// strokes, a light core inside a dark outline, ripple with time. Drawn first
// in a frame, behind every tree. Per-instance data comes from a vertex buffer.
//
// Entry points: vs_main, fs_main.

#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

#ifdef STAGE_VERT

layout(std430, set = 0, binding = 1) readonly buffer TreeStates {
  CompositeTreeGpuState tree_states[];
};

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_transform_0;
layout(location = 3) in vec4 in_transform_1;
layout(location = 4) in vec4 in_transform_2;
layout(location = 5) in vec4 in_transform_3;
layout(location = 6) in vec4 in_color;
layout(location = 7) in vec4 in_params;  // phase, alpha, tree index, 0

layout(location = 0) out vec2 out_local;
layout(location = 1) flat out float out_alpha;
layout(location = 2) flat out float out_seed;
layout(location = 3) flat out float out_tree_index;
layout(location = 4) flat out float out_opacity;
layout(location = 5) flat out float out_working_wind;
layout(location = 6) flat out float out_wave_count;
layout(location = 7) flat out float out_speed_multiplier;

invariant gl_Position;

void vs_main() {
  uint tree_index = tree_index_in(in_params.z, uint(tree_states.length()));
  CompositeTreeGpuState tree = tree_states[tree_index];
  // The quad enlarged to span -2.4 to 2.4 on both axes.
  vec2 local = vec2(in_position.x * 2.0 * 2.4, (in_position.y * 2.0 - 1.0) * 2.4);
  mat4 transform = mat4(in_transform_0, in_transform_1, in_transform_2, in_transform_3);
  vec4 world = transform * vec4(local, 0.0, 1.0);
  gl_Position = tree_clip_position(world.xy, world.z, tree);
  out_local = local;
  out_alpha = in_color.a;
  out_seed = in_params.x;
  out_tree_index = float(tree_index);
  out_opacity = tree.activity.w;
  out_working_wind = tree.wind.x;
  out_wave_count = tree.wind.y;
  out_speed_multiplier = tree.wind.z;
}

#endif  // STAGE_VERT

#ifdef STAGE_FRAG

layout(location = 0) in vec2 in_local;
layout(location = 1) flat in float in_alpha;
layout(location = 2) flat in float in_seed;
layout(location = 3) flat in float in_tree_index;
layout(location = 4) flat in float in_opacity;
layout(location = 5) flat in float in_working_wind;
layout(location = 6) flat in float in_wave_count;
layout(location = 7) flat in float in_speed_multiplier;

layout(location = 0) out vec4 out_color;

// Signed distance to one tapered sine stroke along x.
float sd_wavy_line(vec2 p, vec2 offset, float amplitude, float frequency, float phase,
                   float half_length, float middle_thickness) {
  vec2 q = p - offset;
  float c = clamp(q.x, -half_length, half_length);
  float curve = amplitude * sin(frequency * c + phase);
  float dy = q.y - curve;
  float dx = q.x - c;
  float dist;
  if (dx != 0.0) {
    dist = sqrt(dx * dx + dy * dy);  // beyond an end
  } else {
    float slope = amplitude * frequency * cos(frequency * c + phase);
    dist = abs(dy) / sqrt(1.0 + slope * slope);
  }
  // Full thickness in the middle 60 %, falling to 0 over the outer 40 % at each end.
  float taper = smoothstep_wgsl(1.0, 0.6, abs(c / half_length));
  return dist - middle_thickness * taper;
}

void fs_main() {
  float opacity_setting = uniforms.working_wind_opacity;
  if (in_working_wind <= 0.001 || opacity_setting <= 0.001) discard;
  float outline_width = uniforms.working_wind_outline_width;
  float speed = uniforms.working_wind_speed * in_speed_multiplier;
  // Growing time moves the wave from the stroke's leading end to its
  // trailing end, so the stroke ripples like a ribbon.
  float phase = uniforms.time * speed * 4.0 + in_seed * 15.0;
  float factor = uniforms.working_wind_fill_width * 0.15;
  float frequency = 2.15;
  float amplitude = 0.08;

  float d1 = sd_wavy_line(in_local, vec2(0.0, 0.0), amplitude, frequency, phase, 1.1,
                          0.005 + factor);
  float d2 = sd_wavy_line(in_local, vec2(-0.25, 0.18), amplitude * 0.8, frequency * 1.1,
                          phase + 1.2, 0.6, 0.003 + factor * 0.8);
  float d3 = sd_wavy_line(in_local, vec2(0.3, -0.15), amplitude * 0.9, frequency * 0.9,
                          phase - 0.8, 0.7, 0.002 + factor * 0.9);

  // One, two or three strokes show as the wave count rises.
  float w2 = clamp(in_wave_count - 1.0, 0.0, 1.0);
  float w3 = clamp(in_wave_count - 2.0, 0.0, 1.0);
  float shape1 = 1.0 - smoothstep_wgsl(outline_width, outline_width + 0.015, d1);
  float shape2 = (1.0 - smoothstep_wgsl(outline_width, outline_width + 0.015, d2)) * w2;
  float shape3 = (1.0 - smoothstep_wgsl(outline_width, outline_width + 0.015, d3)) * w3;
  float core1 = 1.0 - smoothstep_wgsl(0.0, 0.015, d1);
  float core2 = (1.0 - smoothstep_wgsl(0.0, 0.015, d2)) * w2;
  float core3 = (1.0 - smoothstep_wgsl(0.0, 0.015, d3)) * w3;
  float shape_alpha = max(shape1, max(shape2, shape3));
  float core_alpha = max(core1, max(core2, core3));

  float alpha = shape_alpha * in_alpha * in_working_wind * opacity_setting * in_opacity;
  if (alpha <= 0.001) discard;
  // A near-black outline band around a near-white inside.
  vec3 color = mix(vec3(0.06, 0.06, 0.07), vec3(0.97, 0.98, 0.99), core_alpha);
  out_color = vec4(color * alpha, alpha);
}

#endif  // STAGE_FRAG
