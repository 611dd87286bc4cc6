/*
 * Tests one orchard tick and its helpers: frame time and its clamps per pace, the hour of day,
 * ambient wind, and draining and applying tuning reloads. The Tick fixture applies a two-session
 * snapshot, places both trees far apart and lets a hook hand out a recording renderer when the
 * overlay is made. Each tick() moves the fixture's instant forward and runs run_orchard_tick, so
 * tests can follow the spring, watering, wind, brush, hover, cursor and drop steps over time. The
 * profile, the single clear and the guard against nested ticks are checked last.
 */
#include "app/tick/tick.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/motion_fixture.hpp"
#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/pointer/hit_testing.hpp"
#include "app/recording_renderer.hpp"
#include "app/tick/clock.hpp"
#include "bridge/popup.hpp"
#include "support/test_support.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using tuning::TuningUpdate;

using test_support::kNaN;
// One frame at 30 Hz.
constexpr std::chrono::nanoseconds kFrame = std::chrono::nanoseconds(1s) / 30;

// At the frame pace a step is kept between 1/120 s and 0.05 s, and a clock that runs backwards
// gives the floor instead of a negative step.
TEST(FrameTime, DtIsClampedAndSaturatesWhenTheClockGoesBack) {
  const Instant t0 = Instant{} + 10s;
  EXPECT_FLOAT_EQ(frame_dt(t0 + kFrame, t0), 1.0f / 30.0f);
  EXPECT_EQ(frame_dt(t0 + 3h, t0), 0.05f);          // a long stall advances 0.05 s
  EXPECT_EQ(frame_dt(t0 - 1s, t0), 1.0f / 120.0f);  // the clock went back
  EXPECT_EQ(frame_dt(t0, t0), 1.0f / 120.0f);
  EXPECT_EQ(frame_dt(t0 + 1ms, t0), 1.0f / 120.0f);
  // Non-finite steps fall back to 1/60 s rather than to either bound.
  EXPECT_EQ(clamp_frame_dt(kNaN), 1.0f / 60.0f);
  EXPECT_EQ(clamp_frame_dt(std::numeric_limits<float>::infinity()), 1.0f / 60.0f);
  // The ambient pace's longer limit: a tick of 15 a second passes whole, a
  // stall still ends at the limit.
  const float ambient = max_frame_dt(TickPace::Ambient);
  // Two 30 Hz frames make 1/15 s, under the ambient limit of 0.1 s, so the step is not cut.
  EXPECT_FLOAT_EQ(frame_dt(t0 + 2 * kFrame, t0, ambient), 1.0f / 15.0f);
  EXPECT_EQ(frame_dt(t0 + 3h, t0, ambient), 0.1f);
  EXPECT_EQ(frame_dt(t0 - 1s, t0, ambient), 1.0f / 120.0f);
}

TEST(FrameTime, HourOfDay) {
  struct Case {
    float override_hours, clock_hours, hour;
  };
  // Overrides wrap into [0, 24), a zero override counts, and a negative or NaN override falls back
  // to the clock hour, which wraps too (−1 becomes 23, 30 becomes 6).
  const Case cases[] = {
      {24.0f, 7.0f, 0.0f},   {25.5f, 7.0f, 1.5f},  {0.0f, 7.0f, 0.0f}, {-1.0f, 7.25f, 7.25f},
      {-1.0f, -1.0f, 23.0f}, {-1.0f, 30.0f, 6.0f}, {kNaN, 9.0f, 9.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(hour_of_day(c.override_hours, c.clock_hours), c.hour)
        << c.override_hours << " " << c.clock_hours;
  }
  EXPECT_FLOAT_EQ(clock::local_time_hours(86400.0 * 3 + 3600.0 * 5.5, 0), 5.5f);
  // One hour past the epoch at UTC−2 is −1 h, which wraps to 23.
  EXPECT_FLOAT_EQ(clock::local_time_hours(3600.0, -7200), 23.0f);
  // The out-of-range offset is ignored, so the result equals a zero offset.
  EXPECT_FLOAT_EQ(clock::local_time_hours(3600.0, 93600), 1.0f);  // an offset beyond ±93599 s
  // An offset of 93599 s is accepted: 1 + 25.9997 − 24 gives about 2.9997 h.
  EXPECT_FLOAT_EQ(clock::local_time_hours(3600.0, 93599), 1.0f + 93599.0f / 3600.0f - 24.0f);
  const float now = clock::current_local_time_hours();
  EXPECT_GE(now, 0.0f);
  EXPECT_LT(now, 24.0f);
}

TEST(FrameTime, AmbientWind) {
  tuning::InteractionTuning tuning;
  // The noise is switched off so the vector depends only on magnitude and direction.
  tuning.ambient_wind_noise_magnitude = 0.0f;
  tuning.ambient_wind_magnitude = 2.0f;
  tuning.ambient_wind_direction_degrees = 0.0f;
  auto wind = ambient_wind_vector(tuning, 3.0f);
  // A magnitude of 2 and one of 3 both come out as length 1.4 while 0.5 passes whole, so the
  // length is capped at 1.4; 0° points along +x and 90° along +y.
  EXPECT_FLOAT_EQ(wind[0], 1.4f);
  EXPECT_NEAR(wind[1], 0.0f, 1e-6);
  tuning.ambient_wind_magnitude = 0.5f;
  tuning.ambient_wind_direction_degrees = 90.0f;
  wind = ambient_wind_vector(tuning, 3.0f);
  EXPECT_NEAR(wind[0], 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(wind[1], 0.5f);
  tuning.ambient_wind_direction_degrees = 180.0f;
  tuning.ambient_wind_magnitude = 3.0f;
  wind = ambient_wind_vector(tuning, 3.0f);
  EXPECT_FLOAT_EQ(wind[0], -1.4f);
  tuning.ambient_wind_magnitude = -1.0f;  // never blows backwards
  wind = ambient_wind_vector(tuning, 3.0f);
  EXPECT_EQ(wind[0], 0.0f);
  EXPECT_EQ(wind[1], 0.0f);
}

TEST(TuningUpdates, OnlyTheLastMessageOfATickCounts) {
  auto [sender, receiver] = base::make_channel<TuningUpdate>();
  // An empty channel gives no update, and a drain empties the channel, so the second drain finds
  // nothing.
  EXPECT_FALSE(drain_last_tuning_update(receiver));
  sender.send(TuningUpdate::failed("bad value"));
  sender.send(TuningUpdate::reloaded("/tuning.toml"));
  const auto last = drain_last_tuning_update(receiver);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, TuningUpdate::Kind::Reloaded);
  EXPECT_FALSE(drain_last_tuning_update(receiver));
}

class TuningApply : public ::testing::Test, public MotionFixture {
 protected:
  // The reloaded tuning holds one value that is kept as it stands (width 999) and one that
  // sanitizing must raise to zero (a negative hold).
  TuningApply() {
    hooks.sync_debug_tuning_panel = [this](AppState&) { ++panel_syncs; };
    s().tuning_path = "/data/render-tuning.toml";
    s().status_message = "earlier";
    reloaded.popup.width = 999.0;
    reloaded.interaction.watering_hold_seconds = -5.0f;
  }
  TickHooks hooks;
  int panel_syncs = 0;
  tuning::AppTuning reloaded;
};

TEST_F(TuningApply, AFailureFollowedByAReloadReloadsAndLeavesTheStatusAlone) {
  auto [sender, receiver] = base::make_channel<TuningUpdate>();
  sender.send(TuningUpdate::failed("parse error"));
  sender.send(TuningUpdate::reloaded("/data/render-tuning.toml"));
  // summary_updates comes from MotionFixture; counting from here isolates this apply.
  const int summaries = summary_updates;
  apply_tuning_update(
      s(), motion, *drain_last_tuning_update(receiver), [this] { return reloaded; }, hooks);
  EXPECT_EQ(s().tuning.popup.width, 999.0);
  EXPECT_EQ(s().tuning.interaction.watering_hold_seconds, 0.0f);  // sanitized on the way in
  EXPECT_EQ(s().status_message, "earlier");
  // A good reload rebuilds ten watering-cursor frames and leaves no cursor chosen.
  EXPECT_EQ(motion.cursors.watering_cursor_frames.size(), 10u);
  EXPECT_EQ(motion.cursors.cursor_kind, CursorKind::None);
  EXPECT_EQ(panel_syncs, 1);
  EXPECT_EQ(summary_updates, summaries + 1);  // no snapshot yet: the dashboard only
}

TEST_F(TuningApply, AReloadFollowedByAFailureOnlyReportsTheFailure) {
  auto [sender, receiver] = base::make_channel<TuningUpdate>();
  sender.send(TuningUpdate::reloaded("/data/render-tuning.toml"));
  sender.send(TuningUpdate::failed("parse error at line 3"));
  apply_tuning_update(
      s(), motion, *drain_last_tuning_update(receiver), [this] { return reloaded; }, hooks);
  // A failure leaves the default tuning in place and builds no cursor frames, but the panel is
  // still synced once.
  EXPECT_EQ(s().tuning.popup.width, tuning::AppTuning{}.popup.width);
  EXPECT_EQ(s().status_message, "parse error at line 3");
  EXPECT_TRUE(motion.cursors.watering_cursor_frames.empty());
  EXPECT_EQ(panel_syncs, 1);
}

TEST_F(TuningApply, AGoodReloadTakesAnEarlierLoadFailureOutOfTheStatusLine) {
  struct Case {
    std::string before;
    std::optional<std::string> after;
  };
  // The same load failure worded for start-up and for a reload; both wordings must be cleared.
  const std::string at_start =
      "Failed to load tuning from /data/render-tuning.toml; using in-memory defaults: "
      "expected `=` at line 3 column 7";
  const std::string on_reload =
      "Failed to reload tuning from /data/render-tuning.toml: expected `=` at line 3 column 7";
  const Case cases[] = {
      {at_start, std::nullopt},
      {on_reload, std::nullopt},
      // Start-up notices share the line: only the tuning one goes.
      {"Codex is off.\n" + at_start, "Codex is off."},
      {at_start + "\nCodex is off.", "Codex is off."},
  };
  for (const Case& c : cases) {
    s().status_message = c.before;
    apply_tuning_update(
        s(), motion, TuningUpdate::reloaded("x"), [this] { return reloaded; }, hooks);
    EXPECT_EQ(s().status_message, c.after) << c.before;
  }
}

TEST_F(TuningApply, InDebugModeAReloadSaysWhereFrom) {
  s().debug_mode = true;
  apply_tuning_update(
      s(), motion, TuningUpdate::reloaded("x"), [this] { return reloaded; }, hooks);
  // The message names the state's tuning path, not the path carried in the update.
  EXPECT_EQ(s().status_message, "Reloaded tuning from /data/render-tuning.toml");
}

// An orchard of real trees from a snapshot, drawn by a recording renderer.
class Tick : public ::testing::Test, public MotionFixture {
 protected:
  Tick() {
    // The tick creates the overlay itself, so the hook is the only place to catch the renderer it
    // gets.
    s().hooks.create_overlay_renderer = [this](windowing::OverlayPanel&, double, double, double) {
      auto owned = std::make_unique<RecordingRenderer>();
      renderer = owned.get();
      return owned;
    };
    s().hooks.saved_orchard_viewer_exists = [](const AppState&) { return false; };
    // Trees exist only after the snapshot, so their origins are set afterwards.
    apply_snapshot(s(), make_snapshot({make_session("a", 5min), make_session("b", 10min)}));
    // Far apart, on the ground.
    s().tree_records.at("a").visible_origin = {100.0, 0.0};
    s().tree_records.at("b").visible_origin = {900.0, 0.0};
    // The pointer starts far off every tree, so nothing is hovered unless a test moves it.
    windows->set_mouse_location({-5000.0, -5000.0});
    hooks.on_watering_step = [this](AppState&, const WateringStepReport& report) {
      steps.push_back(report);
    };
  }

  void tick(std::chrono::nanoseconds advance = kFrame) {
    // The instant moves first, so the tick sees `advance` as elapsed time.
    instant += advance;
    run_orchard_tick(s(), motion, hooks);
  }

  OrchardTreeRecord& tree(const std::string& id) { return s().tree_records.at(id); }

  // A point on the tree's trunk, in screen points.
  Point trunk_of(const std::string& id) {
    const OrchardTreeRecord& record = tree(id);
    // The centre of the trunk band, 54 points wide, lies on the tree for hover and watering hits.
    return trunk_band(record.visible_origin, record.canopy_bounds(), 54.0).centre();
  }

  TickHooks hooks;
  RecordingRenderer* renderer = nullptr;
  std::vector<WateringStepReport> steps;
};

TEST_F(Tick, AWateredTreeSwaysHarderWhileItsWateringFadesOverTheHold) {
  s().tuning.interaction.watering_hold_seconds = 2.0f;
  s().watering_session_id = "a";
  windows->set_mouse_location(trunk_of("a"));
  tick();
  OrchardTreeRecord& a = tree("a");
  ASSERT_TRUE(a.watered_until);
  // The hold runs from the tick that found the can over the trunk.
  EXPECT_EQ(*a.watered_until, instant + 2s);
  EXPECT_FLOAT_EQ(a.displayed.watering, 1.0f);
  EXPECT_EQ(tree("b").displayed.watering, 0.0f);  // the can points at "a" only

  // The can stops; the tree stays watered, less and less, for the hold.
  s().watering_session_id.reset();
  // Falling drops would otherwise keep touching the tree and restart its hold.
  s().watering_particles.particles.clear();
  a.target.sway = 0.3f;
  domain::visual::VisualOrganismState expected = a.displayed;
  domain::visual::VisualOrganismState goal = a.target;
  // The goal sway adds the watering level times 0.85 to the target sway: 0.5 × 0.85 + 0.3 = 0.725,
  // capped at 1.
  goal.sway = std::min(0.5f * 0.85f + 0.3f, 1.0f);
  expected.animate_towards(goal, 0.05f);
  tick(1s);  // dt clamps to 0.05 s; one second of the two has passed
  // The watering level follows the wall clock (one of two seconds gone), while the easing uses the
  // clamped step.
  EXPECT_FLOAT_EQ(a.displayed.watering, 0.5f);
  EXPECT_FLOAT_EQ(a.displayed.sway, expected.sway);

  tick(1s);
  // Once the hold has passed, the deadline is cleared instead of staying in the past.
  EXPECT_FALSE(a.watered_until);
  EXPECT_EQ(a.displayed.watering, 0.0f);
}

TEST_F(Tick, EachTreeStepsItsSpringThenItsInputsThenItsPlant) {
  tuning::InteractionTuning& interaction = s().tuning.interaction;
  OrchardTreeRecord& a = tree("a");
  a.push_offset = {2.0f, -3.0f};
  a.push_velocity = {0.0f, 0.0f};
  a.displayed.leaf_point_wind = domain::visual::PointWindSourceState{};
  // The spring step by hand.
  const float dt = std::chrono::duration<float>(kFrame).count();
  // Stiffness and damping come from the drag decays, with floors of 2 and 1 so the spring never
  // goes slack.
  const float k = std::max(interaction.drag_force_decay * 14.0f, 2.0f);
  const float c = std::max(
      interaction.drag_force_decay * 2.2f + interaction.blocked_impulse_decay * 0.35f, 1.0f);
  std::array<float, 2> x = a.push_offset;
  std::array<float, 2> v = a.push_velocity;
  // Semi-implicit Euler: the velocity is updated first and the position moves by the new velocity,
  // so the tick must match this order exactly.
  for (int i = 0; i < 2; ++i) {
    v[i] += (-x[i] * k - v[i] * c) * dt;
    x[i] += v[i] * dt;
  }
  ActiveDrag drag;
  drag.session_id = "a";
  motion.active_drag = drag;
  const std::uint64_t generation = a.frame.generation;
  tick();
  EXPECT_EQ(a.push_offset, x);
  // The look carries the spring's new offset (clamped), the tick's wind and
  // no leaf point wind.
  EXPECT_FLOAT_EQ(a.displayed.drag_force[0], std::min(x[0], 1.4f));
  EXPECT_FLOAT_EQ(a.displayed.drag_force[1], std::max(x[1], -1.0f));
  EXPECT_EQ(a.displayed.ambient_wind, ambient_wind_vector(interaction, 1.0f / 30.0f));
  EXPECT_EQ(a.displayed.ambient_wind_lee_bias, interaction.ambient_wind_lee_bias);
  EXPECT_FALSE(a.displayed.leaf_point_wind);
  EXPECT_GT(a.frame.generation, generation);  // resolved after the inputs
  EXPECT_EQ(a.wind_particles.dragged, 1);     // stepped as the dragged tree
  EXPECT_EQ(tree("b").wind_particles.dragged, 0);
}

// A tree moves at the same speed at the full rate and at the ambient pace;
// without the longer time step every ambient tick would lose a third.
TEST_F(Tick, ATreeMovesAtTheSameSpeedAtTheAmbientPace) {
  // Growth is reset after one tick so the easing starts at 0 and eases towards 1 over exactly one
  // simulated second.
  auto ease_for_a_second = [this](TickPace pace, int ticks_per_second) {
    motion.pace = pace;
    tick();  // the first step after the fixture's start
    OrchardTreeRecord& a = tree("a");
    a.displayed.growth = 0.0f;
    a.target.growth = 1.0f;
    for (int i = 0; i < ticks_per_second; ++i)
      tick(std::chrono::nanoseconds(1s) / ticks_per_second);
    return a.displayed.growth;
  };
  const float full = ease_for_a_second(TickPace::Frames, 30);
  const float ambient = ease_for_a_second(TickPace::Ambient, 15);
  // Growth eases at 0.9 per second: 1 − e^−0.9 after one second at either rate.
  EXPECT_NEAR(full, 1.0f - std::exp(-0.9f), 1e-4f);
  EXPECT_NEAR(ambient, full, 1e-4f);
  // The renderer's leaf springs were told to take the ambient step.
  ASSERT_NE(renderer, nullptr);
  ASSERT_FALSE(renderer->time_step_limits.empty());
  // At the ambient pace the renderer receives the longer limit for its own springs.
  EXPECT_EQ(renderer->time_step_limits.back(), std::optional<float>(kMaxAmbientFrameDt));

  // At the full rate's limit the same ticks would have eased a quarter less.
  const float clamped = ease_for_a_second(TickPace::Frames, 15);
  EXPECT_LT(clamped, ambient - 0.05f);
  EXPECT_EQ(renderer->time_step_limits.back(), std::nullopt);
}

TEST_F(Tick, CanopyBoundsChangeOnlyOnLiveResolves) {
  OrchardTreeRecord& b = tree("b");
  tick();  // every tree is live at first (its last live resolve lies 1/30 s back at most)
  // Putting the last live resolve at the next tick's instant leaves zero time since it, so that
  // tick is not live.
  b.last_live_resolve_at = instant + kFrame;
  b.frame.top_point = {0.9f, 0.95f};
  b.frame.base_y = -0.1f;
  tick();  // nobody looks at "b" and half a second has not passed
  EXPECT_EQ(b.frame.top_point, (std::array<float, 2>{0.9f, 0.95f}));
  EXPECT_EQ(b.frame.base_y, -0.1f);
  // Half a second later "b" resolves again and its bounds change.
  tick(500ms);
  EXPECT_NE(b.frame.top_point, (std::array<float, 2>{0.9f, 0.95f}));
  EXPECT_EQ(b.last_live_resolve_at, instant);
}

TEST_F(Tick, HairDryerWindReachesTheNearestTreeOnly) {
  s().hair_dryer_session_id = "a";
  // The mouse sits 120 points left of b's canvas centre at x = 1080; the dryer belongs to "a" but
  // blows on the nearest tree.
  windows->set_mouse_location({900.0 + 180.0 - 120.0, 200.0});  // beside "b"
  tick();
  EXPECT_TRUE(tree("b").displayed.point_wind);
  EXPECT_FALSE(tree("a").displayed.point_wind);
}

class TickBrush : public Tick {
 protected:
  TickBrush() {
    // Both trees share an origin so the pointer lies in both canvases.
    tree("b").visible_origin = {100.0, 0.0};  // both canvases hold the pointer
    windows->set_mouse_location({230.0, 180.0});
  }
  // Fresh leaf discs at each tree's middle, within the brush's reach of the pointer.
  void tick_with_leaves() {
    // A disc at the canvas middle with radius 0.3 puts leaves in the brush's reach of the pointer
    // before every tick.
    for (const char* id : {"a", "b"}) tree(id).frame.leaf_circles = {{0.0f, 0.0f, 0.3f}};
    tick();
  }
  bool brushed(const char* id) { return tree(id).displayed.canopy_brush.has_value(); }
};

TEST_F(TickBrush, OnlyTheDraggedTreesLeavesReact) {
  tick_with_leaves();
  EXPECT_TRUE(brushed("a"));
  EXPECT_TRUE(brushed("b"));
  ActiveDrag drag;
  drag.session_id = "a";
  // While a drag runs, only the dragged tree is brushed.
  motion.active_drag = drag;
  tick_with_leaves();
  EXPECT_TRUE(brushed("a"));
  EXPECT_FALSE(brushed("b"));
}

TEST_F(TickBrush, ToolsAndTheInteractionGateSuppressTheBrush) {
  // The dryer blows at the nearer canvas centre: "b" (330, 180) rather than "a" (280, 180).
  tree("b").visible_origin = {150.0, 0.0};
  s().hair_dryer_session_id = "a";
  // The pointer lies 10 points from b's centre and 40 from a's, so b is the dryer's target.
  windows->set_mouse_location({320.0, 180.0});
  tick_with_leaves();
  EXPECT_TRUE(tree("b").displayed.point_wind);
  EXPECT_FALSE(brushed("b"));
  EXPECT_TRUE(brushed("a"));  // only the target's brush gives way
  s().hair_dryer_session_id.reset();

  s().watering_session_id = "a";
  tick_with_leaves();
  EXPECT_FALSE(brushed("a"));
  EXPECT_FALSE(brushed("b"));
  s().watering_session_id.reset();

  // With trees not interactable the brush stays off for every tree.
  s().state_store.preferences.interactable_trees = false;
  tick_with_leaves();
  EXPECT_FALSE(brushed("a"));
  EXPECT_FALSE(brushed("b"));
}

TEST_F(Tick, HoverOpensThePopupAndFadesThePanelWhenTreesAreNotInteractable) {
  s().state_store.preferences.show_conversation_status_on_hover = true;
  windows->set_mouse_location(trunk_of("a"));
  tick();
  EXPECT_EQ(s().hovered_session_id, "a");
  ASSERT_TRUE(tree("a").popup_until);
  EXPECT_EQ(*tree("a").popup_until,
            instant + bridge::popup::duration_from_seconds(s().tuning.popup.fade_duration_seconds));
  EXPECT_FALSE(tree("b").popup_until);
  // Hovering a tree while trees are interactable keeps the panel fully opaque.
  EXPECT_DOUBLE_EQ(s().panel_alpha, 1.0);

  s().state_store.preferences.interactable_trees = false;
  tick();
  EXPECT_FALSE(s().hovered_session_id);
  const double fade = s().tuning.interaction.top_fade_opacity;
  // The alpha eases 0.24 of the way towards the fade opacity each tick; a fade of 0.5 would give
  // 0.88 after one tick.
  const double faded = 1.0 + (fade - 1.0) * 0.24;
  EXPECT_DOUBLE_EQ(s().panel_alpha, faded);
  windows->set_mouse_location({-5000.0, -5000.0});
  tick();
  // Away from the trees it eases back 0.24 of the gap towards 1.
  EXPECT_DOUBLE_EQ(s().panel_alpha, faded + (1.0 - faded) * 0.24);
}

TEST_F(Tick, TheOverlayTakesTheMouseOnlyOverTreesAndWhileToolsRun) {
  const auto& panel = *windows->overlay(s().orchard->panel->id());
  tick();
  EXPECT_TRUE(panel.ignores_mouse);
  windows->set_mouse_location(trunk_of("a"));
  tick();
  EXPECT_FALSE(panel.ignores_mouse);
  windows->set_mouse_location({-5000.0, -5000.0});
  tick();
  EXPECT_TRUE(panel.ignores_mouse);
  s().watering_session_id = "a";
  tick();
  // A running watering tool takes the mouse even away from any tree.
  EXPECT_FALSE(panel.ignores_mouse);
}

TEST_F(Tick, DropsOutliveTheCanAndKeepTreesWatered) {
  s().watering_session_id = "a";
  // Drops start above the tree so they fall onto its shape.
  windows->set_mouse_location({trunk_of("a").x, 500.0});  // above the tree
  for (int i = 0; i < 10; ++i) tick();
  ASSERT_FALSE(steps.empty());
  EXPECT_TRUE(steps.back().stepped);
  EXPECT_GT(steps.back().live_drops, 0u);
  EXPECT_GT(steps.back().capsules, 0u);  // the trees' shapes are in the scene

  // The can stops: the drops still fall.
  s().watering_session_id.reset();
  tick();
  EXPECT_TRUE(steps.back().stepped);

  // A drop that touched "a" in its canvas keeps it watered.
  std::vector<std::string> contacts;
  hooks.on_watering_contact = [&](AppState&, const std::string& id) { contacts.push_back(id); };
  bridge::watering::WateringParticle drop;
  // Drops are in panel points; (280, 180) is the middle of a's canvas, with its origin at (100, 0)
  // and a 180-point offset.
  drop.position = {280.0f, 180.0f};  // panel points: the middle of a's canvas
  drop.radius = 2.0f;
  drop.expiry = 10.0f;
  drop.touched = 1;
  s().watering_particles.particles.push_back(drop);
  tick();
  EXPECT_EQ(contacts, std::vector<std::string>{"a"});
  ASSERT_TRUE(tree("a").watered_until);
  EXPECT_EQ(*tree("a").watered_until, instant + watering_hold_duration(s().tuning.interaction));
  EXPECT_FALSE(tree("b").watered_until);

  // The loop stops at 900 ticks, 30 simulated seconds, so a drop that never expires fails the
  // assertion instead of hanging the test.
  for (int i = 0; i < 900 && !s().watering_particles.particles.empty(); ++i) tick();
  ASSERT_TRUE(s().watering_particles.particles.empty());
  steps.clear();
  tick();
  ASSERT_EQ(steps.size(), 1u);
  // With no drops and no can the watering step reports that it did not step.
  EXPECT_FALSE(steps.back().stepped);
}

TEST_F(Tick, DrawsOneFrameAndKeepsTheStageProfile) {
  ASSERT_NE(renderer, nullptr);
  tick();
  tick();
  ASSERT_EQ(renderer->frames.size(), 2u);
  EXPECT_EQ(renderer->frames.back().scenes.size(), 2u);
  // The frame time is the sum of the two 1/30 s steps.
  EXPECT_FLOAT_EQ(renderer->frames.back().time, 2.0f / 30.0f);
  const OrchardTickProfile& profile = motion.tick_profile;
  EXPECT_EQ(profile.tick_count, 2u);
  EXPECT_EQ(profile.tree_count, 2u);
  EXPECT_EQ(profile.resolve_cached_frame.samples, 2u);
  EXPECT_EQ(profile.render.samples, 2u);
  EXPECT_GT(profile.resolve_cached_frame.last_ms, 0.0f);

  // The last conversation goes: one clear, then nothing.
  apply_snapshot(s(), make_snapshot({}));
  tick();
  tick();
  EXPECT_EQ(renderer->clears, 1);
  EXPECT_EQ(renderer->frames.size(), 2u);
}

TEST(StageProfile, MovingAverageStartsAtTheFirstSample) {
  OrchardStageProfile stage;
  stage.record(10.0f);
  // The first sample seeds the average instead of easing up from zero.
  EXPECT_EQ(stage.average_ms, 10.0f);
  stage.record(20.0f);
  // Later samples move the average 0.18 of the way: 10 + (20 − 10) × 0.18 = 11.8.
  EXPECT_FLOAT_EQ(stage.average_ms, 10.0f + 10.0f * 0.18f);
  EXPECT_EQ(stage.last_ms, 20.0f);
  EXPECT_EQ(stage.samples, 2u);
  stage.samples = std::numeric_limits<std::uint32_t>::max();
  stage.record(1.0f);
  // The sample count saturates at its maximum instead of wrapping to zero.
  EXPECT_EQ(stage.samples, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(Tick, TheCursorIsSetOnlyWhenItChanges) {
  std::vector<CursorKind> set;
  motion.set_cursor = [&](const CursorChoice& choice) { set.push_back(choice.kind); };
  tick();
  tick();
  windows->set_mouse_location(trunk_of("a"));
  tick();
  tick();
  windows->set_mouse_location({-5000.0, -5000.0});
  tick();
  // Repeated ticks over the same state set nothing, so three changes give three calls.
  EXPECT_EQ(
      set, (std::vector<CursorKind>{CursorKind::Arrow, CursorKind::ClosedHand, CursorKind::Arrow}));
  // A hovered tree with a tool chosen but not running still shows the hand.
  motion.pointer_tool = PointerTool::HairDryer;
  windows->set_mouse_location(trunk_of("a"));
  tick();
  EXPECT_EQ(set.back(), CursorKind::ClosedHand);
  // The dryer's cursor appears only once the tool runs on a session.
  s().hair_dryer_session_id = "a";
  tick();
  EXPECT_EQ(set.back(), CursorKind::HairDryer);
}

TEST_F(Tick, ANestedTickIsSkippedAndAnEmptySlotDoesNothing) {
  int ticks = 0;
  hooks.after_tick = [&](AppState&) { ++ticks; };
  // With no state in the slot the action returns without calling any hook.
  tick_action(motion, hooks);  // no state in the slot
  EXPECT_EQ(ticks, 0);
  AppStateSlot& slot = AppStateSlot::current();
  slot.install(std::move(state));
  // A tick started while the state is already borrowed is skipped, not run inside the outer one.
  with_app_state([&](AppState&) { tick_action(motion, hooks); });
  EXPECT_EQ(ticks, 0);
  tick_action(motion, hooks);
  EXPECT_EQ(ticks, 1);
  // The state is taken back so the fixture owns it again afterwards.
  state = slot.take();
}

}  // namespace
}  // namespace app::test
