/*
 * Tests for the cached plant frame resolver. Each case builds one or more Tree helpers that own a
 * structure resolver, a cached frame and bend springs. It drives
 * resolve_cached_frame_core_profiled through them with a chosen visual state, tracking flags, time
 * and optional spring step. Results are checked in three ways: against values recomputed here from
 * the skeleton and tuning, against a fresh twin resolved from the same inputs, or against pinned
 * hashes. Calls on one Tree build on each other, since the frame's counters and lists and the
 * springs carry over from one resolve to the next, so the order of calls inside a test matters.
 */
#include "domain/plant/frame.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace domain::plant;
using domain::visual::PointWindSourceState;
using domain::visual::VisualOrganismState;

// As used below, the first flag asks for collision shapes (branch_capsules, leaf_circles) and the
// second for canopy bounds. With neither set, the call is untracked: generation stays put and
// pending_change is set instead.
constexpr PlantResolveFlags kUntracked{false, false};
constexpr PlantResolveFlags kBounds{false, true};
constexpr PlantResolveFlags kShapes{true, false};
constexpr PlantResolveFlags kBoth{true, true};

// The seed is fixed from the session id, so every helper call yields the same plant. 140 leaves,
// 6.5 flowers and 3 fruits give the 150 visible slots expected later; tree_levels defaults to 5.3.
VisualOrganismState sample_visual(float tree_levels = 5.3f) {
  VisualOrganismState visual;
  visual.seed = domain::visual::visual_seed_for_session_id("session-a");
  visual.tree_levels = tree_levels;
  visual.growth = 0.65f;
  visual.sway = 0.5f;
  visual.leaf_count = 140.0f;
  visual.flower_count = 6.5f;
  visual.fruit_count = 3.0f;
  return visual;
}

// A tree-sized plant with its own resolver, frame and springs.
struct Tree {
  // Caches the plant structure between calls; its skeleton_hits and skeleton_misses counters are
  // checked later.
  PlantStructureResolver resolver;
  // Survives across calls, so generation counters, fingerprints and list sizes reflect every
  // earlier resolve on this Tree.
  CachedPlantFrame frame;
  // Per-branch bend and bend_velocity; they are stepped only on calls that pass spring_dt.
  BranchBendSpringState springs;

  // Returns the per-stage timing profile, so tests can see which stages ran. The tuning defaults
  // to a built-in RenderTuning unless a test passes its own.
  PlantResolveProfile resolve(const VisualOrganismState& visual, PlantResolveFlags flags,
                              float time, std::optional<float> spring_dt = std::nullopt,
                              const tuning::RenderTuning& tuning = tuning::RenderTuning{}) {
    std::optional<BendSprings> bend;
    // Without a step no BendSprings is passed, so the spring vectors are left as they are.
    if (spring_dt) bend.emplace(BendSprings{springs, *spring_dt});
    return resolve_cached_frame_core_profiled(visual, tuning, resolver, flags, frame, bend, time);
  }
};

// Smoothstep, 3x² − 2x³. For example x = 0.3 gives 0.09 × 2.4 = 0.216, the partial growth factor
// used for depth-5 branches below.
float smooth(float x) { return x * x * (3.0f - 2.0f * x); }

// The hair dryer one canvas unit to the left of the tree, blowing right.
PointWindSourceState hair_dryer() {
  // In the field order used by the shell test below: origin (−1, 0), direction (1, 0), magnitude
  // 0.9, min and max reach 0.17 and 1.44, and a 42-degree cone.
  return PointWindSourceState{{-1.0f, 0.0f}, {1.0f, 0.0f}, 0.9f, 0.17f, 1.44f, 42.0f, 1.0f};
}

// A tracked call only bumps generation when its output differs from the last tracked result.
// Repeating identical inputs must leave the counter at 1.
TEST(PlantFrame, SameInputsTrackedTwiceLeaveTheGenerationAlone) {
  Tree tree;
  const VisualOrganismState visual = sample_visual();
  // First tracked call: the generation moves 0 → 1 and a nonzero structure fingerprint is
  // recorded.
  tree.resolve(visual, kBounds, 1.25f);
  EXPECT_EQ(tree.frame.generation, 1u);
  EXPECT_NE(tree.frame.structure_fingerprint, 0u);
  EXPECT_EQ(tree.frame.bounds_generation, 1u);
  tree.resolve(visual, kBounds, 1.25f);
  EXPECT_EQ(tree.frame.generation, 1u);
  EXPECT_FALSE(tree.frame.pending_change);

  // Time moves the branches enough to count as a change.
  tree.resolve(visual, kBounds, 2.0f);
  EXPECT_EQ(tree.frame.generation, 2u);
  EXPECT_EQ(tree.frame.bounds_generation, 2u);
}

// An untracked call records its change in pending_change and builds no shapes or bounds. The next
// tracked call consumes the pending change into generation 1.
TEST(PlantFrame, UntrackedResolutionLeavesAChangeForTheNextTrackedOne) {
  Tree tree;
  const VisualOrganismState visual = sample_visual();
  tree.resolve(visual, kUntracked, 0.0f);
  EXPECT_EQ(tree.frame.generation, 0u);
  EXPECT_TRUE(tree.frame.pending_change);
  EXPECT_EQ(tree.frame.shapes_generation, 0u);
  EXPECT_EQ(tree.frame.bounds_generation, 0u);
  EXPECT_TRUE(tree.frame.branch_capsules.empty());

  tree.resolve(visual, kBoth, 0.0f);
  EXPECT_EQ(tree.frame.generation, 1u);
  EXPECT_FALSE(tree.frame.pending_change);
  EXPECT_EQ(tree.frame.shapes_generation, 1u);
  EXPECT_EQ(tree.frame.bounds_generation, 1u);
  tree.resolve(visual, kBoth, 0.0f);
  EXPECT_EQ(tree.frame.generation, 1u);
}

// With tree_levels 3.8, depths up to 4 are fully grown, depth 5 is partly grown and deeper
// branches are collapsed to zero length and thickness.
TEST(PlantFrame, TreeLevelsShowBranchesDepthByDepth) {
  Tree tree;
  VisualOrganismState visual = sample_visual(3.8f);
  tree.resolve(visual, kUntracked, 0.0f);
  const auto& branches = tree.resolver.structure()->skeleton.branches;
  const auto& frames = tree.frame.branch_frames;
  ASSERT_EQ(frames.size(), kBranchCount);
  // Growth 0.65 gives g = 0.26 + 0.6 = 0.86.
  const float g = 0.4f * visual.growth + 0.6f;
  EXPECT_EQ(frames[0].length, g * branches[0].length);
  EXPECT_EQ(frames[0].thickness, g * branches[0].thickness);
  for (std::size_t i = 1; i < kBranchCount; ++i) {
    const PlantBranch& branch = branches[i];
    const BranchFrame& parent = frames[*branch.parent];
    // The parent's frame length already carries g, so g compounds once per depth. Thickness, by
    // contrast, only follows the parent's thickness times the taper.
    const float full = g * (parent.length * branch.length_scale);
    if (branch.depth <= 4) {
      EXPECT_EQ(frames[i].length, full) << i;
      EXPECT_EQ(frames[i].thickness, parent.thickness * branch.taper) << i;
    } else if (branch.depth == 5) {
      // Depth 5 starts at level 3.5 and is full at 4.5. At 3.8 it is 0.3 of the way, so its length
      // is smooth(0.3) = 0.216 of full.
      EXPECT_NEAR(frames[i].length, full * 0.216f, 1e-7f) << i;
    } else {
      EXPECT_EQ(frames[i].length, 0.0f) << i;
      EXPECT_EQ(frames[i].thickness, 0.0f) << i;
    }
  }
  // A branch starts to grow at level d - 1.5 and is full from d - 0.5.
  EXPECT_NEAR(smooth(0.3f), 0.216f, 1e-7f);
}

// Angle 0 points along +y, and a positive angle leans the tip toward −x. A child's base sits at
// the attach fraction along its parent.
TEST(PlantFrame, ChildrenStartOnTheirParentAndLeanWithIt) {
  Tree tree;
  const VisualOrganismState visual = sample_visual();
  tree.resolve(visual, kUntracked, 0.7f);
  const auto& branches = tree.resolver.structure()->skeleton.branches;
  const auto& frames = tree.frame.branch_frames;
  // The trunk is rooted at x = 0 on the pot centre line from tuning.
  EXPECT_EQ(frames[0].base_x, 0.0f);
  EXPECT_EQ(frames[0].base_y, tuning::RenderTuning{}.pot_center_y);
  for (std::size_t i = 1; i < kBranchCount; ++i) {
    const BranchFrame& parent = frames[*branches[i].parent];
    const float along = parent.length * branches[i].attach;
    EXPECT_NEAR(frames[i].base_x, parent.base_x - std::sin(parent.angle) * along, 1e-5f) << i;
    EXPECT_NEAR(frames[i].base_y, parent.base_y + std::cos(parent.angle) * along, 1e-5f) << i;
    // No force: the angle is the parent's plus the branch's own plus a small sway.
    EXPECT_NEAR(frames[i].angle, parent.angle + branches[i].angle, 0.15f * 0.625f * 0.55f + 1e-5f);
  }
}

// Springs hold per-branch bends driven only by forces. The test checks exact zeros, not
// near-zeros, both before any force and after release.
TEST(PlantFrame, NoForceMeansNoBendAndAReleasedBendSettlesExactlyAtZero) {
  Tree tree;
  VisualOrganismState visual = sample_visual();
  const float dt = 1.0f / 30.0f;
  tree.resolve(visual, kUntracked, 0.0f, dt);
  // The spring vectors are sized to the branch count on the very first stepped call.
  ASSERT_EQ(tree.springs.bend.size(), kBranchCount);
  for (float bend : tree.springs.bend) EXPECT_EQ(bend, 0.0f);

  // The hair dryer holds the branches bent.
  visual.point_wind = hair_dryer();
  float time = 0.0f;
  // Ten steps of 1/30 s under a constant blow.
  for (int i = 0; i < 10; ++i) tree.resolve(visual, kUntracked, time += dt, dt);
  const std::size_t bent = static_cast<std::size_t>(std::count_if(
      tree.springs.bend.begin(), tree.springs.bend.end(), [](float b) { return b != 0.0f; }));
  EXPECT_GT(bent, 100u);
  EXPECT_EQ(tree.springs.bend[0], 0.0f);  // the trunk never bends
  // While the force is held, every velocity must be exactly 0, so a held bend carries no motion
  // into the next step.
  for (float velocity : tree.springs.bend_velocity) EXPECT_EQ(velocity, 0.0f);

  // Released, every bend springs back and lands on exactly 0.
  visual.point_wind.reset();
  // The first step after release must start motion, so the bends are springing back rather than
  // jumping to zero.
  tree.resolve(visual, kUntracked, time += dt, dt);
  bool moving = false;
  for (float velocity : tree.springs.bend_velocity) moving = moving || velocity != 0.0f;
  EXPECT_TRUE(moving);
  // 300 steps, ten seconds at 1/30 s, by which every bend and velocity must have snapped to
  // exactly 0.
  for (int i = 0; i < 300; ++i) tree.resolve(visual, kUntracked, time += dt, dt);
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    EXPECT_EQ(tree.springs.bend[i], 0.0f) << i;
    EXPECT_EQ(tree.springs.bend_velocity[i], 0.0f) << i;
  }
}

// Two twins take the same blown and released inputs at time 0 throughout. Only their spring steps
// and initial vector lengths differ, so bit-equal springs at the end show a one-second step is
// clamped to 1/24 s.
TEST(PlantFrame, SpringsAreGrownToTheBranchCountAndTheStepIsClamped) {
  VisualOrganismState visual = sample_visual();
  visual.point_wind = hair_dryer();
  Tree slow;
  Tree fast;
  slow.springs.bend = {0.0f, 0.1f};                  // shorter lists are extended with zeros
  fast.springs.bend.assign(kBranchCount + 5, 0.0f);  // longer ones are never shortened
  slow.resolve(visual, kUntracked, 0.0f, 1.0f / 24.0f);
  fast.resolve(visual, kUntracked, 0.0f, 1.0f);
  EXPECT_EQ(slow.springs.bend.size(), kBranchCount);
  EXPECT_EQ(slow.springs.bend_velocity.size(), kBranchCount);
  // The extra five entries stay, since only growth to the branch count is done.
  EXPECT_EQ(fast.springs.bend.size(), kBranchCount + 5);

  visual.point_wind.reset();
  for (int i = 1; i <= 3; ++i) {
    slow.resolve(visual, kUntracked, 0.0f, 1.0f / 24.0f);
    fast.resolve(visual, kUntracked, 0.0f, 1.0f);  // treated as 1/24 s
  }
  // Only the first kBranchCount entries are compared, since fast keeps its five extra.
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    ASSERT_EQ(slow.springs.bend[i], fast.springs.bend[i]) << i;
    ASSERT_EQ(slow.springs.bend_velocity[i], fast.springs.bend_velocity[i]) << i;
  }
}

// Largest |bend| among the branches, measured against a calm twin.
float largest_bend(const VisualOrganismState& pushed) {
  Tree calm;
  Tree windy;
  VisualOrganismState still = pushed;
  still.point_wind.reset();
  still.drag_force = {0.0f, 0.0f};
  still.ambient_wind = {0.0f, 0.0f};
  calm.resolve(still, kUntracked, 0.4f);
  windy.resolve(pushed, kUntracked, 0.4f);
  float largest = 0.0f;
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    // Bending a parent moves its children's angles too; look at own bends only.
    const auto& branch = calm.resolver.structure()->skeleton.branches[i];
    // The trunk has no parent, so it has no own bend to measure.
    if (!branch.parent) continue;
    // Each branch's angle relative to its parent, windy minus calm, isolates the bend added at
    // that joint.
    const float own =
        (windy.frame.branch_frames[i].angle - windy.frame.branch_frames[*branch.parent].angle) -
        (calm.frame.branch_frames[i].angle - calm.frame.branch_frames[*branch.parent].angle);
    largest = std::max(largest, std::fabs(own));
  }
  return largest;
}

TEST(PlantFrame, DragAmbientAndPointWindBendTheBranches) {
  VisualOrganismState visual = sample_visual();
  // With no force at all, the twins must match exactly.
  EXPECT_EQ(largest_bend(visual), 0.0f);

  VisualOrganismState dragged = visual;
  dragged.drag_force = {1.4f, 0.0f};
  EXPECT_GT(largest_bend(dragged), 0.05f);

  VisualOrganismState breezy = visual;
  breezy.ambient_wind = {0.5f, 0.0f};
  EXPECT_GT(largest_bend(breezy), 0.01f);

  VisualOrganismState blown = visual;
  blown.point_wind = hair_dryer();
  EXPECT_GT(largest_bend(blown), 0.05f);

  // Blowing away from the tree, or with no strength, does nothing.
  VisualOrganismState away = blown;
  // Pointing the dryer away puts the tree outside its cone.
  away.point_wind->direction = {-1.0f, 0.0f};
  EXPECT_EQ(largest_bend(away), 0.0f);
  VisualOrganismState weak = blown;
  weak.point_wind->magnitude = 0.0f;
  EXPECT_EQ(largest_bend(weak), 0.0f);
  VisualOrganismState no_direction = blown;
  // An infinite direction component must be rejected rather than produce a push.
  no_direction.point_wind->direction = {std::numeric_limits<float>::infinity(), 0.0f};
  EXPECT_EQ(largest_bend(no_direction), 0.0f);
  // Out of reach.
  VisualOrganismState far = blown;
  // Five units away, the tree is beyond the 1.44 reach.
  far.point_wind->origin = {-5.0f, 0.0f};
  EXPECT_EQ(largest_bend(far), 0.0f);
}

// Turning on the ground line prepends one pot-body entry at index 0 of the per-branch lists. Every
// branch entry then moves up by one but keeps its geometry and draw depth.
TEST(PlantFrame, GroundLineAddsThePotBody) {
  tuning::RenderTuning with_pot;
  with_pot.show_ground_line = true;
  const VisualOrganismState visual = sample_visual();
  Tree plain;
  Tree potted;
  plain.resolve(visual, kBounds, 0.3f);
  potted.resolve(visual, kBounds, 0.3f, std::nullopt, with_pot);

  ASSERT_EQ(plain.frame.branch_raduvurors.size(), kBranchCount);
  ASSERT_EQ(potted.frame.branch_raduvurors.size(), kBranchCount + 1);
  ASSERT_EQ(potted.frame.branch_states.size(), kBranchCount + 1);
  // The pot entry is keyed by kPotBodyKey with kind 0, while branch entries have kind 1 and carry
  // the skeleton branch seed as key.
  EXPECT_EQ(potted.frame.branch_raduvurors[0].key, kPotBodyKey);
  EXPECT_EQ(potted.frame.branch_raduvurors[0].kind, 0);
  EXPECT_EQ(plain.frame.branch_raduvurors[0].kind, 1);
  EXPECT_EQ(plain.frame.branch_raduvurors[0].key,
            plain.resolver.structure()->skeleton.branches[0].seed);
  EXPECT_NE(potted.frame.structure_fingerprint, plain.frame.structure_fingerprint);
  // Pinned value for this seed and tuning with the pot shown.
  EXPECT_EQ(potted.frame.structure_fingerprint, 0x3087d25c95175134ULL);

  const BranchState& pot = potted.frame.branch_states[0];
  // The pot height is 1.2 × stem thickness, but never less than 0.008.
  const float p = std::max(with_pot.stem_thickness * 1.2f, 0.008f);
  EXPECT_EQ(pot.base_x, 0.0f);
  // The pot box stands upright, sunk 0.65 of its height below the pot centre line. Its width is
  // 2.5 pot widths, drawn at a fixed depth of 0.88.
  EXPECT_EQ(pot.base_y, with_pot.pot_center_y - 0.65f * p);
  EXPECT_EQ(pot.angle, 0.0f);
  EXPECT_EQ(pot.length, p);
  EXPECT_EQ(pot.thickness, 2.5f * with_pot.pot_width);
  EXPECT_EQ(pot.draw_depth, 0.88f);
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    const BranchState& a = plain.frame.branch_states[i];
    const BranchState& b = potted.frame.branch_states[i + 1];
    ASSERT_EQ(a.base_x, b.base_x);
    ASSERT_EQ(a.angle, b.angle);
    ASSERT_EQ(a.draw_depth, b.draw_depth);
  }

  // Switching the pot off again rebuilds the layout.
  potted.resolve(visual, kBounds, 0.3f);
  EXPECT_EQ(potted.frame.branch_raduvurors.size(), kBranchCount);
  EXPECT_EQ(potted.frame.structure_fingerprint, plain.frame.structure_fingerprint);
}

// assign_subtree_depths spreads draw depths from 0.92 down to 0.08. Each branch's interval is
// split into equal slots for its first child's subtree, itself, then its remaining children's
// subtrees.
TEST(PlantFrame, DrawDepthsNestEachSubtreeInItsParentsInterval) {
  // Branch 0 with children 1, 2 and 3; branch 2 has child 4.
  const std::vector<std::vector<std::uint32_t>> children{{1, 2, 3}, {}, {4}, {}, {}};
  std::vector<BranchFrame> frames(5);
  assign_subtree_depths(children, frames);
  // The root has four slots, three children plus itself, so step = −0.84 / 4 = −0.21. Child 1 gets
  // [0.92, 0.71], branch 0 [0.71, 0.50], branch 2's subtree [0.50, 0.29] and child 3 [0.29, 0.08].
  const float step = (0.08f - 0.92f) / 4.0f;
  // In order: child 1, the branch itself, then children 2 and 3.
  EXPECT_EQ(frames[1].depth_start, 0.92f);
  EXPECT_EQ(frames[1].depth_end, 0.92f + step);
  EXPECT_EQ(frames[0].depth_start, 0.92f + step);
  // A branch draws at the midpoint of its own slot.
  EXPECT_EQ(frames[0].draw_depth, (frames[0].depth_start + frames[0].depth_end) * 0.5f);
  EXPECT_NEAR(frames[3].depth_end, 0.08f, 1e-6f);
  // Branch 2 splits its interval in two: with one child, none comes before
  // it, so it takes the first half and its child the second.
  EXPECT_EQ(frames[2].depth_start, 0.92f + 2.0f * step);
  EXPECT_EQ(frames[4].depth_start, frames[2].depth_end);
  EXPECT_NEAR(frames[4].depth_end, 0.92f + 3.0f * step, 1e-6f);
  // The in-order walk: child 1, branch 0, branch 2, its child 4, child 3.
  EXPECT_GT(frames[1].draw_depth, frames[0].draw_depth);
  EXPECT_GT(frames[0].draw_depth, frames[2].draw_depth);
  EXPECT_GT(frames[2].draw_depth, frames[4].draw_depth);
  EXPECT_GT(frames[4].draw_depth, frames[3].draw_depth);
}

// A slot counts as visible when its assigned amount exceeds 0.001. The draw order holds exactly
// the visible slots, sorted from highest to lowest draw depth.
TEST(PlantFrame, LeavesAreVisibleInDrawOrderAndInsideTheirDepthBands) {
  Tree tree;
  const VisualOrganismState visual = sample_visual();
  tree.resolve(visual, kBoth, 0.9f);
  const CachedPlantFrame& frame = tree.frame;
  const CachedPlantStructure& structure = *tree.resolver.structure();
  ASSERT_EQ(frame.leaf_states.size(), kLeafSlotCount);
  ASSERT_EQ(frame.leaf_raduvurors.size(), kLeafSlotCount);

  std::vector<std::uint32_t> expected_visible;
  for (std::uint32_t s = 0; s < kLeafSlotCount; ++s) {
    if (structure.assignments[s].amount > 0.001f) expected_visible.push_back(s);
  }
  // 140 leaves, 6.5 flowers and 3 fruits.
  EXPECT_EQ(expected_visible.size(), 150u);
  EXPECT_EQ(frame.visible_leaves, expected_visible);

  std::vector<std::uint32_t> sorted = frame.leaf_draw_order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected_visible);
  for (std::size_t k = 1; k < frame.leaf_draw_order.size(); ++k) {
    EXPECT_GE(frame.leaf_states[frame.leaf_draw_order[k - 1]].draw_depth,
              frame.leaf_states[frame.leaf_draw_order[k]].draw_depth);
  }

  for (std::uint32_t s = 0; s < kLeafSlotCount; ++s) {
    const LeafState& state = frame.leaf_states[s];
    const LeafSlot& slot = structure.skeleton.slots[s];
    const BranchFrame& branch = frame.branch_frames[slot.branch];
    // A leaf's depth must fall either within the small band 0.012–0.068, below every branch
    // interval, or within its own branch's interval. min and max allow for depth_start being above
    // depth_end.
    const bool in_band = state.draw_depth >= 0.012f && state.draw_depth <= 0.068f;
    const bool in_branch = state.draw_depth >= std::min(branch.depth_start, branch.depth_end) &&
                           state.draw_depth <= std::max(branch.depth_start, branch.depth_end);
    EXPECT_TRUE(in_band || in_branch) << s;
    EXPECT_EQ(state.kind, structure.assignments[s].kind);
    // A slot with no amount must not unfurl.
    if (structure.assignments[s].amount == 0.0f) {
      EXPECT_EQ(state.unfurl, 0.0f);
    }
    EXPECT_EQ(frame.leaf_raduvurors[s].branch, slot.branch);
  }
  const std::size_t flowers = static_cast<std::size_t>(std::count_if(
      frame.leaf_states.begin(), frame.leaf_states.end(),
      [](const LeafState& s) { return s.kind == LeafKind::Flower && s.unfurl > 0.0f; }));
  // Seven flowers, the half one included, show some unfurl.
  EXPECT_EQ(flowers, 7u);
  for (const LeafState& state : frame.leaf_states) {
    if (state.kind == LeafKind::Flower) {
      // Flower width is the tuning's base scale doubled.
      EXPECT_EQ(state.width, 2.0f * tuning::RenderTuning{}.flower_scale_base);
    }
  }
}

// Capsules run from each branch base to its tip. Each radius is 1.15 × thickness, but never under
// 1.15 × 0.006, so collapsed branches still get a radius.
TEST(PlantFrame, CollisionShapesFollowTheBranchesAndVisibleLeaves) {
  Tree tree;
  const VisualOrganismState visual = sample_visual();
  tree.resolve(visual, kShapes, 0.2f);
  const CachedPlantFrame& frame = tree.frame;
  ASSERT_EQ(frame.branch_capsules.size(), kBranchCount);
  EXPECT_EQ(frame.shapes_generation, frame.generation);
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    const BranchCapsule& capsule = frame.branch_capsules[i];
    const BranchFrame& branch = frame.branch_frames[i];
    EXPECT_EQ(capsule.x0, branch.base_x);
    EXPECT_EQ(capsule.y0, branch.base_y);
    EXPECT_NEAR(capsule.x1, branch.base_x - std::sin(branch.angle) * branch.length, 1e-6f);
    EXPECT_NEAR(capsule.y1, branch.base_y + std::cos(branch.angle) * branch.length, 1e-6f);
    EXPECT_EQ(capsule.radius, std::max(branch.thickness, 0.006f) * 1.15f);
  }
  EXPECT_FALSE(frame.leaf_circles.empty());
  // At most one circle per visible leaf, each inside ±1.5 canvas units.
  EXPECT_LE(frame.leaf_circles.size(), frame.visible_leaves.size());
  for (const LeafCircle& circle : frame.leaf_circles) {
    EXPECT_GT(circle.radius, 0.001f);
    EXPECT_LT(std::fabs(circle.x), 1.5f);
    EXPECT_LT(std::fabs(circle.y), 1.5f);
  }

  // Shapes are rebuilt only when the generation moves.
  const std::uint64_t built_at = frame.shapes_generation;
  tree.frame.branch_capsules[0].radius = 99.0f;
  // Same inputs and time: no generation change, so the hand-set radius survives.
  tree.resolve(visual, kShapes, 0.2f);
  EXPECT_EQ(tree.frame.shapes_generation, built_at);
  EXPECT_EQ(tree.frame.branch_capsules[0].radius, 99.0f);
  // New time moves the branches, bumps the generation and forces a rebuild.
  tree.resolve(visual, kShapes, 1.7f);
  EXPECT_NE(tree.frame.shapes_generation, built_at);
  EXPECT_NE(tree.frame.branch_capsules[0].radius, 99.0f);
}

// The bounds give the highest branch tip as top_point and the x midpoint of the trunk's base and
// tip as trunk_center_x. The trunk half width is 1.5 × the larger of the frame and skeleton trunk
// thickness, so an ungrown trunk still has width.
TEST(PlantFrame, CanopyBoundsFindTheTopAndTheTrunk) {
  Tree tree;
  const tuning::RenderTuning tuning;
  const VisualOrganismState visual = sample_visual();
  tree.resolve(visual, kBounds, 0.0f);
  const CachedPlantFrame& frame = tree.frame;
  for (const BranchFrame& branch : frame.branch_frames) {
    // A 1e-6 slack allows for rounding in the recomputed tip.
    EXPECT_GE(frame.top_point[1] + 1e-6f, branch.base_y + std::cos(branch.angle) * branch.length);
  }
  const BranchFrame& trunk = frame.branch_frames[0];
  EXPECT_NEAR(frame.trunk_center_x,
              (trunk.base_x + trunk.base_x - std::sin(trunk.angle) * trunk.length) * 0.5f, 1e-7f);
  const float skeleton_trunk = tree.resolver.structure()->skeleton.branches[0].thickness;
  EXPECT_EQ(frame.trunk_half_width, std::max(trunk.thickness, skeleton_trunk) * 1.5f);
  EXPECT_EQ(frame.base_y, tuning.pot_center_y);
  EXPECT_GT(frame.top_point[1], trunk.base_y + trunk.length);
  EXPECT_TRUE(frame.branch_capsules.empty());  // not asked for
}

// Two resolvers, and a resolver reset over a frame that already exists, must give the same
// structure, leaves, order and geometry for the same session and time.
TEST(PlantFrame, SameSessionSameFrameAcrossResolversAndCacheResets) {
  const VisualOrganismState visual = sample_visual();
  Tree first;
  first.resolve(visual, kBoth, 3.5f);
  Tree second;
  second.resolve(visual, kBoth, 3.5f);
  // A reset resolver on an existing frame.
  first.resolver = PlantStructureResolver{};
  first.resolve(visual, kBoth, 3.5f);
  // The reset resolver rebuilds the skeleton once, which counts as its single miss.
  EXPECT_EQ(first.resolver.skeleton_misses, 1u);

  EXPECT_EQ(first.frame.structure_fingerprint, second.frame.structure_fingerprint);
  // Worked out independently from the growth rules for "session-a" and the built-in tuning.
  EXPECT_EQ(first.frame.structure_fingerprint, 0x07f42c28b8c6d08dULL);
  EXPECT_EQ(first.frame.visible_leaf_hash, second.frame.visible_leaf_hash);
  EXPECT_EQ(first.frame.leaf_draw_order, second.frame.leaf_draw_order);
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    const BranchState& a = first.frame.branch_states[i];
    const BranchState& b = second.frame.branch_states[i];
    ASSERT_TRUE(a.base_x == b.base_x && a.base_y == b.base_y && a.angle == b.angle &&
                a.length == b.length && a.thickness == b.thickness && a.draw_depth == b.draw_depth)
        << i;
  }
  for (std::size_t s = 0; s < kLeafSlotCount; ++s) {
    const LeafState& a = first.frame.leaf_states[s];
    const LeafState& b = second.frame.leaf_states[s];
    ASSERT_TRUE(a.unfurl == b.unfurl && a.draw_depth == b.draw_depth && a.kind == b.kind) << s;
  }
  EXPECT_EQ(first.frame.top_point, second.frame.top_point);
}

// unfurl is compared by its bits, so NaN in both states counts as equal; the other fields use ==.
bool same_leaf_state(const LeafState& a, const LeafState& b) {
  return std::bit_cast<std::uint32_t>(a.unfurl) == std::bit_cast<std::uint32_t>(b.unfurl) &&
         a.draw_depth == b.draw_depth && a.width == b.width && a.length == b.length &&
         a.kind == b.kind;
}

// A long-lived frame keeps its lists from call to call; whatever it skips,
// its leaves must come out as a fresh frame's would for the same inputs.
TEST(PlantFrame, ReusedFrameMatchesAFreshOneThroughChangingCounts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Step {
    float leaves;
    float flowers;
    float fruits;
    float levels;
    float growth;
  };
  // Leaf, flower and fruit counts rise and fall, with zero counts, negative and NaN growth, a
  // repeated step and a jump in tree levels. This exercises every path by which the reused lists
  // could carry stale entries.
  const Step steps[] = {
      {0.0f, 0.0f, 0.0f, 3.8f, 0.3f},    {50.0f, 2.5f, 1.0f, 3.8f, 0.3f},
      {10.0f, 2.5f, 0.0f, 4.1f, 0.5f},   {200.0f, 0.0f, 6.0f, 4.1f, 0.5f},
      {200.0f, 0.0f, 6.0f, 4.1f, -0.2f}, {120.0f, 3.0f, 6.0f, 4.1f, -0.2f},
      {120.0f, 3.0f, 6.0f, 4.1f, nan},   {30.0f, 3.0f, 2.0f, 5.0f, 0.7f},
      {30.0f, 3.0f, 2.0f, 5.0f, 0.7f},   {0.0f, 0.0f, 0.0f, 5.0f, 0.7f},
      {1800.0f, 9.0f, 9.0f, 6.5f, 1.0f}, {40.0f, 1.0f, 1.0f, 3.8f, 0.4f},
  };
  Tree reused;
  float time = 0.0f;
  for (const Step& step : steps) {
    VisualOrganismState visual = sample_visual(step.levels);
    visual.leaf_count = step.leaves;
    visual.flower_count = step.flowers;
    visual.fruit_count = step.fruits;
    visual.growth = step.growth;
    time += 1.0f / 30.0f;
    // The reused tree is tracked and steps springs. With no force, the springs stay at zero, so
    // its leaves must match a fresh untracked tree without springs.
    reused.resolve(visual, kBounds, time, 1.0f / 30.0f);
    Tree fresh;
    fresh.resolve(visual, kUntracked, time);
    ASSERT_EQ(reused.frame.leaf_states.size(), fresh.frame.leaf_states.size());
    for (std::size_t s = 0; s < fresh.frame.leaf_states.size(); ++s) {
      ASSERT_TRUE(same_leaf_state(reused.frame.leaf_states[s], fresh.frame.leaf_states[s]))
          << "slot " << s << " at " << step.leaves << " leaves, growth " << step.growth;
    }
    EXPECT_EQ(reused.frame.visible_leaves, fresh.frame.visible_leaves);
    EXPECT_EQ(reused.frame.visible_leaf_hash, fresh.frame.visible_leaf_hash);
    EXPECT_EQ(reused.frame.leaf_draw_order, fresh.frame.leaf_draw_order);
  }
}

// The shell's per-tree order each tick: ease the displayed state toward the
// target, write its own fields, resolve the frame with springs. The hair
// dryer aims from the pointer at the middle of the trunk, between the base
// and the canopy's top point that snapshot application keeps current.
TEST(PlantFrame, ShellTickBendsUnderTheHairDryerAndSettlesAfterIt) {
  // A waiting session with 40 tool calls and 12 thinking steps gives the target visual state
  // through derive_visual_state_at.
  domain::session::TrackedSession session;
  session.session_id = "session-a";
  session.run_state = domain::session::ConversationRunState::Waiting;
  session.event_stats.tool_calls = 40;
  session.event_stats.thinking_steps = 12;
  const tuning::AppTuning tuning;
  const VisualOrganismState target =
      domain::visual::derive_visual_state_at(session, tuning, base::OffsetDateTime{});
  VisualOrganismState displayed = target;

  Tree tree;
  // Untimed bounds pass, so the trunk centre and top point are known before aiming.
  tree.resolve(displayed, kBounds, 0.0f, std::nullopt, tuning.render);  // snapshot application
  const float aim_x = tree.frame.trunk_center_x;
  const float aim_y = (tree.frame.base_y + tree.frame.top_point[1]) * 0.5f;
  // The pointer sits left of the tree, 0.1 above the aim point, so the dryer blows slightly
  // downward and to the right.
  const std::array<float, 2> pointer{-0.9f, aim_y + 0.1f};
  const float dx = aim_x - pointer[0];
  const float dy = aim_y - pointer[1];
  const float distance = std::sqrt(dx * dx + dy * dy);
  // A unit vector toward the aim point. The min and max reach are both scaled by 2/360.
  const PointWindSourceState dryer{pointer,
                                   {dx / distance, dy / distance},
                                   tuning.interaction.hair_dryer_force_magnitude,
                                   tuning.interaction.hair_dryer_min_distance * 2.0f / 360.0f,
                                   tuning.interaction.hair_dryer_max_distance * 2.0f / 360.0f,
                                   tuning.interaction.hair_dryer_cone_angle_degrees,
                                   1.0f};

  const float dt = 1.0f / 30.0f;
  float time = 0.0f;
  // Each tick clears every other force and brush, so the dryer is the only push on the branches.
  const auto tick = [&](bool blowing) {
    time += dt;
    displayed.animate_towards(target, dt);
    displayed.drag_force = {0.0f, 0.0f};
    displayed.ambient_wind = {0.0f, 0.0f};
    displayed.ambient_wind_lee_bias = tuning.interaction.ambient_wind_lee_bias;
    displayed.watering = 0.0f;
    displayed.point_wind = blowing ? std::optional<PointWindSourceState>{dryer} : std::nullopt;
    displayed.leaf_point_wind.reset();
    displayed.canopy_brush.reset();
    tree.resolve(displayed, kUntracked, time, dt, tuning.render);
  };

  for (int i = 0; i < 15; ++i) tick(true);
  float largest = 0.0f;
  for (float bend : tree.springs.bend) largest = std::max(largest, std::fabs(bend));
  // 15 ticks, half a second, under the dryer must bend some branch by more than 0.02.
  EXPECT_GT(largest, 0.02f);
  // Blowing from the left pushes the canopy to the right: toward -angle.
  float sum = 0.0f;
  for (float bend : tree.springs.bend) sum += bend;
  EXPECT_LT(sum, 0.0f);

  // 150 ticks, five seconds, of release must bring every bend back to exactly 0.
  for (int i = 0; i < 150; ++i) tick(false);
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    EXPECT_EQ(tree.springs.bend[i], 0.0f) << i;
  }
  // 1 snapshot call plus 165 ticks: the first builds the skeleton and each later call reuses it.
  EXPECT_EQ(tree.resolver.skeleton_misses, 1u);
  EXPECT_EQ(tree.resolver.skeleton_hits, 165u);
}

// A stage that is skipped reports a zero duration. Untracked calls never build shapes or bounds,
// and a warm call reuses the skeleton, assignments and draw order, while the branch and leaf
// passes run every call.
TEST(PlantFrame, ProfileReportsOnlyTheStagesThatRan) {
  Tree tree;
  const VisualOrganismState visual = sample_visual();
  const PlantResolveProfile cold = tree.resolve(visual, kUntracked, 0.0f);
  EXPECT_GT(cold.skeleton_build.count(), 0);
  EXPECT_GT(cold.leaf_assignment.count(), 0);
  // The overall structure time must be at least the skeleton build time.
  EXPECT_GE(cold.structure, cold.skeleton_build);
  EXPECT_GT(cold.draw_order_sort.count(), 0);
  EXPECT_EQ(cold.collision_shapes.count(), 0);
  EXPECT_EQ(cold.canopy_bounds.count(), 0);

  const PlantResolveProfile warm = tree.resolve(visual, kUntracked, 0.0f);
  EXPECT_EQ(warm.skeleton_build.count(), 0);
  EXPECT_EQ(warm.leaf_assignment.count(), 0);
  EXPECT_EQ(warm.draw_order_sort.count(), 0);
  EXPECT_GT(warm.branch_pass.count(), 0);
  EXPECT_GT(warm.leaf_pass.count(), 0);
}

// NaN levels, growth, seed, drag, time and tuning must still yield finite draw depths for every
// branch and leaf.
TEST(PlantFrame, NonFiniteInputsKeepDrawDepthsFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  VisualOrganismState visual = sample_visual();
  visual.tree_levels = nan;
  visual.growth = nan;
  visual.seed = nan;
  visual.drag_force = {nan, 1.0f};
  tuning::RenderTuning tuning;
  tuning.canopy_sway_amplitude = nan;
  tuning.flower_scale_base = nan;
  Tree tree;
  tree.resolve(visual, kBoth, nan, 1.0f / 30.0f, tuning);
  for (const LeafState& state : tree.frame.leaf_states) {
    EXPECT_TRUE(std::isfinite(state.draw_depth));
  }
  for (const BranchFrame& branch : tree.frame.branch_frames) {
    EXPECT_TRUE(std::isfinite(branch.draw_depth));
  }
}

// FNV-1a over the bits of every branch and leaf state, the springs, the top
// point and the collision shapes.
std::uint64_t frame_bits(const Tree& tree) {
  // The standard 64-bit FNV offset basis and prime. Mixing raw bits makes −0 and +0, and different
  // NaNs, hash differently.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&hash](float value) {
    hash ^= std::bit_cast<std::uint32_t>(value);
    hash *= 0x100000001b3ull;
  };
  for (const BranchState& b : tree.frame.branch_states) {
    for (float v : {b.base_x, b.base_y, b.angle, b.length, b.thickness, b.draw_depth}) mix(v);
  }
  for (const LeafState& l : tree.frame.leaf_states) {
    for (float v : {l.unfurl, l.draw_depth, l.width, l.length}) mix(v);
    // Kind is folded in as the bits of its float value.
    mix(static_cast<float>(l.kind));
  }
  for (float v : tree.springs.bend) mix(v);
  for (float v : tree.springs.bend_velocity) mix(v);
  mix(tree.frame.top_point[0]);
  mix(tree.frame.top_point[1]);
  for (const BranchCapsule& c : tree.frame.branch_capsules) {
    for (float v : {c.x0, c.y0, c.x1, c.y1, c.radius}) mix(v);
  }
  for (const LeafCircle& c : tree.frame.leaf_circles) {
    for (float v : {c.x, c.y, c.radius}) mix(v);
  }
  return hash;
}

// The exact bits a tree's frames have had: what is worked out once per layout
// or per depth, or skipped at rest, must leave every bit as computing it all
// each tick did. A tree half grown into its last level, swaying, dragged,
// released to spring back, then blown by the hair dryer.
TEST(PlantFrame, FramesOverTimeKeepTheirExactBits) {
  Tree tree;
  VisualOrganismState visual = sample_visual(4.6f);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int tick = 0; tick < 90; ++tick) {
    visual.drag_force = tick >= 20 && tick < 30 ? std::array<float, 2>{1.4f, -0.3f}
                                                : std::array<float, 2>{0.0f, 0.0f};
    if (tick == 60) visual.point_wind = hair_dryer();
    tree.resolve(visual, kBoth, 0.5f + static_cast<float>(tick) / 30.0f, 1.0f / 30.0f);
    // Each tick's frame hash is folded into a running FNV step, so a change in any tick, or in the
    // order of ticks, alters the final value.
    hash = (hash ^ frame_bits(tree)) * 0x100000001b3ull;
  }
  EXPECT_EQ(hash, 0xd009772c9e76ebf3ull) << std::hex << hash;
}

}  // namespace
