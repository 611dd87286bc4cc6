/*
 * Runs a soak test inside the frame tick from one AppSubprocessSoakSpec. Its parts are a virtual
 * clock, scripted snapshots for the static drivers, a scripted pointer and tool use per scenario,
 * and the run's counters and end. All run state lives in soak_, and scripted_now_ is shared with
 * the UTC clock, so each scripted snapshot also moves the time its sessions are aged against.
 * install_clock runs before the ticks. Each tick then calls maybe_prepare_snapshot first,
 * apply_interaction_scenario before the orchard steps read motion.forced_pointer, and maybe_finish
 * last.
 */
#include "app/soak/soak_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "app/orchard/snapshot_apply.hpp"
#include "app/pointer/hit_testing.hpp"
#include "app/pointer/pointer_tools.hpp"
#include "app/soak/soak_snapshot.hpp"
#include "platform/process.hpp"

namespace app {

namespace {

// Dereferences the first record without a check, so callers must know tree_records is not empty.
Point first_tree_point(const AppState& state,
                       Point (*point_of)(const OrchardTreeRecord&, const tuning::AppTuning&)) {
  return point_of(state.tree_records.begin()->second, state.tuning);
}

// finish_active_drag runs only when a drag is under way, so every branch may call this on every
// tick.
void finish_any_drag(AppState& state, OrchardMotion& motion) {
  if (motion.active_drag) finish_active_drag(state, motion);
}

}  // namespace

// The centre of the trunk hit band built from the tree's visible origin, canopy bounds and the
// tuned trunk hit width.
Point trunk_center_screen_point_for_record(const OrchardTreeRecord& record,
                                           const tuning::AppTuning& tuning) {
  return trunk_band(record.visible_origin, record.canopy_bounds(),
                    tuning.interaction.trunk_hit_width)
      .centre();
}

Point drag_center_screen_point_for_record(const OrchardTreeRecord& record,
                                          const tuning::AppTuning& tuning) {
  return trunk_center_screen_point_for_record(record, tuning);
}

// Rounds before the range check, halves away from zero: 5.0 / 0.016 = 312.5 becomes 313 ticks.
std::uint64_t saturating_tick_count(double x) {
  if (!(x > 0.0)) return 0;
  const double rounded = std::round(x);
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

// The scripted time starts at the soak base time behind a shared_ptr, so the UTC clock lambda
// keeps seeing each later update.
SoakDriver::SoakDriver(AppSubprocessSoakSpec spec, std::filesystem::path report_path)
    : scripted_now_(std::make_shared<base::OffsetDateTime>(app_subprocess_soak_base_time())) {
  soak_.spec = std::move(spec);
  soak_.report_path = std::move(report_path);
}

bool SoakDriver::static_driver() const {
  return app_subprocess_soak_driver_setup(soak_.spec.driver).static_snapshot;
}

bool SoakDriver::disabled(AppSubprocessSoakSubsystem subsystem) const {
  return soak_.spec.is_disabled(subsystem);
}

// Example: a 0.5 s interval after 3 completed ticks gives start + 2.0 s. Non-finite products read
// 0, and the 9e9 s ceiling, about 9e18 ns, stays inside a signed 64-bit nanosecond count.
Instant SoakDriver::frame_instant() const {
  const double seconds =
      soak_.spec.tick_interval_seconds * (static_cast<double>(soak_.tick_count) + 1.0);
  // Specs are checked when read, so the product fits; clamp for safety.
  const double bounded = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, 9.0e9);
  return start_instant_ +
         std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(bounded));
}

void SoakDriver::install_clock(Clock& clock) {
  // The lambda captures this, so the driver must outlive the clock. Non-static drivers leave
  // now_utc as it was.
  clock.now = [this] { return frame_instant(); };
  if (static_driver()) {
    std::shared_ptr<base::OffsetDateTime> scripted = scripted_now_;
    clock.now_utc = [scripted] { return *scripted; };
  }
}

void SoakDriver::maybe_prepare_snapshot(AppState& state) {
  if (!static_driver()) return;
  const std::uint64_t interval =
      std::max<std::uint64_t>(soak_.spec.snapshot_update_interval_frames, 1);
  // An interval of 0 counts as 1, meaning every tick. With 30 the snapshot is rebuilt at ticks 0,
  // 30, 60, and the first call applies one whatever its tick.
  if (soak_.first_snapshot_applied && soak_.tick_count % interval != 0) return;
  domain::session::SharedSnapshot snapshot =
      build_app_subprocess_soak_snapshot(soak_.spec, soak_.tick_count);
  *scripted_now_ = snapshot->generated_at;
  apply_snapshot(state, std::move(snapshot));
  soak_.first_snapshot_applied = true;
  soak_.note_snapshot_applied();

  // The worker hands out the tick-0 snapshot once, a moment after it
  // starts. Taking it now, on the first tick, makes every run apply it at
  // the same tick instead of whenever the thread got to it.
  if (!waited_for_worker_ && state.snapshot_store) {
    // Set before the wait, so this happens at most once per run, even when the deadline passes
    // with no snapshot.
    waited_for_worker_ = true;
    const auto deadline = std::chrono::steady_clock::now() + kFirstWorkerSnapshotWait;
    // Polls every millisecond until the store yields a snapshot or kFirstWorkerSnapshotWait
    // passes. The worker's snapshot is applied after the scripted one.
    while (true) {
      if (domain::session::SharedSnapshot first = state.snapshot_store->drain_latest()) {
        apply_snapshot(state, std::move(first));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void SoakDriver::note_worker_snapshot() {
  // Static drivers count their snapshots in maybe_prepare_snapshot, so only the others count here.
  if (!static_driver()) soak_.note_snapshot_applied();
}

void SoakDriver::apply_interaction_scenario(AppState& state, OrchardMotion& motion, Instant now) {
  const AppSubprocessSoakSpec& spec = soak_.spec;
  // The scenario pointer is rebuilt each tick. Drag endpoints survive only for DragMove, which
  // fixes them once.
  soak_.scenario_pointer.reset();
  if (spec.scenario != AppSubprocessSoakScenario::DragMove) {
    soak_.drag_start.reset();
    soak_.drag_end.reset();
  }

  auto decide_pointer = [&] {
    // Point{} stands for the window system's pointer. forced_pointer keeps a value only when a
    // scenario pointer or a force flag decides it.
    motion.forced_pointer = current_mouse_location(state, Point{});
    if (!soak_.scenario_pointer && !spec.force_mouse_offscreen &&
        !spec.force_mouse_over_first_tree) {
      motion.forced_pointer.reset();  // the window system's pointer
    }
  };

  // During setup frames no tool or drag stays active; neither this case nor the empty orchard
  // below changes the pointer tool.
  if (soak_.tick_count < spec.setup_frames) {
    clear_active_tool_interactions(state);
    finish_any_drag(state, motion);
    decide_pointer();
    return;
  }
  if (state.tree_records.empty()) {
    clear_active_tool_interactions(state);
    decide_pointer();
    return;
  }

  const std::string first_id = state.tree_records.begin()->first;
  const OrchardTreeRecord& first = state.tree_records.begin()->second;
  // d counts ticks since setup ended and drives every scenario's path.
  const std::uint64_t d = soak_.tick_count - spec.setup_frames;
  const double df = static_cast<double>(d);
  const double interval = spec.tick_interval_seconds;

  switch (spec.scenario) {
    case AppSubprocessSoakScenario::None:
    case AppSubprocessSoakScenario::GrowingTree:
    case AppSubprocessSoakScenario::ActiveIdleToggle:
      clear_active_tool_interactions(state);
      finish_any_drag(state, motion);
      break;

    // A circle of radius 120 around the first trunk at 0.14 radians per tick, so one lap takes
    // about 45 ticks.
    case AppSubprocessSoakScenario::HairDryerCircle: {
      motion.pointer_tool = PointerTool::HairDryer;
      clear_active_tool_interactions(state);
      const Point c = trunk_center_screen_point_for_record(first, state.tuning);
      start_pointer_tool_for_session(state, motion, first_id, now);
      soak_.note_interaction_tick();
      soak_.scenario_pointer =
          Point{c.x + 120.0 * std::cos(0.14 * df), c.y + 120.0 * std::sin(0.14 * df)};
      break;
    }

    case AppSubprocessSoakScenario::WateringFiveSeconds: {
      motion.pointer_tool = PointerTool::WateringCan;
      const Point c = trunk_center_screen_point_for_record(first, state.tuning);
      soak_.scenario_pointer = Point{c.x + 18.0 * std::sin(0.08 * df), c.y + 24.0};
      // Waters for five seconds of virtual time, 20 ticks at 0.25 s each, wobbling 18 either side
      // of the trunk at a 24 offset; afterwards the pointer moves away.
      if (d < saturating_tick_count(5.0 / interval)) {
        soak_.note_interaction_tick();
        start_pointer_tool_for_session(state, motion, first_id, now);
      } else {
        clear_active_tool_interactions(state);
        soak_.scenario_pointer = kScenarioPointerAway;
      }
      break;
    }

    case AppSubprocessSoakScenario::WateringAcrossTrees: {
      motion.pointer_tool = PointerTool::WateringCan;
      std::vector<Point> centres;
      centres.reserve(state.tree_records.size());
      for (const auto& [id, record] : state.tree_records) {
        centres.push_back(trunk_center_screen_point_for_record(record, state.tuning));
      }
      // Trees are visited left to right by trunk x, and stable_sort keeps the container's order
      // for equal x.
      std::stable_sort(centres.begin(), centres.end(),
                       [](const Point& a, const Point& b) { return a.x < b.x; });
      const std::uint64_t t = centres.size();
      // Two seconds per tree: 3 trees at 0.5 s give u = 12 ticks and w = 4 per tree, and d = 9
      // reaches tree 2 at step 1. t is at least 1 because an empty orchard returned above. j is
      // capped at the last tree for ticks the division leaves over.
      const std::uint64_t u = saturating_tick_count(2.0 * static_cast<double>(t) / interval);
      if (d < u) {
        soak_.note_interaction_tick();
        const std::uint64_t w = std::max<std::uint64_t>(u / t, 1);
        const std::uint64_t j = std::min<std::uint64_t>(t - 1, d / w);
        const Point c = centres[static_cast<std::size_t>(j)];
        const double within = static_cast<double>(d - w * j);
        soak_.scenario_pointer = Point{c.x + 18.0 * std::sin(0.08 * within), c.y + 24.0};
        start_pointer_tool_for_session(state, motion, first_id, now);
      } else {
        clear_active_tool_interactions(state);
        soak_.scenario_pointer = kScenarioPointerAway;
      }
      break;
    }

    case AppSubprocessSoakScenario::MouseBrushLeafyArea: {
      clear_active_tool_interactions(state);
      finish_any_drag(state, motion);
      soak_.note_interaction_tick();
      const Point p = canopy_brush_screen_point_for_record(state.tree_records.begin()->second);
      // An ellipse 44 wide and 28 high around the first tree's canopy brush point, at 0.17 radians
      // per tick.
      soak_.scenario_pointer =
          Point{p.x + 44.0 * std::cos(0.17 * df), p.y + 28.0 * std::sin(0.17 * df)};
      break;
    }

    case AppSubprocessSoakScenario::DragMove: {
      clear_active_tool_interactions(state);
      if (!soak_.drag_start || !soak_.drag_end) {
        const Point start = trunk_center_screen_point_for_record(first, state.tuning);
        soak_.drag_start = start;
        soak_.drag_end = Point{start.x + 220.0, start.y + 140.0};
      }
      const Point start = *soak_.drag_start;
      const Point end = *soak_.drag_end;
      // The drag lasts measured_frames ticks, capped to 1..180. f = d / (length − 1) reaches 1 on
      // the last tick: 5 frames give f = 0, 0.25, 0.5, 0.75, 1. With fewer than 2 frames the
      // pointer jumps straight to the end.
      const std::uint64_t length = std::clamp<std::uint64_t>(spec.measured_frames, 1, 180);
      const double f = spec.measured_frames < 2 ? 1.0 : df / (static_cast<double>(length) - 1.0);
      // Begins only on the first scenario tick and only if no drag is active. From d = length on,
      // the pointer rests at the end and the drag finishes.
      if (d == 0 && !motion.active_drag) begin_drag_for_session(state, motion, first_id, start);
      if (d < length) {
        soak_.note_interaction_tick();
        const Point p{start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f};
        soak_.scenario_pointer = p;
        apply_active_drag_to_screen_point(state, motion, p);
      } else {
        soak_.scenario_pointer = end;
        finish_any_drag(state, motion);
      }
      break;
    }
  }
  // Runs after every branch so forced_pointer reflects this tick's scenario pointer.
  decide_pointer();
}

Point SoakDriver::current_mouse_location(const AppState& state, Point window_system_pointer) const {
  // Priority: the scenario's pointer, then forced offscreen, then the first tree's trunk centre
  // (offscreen with no trees), and only then the window system's pointer.
  if (soak_.scenario_pointer) return *soak_.scenario_pointer;
  if (soak_.spec.force_mouse_offscreen) return kForcedPointerOffscreen;
  if (soak_.spec.force_mouse_over_first_tree) {
    if (state.tree_records.empty()) return kForcedPointerOffscreen;
    return first_tree_point(state, &trunk_center_screen_point_for_record);
  }
  return window_system_pointer;
}

void SoakDriver::observe_tick_profile(std::chrono::nanoseconds tick_duration,
                                      const LiveAppLoopFrameProfile& profile) {
  observe_app_subprocess_soak_tick_profile(soak_, tick_duration, profile);
}

// Gathers the sizes and CPU time the end-of-tick step reads. An exit status goes to end_process
// when one is set and is also returned.
std::optional<int> SoakDriver::maybe_finish(AppState& state, const OrchardMotion& motion) {
  AppSubprocessSoakFinalView view;
  view.cursor_cache_size = motion.cursors.cursor_cache.size();
  view.live_watering_drops = state.watering_particles.particles.size();
  view.tree_records = &state.tree_records;
  view.process_cpu_time = platform::process_cpu_time();
  const AppSubprocessSoakTickEnd end = finish_app_subprocess_soak_tick(soak_, view, error_line);
  if (end.exit_status && end_process) end_process(*end.exit_status);
  return end.exit_status;
}

}  // namespace app
