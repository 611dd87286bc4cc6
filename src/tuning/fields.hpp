#pragma once

// The key of every tuning field, in member order, for the generic reader and
// writer. `for_each_field(record, visitor)` calls visitor(key, member) once per
// member; it works on const and mutable records alike.

#include <concepts>
#include <string_view>
#include <type_traits>

#include "tuning/tuning.hpp"

namespace tuning::fields {

template <class Self, class Record>
concept RecordOf = std::same_as<std::remove_const_t<Self>, Record>;

template <class T>
inline constexpr std::string_view type_name = "";
template <>
inline constexpr std::string_view type_name<AppTuning> = "AppTuning";
template <>
inline constexpr std::string_view type_name<VisualTuning> = "VisualTuning";
template <>
inline constexpr std::string_view type_name<StateVisualTuning> = "StateVisualTuning";
template <>
inline constexpr std::string_view type_name<EventVisualTuning> = "EventVisualTuning";
template <>
inline constexpr std::string_view type_name<GrowthVisualTuning> = "GrowthVisualTuning";
template <>
inline constexpr std::string_view type_name<RenderTuning> = "RenderTuning";
template <>
inline constexpr std::string_view type_name<PopupTuning> = "PopupTuning";
template <>
inline constexpr std::string_view type_name<PlacementTuning> = "PlacementTuning";
template <>
inline constexpr std::string_view type_name<InteractionTuning> = "InteractionTuning";
template <>
inline constexpr std::string_view type_name<DebugTuning> = "DebugTuning";

template <class T>
concept Record = !type_name<T>.empty();

template <RecordOf<AppTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("visuals", r.visuals);
  v("render", r.render);
  v("popup", r.popup);
  v("placement", r.placement);
  v("interaction", r.interaction);
  v("debug", r.debug);
}

template <RecordOf<VisualTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("subagent_accent", r.subagent_accent);
  v("running", r.running);
  v("needing_user", r.needing_user);
  v("waiting", r.waiting);
  v("thinking", r.thinking);
  v("tool_call", r.tool_call);
  v("edit_file_call", r.edit_file_call);
  v("growth", r.growth);
}

template <RecordOf<StateVisualTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("accent", r.accent);
  v("glow", r.glow);
  v("sway", r.sway);
  v("pulse", r.pulse);
  v("wilt", r.wilt);
  v("leaf_count_bonus", r.leaf_count_bonus);
  v("flower_count_bonus", r.flower_count_bonus);
  v("fruit_count_bonus", r.fruit_count_bonus);
  v("flower_count_min", r.flower_count_min);
  v("flower_count_max", r.flower_count_max);
  v("flower_count_growth_exponent", r.flower_count_growth_exponent);
  v("fruit_count_min", r.fruit_count_min);
  v("fruit_count_max", r.fruit_count_max);
  v("fruit_count_growth_exponent", r.fruit_count_growth_exponent);
}

template <RecordOf<EventVisualTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("leaf_count", r.leaf_count);
  v("flower_count", r.flower_count);
  v("fruit_count", r.fruit_count);
  v("bloom_boost", r.bloom_boost);
  v("fruit_boost", r.fruit_boost);
  v("blocked_boost", r.blocked_boost);
  v("glow_boost", r.glow_boost);
  v("sway_boost", r.sway_boost);
  v("pulse_boost", r.pulse_boost);
}

template <RecordOf<GrowthVisualTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("min_tree_levels", r.min_tree_levels);
  v("max_tree_levels", r.max_tree_levels);
  v("min_growth", r.min_growth);
  v("max_growth", r.max_growth);
  v("levels_per_sqrt_tool_call", r.levels_per_sqrt_tool_call);
  v("waiting_fruit_bonus", r.waiting_fruit_bonus);
}

template <RecordOf<RenderTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("canopy_sway_frequency_primary", r.canopy_sway_frequency_primary);
  v("canopy_sway_frequency_secondary", r.canopy_sway_frequency_secondary);
  v("canopy_sway_amplitude", r.canopy_sway_amplitude);
  v("leaf_sway_frequency", r.leaf_sway_frequency);
  v("leaf_sway_amplitude", r.leaf_sway_amplitude);
  v("leaf_flutter_threshold", r.leaf_flutter_threshold);
  v("leaf_spring_position_stiffness", r.leaf_spring_position_stiffness);
  v("leaf_spring_position_damping", r.leaf_spring_position_damping);
  v("leaf_spring_angle_stiffness", r.leaf_spring_angle_stiffness);
  v("leaf_spring_angle_damping", r.leaf_spring_angle_damping);
  v("leaf_spring_displacement_scale", r.leaf_spring_displacement_scale);
  v("leaf_tilt_cap_degrees", r.leaf_tilt_cap_degrees);
  v("water_leaf_influence_radius_multiplier", r.water_leaf_influence_radius_multiplier);
  v("water_leaf_min_reach_multiplier", r.water_leaf_min_reach_multiplier);
  v("water_leaf_capture_blend_seconds", r.water_leaf_capture_blend_seconds);
  v("water_leaf_accumulation_scale", r.water_leaf_accumulation_scale);
  v("water_leaf_force_cap", r.water_leaf_force_cap);
  v("branch_release_spring_stiffness", r.branch_release_spring_stiffness);
  v("branch_release_spring_damping", r.branch_release_spring_damping);
  v("blossom_wave_frequency", r.blossom_wave_frequency);
  v("blossom_wave_amplitude", r.blossom_wave_amplitude);
  v("flower_flutter_threshold", r.flower_flutter_threshold);
  v("pot_center_y", r.pot_center_y);
  v("pot_width", r.pot_width);
  v("max_tree_height", r.max_tree_height);
  v("trunk_to_branch_ratio", r.trunk_to_branch_ratio);
  v("canopy_scale_x", r.canopy_scale_x);
  v("canopy_scale_y", r.canopy_scale_y);
  v("show_ground_line", r.show_ground_line);
  v("branch_curve", r.branch_curve);
  v("branch_pointiness", r.branch_pointiness);
  v("stem_thickness", r.stem_thickness);
  v("leaf_width_base", r.leaf_width_base);
  v("leaf_length_base", r.leaf_length_base);
  v("flower_scale_base", r.flower_scale_base);
  v("fruit_radius", r.fruit_radius);
  v("fruit_curve", r.fruit_curve);
  v("fruit_stem_length", r.fruit_stem_length);
  v("fruit_stem_width", r.fruit_stem_width);
  v("fruit_tilt_cap_degrees", r.fruit_tilt_cap_degrees);
  v("working_wind_opacity", r.working_wind_opacity);
  v("working_wind_outline_width", r.working_wind_outline_width);
  v("working_wind_fill_width", r.working_wind_fill_width);
  v("working_wind_speed", r.working_wind_speed);
  v("working_wind_spawn_rate_base", r.working_wind_spawn_rate_base);
  v("working_wind_spawn_rate_thinking", r.working_wind_spawn_rate_thinking);
  v("working_wind_waves_per_group", r.working_wind_waves_per_group);
  v("working_wind_drift_amplitude", r.working_wind_drift_amplitude);
  v("working_wind_noise_magnitude", r.working_wind_noise_magnitude);
  v("working_wind_noise_frequency", r.working_wind_noise_frequency);
}

template <RecordOf<PopupTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("width", r.width);
  v("height", r.height);
  v("padding", r.padding);
  v("anchor_x_factor", r.anchor_x_factor);
  v("anchor_y_factor", r.anchor_y_factor);
  v("active_duration_seconds", r.active_duration_seconds);
  v("waiting_duration_seconds", r.waiting_duration_seconds);
  v("blocked_duration_seconds", r.blocked_duration_seconds);
  v("fade_duration_seconds", r.fade_duration_seconds);
}

template <RecordOf<PlacementTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("left_margin", r.left_margin);
  v("right_margin", r.right_margin);
  v("bottom_margin", r.bottom_margin);
  v("row_spacing_factor", r.row_spacing_factor);
  v("zig_zag_inward_offset", r.zig_zag_inward_offset);
  v("debug_preview_horizontal_anchor", r.debug_preview_horizontal_anchor);
  v("debug_preview_bottom_margin", r.debug_preview_bottom_margin);
}

template <RecordOf<InteractionTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("trunk_hit_width", r.trunk_hit_width);
  v("top_fade_radius", r.top_fade_radius);
  v("top_fade_opacity", r.top_fade_opacity);
  v("ambient_wind_direction_degrees", r.ambient_wind_direction_degrees);
  v("ambient_wind_magnitude", r.ambient_wind_magnitude);
  v("ambient_wind_lee_bias", r.ambient_wind_lee_bias);
  v("ambient_wind_noise_magnitude", r.ambient_wind_noise_magnitude);
  v("ambient_wind_noise_frequency", r.ambient_wind_noise_frequency);
  v("drag_force_scale", r.drag_force_scale);
  v("drag_force_decay", r.drag_force_decay);
  v("canopy_brush_rotation_strength", r.canopy_brush_rotation_strength);
  v("canopy_brush_inner_radius", r.canopy_brush_inner_radius);
  v("canopy_brush_outer_radius", r.canopy_brush_outer_radius);
  v("canopy_brush_release_margin", r.canopy_brush_release_margin);
  v("canopy_brush_entry_cone_half_angle_degrees", r.canopy_brush_entry_cone_half_angle_degrees);
  v("canopy_brush_capture_blend_seconds", r.canopy_brush_capture_blend_seconds);
  v("hair_dryer_force_magnitude", r.hair_dryer_force_magnitude);
  v("hair_dryer_min_distance", r.hair_dryer_min_distance);
  v("hair_dryer_max_distance", r.hair_dryer_max_distance);
  v("hair_dryer_cone_angle_degrees", r.hair_dryer_cone_angle_degrees);
  v("watering_hold_seconds", r.watering_hold_seconds);
  v("watering_cursor_tilt_degrees", r.watering_cursor_tilt_degrees);
  v("watering_cursor_tilt_swing_degrees", r.watering_cursor_tilt_swing_degrees);
  v("watering_particle_emission_rate", r.watering_particle_emission_rate);
  v("watering_particle_speed", r.watering_particle_speed);
  v("watering_particle_gravity", r.watering_particle_gravity);
  v("watering_particle_air_drag", r.watering_particle_air_drag);
  v("watering_particle_radius", r.watering_particle_radius);
  v("blocked_impulse_strength", r.blocked_impulse_strength);
  v("blocked_impulse_decay", r.blocked_impulse_decay);
}

template <RecordOf<DebugTuning> Self, class V>
void for_each_field(Self& r, V&& v) {
  v("preview_cycle_seconds", r.preview_cycle_seconds);
  v("time_of_day_override_hours", r.time_of_day_override_hours);
}

}  // namespace tuning::fields
