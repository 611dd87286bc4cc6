/*
 * Resolves one frame of a plant's geometry from its cached structure. It gets the structure from
 * the resolver, then runs a branch pass in index order that places each branch on its parent. That
 * pass applies sway, drag, ambient and point wind, and optional bend springs, before the cached
 * draw depths are copied in. Branch and leaf states are then written into the CachedPlantFrame,
 * and the visible leaves are sorted back to front only when something relevant moved. While
 * collision shapes or canopy bounds are tracked, any change bumps the frame's generation, and
 * those extras are rebuilt once per generation. Each stage's time goes into the returned profile.
 */
#include "domain/plant/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/visual/numeric.hpp"

namespace domain::plant {

namespace {

using Clock = std::chrono::steady_clock;
using visual::numeric::at_least;
using visual::numeric::at_most;
using visual::numeric::clamp_or_low;
using visual::numeric::float_bits;
using visual::numeric::float_less;
using visual::numeric::smooth01;

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// Pi over 180.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kSquaredEpsilon = 1.1920929e-7f;  // 2^-23
// Slots whose amount is at or below this are empty.
constexpr float kVisibleAmount = 0.001f;
// A per-frame value that moves less than this is no change worth an upload.
constexpr float kChangeTolerance = 0.0005f;

// Folds one whole word into the hash: xor with the word, then multiply by the prime.
void fnv_word(std::uint64_t& hash, std::uint64_t word) {
  hash ^= word;
  hash *= kFnvPrime;
}

void fnv_float(std::uint64_t& hash, float value) { fnv_word(hash, float_bits(value)); }

// Hashes everything that shapes the frame's per-branch and per-leaf arrays: the ground-line flag,
// the pot dimensions, and each branch and slot's geometry in list order.
std::uint64_t layout_fingerprint(const PlantSkeleton& skeleton,
                                 const tuning::RenderTuning& tuning) {
  std::uint64_t hash = kFnvOffset;
  fnv_word(hash, tuning.show_ground_line ? 1 : 0);
  fnv_float(hash, tuning.pot_width);
  fnv_float(hash, tuning.pot_center_y);
  for (const PlantBranch& branch : skeleton.branches) {
    fnv_word(hash, branch.seed);
    fnv_float(hash, branch.attach);
    fnv_float(hash, branch.angle);
    fnv_float(hash, branch.length);
    fnv_float(hash, branch.thickness);
  }
  for (const LeafSlot& slot : skeleton.slots) {
    fnv_word(hash, slot.seed);
    fnv_float(hash, slot.position);
    fnv_float(hash, slot.side_offset);
    fnv_float(hash, slot.angle_offset);
    fnv_float(hash, slot.size[0]);
    fnv_float(hash, slot.size[1]);
  }
  return hash;
}

// The memo is recomputed only when it is invalid or when one of the three tuning values differs
// bit for bit. Comparing bits means that -0 versus 0, or different NaN payloads, count as changes.
std::uint64_t cached_fingerprint(CachedPlantStructure& structure,
                                 const tuning::RenderTuning& tuning) {
  auto& memo = structure.fingerprint_memo;
  const std::uint32_t width_bits = float_bits(tuning.pot_width);
  const std::uint32_t center_bits = float_bits(tuning.pot_center_y);
  if (!memo.valid || memo.show_ground_line != tuning.show_ground_line ||
      memo.pot_width_bits != width_bits || memo.pot_center_y_bits != center_bits) {
    memo.value = layout_fingerprint(structure.skeleton, tuning);
    memo.show_ground_line = tuning.show_ground_line;
    memo.pot_width_bits = width_bits;
    memo.pot_center_y_bits = center_bits;
    memo.valid = true;
  }
  return memo.value;
}

void assign_depths(const std::vector<std::vector<std::uint32_t>>& children,
                   std::vector<BranchFrame>& frames, std::uint32_t branch, float start, float end) {
  const auto& kids = children[branch];
  BranchFrame& own = frames[branch];
  if (kids.empty()) {
    own.depth_start = start;
    own.depth_end = end;
    own.draw_depth = (start + end) * 0.5f;
    return;
  }
  const float step = (end - start) / static_cast<float>(kids.size() + 1);
  const std::size_t before = kids.size() / 2;
  float cursor = start;
  for (std::size_t k = 0; k < before; ++k) {
    assign_depths(children, frames, kids[k], cursor, cursor + step);
    cursor += step;
  }
  own.depth_start = cursor;
  own.depth_end = cursor + step;
  own.draw_depth = (own.depth_start + own.depth_end) * 0.5f;
  cursor += step;
  for (std::size_t k = before; k < kids.size(); ++k) {
    assign_depths(children, frames, kids[k], cursor, cursor + step);
    cursor += step;
  }
}

// The drawn size of a slot's object before its amount scales it.
std::array<float, 2> leaf_size(const LeafSlot& slot, LeafKind kind,
                               const tuning::RenderTuning& tuning) {
  switch (kind) {
    case LeafKind::Flower:
      return {2.0f * tuning.flower_scale_base, 2.0f * tuning.flower_scale_base};
    case LeafKind::Fruit:
      return {2.0f * tuning.fruit_radius, 2.0f * tuning.fruit_radius};
    case LeafKind::Leaf:
      break;
  }
  return {2.0f * slot.size[0], slot.size[1]};
}

// Draw depth of one slot within the tree: flowers, fruits and most leaves lie
// in a thin band in front of the wood; every fifth leaf (by seed) tucks in
// among its own branch.
float leaf_draw_depth(const LeafSlot& slot, LeafKind kind, const BranchFrame& branch) {
  const float m = branch.draw_depth;
  const float s0 = branch.depth_start;
  const float s1 = branch.depth_end;
  if (kind == LeafKind::Leaf && slot.seed % 5 == 0) {
    // lo and hi order the span, because spans run from greater to lesser depth.
    const float lo = at_most(s0, s1);
    const float hi = at_least(s1, s0);
    // The margin is 8% of the span, but never more than 0.0005. A span too narrow for two margins
    // puts the leaf at its middle.
    const float edge = at_most((hi - lo) * 0.08f, 0.0005f);
    if (hi - lo <= 2.0f * edge) return (lo + hi) * 0.5f;
    const float below = at_least(m - s1, 0.001f);
    const float lean = slot.tilt < 0.0f ? below : at_least(s0 - m, 0.001f);
    // Sits slightly off the branch's draw depth, leaned by tilt toward one side, and kept inside
    // the span by the margins.
    return clamp_or_low(m - 0.24f * below + slot.tilt * lean * 0.18f, lo + edge, hi - edge);
  }
  const float bias = kind == LeafKind::Flower ? 0.6f : (kind == LeafKind::Fruit ? 0.82f : 0.2f);
  // Maps branch depth 0.08 to 0.92 onto 0.012 to 0.068. Example: m = 0.5 gives 0.5 * 0.056 + 0.012
  // = 0.04.
  const float centre = clamp_or_low((m - 0.08f) / 0.84f, 0.0f, 1.0f) * 0.056f + 0.012f;
  const float half =
      clamp_or_low(at_most(std::fabs(s0 - s1) / 0.84f, 1.0f) * 0.056f * 0.42f, 0.0012f, 0.008f);
  const float hi = at_most(centre + half, 0.068f);
  const float lo = at_least(centre - half, 0.012f);
  // The bias sets the spot measured from hi: leaves at 0.2 sit near hi, fruits at 0.82 near lo,
  // and tilt shifts them within the band.
  return clamp_or_low(hi - (hi - lo) * bias + slot.tilt * half * 0.45f, lo, hi);
}

// Fills the structure's depth cache on first use.
void ensure_depth_cache(CachedPlantStructure& structure) {
  const auto& branches = structure.skeleton.branches;
  const auto& slots = structure.skeleton.slots;
  if (structure.branch_depths.size() == branches.size() &&
      structure.slot_depths.size() == slots.size()) {
    return;
  }
  std::vector<BranchFrame> frames(branches.size());
  assign_subtree_depths(structure.children, frames);
  structure.branch_depths.resize(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    structure.branch_depths[i] = {frames[i].draw_depth, frames[i].depth_start, frames[i].depth_end};
  }
  structure.slot_depths.resize(slots.size());
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const BranchFrame& branch = frames[slots[s].branch];
    for (LeafKind kind : {LeafKind::Leaf, LeafKind::Flower, LeafKind::Fruit}) {
      structure.slot_depths[s][static_cast<std::size_t>(kind)] =
          leaf_draw_depth(slots[s], kind, branch);
    }
  }
}

// Changes no larger than the tolerance count as unmoved.
bool moved(float before, float after) { return std::fabs(after - before) > kChangeTolerance; }

// Point-wind parameters worked out once per frame. applies stays false without a source, with a
// zero or non-finite direction, or with a magnitude that is not positive.
struct PointWind {
  bool applies = false;
  float origin_x = 0.0f;
  float origin_y = 0.0f;
  float dir_x = 0.0f;
  float dir_y = 0.0f;
  float magnitude = 0.0f;
  float inner = 0.0f;
  float outer = 0.0f;
  float reach = 0.0f;
  float cos_half = 0.0f;
};

PointWind point_wind_for(const std::optional<visual::PointWindSourceState>& source) {
  PointWind wind;
  if (!source) return wind;
  const float dx = source->direction[0];
  const float dy = source->direction[1];
  const float length = std::sqrt(dx * dx + dy * dy);
  if (std::isfinite(length) && length > 0.0f) {
    wind.dir_x = dx / length;
    wind.dir_y = dy / length;
  }
  wind.origin_x = source->origin[0];
  wind.origin_y = source->origin[1];
  wind.magnitude = source->magnitude;
  wind.inner = source->inner_radius;
  wind.outer = source->outer_radius;
  // The force reaches out to the larger of the two radii.
  wind.reach = at_least(source->outer_radius, source->inner_radius);
  // A point lies inside the cone when the cosine of its angle from the direction exceeds this
  // value; a 90-degree cone gives cos 45° ≈ 0.707.
  wind.cos_half =
      clamp_or_low(std::cos(source->cone_angle_degrees * 0.5f * kDegreesToRadians), -1.0f, 1.0f);
  const bool has_direction = wind.dir_x != 0.0f || wind.dir_y != 0.0f;
  wind.applies = has_direction && source->magnitude > 0.0f;
  return wind;
}

// The hair dryer's push at p: full inside the inner radius, fading to the
// outer one, and fading toward the edge of its cone.
std::array<float, 2> point_force(const PointWind& wind, float px, float py) {
  if (!wind.applies) return {0.0f, 0.0f};
  const float ox = px - wind.origin_x;
  const float oy = py - wind.origin_y;
  const float r = std::sqrt(ox * ox + oy * oy);
  // Written as a negation so that a NaN distance also gives no force.
  if (!(r <= wind.reach)) return {0.0f, 0.0f};
  float ux = wind.dir_x;
  float uy = wind.dir_y;
  // A point at the origin falls back to the wind direction itself, which lies at the cone's
  // centre.
  if (r > 0.0001f) {
    ux = ox / r;
    uy = oy / r;
  }
  const float c = wind.dir_x * ux + wind.dir_y * uy;
  if (!(c > wind.cos_half)) return {0.0f, 0.0f};
  float radial = 1.0f;
  if (!(r <= wind.inner)) {
    const float fall =
        clamp_or_low((r - wind.inner) / at_least(wind.outer - wind.inner, 0.0001f), 0.0f, 1.0f);
    // Example: inner 0.1, outer 0.3 and r = 0.2 give fall 0.5 and radial 1 - 0.25 = 0.75.
    radial = 1.0f - fall * fall;
  }
  const float edge =
      clamp_or_low((c - wind.cos_half) / at_least(1.0f - wind.cos_half, 0.0001f), 0.0f, 1.0f);
  const float angular = edge * edge;
  return {wind.dir_x * wind.magnitude * radial * angular,
          wind.dir_y * wind.magnitude * radial * angular};
}

// Each branch's draw depth and depth span from the structure's cache.
void apply_draw_depths(CachedPlantStructure& structure, std::vector<BranchFrame>& frames) {
  ensure_depth_cache(structure);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::array<float, 3>& depths = structure.branch_depths[i];
    frames[i].draw_depth = depths[0];
    frames[i].depth_start = depths[1];
    frames[i].depth_end = depths[2];
  }
}

// The frame's branch and leaf layout, rebuilt when the structure's
// fingerprint moved. True when it was rebuilt.
bool rebuild_layout_if_moved(CachedPlantFrame& frame, CachedPlantStructure& structure,
                             const tuning::RenderTuning& tuning, std::size_t pot_entries) {
  const std::vector<PlantBranch>& branches = structure.skeleton.branches;
  const std::vector<LeafSlot>& slots = structure.skeleton.slots;
  const std::size_t branch_count = branches.size();
  const std::uint64_t fingerprint = cached_fingerprint(structure, tuning);
  // The size checks only guard against a frame handed over from another resolver.
  const bool rebuilt = fingerprint != frame.structure_fingerprint ||
                       frame.branch_states.size() != pot_entries + branch_count ||
                       frame.leaf_states.size() != slots.size();
  if (rebuilt) {
    frame.branch_raduvurors.clear();
    if (tuning.show_ground_line) frame.branch_raduvurors.push_back({kPotBodyKey, 0});
    for (const PlantBranch& branch : branches) frame.branch_raduvurors.push_back({branch.seed, 1});
    frame.branch_states.resize(frame.branch_raduvurors.size());
    frame.leaf_raduvurors.clear();
    for (const LeafSlot& slot : slots) {
      frame.leaf_raduvurors.push_back({slot.size[0], slot.size[1], slot.branch, slot.position,
                                       slot.side_offset, slot.angle_offset, slot.variation,
                                       slot.flex});
    }
    frame.leaf_states.resize(slots.size());
    frame.visible_leaves.clear();
    frame.leaf_draw_order.clear();
    frame.structure_fingerprint = fingerprint;
    // The visible-leaf hash and leaf order are reset on rebuild, so the sort that follows starts
    // fresh.
    frame.visible_leaf_hash = 0;
  }
  return rebuilt;
}

// The branch states the renderer reads (the pot first when shown); while
// tracking, `changed` turns true at the first branch that moved.
void write_branch_states(CachedPlantFrame& frame, const tuning::RenderTuning& tuning,
                         std::size_t pot_entries, bool tracking, bool& changed) {
  const std::vector<BranchFrame>& frames = frame.branch_frames;
  const std::size_t branch_count = frames.size();
  // The pot sits at x 0 and 0.65 of its size below the pot centre, with angle 0 and draw depth
  // 0.88.
  if (pot_entries == 1) {
    const float pot = at_least(tuning.stem_thickness * 1.2f, 0.008f);
    frame.branch_states[0] = BranchState{0.0f, tuning.pot_center_y - 0.65f * pot, 0.0f,
                                         pot,  2.5f * tuning.pot_width,           0.88f};
  }
  for (std::size_t i = 0; i < branch_count; ++i) {
    const BranchFrame& source = frames[i];
    BranchState& state = frame.branch_states[pot_entries + i];
    // A base move counts once its squared distance exceeds 1e-6, which is 0.001 in distance. After
    // the first change the checks stop, but every state is still written.
    if (tracking && !changed) {
      const float dx = source.base_x - state.base_x;
      const float dy = source.base_y - state.base_y;
      changed = dx * dx + dy * dy > 1e-6f || moved(state.angle, source.angle) ||
                moved(state.length, source.length) || moved(state.thickness, source.thickness) ||
                moved(state.draw_depth, source.draw_depth);
    }
    state = BranchState{source.base_x, source.base_y,    source.angle,
                        source.length, source.thickness, source.draw_depth};
  }
}

// Draw order, back to front: sorted again when the layout, the visible
// leaves or a leaf's depth moved. True when it sorted.
bool sort_leaves_back_to_front(CachedPlantFrame& frame, bool rebuilt, std::uint64_t visible_hash,
                               float largest_depth_change, PlantResolveProfile& profile) {
  bool resorted = false;
  // Resorts when the layout was rebuilt, when the set or kinds of visible leaves changed, or when
  // any visited leaf's depth moved more than 0.002.
  if (rebuilt || visible_hash != frame.visible_leaf_hash || largest_depth_change > 0.002f) {
    const auto sort_start = Clock::now();
    frame.leaf_draw_order.assign(frame.visible_leaves.begin(), frame.visible_leaves.end());
    const std::vector<LeafState>& states = frame.leaf_states;
    // Greater depth comes first, so it is drawn behind. The stable sort keeps slot order among
    // equal depths.
    std::stable_sort(frame.leaf_draw_order.begin(), frame.leaf_draw_order.end(),
                     [&states](std::uint32_t a, std::uint32_t b) {
                       return float_less(states[b].draw_depth, states[a].draw_depth);
                     });
    frame.visible_leaf_hash = visible_hash;
    resorted = true;
    profile.draw_order_sort = Clock::now() - sort_start;
  }
  return resorted;
}

// Collision shapes for the water drops, once per generation while tracked.
void update_collision_shapes(CachedPlantFrame& frame, const std::vector<LeafSlot>& slots,
                             const std::vector<LeafAssignment>& assignments,
                             const visual::VisualOrganismState& visual,
                             const tuning::RenderTuning& tuning, PlantResolveFlags flags,
                             PlantResolveProfile& profile) {
  const std::vector<BranchFrame>& frames = frame.branch_frames;
  // The shapes are rebuilt only when the frame's generation has moved past the one they were built
  // for.
  if (flags.track_collision_shapes && frame.shapes_generation != frame.generation) {
    const auto shapes_start = Clock::now();
    frame.branch_capsules.clear();
    for (const BranchFrame& branch : frames) {
      // Angle 0 points straight up: the tip lies at (-sin, cos) times the length from the base.
      const float tip_x = branch.base_x + (-std::sin(branch.angle)) * branch.length;
      const float tip_y = branch.base_y + std::cos(branch.angle) * branch.length;
      frame.branch_capsules.push_back(BranchCapsule{branch.base_x, branch.base_y, tip_x, tip_y,
                                                    at_least(branch.thickness, 0.006f) * 1.15f});
    }
    frame.leaf_circles.clear();
    for (std::size_t s = 0; s < slots.size(); ++s) {
      const LeafAssignment& assignment = assignments[s];
      if (!(assignment.amount > kVisibleAmount)) continue;
      const LeafSlot& slot = slots[s];
      const BranchFrame& branch = frames[slot.branch];
      const float sin_t = std::sin(branch.angle);
      const float cos_t = std::cos(branch.angle);
      // Wilt turns each leaf further in the direction of its own angle offset, up to 1.5 rad at
      // full wilt.
      const float leaf_angle = branch.angle + slot.angle_offset +
                               visual.wilt * std::copysign(1.0f, slot.angle_offset) * 1.5f;
      const std::array<float, 2> size = leaf_size(slot, assignment.kind, tuning);
      const float scale = at_least(assignment.amount, 0.001f);
      const float width = scale * size[0];
      const float height = scale * size[1];
      // The circle's centre is the leaf's attachment point, moved 0.46 of its scaled height along
      // the leaf angle.
      const float x = branch.base_x + (-sin_t) * branch.length * slot.position +
                      cos_t * slot.side_offset + (-std::sin(leaf_angle)) * height * 0.46f;
      const float y = branch.base_y + cos_t * branch.length * slot.position +
                      sin_t * slot.side_offset + std::cos(leaf_angle) * height * 0.46f;
      float reach = 0.42f;
      float height_share = 0.55f;
      if (assignment.kind == LeafKind::Flower) {
        reach = 0.44f;
        height_share = 1.0f;
      } else if (assignment.kind == LeafKind::Fruit) {
        reach = 0.48f;
        height_share = 1.0f;
      }
      // For leaves, the radius is 0.42 of the larger of 55% height and width. Flowers and fruits
      // use their full height with 0.44 and 0.48.
      const float radius = at_least(height * height_share, width) * reach;
      if (radius > 0.001f) frame.leaf_circles.push_back(LeafCircle{x, y, radius});
    }
    frame.shapes_generation = frame.generation;
    profile.collision_shapes = Clock::now() - shapes_start;
  } else if (!flags.track_collision_shapes && frame.branch_capsules.empty()) {
    frame.shapes_generation = 0;
  }
}

// Canopy bounds for the shell's placement and pointer tools, once per
// generation while tracked.
void update_canopy_bounds(CachedPlantFrame& frame, const std::vector<PlantBranch>& branches,
                          const std::vector<LeafSlot>& slots,
                          const std::vector<LeafAssignment>& assignments,
                          const tuning::RenderTuning& tuning, PlantResolveFlags flags,
                          PlantResolveProfile& profile) {
  const std::vector<BranchFrame>& frames = frame.branch_frames;
  if (flags.track_canopy_bounds && frame.bounds_generation != frame.generation) {
    const auto bounds_start = Clock::now();
    BranchFrame trunk{0.0f, tuning.pot_center_y, 0.0f, 0.5f,
                      at_least(tuning.stem_thickness, 0.01f) * 6.0f};
    // The fallback trunk above is used only when there are no branch frames.
    if (!frames.empty()) trunk = frames[0];
    const float trunk_tip_x = trunk.base_x + (-std::sin(trunk.angle)) * trunk.length;
    const float trunk_tip_y = trunk.base_y + std::cos(trunk.angle) * trunk.length;
    float top_x = trunk_tip_x;
    float top_y = trunk_tip_y;
    // The top point starts at the trunk tip and is replaced by any higher branch tip.
    for (std::size_t i = 1; i < frames.size(); ++i) {
      const BranchFrame& branch = frames[i];
      const float tip_y = branch.base_y + std::cos(branch.angle) * branch.length;
      if (tip_y > top_y) {
        top_x = branch.base_x + (-std::sin(branch.angle)) * branch.length;
        top_y = tip_y;
      }
    }
    for (std::size_t s = 0; s < slots.size(); ++s) {
      const LeafAssignment& assignment = assignments[s];
      if (!(assignment.amount > kVisibleAmount)) continue;
      const LeafSlot& slot = slots[s];
      const BranchFrame& branch = frames[slot.branch];
      const float sin_t = std::sin(branch.angle);
      const float cos_t = std::cos(branch.angle);
      float extent = slot.size[1];
      if (assignment.kind == LeafKind::Flower) extent = 2.0f * tuning.flower_scale_base;
      if (assignment.kind == LeafKind::Fruit) extent = 2.0f * tuning.fruit_radius;
      const float x =
          branch.base_x + (-sin_t) * branch.length * slot.position + cos_t * slot.side_offset;
      // A visible slot's height counts its attachment point plus 1.1 times its scaled extent.
      const float y = branch.base_y + cos_t * branch.length * slot.position +
                      sin_t * slot.side_offset +
                      at_least(assignment.amount, 0.001f) * extent * 1.1f;
      if (y > top_y) {
        top_x = x;
        top_y = y;
      }
    }
    frame.top_point = {top_x, top_y};
    frame.trunk_center_x = (trunk.base_x + trunk_tip_x) * 0.5f;
    const float skeleton_trunk = branches.empty() ? 0.0f : branches[0].thickness;
    // Takes the wider of the resolved trunk and the skeleton trunk, widened by 1.5.
    frame.trunk_half_width = std::fmax(trunk.thickness, skeleton_trunk) * 1.5f;
    frame.base_y = tuning.pot_center_y;
    frame.bounds_generation = frame.generation;
    profile.canopy_bounds = Clock::now() - bounds_start;
  } else if (!flags.track_canopy_bounds && frame.top_point[0] == 0.0f &&
             frame.top_point[1] == 0.0f && frame.trunk_center_x == 0.0f &&
             frame.trunk_half_width == 0.0f && frame.base_y == 0.0f) {
    frame.bounds_generation = 0;
  }
}

}  // namespace

// Branch 0 is taken as the root. Depths run from 0.92 at the root's start toward 0.08, leaving
// both ends clear.
void assign_subtree_depths(const std::vector<std::vector<std::uint32_t>>& children,
                           std::vector<BranchFrame>& frames) {
  if (frames.empty() || children.empty()) return;
  assign_depths(children, frames, 0, 0.92f, 0.08f);
}

PlantResolveProfile resolve_cached_frame_core_profiled(
    const visual::VisualOrganismState& visual, const tuning::RenderTuning& tuning,
    PlantStructureResolver& resolver, PlantResolveFlags flags, CachedPlantFrame& frame,
    std::optional<BendSprings> springs, float time) {
  PlantResolveProfile profile;
  const auto call_start = Clock::now();

  // Structure.
  PlantStructureTimings timings;
  CachedPlantStructure& structure = resolver.resolve(visual, tuning, &timings);
  const auto structure_done = Clock::now();
  profile.structure = structure_done - call_start;
  profile.skeleton_build = timings.skeleton_build;
  profile.leaf_assignment = timings.leaf_assignment;

  const std::vector<PlantBranch>& branches = structure.skeleton.branches;
  const std::vector<LeafSlot>& slots = structure.skeleton.slots;
  const std::vector<LeafAssignment>& assignments = structure.assignments;
  const std::size_t branch_count = branches.size();
  const bool tracking = flags.track_collision_shapes || flags.track_canopy_bounds;

  // Springs.
  BranchBendSpringState* spring_state = nullptr;
  float dt = 0.0f;
  if (springs) {
    spring_state = &springs->state;
    // The bend arrays only grow, so entries past the branch count are kept.
    if (spring_state->bend.size() < branch_count) spring_state->bend.resize(branch_count, 0.0f);
    if (spring_state->bend_velocity.size() < branch_count) {
      spring_state->bend_velocity.resize(branch_count, 0.0f);
    }
    // Example: a dt of 0.1 s is clamped to 1/24 s.
    dt = clamp_or_low(springs->dt, 1.0f / 240.0f, 1.0f / 24.0f);
  }

  // A hair dryer at work holds the branches where it pushes them.
  const bool point_active = visual.point_wind && visual.point_wind->progress > 0.5f &&
                            visual.point_wind->magnitude > 0.0001f;

  // Per-frame values.
  const float t = time;
  // Sway 0 still leaves a quarter of the tuned amplitude.
  const float amplitude = tuning.canopy_sway_amplitude * (0.75f * visual.sway + 0.25f);
  // Growth 0 gives 0.6 of the full size, and growth 1 gives the full size.
  const float g = 0.4f * visual.growth + 0.6f;
  const float primary = tuning.canopy_sway_frequency_primary;
  const float secondary = tuning.canopy_sway_frequency_secondary;
  // Blocking adds a fast 35 rad/s shake and watering an 11 rad/s tremor, both on top of the slow
  // sway.
  const float trunk_sway = 0.01f * (std::sin(t * primary) * amplitude * 0.15f +
                                    amplitude * std::sin(t * secondary + 0.9f) * 0.05f +
                                    std::sin(35.0f * t) * visual.blocked * 0.15f +
                                    std::sin(11.0f * t) * visual.watering * 0.06f);

  bool has_ambient = false;
  float incoming_x = 0.0f;
  float incoming_y = 0.0f;
  float lee = 0.0f;
  const float ambient_x = visual.ambient_wind[0];
  const float ambient_y = visual.ambient_wind[1];
  const float ambient_sq = ambient_x * ambient_x + ambient_y * ambient_y;
  // Ambient wind weaker than the epsilon is ignored. incoming is the unit vector pointing back
  // toward where the wind comes from.
  if (ambient_sq > kSquaredEpsilon) {
    const float length = std::sqrt(ambient_sq);
    incoming_x = -ambient_x / length;
    incoming_y = -ambient_y / length;
    lee = clamp_or_low(visual.ambient_wind_lee_bias, 0.0f, 1.0f);
    has_ambient = true;
  }
  const PointWind point = point_wind_for(visual.point_wind);
  const bool any_force =
      visual.drag_force[0] != 0.0f || visual.drag_force[1] != 0.0f || has_ambient || point.applies;

  float spring_k = 0.0f;
  float spring_damping = 0.0f;
  if (spring_state) {
    // The stiffness is scaled by dt. Damping becomes a per-step factor exp(-c dt); for example, c
    // = 6 and dt = 1/60 give about 0.905.
    spring_k = dt * at_least(tuning.branch_release_spring_stiffness, 0.0f);
    spring_damping = std::exp(-at_least(tuning.branch_release_spring_damping, 0.0f) * dt);
  }

  // How far the branches and slots of each depth have opened at this tree
  // level: the same for every tree of a tick, so worked out per depth, not
  // per branch.
  const auto opened_at = [&](std::uint64_t depth) {
    // Example: tree_levels 2 and depth 3 give 0.5 before smoothing. Depths at or below levels -
    // 0.5 are fully open, and those at levels + 1.5 or above are shut.
    return smooth01(
        clamp_or_low(visual.tree_levels - static_cast<float>(depth) + 1.5f, 0.0f, 1.0f));
  };
  std::array<float, kMaxBranchDepth + 1> opened_by_depth{};
  std::array<float, kMaxBranchDepth + 1> opened_root_by_depth{};
  for (std::size_t d = 0; d < opened_by_depth.size(); ++d) {
    opened_by_depth[d] = opened_at(d);
    opened_root_by_depth[d] = std::sqrt(opened_by_depth[d]);
  }
  // A branch at rest with no force on it stays exactly at rest while the
  // spring's factors are finite, so its spring step can be skipped.
  const bool rest_holds = std::isfinite(spring_k) && std::isfinite(spring_damping);

  // Branch pass, parents before children.
  std::vector<BranchFrame>& frames = frame.branch_frames;
  frames.resize(branch_count);
  // Sine and cosine of each resolved angle, for the children's bases.
  std::vector<std::array<float, 2>>& directions = structure.branch_directions;
  directions.resize(branch_count);
  // frames[*branch.parent] must already be written in this pass, so each parent's index has to be
  // lower than its children's.
  for (std::size_t i = 0; i < branch_count; ++i) {
    const PlantBranch& branch = branches[i];
    const float depth = static_cast<float>(branch.depth);
    float base_x = 0.0f;
    float base_y = tuning.pot_center_y;
    float length = 0.0f;
    float thickness = 0.0f;
    float parent_angle = trunk_sway;
    // Each branch sways on its own phase; the root keeps only 1% of its sway.
    float sway = std::sin(t * primary * 0.82f + branch.phase) * amplitude * branch.flex * 0.55f;
    if (branch.parent) {
      const BranchFrame& parent = frames[*branch.parent];
      const std::array<float, 2>& parent_direction = directions[*branch.parent];
      // The base sits along the parent's resolved direction, at the attach fraction of the
      // parent's length.
      base_x = parent.base_x + (-parent_direction[0]) * parent.length * branch.attach;
      base_y = parent.base_y + parent_direction[1] * parent.length * branch.attach;
      // Depths past the table are worked out directly.
      const bool tabled = branch.depth < opened_by_depth.size();
      const float shown = tabled ? opened_by_depth[branch.depth] : opened_at(branch.depth);
      const float shown_root = tabled ? opened_root_by_depth[branch.depth] : std::sqrt(shown);
      // Thickness follows the square root of openness, so it thins more slowly than the branch
      // shortens; openness 0.25 gives 0.25 of the length and 0.5 of the thickness.
      length = g * (parent.length * branch.length_scale) * shown;
      thickness = parent.thickness * branch.taper * shown_root;
      parent_angle = parent.angle;
    } else {
      length = g * branch.length;
      thickness = g * branch.thickness;
      sway *= 0.01f;
    }
    const float theta = sway + (parent_angle + branch.angle);

    float bend = 0.0f;
    float sin_t = 0.0f;
    float cos_t = 1.0f;
    bool theta_direction = false;
    // The root never bends; its spring entries are zeroed below.
    if (branch.parent) {
      // Without drag, ambient or point wind every force is exactly zero, so
      // neither the sample point nor the target bend need computing.
      float force_x = 0.0f;
      float force_y = 0.0f;
      if (any_force) {
        sin_t = std::sin(theta);
        cos_t = std::cos(theta);
        theta_direction = true;
        // Forces are sampled at least 28% of the way along the branch.
        const float lever = at_least(branch.attach, 0.28f);
        const float px = base_x + (-sin_t) * length * lever;
        const float py = base_y + cos_t * length * lever;
        force_x = visual.drag_force[0];
        force_y = visual.drag_force[1];
        if (has_ambient) {
          // Maps incoming·p from [-1, 1] onto [0, 1]. The lee bias sets a floor on the share, so
          // with lee 0.3 and facing 0 the share is 0.3.
          const float facing =
              clamp_or_low((incoming_x * px + incoming_y * py + 1.0f) * 0.5f, 0.0f, 1.0f);
          const float share = lee + (1.0f - lee) * facing;
          force_x += ambient_x * share;
          force_y += ambient_y * share;
        }
        const std::array<float, 2> pushed = point_force(point, px, py);
        force_x += pushed[0];
        force_y += pushed[1];
      }

      float target = 0.0f;
      if (force_x != 0.0f || force_y != 0.0f) {
        // along runs along the branch direction and across runs perpendicular to it.
        const float along = force_x * (-sin_t) + force_y * cos_t;
        const float across = force_x * cos_t + force_y * sin_t;
        const float limit = 0.035f * depth + 0.26f;
        // The along part only adds a small flutter, while the across part bends the branch.
        // Example: at depth 2 the across coefficient is 0.24 and the limit is 0.33 rad.
        target = std::sin(branch.phase * 1.2f + t * (1.2f * secondary + 0.35f * depth)) * along *
                     (0.003f * depth + 0.006f) -
                 across * (0.05f * depth + 0.14f);
        target = clamp_or_low(target, -limit, limit);
      }
      if (spring_state) {
        float& stored = spring_state->bend[i];
        float& velocity = spring_state->bend_velocity[i];
        const float force_sq = force_x * force_x + force_y * force_y;
        // Under force, or while the dryer holds, the bend takes its target with no velocity.
        if (force_sq > 1e-6f || point_active) {
          stored = target;
          velocity = 0.0f;
        } else if (stored == 0.0f && velocity == 0.0f && rest_holds) {
          stored = 0.0f;
          velocity = 0.0f;
        } else {
          // Released: spring back to rest and settle exactly there.
          velocity = spring_damping * (velocity + spring_k * (0.0f - stored));
          stored = stored + dt * velocity;
          if (std::fabs(stored) <= 0.0005f && std::fabs(velocity) <= 0.0005f) {
            stored = 0.0f;
            velocity = 0.0f;
          }
        }
        bend = stored;
      } else {
        bend = target;
      }
    } else if (spring_state) {
      spring_state->bend[i] = 0.0f;
      spring_state->bend_velocity[i] = 0.0f;
    }

    BranchFrame& out = frames[i];
    out.base_x = base_x;
    out.base_y = base_y;
    out.angle = theta + bend;
    // Only a branch with children needs its direction (for their bases).
    if (!structure.children[i].empty()) {
      if (theta_direction && bend == 0.0f) {
        directions[i] = {sin_t, cos_t};
      } else {
        directions[i] = {std::sin(out.angle), std::cos(out.angle)};
      }
    }
    out.length = length;
    out.thickness = thickness;
    out.draw_depth = 0.5f;
    out.depth_start = 0.5f;
    out.depth_end = 0.5f;
  }

  apply_draw_depths(structure, frames);
  const auto branch_done = Clock::now();
  profile.branch_pass = branch_done - structure_done;

  const std::size_t pot_entries = tuning.show_ground_line ? 1 : 0;
  const bool rebuilt = rebuild_layout_if_moved(frame, structure, tuning, pot_entries);
  // A change also carries over from passes made while nothing was tracked.
  bool changed = tracking && (rebuilt || frame.pending_change);

  write_branch_states(frame, tuning, pot_entries, tracking, changed);

  // Leaf pass. An empty slot always gets the same plain state (no
  // unfurl, its leaf depth and size, kind leaf) while the growth factor cannot
  // turn its zero unfurl into -0 or NaN. When every empty slot already holds
  // it, only the slots assigned now or at the last pass need a visit.
  const bool plain_empties =
      visual.growth >= 0.0f && visual.growth <= std::numeric_limits<float>::max();
  // A rebuild, or empty slots not all holding the plain state, forces a visit to every slot.
  const bool empties_settled = !rebuilt && plain_empties && frame.empty_slots_plain;
  frame.visible_leaves.clear();
  std::uint64_t visible_hash = kFnvOffset;
  float largest_depth_change = 0.0f;
  const auto visit_slot = [&](std::size_t s) {
    const LeafSlot& slot = slots[s];
    const LeafAssignment& assignment = assignments[s];
    const LeafKind kind = assignment.kind;
    const float depth = structure.slot_depths[s][static_cast<std::size_t>(kind)];
    const std::array<float, 2> size = leaf_size(slot, kind, tuning);
    const float opened =
        slot.depth < opened_by_depth.size() ? opened_by_depth[slot.depth] : opened_at(slot.depth);
    // Unfurl is the product of the assignment amount, slot scale, growth and openness at the
    // slot's depth, so any zero factor hides it.
    const float unfurl = assignment.amount * slot.scale * visual.growth * opened;

    LeafState& state = frame.leaf_states[s];
    if (tracking && !changed) {
      changed = state.kind != kind || moved(state.unfurl, unfurl) ||
                moved(state.draw_depth, depth) || moved(state.width, size[0]) ||
                moved(state.length, size[1]);
    }
    // The largest depth change counts only the slots visited in this pass.
    largest_depth_change = at_least(std::fabs(depth - state.draw_depth), largest_depth_change);
    state = LeafState{unfurl, depth, size[0], size[1], kind};

    // The hash covers each visible slot's index and kind, so a kind change on a visible slot also
    // forces a resort.
    if (assignment.amount > kVisibleAmount) {
      const auto index = static_cast<std::uint32_t>(s);
      frame.visible_leaves.push_back(index);
      fnv_word(visible_hash, index);
      const std::uint64_t kind_word =
          kind == LeafKind::Flower ? 0xb10550 : (kind == LeafKind::Fruit ? 0xf217 : 0x1eaf);
      fnv_word(visible_hash, kind_word);
    }
  };
  // now holds the slots assigned this pass and before those written last pass. Slots dropped since
  // then are visited so they return to the plain state. Example: now {2, 5} and before {5, 7}
  // visit 2, 5 and 7 once each.
  if (empties_settled) {
    // Both lists are in slot order; visit their union in slot order.
    const std::vector<std::uint32_t>& now = structure.assigned_slots;
    const std::vector<std::uint32_t>& before = frame.written_slots;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < now.size() || b < before.size()) {
      if (b == before.size() || (a < now.size() && now[a] < before[b])) {
        visit_slot(now[a++]);
      } else if (a == now.size() || before[b] < now[a]) {
        visit_slot(before[b++]);
      } else {
        visit_slot(now[a++]);
        ++b;
      }
    }
  } else {
    for (std::size_t s = 0; s < slots.size(); ++s) visit_slot(s);
  }
  // Saved so the next pass can revisit slots that lose their assignment.
  frame.written_slots.assign(structure.assigned_slots.begin(), structure.assigned_slots.end());
  frame.empty_slots_plain = plain_empties;
  const auto leaf_done = Clock::now();
  profile.leaf_pass = leaf_done - branch_done;

  const bool resorted =
      sort_leaves_back_to_front(frame, rebuilt, visible_hash, largest_depth_change, profile);

  // Generation.
  if (tracking) {
    // The generation rises only while tracking. Untracked passes leave a pending change, so the
    // first tracked pass counts as changed.
    if (resorted || changed) {
      ++frame.generation;
      frame.pending_change = false;
    }
  } else {
    frame.pending_change = true;
  }

  // Runs after the generation update, so these rebuilds see the new generation.
  update_collision_shapes(frame, slots, assignments, visual, tuning, flags, profile);
  update_canopy_bounds(frame, branches, slots, assignments, tuning, flags, profile);

  return profile;
}

}  // namespace domain::plant
