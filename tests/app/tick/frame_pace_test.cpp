#include "app/tick/frame_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
    s().hooks.create_overlay_renderer = [this](windowing::OverlayPanel&, double, double, double) {
      auto owned = std::make_unique<RecordingRenderer>();
      renderer = owned.get();
      return owned;
    };
    s().hooks.saved_orchard_viewer_exists = [this](const AppState&) { return viewer_open; };
    windows->set_mouse_location({-5000.0, -5000.0});
  }

  void tick() {
    instant += std::chrono::nanoseconds(1s) / 30;
    run_orchard_tick(s(), motion, hooks);
  }

  TickHooks hooks;
  RecordingRenderer* renderer = nullptr;
  bool viewer_open = false;
};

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
    s().hooks.saved_orchard_viewer_exists = [this](const AppState&) { return viewer_open; };
    motion = OrchardMotion{};
    viewer_open = false;
    c.set_up(s(), motion, viewer_open);
    EXPECT_EQ(frame_reason_name(frame_reason(s(), motion)), frame_reason_name(c.expected));
  }
}

TEST_F(FramePace, TheOrchardComesToRestOneTickAfterItsLastTreeGoes) {
  apply_snapshot(s(), make_snapshot({make_session("a", 5min)}));
  tick();
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->frames.size(), 1u);
  EXPECT_EQ(frame_reason(s(), motion), FrameReason::Trees);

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
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now), (FrameTimerPlan{false, false}));
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now + 1ms), (FrameTimerPlan{true, false}));

  // The redraw timer runs only while there is something to redraw.
  place_tree(s(), "a", {100.0, 0.0});
  s().orchard.emplace();
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now), (FrameTimerPlan{true, false}));
  s().watering_session_id = "a";
  EXPECT_EQ(plan_frame_timers(s(), motion, now, now), (FrameTimerPlan{true, true}));
}

}  // namespace
}  // namespace app::test
