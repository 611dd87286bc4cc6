/*
 * Runs one frame of the desktop orchard. run_orchard_tick takes pending updates (closed windows,
 * the newest snapshot, the last tuning reload), fixes the frame's time, hour, ambient wind and
 * switches, and gathers the inputs every tree shares. It then steps each tree record, evaluates
 * the pointer, fades the panel, moves the watering drops, syncs popups and watering contact,
 * decides whether the panel takes mouse events, renders, and records stage timings. A
 * TickStageTimes value gathers the time spent in each stage and feeds rolling averages in
 * motion.tick_profile. Every hook is optional and skipped when unset.
 */
#include "app/tick/tick.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/placement.hpp"
#include "app/orchard/popup.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/pointer/hit_testing.hpp"
#include "app/tick/clock.hpp"
#include "bridge/interaction.hpp"
#include "bridge/popup.hpp"
#include "domain/visual/numeric.hpp"

namespace app {

namespace {

using domain::visual::numeric::clamp_or_low;
using Stopwatch = std::chrono::steady_clock;

// Uses the steady clock, so a change of wall-clock time cannot make a stage timing negative or
// huge.
std::chrono::nanoseconds elapsed_since(Stopwatch::time_point started) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Stopwatch::now() - started);
}

// Converts through double milliseconds, then narrows to float; for example 1'500'000 ns becomes
// 1.5.
float milliseconds(std::chrono::nanoseconds d) {
  return static_cast<float>(std::chrono::duration<double, std::milli>(d).count());
}

// Adds the eight stage timings of one tree's resolve to the tick's running total in stages.plant.
void add_plant_profile(domain::plant::PlantResolveProfile& sum,
                       const domain::plant::PlantResolveProfile& frame) {
  sum.structure += frame.structure;
  sum.skeleton_build += frame.skeleton_build;
  sum.leaf_assignment += frame.leaf_assignment;
  sum.branch_pass += frame.branch_pass;
  sum.leaf_pass += frame.leaf_pass;
  sum.collision_shapes += frame.collision_shapes;
  sum.canopy_bounds += frame.canopy_bounds;
  sum.draw_order_sort += frame.draw_order_sort;
}

// Calls a hook only when it tests as set, forwarding the arguments; an empty hook is silently
// skipped.
template <class F>
void call(const F& hook, auto&&... args) {
  if (hook) hook(std::forward<decltype(args)>(args)...);
}

// Session ids with a record → what their popups show this tick.
void collect_popup_inputs(const AppState& state, std::map<std::string, PopupInputs>& inputs) {
  // Three sources are merged in order: snapshot sessions, debug previews, then saved-orchard
  // sessions. Because each uses insert_or_assign, a later source wins for a duplicate id, so a
  // debug preview replaces the snapshot's inputs for the same session.
  inputs.clear();
  if (state.last_snapshot) {
    for (const auto& session : state.last_snapshot->sessions) {
      if (state.tree_records.count(session.session_id) != 0) {
        inputs.insert_or_assign(session.session_id, PopupInputs::from_session(session));
      }
    }
  }
  if (state.hooks.debug_preview_sessions) {
    for (const auto& session : state.hooks.debug_preview_sessions(state)) {
      // In debug mode a preview session gets popup inputs even when it has no tree record.
      if (state.debug_mode || state.tree_records.count(session.session_id) != 0) {
        inputs.insert_or_assign(session.session_id, PopupInputs::from_session(session));
      }
    }
  }
  // The hook is tested for being set before it is called.
  const bool viewer =
      state.hooks.saved_orchard_viewer_exists && state.hooks.saved_orchard_viewer_exists(state);
  // Saved-orchard sessions are added without checking for a tree record, but only while the viewer
  // exists.
  if (viewer && state.hooks.saved_orchard_sessions) {
    for (const auto& session : state.hooks.saved_orchard_sessions(state)) {
      inputs.insert_or_assign(session.session_id, PopupInputs::from_session(session));
    }
  }
}

}  // namespace

// Exponential moving average with weight 0.18; the first sample sets the average outright. For
// example, an average of 10 and a sample of 20 gives 10 + 10 × 0.18 = 11.8. The sample count stops
// at the uint32 maximum, so it never wraps to 0, which would make the next sample reset the
// average.
void OrchardStageProfile::record(float ms) {
  last_ms = ms;
  average_ms = samples == 0 ? ms : average_ms + (ms - average_ms) * 0.18f;
  if (samples != std::numeric_limits<std::uint32_t>::max()) ++samples;
}

// A NaN or infinite step becomes kFallbackFrameDt; any other value is held to [kMinFrameDt,
// max_dt], so a 0 step becomes kMinFrameDt.
float clamp_frame_dt(float raw_seconds, float max_dt) {
  if (!std::isfinite(raw_seconds)) return kFallbackFrameDt;
  return std::clamp(raw_seconds, kMinFrameDt, max_dt);
}

// If the clock has not moved or has gone backward, the step is treated as 0 and therefore becomes
// the minimum step, never a negative one.
float frame_dt(Instant frame_instant, Instant last_frame_instant, float max_dt) {
  if (frame_instant <= last_frame_instant) return clamp_frame_dt(0.0f, max_dt);
  return clamp_frame_dt(std::chrono::duration<float>(frame_instant - last_frame_instant).count(),
                        max_dt);
}

// A non-negative override is only wrapped (25 → 1); a negative override means the clock is used.
// Clock hours are wrapped into [0, 24), so −1 becomes 23.
float hour_of_day(float override_hours, float clock_hours) {
  if (override_hours >= 0.0f) return std::fmod(override_hours, 24.0f);
  float hour = std::fmod(clock_hours, 24.0f);
  if (hour < 0.0f) hour += 24.0f;
  return hour;
}

// The noise-modulated magnitude is floored at 0 and applied along the tuned direction. The
// components are clamped to ±1.4 horizontally and ±1.0 vertically, the same bounds step_tree uses
// for drag_force. Example: 90° and a magnitude of 2 give roughly (0, 2), which is clamped to (0,
// 1).
std::array<float, 2> ambient_wind_vector(const tuning::InteractionTuning& tuning, float t) {
  const float noisy = bridge::interaction::noise_modulated_scalar(
      false, tuning.ambient_wind_magnitude, tuning.ambient_wind_noise_magnitude,
      tuning.ambient_wind_noise_frequency, t, 0.0f);
  const float m = domain::visual::numeric::at_least(noisy, 0.0f);
  const float theta = tuning.ambient_wind_direction_degrees * (std::numbers::pi_v<float> / 180.0f);
  float dx = std::cos(theta);
  float dy = std::sin(theta);
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0.0f) {
    dx /= length;
    dy /= length;
  }
  return {clamp_or_low(m * dx, -1.4f, 1.4f), clamp_or_low(m * dy, -1.0f, 1.0f)};
}

// A damped spring pulls each axis of the push offset back toward 0. The stiffness k is at least 2
// and the damping c is at least 1. Velocity is updated first, and the new velocity then moves the
// offset (semi-implicit Euler). With a drag_force_decay of 1, k is 14.
void step_push_spring(OrchardTreeRecord& record, const tuning::InteractionTuning& tuning,
                      float dt) {
  const float k = std::max(tuning.drag_force_decay * 14.0f, 2.0f);
  const float c =
      std::max(tuning.drag_force_decay * 2.2f + tuning.blocked_impulse_decay * 0.35f, 1.0f);
  for (int axis = 0; axis < 2; ++axis) {
    float& v = record.push_velocity[axis];
    float& x = record.push_offset[axis];
    v += (-x * k - v * c) * dt;
    x += v * dt;
  }
}

// Gives the fraction of the hold still remaining, capped at 1. The hold is floored at 0.01 s to
// avoid dividing by zero. For example, 1.5 s left of a 3 s hold gives 0.5. Past the end the value
// would go negative, so step_tree clears watered_until before calling this.
float watering_progress(const std::optional<Instant>& watered_until, Instant frame_instant,
                        float hold_seconds) {
  if (!watered_until) return 0.0f;
  const float remaining = std::chrono::duration<float>(*watered_until - frame_instant).count();
  return std::min(remaining / std::max(hold_seconds, 0.01f), 1.0f);
}

// Empties the channel and keeps only the newest update; earlier updates in the same tick are
// dropped.
std::optional<tuning::TuningUpdate> drain_last_tuning_update(
    base::Receiver<tuning::TuningUpdate>& updates) {
  std::optional<tuning::TuningUpdate> last;
  while (auto update = updates.try_recv()) last = std::move(update);
  return last;
}

namespace {

// The status line without the lines a failed tuning load left (at start or
// on an earlier reload); other notices stay.
std::optional<std::string> without_tuning_failures(const std::optional<std::string>& message) {
  // Splits the text on '\n', drops lines that start with either failure prefix, and rejoins the
  // rest with single newlines; if nothing is left, the result is nullopt. Example: three lines
  // where only the middle one starts with the load-failure prefix become the first and third lines
  // joined by one newline.
  if (!message) return message;
  std::string kept;
  std::string_view rest = *message;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // When no newline remains, the current line is the last one. A trailing newline therefore ends
    // the loop without adding an empty line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with(tuning::kTuningLoadFailurePrefix) ||
        line.starts_with(tuning::kTuningReloadFailurePrefix)) {
      continue;
    }
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

// A failed update only replaces the status line, and the current tuning stays as it is. On success
// the runtime's current tuning is read fresh and sanitized before it is stored. The watering
// cursors are rebuilt, and the snapshot is reapplied so the trees pick up the new values. The
// debug tuning panel is synced in both cases.
void apply_tuning_update(AppState& state, OrchardMotion& motion, const tuning::TuningUpdate& update,
                         const std::function<tuning::AppTuning()>& current_tuning,
                         const TickHooks& hooks) {
  if (update.kind == tuning::TuningUpdate::Kind::Failed) {
    state.status_message = update.message;
    update_manager_summary(state);
  } else {
    tuning::AppTuning tuning = current_tuning();
    sanitize_tuning(tuning);
    state.tuning = tuning;
    refresh_watering_cursors(motion.cursors, state.tuning.interaction);
    // The file reads again: what its failure said no longer holds.
    state.status_message = without_tuning_failures(state.status_message);
    // In debug mode this notice replaces the whole status line, including any non-tuning notices
    // kept just above.
    if (state.debug_mode) {
      state.status_message = fmt::format("Reloaded tuning from {}", state.tuning_path.string());
    }
    reapply_snapshot_or_refresh(state);
  }
  call(hooks.sync_debug_tuning_panel, state);
}

// The overlay panel takes mouse events only while a tool is active, a drag is running, a tree is
// hovered, or trees are interactable in cua mode; otherwise clicks pass through it.
// overlay.ignores_mouse mirrors the panel's setting, so set_ignores_mouse is called only when that
// setting changes.
void sync_orchard_window_interaction_state(AppState& state, const InteractionSnapshot& snapshot,
                                           bool drag_active) {
  if (!state.orchard || !state.orchard->panel) return;
  OrchardOverlay& overlay = *state.orchard;
  const bool accept = state.hair_dryer_session_id || state.watering_session_id || drag_active ||
                      snapshot.hovered_session_id ||
                      (state.state_store.preferences.interactable_trees && state.cua_mode);
  if (accept) {
    const base::OffsetDateTime now = state.clock.now_utc();
    // Unix milliseconds: seconds × 1000 plus the whole milliseconds of the nanosecond part, so
    // 250'400'000 ns adds 250.
    state.last_overlay_accepting_millis =
        now.unix_timestamp() * 1000 + static_cast<std::int64_t>(now.nanosecond() / 1'000'000);
    if (overlay.ignores_mouse) {
      overlay.panel->set_ignores_mouse(false);
      overlay.ignores_mouse = false;
    }
  } else if (!overlay.ignores_mouse) {
    overlay.panel->set_ignores_mouse(true);
    overlay.ignores_mouse = true;
  }
}

// Builds the cursor inputs from the tools, the pointer and the drag or hover. The hair-dryer aim
// is resolved only while the dryer is active and the watering tool is not. set_cursor runs only
// when remember_cursor_choice reports that the choice differs from the one it holds.
void sync_cursor_for_interaction(AppState& state, OrchardMotion& motion,
                                 const InteractionSnapshot& snapshot, const TickHooks& hooks) {
  CursorInputs inputs;
  inputs.watering = state.watering_session_id.has_value();
  inputs.seconds_since_start =
      std::chrono::duration<float>(state.clock.now() - state.start_instant).count();
  inputs.hair_dryer = state.hair_dryer_session_id.has_value();
  inputs.pointer = current_mouse_location_for_state(state, motion);
  if (inputs.hair_dryer && !inputs.watering) {
    const auto target = resolve_active_hair_dryer_session_id(
        state.hair_dryer_session_id, state.tree_records, inputs.pointer,
        tree_scale(state.state_store.preferences));
    if (target) {
      const auto found = state.tree_records.find(*target);
      if (found != state.tree_records.end()) {
        inputs.hair_dryer_target =
            HairDryerAim{found->second.visible_origin, found->second.canopy_bounds()};
      }
    }
  }
  inputs.dragging = motion.active_drag.has_value();
  inputs.hovered = snapshot.hovered_session_id.has_value();
  const CursorChoice choice = choose_cursor(motion.cursors, inputs);
  call(hooks.on_cursor_choice, state, std::as_const(motion), choice);
  if (remember_cursor_choice(motion.cursors, choice)) call(motion.set_cursor, choice);
}

// Without an overlay the answer is always false. Otherwise, the views are redrawn for the
// click-target debug overlay, for drops or the watering tool while any tree exists, and, in debug
// mode, while any tree shows a canopy brush.
bool watering_particle_views_need_redraw(const AppState& state) {
  if (!state.orchard) return false;
  if (state.state_store.preferences.debug_click_target_overlay) return true;
  if (!state.tree_records.empty() &&
      (!state.watering_particles.particles.empty() || state.watering_session_id)) {
    return true;
  }
  if (!state.debug_mode) return false;
  return std::any_of(state.tree_records.begin(), state.tree_records.end(), [](const auto& entry) {
    return entry.second.displayed.canopy_brush.has_value();
  });
}

// The && short-circuits, so state.orchard is dereferenced only after the check has returned true,
// and that check requires an overlay.
void refresh_watering_particle_views_action() {
  with_app_state_shared([](const AppState& state) {
    if (watering_particle_views_need_redraw(state) && state.orchard->panel) {
      state.orchard->panel->request_particles_redraw();
    }
  });
}

// The whole tick runs inside one with_app_state call, holding the state from the first update to
// the last hook.
void tick_action(OrchardMotion& motion, const TickHooks& hooks) {
  with_app_state([&](AppState& state) { run_orchard_tick(state, motion, hooks); });
}

namespace {

// What the whole tick reads of this frame's time.
struct TickFrame {
  Instant instant{};
  // Already clamped by frame_dt.
  float dt = 0.0f;
  // Seconds since start.
  float t = 0.0f;
  float hour = 0.0f;
  std::array<float, 2> ambient{};
  // Default switches are used when the switches hook is unset.
  TickSwitches switches;
};

// What the trees of this tick share: the pointer, the tools and the
// preferences as they stood before the trees moved.
struct TickInputs {
  // A copy taken before the trees move, so a preference changed during the tick does not affect
  // this tick's trees.
  storage::state_store::AppPreferences preferences;
  std::map<std::string, PopupInputs> popup_inputs;
  Point pointer;
  double scale = 1.0;
  std::optional<std::string> hair_dryer_target;
  // Empty when there is no overlay panel; the watering drops and contact are skipped then.
  std::optional<Rect> panel_frame;
  float hold = 0.0f;
  std::chrono::nanoseconds hold_duration{0};
  bool viewer_open = false;
  bool watering_active = false;
  // Borrows the id from motion.active_drag; nullptr when nothing is being dragged.
  const std::string* dragged_id = nullptr;
};

// Closed windows, the newest snapshot and the last tuning reload.
void take_updates(AppState& state, OrchardMotion& motion, const TickHooks& hooks) {
  // The scripted-snapshot hook runs before the store is drained, and on_tracker_snapshot_applied
  // runs before the snapshot is applied.
  drain_pending_closed_windows(state);
  call(hooks.prepare_scripted_snapshot, state);

  // The newest snapshot.
  if (state.snapshot_store) {
    if (SharedSnapshot snapshot = state.snapshot_store->drain_latest()) {
      call(hooks.on_tracker_snapshot_applied, state);
      apply_snapshot(state, std::move(snapshot));
    }
  }

  // Tuning reloads: only the last message of the tick counts.
  if (state.tuning_runtime) {
    // On success, apply_tuning_update reads runtime.current() at that moment rather than anything
    // carried by the message.
    if (auto update = drain_last_tuning_update(state.tuning_runtime->update_receiver())) {
      tuning::TuningRuntime& runtime = *state.tuning_runtime;
      apply_tuning_update(
          state, motion, *update, [&runtime] { return runtime.current(); }, hooks);
    }
  }
  call(hooks.sync_conversation_list_scroll, state);
}

TickFrame advance_time(AppState& state, const OrchardMotion& motion, const TickHooks& hooks) {
  TickFrame frame;
  std::optional<Instant> virtual_instant;
  if (hooks.virtual_frame_instant) virtual_instant = hooks.virtual_frame_instant(state);
  // A virtual instant from the hook replaces the clock. last_frame_instant is updated right after,
  // so the next step is measured from this frame.
  frame.instant = virtual_instant ? *virtual_instant : state.clock.now();
  // A slower pace takes longer steps, so motion keeps its speed.
  frame.dt = frame_dt(frame.instant, state.last_frame_instant, max_frame_dt(motion.pace));
  state.last_frame_instant = frame.instant;
  frame.t = std::chrono::duration<float>(frame.instant - state.start_instant).count();
  frame.hour =
      hour_of_day(state.tuning.debug.time_of_day_override_hours, clock::current_local_time_hours());
  frame.ambient = ambient_wind_vector(state.tuning.interaction, frame.t);
  frame.switches = hooks.switches ? hooks.switches(state) : TickSwitches{};
  return frame;
}

TickInputs gather_inputs(AppState& state, OrchardMotion& motion, const TickHooks& hooks,
                         const TickFrame& frame) {
  TickInputs in;
  in.preferences = state.state_store.preferences;
  // Popup inputs are collected before the scenario and screenshot hooks run, and the pointer is
  // read after them.
  collect_popup_inputs(state, in.popup_inputs);

  call(hooks.apply_interaction_scenario, state, motion, frame.instant);
  call(hooks.refresh_screenshot_ui_state, state, frame.instant);
  in.pointer = current_mouse_location_for_state(state, motion);
  // Saved-orchard records are positioned before the hair-dryer target is resolved against
  // tree_records.
  call(hooks.position_saved_orchard_records, state);

  in.scale = tree_scale(in.preferences);
  // Resolved once for every tree, using the desktop tree scale.
  in.hair_dryer_target = resolve_active_hair_dryer_session_id(
      state.hair_dryer_session_id, state.tree_records, in.pointer, in.scale);
  if (state.orchard && state.orchard->panel) in.panel_frame = state.orchard->panel->frame();

  const tuning::InteractionTuning& interaction = state.tuning.interaction;
  in.hold = sane_watering_hold_seconds(interaction.watering_hold_seconds);
  in.hold_duration = watering_hold_duration(interaction);
  in.viewer_open =
      state.hooks.saved_orchard_viewer_exists && state.hooks.saved_orchard_viewer_exists(state);
  in.watering_active =
      state.watering_session_id.has_value() || !state.watering_particles.particles.empty();
  in.dragged_id = motion.active_drag ? &motion.active_drag->session_id : nullptr;
  return in;
}

// One tree's step: its push spring, the watering hold, easing toward its
// target, this frame's pointer inputs, its plant and its wind streaks.
void step_tree(AppState& state, const TickHooks& hooks, const TickFrame& frame,
               const TickInputs& in, const std::string& id, OrchardTreeRecord& record,
               TickStageTimes& stages) {
  const tuning::InteractionTuning& interaction = state.tuning.interaction;
  const Instant frame_instant = frame.instant;
  const float dt = frame.dt;
  const float t = frame.t;
  const bool saved = is_saved_orchard_session_id(id);
  // Saved trees use a fixed scale and react only while the viewer is open; desktop trees follow
  // the interactable preference.
  const double s = saved ? kSavedOrchardTreeScale : in.scale;
  const bool interactive = saved ? in.viewer_open : in.preferences.interactable_trees;
  const Point local = pointer_in_tree_space(record.anchor(), s, in.pointer);
  const bool in_canvas = canvas_square(record.visible_origin).contains(local);
  const bool dragged = in.dragged_id != nullptr && *in.dragged_id == id;

  step_push_spring(record, interaction, dt);

  // The watering hold.
  if (record.watered_until && frame_instant >= *record.watered_until) {
    record.watered_until.reset();
  }
  // While the watering tool is over this tree's canvas, the hold restarts at full length each
  // frame, and the popup can be kept up for the same span.
  if (state.watering_session_id && in_canvas) {
    record.watered_until = frame_instant + in.hold_duration;
    if (in.preferences.show_conversation_status_on_hover) record.popup_until = record.watered_until;
  }
  const float w = watering_progress(record.watered_until, frame_instant, in.hold);

  // Ease toward the target, swaying harder while watered.
  if (w > 0.0f) {
    domain::visual::VisualOrganismState goal = record.target;
    // Example: at w = 1 and a target sway of 0.3, 1.15 is capped to 1.0; at w = 0.4 the sway
    // becomes 0.34 + 0.3 = 0.64.
    goal.sway = std::min(w * 0.85f + record.target.sway, 1.0f);
    record.displayed.animate_towards(goal, dt);
  } else {
    record.displayed.animate_towards(record.target, dt);
  }

  // This frame's inputs from the pointer, the wind and the water.
  domain::visual::VisualOrganismState& look = record.displayed;
  // Clamped to the same bounds as the ambient wind vector.
  look.drag_force = {clamp_or_low(record.push_offset[0], -1.4f, 1.4f),
                     clamp_or_low(record.push_offset[1], -1.0f, 1.0f)};
  look.ambient_wind = frame.ambient;
  look.ambient_wind_lee_bias = interaction.ambient_wind_lee_bias;
  look.watering = w;
  // Both point inputs are rebuilt every frame, so nothing carries over from the last tick.
  look.leaf_point_wind.reset();
  look.point_wind =
      interaction_point_wind_for_record(record, id, in.hair_dryer_target, local, state.tuning);
  look.canopy_brush.reset();
  // The canopy brush applies only when no point wind acts, the watering tool is off, the tree is
  // interactive, and either nothing is dragged or this tree is the one being dragged.
  if (!look.point_wind && !state.watering_session_id && interactive &&
      (in.dragged_id == nullptr || dragged)) {
    look.canopy_brush = mouse_canopy_brush_state_for_record(record, interaction, local);
  }
  call(hooks.on_tree_pointer_inputs, state, look.point_wind, look.canopy_brush);

  // The plant: collision shapes while the pointer or water is near, fresh
  // canopy bounds while someone looks or every half second.
  const bool hot_by_pointer = interactive && in_canvas;
  // watering_active is true while any drop is in flight, so during watering every tree is hot, not
  // only the one under the pointer.
  const bool hot = hot_by_pointer || in.watering_active;
  const bool live = hot_by_pointer || (record.popup_until && *record.popup_until > frame_instant) ||
                    dragged || (in.hair_dryer_target && *in.hair_dryer_target == id) ||
                    frame_instant - record.last_live_resolve_at >= kLiveResolveInterval;
  // Read before the resolve overwrites record.frame. Between live resolves, the frame's top point,
  // trunk and base are set back to these earlier values.
  const CanopyBounds bounds_before = record.canopy_bounds();
  const auto resolve_started = Stopwatch::now();
  const domain::plant::PlantResolveProfile plant =
      domain::plant::resolve_cached_frame_core_profiled(
          look, state.tuning.render, record.resolver, domain::plant::PlantResolveFlags{hot, live},
          record.frame, domain::plant::BendSprings{record.bend_springs, dt}, t);
  stages.resolve_cached_frame += elapsed_since(resolve_started);
  add_plant_profile(stages.plant, plant);
  if (live) {
    // Updated only on a live resolve, so the interval counts from the last live resolve, not from
    // any resolve.
    record.last_live_resolve_at = frame_instant;
  } else {
    record.frame.top_point = {bounds_before.top_point_x, bounds_before.top_point_y};
    record.frame.trunk_center_x = bounds_before.trunk_center_x;
    record.frame.trunk_half_width = bounds_before.trunk_half_width;
    record.frame.base_y = bounds_before.base_y;
  }

  const auto wind_started = Stopwatch::now();
  // Stepped after the plant resolve, using this frame's look and the dragged flag.
  record.wind_particles.step(look, state.tuning.render, dragged, dt, t);
  stages.wind_particle_step += elapsed_since(wind_started);
}

// The pointer picture, the panel's fade and the watering drops.
InteractionSnapshot step_pointer_and_drops(AppState& state, OrchardMotion& motion,
                                           const TickHooks& hooks, const TickFrame& frame,
                                           const TickInputs& in) {
  const tuning::InteractionTuning& interaction = state.tuning.interaction;
  // Evaluated after every tree has been stepped this tick.
  const InteractionSnapshot snapshot = evaluate_interaction_snapshot(state, in.pointer);
  const double alpha_target =
      !in.preferences.interactable_trees && !snapshot.nearby_session_ids.empty()
          ? interaction.top_fade_opacity
          : 1.0;
  // The panel moves a fixed fraction of the remaining gap each tick, not scaled by dt. It fades
  // toward top_fade_opacity only when trees are not interactable and some tree is near the
  // pointer.
  state.panel_alpha += (alpha_target - state.panel_alpha) * kPanelAlphaEasing;

  // Drops move only when the overlay panel has a frame.
  if (in.panel_frame) {
    const WateringCanState can = watering_can_state(
        state.watering_session_id.has_value(), in.pointer, *in.panel_frame, interaction, frame.t);
    const WateringStepReport report = step_orchard_watering_particles(
        state, motion, can, *in.panel_frame, state.tuning, frame.t, frame.dt);
    call(hooks.on_watering_step, state, report);
  }
  return snapshot;
}

// Popups, and the trees the drops keep watered.
void sync_popups_and_watering(AppState& state, const TickHooks& hooks, const TickFrame& frame,
                              const TickInputs& in, const InteractionSnapshot& snapshot,
                              TickStageTimes& stages) {
  const tuning::InteractionTuning& interaction = state.tuning.interaction;
  const Instant frame_instant = frame.instant;
  const auto fade = bridge::popup::duration_from_seconds(state.tuning.popup.fade_duration_seconds);
  // Hover extends the popup by the fade duration. step_tree has already read popup_until this
  // tick, so this extension affects the next tick's live resolve.
  for (auto& [id, record] : state.tree_records) {
    if (snapshot.hovered_session_id && *snapshot.hovered_session_id == id &&
        in.preferences.show_conversation_status_on_hover) {
      record.popup_until = frame_instant + fade;
    }
    if (in.panel_frame && orchard_watering_contact_active_for_record(
                              record, state.watering_particles, *in.panel_frame, interaction,
                              frame.t, tree_scale_for_record(state, id))) {
      // Drop contact restarts the tree's watering hold at full length.
      record.watered_until = frame_instant + in.hold_duration;
      call(hooks.on_watering_contact, state, id);
    }
    if (frame.switches.popup_sync) {
      const auto popup_started = Stopwatch::now();
      const auto inputs = in.popup_inputs.find(id);
      // A tree with no popup inputs, for example one whose session is absent from every source,
      // gets a null pointer.
      refresh_popup_for_frame(state, id, record,
                              inputs == in.popup_inputs.end() ? nullptr : &inputs->second,
                              frame_instant);
      stages.popup_sync += elapsed_since(popup_started);
    }
  }
}

// One GPU frame of the overlay, then the orchard window of saved trees.
void render_frame(AppState& state, OrchardMotion& motion, const TickHooks& hooks,
                  const TickFrame& frame, const TickInputs& in, TickStageTimes& stages) {
  // The scratch lists live in motion, so their capacity carries over from tick to tick. The
  // leaf-spring step limit follows the pace.
  RenderPassOptions options;
  options.time = frame.t;
  options.hour = frame.hour;
  options.render_submit = frame.switches.render_submit;
  options.window_fronting = frame.switches.window_fronting;
  options.saved_orchard_window_open = in.viewer_open;
  options.time_step_limit = renderer_time_step_limit(motion.pace);
  const RenderPassResult rendered = render_orchard_pass(state, motion.render_scratch, options);
  stages.render += rendered.render_time;
  if (hooks.render_saved_orchard_viewer) {
    const auto viewer_started = Stopwatch::now();
    // The viewer's time is added to the same render stage as the overlay's.
    hooks.render_saved_orchard_viewer(state, frame.t);
    stages.render += elapsed_since(viewer_started);
  }
}

void record_tick_profile(AppState& state, OrchardMotion& motion, const TickHooks& hooks,
                         const TickStageTimes& stages, Stopwatch::time_point tick_started) {
  OrchardTickProfile& profile = motion.tick_profile;
  profile.tree_count = state.tree_records.size();
  // The tick count stops at the uint32 maximum instead of wrapping.
  if (profile.tick_count != std::numeric_limits<std::uint32_t>::max()) ++profile.tick_count;
  // Every stage is recorded each tick, including a 0 for popup sync when that switch is off, which
  // pulls its average toward 0.
  profile.resolve_cached_frame.record(milliseconds(stages.resolve_cached_frame));
  profile.wind_particle_step.record(milliseconds(stages.wind_particle_step));
  profile.render.record(milliseconds(stages.render));
  profile.popup_sync.record(milliseconds(stages.popup_sync));
  // The tick duration passed here ends at this call, so it excludes finish_tick.
  call(hooks.observe_tick_profile, state, elapsed_since(tick_started), stages);
}

// The hovered tree, the cursor, the tool pop-ups, then the hooks that close
// the tick.
void finish_tick(AppState& state, OrchardMotion& motion, const TickHooks& hooks,
                 const TickFrame& frame, const InteractionSnapshot& snapshot) {
  // Written only here, so during the tick state.hovered_session_id still holds the previous tick's
  // value.
  state.hovered_session_id = snapshot.hovered_session_id;
  if (frame.switches.cursor_sync) sync_cursor_for_interaction(state, motion, snapshot, hooks);
  call(hooks.select_pointer_tool, state, motion.pointer_tool);

  call(hooks.after_tick, state);
  // This hook comes from state.hooks, not from the tick hooks; maybe_finish runs last of all.
  call(state.hooks.sync_debug_session_panel, state);
  call(hooks.maybe_finish, state);
}

}  // namespace

// Updates come first so that a new snapshot or tuning shapes the whole frame. Trees are stepped
// before the interaction snapshot, which drives the popups, mouse acceptance and cursor. Rendering
// follows the popup sync, and the profile is recorded before the closing hooks.
void run_orchard_tick(AppState& state, OrchardMotion& motion, const TickHooks& hooks) {
  const auto tick_started = Stopwatch::now();
  take_updates(state, motion, hooks);
  const TickFrame frame = advance_time(state, motion, hooks);
  const TickInputs inputs = gather_inputs(state, motion, hooks, frame);

  TickStageTimes stages;
  for (auto& [id, record] : state.tree_records) {
    step_tree(state, hooks, frame, inputs, id, record, stages);
  }
  const InteractionSnapshot snapshot = step_pointer_and_drops(state, motion, hooks, frame, inputs);
  sync_popups_and_watering(state, hooks, frame, inputs, snapshot, stages);
  if (frame.switches.mouse_event_sync) {
    sync_orchard_window_interaction_state(state, snapshot, motion.active_drag.has_value());
  }
  render_frame(state, motion, hooks, frame, inputs, stages);
  record_tick_profile(state, motion, hooks, stages, tick_started);
  finish_tick(state, motion, hooks, frame, snapshot);
}

}  // namespace app
