#include "tuning/document.hpp"

namespace tuning {

// Every key line is a comment, so a fresh file reads as an empty document and
// the built-in defaults stay in force. A few render lines suggest values that
// differ from the defaults; uncommenting them is how a user tries them out.
std::string_view commented_template() {
  static constexpr std::string_view text = R"TEMPLATE(# lumivale live tuning template
#
# Uncomment any value you want to override while the app is running.
# Leaving every value commented keeps the built-in defaults active.
# Save this file while the app is open to hot-reload changed values.

# [visuals]
# subagent_accent = [0.0, 0.0, 0.0, 0.0]

# [visuals.running]
# accent = [0.0, 0.0, 0.0, 0.0]
# wilt = 0.0
# glow = 0.65
# sway = 1.0
# pulse = 0.85
# leaf_count_bonus = 0.0
# flower_count_bonus = 25.0
# fruit_count_bonus = 0.0
# flower_count_min = 0.0
# flower_count_max = 0.0
# flower_count_growth_exponent = 2.0
# fruit_count_min = 0.0
# fruit_count_max = 0.0
# fruit_count_growth_exponent = 2.0

# [visuals.needing_user]
# accent = [0.0, 0.0, 0.0, 0.0]
# wilt = 0.0
# glow = 0.88
# sway = 0.5
# pulse = 0.5
# leaf_count_bonus = 50.0
# flower_count_bonus = 0.0
# fruit_count_bonus = 0.0
# flower_count_min = 0.0
# flower_count_max = 0.0
# flower_count_growth_exponent = 2.0
# fruit_count_min = 0.0
# fruit_count_max = 0.0
# fruit_count_growth_exponent = 2.0

# [visuals.waiting]
# accent = [0.0, 0.0, 0.0, 0.0]
# wilt = 0.0
# glow = 0.88
# sway = 0.5
# pulse = 0.5
# leaf_count_bonus = 15.0
# flower_count_bonus = 1.0
# fruit_count_bonus = 0.0
# flower_count_min = 2.0
# flower_count_max = 14.0
# flower_count_growth_exponent = 2.0
# fruit_count_min = 4.0
# fruit_count_max = 16.0
# fruit_count_growth_exponent = 2.0

# [visuals.thinking]
# leaf_count = 1.0
# flower_count = 0.0
# fruit_count = 0.0
# bloom_boost = 0.08
# fruit_boost = 0.0
# blocked_boost = 0.0
# glow_boost = 0.08
# sway_boost = 0.12
# pulse_boost = 0.08

# [visuals.tool_call]
# leaf_count = 0.0
# flower_count = 1.0
# fruit_count = 0.0
# bloom_boost = 0.12
# fruit_boost = 0.0
# blocked_boost = 0.0
# glow_boost = 0.1
# sway_boost = 0.06
# pulse_boost = 0.12

# [visuals.edit_file_call]
# leaf_count = 0.0
# flower_count = 1.0
# fruit_count = 0.0
# bloom_boost = 0.32
# fruit_boost = 0.0
# blocked_boost = 0.0
# glow_boost = 0.12
# sway_boost = 0.04
# pulse_boost = 0.16

# [visuals.growth]
# min_tree_levels = 3.8
# max_tree_levels = 7.0
# min_growth = 0.3
# max_growth = 1.0
# levels_per_sqrt_tool_call = 0.15
# waiting_fruit_bonus = 0.22

# [render]
# canopy_sway_frequency_primary = 1.0
# canopy_sway_frequency_secondary = 1.7
# canopy_sway_amplitude = 0.15
# leaf_sway_frequency = 3.3
# leaf_sway_amplitude = 0.1
# leaf_flutter_threshold = 0.04
# leaf_spring_position_stiffness = 52.0
# leaf_spring_position_damping = 14.0
# leaf_spring_angle_stiffness = 108.0
# leaf_spring_angle_damping = 18.0
# leaf_spring_displacement_scale = 0.02
# leaf_tilt_cap_degrees = 60.2
# water_leaf_influence_radius_multiplier = 6.0
# water_leaf_min_reach_multiplier = 2.4
# water_leaf_capture_blend_seconds = 0.5
# water_leaf_accumulation_scale = 0.32
# water_leaf_force_cap = 0.75
# branch_release_spring_stiffness = 32.0
# branch_release_spring_damping = 9.0
# fruit_tilt_cap_degrees = 30.0
# blossom_wave_frequency = 4.0
# blossom_wave_amplitude = 0.07
# flower_flutter_threshold = 0.06
# pot_center_y = -0.76
# pot_width = 0.18
# max_tree_height = 1.75
# trunk_to_branch_ratio = 0.45
# canopy_scale_x = 0.72
# canopy_scale_y = 0.42
# show_ground_line = false
# branch_curve = 0.7
# branch_pointiness = 1.0
# stem_thickness = 0.017
# leaf_width_base = 0.084
# leaf_length_base = 0.126
# flower_scale_base = 0.06
# fruit_radius = 0.045
# fruit_curve = 0.35
# fruit_stem_length = 0.12
# fruit_stem_width = 0.04
# working_wind_opacity = 0.38
# working_wind_outline_width = 0.035
# working_wind_fill_width = 0.055
# working_wind_speed = 1.08
# working_wind_spawn_rate_base = 0.3
# working_wind_spawn_rate_thinking = 0.12
# working_wind_waves_per_group = 1.0
# working_wind_drift_amplitude = 0.055
# working_wind_noise_magnitude = 0.06
# working_wind_noise_frequency = 0.08

# [popup]
# width = 240.0
# height = 86.0
# padding = 14.0
# anchor_x_factor = 0.62
# anchor_y_factor = 0.7
# active_duration_seconds = 10.0
# waiting_duration_seconds = 12.0
# blocked_duration_seconds = 18.0
# fade_duration_seconds = 0.5

# [placement]
# left_margin = 18.0
# right_margin = 18.0
# bottom_margin = 20.0
# row_spacing_factor = 0.44
# zig_zag_inward_offset = 26.0
# debug_preview_horizontal_anchor = 0.5
# debug_preview_bottom_margin = 24.0

# [interaction]
# trunk_hit_width = 54.0
# top_fade_radius = 100.0
# top_fade_opacity = 0.1
# ambient_wind_direction_degrees = 0.0
# ambient_wind_magnitude = 0.0
# ambient_wind_lee_bias = 0.55
# ambient_wind_noise_magnitude = 0.0
# ambient_wind_noise_frequency = 0.08
# drag_force_scale = 0.055
# drag_force_decay = 5.5
# canopy_brush_rotation_strength = 8.0
# canopy_brush_inner_radius = 5.0
# canopy_brush_outer_radius = 30.0
# canopy_brush_release_margin = 12.0
# canopy_brush_entry_cone_half_angle_degrees = 75.0
# canopy_brush_capture_blend_seconds = 0.24
# hair_dryer_force_magnitude = 0.9
# hair_dryer_min_distance = 30.0
# hair_dryer_max_distance = 260.0
# hair_dryer_cone_angle_degrees = 42.0
# watering_hold_seconds = 0.42
# watering_cursor_tilt_degrees = -18.0
# watering_cursor_tilt_swing_degrees = 9.0
# watering_particle_emission_rate = 120.0
# watering_particle_speed = 265.0
# watering_particle_gravity = 280.0
# watering_particle_air_drag = 1.9
# watering_particle_radius = 2.2
# blocked_impulse_strength = 0.95
# blocked_impulse_decay = 6.0

# [debug]
# preview_cycle_seconds = 4.0
# time_of_day_override_hours = -1.0
)TEMPLATE";
  return text;
}

}  // namespace tuning
