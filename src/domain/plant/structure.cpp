/*
 * Grows one tree's branch skeleton from a seed and the render tuning, gives every non-trunk branch
 * a set of leaf slots, and then hands fruit, flower and leaf amounts to those slots. Every random
 * choice comes from hashing the seed bits with branch and slot indices, so equal inputs give the
 * same tree. The skeleton is built in a fixed order: trunk, recursive children, trunk trim, then
 * slots. Sibling order and per-depth priority tables are derived from it once, and assignments are
 * redone from those tables whenever only the counts or the level change. PlantStructureResolver
 * keeps the last structure and, by comparing input bit patterns, either reuses it, reassigns its
 * leaves, or rebuilds everything.
 */
#include "domain/plant/structure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "domain/visual/numeric.hpp"

namespace domain::plant {

namespace {

using visual::numeric::at_least;
using visual::numeric::at_most;
using visual::numeric::clamp_or_low;
using visual::numeric::float_bits;
using visual::numeric::float_less;
using visual::numeric::smooth01;

// Turns a hash in the unit range into a sway phase in radians.
constexpr float kTwoPi = 6.2831855f;
// 2^-23: scores closer than this count as a tie, which the lower slot wins.
constexpr float kScoreTie = 1.1920929e-7f;

// Children grown per branch at a given depth: four off the trunk, three off depths 1 and 2, two
// deeper.
std::uint32_t child_count(std::uint64_t depth) {
  if (depth == 0) return 4;
  if (depth <= 2) return 3;
  return 2;
}

// Slots shrink by a factor of 0.6 per level from 64: depth 1 gives 64, depth 2 ceil(38.4) = 39,
// depth 3 ceil(23.04) = 24. Depth 0 is treated like depth 1, though the trunk never gets slots.
std::uint32_t slot_count(std::uint64_t depth) {
  const float exponent = static_cast<float>(std::max<std::uint64_t>(depth, 1) - 1);
  return static_cast<std::uint32_t>(std::ceil(std::pow(0.6f, exponent) * 64.0f));
}

PlantBranch make_trunk(std::uint32_t bits, const tuning::RenderTuning& tuning) {
  PlantBranch trunk;
  trunk.parent.reset();
  trunk.depth = 0;
  trunk.attach = 0.0f;
  trunk.angle = 0.0f;
  trunk.seed = mix64(std::uint64_t{bits} ^ 0x03c852e0c53631e4ULL);
  // The height, at least 0.3875, times the ratio clamped to 0.1 to 0.9, never below 0.2; height
  // 1.0 and ratio 0.4 give 0.4. Children are sized from this untrimmed length.
  trunk.length = at_least(at_least(tuning.max_tree_height, 0.3875f) *
                              clamp_or_low(tuning.trunk_to_branch_ratio, 0.1f, 0.9f),
                          0.2f);
  trunk.length_scale = 1.0f;
  trunk.thickness = at_least(tuning.stem_thickness, 0.01f) * 6.0f;
  trunk.taper = 1.0f;
  trunk.phase = 0.0f;
  trunk.flex = 1.0f;
  return trunk;
}

// The trunk ends at its highest fork; the junction heights stay where they were.
void trim_trunk(PlantSkeleton& skeleton) {
  // Only direct children of the trunk count; with none, highest stays 0 and the trunk is left
  // alone.
  float highest = 0.0f;
  for (const PlantBranch& branch : skeleton.branches) {
    if (branch.parent == std::optional<std::uint32_t>{0})
      highest = at_least(highest, branch.attach);
  }
  // Skips a fork at or near the base or already at the tip, which also keeps the division below
  // away from zero.
  if (!(highest > 0.0001f && highest < 1.0f)) return;
  // Shortening the trunk and rescaling each attach keeps every fork at the same absolute height:
  // with length 0.4 and highest 0.8 the trunk becomes 0.32, and a fork at 0.7 becomes 0.875, still
  // 0.28 up. The highest fork moves to 1.
  skeleton.branches[0].length *= highest;
  for (PlantBranch& branch : skeleton.branches) {
    if (branch.parent == std::optional<std::uint32_t>{0}) {
      branch.attach = at_most(branch.attach / highest, 1.0f);
    }
  }
}

void add_leaf_slots(PlantSkeleton& skeleton, std::uint32_t bits,
                    const tuning::RenderTuning& tuning) {
  const std::uint32_t rotated = std::rotl(bits, 7);
  skeleton.slots.reserve(kLeafSlotCount);
  // Starts at 1 so the trunk carries no slots; slots come out grouped by branch, in branch index
  // order.
  for (std::uint32_t b = 1; b < skeleton.branches.size(); ++b) {
    const PlantBranch& branch = skeleton.branches[b];
    const std::uint64_t depth = branch.depth;
    const std::uint32_t n = slot_count(depth);
    // Deeper branches get smaller leaves, 12 percent less per level and at most 40 percent less:
    // depth 1 keeps 0.88, depth 4 and deeper keep 0.6.
    const float shrink = 1.0f - at_most(0.12f * static_cast<float>(depth), 0.4f);
    const std::array<float, 2> size{at_least(tuning.leaf_width_base * shrink, 0.02f),
                                    at_least(tuning.leaf_length_base * shrink, 0.02f)};
    for (std::uint32_t j = 0; j < n; ++j) {
      // hb and hc are rehashed from ha's bit pattern with different constants, giving three values
      // per slot from one index hash.
      const float ha = hash_unit((b * 131u + j * 17u) ^ rotated);
      const float hb = hash_unit(float_bits(ha) ^ 0x12345u);
      const float hc = hash_unit(float_bits(ha) ^ 0x54321u);
      // Even slots sit on one side and odd ones on the other; the angle offset below leans the
      // opposite way to the side.
      const float side = (j % 2 == 0) ? 1.0f : -1.0f;
      LeafSlot slot;
      slot.seed = mix64(branch.seed ^ 0x6142fa10dbc7c996ULL ^ (std::uint64_t{j} * kGoldenGamma));
      slot.branch = b;
      slot.depth = depth;
      slot.size = size;
      // Positions run from 0.1 up to 1 along the branch, keeping leaves off the very base.
      slot.position = hb * 0.9f + 0.1f;
      slot.side_offset = size[0] * side * 0.15f;
      slot.angle_offset = (hc * 0.5f + 0.2f) * (-side);
      slot.tilt = (ha - 0.5f) * 0.35f;
      // Order grows from 0 toward 1 with the slot index on its branch; slot_priority favours low
      // orders, so a branch's first slots fill first.
      slot.order = static_cast<float>(j) / static_cast<float>(n);
      slot.variation = ha;
      slot.flex = 1.0f;
      slot.scale = 1.0f;
      skeleton.slots.push_back(slot);
    }
  }
}

// Priority of a slot for one kind; h mixes the slot seed with the kind's key.
float slot_priority(const LeafSlot& slot, float position_weight, std::uint32_t key) {
  // Only the low 32 bits of the seed feed the jitter. 1 - order lies in (0, 1], position adds up
  // to the weight and jitter up to 0.1, so order dominates and jitter mostly separates near ties;
  // each kind's key gives it its own jitter.
  const float jitter = hash_unit(static_cast<std::uint32_t>(slot.seed) ^ key);
  return 1.0f - slot.order + slot.position * position_weight + 0.1f * jitter;
}

}  // namespace

// Xor-shift and multiply rounds that spread each input bit across the 64-bit result; used to
// derive branch and slot seeds.
std::uint64_t mix64(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

// Scrambles a 32-bit value and scales it by 2^-32; values near the top round to exactly 1.0 in
// float, so 1 itself can come out.
float hash_unit(std::uint32_t x) {
  x *= 0x27d4eb2du;
  x ^= x >> 15;
  x *= 0x85ebca6bu;
  x ^= x >> 13;
  x *= 0xc2b2ae35u;
  x ^= x >> 16;
  return static_cast<float>(x) / 4294967296.0f;
}

// Maps a seed in 0 to 1 onto the full 32-bit range: 0.5 gives 2^31.
std::uint32_t seed_bits(float seed) {
  const float clamped = clamp_or_low(seed, 0.0f, 1.0f);
  // Multiplying by a power of two is exact; 1.0 saturates.
  return visual::numeric::saturating_u32(static_cast<double>(clamped) * 4294967296.0);
}

void grow_branches(PlantSkeleton& skeleton, std::uint32_t parent,
                   const tuning::RenderTuning& tuning, std::uint64_t parent_depth,
                   std::uint32_t bits) {
  const std::uint64_t d = parent_depth;
  // Branches at kMaxBranchDepth are still created by their parent but grow no children of their
  // own.
  if (d >= kMaxBranchDepth) return;
  // Copies: appending below may move the list.
  const std::uint64_t parent_seed = skeleton.branches[parent].seed;
  const float parent_length = skeleton.branches[parent].length;
  const float parent_thickness = skeleton.branches[parent].thickness;

  const std::uint32_t c = child_count(d);
  const float d_f = static_cast<float>(d);
  // Half-width of the fan in radians: 0.8 off the trunk, 0.9 deeper, scaled by canopy width
  // clamped to 0.18 to 1.5.
  const float spread = (d == 0 ? 0.8f : 0.9f) * clamp_or_low(tuning.canopy_scale_x, 0.18f, 1.5f);
  const float ratio = clamp_or_low(tuning.trunk_to_branch_ratio, 0.1f, 0.9f);
  // Equals 1 at ratio 0.45 and canopy height 0.42, grows with taller canopies and shorter trunks,
  // and is held to 0.3 to 3.
  const float length_factor =
      clamp_or_low((0.45f / ratio) * ((at_least(tuning.canopy_scale_y, 0.05f) / 0.42f) *
                                      (at_least(1.0f - ratio, 0.05f) / 0.55f)),
                   0.3f, 3.0f);

  for (std::uint32_t i = 0; i < c; ++i) {
    // Mixes parent index, depth and child index, truncated to 32 bits, then with the seed bits.
    const auto mixed = static_cast<std::uint32_t>(std::uint64_t{parent} * 97u + d * 31u + 7u * i);
    const float t = hash_unit(mixed ^ bits);
    PlantBranch child;
    child.parent = parent;
    // Depth goes in the high half and the child index in the low half before mixing, so siblings
    // and cousins feed different inputs into mix64.
    child.seed = mix64(parent_seed ^ 0xfc4434e795287d6bULL ^ (((d << 32) + i) * kGoldenGamma));
    child.depth = d + 1;
    // Trunk children attach between 0.6 and 0.8 of the trunk, deeper ones between 0.6 and 1.
    child.attach = (d == 0 ? 0.2f : 0.4f) * t + 0.6f;
    // The children fan out evenly from -spread to +spread, with a little jitter.
    child.angle = spread * (static_cast<float>(i) / static_cast<float>(c - 1) * 2.0f - 1.0f) +
                  (t - 0.5f) * 0.25f;
    // Falls 0.1 per depth and varies by up to 0.15 with t: at depth 0, t = 0.5 and factor 1, a
    // child is 0.775 of its parent's length.
    const float u = length_factor * (0.7f - 0.1f * d_f + 0.15f * t);
    child.length_scale = u;
    child.length = parent_length * u;
    // Thickness and taper shrink by 0.65 per level; flex starts at 0.9 and drops 0.15 per depth.
    child.thickness = parent_thickness * 0.65f;
    child.taper = 0.65f;
    child.phase = t * kTwoPi;
    child.flex = 0.9f - 0.15f * d_f;
    skeleton.branches.push_back(child);
    const auto index = static_cast<std::uint32_t>(skeleton.branches.size() - 1);
    // The child's subtree is grown before its next sibling, so branches are stored depth-first,
    // each parent before its descendants, and siblings are usually not adjacent.
    grow_branches(skeleton, index, tuning, d + 1, bits);
  }
}

// Order matters: children need the full trunk length before trim_trunk shortens it, and slots need
// every branch to exist.
PlantSkeleton build_plant_skeleton(std::uint32_t bits, const tuning::RenderTuning& tuning) {
  PlantSkeleton skeleton;
  skeleton.branches.reserve(kBranchCount);
  skeleton.branches.push_back(make_trunk(bits, tuning));
  grow_branches(skeleton, 0, tuning, 0, bits);
  trim_trunk(skeleton);
  add_leaf_slots(skeleton, bits, tuning);
  return skeleton;
}

// Lists each branch's child indices; the trunk's children run from the highest fork down, other
// children by angle, with ties falling back to the other field and then the seed.
std::vector<std::vector<std::uint32_t>> sibling_order(const PlantSkeleton& skeleton) {
  const auto& branches = skeleton.branches;
  std::vector<std::vector<std::uint32_t>> children(branches.size());
  for (std::uint32_t b = 0; b < branches.size(); ++b) {
    if (branches[b].parent) children[*branches[b].parent].push_back(b);
  }
  for (std::uint32_t p = 0; p < children.size(); ++p) {
    auto& list = children[p];
    if (p == 0) {
      // Highest fork first.
      std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
        const PlantBranch& x = branches[a];
        const PlantBranch& y = branches[b];
        if (float_less(y.attach, x.attach)) return true;
        if (float_less(x.attach, y.attach)) return false;
        if (float_less(x.angle, y.angle)) return true;
        if (float_less(y.angle, x.angle)) return false;
        return x.seed < y.seed;
      });
    } else {
      std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
        const PlantBranch& x = branches[a];
        const PlantBranch& y = branches[b];
        if (float_less(x.angle, y.angle)) return true;
        if (float_less(y.angle, x.angle)) return false;
        if (float_less(x.attach, y.attach)) return true;
        if (float_less(y.attach, x.attach)) return false;
        return x.seed < y.seed;
      });
    }
  }
  return children;
}

LeafAssignmentPriorityTables build_priority_tables(const PlantSkeleton& skeleton) {
  std::uint64_t deepest = 0;
  for (const LeafSlot& slot : skeleton.slots) deepest = std::max(deepest, slot.depth);
  // One tier per branch depth, holding every slot of that depth; an empty skeleton yields no tiers
  // at all.
  const std::size_t tiers = skeleton.slots.empty() ? 0 : static_cast<std::size_t>(deepest) + 1;

  LeafAssignmentPriorityTables tables;
  tables.fruit.assign(tiers, {});
  tables.flower.assign(tiers, {});
  tables.leaf.assign(tiers, {});
  for (std::uint32_t i = 0; i < skeleton.slots.size(); ++i) {
    const LeafSlot& slot = skeleton.slots[i];
    const auto tier = static_cast<std::size_t>(slot.depth);
    tables.fruit[tier].push_back({i, slot_priority(slot, 0.3f, 0xf17a11c5u)});
    tables.flower[tier].push_back({i, slot_priority(slot, 0.3f, 0x51f00abcu)});
    tables.leaf[tier].push_back({i, slot_priority(slot, 0.35f, 0x1eaf0b1du)});
  }
  // Highest priority first; the stable sort keeps equal priorities in slot order because they were
  // pushed by index.
  const auto by_priority = [](const LeafAssignmentPriorityEntry& a,
                              const LeafAssignmentPriorityEntry& b) {
    return float_less(b.priority, a.priority);
  };
  for (LeafAssignmentPriorityTable* table : {&tables.fruit, &tables.flower, &tables.leaf}) {
    for (auto& tier : *table) std::stable_sort(tier.begin(), tier.end(), by_priority);
  }
  return tables;
}

void allocate_leaf_kind(std::vector<LeafAssignment>& assignments, std::vector<std::uint8_t>& used,
                        const LeafAssignmentPriorityTable& table, LeafKind kind, float tree_levels,
                        float count) {
  // assignments and used need one entry per slot; used already holds slots taken by kinds
  // allocated earlier, and this call adds its own.
  if (!(count > 0.001f) || table.empty()) return;
  // A tier is open once the level reaches it; each tier's penalty is fixed for this call.
  constexpr std::size_t kMaxTiers = 64;
  std::array<float, kMaxTiers> penalty{};
  std::array<std::size_t, kMaxTiers> cursor{};
  // Tiers beyond 64 are never offered.
  const std::size_t tiers = std::min(table.size(), kMaxTiers);
  for (std::size_t i = 0; i < tiers; ++i) {
    // Tier i opens as tree_levels rises from i - 0.5 to i + 0.5: with levels 1.0, tiers 0, 1 and 2
    // get open 1, 0.5 and 0.
    const float open = clamp_or_low(tree_levels - static_cast<float>(i) + 0.5f, 0.0f, 1.0f);
    penalty[i] = 100.0f * (1.0f - smooth01(open));
  }

  std::uint64_t assigned = 0;
  while (true) {
    bool found = false;
    float best_score = 0.0f;
    std::uint32_t best_slot = 0;
    std::size_t best_tier = 0;
    // Each tier is sorted best first, so once used slots are skipped its cursor points at its best
    // free slot; comparing only those heads finds the best free slot overall. Cursors only move
    // forward, which works because used only gains entries during the call.
    for (std::size_t i = 0; i < tiers; ++i) {
      const auto& tier = table[i];
      std::size_t& at = cursor[i];
      while (at < tier.size() && used[tier[at].slot] != 0) ++at;
      if (at >= tier.size()) continue;
      const LeafAssignmentPriorityEntry& entry = tier[at];
      const float score = entry.priority - penalty[i];
      bool better = false;
      if (!found) {
        better = true;
      } else if (score > best_score + kScoreTie) {
        better = true;
      } else if (std::fabs(score - best_score) <= kScoreTie) {
        better = entry.slot < best_slot;
      }
      if (better) {
        found = true;
        best_score = score;
        best_slot = entry.slot;
        best_tier = i;
      }
    }
    // Stops when every tier has run out of free slots.
    if (!found) return;
    // Each pick takes at most one whole unit of the count: count 2.4 gives amounts 1, 1 and 0.4,
    // after which the remainder is 0 and the loop ends.
    const float amount = clamp_or_low(count - static_cast<float>(assigned), 0.0f, 1.0f);
    if (!(amount > 0.001f)) return;
    assignments[best_slot] = LeafAssignment{amount, kind};
    used[best_slot] = 1;
    ++cursor[best_tier];
    ++assigned;
  }
}

void resolve_leaf_assignments_into(std::vector<LeafAssignment>& assignments,
                                   std::vector<std::uint8_t>& used,
                                   const LeafAssignmentPriorityTables& tables,
                                   const visual::VisualOrganismState& visual) {
  // Clearing both vectors first makes the result depend only on the tables and this visual state,
  // not on earlier assignments.
  std::fill(assignments.begin(), assignments.end(), LeafAssignment{0.0f, LeafKind::Leaf});
  std::fill(used.begin(), used.end(), std::uint8_t{0});
  // Fruits take the best slots, flowers the next, leaves the rest.
  allocate_leaf_kind(assignments, used, tables.fruit, LeafKind::Fruit, visual.tree_levels,
                     visual.fruit_count);
  allocate_leaf_kind(assignments, used, tables.flower, LeafKind::Flower, visual.tree_levels,
                     visual.flower_count);
  allocate_leaf_kind(assignments, used, tables.leaf, LeafKind::Leaf, visual.tree_levels,
                     visual.leaf_count);
}

void reassign_leaves(CachedPlantStructure& structure, const visual::VisualOrganismState& visual) {
  resolve_leaf_assignments_into(structure.assignments, structure.used, structure.priorities,
                                visual);
  structure.assigned_slots.clear();
  // Lists every slot holding an amount, in ascending slot order.
  for (std::uint32_t s = 0; s < structure.assignments.size(); ++s) {
    if (structure.assignments[s].amount > 0.0f) structure.assigned_slots.push_back(s);
  }
}

// Builds the same structure as a resolver miss, without caching or timings.
CachedPlantStructure build_plant_structure(const visual::VisualOrganismState& visual,
                                           const tuning::RenderTuning& tuning) {
  CachedPlantStructure structure;
  structure.skeleton = build_plant_skeleton(seed_bits(visual.seed), tuning);
  structure.children = sibling_order(structure.skeleton);
  structure.priorities = build_priority_tables(structure.skeleton);
  structure.assignments.assign(structure.skeleton.slots.size(), LeafAssignment{});
  structure.used.assign(structure.skeleton.slots.size(), 0);
  reassign_leaves(structure, visual);
  return structure;
}

CachedPlantStructure& PlantStructureResolver::resolve(const visual::VisualOrganismState& visual,
                                                      const tuning::RenderTuning& tuning,
                                                      PlantStructureTimings* timings) {
  using Clock = std::chrono::steady_clock;
  // Holds the bit patterns of the seed and of each tuning field the skeleton build reads, so any
  // change to them rebuilds; comparing bits makes 0.0 and -0.0 differ.
  const std::array<std::uint32_t, 8> structure_key{
      float_bits(visual.seed),
      float_bits(tuning.stem_thickness),
      float_bits(tuning.canopy_scale_x),
      float_bits(tuning.leaf_width_base),
      float_bits(tuning.leaf_length_base),
      float_bits(tuning.max_tree_height),
      float_bits(tuning.trunk_to_branch_ratio),
      float_bits(tuning.canopy_scale_y),
  };
  // Only these four values drive leaf assignment, so a change confined to them keeps the skeleton
  // and reruns the assignment.
  const std::array<std::uint32_t, 4> assignment_key{
      float_bits(visual.tree_levels),
      float_bits(visual.leaf_count),
      float_bits(visual.flower_count),
      float_bits(visual.fruit_count),
  };
  // Cleared up front so that stages which do not run report zero.
  if (timings) *timings = PlantStructureTimings{};

  if (structure_ && structure_key == structure_key_) {
    ++skeleton_hits;
    if (assignment_key == assignment_key_) {
      ++assignment_hits;
    } else {
      const auto start = Clock::now();
      reassign_leaves(*structure_, visual);
      assignment_key_ = assignment_key;
      ++assignment_misses;
      if (timings) timings->leaf_assignment = Clock::now() - start;
    }
    return *structure_;
  }

  const auto start = Clock::now();
  // Emplacing destroys the previous structure, so references returned by earlier calls must not be
  // used after a rebuild.
  structure_.emplace();
  CachedPlantStructure& structure = *structure_;
  structure.skeleton = build_plant_skeleton(seed_bits(visual.seed), tuning);
  structure.children = sibling_order(structure.skeleton);
  structure.priorities = build_priority_tables(structure.skeleton);
  structure.assignments.assign(structure.skeleton.slots.size(), LeafAssignment{});
  structure.used.assign(structure.skeleton.slots.size(), 0);
  const auto built = Clock::now();
  reassign_leaves(structure, visual);
  const auto assigned = Clock::now();
  structure_key_ = structure_key;
  assignment_key_ = assignment_key;
  ++skeleton_misses;
  ++assignment_misses;
  if (timings) {
    timings->skeleton_build = built - start;
    timings->leaf_assignment = assigned - built;
  }
  // The reference stays valid until a later call rebuilds the structure.
  return structure;
}

}  // namespace domain::plant
