#pragma once

// The orchard's heartbeat, 30 times a second on the main thread while
// anything moves (see frame_pace.hpp for when it slows down): take the
// newest tracker snapshot and tuning reload, advance time, ease every tree
// toward its target look under the pointer's wind, brush and water, resolve
// its plant and step its wind streaks; then the watering drops, the popups,
// whether the overlay takes the mouse, one GPU frame of all trees, and the
// cursor. Parts that belong to other windows or to scripted runs are reached
// through TickHooks; an empty hook is skipped.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/orchard/app_state.hpp"
#include "app/pointer/cursors.hpp"
#include "app/pointer/pointer_state.hpp"
#include "app/pointer/pointer_tools.hpp"
#include "app/tick/motion_state.hpp"
#include "app/tick/render_pass.hpp"
#include "base/channel.hpp"
#include "domain/plant/frame.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/runtime.hpp"
#include "tuning/tuning.hpp"

namespace app {

inline constexpr float kMinFrameDt = 1.0f / 120.0f;
inline constexpr float kFallbackFrameDt = 1.0f / 60.0f;
// A tree nobody touches re-resolves its canopy bounds this often.
inline constexpr std::chrono::milliseconds kLiveResolveInterval{500};
inline constexpr double kPanelAlphaEasing = 0.24;

// Parts of the tick a scripted run can switch off.
struct TickSwitches {
  bool render_submit = true;
  bool window_fronting = true;
  bool mouse_event_sync = true;
  bool cursor_sync = true;
  bool popup_sync = true;
};

// The stage durations of one tick, each summed over the trees.
struct TickStageTimes {
  std::chrono::nanoseconds resolve_cached_frame{0};
  std::chrono::nanoseconds wind_particle_step{0};
  std::chrono::nanoseconds render{0};
  std::chrono::nanoseconds popup_sync{0};
  // The plant resolver's own stages, summed over the trees.
  domain::plant::PlantResolveProfile plant;
};

struct TickHooks {
  // --- Scripted runs -------------------------------------------------------
  // Publishes the scripted snapshot before the tick drains the tracker.
  std::function<void(AppState&)> prepare_scripted_snapshot;
  // A tracker snapshot was applied this tick.
  std::function<void(AppState&)> on_tracker_snapshot_applied;
  // The frame instant of a run on virtual time; the clock's now without it.
  std::function<std::optional<Instant>(const AppState&)> virtual_frame_instant;
  std::function<TickSwitches(const AppState&)> switches;
  // Moves the scripted pointer (OrchardMotion::forced_pointer), drags and tools.
  std::function<void(AppState&, OrchardMotion&, Instant frame_instant)> apply_interaction_scenario;
  // What the pointer did to a tree this frame.
  std::function<void(AppState&, const std::optional<domain::visual::PointWindSourceState>&,
                     const std::optional<domain::visual::LeafDirectBrushState>&)>
      on_tree_pointer_inputs;
  std::function<void(AppState&, const WateringStepReport&)> on_watering_step;
  std::function<void(AppState&, const std::string& session_id)> on_watering_contact;
  std::function<void(AppState&, const OrchardMotion&, const CursorChoice&)> on_cursor_choice;
  std::function<void(AppState&, std::chrono::nanoseconds whole_tick, const TickStageTimes&)>
      observe_tick_profile;
  // Bookkeeping after the tick's own work, then the chance to end the run.
  std::function<void(AppState&)> after_tick;
  std::function<void(AppState&)> maybe_finish;

  // --- Other windows ---------------------------------------------------------
  std::function<void(AppState&)> sync_debug_tuning_panel;
  std::function<void(AppState&)> sync_conversation_list_scroll;
  // Screenshot detection; sets trees_hidden_for_screenshot.
  std::function<void(AppState&, Instant frame_instant)> refresh_screenshot_ui_state;
  std::function<void(AppState&)> position_saved_orchard_records;
  // Syncs and draws the orchard window of saved trees.
  std::function<void(AppState&, float time)> render_saved_orchard_viewer;
  // Shows the current tool in the dashboard's pop-ups.
  std::function<void(AppState&, PointerTool)> select_pointer_tool;
};

// --- Pure steps --------------------------------------------------------------

// Seconds between two frame instants (0 when the clock went backwards),
// clamped to [1/120, max_dt] (0.05 at the full rate, see max_frame_dt); 1/60
// for a value that is not finite.
float frame_dt(Instant frame_instant, Instant last_frame_instant, float max_dt = kMaxFrameDt);
float clamp_frame_dt(float raw_seconds, float max_dt = kMaxFrameDt);
// The hour that lights the trees: the override modulo 24 when it is at least
// 0, else the clock's hour.
float hour_of_day(float override_hours, float clock_hours);
// The wind every tree feels this tick: the tuned magnitude under a slow
// noise, along the tuned direction; x within ±1.4, y within ±1.
std::array<float, 2> ambient_wind_vector(const tuning::InteractionTuning& tuning, float t);
// One step of the push spring that drags and blocked kicks feed.
void step_push_spring(OrchardTreeRecord& record, const tuning::InteractionTuning& tuning, float dt);
// 1 when just watered, falling linearly to 0 at the deadline; 0 without one.
float watering_progress(const std::optional<Instant>& watered_until, Instant frame_instant,
                        float hold_seconds);

// Receives every waiting update and answers the last (earlier ones are
// dropped unread).
std::optional<tuning::TuningUpdate> drain_last_tuning_update(
    base::Receiver<tuning::TuningUpdate>& updates);
// Acts on one tuning update: a failure goes to the status line; a reload
// takes the current tuning (sanitized), takes what an earlier failure to
// load it said out of the status line, redraws the watering cursors and
// applies the last snapshot again. Then the debug tuning window is synced.
void apply_tuning_update(AppState& state, OrchardMotion& motion, const tuning::TuningUpdate& update,
                         const std::function<tuning::AppTuning()>& current_tuning,
                         const TickHooks& hooks);

// --- The tick ----------------------------------------------------------------

// The whole tick on a borrowed state.
void run_orchard_tick(AppState& state, OrchardMotion& motion, const TickHooks& hooks);

// The `tick:` timer: runs the tick on this thread's state, skipped silently
// while the state is borrowed (a nested callback) or absent.
void tick_action(OrchardMotion& motion, const TickHooks& hooks);

// Whether the 60 Hz timer must redraw the drops view.
bool watering_particle_views_need_redraw(const AppState& state);
// The 60 Hz timer: asks the overlay to redraw its drops view when needed.
void refresh_watering_particle_views_action();

// Whether the overlay takes the mouse (a tool runs, a drag runs, a tree is
// hovered, or interactive CUA mode), sent only on a change.
void sync_orchard_window_interaction_state(AppState& state, const InteractionSnapshot& snapshot,
                                           bool drag_active);

// Picks the cursor for this tick and sets it when it changed.
void sync_cursor_for_interaction(AppState& state, OrchardMotion& motion,
                                 const InteractionSnapshot& snapshot, const TickHooks& hooks);

}  // namespace app
