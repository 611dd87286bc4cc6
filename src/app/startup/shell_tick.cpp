/*
 * Builds the two callables the desktop's timers run: the frame tick and the watering-drops redraw.
 * Outside soak mode the tick calls run_orchard_tick with one empty TickHooks set, shared by every
 * copy of the tick. In soak mode soak_tick fills a SoakTick whose hooks pass each tick stage's
 * data on to the SoakDriver. Before each tick, the tick body stores the current OrchardMotion in
 * the SoakTick so that after_tick and maybe_finish can read its cursor cache. The returned lambda
 * shares ownership of the SoakTick, which keeps the raw pointers its hooks capture valid for as
 * long as the tick body exists.
 */
#include "app/startup/shell_tick.hpp"

#include <chrono>
#include <utility>

#include "app/tick/tick.hpp"

namespace app {

namespace {

// Copies only these five stage timings into the profile shape the soak driver takes.
LiveAppLoopFrameProfile frame_profile_of(const TickStageTimes& times) {
  LiveAppLoopFrameProfile profile;
  profile.resolve_cached_frame = times.resolve_cached_frame;
  profile.wind_particle_step = times.wind_particle_step;
  profile.popup_sync = times.popup_sync;
  profile.render = times.render;
  profile.plant = times.plant;
  return profile;
}

// Window fronting and mouse-event sync both depend on window sync. Disabling OrchardWindowSync
// turns both off, even when their own subsystems are left enabled.
TickSwitches switches_of(const SoakDriver& soak) {
  using S = AppSubprocessSoakSubsystem;
  const bool window_sync = !soak.disabled(S::OrchardWindowSync);
  TickSwitches switches;
  switches.render_submit = !soak.disabled(S::OrchardRenderSubmit);
  switches.window_fronting = window_sync && !soak.disabled(S::OrchardWindowFronting);
  switches.mouse_event_sync = window_sync && !soak.disabled(S::OrchardMouseEventSync);
  switches.cursor_sync = !soak.disabled(S::CursorSync);
  switches.popup_sync = !soak.disabled(S::PopupSync);
  return switches;
}

// The tick's hooks for a soak run. `motion` is the pointer state of the tick
// under way (set before each tick).
struct SoakTick {
  std::shared_ptr<SoakDriver> soak;
  // Null until the tick body runs for the first time, so every hook that reads it checks for null
  // first.
  OrchardMotion* motion = nullptr;
  TickHooks hooks;
};

// The hooks capture raw driver and self pointers rather than shared_ptrs. This avoids a cycle
// between the SoakTick and its own hooks. It is sound because the SoakTick owns both the driver
// and the hooks.
std::shared_ptr<SoakTick> soak_tick(std::shared_ptr<SoakDriver> soak) {
  auto tick = std::make_shared<SoakTick>();
  tick->soak = std::move(soak);
  SoakDriver* driver = tick->soak.get();
  SoakTick* self = tick.get();
  TickHooks& hooks = tick->hooks;
  hooks.prepare_scripted_snapshot = [driver](AppState& state) {
    driver->maybe_prepare_snapshot(state);
  };
  hooks.on_tracker_snapshot_applied = [driver](AppState&) { driver->note_worker_snapshot(); };
  hooks.virtual_frame_instant = [driver](const AppState&) -> std::optional<Instant> {
    return driver->frame_instant();
  };
  // The switches are computed once, here. Every tick gets the same copy, so the soak's disabled
  // subsystems are read only at construction.
  const TickSwitches switches = switches_of(*driver);
  hooks.switches = [switches](const AppState&) { return switches; };
  hooks.apply_interaction_scenario = [driver](AppState& state, OrchardMotion& motion,
                                              Instant frame_instant) {
    driver->apply_interaction_scenario(state, motion, frame_instant);
  };
  hooks.on_tree_pointer_inputs =
      [driver](AppState&, const std::optional<domain::visual::PointWindSourceState>& point_wind,
               const std::optional<domain::visual::LeafDirectBrushState>& brush) {
        driver->state().note_tree_point_wind(
            point_wind ? std::optional<float>(point_wind->magnitude) : std::nullopt,
            brush ? std::optional<float>(brush->strength) : std::nullopt);
      };
  hooks.on_watering_step = [driver](AppState&, const WateringStepReport& report) {
    // Only reports of a step that actually ran are recorded; the others are dropped.
    if (report.stepped) {
      driver->state().note_watering_step(report.live_drops, report.capsules, report.discs);
    }
  };
  hooks.on_watering_contact = [driver](AppState&, const std::string& session_id) {
    driver->state().note_watering_contact(session_id);
  };
  hooks.on_cursor_choice = [driver](AppState&, const OrchardMotion& motion,
                                    const CursorChoice& choice) {
    // A hair-dryer draw is counted only on a cache miss, when the cursor was drawn fresh rather
    // than reused. The cache size is recorded on every choice.
    if (choice.cache_miss && choice.kind == CursorKind::HairDryer) {
      driver->state().note_hair_dryer_cursor_drawn();
    }
    driver->state().note_cursor_cache_size(motion.cursors.cursor_cache.size());
  };
  hooks.observe_tick_profile = [driver](AppState&, std::chrono::nanoseconds whole_tick,
                                        const TickStageTimes& times) {
    driver->observe_tick_profile(whole_tick, frame_profile_of(times));
  };
  // The cursor cache is sampled again once the tick has finished, which catches growth after the
  // last cursor choice.
  hooks.after_tick = [driver, self](AppState&) {
    if (self->motion) {
      driver->state().note_cursor_cache_size(self->motion->cursors.cursor_cache.size());
    }
  };
  hooks.maybe_finish = [driver, self](AppState& state) {
    if (self->motion) driver->maybe_finish(state, *self->motion);
  };
  return tick;
}

}  // namespace

TickBody make_tick_body(std::shared_ptr<SoakDriver> soak) {
  // The empty hooks are allocated once and shared by every copy of the lambda.
  if (!soak) {
    auto hooks = std::make_shared<TickHooks>();
    return [hooks](AppState& state, OrchardMotion& motion) {
      run_orchard_tick(state, motion, *hooks);
    };
  }
  std::shared_ptr<SoakTick> tick = soak_tick(std::move(soak));
  return [tick](AppState& state, OrchardMotion& motion) {
    // The motion is set before the tick runs, so that the hooks inside this tick see this tick's
    // motion.
    tick->motion = &motion;
    run_orchard_tick(state, motion, tick->hooks);
  };
}

ParticleRedrawBody make_particle_redraw_body() {
  // Ignores both the state and the motion, and only asks for the watering particle views to be
  // refreshed.
  return [](const AppState&, const OrchardMotion&) { refresh_watering_particle_views_action(); };
}

}  // namespace app
