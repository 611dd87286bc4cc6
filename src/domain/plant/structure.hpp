#pragma once

// The fixed shape of a tree, grown from the visual seed alone: a skeleton of
// 1133 branches and 7060 leaf slots, each branch's children in drawing order,
// the slots ranked in priority tiers, and which slots carry a leaf, a flower
// or a fruit for the current counts. Built once per seed and shape tuning and
// cached per tree; nothing here depends on time or randomness.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace domain::plant {

inline constexpr std::size_t kBranchCount = 1133;
inline constexpr std::size_t kLeafSlotCount = 7060;
// Branches grow to this depth; the trunk has depth 0.
inline constexpr std::uint64_t kMaxBranchDepth = 7;
inline constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;

// The splitmix64 finalizer.
std::uint64_t mix64(std::uint64_t z);
// A float in [0, 1) from a 32-bit value.
float hash_unit(std::uint32_t x);
// The visual seed clamped to [0, 1] times 2^32, saturating at 0xffffffff;
// recovers the 24-bit session hash of a derived seed exactly.
std::uint32_t seed_bits(float seed);

struct PlantBranch {
  std::optional<std::uint32_t> parent;  // absent for the trunk
  std::uint64_t seed = 0;
  std::uint64_t depth = 0;    // 0 for the trunk
  float attach = 0.0f;        // start on the parent, fraction of its length
  float angle = 0.0f;         // relative to the parent; radians, positive toward -x
  float length = 0.0f;        // rest length, canvas units
  float length_scale = 0.0f;  // own length over the parent's, used per frame
  float thickness = 0.0f;     // rest thickness at the base
  float taper = 0.0f;         // thickness over the parent's, used per frame
  float phase = 0.0f;         // sway phase, [0, 2 pi)
  float flex = 0.0f;          // sway flexibility
};

struct LeafSlot {
  std::uint64_t seed = 0;
  std::uint32_t branch = 0;               // the carrying branch
  std::uint64_t depth = 0;                // the carrying branch's depth; also the priority tier
  std::array<float, 2> size{0.0f, 0.0f};  // width, length
  float position = 0.0f;                  // along the branch, [0.1, 1)
  float side_offset = 0.0f;               // along the branch normal
  float angle_offset = 0.0f;              // relative to the branch, radians
  float tilt = 0.0f;                      // [-0.175, 0.175)
  float order = 0.0f;                     // slot index on its branch over the branch's slot count
  float variation = 0.0f;                 // [0, 1)
  float flex = 1.0f;
  float scale = 1.0f;
};

// Branches: trunk first, then depth-first in creation order. Slots: in
// branch order, then slot order.
struct PlantSkeleton {
  std::vector<PlantBranch> branches;
  std::vector<LeafSlot> slots;
};

enum class LeafKind : std::uint32_t { Leaf = 0, Flower = 1, Fruit = 2 };

struct LeafAssignment {
  float amount = 0.0f;  // [0, 1]; 0 leaves the slot empty
  LeafKind kind = LeafKind::Leaf;

  friend bool operator==(const LeafAssignment&, const LeafAssignment&) = default;
};

struct LeafAssignmentPriorityEntry {
  std::uint32_t slot = 0;
  float priority = 0.0f;

  friend bool operator==(const LeafAssignmentPriorityEntry&,
                         const LeafAssignmentPriorityEntry&) = default;
};

// One tier per branch depth (tier k lists the slots of depth k; tier 0 is
// empty), each sorted by priority, highest first.
using LeafAssignmentPriorityTable = std::vector<std::vector<LeafAssignmentPriorityEntry>>;

struct LeafAssignmentPriorityTables {
  LeafAssignmentPriorityTable fruit;
  LeafAssignmentPriorityTable flower;
  LeafAssignmentPriorityTable leaf;
};

struct CachedPlantStructure {
  PlantSkeleton skeleton;
  // Per branch, its children in sibling (drawing) order.
  std::vector<std::vector<std::uint32_t>> children;
  std::vector<LeafAssignment> assignments;  // one per slot
  LeafAssignmentPriorityTables priorities;
  std::vector<std::uint8_t> used;  // allocation scratch, one per slot
  // Slots with an amount above 0, in slot order.
  std::vector<std::uint32_t> assigned_slots;
  // Per-frame scratch: sine and cosine of each branch's resolved angle.
  std::vector<std::array<float, 2>> branch_directions;

  // Draw depths depend on the sibling order alone, so they are worked out once
  // per structure: per branch its draw depth and depth interval, per slot its
  // depth as a leaf, a flower and a fruit (indexed by LeafKind). Empty until
  // the first frame needs them.
  std::vector<std::array<float, 3>> branch_depths;
  std::vector<std::array<float, 3>> slot_depths;

  // The frame's layout fingerprint depends on the skeleton and three pot
  // values only; remembered so that a frame does not rehash 50,000 words.
  struct FingerprintMemo {
    bool valid = false;
    bool show_ground_line = false;
    std::uint32_t pot_width_bits = 0;
    std::uint32_t pot_center_y_bits = 0;
    std::uint64_t value = 0;
  };
  FingerprintMemo fingerprint_memo;
};

// The time the last lookup spent rebuilding (zero when it reused the cache).
struct PlantStructureTimings {
  std::chrono::nanoseconds skeleton_build{0};
  std::chrono::nanoseconds leaf_assignment{0};
};

// One tree's cached structure with the keys that decide its reuse.
class PlantStructureResolver {
 public:
  // Reuses or rebuilds the structure for this visual state and tuning and
  // counts the hit or miss.
  CachedPlantStructure& resolve(const visual::VisualOrganismState& visual,
                                const tuning::RenderTuning& tuning,
                                PlantStructureTimings* timings = nullptr);

  const std::optional<CachedPlantStructure>& structure() const { return structure_; }

  std::uint64_t skeleton_hits = 0;
  std::uint64_t skeleton_misses = 0;
  std::uint64_t assignment_hits = 0;
  std::uint64_t assignment_misses = 0;

 private:
  std::optional<CachedPlantStructure> structure_;
  // Bit patterns of seed, stem_thickness, canopy_scale_x, leaf_width_base,
  // leaf_length_base, max_tree_height, trunk_to_branch_ratio, canopy_scale_y.
  std::array<std::uint32_t, 8> structure_key_{};
  // Bit patterns of tree_levels, leaf_count, flower_count, fruit_count.
  std::array<std::uint32_t, 4> assignment_key_{};
};

// The whole skeleton for a seed (from seed_bits) and the shape tuning.
PlantSkeleton build_plant_skeleton(std::uint32_t seed_bits, const tuning::RenderTuning& tuning);
// Skeleton, sibling order, priority tables and the assignments for `visual`.
CachedPlantStructure build_plant_structure(const visual::VisualOrganismState& visual,
                                           const tuning::RenderTuning& tuning);

// Appends the children of branch `parent` (of depth `parent_depth`) and
// recurses into each, depth first.
void grow_branches(PlantSkeleton& skeleton, std::uint32_t parent,
                   const tuning::RenderTuning& tuning, std::uint64_t parent_depth,
                   std::uint32_t seed_bits);

// Per branch, the child indices in sibling order.
std::vector<std::vector<std::uint32_t>> sibling_order(const PlantSkeleton& skeleton);
LeafAssignmentPriorityTables build_priority_tables(const PlantSkeleton& skeleton);

// Recomputes the assignments of `structure` for `visual` and its list of
// assigned slots.
void reassign_leaves(CachedPlantStructure& structure, const visual::VisualOrganismState& visual);

// Empties every slot, then gives out fruits, flowers and leaves in that order.
void resolve_leaf_assignments_into(std::vector<LeafAssignment>& assignments,
                                   std::vector<std::uint8_t>& used,
                                   const LeafAssignmentPriorityTables& tables,
                                   const visual::VisualOrganismState& visual);
// Gives `count` slots (the last one partly) of one kind, preferring tiers the
// tree level has opened and, within them, the highest priority.
void allocate_leaf_kind(std::vector<LeafAssignment>& assignments, std::vector<std::uint8_t>& used,
                        const LeafAssignmentPriorityTable& table, LeafKind kind, float tree_levels,
                        float count);

}  // namespace domain::plant
