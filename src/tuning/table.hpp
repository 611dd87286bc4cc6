#pragma once

// The one table of tuning values. Each record's list names, per member: its
// type, its key (the member's name is the key), its own default, the range the
// program keeps it in, its line within the record's block of the commented
// template, and the value that line suggests when it is not the built-in one.
//
// Everything else is made from these lists: the records' members
// (tuning.hpp), the key visitor of the reader and writer (fields.hpp), the
// commented template (template.cpp), `range_of` and `sanitize_tuning`.
//
// Row shape: X(context, type, key, own default, range, template line, suggested)
//   range      kAnyValue, at_least(a), between(a, b), or sanitized_between(a, b)
//              for values that `sanitize_tuning` clamps once when a tuning is
//              taken into use; the others are clamped where they are used.
//   suggested  "" for the built-in value written in its shortest form.
// Rows stay in member order: a saved file writes its keys in that order and an
// array-shaped table is read in it.

#define TUNING_STATE_VISUAL_FIELDS(X, C)                             \
  X(C, Accent, accent, Accent{}, kAnyValue, 0, "")                   \
  X(C, float, glow, 0.0f, kAnyValue, 2, "")                          \
  X(C, float, sway, 0.0f, kAnyValue, 3, "")                          \
  X(C, float, pulse, 0.0f, kAnyValue, 4, "")                         \
  X(C, float, wilt, 0.0f, kAnyValue, 1, "")                          \
  X(C, float, leaf_count_bonus, 0.0f, kAnyValue, 5, "")              \
  X(C, float, flower_count_bonus, 0.0f, kAnyValue, 6, "")            \
  X(C, float, fruit_count_bonus, 0.0f, kAnyValue, 7, "")             \
  X(C, float, flower_count_min, 0.0f, kAnyValue, 8, "")              \
  X(C, float, flower_count_max, 0.0f, kAnyValue, 9, "")              \
  X(C, float, flower_count_growth_exponent, 2.0f, kAnyValue, 10, "") \
  X(C, float, fruit_count_min, 0.0f, kAnyValue, 11, "")              \
  X(C, float, fruit_count_max, 0.0f, kAnyValue, 12, "")              \
  X(C, float, fruit_count_growth_exponent, 2.0f, kAnyValue, 13, "")

#define TUNING_EVENT_VISUAL_FIELDS(X, C)             \
  X(C, float, leaf_count, 0.0f, kAnyValue, 0, "")    \
  X(C, float, flower_count, 0.0f, kAnyValue, 1, "")  \
  X(C, float, fruit_count, 0.0f, kAnyValue, 2, "")   \
  X(C, float, bloom_boost, 0.0f, kAnyValue, 3, "")   \
  X(C, float, fruit_boost, 0.0f, kAnyValue, 4, "")   \
  X(C, float, blocked_boost, 0.0f, kAnyValue, 5, "") \
  X(C, float, glow_boost, 0.0f, kAnyValue, 6, "")    \
  X(C, float, sway_boost, 0.0f, kAnyValue, 7, "")    \
  X(C, float, pulse_boost, 0.0f, kAnyValue, 8, "")

#define TUNING_GROWTH_VISUAL_FIELDS(X, C)                         \
  X(C, float, min_tree_levels, 3.8f, kAnyValue, 0, "")            \
  X(C, float, max_tree_levels, 7.0f, kAnyValue, 1, "")            \
  X(C, float, min_growth, 0.3f, kAnyValue, 2, "")                 \
  X(C, float, max_growth, 1.0f, kAnyValue, 3, "")                 \
  X(C, float, levels_per_sqrt_tool_call, 0.15f, kAnyValue, 4, "") \
  X(C, float, waiting_fruit_bonus, 0.22f, kAnyValue, 5, "")

// The run-state and event-kind defaults are the built-in looks of each state
// and event (kRunningVisuals... in tuning.hpp); a table read from a file starts
// from the record type's own defaults instead.
#define TUNING_VISUAL_FIELDS(X, C)                                                            \
  /* Mixed lightly into the wood and blossoms of subagent trees (deprecated in the panel). */ \
  X(C, Accent, subagent_accent, Accent{}, kAnyValue, 0, "")                                   \
  X(C, StateVisualTuning, running, kRunningVisuals, kAnyValue, 0, "")                         \
  X(C, StateVisualTuning, needing_user, kNeedingUserVisuals, kAnyValue, 0, "")                \
  X(C, StateVisualTuning, waiting, kWaitingVisuals, kAnyValue, 0, "")                         \
  X(C, EventVisualTuning, thinking, kThinkingVisuals, kAnyValue, 0, "")                       \
  X(C, EventVisualTuning, tool_call, kToolCallVisuals, kAnyValue, 0, "")                      \
  X(C, EventVisualTuning, edit_file_call, kEditFileCallVisuals, kAnyValue, 0, "")             \
  X(C, GrowthVisualTuning, growth, GrowthVisualTuning{}, kAnyValue, 0, "")

// leaf_tilt_cap_degrees: 1.05 rad in degrees, computed in single precision
// (bit pattern 0x4270A46C). The tilt caps become radians in [0, pi].
#define TUNING_RENDER_FIELDS(X, C)                                                 \
  X(C, float, canopy_sway_frequency_primary, 1.0f, kAnyValue, 0, "")               \
  X(C, float, canopy_sway_frequency_secondary, 1.7f, kAnyValue, 1, "")             \
  X(C, float, canopy_sway_amplitude, 0.15f, kAnyValue, 2, "")                      \
  X(C, float, leaf_sway_frequency, 3.3f, kAnyValue, 3, "")                         \
  X(C, float, leaf_sway_amplitude, 0.1f, kAnyValue, 4, "")                         \
  X(C, float, leaf_flutter_threshold, 0.04f, at_least(0.0), 5, "")                 \
  X(C, float, leaf_spring_position_stiffness, 52.0f, at_least(0.0), 6, "")         \
  X(C, float, leaf_spring_position_damping, 14.0f, at_least(0.0), 7, "")           \
  X(C, float, leaf_spring_angle_stiffness, 24.0f, at_least(0.0), 8, "108.0")       \
  X(C, float, leaf_spring_angle_damping, 3.6f, at_least(0.0), 9, "18.0")           \
  X(C, float, leaf_spring_displacement_scale, 0.02f, at_least(0.0), 10, "")        \
  X(C, float, leaf_tilt_cap_degrees, 60.16057f, between(0.0, 180.0), 11, "60.2")   \
  X(C, float, water_leaf_influence_radius_multiplier, 6.0f, at_least(0.0), 12, "") \
  X(C, float, water_leaf_min_reach_multiplier, 2.4f, at_least(0.0), 13, "")        \
  X(C, float, water_leaf_capture_blend_seconds, 0.5f, at_least(0.0), 14, "")       \
  X(C, float, water_leaf_accumulation_scale, 0.32f, at_least(0.0), 15, "")         \
  X(C, float, water_leaf_force_cap, 0.75f, at_least(0.0), 16, "")                  \
  X(C, float, branch_release_spring_stiffness, 100.0f, kAnyValue, 17, "32.0")      \
  X(C, float, branch_release_spring_damping, 6.0f, kAnyValue, 18, "9.0")           \
  X(C, float, blossom_wave_frequency, 4.0f, kAnyValue, 20, "")                     \
  X(C, float, blossom_wave_amplitude, 0.07f, kAnyValue, 21, "")                    \
  X(C, float, flower_flutter_threshold, 0.06f, at_least(0.0), 22, "")              \
  X(C, float, pot_center_y, -0.76f, kAnyValue, 23, "")                             \
  X(C, float, pot_width, 0.54f, kAnyValue, 24, "0.18")                             \
  X(C, float, max_tree_height, 1.75f, kAnyValue, 25, "")                           \
  X(C, float, trunk_to_branch_ratio, 0.45f, kAnyValue, 26, "")                     \
  X(C, float, canopy_scale_x, 0.72f, kAnyValue, 27, "")                            \
  X(C, float, canopy_scale_y, 0.42f, kAnyValue, 28, "")                            \
  X(C, bool, show_ground_line, false, kAnyValue, 29, "")                           \
  X(C, float, branch_curve, 0.7f, kAnyValue, 30, "")                               \
  X(C, float, branch_pointiness, 1.0f, kAnyValue, 31, "")                          \
  X(C, float, stem_thickness, 0.0085f, kAnyValue, 32, "0.017")                     \
  X(C, float, leaf_width_base, 0.084f, kAnyValue, 33, "")                          \
  X(C, float, leaf_length_base, 0.126f, kAnyValue, 34, "")                         \
  X(C, float, flower_scale_base, 0.06f, at_least(0.0), 35, "")                     \
  X(C, float, fruit_radius, 0.068f, at_least(0.0), 36, "0.045")                    \
  X(C, float, fruit_curve, 0.35f, kAnyValue, 37, "")                               \
  X(C, float, fruit_stem_length, 0.12f, kAnyValue, 38, "")                         \
  X(C, float, fruit_stem_width, 0.04f, kAnyValue, 39, "")                          \
  X(C, float, fruit_tilt_cap_degrees, 30.0f, between(0.0, 180.0), 19, "")          \
  X(C, float, working_wind_opacity, 0.38f, kAnyValue, 40, "")                      \
  X(C, float, working_wind_outline_width, 0.035f, kAnyValue, 41, "")               \
  X(C, float, working_wind_fill_width, 0.055f, kAnyValue, 42, "")                  \
  X(C, float, working_wind_speed, 1.08f, kAnyValue, 43, "")                        \
  X(C, float, working_wind_spawn_rate_base, 0.3f, kAnyValue, 44, "")               \
  X(C, float, working_wind_spawn_rate_thinking, 0.12f, kAnyValue, 45, "")          \
  X(C, float, working_wind_waves_per_group, 1.0f, kAnyValue, 46, "")               \
  X(C, float, working_wind_drift_amplitude, 0.055f, kAnyValue, 47, "")             \
  X(C, float, working_wind_noise_magnitude, 0.06f, kAnyValue, 48, "")              \
  X(C, float, working_wind_noise_frequency, 0.08f, kAnyValue, 49, "")

#define TUNING_POPUP_FIELDS(X, C)                                \
  X(C, double, width, 240.0, kAnyValue, 0, "")                   \
  X(C, double, height, 86.0, kAnyValue, 1, "")                   \
  X(C, double, padding, 14.0, kAnyValue, 2, "")                  \
  X(C, double, anchor_x_factor, 0.62, kAnyValue, 3, "")          \
  X(C, double, anchor_y_factor, 0.7, kAnyValue, 4, "")           \
  X(C, float, active_duration_seconds, 10.0f, kAnyValue, 5, "")  \
  X(C, float, waiting_duration_seconds, 12.0f, kAnyValue, 6, "") \
  X(C, float, blocked_duration_seconds, 18.0f, kAnyValue, 7, "") \
  X(C, float, fade_duration_seconds, 0.5f, kAnyValue, 8, "")

#define TUNING_PLACEMENT_FIELDS(X, C)                                  \
  X(C, double, left_margin, 18.0, kAnyValue, 0, "")                    \
  X(C, double, right_margin, 18.0, kAnyValue, 1, "")                   \
  X(C, double, bottom_margin, 20.0, kAnyValue, 2, "")                  \
  X(C, double, row_spacing_factor, 0.44, kAnyValue, 3, "")             \
  X(C, double, zig_zag_inward_offset, 26.0, kAnyValue, 4, "")          \
  X(C, double, debug_preview_horizontal_anchor, 0.5, kAnyValue, 5, "") \
  X(C, double, debug_preview_bottom_margin, 24.0, kAnyValue, 6, "")

// watering_hold_seconds becomes a duration: NaN and negative values give 0,
// huge ones the longest hold.
#define TUNING_INTERACTION_FIELDS(X, C)                                             \
  X(C, double, trunk_hit_width, 54.0, kAnyValue, 0, "")                             \
  X(C, double, top_fade_radius, 100.0, kAnyValue, 1, "")                            \
  X(C, double, top_fade_opacity, 0.1, kAnyValue, 2, "")                             \
  X(C, float, ambient_wind_direction_degrees, 0.0f, kAnyValue, 3, "")               \
  X(C, float, ambient_wind_magnitude, 0.0f, kAnyValue, 4, "")                       \
  X(C, float, ambient_wind_lee_bias, 0.55f, kAnyValue, 5, "")                       \
  X(C, float, ambient_wind_noise_magnitude, 0.0f, kAnyValue, 6, "")                 \
  X(C, float, ambient_wind_noise_frequency, 0.08f, kAnyValue, 7, "")                \
  X(C, float, drag_force_scale, 0.055f, kAnyValue, 8, "")                           \
  X(C, float, drag_force_decay, 5.5f, kAnyValue, 9, "")                             \
  X(C, float, canopy_brush_rotation_strength, 8.0f, kAnyValue, 10, "")              \
  X(C, float, canopy_brush_inner_radius, 5.0f, kAnyValue, 11, "")                   \
  X(C, float, canopy_brush_outer_radius, 30.0f, kAnyValue, 12, "")                  \
  X(C, float, canopy_brush_release_margin, 12.0f, kAnyValue, 13, "")                \
  X(C, float, canopy_brush_entry_cone_half_angle_degrees, 75.0f, kAnyValue, 14, "") \
  X(C, float, canopy_brush_capture_blend_seconds, 0.24f, kAnyValue, 15, "")         \
  X(C, float, hair_dryer_force_magnitude, 0.9f, kAnyValue, 16, "")                  \
  X(C, float, hair_dryer_min_distance, 30.0f, kAnyValue, 17, "")                    \
  X(C, float, hair_dryer_max_distance, 260.0f, kAnyValue, 18, "")                   \
  X(C, float, hair_dryer_cone_angle_degrees, 42.0f, kAnyValue, 19, "")              \
  X(C, float, watering_hold_seconds, 0.42f, sanitized_between(0.0, 60.0), 20, "")   \
  X(C, float, watering_cursor_tilt_degrees, -18.0f, kAnyValue, 21, "")              \
  X(C, float, watering_cursor_tilt_swing_degrees, 9.0f, kAnyValue, 22, "")          \
  X(C, float, watering_particle_emission_rate, 120.0f, kAnyValue, 23, "")           \
  X(C, float, watering_particle_speed, 265.0f, kAnyValue, 24, "")                   \
  X(C, float, watering_particle_gravity, 280.0f, kAnyValue, 25, "")                 \
  X(C, float, watering_particle_air_drag, 1.9f, kAnyValue, 26, "")                  \
  X(C, float, watering_particle_radius, 2.2f, kAnyValue, 27, "")                    \
  X(C, float, blocked_impulse_strength, 0.95f, kAnyValue, 28, "")                   \
  X(C, float, blocked_impulse_decay, 6.0f, kAnyValue, 29, "")

// time_of_day_override_hours: below 0 the lighting follows the system clock.
#define TUNING_DEBUG_FIELDS(X, C)                            \
  X(C, float, preview_cycle_seconds, 4.0f, kAnyValue, 0, "") \
  X(C, float, time_of_day_override_hours, -1.0f, kAnyValue, 1, "")

#define TUNING_APP_FIELDS(X, C)                                               \
  X(C, VisualTuning, visuals, VisualTuning{}, kAnyValue, 0, "")               \
  X(C, RenderTuning, render, RenderTuning{}, kAnyValue, 0, "")                \
  X(C, PopupTuning, popup, PopupTuning{}, kAnyValue, 0, "")                   \
  X(C, PlacementTuning, placement, PlacementTuning{}, kAnyValue, 0, "")       \
  X(C, InteractionTuning, interaction, InteractionTuning{}, kAnyValue, 0, "") \
  X(C, DebugTuning, debug, DebugTuning{}, kAnyValue, 0, "")

// Every record with its list, inner records before the records holding them.
#define TUNING_RECORDS(R)                            \
  R(StateVisualTuning, TUNING_STATE_VISUAL_FIELDS)   \
  R(EventVisualTuning, TUNING_EVENT_VISUAL_FIELDS)   \
  R(GrowthVisualTuning, TUNING_GROWTH_VISUAL_FIELDS) \
  R(VisualTuning, TUNING_VISUAL_FIELDS)              \
  R(RenderTuning, TUNING_RENDER_FIELDS)              \
  R(PopupTuning, TUNING_POPUP_FIELDS)                \
  R(PlacementTuning, TUNING_PLACEMENT_FIELDS)        \
  R(InteractionTuning, TUNING_INTERACTION_FIELDS)    \
  R(DebugTuning, TUNING_DEBUG_FIELDS)                \
  R(AppTuning, TUNING_APP_FIELDS)
