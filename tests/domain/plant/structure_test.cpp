/*
 * Tests the deterministic plant generator, from the seed in a visual state down to which leaf
 * slots carry fruits, flowers and leaves. build_plant_skeleton turns 32 seed bits and a tuning
 * into a fixed-size, depth-first list of branches and leaf slots. sibling_order and
 * build_priority_tables then derive a drawing order and per-depth priority tables from that list,
 * and allocate_leaf_kind spends a fractional count against one table while sharing a used-slot
 * mask between kinds. build_plant_structure runs this whole chain. PlantStructureResolver caches
 * the skeleton and the assignments under separate keys, so a change in counts alone rebuilds only
 * the assignments.
 */
#include "domain/plant/structure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace domain::plant;
using domain::visual::VisualOrganismState;

// Session id whose seed bits, 0x168809, the reference-tree tests below hard-code.
constexpr const char* kSessionId = "session-a";

// Derives the seed from the session id the same way the app does and fixes growth at 0.6, so tests
// differ only in the seed, the tree level and any counts they set afterwards.
VisualOrganismState visual_for(std::string_view session_id, float tree_levels = 3.8f) {
  VisualOrganismState visual;
  visual.seed = domain::visual::visual_seed_for_session_id(session_id);
  visual.tree_levels = tree_levels;
  visual.growth = 0.6f;
  return visual;
}

// Float fields compared bit for bit.
bool same_bits(float a, float b) {
  // Comparing the raw bits makes a NaN equal to itself and tells -0 from +0, which == would not;
  // the determinism checks need that exact identity rather than numeric equality.
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Every branch field takes part, so two builds match only if each float came out bit-identical;
// parent is an optional compared with its own ==.
bool same_branch(const PlantBranch& a, const PlantBranch& b) {
  return a.parent == b.parent && a.seed == b.seed && a.depth == b.depth &&
         same_bits(a.attach, b.attach) && same_bits(a.angle, b.angle) &&
         same_bits(a.length, b.length) && same_bits(a.length_scale, b.length_scale) &&
         same_bits(a.thickness, b.thickness) && same_bits(a.taper, b.taper) &&
         same_bits(a.phase, b.phase) && same_bits(a.flex, b.flex);
}

// Same bitwise rule for leaf slots, including both components of size.
bool same_slot(const LeafSlot& a, const LeafSlot& b) {
  return a.seed == b.seed && a.branch == b.branch && a.depth == b.depth &&
         same_bits(a.size[0], b.size[0]) && same_bits(a.size[1], b.size[1]) &&
         same_bits(a.position, b.position) && same_bits(a.side_offset, b.side_offset) &&
         same_bits(a.angle_offset, b.angle_offset) && same_bits(a.tilt, b.tilt) &&
         same_bits(a.order, b.order) && same_bits(a.variation, b.variation) &&
         same_bits(a.flex, b.flex) && same_bits(a.scale, b.scale);
}

// Pins the hash primitives: mix64 maps 0 to 0, and hash_unit maps 0 to exactly 0.0 while staying
// inside [0, 1] for sample inputs up to the largest 32-bit value.
TEST(PlantHashes, MatchTheirReferenceValues) {
  EXPECT_EQ(mix64(0), 0u);
  // The first output of splitmix64 seeded with 0.
  EXPECT_EQ(mix64(kGoldenGamma), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(hash_unit(0), 0.0f);
  for (std::uint32_t x : {1u, 7u, 0x12345678u, 0xffffffffu}) {
    const float h = hash_unit(x);
    EXPECT_GE(h, 0.0f);
    EXPECT_LE(h, 1.0f);
  }
}

TEST(SeedBits, RecoversTheSessionHashAndSaturates) {
  const float seed = domain::visual::visual_seed_for_session_id(kSessionId);
  // Shifting the 64-bit FNV-1a hash right by 40 keeps its top 24 bits, so a session seed
  // round-trips to a value below 2^24 such as 0x168809.
  EXPECT_EQ(seed_bits(seed), domain::visual::fnv1a64(kSessionId) >> 40);
  EXPECT_EQ(seed_bits(seed), 0x168809u);
  EXPECT_EQ(seed_bits(0.0f), 0u);
  EXPECT_EQ(seed_bits(-0.5f), 0u);
  EXPECT_EQ(seed_bits(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(seed_bits(1.0f), 0xffffffffu);
  EXPECT_EQ(seed_bits(7.5f), 0xffffffffu);
  EXPECT_EQ(seed_bits(std::numeric_limits<float>::infinity()), 0xffffffffu);
  EXPECT_EQ(seed_bits(0.5f), 0x80000000u);
}

// Values worked out by hand from the growth rules for "session-a" with the
// built-in tuning (seed bits 0x168809).
TEST(PlantSkeleton, GrowsTheReferenceTree) {
  // The hand-worked values hold only for the default tuning combined with these seed bits.
  const tuning::RenderTuning tuning;
  const PlantSkeleton skeleton = build_plant_skeleton(0x168809u, tuning);
  // Both sizes are compile-time constants; the assertions keep every fixed index used below in
  // range.
  ASSERT_EQ(skeleton.branches.size(), kBranchCount);
  ASSERT_EQ(skeleton.slots.size(), kLeafSlotCount);

  const PlantBranch& trunk = skeleton.branches[0];
  EXPECT_FALSE(trunk.parent.has_value());
  EXPECT_EQ(trunk.seed, 0x69d87a245ecc8150ULL);
  // 0.7875 trimmed to the highest fork at 0.770248532...
  EXPECT_EQ(trunk.length, 0.6065707206726074f);
  // Expected values are exact float literals compared with EXPECT_EQ and no tolerance, so any
  // change in the order of the growth arithmetic shows up here.
  EXPECT_EQ(trunk.thickness, 0.05999999865889549f);

  // The trunk's children sit at 1, 284, 567 and 850 (283 branches per subtree).
  struct Child {
    std::size_t index;
    std::uint64_t seed;
    float attach;
    float angle;
    float length_scale;
    float length;
    float phase;
  };
  // Child 850 attaches exactly at 1.0: after trimming, it is the highest fork and sits at the
  // trunk's tip.
  const Child children[] = {
      {1, 0x1c6591760eceffc2ULL, 0.8849756717681885f, -0.5989360809326172f, 0.7612383961677551f,
       0.5994752049446106f, 2.565147876739502f},
      {284, 0xfd23534a36789372ULL, 0.7936030030250549f, -0.30291059613227844f, 0.7084536552429199f,
       0.557907223701477f, 0.3541053533554077f},
      {567, 0x9d8d93a9609aca2dULL, 0.9878643155097961f, 0.26812630891799927f, 0.8206757307052612f,
       0.6462821364402771f, 5.054854393005371f},
      {850, 0x05fb52381a983090ULL, 1.0f, 0.6638106107711792f, 0.8276863694190979f,
       0.6518029570579529f, 5.348514080047607f},
  };
  // Seeds, attach points, angles and lengths vary per child. Thickness (the trunk's times 0.65),
  // taper 0.65 and flex 0.9 are the same for all four depth-1 children.
  for (const Child& c : children) {
    const PlantBranch& branch = skeleton.branches[c.index];
    EXPECT_EQ(branch.parent, std::optional<std::uint32_t>{0}) << c.index;
    EXPECT_EQ(branch.depth, 1u);
    EXPECT_EQ(branch.seed, c.seed) << c.index;
    EXPECT_EQ(branch.attach, c.attach) << c.index;
    EXPECT_EQ(branch.angle, c.angle) << c.index;
    EXPECT_EQ(branch.length_scale, c.length_scale) << c.index;
    EXPECT_EQ(branch.length, c.length) << c.index;
    EXPECT_EQ(branch.phase, c.phase) << c.index;
    EXPECT_EQ(branch.thickness, trunk.thickness * 0.65f);
    EXPECT_EQ(branch.taper, 0.65f);
    EXPECT_EQ(branch.flex, 0.9f);
  }

  struct Slot {
    std::size_t index;
    std::uint64_t seed;
    float position;
    float side_offset;
    float angle_offset;
    float tilt;
    float variation;
  };
  // Slots 0 and 1 both hang on branch 1, the first depth-1 branch, because the trunk carries no
  // slots. Their side offsets are equal and opposite.
  const Slot slots[] = {
      {0, 0xeb79be8b1f01c799ULL, 0.9145449995994568f, 0.011087999679148197f, -0.43750327825546265f,
       0.0951937660574913f, 0.7719821929931641f},
      {1, 0x6a979c8eb118ba6aULL, 0.13244056701660156f, -0.011087999679148197f, 0.5131180882453918f,
       0.07740841805934906f, 0.7211669087409973f},
  };
  for (const Slot& s : slots) {
    const LeafSlot& slot = skeleton.slots[s.index];
    EXPECT_EQ(slot.branch, 1u);
    EXPECT_EQ(slot.depth, 1u);
    EXPECT_EQ(slot.seed, s.seed) << s.index;
    // Both slots share one size, so at a given depth and tuning the size does not come from the
    // slot's own hash.
    EXPECT_EQ(slot.size[0], 0.07391999661922455f);
    EXPECT_EQ(slot.size[1], 0.11088000237941742f);
    EXPECT_EQ(slot.position, s.position) << s.index;
    EXPECT_EQ(slot.side_offset, s.side_offset) << s.index;
    EXPECT_EQ(slot.angle_offset, s.angle_offset) << s.index;
    EXPECT_EQ(slot.tilt, s.tilt) << s.index;
    EXPECT_EQ(slot.variation, s.variation) << s.index;
    // order is the slot's index within its branch over the 64 slots a depth-1 branch carries, e.g.
    // slot 1 gets 1/64.
    EXPECT_EQ(slot.order, static_cast<float>(s.index) / 64.0f);
  }
}

// Nonsense tuning (zero height, negative canopy scale, NaN thickness, negative leaf width) and
// seed bits at both extremes must not change the skeleton's counts, its depth-first layout or its
// trimming; only the measurements may move.
TEST(PlantSkeleton, AlwaysHasTheSameShapeWhateverTheTuning) {
  tuning::RenderTuning extreme;
  extreme.max_tree_height = 0.0f;
  extreme.trunk_to_branch_ratio = 5.0f;
  extreme.canopy_scale_x = -3.0f;
  extreme.canopy_scale_y = 100.0f;
  extreme.stem_thickness = std::numeric_limits<float>::quiet_NaN();
  extreme.leaf_width_base = -1.0f;
  for (const tuning::RenderTuning& tuning : {tuning::RenderTuning{}, extreme}) {
    for (std::uint32_t bits : {0u, 0x168809u, 0xffffffffu}) {
      const PlantSkeleton skeleton = build_plant_skeleton(bits, tuning);
      ASSERT_EQ(skeleton.branches.size(), kBranchCount);
      ASSERT_EQ(skeleton.slots.size(), kLeafSlotCount);

      // Eight entries cover depths 0 to 7. .at throws on depth 8 or more, so an over-deep branch
      // fails the test instead of writing past the array.
      std::array<std::size_t, 8> branches_per_depth{};
      std::array<std::size_t, 8> slots_per_depth{};
      for (std::size_t i = 0; i < skeleton.branches.size(); ++i) {
        const PlantBranch& branch = skeleton.branches[i];
        ++branches_per_depth.at(branch.depth);
        // Index 0 is the trunk, the only branch without a parent.
        if (i == 0) continue;
        // Depth first: a parent always precedes its children.
        ASSERT_TRUE(branch.parent.has_value());
        // A strictly smaller parent index means each parent is emitted before every one of its
        // children.
        ASSERT_LT(*branch.parent, i);
        EXPECT_EQ(branch.depth, skeleton.branches[*branch.parent].depth + 1);
      }
      for (const LeafSlot& slot : skeleton.slots) {
        ++slots_per_depth.at(slot.depth);
        EXPECT_NE(slot.branch, 0u);  // the trunk carries no slots
        // These floors hold even under the negative leaf_width_base of the extreme tuning: size[0]
        // never drops below 0.02 and position never below 0.1.
        EXPECT_GE(slot.size[0], 0.02f);
        EXPECT_GE(slot.position, 0.1f);
      }
      // The trunk forks into 4, then each branch forks 3, 3, 2, 2, 2, 2 ways. The sum is 1133
      // branches, so each trunk subtree holds (1133 − 1) / 4 = 283, which is why the trunk's
      // children sit 283 apart.
      EXPECT_EQ(branches_per_depth, (std::array<std::size_t, 8>{1, 4, 12, 36, 72, 144, 288, 576}));
      // 64, 39, 24, 14, 9, 5 and 3 slots per branch at depths 1 to 7.
      EXPECT_EQ(slots_per_depth, (std::array<std::size_t, 8>{0, 4 * 64, 12 * 39, 36 * 24, 72 * 14,
                                                             144 * 9, 288 * 5, 576 * 3}));
      // Trimmed: the highest fork is at the trunk's tip.
      float highest = 0.0f;
      for (const PlantBranch& branch : skeleton.branches) {
        // Depth-1 branches are exactly the trunk's forks, so their largest attach is the trunk's
        // highest fork.
        if (branch.depth == 1) highest = std::max(highest, branch.attach);
      }
      EXPECT_EQ(highest, 1.0f);
    }
  }
}

// Two builds from the same state and tuning must agree bit for bit in skeleton, child lists, all
// three priority tables and assignments. Fractional counts make sure partial assignments are
// deterministic too.
TEST(PlantStructure, SameSeedAndTuningGiveIdenticalStructures) {
  const tuning::RenderTuning tuning;
  VisualOrganismState visual = visual_for(kSessionId, 5.3f);
  visual.leaf_count = 120.5f;
  visual.flower_count = 7.0f;
  visual.fruit_count = 3.25f;
  const CachedPlantStructure a = build_plant_structure(visual, tuning);
  const CachedPlantStructure b = build_plant_structure(visual, tuning);
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    ASSERT_TRUE(same_branch(a.skeleton.branches[i], b.skeleton.branches[i])) << i;
  }
  for (std::size_t i = 0; i < kLeafSlotCount; ++i) {
    ASSERT_TRUE(same_slot(a.skeleton.slots[i], b.skeleton.slots[i])) << i;
  }
  EXPECT_EQ(a.children, b.children);
  EXPECT_EQ(a.priorities.fruit, b.priorities.fruit);
  EXPECT_EQ(a.priorities.flower, b.priorities.flower);
  EXPECT_EQ(a.priorities.leaf, b.priorities.leaf);
  EXPECT_EQ(a.assignments, b.assignments);

  // A different session grows a different tree.
  const CachedPlantStructure other = build_plant_structure(visual_for("session-b"), tuning);
  // A different session id yields different seed bits, and with them a different trunk seed.
  EXPECT_NE(other.skeleton.branches[0].seed, a.skeleton.branches[0].seed);
}

// sibling_order returns one child list per branch, indexed by parent. The trunk's forks come
// highest attach first, while the children of any other branch come in ascending angle. Each
// non-trunk branch appears in exactly one list, giving kBranchCount − 1 entries in all.
TEST(PlantStructure, SiblingsAreOrderedForDrawing) {
  const tuning::RenderTuning tuning;
  const PlantSkeleton skeleton = build_plant_skeleton(0x168809u, tuning);
  const auto children = sibling_order(skeleton);
  ASSERT_EQ(children.size(), kBranchCount);
  // The trunk's highest fork first.
  EXPECT_EQ(children[0], (std::vector<std::uint32_t>{850, 567, 1, 284}));
  std::size_t listed = 0;
  for (std::uint32_t p = 0; p < children.size(); ++p) {
    const auto& list = children[p];
    listed += list.size();
    for (std::uint32_t child : list) EXPECT_EQ(skeleton.branches[child].parent, p);
    for (std::size_t k = 1; k < list.size(); ++k) {
      const PlantBranch& before = skeleton.branches[list[k - 1]];
      const PlantBranch& after = skeleton.branches[list[k]];
      if (p == 0) {
        EXPECT_GE(before.attach, after.attach);
      } else {
        EXPECT_LE(before.angle, after.angle) << p;
      }
    }
  }
  EXPECT_EQ(listed, kBranchCount - 1);
}

// Each table has eight tiers indexed by slot depth, and tier 0 stays empty because the trunk has
// no slots. Every slot appears exactly once per table, and entries within a tier sort by
// descending priority.
TEST(PlantStructure, PriorityTiersFollowDepthAndSortHighestFirst) {
  const PlantSkeleton skeleton = build_plant_skeleton(0x168809u, tuning::RenderTuning{});
  const LeafAssignmentPriorityTables tables = build_priority_tables(skeleton);
  for (const LeafAssignmentPriorityTable* table : {&tables.fruit, &tables.flower, &tables.leaf}) {
    ASSERT_EQ(table->size(), 8u);
    EXPECT_TRUE((*table)[0].empty());
    std::set<std::uint32_t> seen;
    for (std::size_t tier = 0; tier < table->size(); ++tier) {
      const auto& entries = (*table)[tier];
      for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(skeleton.slots[entries[k].slot].depth, tier);
        // set::insert reports false on a repeat, catching a slot listed twice in a table.
        EXPECT_TRUE(seen.insert(entries[k].slot).second);
        if (k > 0) {
          EXPECT_GE(entries[k - 1].priority, entries[k].priority);
        }
      }
    }
    EXPECT_EQ(seen.size(), kLeafSlotCount);
  }
  // Slot 0: 1 - 0 + 0.91454... * 0.3 + 0.1 * h(seed ^ 0xf17a11c5).
  const auto& tier1 = tables.fruit[1];
  const auto slot0 = std::find_if(tier1.begin(), tier1.end(),
                                  [](const LeafAssignmentPriorityEntry& e) { return e.slot == 0; });
  ASSERT_NE(slot0, tier1.end());
  EXPECT_EQ(slot0->priority, 1.3530819416046143f);
}

// Output of a single allocation: one assignment per slot plus the used flags that
// allocate_leaf_kind sets alongside it.
struct Allocation {
  std::vector<LeafAssignment> assignments;
  std::vector<std::uint8_t> used;
};

// Starts from a fresh, all-zero slot array and always passes LeafKind::Flower. The priority order
// comes from whichever table is given, so the leaf and fruit tables can be exercised through this
// helper as well.
Allocation allocate(const LeafAssignmentPriorityTable& table, float levels, float count) {
  Allocation result{std::vector<LeafAssignment>(kLeafSlotCount),
                    std::vector<std::uint8_t>(kLeafSlotCount, 0)};
  allocate_leaf_kind(result.assignments, result.used, table, LeafKind::Flower, levels, count);
  return result;
}

TEST(AllocateLeafKind, FillsWholeSlotsThenAPartialOne) {
  const PlantSkeleton skeleton = build_plant_skeleton(0x168809u, tuning::RenderTuning{});
  const LeafAssignmentPriorityTables tables = build_priority_tables(skeleton);
  struct Case {
    float count;
    std::size_t filled;
    float last_amount;
  };
  const Case cases[] = {
      {0.0005f, 0, 0.0f},
      {0.001f, 0, 0.0f},
      {1.0f, 1, 1.0f},
      {5.3f, 6, 0.3f},
      {2.0f, 2, 1.0f},
      {-4.0f, 0, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
  };
  for (const Case& c : cases) {
    const Allocation result = allocate(tables.flower, 3.8f, c.count);
    std::size_t filled = 0;
    float partial = 0.0f;
    for (std::size_t s = 0; s < kLeafSlotCount; ++s) {
      const LeafAssignment& a = result.assignments[s];
      // Amount 0 marks a slot this allocation left untouched.
      if (a.amount == 0.0f) continue;
      ++filled;
      EXPECT_EQ(a.kind, LeafKind::Flower);
      EXPECT_EQ(result.used[s], 1);
      if (a.amount < 1.0f) partial = a.amount;
    }
    EXPECT_EQ(filled, c.filled) << c.count;
    // Only cases with a true fractional rest check it; 5.3 − 5 is not exactly 0.3 in float, hence
    // the tolerance.
    if (c.last_amount > 0.0f && c.last_amount < 1.0f) {
      EXPECT_NEAR(partial, c.last_amount, 1e-5f);
    }
  }
}

// tree_levels opens the depth tiers: at 3.8, depths 1 to 3 compete on priority alone. Exactly 1588
// items fill those tiers and nothing else. Ten more spill only into penalised tier 4 and never
// reach depth 5 or deeper, whose penalty is larger.
TEST(AllocateLeafKind, ClosedTiersStayEmptyUntilTheOpenOnesAreFull) {
  const PlantSkeleton skeleton = build_plant_skeleton(0x168809u, tuning::RenderTuning{});
  const LeafAssignmentPriorityTables tables = build_priority_tables(skeleton);
  // Depths 1 to 3 hold 256 + 468 + 864 = 1588 slots; at level 3.8 tier 4 is
  // penalised by 78.4 and deeper tiers by 100.
  const std::size_t open_slots = 4 * 64 + 12 * 39 + 36 * 24;
  ASSERT_EQ(open_slots, 1588u);
  const Allocation full = allocate(tables.leaf, 3.8f, static_cast<float>(open_slots));
  const Allocation over = allocate(tables.leaf, 3.8f, static_cast<float>(open_slots + 10));
  for (std::size_t s = 0; s < kLeafSlotCount; ++s) {
    const std::uint64_t depth = skeleton.slots[s].depth;
    if (depth <= 3) {
      EXPECT_EQ(full.assignments[s].amount, 1.0f) << s;
    } else {
      EXPECT_EQ(full.assignments[s].amount, 0.0f) << s;
      if (depth >= 5) {
        EXPECT_EQ(over.assignments[s].amount, 0.0f) << s;
      }
    }
  }
  std::size_t tier4 = 0;
  for (std::size_t s = 0; s < kLeafSlotCount; ++s) {
    if (skeleton.slots[s].depth == 4 && over.assignments[s].amount > 0.0f) ++tier4;
  }
  EXPECT_EQ(tier4, 10u);

  // Within the open tiers the best priorities go first, whatever their depth.
  const Allocation one = allocate(tables.leaf, 3.8f, 1.0f);
  std::uint32_t best_slot = 0;
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t tier = 1; tier <= 3; ++tier) {
    const auto& front = tables.leaf[tier].front();
    if (front.priority > best) {
      best = front.priority;
      best_slot = front.slot;
    }
  }
  EXPECT_EQ(one.assignments[best_slot].amount, 1.0f);
}

// The full build spends fruits, then flowers, then leaves, and a slot holds one kind. Flowers at
// 4.5 take four whole slots and one half slot, five in all with amounts summing to 4.5.
TEST(ResolveLeafAssignments, FruitsTakeTheBestSlotsThenFlowersThenLeaves) {
  const tuning::RenderTuning tuning;
  VisualOrganismState visual = visual_for(kSessionId, 5.3f);
  visual.fruit_count = 3.0f;
  visual.flower_count = 4.5f;
  visual.leaf_count = 10.0f;
  const CachedPlantStructure structure = build_plant_structure(visual, tuning);
  std::size_t fruits = 0, flowers = 0, leaves = 0;
  float flower_amount = 0.0f;
  for (const LeafAssignment& a : structure.assignments) {
    if (a.amount == 0.0f) continue;
    if (a.kind == LeafKind::Fruit) ++fruits;
    if (a.kind == LeafKind::Flower) {
      ++flowers;
      flower_amount += a.amount;
    }
    if (a.kind == LeafKind::Leaf) ++leaves;
  }
  EXPECT_EQ(fruits, 3u);
  EXPECT_EQ(flowers, 5u);
  EXPECT_FLOAT_EQ(flower_amount, 4.5f);
  EXPECT_EQ(leaves, 10u);

  // The fruit table's favourite slot carries a fruit.
  const Allocation fruit_only = allocate(structure.priorities.fruit, 5.3f, 1.0f);
  for (std::size_t s = 0; s < kLeafSlotCount; ++s) {
    if (fruit_only.assignments[s].amount > 0.0f) {
      EXPECT_EQ(structure.assignments[s].kind, LeafKind::Fruit) << s;
    }
  }
}

// The resolver keeps two caches. The skeleton key covers the seed and the shape tuning; the
// assignment key also covers counts. Each resolve records exactly one hit or miss for each cache,
// and keys compare bit for bit.
TEST(PlantStructureResolver, CountsHitsAndMissesByItsKeys) {
  tuning::RenderTuning tuning;
  VisualOrganismState visual = visual_for(kSessionId);
  visual.leaf_count = 12.0f;
  PlantStructureResolver resolver;
  // Snapshot order: skeleton hits, skeleton misses, assignment hits, assignment misses.
  auto counters = [&resolver] {
    return std::array<std::uint64_t, 4>{resolver.skeleton_hits, resolver.skeleton_misses,
                                        resolver.assignment_hits, resolver.assignment_misses};
  };

  resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{0, 1, 0, 1}));
  // An identical second call hits both caches.
  resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{1, 1, 1, 1}));

  // A count change recomputes the assignments only.
  visual.leaf_count = 12.5f;
  resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{2, 1, 1, 2}));

  // -0 and +0 differ bit for bit.
  visual.fruit_count = -0.0f;
  resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{3, 1, 1, 3}));

  // The pot is not part of the structure.
  tuning.pot_width = 0.9f;
  tuning.show_ground_line = true;
  // Pot width and the ground line change neither key, so both caches hit.
  resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{4, 1, 2, 3}));

  // A shape value rebuilds everything.
  tuning.leaf_width_base = 0.1f;
  const CachedPlantStructure& rebuilt = resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{4, 2, 2, 4}));
  // The returned structure already reflects the new tuning: slot 0's width becomes 0.1 × 0.88 =
  // 0.088.
  EXPECT_EQ(rebuilt.skeleton.slots[0].size[0], 0.1f * (1.0f - 0.12f));

  // So does another seed; a NaN seed is a key like any other and stays stable.
  visual.seed = std::numeric_limits<float>::quiet_NaN();
  // The first call with a NaN seed misses both caches. The second hits both, because bitwise
  // comparison makes NaN equal to itself.
  resolver.resolve(visual, tuning);
  resolver.resolve(visual, tuning);
  EXPECT_EQ(counters(), (std::array<std::uint64_t, 4>{5, 3, 3, 5}));
  // structure() gives access to the most recently resolved structure.
  EXPECT_EQ(resolver.structure()->skeleton.branches.size(), kBranchCount);
}

}  // namespace
