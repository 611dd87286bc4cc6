/*
 * Simulates watering-can drops frame by frame: step emits drops from a hashed seed, moves free and
 * clinging drops, turns the free drops that are past their collision delay into probes, asks
 * WaterContactSearch for each probe's first touching shape, applies those contacts, then culls.
 * The search tests capsules and then circles in order and keeps the first hit. For large batches
 * it counting-sorts the drops into a uniform grid and lets each shape, in the same order, visit
 * only the drops inside its grown box. It falls back to the plain search when a drop or shape lies
 * outside the grid's coordinate range. Randomness comes only from the integer hashes fmix_k and
 * birth_hash. The search object and the colliding_, probes_ and found_ vectors are reused scratch,
 * and found_[k] belongs to particles[colliding_[k]].
 */
#include "bridge/watering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "domain/visual/numeric.hpp"

namespace bridge::watering {
namespace {

namespace numeric = domain::visual::numeric;

using Vec2 = std::array<float, 2>;

// Shared by fmix_k and birth_hash, so changing it changes every drop's spray, size, lifetime and
// cling time.
constexpr std::uint32_t kHashMultiplier = 0x45d9f3bu;
// 2^-23: a capsule this short is tested as its first end point.
constexpr float kDegenerateSegment = 1.1920929e-7f;
constexpr float kTwoPi = 6.2831855f;
// Below this many drop-shape tests a step tests every shape directly.
constexpr std::size_t kGridMinTests = 4096;
// Shapes or drops farther out than this are searched without the grid, whose
// safety margin is sized for panel coordinates.
constexpr float kGridCoordinateLimit = 1.0e7f;

float dot(Vec2 a, Vec2 b) { return a[0] * b[0] + a[1] * b[1]; }

// The closest point of segment a-b to p.
Vec2 closest_on_segment(Vec2 p, Vec2 a, Vec2 b) {
  // t is the projection of p onto ab as a fraction of its length. For a=(0,0), b=(10,0), p=(15,3):
  // dot=150, length²=100, t=1.5, clamped to 1, giving (10,0).
  const Vec2 ab{b[0] - a[0], b[1] - a[1]};
  const float length_squared = dot(ab, ab);
  // The squared length is compared, so segments shorter than about 3.45e-4 points fall back to the
  // first end point.
  if (length_squared <= kDegenerateSegment) return a;
  const Vec2 ap{p[0] - a[0], p[1] - a[1]};
  const float t = numeric::clamp_or_low(dot(ap, ab) / length_squared, 0.0f, 1.0f);
  return {a[0] + ab[0] * t, a[1] + ab[1] * t};
}

// Squared distances avoid a square root; a drop exactly at reach counts as touching.
bool within_reach(Vec2 p, Vec2 closest, float reach) {
  const Vec2 d{p[0] - closest[0], p[1] - closest[1]};
  return dot(d, d) <= reach * reach;
}

// The contact keeps the closest point on the capsule's axis, not on its surface; apply_contact
// snaps capsule drops there.
std::optional<WaterContactSearch::Contact> test_capsule(const WaterCollisionScene& scene,
                                                        std::size_t index, Vec2 p, float radius) {
  const domain::plant::BranchCapsule& capsule = scene.capsules[index];
  const Vec2 closest = closest_on_segment(p, {capsule.x0, capsule.y0}, {capsule.x1, capsule.y1});
  if (!within_reach(p, closest, radius + capsule.radius)) return std::nullopt;
  return WaterContactSearch::Contact{true, index, closest};
}

std::optional<WaterContactSearch::Contact> test_circle(const WaterCollisionScene& scene,
                                                       std::size_t index, Vec2 p, float radius) {
  const domain::plant::LeafCircle& circle = scene.circles[index];
  const Vec2 centre{circle.x, circle.y};
  if (!within_reach(p, centre, radius + circle.radius)) return std::nullopt;
  return WaterContactSearch::Contact{false, index, centre};
}

// Within the grid's coordinate range; false for NaN and infinities.
bool finite_and_near(float value) { return std::fabs(value) <= kGridCoordinateLimit; }

// Plain comparisons, for values already known not to be NaN.
float smaller(float a, float b) { return b < a ? b : a; }
float larger(float a, float b) { return a < b ? b : a; }

// A shape's box, grown by every drop's reach and a margin that covers the
// rounding of the distance test.
struct Box {
  Vec2 lo;
  Vec2 hi;
};

// Example: a point box at (100,200) with shape radius 5 and max drop radius 2 gives reach 7,
// margin 1e-4*(200+7)+1e-3 = 0.0217, and a box from 92.9783 to 107.0217 in x.
Box reach_box(Vec2 lo, Vec2 hi, float shape_radius, float max_drop_radius) {
  // A negative radius reaches as far as its size: the test squares the sum.
  const float reach = std::fabs(shape_radius) + max_drop_radius;
  const float magnitude = larger(larger(std::fabs(lo[0]), std::fabs(lo[1])),
                                 larger(std::fabs(hi[0]), std::fabs(hi[1])));
  // The margin grows with coordinate size, so far-out shapes get proportionally more slack for
  // float rounding.
  const float margin = 1.0e-4f * (magnitude + reach) + 1.0e-3f;
  const float grow = reach + margin;
  return Box{{lo[0] - grow, lo[1] - grow}, {hi[0] + grow, hi[1] + grow}};
}

// Any NaN, infinite or too-distant field returns nullopt, which makes the whole grid search give
// up.
std::optional<Box> capsule_box(const domain::plant::BranchCapsule& c, float max_drop_radius) {
  if (!finite_and_near(c.x0) || !finite_and_near(c.y0) || !finite_and_near(c.x1) ||
      !finite_and_near(c.y1) || !finite_and_near(c.radius)) {
    return std::nullopt;
  }
  return reach_box({smaller(c.x0, c.x1), smaller(c.y0, c.y1)},
                   {larger(c.x0, c.x1), larger(c.y0, c.y1)}, c.radius, max_drop_radius);
}

std::optional<Box> circle_box(const domain::plant::LeafCircle& c, float max_drop_radius) {
  if (!finite_and_near(c.x) || !finite_and_near(c.y) || !finite_and_near(c.radius)) {
    return std::nullopt;
  }
  return reach_box({c.x, c.y}, {c.x, c.y}, c.radius, max_drop_radius);
}

// The grid cell along one axis, clamped to the grid. Monotonic in `value`,
// so a box's cell range holds the cell of every point inside the box.
std::int32_t grid_cell(float value, float origin, float cell_size, std::int32_t count) {
  // Example: origin 0, cell 10, count 5: a value of 37 gives index 3.7, so cell 3; a value of 55
  // gives 5.5, which is at least 4, so cell 4.
  const float index = (value - origin) / cell_size;
  // Written negated so that negative values and NaN both land in cell 0.
  if (!(index > 0.0f)) return 0;
  // Clamping before the cast also keeps huge indices from overflowing the int conversion.
  if (index >= static_cast<float>(count - 1)) return count - 1;
  return static_cast<std::int32_t>(index);  // truncation is floor here
}

// A zero, NaN or overflowing length yields (0,0). Drops poured that way start at the spout with
// zero velocity.
Vec2 unit_or_zero(Vec2 v) {
  const float length = std::sqrt(dot(v, v));
  if (!std::isfinite(length) || !(length > 0.0f)) return {0.0f, 0.0f};
  return {v[0] / length, v[1] / length};
}

WateringParticle born_drop(std::uint32_t seed, const WateringEmitter& emitter, Vec2 pour,
                           float base_radius, float speed) {
  // w drives both launch speed and radius, so larger drops also launch faster.
  const float w = static_cast<float>(birth_hash(seed)) / 4294967296.0f;
  const std::uint32_t w_bits = std::bit_cast<std::uint32_t>(w);
  // Every draw hashes w's bits with its own key, so one seed yields several independent-looking
  // values.
  const auto sub = [w_bits](std::uint32_t key) { return uniform_from_bits(w_bits ^ key); };

  // Spray within +-17.5 degrees of the pour direction.
  const float angle = (sub(0x93ab31d3u) - 0.5f) * 0.6108652f;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // The pour direction rotated by angle.
  const Vec2 ray{pour[0] * c - pour[1] * s, pour[0] * s + pour[1] * c};
  // Offset across the pour, within ±1.5 base radii.
  const float lateral = base_radius * (sub(0x27182818u) - 0.5f) * 3.0f;
  // Between 0.78 and 1.24 times the tuned speed.
  const float launch = (0.78f + 0.46f * w) * speed;
  // Box–Muller: the second draw is floored at 1e-4 to keep the log finite, so |gaussian| stays
  // under about 4.29.
  const float gaussian = std::cos(kTwoPi * sub(0x87654321u)) *
                         std::sqrt(-2.0f * std::log(std::fmax(sub(0x12345678u), 0.0001f)));

  WateringParticle drop;
  // Starts lateral points along the pour's left perpendicular (-pour[1], pour[0]) and 2 points
  // down the ray.
  drop.position = {emitter.spout[0] + lateral * -pour[1] + 2.0f * ray[0],
                   emitter.spout[1] + lateral * pour[0] + 2.0f * ray[1]};
  // Only the vertical launch component is scaled by 1.5.
  drop.velocity = {launch * ray[0], launch * (1.5f * ray[1])};
  // The base radius is floored at 0.2, then scaled by 0.72 to 1.14.
  drop.radius = std::fmax(base_radius, 0.2f) * (0.72f + 0.42f * w);
  // About 0.11 s plus 0.04 s per standard deviation, held within [0.02, 0.2].
  drop.collision_delay = numeric::clamp_or_low(0.11f + 0.04f * gaussian, 0.02f, 0.2f);
  drop.expiry = 3.5f + 2.0f * sub(0xabcdefu);
  drop.age = 0.0f;
  drop.cling_timer = 0.0f;
  drop.contact_normal = {0.0f, 1.0f};
  drop.touched = 0;
  drop.clinging = 0;
  return drop;
}

// Slides a clinging drop downhill; lets go of the surface when its time is up.
void move_clinging(WateringParticle& drop, float gravity, float dt) {
  drop.cling_timer -= dt;
  const Vec2 n = drop.contact_normal;
  // Picks the tangent whose y is -|n[0]|, never upward. For n=(0.6,0.8) that is (0.8,-0.6); a flat
  // normal (0,1) gives (-1,0).
  const Vec2 downhill = n[0] > 0.0f ? Vec2{n[1], -n[0]} : Vec2{-n[1], n[0]};
  // At dt=1/60 the velocity is divided by about 1.133.
  const float damping = 1.0f + 8.0f * dt;
  drop.velocity = {drop.velocity[0] / damping + downhill[0] * 1.5f * gravity * dt,
                   drop.velocity[1] / damping + downhill[1] * 1.5f * gravity * dt};
  drop.position = {drop.position[0] + drop.velocity[0] * dt,
                   drop.position[1] + drop.velocity[1] * dt};
  // On release the drop is pushed half a radius off the surface and two radii downhill, and given
  // 20 points/s downhill.
  if (drop.cling_timer <= 0.0f) {
    drop.clinging = 0;
    drop.position = {
        drop.position[0] + n[0] * 0.5f * drop.radius + downhill[0] * 2.0f * drop.radius,
        drop.position[1] + n[1] * 0.5f * drop.radius + downhill[1] * 2.0f * drop.radius};
    drop.velocity = {drop.velocity[0] + downhill[0] * 20.0f,
                     drop.velocity[1] + downhill[1] * 20.0f};
    // Collision is deferred 0.15 s; because touched stays set, any later hit only shortens its
    // expiry.
    drop.collision_delay = drop.age + 0.15f;
  }
}

void move_free(WateringParticle& drop, float gravity, float drag, float dt) {
  // Negative drag or gravity is treated as 0. Drag divides the velocity before gravity is added.
  const float damping = 1.0f + dt * std::fmax(drag, 0.0f);
  drop.velocity = {drop.velocity[0] / damping, drop.velocity[1] / damping};
  drop.velocity[1] -= dt * std::fmax(gravity, 0.0f) * 2.5f;
  drop.position = {drop.position[0] + drop.velocity[0] * dt,
                   drop.position[1] + drop.velocity[1] * dt};
}

void apply_contact(WateringParticle& drop, const WaterContactSearch::Contact& contact) {
  // A drop clings at most once; a second touch only caps its lifetime at 0.2 s more.
  if (drop.touched != 0) {
    // A drop that already slid off a surface dies soon after touching another.
    drop.expiry = std::fmin(drop.expiry, drop.age + 0.2f);
    return;
  }
  const Vec2 away{drop.position[0] - contact.closest[0], drop.position[1] - contact.closest[1]};
  const float distance_squared = dot(away, away);
  Vec2 normal{0.0f, 1.0f};
  // Within 0.01 points of the contact point the direction is unreliable, so the normal stays
  // straight up.
  if (distance_squared > 0.0001f) {
    const float distance = std::sqrt(distance_squared);
    normal = {away[0] / distance, away[1] / distance};
  }
  drop.contact_normal = normal;
  const float into = dot(drop.velocity, normal);
  // Only an inward velocity component is removed. For v=(0,-10) and n=(0,1), into=-10 and v
  // becomes (0,0).
  if (into < 0.0f) {
    drop.velocity = {drop.velocity[0] - normal[0] * into, drop.velocity[1] - normal[1] * into};
  }
  drop.velocity = {drop.velocity[0] * 0.6f, drop.velocity[1] * 0.6f};
  // Circle contacts carry the centre, so only capsule drops are snapped.
  if (contact.is_capsule) drop.position = contact.closest;
  // Cling lasts 0.15 to 0.25 s, hashed from the age in whole milliseconds.
  drop.cling_timer = 0.15f + 0.1f * uniform_from_bits(numeric::saturating_u32(drop.age * 1000.0f));
  // Expiry is extended so the drop outlives its cling by at least 2 s.
  drop.expiry = std::fmax(drop.expiry, drop.age + drop.cling_timer + 2.0f);
  drop.touched = 1;
  drop.clinging = 1;
}

}  // namespace

// Two rounds of multiply and xor-shift, wrapping modulo 2^32.
std::uint32_t fmix_k(std::uint32_t x) {
  x *= kHashMultiplier;
  x ^= x >> 16;
  x *= kHashMultiplier;
  x ^= x >> 16;
  return x;
}

// A single round, with an extra xor-shift before the multiply.
std::uint32_t birth_hash(std::uint32_t x) {
  x = (x ^ (x >> 16)) * kHashMultiplier;
  x ^= x >> 16;
  return x;
}

// Float rounding of values near 2^32 can give exactly 1.0, so the range is [0, 1].
float uniform_from_bits(std::uint32_t x) { return static_cast<float>(fmix_k(x)) / 4294967296.0f; }

// Capsules in index order, then circles; this order defines the answer the grid search must
// reproduce.
std::optional<WaterContactSearch::Contact> WaterContactSearch::first_contact_linear(
    const WaterCollisionScene& scene, std::array<float, 2> position, float radius) {
  for (std::size_t i = 0; i < scene.capsules.size(); ++i) {
    if (auto contact = test_capsule(scene, i, position, radius)) return contact;
  }
  for (std::size_t i = 0; i < scene.circles.size(); ++i) {
    if (auto contact = test_circle(scene, i, position, radius)) return contact;
  }
  return std::nullopt;
}

void WaterContactSearch::first_contacts(const WaterCollisionScene& scene,
                                        const std::vector<WaterProbe>& probes,
                                        std::vector<std::optional<Contact>>& contacts) {
  contacts.assign(probes.size(), std::nullopt);
  const std::size_t shapes = scene.capsules.size() + scene.circles.size();
  // The grid is tried only from 4096 drop-shape pairs, for example 64 drops and 64 shapes;
  // otherwise the && skips it.
  used_grid_ = probes.size() * shapes >= kGridMinTests && search_with_grid(scene, probes, contacts);
  if (used_grid_) return;
  // A failed grid search may already have filled some contacts, so they are cleared before the
  // plain pass.
  contacts.assign(probes.size(), std::nullopt);
  for (std::size_t k = 0; k < probes.size(); ++k) {
    contacts[k] = first_contact_linear(scene, probes[k].position, probes[k].radius);
  }
}

bool WaterContactSearch::search_with_grid(const WaterCollisionScene& scene,
                                          const std::vector<WaterProbe>& probes,
                                          std::vector<std::optional<Contact>>& contacts) {
  // Probe indices are stored as uint32, with its maximum reserved as the "no cell" mark.
  if (probes.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  // Bounds of the drops that can touch anything. A drop whose position is
  // NaN touches nothing; one that is infinitely far out or infinitely large
  // is left to the plain search.
  Vec2 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  Vec2 max{-min[0], -min[1]};
  float max_radius = 0.0f;
  std::size_t placed = 0;
  for (const WaterProbe& probe : probes) {
    // NaN drops fail every distance test in the plain search too, so skipping them keeps the
    // answers equal.
    if (std::isnan(probe.position[0]) || std::isnan(probe.position[1])) continue;
    if (!finite_and_near(probe.position[0]) || !finite_and_near(probe.position[1]) ||
        !finite_and_near(probe.radius)) {
      return false;
    }
    min = {smaller(min[0], probe.position[0]), smaller(min[1], probe.position[1])};
    max = {larger(max[0], probe.position[0]), larger(max[1], probe.position[1])};
    // The absolute radius matters because the test squares the summed radii.
    max_radius = larger(max_radius, std::fabs(probe.radius));
    ++placed;
  }
  // Every contact is already nullopt from the assign in first_contacts.
  if (placed == 0) return true;  // nothing can be touched

  // About one drop in four cells: finer cells let a shape skip more drops
  // outright, coarser ones cost more cells per shape.
  const float side = 2.0f * std::ceil(std::sqrt(static_cast<float>(placed)));
  // Example: 100 placed drops give side 20; a 400-point extent gives cells of 20 points and 21
  // columns. Cells are never under 1 point.
  const float cell = std::fmax(larger(max[0] - min[0], max[1] - min[1]) / side, 1.0f);
  const auto columns = static_cast<std::int32_t>((max[0] - min[0]) / cell) + 1;
  const auto rows = static_cast<std::int32_t>((max[1] - min[1]) / cell) + 1;
  const auto cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);

  // Counting sort of the drops by cell; each cell lists its drops ascending.
  cell_start_.assign(cells + 1, 0);
  probe_cell_.resize(probes.size());
  for (std::size_t k = 0; k < probes.size(); ++k) {
    const WaterProbe& probe = probes[k];
    if (std::isnan(probe.position[0]) || std::isnan(probe.position[1])) {
      probe_cell_[k] = std::numeric_limits<std::uint32_t>::max();
      continue;
    }
    const auto c =
        static_cast<std::uint32_t>(grid_cell(probe.position[1], min[1], cell, rows) * columns +
                                   grid_cell(probe.position[0], min[0], cell, columns));
    probe_cell_[k] = c;
    // Counts go one slot up, so after the prefix sum cell_start_[c] is cell c's first slot.
    ++cell_start_[c + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
  cell_probes_.resize(placed);
  for (std::size_t k = 0; k < probes.size(); ++k) {
    const std::uint32_t c = probe_cell_[k];
    if (c == std::numeric_limits<std::uint32_t>::max()) continue;
    // k ascends, so each cell's list stays in probe order.
    cell_probes_[cell_start_[c]++] = static_cast<std::uint32_t>(k);
  }
  // The fill moved every start to its cell's end; shift them back.
  for (std::size_t c = cells; c > 0; --c) cell_start_[c] = cell_start_[c - 1];
  cell_start_[0] = 0;

  // Shapes in search order; a drop keeps the first shape that reaches it.
  std::size_t open = placed;
  const std::size_t capsules = scene.capsules.size();
  const std::size_t shapes = capsules + scene.circles.size();
  // Stops as soon as every placed drop has a contact.
  for (std::size_t id = 0; id < shapes && open > 0; ++id) {
    const bool is_capsule = id < capsules;
    const std::optional<Box> box = is_capsule
                                       ? capsule_box(scene.capsules[id], max_radius)
                                       : circle_box(scene.circles[id - capsules], max_radius);
    // One unplaceable shape abandons the grid; first_contacts then redoes everything linearly.
    if (!box) return false;
    // The box misses the bounds of every drop.
    if (box->hi[0] < min[0] || box->lo[0] > max[0] || box->hi[1] < min[1] || box->lo[1] > max[1]) {
      continue;
    }
    // Clamping maps box parts beyond the grid to the edge cells, which still hold every drop
    // inside the box.
    const std::int32_t x0 = grid_cell(box->lo[0], min[0], cell, columns);
    const std::int32_t x1 = grid_cell(box->hi[0], min[0], cell, columns);
    const std::int32_t y0 = grid_cell(box->lo[1], min[1], cell, rows);
    const std::int32_t y1 = grid_cell(box->hi[1], min[1], cell, rows);
    for (std::int32_t y = y0; y <= y1; ++y) {
      const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
      for (std::size_t i = cell_start_[row + static_cast<std::size_t>(x0)];
           i < cell_start_[row + static_cast<std::size_t>(x1) + 1]; ++i) {
        const std::uint32_t k = cell_probes_[i];
        const Vec2 p = probes[k].position;
        // The box is cheaper to test than the shape and never misses a contact.
        if (p[0] < box->lo[0] || p[0] > box->hi[0] || p[1] < box->lo[1] || p[1] > box->hi[1] ||
            contacts[k]) {
          continue;
        }
        auto contact = is_capsule ? test_capsule(scene, id, p, probes[k].radius)
                                  : test_circle(scene, id - capsules, p, probes[k].radius);
        if (contact) {
          contacts[k] = contact;
          --open;
        }
      }
    }
  }
  return true;
}

void WateringParticleState::step(const std::optional<WateringEmitter>& emitter,
                                 const WaterCollisionScene& scene,
                                 const tuning::InteractionTuning& tuning, float dt, float width,
                                 float height, float time) {
  // Time only runs forward: a negative or NaN step moves nothing.
  dt = std::fmax(dt, 0.0f);

  if (emitter) {
    // Fractional drops carry over. Example: a carry of 0.7 plus 1.5 this step gives 2.2, so 2
    // drops now and 0.2 kept.
    emission_carry += dt * std::fmax(emitter->flow, 0.0f) *
                      std::fmax(tuning.watering_particle_emission_rate, 0.0f);
    const float whole = std::floor(emission_carry);
    emission_carry -= whole;
    // An infinite product makes the carry NaN, so it restarts at 0.
    if (!std::isfinite(emission_carry)) emission_carry = 0.0f;
    const std::uint32_t owed = numeric::saturating_u32(whole);
    if (owed > 0) {
      const Vec2 pour = unit_or_zero(emitter->direction);
      const float base_radius = tuning.watering_particle_radius;
      const float speed = std::fmax(tuning.watering_particle_speed, 0.0f);
      // The spray pattern depends on the whole milliseconds of the time only.
      std::uint32_t seed = numeric::saturating_u32(time * 1000.0f) * owed;
      // Owed drops beyond the cap are lost, not carried.
      const std::uint32_t births = std::min(owed, kMaxBirthsPerStep);
      for (std::uint32_t i = 0; i < births; ++i) {
        particles.push_back(born_drop(seed, *emitter, pour, base_radius, speed));
        // Each birth gets a distinct seed.
        seed += 0x4a3792ebu;
      }
    }
  }

  // Unclamped here; move_free clamps gravity and drag, move_clinging uses gravity as given.
  const float gravity = tuning.watering_particle_gravity;
  const float drag = tuning.watering_particle_air_drag;
  colliding_.clear();
  for (std::size_t i = 0; i < particles.size(); ++i) {
    WateringParticle& drop = particles[i];
    drop.age += dt;
    // Clinging drops skip collision entirely.
    if (drop.clinging != 0) {
      move_clinging(drop, gravity, dt);
      continue;
    }
    move_free(drop, gravity, drag, dt);
    // Only drops past their collision delay are probed.
    if (drop.age >= drop.collision_delay) colliding_.push_back(static_cast<std::uint32_t>(i));
  }

  if (!colliding_.empty() && !(scene.capsules.empty() && scene.circles.empty())) {
    probes_.clear();
    for (const std::uint32_t i : colliding_) {
      // probes_[k] mirrors particles[colliding_[k]], which is how found_ maps back.
      probes_.push_back({particles[i].position, particles[i].radius});
    }
    contacts_.first_contacts(scene, probes_, found_);
    for (std::size_t k = 0; k < colliding_.size(); ++k) {
      if (found_[k]) apply_contact(particles[colliding_[k]], *found_[k]);
    }
  }

  last_time = time;
  last_dt = dt;

  // Written as keep-while so that NaN ages or positions are removed too; the panel gets a 32-point
  // margin sideways and 48 vertically.
  std::erase_if(particles, [width, height](const WateringParticle& drop) {
    const bool alive = drop.age < drop.expiry;
    const bool inside = drop.position[0] >= -32.0f && drop.position[0] <= width + 32.0f &&
                        drop.position[1] >= -48.0f && drop.position[1] <= height + 48.0f;
    return !(alive && inside);
  });
  if (particles.size() > kMaxWateringParticles) {
    // Births append at the end, so this keeps the newest kMaxWateringParticles drops.
    particles.erase(particles.begin(),
                    particles.end() - static_cast<std::ptrdiff_t>(kMaxWateringParticles));
  }
}

}  // namespace bridge::watering
