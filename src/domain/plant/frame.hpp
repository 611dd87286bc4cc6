#pragma once

// One tree's plant as drawn this frame: where every branch is (growing,
// swaying, bent by drag, ambient and point wind, released through a spring),
// which leaves, flowers and fruits show and how far they have unfurled, the
// order to draw them in and, on request, collision shapes and the canopy's
// top point. The frame keeps its lists from call to call and counts real
// changes in `generation`, so the renderer re-uploads only what changed.
//
// Positions and lengths are canvas units (the canvas spans -1 to 1, y up; the
// trunk stands at x = 0 on pot_center_y). Angles are radians from straight
// up, positive toward -x: a branch of angle a and length L from base b ends
// at b + L * (-sin a, cos a); its normal is (cos a, sin a).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/plant/structure.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace domain::plant {

// Key of the pot body's raduvuror (drawn as the ground line).
inline constexpr std::uint64_t kPotBodyKey = 0x504f54424f445900ULL;

// One tree's bend springs, one entry per branch; owned by the tree record.
struct BranchBendSpringState {
  std::vector<float> bend;
  std::vector<float> bend_velocity;
};

// A drawn branch-like thing: the pot body (kind 0) or a branch (kind 1, key =
// the branch seed).
struct BranchRaduvuror {
  std::uint64_t key = 0;
  std::uint8_t kind = 0;
};

// Six floats, in this order, per branch raduvuror.
struct BranchState {
  float base_x = 0.0f;
  float base_y = 0.0f;
  float angle = 0.0f;
  float length = 0.0f;
  float thickness = 0.0f;
  float draw_depth = 0.0f;
};

// Per leaf slot; changes only with the structure.
struct LeafRaduvuror {
  float size_width = 0.0f;
  float size_length = 0.0f;
  std::uint32_t branch = 0;  // index into the skeleton's branches
  float position = 0.0f;
  float side_offset = 0.0f;
  float angle_offset = 0.0f;
  float variation = 0.0f;
  float flex = 0.0f;
};

// Per leaf slot, every frame.
struct LeafState {
  float unfurl = 0.0f;
  float draw_depth = 0.0f;
  float width = 0.0f;
  float length = 0.0f;
  LeafKind kind = LeafKind::Leaf;
};

struct BranchCapsule {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float radius = 0.0f;
};

struct LeafCircle {
  float x = 0.0f;
  float y = 0.0f;
  float radius = 0.0f;
};

// Per skeleton branch, this frame.
struct BranchFrame {
  float base_x = 0.0f;
  float base_y = 0.0f;
  float angle = 0.0f;
  float length = 0.0f;
  float thickness = 0.0f;
  float draw_depth = 0.5f;
  float depth_start = 0.5f;
  float depth_end = 0.5f;
};

struct CachedPlantFrame {
  // The pot body first when the ground line shows, then one per branch; lines
  // up one to one with branch_states.
  std::vector<BranchRaduvuror> branch_raduvurors;
  std::vector<BranchState> branch_states;
  // One per leaf slot; lines up one to one with leaf_states.
  std::vector<LeafRaduvuror> leaf_raduvurors;
  std::vector<LeafState> leaf_states;
  // Visible slot indices, back to front (highest draw depth first).
  std::vector<std::uint32_t> leaf_draw_order;
  // Slot indices with amount above 0.001, in slot order.
  std::vector<std::uint32_t> visible_leaves;
  std::uint64_t structure_fingerprint = 0;  // 0 before the first resolution
  std::uint64_t generation = 0;
  std::uint64_t visible_leaf_hash = 0;
  // Set by a resolution without change tracking; the next tracked one counts it.
  bool pending_change = false;
  // Kept current only while collision shapes are tracked.
  std::vector<BranchCapsule> branch_capsules;  // one per branch
  std::vector<LeafCircle> leaf_circles;        // one per visible leaf
  std::vector<BranchFrame> branch_frames;      // one per skeleton branch
  std::uint64_t shapes_generation = 0;         // 0 = none built
  std::uint64_t bounds_generation = 0;         // 0 = none computed
  // Kept current only while canopy bounds are tracked.
  std::array<float, 2> top_point{0.0f, 0.0f};  // highest point of branches and visible leaves
  float trunk_center_x = 0.0f;
  float trunk_half_width = 0.0f;
  float base_y = 0.0f;
  // Bookkeeping that lets a frame skip the empty slots: the slots that held
  // an amount when the leaf states were last written, and whether every other
  // slot then got the plain empty state.
  std::vector<std::uint32_t> written_slots;
  bool empty_slots_plain = false;
};

struct PlantResolveFlags {
  // Either flag switches change tracking on.
  bool track_collision_shapes = false;
  bool track_canopy_bounds = false;
};

// The tree's springs and the frame's time step.
struct BendSprings {
  BranchBendSpringState& state;
  float dt;
};

// Time spent per stage; a stage that did not run reports 0.
struct PlantResolveProfile {
  std::chrono::nanoseconds structure{0};
  std::chrono::nanoseconds skeleton_build{0};
  std::chrono::nanoseconds leaf_assignment{0};
  std::chrono::nanoseconds branch_pass{0};
  std::chrono::nanoseconds leaf_pass{0};
  std::chrono::nanoseconds collision_shapes{0};
  std::chrono::nanoseconds canopy_bounds{0};
  std::chrono::nanoseconds draw_order_sort{0};
};

// Resolves `frame` for this visual state; allocates nothing once the frame's
// lists have grown and the structure is cached.
PlantResolveProfile resolve_cached_frame_core_profiled(
    const visual::VisualOrganismState& visual, const tuning::RenderTuning& tuning,
    PlantStructureResolver& resolver, PlantResolveFlags flags, CachedPlantFrame& frame,
    std::optional<BendSprings> springs, float time);

// Lays the depth interval 0.92 to 0.08 over the tree in order, starting at
// branch 0: per branch its draw depth and its interval.
void assign_subtree_depths(const std::vector<std::vector<std::uint32_t>>& children,
                           std::vector<BranchFrame>& frames);

}  // namespace domain::plant
