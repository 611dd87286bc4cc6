/*
 * Collects soak measurements during the measured phase and writes a phase marker file and the
 * final JSON report. AppSubprocessSoakState holds the spec, report path, tick count and
 * measurements. The note_* methods and observe_app_subprocess_soak_tick_profile update the
 * measurements only while measuring() holds. finish_app_subprocess_soak_tick advances the tick
 * count on each call, records CPU time and writes the marker once the setup frames are reached,
 * and builds and writes the report once the run is finished. Counters and durations saturate
 * instead of wrapping, and fingerprints store floats as raw bit patterns.
 */
#include "app/soak/soak_state.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"

namespace app {

namespace json = base::json;
using std::chrono::nanoseconds;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  // Unsigned addition wraps, so a sum smaller than a means overflow, and the result is pinned to
  // the maximum: max + 1 stays max.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

void saturating_increment(std::uint64_t& counter) { counter = saturating_add(counter, 1); }

nanoseconds saturating_add(nanoseconds a, nanoseconds b) {
  constexpr auto kMax = std::numeric_limits<nanoseconds::rep>::max();
  constexpr auto kMin = std::numeric_limits<nanoseconds::rep>::min();
  const auto x = a.count();
  const auto y = b.count();
  // The checks come before the addition because signed overflow is undefined. Results outside the
  // range clamp to its ends instead.
  if (y > 0 && x > kMax - y) return nanoseconds(kMax);
  if (y < 0 && x < kMin - y) return nanoseconds(kMin);
  return nanoseconds(x + y);
}

nanoseconds divided(nanoseconds d, std::uint64_t n) {
  // n = 0 divides by 1, and a zero or negative total gives 0. The division is done unsigned: 10 ms
  // over 3 frames gives 3,333,333 ns.
  const std::uint64_t divisor = std::max<std::uint64_t>(n, 1);
  if (d.count() <= 0) return nanoseconds(0);
  return nanoseconds(
      static_cast<nanoseconds::rep>(static_cast<std::uint64_t>(d.count()) / divisor));
}

// Applies f pairwise to the eight plant stages. A stage left off this list is neither summed nor
// averaged.
template <class F>
void for_each_plant_stage(domain::plant::PlantResolveProfile& a,
                          const domain::plant::PlantResolveProfile& b, F&& f) {
  f(a.structure, b.structure);
  f(a.skeleton_build, b.skeleton_build);
  f(a.leaf_assignment, b.leaf_assignment);
  f(a.branch_pass, b.branch_pass);
  f(a.leaf_pass, b.leaf_pass);
  f(a.collision_shapes, b.collision_shapes);
  f(a.canopy_bounds, b.canopy_bounds);
  f(a.draw_order_sort, b.draw_order_sort);
}

// Storing the bit pattern makes 0.0 and -0.0 differ and keeps NaN values comparable, so two runs'
// fingerprints can be compared exactly.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

void write_error_line(const std::function<void(std::string_view)>& error_line,
                      const std::string& line) {
  // Without a callback, the line goes to stderr with a trailing newline.
  if (error_line) {
    error_line(line);
  } else {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace

// Each stage saturates at the largest duration instead of wrapping.
void accumulate_plant_profile(domain::plant::PlantResolveProfile& sum,
                              const domain::plant::PlantResolveProfile& frame) {
  for_each_plant_stage(sum, frame,
                       [](nanoseconds& a, const nanoseconds& b) { a = saturating_add(a, b); });
}

void LiveAppLoopFrameProfile::accumulate(LiveAppLoopFrameProfile& sum,
                                         const LiveAppLoopFrameProfile& frame) {
  sum.resolve_cached_frame = saturating_add(sum.resolve_cached_frame, frame.resolve_cached_frame);
  sum.wind_particle_step = saturating_add(sum.wind_particle_step, frame.wind_particle_step);
  sum.popup_sync = saturating_add(sum.popup_sync, frame.popup_sync);
  sum.render = saturating_add(sum.render, frame.render);
  accumulate_plant_profile(sum.plant, frame.plant);
}

LiveAppLoopFrameProfile LiveAppLoopFrameProfile::averaged_over(const LiveAppLoopFrameProfile& sum,
                                                               std::uint64_t n) {
  LiveAppLoopFrameProfile average;
  average.resolve_cached_frame = divided(sum.resolve_cached_frame, n);
  average.wind_particle_step = divided(sum.wind_particle_step, n);
  average.popup_sync = divided(sum.popup_sync, n);
  average.render = divided(sum.render, n);
  // Each plant stage of the average is the sum's stage divided by n, with the same zero rules as
  // divided.
  for_each_plant_stage(average.plant, sum.plant,
                       [n](nanoseconds& a, const nanoseconds& b) { a = divided(b, n); });
  return average;
}

void to_json(json::Writer& w, const LiveAppLoopTreeFingerprint& f) {
  w.begin_object();
  w.member("session_id", f.session_id);
  w.member("visible_origin_x", f.visible_origin_x);
  w.member("visible_origin_y", f.visible_origin_y);
  w.member("animated_tree_levels", f.animated_tree_levels);
  w.member("animated_growth", f.animated_growth);
  w.member("animated_sway", f.animated_sway);
  w.member("animated_pulse", f.animated_pulse);
  w.member("animated_leaf_count", f.animated_leaf_count);
  w.member("animated_flower_count", f.animated_flower_count);
  w.member("animated_fruit_count", f.animated_fruit_count);
  w.member("ambient_wind_x", f.ambient_wind_x);
  w.member("ambient_wind_y", f.ambient_wind_y);
  w.member("working_wind", f.working_wind);
  w.member("branch_count", f.branch_count);
  w.member("leaf_count", f.leaf_count);
  w.member("leaf_branch_count", f.leaf_branch_count);
  w.member("trunk_center_x", f.trunk_center_x);
  w.member("trunk_half_width", f.trunk_half_width);
  w.member("base_y", f.base_y);
  w.member("top_point_x", f.top_point_x);
  w.member("top_point_y", f.top_point_y);
  w.member("resolver_skeleton_hits", f.resolver_skeleton_hits);
  w.member("resolver_skeleton_misses", f.resolver_skeleton_misses);
  w.member("resolver_assignment_hits", f.resolver_assignment_hits);
  w.member("resolver_assignment_misses", f.resolver_assignment_misses);
  w.end_object();
}

LiveAppLoopTreeFingerprint orchard_tree_fingerprint(const std::string& session_id,
                                                    const OrchardTreeRecord& record) {
  const domain::visual::VisualOrganismState& look = record.displayed;
  const domain::plant::CachedPlantFrame& frame = record.frame;
  LiveAppLoopTreeFingerprint f;
  f.session_id = session_id;
  f.visible_origin_x = bits(record.visible_origin.x);
  f.visible_origin_y = bits(record.visible_origin.y);
  f.animated_tree_levels = bits(look.tree_levels);
  f.animated_growth = bits(look.growth);
  f.animated_sway = bits(look.sway);
  f.animated_pulse = bits(look.pulse);
  f.animated_leaf_count = bits(look.leaf_count);
  f.animated_flower_count = bits(look.flower_count);
  f.animated_fruit_count = bits(look.fruit_count);
  f.ambient_wind_x = bits(look.ambient_wind[0]);
  f.ambient_wind_y = bits(look.ambient_wind[1]);
  f.working_wind = bits(look.working_wind);
  // Only branches whose kind is 1 are counted.
  f.branch_count = static_cast<std::uint64_t>(
      std::count_if(frame.branch_raduvurors.begin(), frame.branch_raduvurors.end(),
                    [](const domain::plant::BranchRaduvuror& r) { return r.kind == 1; }));
  f.leaf_count = frame.leaf_raduvurors.size();
  // The set keeps distinct branch indices, so leaf_branch_count is the number of branches that
  // carry at least one leaf.
  std::set<std::uint32_t> leaf_branches;
  for (const domain::plant::LeafRaduvuror& leaf : frame.leaf_raduvurors) {
    leaf_branches.insert(leaf.branch);
  }
  f.leaf_branch_count = leaf_branches.size();
  f.trunk_center_x = bits(frame.trunk_center_x);
  f.trunk_half_width = bits(frame.trunk_half_width);
  f.base_y = bits(frame.base_y);
  f.top_point_x = bits(frame.top_point[0]);
  f.top_point_y = bits(frame.top_point[1]);
  f.resolver_skeleton_hits = record.resolver.skeleton_hits;
  f.resolver_skeleton_misses = record.resolver.skeleton_misses;
  f.resolver_assignment_hits = record.resolver.assignment_hits;
  f.resolver_assignment_misses = record.resolver.assignment_misses;
  return f;
}

bool AppSubprocessSoakState::finished() const {
  // The run is finished once tick_count reaches setup plus measured frames. Saturation stops huge
  // frame counts from wrapping to a small end point.
  return tick_count >= saturating_add(spec.setup_frames, spec.measured_frames);
}

void AppSubprocessSoakState::note_snapshot_applied() {
  saturating_increment(measurements.snapshot_apply_count);
}

void AppSubprocessSoakState::note_interaction_tick() {
  saturating_increment(measurements.interaction_tick_count);
}

void AppSubprocessSoakState::note_tree_point_wind(std::optional<float> point_wind_force,
                                                  std::optional<float> brush_strength) {
  // Does nothing outside the measured phase or when neither value is given. A frame with both
  // counts once as active, and the peak takes the larger of the two.
  if (!measuring() || (!point_wind_force && !brush_strength)) return;
  saturating_increment(measurements.point_wind_active_frame_count);
  float& peak = measurements.max_point_wind_magnitude;
  if (point_wind_force) peak = std::max(peak, *point_wind_force);
  if (brush_strength) {
    peak = std::max(peak, *brush_strength);
    saturating_increment(measurements.mouse_brush_frame_count);
  }
}

void AppSubprocessSoakState::note_watering_contact(std::string_view session_id) {
  if (!measuring()) return;
  saturating_increment(measurements.watering_contact_push_frame_count);
  // The set drops repeated ids, so its size becomes the report's distinct tree count, while the
  // frame counter counts every call.
  measurements.watered_tree_ids.emplace(session_id);
}

void AppSubprocessSoakState::note_watering_step(std::uint64_t live_drops, std::uint64_t segments,
                                                std::uint64_t discs) {
  if (!measuring()) return;
  saturating_increment(measurements.watering_collision_build_count);
  // Peaks only ever rise, so each holds the largest value seen during the measured phase.
  measurements.peak_watering_particle_count =
      std::max(measurements.peak_watering_particle_count, live_drops);
  measurements.peak_watering_collision_segment_count =
      std::max(measurements.peak_watering_collision_segment_count, segments);
  measurements.peak_watering_collision_disc_count =
      std::max(measurements.peak_watering_collision_disc_count, discs);
}

void AppSubprocessSoakState::note_hair_dryer_cursor_drawn() {
  if (!measuring()) return;
  saturating_increment(measurements.hair_dryer_cursor_cache_miss_count);
}

void AppSubprocessSoakState::note_cursor_cache_size(std::uint64_t size) {
  if (!measuring()) return;
  measurements.peak_hair_dryer_cursor_cache_size =
      std::max(measurements.peak_hair_dryer_cursor_cache_size, size);
}

// Splitting into seconds and remainder before converting keeps the fraction precise for large
// counts: 1,500,000 ns gives 1.5 ms.
double duration_ms(nanoseconds duration) {
  const auto count = duration.count();
  const auto seconds = count / 1'000'000'000;
  const auto nanos = count % 1'000'000'000;
  return (static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

void to_json(json::Writer& w, const AppSubprocessSoakReport& r) {
  w.begin_object();
  w.member("scenario", r.scenario);
  w.member("tree_count", r.tree_count);
  w.member("setup_frames", r.setup_frames);
  w.member("measured_frames", r.measured_frames);
  w.member("snapshot_update_interval_frames", r.snapshot_update_interval_frames);
  w.member("snapshot_apply_count", r.snapshot_apply_count);
  w.member("interaction_tick_count", r.interaction_tick_count);
  w.member("point_wind_active_frame_count", r.point_wind_active_frame_count);
  w.member("watering_contact_push_frame_count", r.watering_contact_push_frame_count);
  w.member("distinct_watering_contact_tree_count", r.distinct_watering_contact_tree_count);
  w.member("mouse_brush_frame_count", r.mouse_brush_frame_count);
  w.member("max_point_wind_magnitude", r.max_point_wind_magnitude);
  w.member("hair_dryer_cursor_cache_miss_count", r.hair_dryer_cursor_cache_miss_count);
  w.member("peak_hair_dryer_cursor_cache_size", r.peak_hair_dryer_cursor_cache_size);
  w.member("final_hair_dryer_cursor_cache_size", r.final_hair_dryer_cursor_cache_size);
  w.member("watering_collision_build_count", r.watering_collision_build_count);
  w.member("peak_watering_particle_count", r.peak_watering_particle_count);
  w.member("final_watering_particle_count", r.final_watering_particle_count);
  w.member("peak_watering_collision_segment_count", r.peak_watering_collision_segment_count);
  w.member("peak_watering_collision_disc_count", r.peak_watering_collision_disc_count);
  w.member("total_ticks", r.total_ticks);
  w.member("profiled_frame_count", r.profiled_frame_count);
  w.member("average_tick_ms", r.average_tick_ms);
  w.member("min_tick_ms", r.min_tick_ms);
  w.member("max_tick_ms", r.max_tick_ms);
  w.member("average_resolve_cached_frame_ms", r.average_resolve_cached_frame_ms);
  w.member("average_wind_particle_step_ms", r.average_wind_particle_step_ms);
  w.member("average_render_ms", r.average_render_ms);
  w.member("average_popup_sync_ms", r.average_popup_sync_ms);
  w.member("average_cpu_ms_per_frame", r.average_cpu_ms_per_frame);
  w.member("final_visible_tree_count", r.final_visible_tree_count);
  w.member("final_tree_fingerprints", r.final_tree_fingerprints);
  w.end_object();
}

AppSubprocessSoakReport build_app_subprocess_soak_report(const AppSubprocessSoakState& soak,
                                                         const AppSubprocessSoakFinalView& view) {
  const AppSubprocessSoakMeasurements& m = soak.measurements;
  AppSubprocessSoakReport r;
  r.scenario = soak.spec.scenario;
  r.tree_count = soak.spec.tree_count;
  r.setup_frames = soak.spec.setup_frames;
  r.measured_frames = soak.spec.measured_frames;
  r.snapshot_update_interval_frames = soak.spec.snapshot_update_interval_frames;
  r.snapshot_apply_count = m.snapshot_apply_count;
  r.interaction_tick_count = m.interaction_tick_count;
  r.point_wind_active_frame_count = m.point_wind_active_frame_count;
  r.watering_contact_push_frame_count = m.watering_contact_push_frame_count;
  r.distinct_watering_contact_tree_count = m.watered_tree_ids.size();
  r.mouse_brush_frame_count = m.mouse_brush_frame_count;
  r.max_point_wind_magnitude = m.max_point_wind_magnitude;
  r.hair_dryer_cursor_cache_miss_count = m.hair_dryer_cursor_cache_miss_count;
  r.peak_hair_dryer_cursor_cache_size = m.peak_hair_dryer_cursor_cache_size;
  r.final_hair_dryer_cursor_cache_size = view.cursor_cache_size;
  r.watering_collision_build_count = m.watering_collision_build_count;
  r.peak_watering_particle_count = m.peak_watering_particle_count;
  r.final_watering_particle_count = view.live_watering_drops;
  r.peak_watering_collision_segment_count = m.peak_watering_collision_segment_count;
  r.peak_watering_collision_disc_count = m.peak_watering_collision_disc_count;
  r.total_ticks = soak.tick_count;
  r.profiled_frame_count = m.profiled_frame_count;
  // With no profiled frames, the average is reported as 0 instead of dividing by zero.
  r.average_tick_ms = m.profiled_frame_count == 0 ? 0.0
                                                  : duration_ms(m.total_tick_duration) /
                                                        static_cast<double>(m.profiled_frame_count);
  // The minimum is unset until a frame is profiled, and then it is reported as 0.
  r.min_tick_ms = m.min_tick_duration ? duration_ms(*m.min_tick_duration) : 0.0;
  r.max_tick_ms = duration_ms(m.max_tick_duration);
  const LiveAppLoopFrameProfile average =
      LiveAppLoopFrameProfile::averaged_over(m.frame_profile_sum, m.profiled_frame_count);
  r.average_resolve_cached_frame_ms = duration_ms(average.resolve_cached_frame);
  r.average_wind_particle_step_ms = duration_ms(average.wind_particle_step);
  r.average_render_ms = duration_ms(average.render);
  r.average_popup_sync_ms = duration_ms(average.popup_sync);
  // The CPU average needs both a recorded start time and at least one profiled frame; otherwise
  // the field keeps its default.
  if (m.cpu_time_at_measuring_start && m.profiled_frame_count > 0) {
    r.average_cpu_ms_per_frame =
        duration_ms(view.process_cpu_time - *m.cpu_time_at_measuring_start) /
        static_cast<double>(m.profiled_frame_count);
  }
  // With no tree records, the visible count and fingerprints keep their defaults.
  if (view.tree_records) {
    r.final_visible_tree_count = view.tree_records->size();
    // The records are keyed by session id in byte order already.
    for (const auto& [id, record] : *view.tree_records) {
      r.final_tree_fingerprints.push_back(orchard_tree_fingerprint(id, record));
    }
  }
  return r;
}

std::filesystem::path app_subprocess_soak_phase_marker_path(const std::filesystem::path& report) {
  std::filesystem::path marker = report;
  // A path ending in report.json becomes report.phase.json.
  marker.replace_extension("phase.json");
  return marker;
}

std::string app_subprocess_soak_phase_marker_text(std::uint64_t tick_count) {
  // The doubled braces are format escapes for literal braces in the JSON text.
  return fmt::format("{{\n  \"phase\": \"measured\",\n  \"tick_count\": {}\n}}", tick_count);
}

void observe_app_subprocess_soak_tick_profile(AppSubprocessSoakState& soak,
                                              nanoseconds tick_duration,
                                              const LiveAppLoopFrameProfile& profile) {
  // Frames outside the measured phase are ignored. The first measured frame sets the minimum, and
  // later frames can only lower it.
  if (!soak.measuring()) return;
  AppSubprocessSoakMeasurements& m = soak.measurements;
  saturating_increment(m.profiled_frame_count);
  m.total_tick_duration = saturating_add(m.total_tick_duration, tick_duration);
  m.min_tick_duration =
      m.min_tick_duration ? std::min(*m.min_tick_duration, tick_duration) : tick_duration;
  m.max_tick_duration = std::max(m.max_tick_duration, tick_duration);
  LiveAppLoopFrameProfile::accumulate(m.frame_profile_sum, profile);
}

namespace {

// Creates the folder a soak file goes into, with its ancestors.
base::Status create_parent_folders(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent to create.
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return base::Error(error.message(), error);
  return {};
}

}  // namespace

AppSubprocessSoakTickEnd finish_app_subprocess_soak_tick(
    AppSubprocessSoakState& soak, const AppSubprocessSoakFinalView& view,
    const std::function<void(std::string_view)>& error_line) {
  // The count is raised first, so the checks below see the tick just completed. With setup_frames
  // 3, the third call records CPU time and writes the marker.
  saturating_increment(soak.tick_count);

  // The CPU start time is captured once, at the first tick that reaches the setup frame count.
  if (!soak.measurements.cpu_time_at_measuring_start && soak.tick_count >= soak.spec.setup_frames) {
    soak.measurements.cpu_time_at_measuring_start = view.process_cpu_time;
  }
  // If the write fails, phase_marker_written stays false, so the marker is tried again on each
  // later tick until it succeeds.
  if (!soak.phase_marker_written && soak.tick_count >= soak.spec.setup_frames) {
    const std::filesystem::path marker = app_subprocess_soak_phase_marker_path(soak.report_path);
    (void)create_parent_folders(marker);  // a failure shows in the write below
    base::Status written = platform::write_file_atomically(
        marker, app_subprocess_soak_phase_marker_text(soak.tick_count));
    if (written.ok()) {
      soak.phase_marker_written = true;
    } else {
      write_error_line(error_line,
                       fmt::format("failed to write subprocess soak phase marker {}: {:#}",
                                   marker.string(), written.error()));
    }
  }

  // Before the run is finished, the tick end is default-constructed.
  if (!soak.finished()) return {};

  const AppSubprocessSoakReport report = build_app_subprocess_soak_report(soak, view);
  const std::filesystem::path parent = soak.report_path.parent_path();
  // A failure to create the folder is reported, but the write is still attempted, and its own
  // failure decides the result.
  if (base::Status created = create_parent_folders(soak.report_path); !created.ok()) {
    write_error_line(error_line,
                     fmt::format("failed to create subprocess soak report directory {}: {:#}",
                                 parent.string(), created.error()));
  }
  base::Result<std::string> text = json::to_string(report);
  // A serialization error takes the same reporting path as a failed write.
  base::Status written = text.ok() ? platform::write_file_atomically(soak.report_path, *text)
                                   : base::Status(text.error());
  if (!written.ok()) {
    write_error_line(error_line, fmt::format("failed to write subprocess soak report {}: {:#}",
                                             soak.report_path.string(), written.error()));
    // Any failure gives a tick end holding 1; success, below, gives 0.
    return {1};
  }
  return {0};
}

}  // namespace app
