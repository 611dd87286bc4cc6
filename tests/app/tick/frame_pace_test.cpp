/*
 * Covers how the tick picks its pace. frame_reason names the single reason the orchard needs
 * frames, and tick_pace turns that reason and the adapter kind into Frames, Ambient or Rest.
 * plan_frame_timers and awake_after_tick decide how long the full rate lingers, and tick_interval
 * and the time-step limits follow from the pace. The FramePace fixture runs real ticks over
 * MotionFixture's state, advances the clock a thirtieth of a second each time, and keeps a pointer
 * to the overlay renderer it creates so draws and clears can be counted.
 */
#include "app/tick/frame_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/motion_fixture.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/recording_renderer.hpp"
#include "app/tick/tick.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;

class FramePace : public ::testing::Test, public MotionFixture {
 protected:
  FramePace() {
    // The factory hands ownership to its caller and keeps only a raw pointer, so renderer stays
    // null until a tick creates the overlay.
    s().hooks.create_overlay_renderer = [this](windowing::OverlayPanel&, double, double, double) {
      auto owned = std::make_unique<RecordingRenderer>();
      renderer = owned.get();
      return owned;
    };
    // Whether the saved-orchard viewer exists is read from viewer_open at call time, so a case can
    // flip it after the hook is installed.
    s().hooks.saved_orchard_viewer_exists = [this](const AppState&) { return viewer_open; };
    // The pointer is parked far off screen so no tree is hovered by accident.
    windows->set_mouse_location({-5000.0, -5000.0});
  }

  void tick() {
    // The clock advances by 1s/30 before each tick, matching the 30-tick-per-second loops below.
    instant += std::chrono::nanoseconds(1s) / 30;
    run_orchard_tick(s(), motion, hooks);
  }

  TickHooks hooks;
  RecordingRenderer* renderer = nullptr;
  bool viewer_open = false;
};

// Each case sets up fresh state and expects one reason. Where several apply, the table fixes which
// wins: hover beats growth, and growth beats another tree's popup.
TEST_F(FramePace, EachThingThatMovesOrMayMoveKeepsTheFrameRate) {
  struct Case {
    std::string name;
    std::function<void(AppState&, OrchardMotion&, bool& viewer_open)> set_up;
    FrameReason expected;
  };
  const bridge::watering::WateringParticle drop{};
  const std::vector<Case> cases = {
      {"nothing", [](AppState&, OrchardMotion&, bool&) {}, FrameReason::None},
      {"a desktop tree",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0});
       },
       FrameReason::Trees},
      {"a saved tree",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "__saved-orchard-x__", {100.0, 0.0});
       },
       FrameReason::Trees},
      // A tree that only sways keeps the overlay in: that is the trees' reason.
      {"a tree on the overlay that is in",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0});
         s.orchard.emplace();
         s.orchard->ordered_in = true;
         s.orchard->drawn = true;
       },
       FrameReason::Trees},
      {"the pointer brushing a tree's leaves",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).displayed.canopy_brush =
             domain::visual::LeafDirectBrushState{};
       },
       FrameReason::CanopyBrush},
      {"a tree still watered",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).watered_until = Instant{} + 1h;
       },
       FrameReason::TreeWatered},
      {"a tree swinging back from a push",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).push_offset = {0.0f, 0.01f};
       },
       FrameReason::TreePushed},
      {"a tree kicked by a blocked event",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).push_velocity = {-0.5f, 0.0f};
       },
       FrameReason::TreePushed},
      {"a push spring at rest within its gap",
       [](AppState& s, OrchardMotion&, bool&) {
         OrchardTreeRecord& a = place_tree(s, "a", {100.0, 0.0});
         a.push_offset = {kPushSpringRestGap, -kPushSpringRestGap};
         a.push_velocity = {-kPushSpringRestGap, kPushSpringRestGap};
       },
       FrameReason::Trees},
      {"a push spring that is not a number",
       [](AppState& s, OrchardMotion&, bool&) {
         // A NaN velocity never reads as at rest, so the tree keeps asking for frames.
         place_tree(s, "a", {100.0, 0.0}).push_velocity = {std::nanf(""), 0.0f};
       },
       FrameReason::TreePushed},
      {"a tree growing toward a new state",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).target.growth = 0.5f;
       },
       FrameReason::TreeChanging},
      {"a tree's popup showing or fading",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).popup_visible = true;
       },
       FrameReason::PopupShown},
      // The reason a user caused comes before the one a tree shows.
      {"a hovered tree that also grows",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0}).target.growth = 0.5f;
         s.hovered_session_id = "a";
       },
       FrameReason::Hover},
      {"a second tree that changes beside one at rest",
       [](AppState& s, OrchardMotion&, bool&) {
         place_tree(s, "a", {100.0, 0.0});
         place_tree(s, "b", {600.0, 0.0}).popup_visible = true;
         // Tree b's popup and tree c's bloom target both apply; the changing tree is the one
         // reported.
         place_tree(s, "c", {900.0, 0.0}).target.bloom = 1.0f;
       },
       FrameReason::TreeChanging},
      {"the watering can", [](AppState& s, OrchardMotion&, bool&) { s.watering_session_id = "a"; },
       FrameReason::PointerTool},
      {"the hair dryer", [](AppState& s, OrchardMotion&, bool&) { s.hair_dryer_session_id = "a"; },
       FrameReason::PointerTool},
      {"a drag", [](AppState&, OrchardMotion& m, bool&) { m.active_drag = ActiveDrag{"a"}; },
       FrameReason::Drag},
      {"drops still falling",
       [&drop](AppState& s, OrchardMotion&, bool&) {
         s.watering_particles.particles.push_back(drop);
       },
       FrameReason::WateringDrops},
      {"a hovered tree", [](AppState& s, OrchardMotion&, bool&) { s.hovered_session_id = "a"; },
       FrameReason::Hover},
      {"trees hidden for a screenshot",
       [](AppState& s, OrchardMotion&, bool&) { s.trees_hidden_for_screenshot = true; },
       FrameReason::ScreenshotHidden},
      {"an overlay still ordered in",
       [](AppState& s, OrchardMotion&, bool&) {
         s.orchard.emplace();
         s.orchard->ordered_in = true;
       },
       FrameReason::OverlayShown},
      {"an overlay out that still shows a frame",
       [](AppState& s, OrchardMotion&, bool&) {
         s.orchard.emplace();
         s.orchard->ordered_in = false;
         s.orchard->drawn = true;
       },
       FrameReason::OverlayShown},
      {"an overlay out and cleared",
       [](AppState& s, OrchardMotion&, bool&) {
         // With the overlay out and nothing drawn, nothing remains to show.
         s.orchard.emplace();
         s.orchard->ordered_in = false;
       },
       FrameReason::None},
      {"the panel fading back", [](AppState& s, OrchardMotion&, bool&) { s.panel_alpha = 0.5; },
       FrameReason::PanelFade},
      {"the panel's alpha a hair under opaque",
       [](AppState& s, OrchardMotion&, bool&) { s.panel_alpha = 1.0 - 1.0 / 2048.0; },
       FrameReason::None},
      {"the panel's alpha not a number",
       [](AppState& s, OrchardMotion&, bool&) { s.panel_alpha = std::nan(""); },
       FrameReason::PanelFade},
      {"the orchard window open", [](AppState&, OrchardMotion&, bool& open) { open = true; },
       FrameReason::SavedOrchardWindow},
      {"debug mode", [](AppState& s, OrchardMotion&, bool&) { s.debug_mode = true; },
       FrameReason::DebugMode},
      {"the click-target overlay",
       [](AppState& s, OrchardMotion&, bool&) {
         s.orchard.emplace();
         s.orchard->ordered_in = false;
         s.state_store.preferences.debug_click_target_overlay = true;
       },
       FrameReason::DecorationRedraw},
      // Only a tool at work counts: the tool merely chosen does not.
      {"a tool chosen but not in use",
       [](AppState&, OrchardMotion& m, bool&) { m.pointer_tool = PointerTool::HairDryer; },
       FrameReason::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // After reset() the viewer hook is installed again, and motion and viewer_open are cleared, so
    // no case leaks into the next.
    s().hooks.saved_orchard_viewer_exists = [this](const AppState&) { return viewer_open; };
    motion = OrchardMotion{};
    viewer_open = false;
    c.set_up(s(), motion, viewer_open);
    // Names are compared so a failure prints readable reasons rather than numbers.
    EXPECT_EQ(frame_reason_name(frame_reason(s(), motion)), frame_reason_name(c.expected));
  }
}

TEST_F(FramePace, TheOrchardComesToRestOneTickAfterItsLastTreeGoes) {
  // One session yields one tree, so the first tick creates the overlay and draws a frame.
  apply_snapshot(s(), make_snapshot({make_session("a", 5min)}));
  tick();
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->frames.size(), 1u);
  // A new tree still grows into its look.
  EXPECT_EQ(frame_reason(s(), motion), FrameReason::TreeChanging);

  // An empty snapshot removes the tree, but the surface keeps its last frame until a tick clears
  // it.
  apply_snapshot(s(), make_snapshot({}));
  // Before the tick that clears the surface the overlay still shows a frame.
  EXPECT_EQ(frame_reason(s(), motion), FrameReason::OverlayShown);
  tick();
  EXPECT_EQ(renderer->clears, 1);
  EXPECT_EQ(frame_reason(s(), motion), FrameReason::None);
}

TEST_F(FramePace, AFadingPanelSettlesUnderTheTickAndThenRests) {
  s().panel_alpha = 0.2;
  int ticks = 0;
  // The 1000-tick cap stops the loop should the fade never settle.
  while (frame_reason(s(), motion) == FrameReason::PanelFade && ticks < 1000) {
    tick();
    ++ticks;
  }
  EXPECT_EQ(frame_reason(s(), motion), FrameReason::None);
  // 0.8 × 0.76^n ≤ 1/1024 from n = 25 on.
  EXPECT_EQ(ticks, 25);
}

TEST_F(FramePace, AWakeKeepsFramesUntilItsDeadlineAndDropsRedrawOnlyWhileTheyShow) {
  const Instant now = instant;
  // A deadline equal to now means rest; one even a millisecond later keeps frames and is returned
  // unchanged.
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now), (FrameTimerPlan{TickPace::Rest, false, now}));
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now + 1ms),
            (FrameTimerPlan{TickPace::Frames, false, now + 1ms}));

  // The redraw timer runs only while there is something to redraw.
  place_tree(s(), "a", {100.0, 0.0});
  s().orchard.emplace();
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now),
            (FrameTimerPlan{TickPace::Frames, false, now}));
  s().watering_session_id = "a";
  // Only with the watering tool at work does the redraw flag turn on; a tree on the overlay alone
  // leaves it off.
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now),
            (FrameTimerPlan{TickPace::Frames, true, now}));
}

TEST_F(FramePace, OnACpuAdapterSwayingTreesTakeTheAmbientPaceAndAChangeLingersAtFullRate) {
  const Instant now = instant;
  OrchardTreeRecord& a = place_tree(s(), "a", {100.0, 0.0});
  s().orchard.emplace();
  s().orchard->ordered_in = true;
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now, AdapterKind::Cpu),
            (FrameTimerPlan{TickPace::Ambient, false, now}));
  // A GPU draws the same trees at the full rate and lingers no longer.
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now, AdapterKind::Gpu),
            (FrameTimerPlan{TickPace::Frames, false, now}));

  // The popup shows: full rate, and for kWakeLinger after it has gone, while
  // leaves and branches swing back.
  a.popup_visible = true;
  const FrameTimerPlan shown = plan_frame_timers(s(), motion, now, now, AdapterKind::Cpu);
  EXPECT_EQ(shown, (FrameTimerPlan{TickPace::Frames, false, now + kWakeLinger}));
  a.popup_visible = false;
  EXPECT_EQ(plan_frame_timers(s(), motion, now + 999ms, shown.awake_until, AdapterKind::Cpu).pace,
            TickPace::Frames);
  EXPECT_EQ(
      plan_frame_timers(s(), motion, now + kWakeLinger, shown.awake_until, AdapterKind::Cpu).pace,
      TickPace::Ambient);
  // A later deadline is never pulled in.
  a.popup_visible = true;
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now + 1h, AdapterKind::Cpu).awake_until, now + 1h);
}

TEST_F(FramePace, AGrowingTreeComesToTheAmbientPaceOnceItHasSettled) {
  // A new tree starts away from its look and grows toward it.
  apply_snapshot(s(), make_snapshot({make_session("a", 5min)}));
  int ticks = 0;
  // The loop runs until only the trees' reason is left, capped at a minute of 30 ticks per second.
  while (frame_reason(s(), motion) != FrameReason::Trees && ticks < 30 * 60) {
    tick();
    ++ticks;
  }
  EXPECT_EQ(frame_reason(s(), motion), FrameReason::Trees);
  // Growth eases at 0.9 per second: it takes seconds, not minutes.
  EXPECT_GT(ticks, 30);
  EXPECT_LT(ticks, 30 * 30);
  // Once settled, a CPU adapter drops to the ambient pace.
  EXPECT_EQ(tick_pace(AdapterKind::Cpu, frame_reason(s(), motion), false), TickPace::Ambient);
}

// The rate rule: every adapter kind against every reason.
TEST(TickPaceRule, AdapterKindAgainstEveryReason) {
  struct Case {
    FrameReason reason;
    TickPace gpu;
    TickPace cpu;
  };
  constexpr TickPace F = TickPace::Frames;
  const std::vector<Case> cases = {
      {FrameReason::None, TickPace::Rest, TickPace::Rest},
      {FrameReason::PointerTool, F, F},
      {FrameReason::Drag, F, F},
      {FrameReason::WateringDrops, F, F},
      {FrameReason::Hover, F, F},
      {FrameReason::CanopyBrush, F, F},
      {FrameReason::TreeWatered, F, F},
      {FrameReason::TreePushed, F, F},
      {FrameReason::TreeChanging, F, F},
      {FrameReason::PopupShown, F, F},
      {FrameReason::ScreenshotHidden, F, F},
      {FrameReason::PanelFade, F, F},
      {FrameReason::SavedOrchardWindow, F, F},
      {FrameReason::DebugMode, F, F},
      {FrameReason::DecorationRedraw, F, F},
      {FrameReason::Trees, F, TickPace::Ambient},
      {FrameReason::OverlayShown, F, F},
  };
  // Every reason is in the table once.
  std::set<std::string_view> names;
  for (const Case& c : cases) names.insert(frame_reason_name(c.reason));
  EXPECT_EQ(names.size(), cases.size());
  EXPECT_EQ(names.count("unknown"), 0u);
  // OverlayShown is the last enumerator, so with values counted from zero the table has one row
  // per reason.
  EXPECT_EQ(static_cast<std::size_t>(FrameReason::OverlayShown) + 1, cases.size());

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(frame_reason_name(c.reason)));
    EXPECT_EQ(tick_pace(AdapterKind::Gpu, c.reason, false), c.gpu);
    EXPECT_EQ(tick_pace(AdapterKind::Cpu, c.reason, false), c.cpu);
    // An input event or an action lingering: the full rate everywhere.
    EXPECT_EQ(tick_pace(AdapterKind::Gpu, c.reason, true), F);
    EXPECT_EQ(tick_pace(AdapterKind::Cpu, c.reason, true), F);
    // Only a full-rate reason on a CPU adapter keeps the tick awake after it.
    const Instant now = Instant{} + 1h;
    EXPECT_EQ(awake_after_tick(AdapterKind::Gpu, c.reason, now, now), now);
    // With a CPU adapter, a full-rate reason moves the deadline kWakeLinger past now; Rest and
    // Ambient leave it at now.
    EXPECT_EQ(awake_after_tick(AdapterKind::Cpu, c.reason, now, now),
              c.cpu == F ? now + kWakeLinger : now);
  }
}

TEST(TickPaceRule, IntervalsAndTimeStepsOfEachPace) {
  using std::chrono::milliseconds;
  struct Case {
    TickPace pace;
    milliseconds frame;
    milliseconds interval;
    float max_dt;
    std::optional<float> renderer_limit;
  };
  // Frames ticks at the frame interval, Ambient at twice it (33 ms becomes 66), and Rest at 250 ms
  // unless the frame is longer. Only Ambient also caps the renderer's step.
  const std::vector<Case> cases = {
      {TickPace::Frames, milliseconds(33), milliseconds(33), 0.05f, std::nullopt},
      {TickPace::Ambient, milliseconds(33), milliseconds(66), 0.1f, 0.1f},
      {TickPace::Rest, milliseconds(33), milliseconds(250), 0.05f, std::nullopt},
      // A frame slower than the rest tick (a scripted run) never speeds up at rest.
      {TickPace::Rest, milliseconds(400), milliseconds(400), 0.05f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tick_pace_name(c.pace)));
    EXPECT_EQ(tick_interval(c.pace, c.frame), c.interval);
    EXPECT_EQ(max_frame_dt(c.pace), c.max_dt);
    EXPECT_EQ(renderer_time_step_limit(c.pace), c.renderer_limit);
  }
  // The ambient step holds a whole ambient interval with room for a late tick.
  EXPECT_GT(kMaxAmbientFrameDt, 2.0f / 30.0f * 1.4f);
}

}  // namespace
}  // namespace app::test
