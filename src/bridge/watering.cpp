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

constexpr std::uint32_t kHashMultiplier = 0x45d9f3bu;
// 2^-23: a capsule this short is tested as its first end point.
constexpr float kDegenerateSegment = 1.1920929e-7f;
constexpr float kTwoPi = 6.2831855f;
// Below this many drop-shape tests a step tests every shape directly.
constexpr std::size_t kGridMinTests = 4096;
// The grid covers the drops with at most this many cells per side, each at
// least kMinCellSize points wide.
constexpr float kGridCellsPerSide = 48.0f;
constexpr float kMinCellSize = 8.0f;
// Shapes or drops farther out than this are searched without the grid, whose
// safety margin is sized for panel coordinates.
constexpr float kGridCoordinateLimit = 1.0e7f;

float dot(Vec2 a, Vec2 b) { return a[0] * b[0] + a[1] * b[1]; }

// The closest point of segment a-b to p.
Vec2 closest_on_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab{b[0] - a[0], b[1] - a[1]};
  const float length_squared = dot(ab, ab);
  if (length_squared <= kDegenerateSegment) return a;
  const Vec2 ap{p[0] - a[0], p[1] - a[1]};
  const float t = numeric::clamp_or_low(dot(ap, ab) / length_squared, 0.0f, 1.0f);
  return {a[0] + ab[0] * t, a[1] + ab[1] * t};
}

bool within_reach(Vec2 p, Vec2 closest, float reach) {
  const Vec2 d{p[0] - closest[0], p[1] - closest[1]};
  return dot(d, d) <= reach * reach;
}

std::optional<WaterContactIndex::Contact> test_capsule(const WaterCollisionScene& scene,
                                                       std::size_t index, Vec2 p, float radius) {
  const domain::plant::BranchCapsule& capsule = scene.capsules[index];
  const Vec2 closest = closest_on_segment(p, {capsule.x0, capsule.y0}, {capsule.x1, capsule.y1});
  if (!within_reach(p, closest, radius + capsule.radius)) return std::nullopt;
  return WaterContactIndex::Contact{true, index, closest};
}

std::optional<WaterContactIndex::Contact> test_circle(const WaterCollisionScene& scene,
                                                      std::size_t index, Vec2 p, float radius) {
  const domain::plant::LeafCircle& circle = scene.circles[index];
  const Vec2 centre{circle.x, circle.y};
  if (!within_reach(p, centre, radius + circle.radius)) return std::nullopt;
  return WaterContactIndex::Contact{false, index, centre};
}

bool finite_and_near(float value) {
  return std::isfinite(value) && std::fabs(value) <= kGridCoordinateLimit;
}

// A shape's box, grown by every drop's reach and a margin that covers the
// rounding of the distance test.
struct Box {
  Vec2 lo;
  Vec2 hi;
};

std::optional<Box> reach_box(Vec2 lo, Vec2 hi, float shape_radius, float max_drop_radius) {
  if (!finite_and_near(lo[0]) || !finite_and_near(lo[1]) || !finite_and_near(hi[0]) ||
      !finite_and_near(hi[1]) || !finite_and_near(shape_radius)) {
    return std::nullopt;
  }
  // A negative radius reaches as far as its size: the test squares the sum.
  const float reach = std::fabs(shape_radius) + max_drop_radius;
  const float magnitude = std::fmax(std::fmax(std::fabs(lo[0]), std::fabs(lo[1])),
                                    std::fmax(std::fabs(hi[0]), std::fabs(hi[1])));
  const float margin = 1.0e-4f * (magnitude + reach) + 1.0e-3f;
  const float grow = reach + margin;
  return Box{{lo[0] - grow, lo[1] - grow}, {hi[0] + grow, hi[1] + grow}};
}

Vec2 unit_or_zero(Vec2 v) {
  const float length = std::sqrt(dot(v, v));
  if (!std::isfinite(length) || !(length > 0.0f)) return {0.0f, 0.0f};
  return {v[0] / length, v[1] / length};
}

WateringParticle born_drop(std::uint32_t seed, const WateringEmitter& emitter, Vec2 pour,
                           float base_radius, float speed) {
  const float w = static_cast<float>(birth_hash(seed)) / 4294967296.0f;
  const std::uint32_t w_bits = std::bit_cast<std::uint32_t>(w);
  const auto sub = [w_bits](std::uint32_t key) { return uniform_from_bits(w_bits ^ key); };

  // Spray within +-17.5 degrees of the pour direction.
  const float angle = (sub(0x93ab31d3u) - 0.5f) * 0.6108652f;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const Vec2 ray{pour[0] * c - pour[1] * s, pour[0] * s + pour[1] * c};
  const float lateral = base_radius * (sub(0x27182818u) - 0.5f) * 3.0f;
  const float launch = (0.78f + 0.46f * w) * speed;
  const float gaussian = std::cos(kTwoPi * sub(0x87654321u)) *
                         std::sqrt(-2.0f * std::log(std::fmax(sub(0x12345678u), 0.0001f)));

  WateringParticle drop;
  drop.position = {emitter.spout[0] + lateral * -pour[1] + 2.0f * ray[0],
                   emitter.spout[1] + lateral * pour[0] + 2.0f * ray[1]};
  drop.velocity = {launch * ray[0], launch * (1.5f * ray[1])};
  drop.radius = std::fmax(base_radius, 0.2f) * (0.72f + 0.42f * w);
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
  const Vec2 downhill = n[0] > 0.0f ? Vec2{n[1], -n[0]} : Vec2{-n[1], n[0]};
  const float damping = 1.0f + 8.0f * dt;
  drop.velocity = {drop.velocity[0] / damping + downhill[0] * 1.5f * gravity * dt,
                   drop.velocity[1] / damping + downhill[1] * 1.5f * gravity * dt};
  drop.position = {drop.position[0] + drop.velocity[0] * dt,
                   drop.position[1] + drop.velocity[1] * dt};
  if (drop.cling_timer <= 0.0f) {
    drop.clinging = 0;
    drop.position = {
        drop.position[0] + n[0] * 0.5f * drop.radius + downhill[0] * 2.0f * drop.radius,
        drop.position[1] + n[1] * 0.5f * drop.radius + downhill[1] * 2.0f * drop.radius};
    drop.velocity = {drop.velocity[0] + downhill[0] * 20.0f,
                     drop.velocity[1] + downhill[1] * 20.0f};
    drop.collision_delay = drop.age + 0.15f;
  }
}

void move_free(WateringParticle& drop, float gravity, float drag, float dt) {
  const float damping = 1.0f + dt * std::fmax(drag, 0.0f);
  drop.velocity = {drop.velocity[0] / damping, drop.velocity[1] / damping};
  drop.velocity[1] -= dt * std::fmax(gravity, 0.0f) * 2.5f;
  drop.position = {drop.position[0] + drop.velocity[0] * dt,
                   drop.position[1] + drop.velocity[1] * dt};
}

void apply_contact(WateringParticle& drop, const WaterContactIndex::Contact& contact) {
  if (drop.touched != 0) {
    // A drop that already slid off a surface dies soon after touching another.
    drop.expiry = std::fmin(drop.expiry, drop.age + 0.2f);
    return;
  }
  const Vec2 away{drop.position[0] - contact.closest[0], drop.position[1] - contact.closest[1]};
  const float distance_squared = dot(away, away);
  Vec2 normal{0.0f, 1.0f};
  if (distance_squared > 0.0001f) {
    const float distance = std::sqrt(distance_squared);
    normal = {away[0] / distance, away[1] / distance};
  }
  drop.contact_normal = normal;
  const float into = dot(drop.velocity, normal);
  if (into < 0.0f) {
    drop.velocity = {drop.velocity[0] - normal[0] * into, drop.velocity[1] - normal[1] * into};
  }
  drop.velocity = {drop.velocity[0] * 0.6f, drop.velocity[1] * 0.6f};
  if (contact.is_capsule) drop.position = contact.closest;
  drop.cling_timer = 0.15f + 0.1f * uniform_from_bits(numeric::saturating_u32(drop.age * 1000.0f));
  drop.expiry = std::fmax(drop.expiry, drop.age + drop.cling_timer + 2.0f);
  drop.touched = 1;
  drop.clinging = 1;
}

}  // namespace

std::uint32_t fmix_k(std::uint32_t x) {
  x *= kHashMultiplier;
  x ^= x >> 16;
  x *= kHashMultiplier;
  x ^= x >> 16;
  return x;
}

std::uint32_t birth_hash(std::uint32_t x) {
  x = (x ^ (x >> 16)) * kHashMultiplier;
  x ^= x >> 16;
  return x;
}

float uniform_from_bits(std::uint32_t x) { return static_cast<float>(fmix_k(x)) / 4294967296.0f; }

std::optional<WaterContactIndex::Contact> WaterContactIndex::first_contact_linear(
    const WaterCollisionScene& scene, std::array<float, 2> position, float radius) {
  for (std::size_t i = 0; i < scene.capsules.size(); ++i) {
    if (auto contact = test_capsule(scene, i, position, radius)) return contact;
  }
  for (std::size_t i = 0; i < scene.circles.size(); ++i) {
    if (auto contact = test_circle(scene, i, position, radius)) return contact;
  }
  return std::nullopt;
}

void WaterContactIndex::build(const WaterCollisionScene& scene, std::array<float, 2> min,
                              std::array<float, 2> max, float max_drop_radius) {
  use_grid_ = false;
  const std::size_t capsules = scene.capsules.size();
  const std::size_t shapes = capsules + scene.circles.size();
  if (shapes == 0 || shapes >= std::numeric_limits<std::uint32_t>::max()) return;
  if (!finite_and_near(min[0]) || !finite_and_near(min[1]) || !finite_and_near(max[0]) ||
      !finite_and_near(max[1]) || !(min[0] <= max[0]) || !(min[1] <= max[1]) ||
      !finite_and_near(max_drop_radius) || !(max_drop_radius >= 0.0f)) {
    return;
  }

  const float width = max[0] - min[0];
  const float height = max[1] - min[1];
  const float cell = std::fmax(std::fmax(width, height) / kGridCellsPerSide, kMinCellSize);
  const auto columns = static_cast<std::int32_t>(width / cell) + 1;
  const auto rows = static_cast<std::int32_t>(height / cell) + 1;
  const auto cell_of = [&](float value, float origin, std::int32_t count) {
    const float index = std::floor((value - origin) / cell);
    if (index <= 0.0f) return std::int32_t{0};
    if (index >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::int32_t>(index);
  };

  shape_cells_.resize(shapes);
  for (std::size_t id = 0; id < shapes; ++id) {
    std::optional<Box> box;
    if (id < capsules) {
      const domain::plant::BranchCapsule& c = scene.capsules[id];
      box = reach_box({std::fmin(c.x0, c.x1), std::fmin(c.y0, c.y1)},
                      {std::fmax(c.x0, c.x1), std::fmax(c.y0, c.y1)}, c.radius, max_drop_radius);
      // fmin/fmax would hide a NaN end point from the check above.
      if (std::isnan(c.x0) || std::isnan(c.x1) || std::isnan(c.y0) || std::isnan(c.y1)) return;
    } else {
      const domain::plant::LeafCircle& c = scene.circles[id - capsules];
      box = reach_box({c.x, c.y}, {c.x, c.y}, c.radius, max_drop_radius);
    }
    if (!box) return;
    if (box->hi[0] < min[0] || box->lo[0] > max[0] || box->hi[1] < min[1] || box->lo[1] > max[1]) {
      shape_cells_[id] = {0, -1, 0, -1};  // reaches no drop
      continue;
    }
    shape_cells_[id] = {cell_of(box->lo[0], min[0], columns), cell_of(box->hi[0], min[0], columns),
                        cell_of(box->lo[1], min[1], rows), cell_of(box->hi[1], min[1], rows)};
  }

  // Counting sort by cell; visiting shapes in order keeps every cell's list
  // ascending, which is the order the linear search tests them in.
  const auto cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  cell_start_.assign(cells + 1, 0);
  std::size_t entries = 0;
  for (const auto& range : shape_cells_) {
    for (std::int32_t y = range[2]; y <= range[3]; ++y) {
      for (std::int32_t x = range[0]; x <= range[1]; ++x) {
        ++cell_start_[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(x) + 1];
      }
    }
    entries += static_cast<std::size_t>(std::max(range[1] - range[0] + 1, 0)) *
               static_cast<std::size_t>(std::max(range[3] - range[2] + 1, 0));
  }
  // Shapes much larger than the cells would make the grid slower than the search it replaces.
  if (entries > 64 * shapes + 4096) return;
  for (std::size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
  cell_shapes_.resize(entries);
  // Fill positions, one running cursor per cell.
  std::vector<std::uint32_t>& cursor = cell_cursor_;
  cursor.assign(cell_start_.begin(), cell_start_.end() - 1);
  for (std::size_t id = 0; id < shapes; ++id) {
    const auto& range = shape_cells_[id];
    for (std::int32_t y = range[2]; y <= range[3]; ++y) {
      for (std::int32_t x = range[0]; x <= range[1]; ++x) {
        const std::size_t c = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) +
                              static_cast<std::size_t>(x);
        cell_shapes_[cursor[c]++] = static_cast<std::uint32_t>(id);
      }
    }
  }

  min_ = min;
  max_ = max;
  max_drop_radius_ = max_drop_radius;
  cell_size_ = cell;
  columns_ = columns;
  rows_ = rows;
  capsule_count_ = capsules;
  circle_count_ = scene.circles.size();
  use_grid_ = true;
}

std::optional<WaterContactIndex::Contact> WaterContactIndex::first_contact(
    const WaterCollisionScene& scene, std::array<float, 2> position, float radius) const {
  const bool covered = use_grid_ && scene.capsules.size() == capsule_count_ &&
                       scene.circles.size() == circle_count_ &&
                       std::fabs(radius) <= max_drop_radius_ && position[0] >= min_[0] &&
                       position[0] <= max_[0] && position[1] >= min_[1] && position[1] <= max_[1];
  if (!covered) return first_contact_linear(scene, position, radius);

  const auto cell_of = [this](float value, float origin, std::int32_t count) {
    const float index = std::floor((value - origin) / cell_size_);
    if (index <= 0.0f) return std::int32_t{0};
    if (index >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::int32_t>(index);
  };
  const std::size_t c = static_cast<std::size_t>(cell_of(position[1], min_[1], rows_)) *
                            static_cast<std::size_t>(columns_) +
                        static_cast<std::size_t>(cell_of(position[0], min_[0], columns_));
  for (std::uint32_t i = cell_start_[c]; i < cell_start_[c + 1]; ++i) {
    const std::size_t id = cell_shapes_[i];
    auto contact = id < capsule_count_ ? test_capsule(scene, id, position, radius)
                                       : test_circle(scene, id - capsule_count_, position, radius);
    if (contact) return contact;
  }
  return std::nullopt;
}

void WateringParticleState::step(const std::optional<WateringEmitter>& emitter,
                                 const WaterCollisionScene& scene,
                                 const tuning::InteractionTuning& tuning, float dt, float width,
                                 float height, float time) {
  // Time only runs forward: a negative or NaN step moves nothing.
  dt = std::fmax(dt, 0.0f);

  if (emitter) {
    emission_carry += dt * std::fmax(emitter->flow, 0.0f) *
                      std::fmax(tuning.watering_particle_emission_rate, 0.0f);
    const float whole = std::floor(emission_carry);
    emission_carry -= whole;
    if (!std::isfinite(emission_carry)) emission_carry = 0.0f;
    const std::uint32_t owed = numeric::saturating_u32(whole);
    if (owed > 0) {
      const Vec2 pour = unit_or_zero(emitter->direction);
      const float base_radius = tuning.watering_particle_radius;
      const float speed = std::fmax(tuning.watering_particle_speed, 0.0f);
      // The spray pattern depends on the whole milliseconds of the time only.
      std::uint32_t seed = numeric::saturating_u32(time * 1000.0f) * owed;
      const std::uint32_t births = std::min(owed, kMaxBirthsPerStep);
      for (std::uint32_t i = 0; i < births; ++i) {
        particles.push_back(born_drop(seed, *emitter, pour, base_radius, speed));
        seed += 0x4a3792ebu;
      }
    }
  }

  const float gravity = tuning.watering_particle_gravity;
  const float drag = tuning.watering_particle_air_drag;
  colliding_.clear();
  Vec2 low{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  Vec2 high{-low[0], -low[1]};
  float largest_radius = 0.0f;
  for (std::size_t i = 0; i < particles.size(); ++i) {
    WateringParticle& drop = particles[i];
    drop.age += dt;
    if (drop.clinging != 0) {
      move_clinging(drop, gravity, dt);
      continue;
    }
    move_free(drop, gravity, drag, dt);
    if (drop.age >= drop.collision_delay) {
      colliding_.push_back(static_cast<std::uint32_t>(i));
      if (std::isfinite(drop.position[0]) && std::isfinite(drop.position[1])) {
        low = {std::fmin(low[0], drop.position[0]), std::fmin(low[1], drop.position[1])};
        high = {std::fmax(high[0], drop.position[0]), std::fmax(high[1], drop.position[1])};
      }
      largest_radius = std::fmax(largest_radius, std::fabs(drop.radius));
    }
  }

  const std::size_t shapes = scene.capsules.size() + scene.circles.size();
  if (!colliding_.empty() && shapes > 0) {
    if (colliding_.size() * shapes >= kGridMinTests && low[0] <= high[0]) {
      contacts_.build(scene, low, high, largest_radius);
    } else {
      contacts_.reset();
    }
    for (const std::uint32_t i : colliding_) {
      WateringParticle& drop = particles[i];
      if (auto contact = contacts_.first_contact(scene, drop.position, drop.radius)) {
        apply_contact(drop, *contact);
      }
    }
  }

  last_time = time;
  last_dt = dt;

  std::erase_if(particles, [width, height](const WateringParticle& drop) {
    const bool alive = drop.age < drop.expiry;
    const bool inside = drop.position[0] >= -32.0f && drop.position[0] <= width + 32.0f &&
                        drop.position[1] >= -48.0f && drop.position[1] <= height + 48.0f;
    return !(alive && inside);
  });
  if (particles.size() > kMaxWateringParticles) {
    particles.erase(particles.begin(),
                    particles.end() - static_cast<std::ptrdiff_t>(kMaxWateringParticles));
  }
}

}  // namespace bridge::watering
