// Frame planning of the composite renderer, without a GPU.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "render/composite.hpp"

namespace {

using namespace render::composite;
using bridge::wind_particles::WindInstance;
using domain::plant::CachedPlantFrame;
using domain::visual::VisualOrganismState;

// A frame with n branch raduvurors (the first one the pot body) and m leaf
// slots, every slot visible.
CachedPlantFrame make_frame(std::uint64_t fingerprint, std::size_t branches, std::size_t leaves) {
  CachedPlantFrame frame;
  frame.structure_fingerprint = fingerprint;
  // Branch 0 carries the pot body key with 0 in its second field, and each later branch i gets key
  // 100 + i with 1, so tests can tell the pot from wood.
  for (std::size_t i = 0; i < branches; ++i) {
    frame.branch_raduvurors.push_back(
        {i == 0 ? domain::plant::kPotBodyKey : 100 + i, static_cast<std::uint8_t>(i == 0 ? 0 : 1)});
    // Only the first state value varies, by 0.1 per branch. Later tests pick out a branch by that
    // value.
    frame.branch_states.push_back({0.1f * i, -0.5f, 0.2f, 0.4f, 0.01f, 0.5f});
  }
  for (std::size_t i = 0; i < leaves; ++i) {
    domain::plant::LeafRaduvuror leaf;
    leaf.size_width = 0.04f;
    leaf.size_length = 0.12f;
    // The modulo spreads leaves over branches. It divides by branches, so a frame with leaves
    // needs at least one branch.
    leaf.branch = static_cast<std::uint32_t>(i % branches);
    leaf.position = 0.5f;
    leaf.variation = 0.25f;
    leaf.flex = 1.0f;
    frame.leaf_raduvurors.push_back(leaf);
    domain::plant::LeafState state;
    state.unfurl = 1.0f;
    state.draw_depth = 0.03f;
    // Kinds cycle through 0, 1 and 2, so leaf 2 of any frame has kind 2.
    state.kind = static_cast<domain::plant::LeafKind>(i % 3);
    frame.leaf_states.push_back(state);
    // The draw order runs from the last leaf to the first: with 5 leaves it is 4, 3, 2, 1, 0.
    frame.leaf_draw_order.push_back(static_cast<std::uint32_t>(leaves - 1 - i));
  }
  return frame;
}

OrganismScene scene_of(const VisualOrganismState& visual, const CachedPlantFrame& frame,
                       std::uint64_t identity = 0) {
  OrganismScene scene;
  // The scene keeps the addresses of visual and frame, so both must outlive it.
  scene.visual = &visual;
  scene.frame = &frame;
  scene.identity = identity;
  // A 100 x 100 canvas at the origin; tests that care about placement overwrite it.
  scene.canvas_rect = {0.0f, 0.0f, 100.0f, 100.0f};
  return scene;
}

TEST(DepthRange, EachSceneOwnsASliceAndLaterScenesLieInFront) {
  // Scene i of n starts at (n - 1 - i) / n and spans 0.99 / n. With two scenes the second starts
  // at 0 and the first at 0.5, and each leaves a hundredth of its slice unused before the next
  // one.
  EXPECT_EQ(depth_range(0, 1), (std::array<float, 2>{0.0f, 0.99f}));
  EXPECT_EQ(depth_range(0, 2), (std::array<float, 2>{0.5f, 0.495f}));
  EXPECT_EQ(depth_range(1, 2), (std::array<float, 2>{0.0f, 0.495f}));
  // Scene 2 of 4 starts at (4 - 1 - 2) / 4 = 0.25 and spans 0.99 / 4 = 0.2475. These are compared
  // loosely because of float rounding.
  auto third = depth_range(2, 4);
  EXPECT_FLOAT_EQ(third[0], 0.25f);
  EXPECT_FLOAT_EQ(third[1], 0.2475f);
}

TEST(TreeGpuState, TransformPlacesTheCanvasInClipSpace) {
  VisualOrganismState visual;
  CachedPlantFrame frame;
  OrganismScene scene = scene_of(visual, frame);
  scene.canvas_rect = {100.0f, 50.0f, 200.0f, 100.0f};
  scene.scale = 0.5f;
  tuning::RenderTuning tuning;
  // Scale is canvas size over view size times the scene scale. The offset is the canvas centre in
  // clip space, with y running down in view points and up in clip space.
  CompositeTreeGpuState state = tree_gpu_state(scene, 0, 1, 400.0f, 200.0f, 0.0f, tuning, 0, 0);
  EXPECT_FLOAT_EQ(state.transform[0], 0.25f);  // 200 / 400 * 0.5
  EXPECT_FLOAT_EQ(state.transform[1], 0.25f);  // 100 / 200 * 0.5
  EXPECT_FLOAT_EQ(state.transform[2], 0.0f);   // the canvas centre x = 200 of 400
  EXPECT_FLOAT_EQ(state.transform[3], 0.0f);   // centre y = 100 of 200
  // Tree unit 1 / scale reaches the canvas edge: x = 300 points.
  float right = 2.0f * state.transform[0] + state.transform[2];
  EXPECT_FLOAT_EQ((right + 1.0f) / 2.0f * 400.0f, 300.0f);

  // A canvas of zero size still gives a positive scale of 0.0001 times the scene scale, and its
  // centre, the view's top-left corner, lands at (-1, 1).
  scene.canvas_rect = {0.0f, 0.0f, 0.0f, 0.0f};
  state = tree_gpu_state(scene, 0, 1, 400.0f, 200.0f, 0.0f, tuning, 0, 0);
  EXPECT_FLOAT_EQ(state.transform[0], 0.0001f * 0.5f);
  EXPECT_FLOAT_EQ(state.transform[2], -1.0f);
  EXPECT_FLOAT_EQ(state.transform[3], 1.0f);
}

TEST(TreeGpuState, RowsCarryTheVisualState) {
  VisualOrganismState visual;
  visual.accent = {0.1f, 0.2f, 0.3f, 0.9f};
  visual.glow = 0.6f;
  visual.sway = 1.5f;
  visual.pulse = -0.2f;
  visual.wilt = 0.4f;
  visual.drag_force = {0.06f, 0.0f};
  visual.ambient_wind = {0.3f, -0.1f};
  visual.ambient_wind_lee_bias = 1.7f;
  visual.working_wind_waves_per_group = 0.4f;
  visual.point_wind = domain::visual::PointWindSourceState{{0.1f, 0.2f}, {1.0f, 0.0f}, 2.0f, 0.1f,
                                                           0.5f,         40.0f,        3.0f};
  visual.canopy_brush =
      domain::visual::LeafDirectBrushState{{0.3f, 0.4f}, 0.05f, 0.2f, 0.02f, -1.0f, 120.0f, -2.0f};
  CachedPlantFrame frame;
  OrganismScene scene = scene_of(visual, frame);
  scene.opacity = 0.7f;
  tuning::RenderTuning tuning;
  tuning.working_wind_noise_magnitude = 0.0f;  // leaves the working wind unmodulated
  // After the scene come its index 1 of 3 scenes, the 100 x 100 view, time 2, the tuning, and two
  // numbers that reappear as interaction[2] and interaction[3].
  CompositeTreeGpuState state = tree_gpu_state(scene, 1, 3, 100.0f, 100.0f, 2.0f, tuning, 5, 2);

  // The accent's own alpha of 0.9 is replaced by the glow, 0.6.
  EXPECT_EQ(state.accent, (Row{0.1f, 0.2f, 0.3f, 0.6f}));
  // Sway 1.5 is clamped to 1 and pulse -0.2 to 0, while wilt 0.4 and the scene opacity 0.7 pass
  // through.
  EXPECT_EQ(state.activity, (Row{1.0f, 0.0f, 0.4f, 0.7f}));
  // Drag force and ambient wind sit side by side in one row, not summed.
  EXPECT_EQ(state.forces, (Row{0.06f, 0.0f, 0.3f, -0.1f}));
  EXPECT_EQ(state.point_a, (Row{0.1f, 0.2f, 1.0f, 0.0f}));
  // The point wind source's seventh value, 3.0, reaches neither row.
  EXPECT_EQ(state.point_b, (Row{2.0f, 0.1f, 0.5f, 40.0f}));
  // Only the canopy brush is set here, so both leaf point rows stay zero.
  EXPECT_EQ(state.leaf_point_a, Row{});
  EXPECT_EQ(state.leaf_point_b, Row{});
  EXPECT_EQ(state.leaf_brush, (Row{0.3f, 0.4f, 0.05f, 0.2f}));
  EXPECT_FLOAT_EQ(state.brush_aux[0], 0.02f);
  EXPECT_FLOAT_EQ(state.brush_aux[1], 0.0f);     // strength at least 0
  // The brush's 120 is held to 90 before its cosine is taken.
  EXPECT_NEAR(state.brush_aux[2], 0.0f, 1e-6f);  // cos(90 degrees), clamped
  EXPECT_FLOAT_EQ(state.brush_aux[3], 0.0f);     // blend seconds at least 0
  EXPECT_FLOAT_EQ(state.wind[0], 0.0f);          // working wind 0
  EXPECT_FLOAT_EQ(state.wind[1], 1.0f);          // waves at least 1
  EXPECT_FLOAT_EQ(state.wind[2], 1.1f);          // dragged faster than 0.05
  EXPECT_FLOAT_EQ(state.wind[3], 1.0f);          // lee bias clamped
  EXPECT_EQ(state.interaction, (Row{1.0f, 0.0f, 5.0f, 2.0f}));
  // Scene 1 of 3 starts at (3 - 1 - 1) / 3 and spans 0.99 / 3, the same slice depth_range gives.
  EXPECT_EQ(state.depth_range, (Row{1.0f / 3.0f, 1.0f / 3.0f * 0.99f, 0.0f, 0.0f}));
}

TEST(TreeGpuState, WorkingWindFollowsTheNoiseAndSpeedIgnoresSmallDrags) {
  VisualOrganismState visual;
  visual.working_wind = 0.5f;
  visual.drag_force = {0.05f, -0.05f};
  CachedPlantFrame frame;
  OrganismScene scene = scene_of(visual, frame);
  tuning::RenderTuning tuning;
  // A zero noise frequency leaves the working wind exactly at its 0.5, as a zero noise magnitude
  // left it at 0 in the previous test.
  tuning.working_wind_noise_frequency = 0.0f;
  CompositeTreeGpuState state = tree_gpu_state(scene, 0, 1, 100.0f, 100.0f, 3.0f, tuning, 0, 0);
  EXPECT_FLOAT_EQ(state.wind[0], 0.5f);
  // A drag of 0.05 on each axis leaves the speed factor at 1, even though its length is about
  // 0.071, while 0.06 on x alone gave 1.1 in the previous test.
  EXPECT_FLOAT_EQ(state.wind[2], 1.0f);
}

TEST(WindStreakInstance, FaintStreaksAreDroppedAndAlphaIsCapped) {
  WindInstance faint{{0.0f, 0.0f}, {1.0f, 0.0f}, 0.0005f, 0.0f, 0.2f};
  // An alpha of 0.0005 yields an empty optional, so no instance is drawn.
  EXPECT_FALSE(wind_streak_instance(faint, 0));
  WindInstance bright{{0.3f, -0.2f}, {1.0f, 0.0f}, 1.7f, 0.25f, 0.2f};
  auto gpu = wind_streak_instance(bright, 7);
  ASSERT_TRUE(gpu);
  // The colour is white, with alpha 1.7 capped at 1.
  EXPECT_EQ(gpu->color, (Row{1.0f, 1.0f, 1.0f, 1.0f}));
  // The instance's fourth value, 0.25, and the passed index 7 land in params[0] and params[2].
  EXPECT_EQ(gpu->params, (Row{0.25f, 1.0f, 7.0f, 0.0f}));
  // The last transform row carries the streak's position.
  EXPECT_EQ(gpu->transform[3], (Row{0.3f, -0.2f, 0.02f, 1.0f}));
}

TEST(WindStreakInstance, StreakLiesAlongItsVelocity) {
  // Still: unrotated along +x, and a short streak is drawn 0.04 long.
  auto still = wind_streak_instance({{0.0f, 0.0f}, {0.0f, 0.0f}, 1.0f, 0.0f, 0.01f}, 0);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->transform[0], (Row{0.04f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(still->transform[1], (Row{-0.0f, 0.04f, 0.0f, 0.0f}));
  EXPECT_EQ(still->transform[2], (Row{0.0f, 0.0f, 1.0f, 0.0f}));

  // Velocity (0, 2) points straight up. The first row becomes length times the unit direction, (0,
  // 0.2), and the second its perpendicular, (-0.2, 0): the still case turned by 90 degrees.
  auto upward = wind_streak_instance({{0.0f, 0.0f}, {0.0f, 2.0f}, 1.0f, 0.0f, 0.2f}, 0);
  ASSERT_TRUE(upward);
  EXPECT_NEAR(upward->transform[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(upward->transform[0][1], 0.2f, 1e-6f);
  EXPECT_NEAR(upward->transform[1][0], -0.2f, 1e-6f);
  EXPECT_NEAR(upward->transform[1][1], 0.0f, 1e-6f);
}

TEST(SceneUniforms, InitialBlockSelectsNoTree) {
  // This block is used before any tuning is applied. The value -1 means no tree is selected, and
  // the spring values are fixed defaults.
  SceneUniforms u = initial_scene_uniforms();
  EXPECT_EQ(u.selected_tree, -1.0f);
  EXPECT_EQ(u.time, 0.0f);
  EXPECT_EQ(u.daylight, 1.0f);
  EXPECT_EQ(u.debug_mode, 0.0f);
  EXPECT_EQ(u.leaf_sway_frequency, 3.3f);
  EXPECT_EQ(u.leaf_spring_position_stiffness, 64.0f);
  EXPECT_EQ(u.leaf_spring_position_damping, 14.0f);
  EXPECT_EQ(u.leaf_spring_angle_stiffness, 92.0f);
  EXPECT_EQ(u.leaf_spring_angle_damping, 18.0f);
}

TEST(SceneUniforms, DaylightAndSunFollowTheHour) {
  tuning::RenderTuning tuning;
  struct Case {
    float hour;
    float daylight;
    float sun_x_before_normalising;
  };
  // The cases fit daylight = (1 - cos(2 pi hour / 24)) / 2, so hour 3 gives (1 - 0.7071) / 2 =
  // 0.1464. Sun x is +1 before noon, 0 at noon and -1 after; then (x, daylight * 0.78 + 0.42) is
  // scaled to unit length.
  for (Case c : {Case{12.0f, 1.0f, 0.0f}, Case{0.0f, 0.0f, 1.0f}, Case{24.0f, 0.0f, -1.0f},
                 Case{6.0f, 0.5f, 1.0f}, Case{18.0f, 0.5f, -1.0f}, Case{3.0f, 0.1464466f, 1.0f}}) {
    // Time 1, no debug mode, no selected tree and a step of a sixtieth.
    SceneUniforms u = scene_uniforms(tuning, 1.0f, c.hour, false, std::nullopt, 1.0f / 60.0f);
    EXPECT_NEAR(u.daylight, c.daylight, 1e-6f) << c.hour;
    float sun_y = c.daylight * 0.78f + 0.42f;
    float length =
        std::sqrt(c.sun_x_before_normalising * c.sun_x_before_normalising + sun_y * sun_y);
    EXPECT_NEAR(u.sun_x, c.sun_x_before_normalising / length, 1e-6f) << c.hour;
    EXPECT_NEAR(u.sun_y, sun_y / length, 1e-6f) << c.hour;
  }
}

TEST(SceneUniforms, TuningValuesKeepTheirTableRangesAndCapsBecomeRadians) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  tuning::RenderTuning tuning;
  tuning.leaf_flutter_threshold = -1.0f;
  tuning.flower_flutter_threshold = kNaN;
  tuning.leaf_spring_angle_damping = -3.0f;
  tuning.leaf_spring_position_stiffness = kNaN;
  tuning.water_leaf_accumulation_scale = -0.5f;
  tuning.water_leaf_force_cap = std::numeric_limits<float>::infinity();
  tuning.fruit_radius = -0.1f;
  tuning.fruit_tilt_cap_degrees = 400.0f;
  tuning.leaf_tilt_cap_degrees = -5.0f;
  tuning.branch_curve = -2.0f;  // values without a range pass unchanged
  // Time 4, debug on, tree 2 selected and a step of 0.001, which is raised to 1/240.
  SceneUniforms u = scene_uniforms(tuning, 4.0f, 12.0f, true, 2, 0.001f);
  EXPECT_EQ(u.time, 4.0f);
  EXPECT_EQ(u.debug_mode, 1.0f);
  EXPECT_EQ(u.branch_curve, -2.0f);
  EXPECT_EQ(u.selected_tree, 2.0f);
  // The value -1 lies below the threshold's range and becomes its lower bound, 0.
  EXPECT_EQ(u.leaf_flutter_threshold, 0.0f);
  // A NaN from the file reaches the GPU as the range's lower bound.
  EXPECT_EQ(u.flower_flutter_threshold, 0.0f);
  EXPECT_EQ(u.leaf_spring_position_stiffness, 0.0f);
  EXPECT_EQ(u.time_step, 1.0f / 240.0f);
  EXPECT_EQ(u.leaf_spring_angle_damping, 0.0f);
  // 400 degrees is held to 180 before it is turned into radians.
  EXPECT_FLOAT_EQ(u.fruit_tilt_cap_radians, 180.0f * 0.017453292f);
  // The largest cap is at most the shaders' pi, so they need not clamp it again.
  EXPECT_LE(u.fruit_tilt_cap_radians, 3.14159265358979f);
  EXPECT_EQ(u.leaf_tilt_cap_radians, 0.0f);
  EXPECT_EQ(u.water_leaf_accumulation_scale, 0.0f);
  // An infinite force cap is passed on unchanged.
  EXPECT_EQ(u.water_leaf_force_cap, std::numeric_limits<float>::infinity());
  EXPECT_EQ(u.fruit_radius, 0.0f);
  // The accent is a fixed colour, not taken from the tuning set here.
  EXPECT_EQ(u.accent, (Row{0.28f, 0.96f, 0.78f, 1.0f}));
}

TEST(SelectedScene, FirstSelectedSceneWins) {
  VisualOrganismState visual;
  CachedPlantFrame frame;
  // These are copies of one scene with none selected; an empty optional means there is no
  // selection.
  std::vector<OrganismScene> scenes(3, scene_of(visual, frame));
  EXPECT_FALSE(selected_scene_index(scenes));
  scenes[1].selected = true;
  scenes[2].selected = true;
  // With scenes 1 and 2 both selected, the lower index is returned.
  EXPECT_EQ(selected_scene_index(scenes), 1u);
}

TEST(LayoutSignature, FollowsShapesNotIdentities) {
  VisualOrganismState visual;
  CachedPlantFrame a = make_frame(11, 3, 5);
  CachedPlantFrame b = make_frame(22, 4, 2);
  CachedPlantFrame a_twin = make_frame(11, 3, 5);
  std::vector<OrganismScene> ab{scene_of(visual, a, 1), scene_of(visual, b, 2)};
  std::vector<OrganismScene> ba{scene_of(visual, b, 2), scene_of(visual, a, 1)};
  std::vector<OrganismScene> ab_renamed{scene_of(visual, a, 9), scene_of(visual, b, 8)};
  std::vector<OrganismScene> twins{scene_of(visual, a, 1), scene_of(visual, a_twin, 2)};
  std::vector<OrganismScene> twins_swapped{scene_of(visual, a_twin, 2), scene_of(visual, a, 1)};
  // Order matters: the same two scenes in swapped positions fold to different values.
  EXPECT_NE(layout_signature(ab), layout_signature(ba));
  // Identities are left out, so renaming trees keeps the signature.
  EXPECT_EQ(layout_signature(ab), layout_signature(ab_renamed));
  // Frames with equal fingerprint and counts fold alike, so swapping them changes nothing.
  EXPECT_EQ(layout_signature(twins), layout_signature(twins_swapped));
  // With no scenes, the fold stays at its seed value.
  EXPECT_EQ(layout_signature({}), 0xcbf29ce484222325ULL);

  // The fold by hand for one scene.
  std::uint64_t expected = 0xcbf29ce484222325ULL;
  // Each scene folds in its fingerprint, branch count and leaf count. Each step xors the value in
  // and multiplies by a fixed constant, wrapping modulo 2^64.
  for (std::uint64_t value : {11ULL, 3ULL, 5ULL}) expected = (expected ^ value) * 0x100000001b3ULL;
  EXPECT_EQ(layout_signature(std::span(ab).first(1)), expected);
}

TEST(LeafSpringLayout, EntriesFollowScenesAndCountLeaves) {
  VisualOrganismState visual;
  CachedPlantFrame a = make_frame(11, 3, 5);
  CachedPlantFrame b = make_frame(22, 4, 2);
  std::vector<OrganismScene> scenes{scene_of(visual, a, 1), scene_of(visual, b, 2)};
  // Each entry holds identity, fingerprint, first leaf offset and leaf count. Offsets are a
  // running sum, so b starts after a's 5 leaves.
  EXPECT_THAT(leaf_spring_layout(scenes), testing::ElementsAre(LeafSpringLayoutEntry{1, 11, 0, 5},
                                                               LeafSpringLayoutEntry{2, 22, 5, 2}));
}

TEST(LeafSpringCopies, SpringsFollowTheirTreeByIdentity) {
  // Tree 1 holds leaves 0-4, tree 2 holds 5-6 and tree 3 holds 7-10. A copy reads as from offset,
  // to offset, count.
  std::vector<LeafSpringLayoutEntry> stored{{1, 11, 0, 5}, {2, 22, 5, 2}, {3, 33, 7, 4}};
  struct Case {
    const char* name;
    std::vector<LeafSpringLayoutEntry> fresh;
    std::vector<LeafSpringCopy> copies;
  };
  // A fresh entry gets a copy only when a stored one has the same identity, fingerprint and leaf
  // count. Unchanged positions such as {7, 7, 4} still appear, and unmatched trees get nothing.
  std::vector<Case> cases{
      {"swap", {{2, 22, 0, 2}, {1, 11, 2, 5}, {3, 33, 7, 4}}, {{5, 0, 2}, {0, 2, 5}, {7, 7, 4}}},
      {"leaf count change starts from rest",
       {{1, 11, 0, 6}, {2, 22, 6, 2}, {3, 33, 8, 4}},
       {{5, 6, 2}, {7, 8, 4}}},
      {"reshaped tree starts from rest", {{1, 12, 0, 5}, {2, 22, 5, 2}}, {{5, 5, 2}}},
      {"new tree in front", {{4, 44, 0, 3}, {1, 11, 3, 5}}, {{0, 3, 5}}},
      {"tree removed", {{1, 11, 0, 5}, {3, 33, 5, 4}}, {{0, 0, 5}, {7, 5, 4}}},
      {"tree without leaves copies nothing", {{5, 55, 0, 0}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leaf_spring_copies(stored, c.fresh), c.copies) << c.name;
  }
  // Two entries alike: the first stored one is taken.
  std::vector<LeafSpringLayoutEntry> pictures{{0, 11, 0, 5}, {0, 11, 5, 5}};
  EXPECT_EQ(leaf_spring_copies(pictures, std::vector<LeafSpringLayoutEntry>{{0, 11, 0, 5}}),
            (std::vector<LeafSpringCopy>{{0, 0, 5}}));
}

TEST(LeafSpringRemap, MovedTreesAreCopiedAndNewOnesRest) {
  // Unlike the copy list, moves here hold only trees whose offset changed. Rests hold offset and
  // count for fresh trees with leaves that nothing matched.
  std::vector<LeafSpringLayoutEntry> stored{{1, 11, 0, 5}, {2, 22, 5, 2}, {3, 33, 7, 4}};
  struct Case {
    const char* name;
    std::vector<LeafSpringLayoutEntry> fresh;
    LeafSpringRemap remap;
  };
  // In "the same tree twice", one stored entry feeds both fresh ones: the first stays where it was
  // and the second is copied from 0 to 5. A tree without leaves needs neither a move nor a rest.
  std::vector<Case> cases{
      {"nothing moved", stored, {}},
      {"swap", {{2, 22, 0, 2}, {1, 11, 2, 5}, {3, 33, 7, 4}}, {{{5, 0, 2}, {0, 2, 5}}, {}}},
      {"reshaped tree in place", {{1, 11, 0, 5}, {2, 23, 5, 2}, {3, 33, 7, 4}}, {{}, {{5, 2}}}},
      {"leaf count change shifts the trees after it",
       {{1, 11, 0, 6}, {2, 22, 6, 2}, {3, 33, 8, 4}},
       {{{5, 6, 2}, {7, 8, 4}}, {{0, 6}}}},
      {"new tree in front", {{4, 44, 0, 3}, {1, 11, 3, 5}}, {{{0, 3, 5}}, {{0, 3}}}},
      {"tree removed", {{1, 11, 0, 5}, {3, 33, 5, 4}}, {{{7, 5, 4}}, {}}},
      {"tree without leaves", {{5, 55, 0, 0}, {1, 11, 0, 5}}, {}},
      {"the same tree twice", {{1, 11, 0, 5}, {1, 11, 5, 5}}, {{{0, 5, 5}}, {}}},
  };
  for (const Case& c : cases) {
    LeafSpringRemap remap = leaf_spring_remap(stored, c.fresh);
    EXPECT_EQ(remap.moves, c.remap.moves) << c.name;
    EXPECT_EQ(remap.rests, c.remap.rests) << c.name;
  }
}

TEST(GrownCapacity, GrowsToPowersOfTwoAndNeverShrinks) {
  struct Case {
    std::uint64_t capacity;
    std::uint64_t count;
    std::uint64_t expected;
  };
  // The result is the smallest power of two at least count, never below the current capacity or 1.
  // So 4097 on 4096 gives 8192, 2 on 8 stays 8, and 0 on 0 gives 1.
  for (Case c :
       {Case{1, 3, 4}, Case{1, 0, 1}, Case{1, 1, 1}, Case{4096, 10, 4096}, Case{4096, 4097, 8192},
        Case{131072, 131073, 262144}, Case{4, 5, 8}, Case{8, 2, 8}, Case{0, 0, 1}}) {
    EXPECT_EQ(grown_capacity(c.capacity, c.count), c.expected) << c.capacity << " for " << c.count;
  }
}

TEST(FrameTimeStep, ClampedElapsedTimeOrASixtieth) {
  // The first frame and a clock that ran backwards both give a sixtieth of a second.
  EXPECT_FLOAT_EQ(frame_time_step(std::nullopt, 5.0f), 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(frame_time_step(5.0f, 4.0f), 1.0f / 60.0f);
  // An elapsed 0.2 s is cut to 1/24, while 0.001 s or no time at all is raised to 1/240; 0.02 s
  // lies between and passes.
  EXPECT_FLOAT_EQ(frame_time_step(5.0f, 5.2f), 1.0f / 24.0f);
  EXPECT_FLOAT_EQ(frame_time_step(5.0f, 5.001f), 1.0f / 240.0f);
  EXPECT_FLOAT_EQ(frame_time_step(5.0f, 5.0f), 1.0f / 240.0f);
  EXPECT_NEAR(frame_time_step(1.0f, 1.02f), 0.02f, 1e-6f);
}

TEST(FrameTimeStep, ASlowerFrameRateRaisesTheLimitWithinTheCeiling) {
  struct Case {
    float elapsed;
    float max_step;
    float expected;
  };
  const float nan = std::nanf("");
  // A limit below 1/24 is raised to 1/24, one above the ceiling is lowered to it, and a NaN limit
  // falls back to kMaxLeafSpringTimeStep.
  for (Case c : {
           // One frame of 15 a second passes whole under a raised limit.
           Case{1.0f / 15.0f, 0.1f, 1.0f / 15.0f},
           // A stall still ends at the limit.
           Case{3.0f, 0.1f, 0.1f},
           // Below the full rate's limit and above the ceiling: clamped to them.
           Case{1.0f / 15.0f, 0.01f, 1.0f / 24.0f},
           Case{3.0f, 5.0f, kLeafSpringTimeStepCeiling},
           Case{3.0f, nan, kMaxLeafSpringTimeStep},
           Case{1.0f / 15.0f, kMaxLeafSpringTimeStep, 1.0f / 24.0f},
       }) {
    // Times are animation seconds as floats: 10 s keeps about a microsecond.
    EXPECT_NEAR(frame_time_step(10.0f, 10.0f + c.elapsed, c.max_step), c.expected, 1e-5f)
        << c.elapsed << " under " << c.max_step;
  }
  // The first frame is a sixtieth whatever the limit.
  EXPECT_FLOAT_EQ(frame_time_step(std::nullopt, 5.0f, 0.1f), 1.0f / 60.0f);
}

TEST(LeafSpringWorkgroups, SixtyFourLeavesPerGroupAtLeastOne) {
  // The count is leaves / 64 rounded up, and at least 1: 7060 / 64 = 110.3 gives 111.
  EXPECT_EQ(leaf_spring_workgroups(0), 1u);
  EXPECT_EQ(leaf_spring_workgroups(5), 1u);
  EXPECT_EQ(leaf_spring_workgroups(64), 1u);
  EXPECT_EQ(leaf_spring_workgroups(65), 2u);
  EXPECT_EQ(leaf_spring_workgroups(7060), 111u);
}

TEST(BranchReachesNoPixel, OnlyQuadsBetweenPixelCentresOrOffTheTargetAreLeftOut) {
  // A 100-point canvas filling a 100-point view at scale 0.5 on 200 x 200
  // pixels: one tree unit is 50 pixels and (0, 0) lies on a pixel corner.
  const Row transform{0.5f, 0.5f, 0.0f, 0.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto branch = [](float x, float y, float length, float thickness) {
    // The rows hold base x, base y, angle 0.3 and length, then thickness.
    return BranchGpuState{{x, y, 0.3f, length}, {thickness, 0.5f, 0.0f, 0.0f}};
  };
  struct Case {
    const char* name;
    BranchGpuState branch;
    bool left_out;
  };
  // A base at 0.001 lies 0.05 pixels past the corner, 0.45 from the nearest centre. A base at 0.01
  // lies 0.5 pixels past, right on the centre at 100.5. At x = 3.5 the base is 175 pixels from the
  // middle, beyond the 200-pixel target.
  const std::vector<Case> cases{
      {"an ungrown branch between pixel centres", branch(0.001f, 0.001f, 0.0f, 0.0f), true},
      {"an ungrown branch on a pixel centre", branch(0.01f, -0.01f, 0.0f, 0.0f), false},
      // 0.06 pixels from a centre: beyond the quad, inside the margin.
      {"an ungrown branch near a pixel centre", branch(0.0112f, -0.01f, 0.0f, 0.0f), false},
      {"a grown branch", branch(0.001f, 0.001f, 0.4f, 0.01f), false},
      {"a branch beyond the right edge", branch(3.5f, 0.0f, 0.4f, 0.01f), true},
      {"a branch below the bottom edge", branch(0.0f, -3.5f, 0.4f, 0.01f), true},
      {"a branch reaching in from beyond the edge", branch(2.05f, 0.0f, 0.4f, 0.01f), false},
      {"a base that is not a number", branch(nan, 0.001f, 0.0f, 0.0f), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(branch_reaches_no_pixel(c.branch, transform, 200, 200), c.left_out) << c.name;
  }
}

TEST(PackScenes, RecordsRunOverAllTreesWithGlobalIndices) {
  VisualOrganismState visual;
  CachedPlantFrame a = make_frame(11, 3, 4);
  CachedPlantFrame b = make_frame(22, 2, 3);
  // Only a has wind and only b has water, so each list must be gathered across scenes.
  std::vector<WaterInfluenceParticle> water_b(2);
  water_b[0].position_radius = {0.1f, 0.2f, 0.03f, 1.0f};
  std::vector<WindInstance> wind_a{{{0.0f, 0.0f}, {1.0f, 0.0f}, 0.8f, 0.0f, 0.2f},
                                   {{0.0f, 0.0f}, {1.0f, 0.0f}, 0.0f, 0.0f, 0.2f}};
  std::vector<OrganismScene> scenes{scene_of(visual, a, 1), scene_of(visual, b, 2)};
  scenes[0].wind_instances = wind_a;
  scenes[1].water_particles = water_b;
  tuning::RenderTuning tuning;
  InstanceScratch scratch;
  // This is filled first to show that pack_scenes empties its outputs before packing.
  scratch.leaf_raduvurors.resize(99);  // stale contents are emptied

  // The false flag leaves both raduvuror lists empty; the call below with true fills them.
  pack_scenes(scenes, 100.0f, 100.0f, 200, 200, 0.0f, tuning, false, scratch);
  EXPECT_EQ(scratch.tree_states.size(), 2u);
  EXPECT_EQ(scratch.branch_states.size(), 5u);
  EXPECT_EQ(scratch.leaf_states.size(), 7u);
  EXPECT_TRUE(scratch.branch_raduvurors.empty());
  EXPECT_TRUE(scratch.leaf_raduvurors.empty());
  EXPECT_EQ(scratch.wind_instances.size(), 1u);  // the invisible streak is dropped
  EXPECT_EQ(scratch.water_particles.size(), 2u);
  EXPECT_EQ(scratch.water_particles[0].position_radius, water_b[0].position_radius);
  // Tree b, with two water particles, shows 2 in interaction[3], and a shows 0.
  EXPECT_EQ(scratch.tree_states[0].interaction[2], 0.0f);
  EXPECT_EQ(scratch.tree_states[0].interaction[3], 0.0f);
  EXPECT_EQ(scratch.tree_states[1].interaction[2], 0.0f);
  EXPECT_EQ(scratch.tree_states[1].interaction[3], 2.0f);
  // Draw order entries index the frame's leaf states: b's start after a's four.
  EXPECT_THAT(scratch.leaf_draw_order, testing::ElementsAre(3u, 2u, 1u, 0u, 6u, 5u, 4u));
  // Branch state 3 is b's first branch, since a's three come first, and its first value is 0 *
  // 0.1.
  EXPECT_EQ(scratch.branch_states[3].base_angle_length, (Row{0.0f, -0.5f, 0.2f, 0.4f}));
  EXPECT_EQ(scratch.branch_states[3].params, (Row{0.01f, 0.5f, 0.0f, 0.0f}));
  // Here b's third leaf shows kind 2, unfurl 1 and depth 0.03.
  EXPECT_EQ(scratch.leaf_states[6].params, (Row{2.0f, 1.0f, 0.03f, 0.0f}));  // b's fruit
  // Every branch is grown and on the target, so every one is drawn, in order.
  EXPECT_THAT(scratch.branch_draw_order, testing::ElementsAre(0u, 1u, 2u, 3u, 4u));

  pack_scenes(scenes, 100.0f, 100.0f, 200, 200, 0.0f, tuning, true, scratch);
  ASSERT_EQ(scratch.branch_raduvurors.size(), 5u);
  // The pot body row has zero params. Wood rows carry 3 first and the tree's index second, so b's
  // second branch at 4 shows 1.
  EXPECT_EQ(scratch.branch_raduvurors[0].params, (Row{0.0f, 0.0f, 0.0f, 0.0f}));  // ground line
  EXPECT_EQ(scratch.branch_raduvurors[1].params, (Row{3.0f, 0.0f, 0.0f, 0.0f}));  // wood
  EXPECT_EQ(scratch.branch_raduvurors[4].params, (Row{3.0f, 1.0f, 0.0f, 0.0f}));
  ASSERT_EQ(scratch.leaf_raduvurors.size(), 7u);
  // Branch indices of b's leaves count a's three branch raduvurors first.
  EXPECT_EQ(scratch.leaf_raduvurors[4].proto_a[3], 3.0f);
  EXPECT_EQ(scratch.leaf_raduvurors[5].proto_a[3], 4.0f);
  // These are the width, length, variation and flex set in make_frame.
  EXPECT_EQ(scratch.leaf_raduvurors[5].proto_b, (Row{0.04f, 0.12f, 0.25f, 1.0f}));
  EXPECT_EQ(scratch.leaf_raduvurors[5].params, (Row{1.0f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
