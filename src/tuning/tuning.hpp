#pragma once

// Every adjustable parameter of the trees' look, motion, popups, placement and
// pointer interaction. All records are plain values, copied freely.
//
// Two sets of defaults exist. A default-constructed record holds its type's
// own default, which is what a key missing from a present table takes when
// the tuning file is read. A default-constructed AppTuning holds the built-in
// defaults; they differ from the own defaults only for the run-state and
// event-kind sections (StateVisualTuning and EventVisualTuning are zero apart
// from the two growth exponents, while VisualTuning's members carry the
// built-in values of each state and event).
//
// The member order of every record is the order in which a saved file writes
// the keys and in which an array-shaped table is read: keep it.

#include <array>
#include <filesystem>

#include "base/error.hpp"

namespace tuning {

// Red, green, blue, alpha.
using Accent = std::array<float, 4>;

struct StateVisualTuning {
  Accent accent{0.0f, 0.0f, 0.0f, 0.0f};
  float glow = 0.0f;
  float sway = 0.0f;
  float pulse = 0.0f;
  float wilt = 0.0f;
  float leaf_count_bonus = 0.0f;
  float flower_count_bonus = 0.0f;
  float fruit_count_bonus = 0.0f;
  float flower_count_min = 0.0f;
  float flower_count_max = 0.0f;
  float flower_count_growth_exponent = 2.0f;
  float fruit_count_min = 0.0f;
  float fruit_count_max = 0.0f;
  float fruit_count_growth_exponent = 2.0f;

  friend bool operator==(const StateVisualTuning&, const StateVisualTuning&) = default;
};

struct EventVisualTuning {
  float leaf_count = 0.0f;
  float flower_count = 0.0f;
  float fruit_count = 0.0f;
  float bloom_boost = 0.0f;
  float fruit_boost = 0.0f;
  float blocked_boost = 0.0f;
  float glow_boost = 0.0f;
  float sway_boost = 0.0f;
  float pulse_boost = 0.0f;

  friend bool operator==(const EventVisualTuning&, const EventVisualTuning&) = default;
};

struct GrowthVisualTuning {
  float min_tree_levels = 3.8f;
  float max_tree_levels = 7.0f;
  float min_growth = 0.3f;
  float max_growth = 1.0f;
  float levels_per_sqrt_tool_call = 0.15f;
  float waiting_fruit_bonus = 0.22f;

  friend bool operator==(const GrowthVisualTuning&, const GrowthVisualTuning&) = default;
};

struct VisualTuning {
  // Mixed lightly into the wood and blossoms of subagent trees (deprecated in the panel).
  Accent subagent_accent{0.0f, 0.0f, 0.0f, 0.0f};
  StateVisualTuning running{
      .glow = 0.65f,
      .sway = 1.0f,
      .pulse = 0.85f,
      .flower_count_bonus = 25.0f,
  };
  StateVisualTuning needing_user{
      .glow = 0.88f,
      .sway = 0.5f,
      .pulse = 0.5f,
      .leaf_count_bonus = 50.0f,
  };
  StateVisualTuning waiting{
      .glow = 0.88f,
      .sway = 0.5f,
      .pulse = 0.5f,
      .leaf_count_bonus = 15.0f,
      .flower_count_bonus = 1.0f,
      .flower_count_min = 2.0f,
      .flower_count_max = 14.0f,
      .fruit_count_min = 4.0f,
      .fruit_count_max = 16.0f,
  };
  EventVisualTuning thinking{
      .leaf_count = 1.0f,
      .bloom_boost = 0.08f,
      .glow_boost = 0.08f,
      .sway_boost = 0.12f,
      .pulse_boost = 0.08f,
  };
  EventVisualTuning tool_call{
      .flower_count = 1.0f,
      .bloom_boost = 0.12f,
      .glow_boost = 0.1f,
      .sway_boost = 0.06f,
      .pulse_boost = 0.12f,
  };
  EventVisualTuning edit_file_call{
      .flower_count = 1.0f,
      .bloom_boost = 0.32f,
      .glow_boost = 0.12f,
      .sway_boost = 0.04f,
      .pulse_boost = 0.16f,
  };
  GrowthVisualTuning growth{};

  friend bool operator==(const VisualTuning&, const VisualTuning&) = default;
};

struct RenderTuning {
  float canopy_sway_frequency_primary = 1.0f;
  float canopy_sway_frequency_secondary = 1.7f;
  float canopy_sway_amplitude = 0.15f;
  float leaf_sway_frequency = 3.3f;
  float leaf_sway_amplitude = 0.1f;
  float leaf_flutter_threshold = 0.04f;
  float leaf_spring_position_stiffness = 52.0f;
  float leaf_spring_position_damping = 14.0f;
  float leaf_spring_angle_stiffness = 24.0f;
  float leaf_spring_angle_damping = 3.6f;
  float leaf_spring_displacement_scale = 0.02f;
  // 1.05 rad in degrees, computed in single precision (bit pattern 0x4270A46C).
  float leaf_tilt_cap_degrees = 60.16057f;
  float water_leaf_influence_radius_multiplier = 6.0f;
  float water_leaf_min_reach_multiplier = 2.4f;
  float water_leaf_capture_blend_seconds = 0.5f;
  float water_leaf_accumulation_scale = 0.32f;
  float water_leaf_force_cap = 0.75f;
  float branch_release_spring_stiffness = 100.0f;
  float branch_release_spring_damping = 6.0f;
  float blossom_wave_frequency = 4.0f;
  float blossom_wave_amplitude = 0.07f;
  float flower_flutter_threshold = 0.06f;
  float pot_center_y = -0.76f;
  float pot_width = 0.54f;
  float max_tree_height = 1.75f;
  float trunk_to_branch_ratio = 0.45f;
  float canopy_scale_x = 0.72f;
  float canopy_scale_y = 0.42f;
  bool show_ground_line = false;
  float branch_curve = 0.7f;
  float branch_pointiness = 1.0f;
  float stem_thickness = 0.0085f;
  float leaf_width_base = 0.084f;
  float leaf_length_base = 0.126f;
  float flower_scale_base = 0.06f;
  float fruit_radius = 0.068f;
  float fruit_curve = 0.35f;
  float fruit_stem_length = 0.12f;
  float fruit_stem_width = 0.04f;
  float fruit_tilt_cap_degrees = 30.0f;
  float working_wind_opacity = 0.38f;
  float working_wind_outline_width = 0.035f;
  float working_wind_fill_width = 0.055f;
  float working_wind_speed = 1.08f;
  float working_wind_spawn_rate_base = 0.3f;
  float working_wind_spawn_rate_thinking = 0.12f;
  float working_wind_waves_per_group = 1.0f;
  float working_wind_drift_amplitude = 0.055f;
  float working_wind_noise_magnitude = 0.06f;
  float working_wind_noise_frequency = 0.08f;

  friend bool operator==(const RenderTuning&, const RenderTuning&) = default;
};

struct PopupTuning {
  double width = 240.0;
  double height = 86.0;
  double padding = 14.0;
  double anchor_x_factor = 0.62;
  double anchor_y_factor = 0.7;
  float active_duration_seconds = 10.0f;
  float waiting_duration_seconds = 12.0f;
  float blocked_duration_seconds = 18.0f;
  float fade_duration_seconds = 0.5f;

  friend bool operator==(const PopupTuning&, const PopupTuning&) = default;
};

struct PlacementTuning {
  double left_margin = 18.0;
  double right_margin = 18.0;
  double bottom_margin = 20.0;
  double row_spacing_factor = 0.44;
  double zig_zag_inward_offset = 26.0;
  double debug_preview_horizontal_anchor = 0.5;
  double debug_preview_bottom_margin = 24.0;

  friend bool operator==(const PlacementTuning&, const PlacementTuning&) = default;
};

struct InteractionTuning {
  double trunk_hit_width = 54.0;
  double top_fade_radius = 100.0;
  double top_fade_opacity = 0.1;
  float ambient_wind_direction_degrees = 0.0f;
  float ambient_wind_magnitude = 0.0f;
  float ambient_wind_lee_bias = 0.55f;
  float ambient_wind_noise_magnitude = 0.0f;
  float ambient_wind_noise_frequency = 0.08f;
  float drag_force_scale = 0.055f;
  float drag_force_decay = 5.5f;
  float canopy_brush_rotation_strength = 8.0f;
  float canopy_brush_inner_radius = 5.0f;
  float canopy_brush_outer_radius = 30.0f;
  float canopy_brush_release_margin = 12.0f;
  float canopy_brush_entry_cone_half_angle_degrees = 75.0f;
  float canopy_brush_capture_blend_seconds = 0.24f;
  float hair_dryer_force_magnitude = 0.9f;
  float hair_dryer_min_distance = 30.0f;
  float hair_dryer_max_distance = 260.0f;
  float hair_dryer_cone_angle_degrees = 42.0f;
  float watering_hold_seconds = 0.42f;
  float watering_cursor_tilt_degrees = -18.0f;
  float watering_cursor_tilt_swing_degrees = 9.0f;
  float watering_particle_emission_rate = 120.0f;
  float watering_particle_speed = 265.0f;
  float watering_particle_gravity = 280.0f;
  float watering_particle_air_drag = 1.9f;
  float watering_particle_radius = 2.2f;
  float blocked_impulse_strength = 0.95f;
  float blocked_impulse_decay = 6.0f;

  friend bool operator==(const InteractionTuning&, const InteractionTuning&) = default;
};

struct DebugTuning {
  float preview_cycle_seconds = 4.0f;
  // Hours; below 0 the lighting follows the system clock.
  float time_of_day_override_hours = -1.0f;

  friend bool operator==(const DebugTuning&, const DebugTuning&) = default;
};

struct AppTuning {
  VisualTuning visuals{};
  RenderTuning render{};
  PopupTuning popup{};
  PlacementTuning placement{};
  InteractionTuning interaction{};
  DebugTuning debug{};

  // Reads the file over the records' defaults ("reading tuning file {}",
  // "parsing tuning file {}").
  static base::Result<AppTuning> load(const std::filesystem::path& path);
  // Writes the commented template first when the file does not exist.
  static base::Result<AppTuning> load_or_create(const std::filesystem::path& path);
  // The built-in defaults when the file does not exist; other errors are returned.
  static base::Result<AppTuning> load_or_default_if_missing(const std::filesystem::path& path);
  // Writes every key with its current value; the file is replaced atomically.
  base::Status save_pretty(const std::filesystem::path& path) const;
  // Replaces the file with the commented template.
  static base::Status save_commented_template(const std::filesystem::path& path);

  friend bool operator==(const AppTuning&, const AppTuning&) = default;
};

// The tuning file: PELORIN_RADUVUROR_TUNING_PATH when set, else
// render-tuning.toml in the data folder.
base::Result<std::filesystem::path> default_tuning_path();

// True when some error of the chain is a missing file or folder.
bool is_not_found_error(const base::Error& error);

}  // namespace tuning
