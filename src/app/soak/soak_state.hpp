#pragma once

// What a soak run keeps while it runs: its settings, the scripted pointer, the
// counters of what the pointer tools and the renderer did, the timings of
// every measured tick; and the two files it leaves behind, the phase marker
// (written when the set-up ends, so an outside observer knows measuring has
// begun) and the JSON report (written when the measured phase ends).
//
// Counters saturate instead of wrapping. A measured tick is one that starts
// with tick_count >= setup_frames.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/tree_record.hpp"
#include "app/soak/soak_spec.hpp"
#include "app/windowing/geometry.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "domain/plant/frame.hpp"

namespace app {

// The stage timings of one tick, each summed over the tick's trees, and the
// plant resolver's own stages summed the same way.
struct LiveAppLoopFrameProfile {
  std::chrono::nanoseconds resolve_cached_frame{0};
  std::chrono::nanoseconds wind_particle_step{0};
  std::chrono::nanoseconds popup_sync{0};
  std::chrono::nanoseconds render{0};
  domain::plant::PlantResolveProfile plant;

  // Adds every duration of `frame` into `sum` (saturating).
  static void accumulate(LiveAppLoopFrameProfile& sum, const LiveAppLoopFrameProfile& frame);
  // Every duration divided by max(n, 1), rounded down.
  static LiveAppLoopFrameProfile averaged_over(const LiveAppLoopFrameProfile& sum, std::uint64_t n);
};

// Adds the plant resolver's stages of one tree into a tick's sum (saturating).
void accumulate_plant_profile(domain::plant::PlantResolveProfile& sum,
                              const domain::plant::PlantResolveProfile& frame);

// One tree at the end of a run. Floats are kept as their bits, so that two
// runs compare exactly.
struct LiveAppLoopTreeFingerprint {
  std::string session_id;
  std::uint64_t visible_origin_x = 0;  // bits of f64
  std::uint64_t visible_origin_y = 0;
  std::uint32_t animated_tree_levels = 0;  // bits of f32 from here
  std::uint32_t animated_growth = 0;
  std::uint32_t animated_sway = 0;
  std::uint32_t animated_pulse = 0;
  std::uint32_t animated_leaf_count = 0;
  std::uint32_t animated_flower_count = 0;
  std::uint32_t animated_fruit_count = 0;
  std::uint32_t ambient_wind_x = 0;
  std::uint32_t ambient_wind_y = 0;
  std::uint32_t working_wind = 0;
  std::uint64_t branch_count = 0;
  std::uint64_t leaf_count = 0;
  std::uint64_t leaf_branch_count = 0;
  std::uint32_t trunk_center_x = 0;
  std::uint32_t trunk_half_width = 0;
  std::uint32_t base_y = 0;
  std::uint32_t top_point_x = 0;
  std::uint32_t top_point_y = 0;
  std::uint64_t resolver_skeleton_hits = 0;
  std::uint64_t resolver_skeleton_misses = 0;
  std::uint64_t resolver_assignment_hits = 0;
  std::uint64_t resolver_assignment_misses = 0;

  friend bool operator==(const LiveAppLoopTreeFingerprint&,
                         const LiveAppLoopTreeFingerprint&) = default;
};
void to_json(base::json::Writer& writer, const LiveAppLoopTreeFingerprint& fingerprint);

// The fingerprint of one tree record. The plant frame's counts: its
// branches (the pot body is no branch), its leaf slots, and the distinct
// branches that bear them.
LiveAppLoopTreeFingerprint orchard_tree_fingerprint(const std::string& session_id,
                                                    const OrchardTreeRecord& record);

struct AppSubprocessSoakMeasurements {
  std::uint64_t snapshot_apply_count = 0;
  std::uint64_t interaction_tick_count = 0;
  std::uint64_t point_wind_active_frame_count = 0;
  float max_point_wind_magnitude = 0.0f;
  std::uint64_t mouse_brush_frame_count = 0;
  std::uint64_t watering_contact_push_frame_count = 0;
  std::set<std::string> watered_tree_ids;
  std::uint64_t hair_dryer_cursor_cache_miss_count = 0;
  std::uint64_t peak_hair_dryer_cursor_cache_size = 0;
  std::uint64_t watering_collision_build_count = 0;
  std::uint64_t peak_watering_particle_count = 0;
  std::uint64_t peak_watering_collision_segment_count = 0;
  std::uint64_t peak_watering_collision_disc_count = 0;
  std::uint64_t profiled_frame_count = 0;
  std::chrono::nanoseconds total_tick_duration{0};
  std::optional<std::chrono::nanoseconds> min_tick_duration;
  std::chrono::nanoseconds max_tick_duration{0};
  LiveAppLoopFrameProfile frame_profile_sum;
  // The process's CPU time when set-up ended.
  std::optional<std::chrono::nanoseconds> cpu_time_at_measuring_start;
};

struct AppSubprocessSoakState {
  AppSubprocessSoakSpec spec;
  std::filesystem::path report_path;
  // Where the scenario puts the pointer this tick; cleared at every step.
  std::optional<Point> scenario_pointer;
  std::optional<Point> drag_start;
  std::optional<Point> drag_end;
  AppSubprocessSoakMeasurements measurements;
  // Ticks completed.
  std::uint64_t tick_count = 0;
  bool first_snapshot_applied = false;
  bool phase_marker_written = false;

  // Whether the tick under way is measured.
  bool measuring() const { return tick_count >= spec.setup_frames; }
  // Whether every set-up and measured tick has completed.
  bool finished() const;

  // --- What the tick reports (measured ticks only, unless said) ------------
  // A snapshot applied, in every phase.
  void note_snapshot_applied();
  // The scenario acted this tick, in every phase.
  void note_interaction_tick();
  // One tree's per-frame inputs: a hair-dryer wind of `point_wind_force`
  // and/or a canopy brush of `brush_strength`.
  void note_tree_point_wind(std::optional<float> point_wind_force,
                            std::optional<float> brush_strength);
  // A tree whose watering contact test succeeded.
  void note_watering_contact(std::string_view session_id);
  // The watering step ran with these live drops and collision shapes.
  void note_watering_step(std::uint64_t live_drops, std::uint64_t segments, std::uint64_t discs);
  // A hair-dryer cursor drawn (a cache miss).
  void note_hair_dryer_cursor_drawn();
  // The cursor cache's size after the cursor update.
  void note_cursor_cache_size(std::uint64_t size);
};

// The report, keys in this order.
struct AppSubprocessSoakReport {
  AppSubprocessSoakScenario scenario = AppSubprocessSoakScenario::None;
  std::uint64_t tree_count = 0;
  std::uint64_t setup_frames = 0;
  std::uint64_t measured_frames = 0;
  std::uint64_t snapshot_update_interval_frames = 0;
  std::uint64_t snapshot_apply_count = 0;
  std::uint64_t interaction_tick_count = 0;
  std::uint64_t point_wind_active_frame_count = 0;
  std::uint64_t watering_contact_push_frame_count = 0;
  std::uint64_t distinct_watering_contact_tree_count = 0;
  std::uint64_t mouse_brush_frame_count = 0;
  float max_point_wind_magnitude = 0.0f;
  std::uint64_t hair_dryer_cursor_cache_miss_count = 0;
  std::uint64_t peak_hair_dryer_cursor_cache_size = 0;
  std::uint64_t final_hair_dryer_cursor_cache_size = 0;
  std::uint64_t watering_collision_build_count = 0;
  std::uint64_t peak_watering_particle_count = 0;
  std::uint64_t final_watering_particle_count = 0;
  std::uint64_t peak_watering_collision_segment_count = 0;
  std::uint64_t peak_watering_collision_disc_count = 0;
  std::uint64_t total_ticks = 0;
  std::uint64_t profiled_frame_count = 0;
  double average_tick_ms = 0.0;
  double min_tick_ms = 0.0;
  double max_tick_ms = 0.0;
  double average_resolve_cached_frame_ms = 0.0;
  double average_wind_particle_step_ms = 0.0;
  double average_render_ms = 0.0;
  double average_popup_sync_ms = 0.0;
  // User and system time of every thread, per measured frame.
  double average_cpu_ms_per_frame = 0.0;
  std::uint64_t final_visible_tree_count = 0;
  std::vector<LiveAppLoopTreeFingerprint> final_tree_fingerprints;
};
void to_json(base::json::Writer& writer, const AppSubprocessSoakReport& report);

// (seconds + nanoseconds / 1e9) x 1000.
double duration_ms(std::chrono::nanoseconds duration);

// What the run looks like when its report is made.
struct AppSubprocessSoakFinalView {
  std::uint64_t cursor_cache_size = 0;
  std::uint64_t live_watering_drops = 0;
  const std::map<std::string, OrchardTreeRecord>* tree_records = nullptr;
  // The process's CPU time (user and system, all threads) at this tick's end.
  std::chrono::nanoseconds process_cpu_time{0};
};

AppSubprocessSoakReport build_app_subprocess_soak_report(const AppSubprocessSoakState& soak,
                                                         const AppSubprocessSoakFinalView& view);

// The report path with its extension replaced by "phase.json".
std::filesystem::path app_subprocess_soak_phase_marker_path(const std::filesystem::path& report);
// {"phase": "measured", "tick_count": N}, pretty, keys sorted, no final line break.
std::string app_subprocess_soak_phase_marker_text(std::uint64_t tick_count);

// Adds the tick's real duration and stage profile to the measurements
// (nothing during set-up).
void observe_app_subprocess_soak_tick_profile(AppSubprocessSoakState& soak,
                                              std::chrono::nanoseconds tick_duration,
                                              const LiveAppLoopFrameProfile& profile);

// The outcome of the end of a tick.
struct AppSubprocessSoakTickEnd {
  // The run is over: end the process with this status (0 when the report
  // was written, 1 when it could not be).
  std::optional<int> exit_status;
};

// The end of every tick: counts it, writes the phase marker once the set-up
// is over (retried every tick until it is written) and, after the last
// measured tick, writes the report. Failure lines go to `error_line`
// (standard error when empty).
AppSubprocessSoakTickEnd finish_app_subprocess_soak_tick(
    AppSubprocessSoakState& soak, const AppSubprocessSoakFinalView& view,
    const std::function<void(std::string_view)>& error_line = {});

}  // namespace app
