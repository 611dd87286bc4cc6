#pragma once

// A soak run inside the frame tick: the scripted snapshots of the static
// drivers, the virtual clock, the scripted pointer of each scenario, the
// counters the tick feeds, and the end of the run. The tick calls one of
// these steps at each of its soak points; outside soak mode there is no
// driver and the tick skips them.
//
// Time is virtual: the tick under way happens at start + interval x
// (completed ticks + 1), so two runs of one spec animate identically. The
// scripted sessions are aged against their own snapshot's time, not the
// wall clock, so a run shows the same trees whatever the date.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/soak/soak_spec.hpp"
#include "app/soak/soak_state.hpp"
#include "app/tick/motion_state.hpp"
#include "app/windowing/geometry.hpp"
#include "base/date_time.hpp"

namespace app {

// Where the scenarios send the pointer when it must touch nothing.
inline constexpr Point kScenarioPointerAway{-100000.0, -100000.0};
// Where force_mouse_offscreen puts it.
inline constexpr Point kForcedPointerOffscreen{-1000000.0, -1000000.0};
// How long the first tick of a static-driver run waits for the worker's
// first snapshot.
inline constexpr std::chrono::seconds kFirstWorkerSnapshotWait{5};

class SoakDriver {
 public:
  SoakDriver(AppSubprocessSoakSpec spec, std::filesystem::path report_path);

  AppSubprocessSoakState& state() { return soak_; }
  const AppSubprocessSoakState& state() const { return soak_; }
  const AppSubprocessSoakSpec& spec() const { return soak_.spec; }

  // Ends the process with the run's status; the platform's, set by start-up.
  std::function<void(int status)> end_process;
  // Where failure lines go (standard error when empty).
  std::function<void(std::string_view line)> error_line;

  // Makes the state's clocks the run's: the monotonic clock reads the frame
  // instant of the tick under way; with a static driver, UTC reads the
  // scripted snapshot's time.
  void install_clock(Clock& clock);
  void set_start_instant(Instant start) { start_instant_ = start; }
  Instant start_instant() const { return start_instant_; }
  // start + tick_interval_seconds x (completed ticks + 1).
  Instant frame_instant() const;

  bool static_driver() const;
  // Whether a tick part is left out.
  bool disabled(AppSubprocessSoakSubsystem subsystem) const;

  // --- The tick's soak points, in tick order --------------------------------
  // First step: the static drivers' scripted snapshot, on the first tick and
  // then every snapshot_update_interval_frames ticks.
  void maybe_prepare_snapshot(AppState& state);
  // A snapshot the tick took from the worker (counted for tracker drivers).
  void note_worker_snapshot();
  // The scenario's pointer and tools for this frame instant; also decides
  // the pointer every orchard step reads this tick (motion.forced_pointer).
  void apply_interaction_scenario(AppState& state, OrchardMotion& motion, Instant now);
  // The pointer of this tick in soak mode.
  Point current_mouse_location(const AppState& state, Point window_system_pointer) const;
  // The tick's own duration and stages (measured ticks only).
  void observe_tick_profile(std::chrono::nanoseconds tick_duration,
                            const LiveAppLoopFrameProfile& profile);
  // Last step: counts the tick, writes the marker and, at the end, the
  // report, and ends the process. Answers the exit status when the run is
  // over (for platforms whose end_process returns).
  std::optional<int> maybe_finish(AppState& state, const OrchardMotion& motion);

 private:
  AppSubprocessSoakState soak_;
  Instant start_instant_{};
  // The scripted snapshot time the scripted sessions are aged against.
  std::shared_ptr<base::OffsetDateTime> scripted_now_;
  bool waited_for_worker_ = false;
};

// The trunk band's centre point of a tree (screen points).
Point trunk_center_screen_point_for_record(const OrchardTreeRecord& record,
                                           const tuning::AppTuning& tuning);
Point drag_center_screen_point_for_record(const OrchardTreeRecord& record,
                                          const tuning::AppTuning& tuning);

// round(x) as a tick count: 0 for NaN and negatives, the largest count for
// values beyond it.
std::uint64_t saturating_tick_count(double x);

}  // namespace app
