#include "bridge/wind_particles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "bridge/interaction.hpp"
#include "domain/visual/numeric.hpp"

namespace bridge::wind_particles {
namespace {

namespace numeric = domain::visual::numeric;

// 2^-23: steps at most this long are treated as no step.
constexpr float kMinStep = 1.1920929e-7f;
constexpr float kStillPictureStep = 1.0f / 30.0f;
constexpr float kDragAgeFactor = 7.5f;

using Vec2 = std::array<float, 2>;

float squared_length(Vec2 v) { return v[0] * v[0] + v[1] * v[1]; }

Vec2 scaled(Vec2 v, float factor) { return {v[0] * factor, v[1] * factor}; }

// v divided by its length; the caller has checked that the length is usable.
Vec2 unit(Vec2 v, float length_squared) {
  const float length = std::sqrt(length_squared);
  return {v[0] / length, v[1] / length};
}

// The spawn level: the noise-modulated working wind, within [0, 1].
float spawn_level(const domain::visual::VisualOrganismState& visual,
                  const tuning::RenderTuning& tuning, float time) {
  return interaction::noise_modulated_scalar(
      true, visual.working_wind, tuning.working_wind_noise_magnitude,
      tuning.working_wind_noise_frequency, time, visual.seed * 17.13f);
}

// Where the streaks flow: the hair dryer, the ambient wind and a drag push,
// each as a unit vector, weighted 1.35, 1 and 0.8.
Vec2 flow_direction(const domain::visual::VisualOrganismState& visual) {
  Vec2 sum{0.0f, 0.0f};
  if (visual.point_wind) {
    const Vec2 push =
        scaled(visual.point_wind->direction, std::fmax(visual.point_wind->magnitude, 0.0f));
    const float length_squared = squared_length(push);
    if (length_squared > 0.0001f) {
      const Vec2 direction = scaled(unit(push, length_squared), 1.35f);
      sum = {sum[0] + direction[0], sum[1] + direction[1]};
    }
  }
  if (const float length_squared = squared_length(visual.ambient_wind); length_squared > 0.0001f) {
    const Vec2 direction = unit(visual.ambient_wind, length_squared);
    sum = {sum[0] + direction[0], sum[1] + direction[1]};
  }
  if (const float length_squared = squared_length(visual.drag_force); length_squared > 0.0001f) {
    const Vec2 direction = scaled(unit(visual.drag_force, length_squared), 0.8f);
    sum = {sum[0] + direction[0], sum[1] + direction[1]};
  }
  const float length_squared = squared_length(sum);
  if (!(length_squared > 0.0001f)) return {1.0f, 0.0f};
  return unit(sum, length_squared);
}

// A uniform value in [0, 1] for the streak numbered `counter` and key `key`.
float spawn_random(std::uint32_t counter, std::uint32_t key) {
  const std::uint32_t mixed = std::rotl((counter ^ key) * 0x2c9277b5u + 0xac564b05u, 7);
  return static_cast<float>((mixed * 0x108ef2d9u) >> 8) / 16777215.0f;
}

WindParticle spawn_particle(std::uint32_t counter, Vec2 u, float speed, float time) {
  const float r0 = spawn_random(counter, 0x9e3779b9u);
  const float r1 = spawn_random(counter, 0xa24b1c62u);
  const float r2 = spawn_random(counter, 0x51f15e2du);
  const float r3 = spawn_random(counter, 0x7f4a7c15u);
  const float r4 = spawn_random(counter, 0x4d3c2b1au);
  const float r5 = spawn_random(counter, 0x1123bb4fu);
  const float r6 = spawn_random(counter, 0xdec0ad01u);

  const Vec2 across{-u[1], u[0]};
  // Streaks start upstream of the tree, spread across the flow.
  const float upstream = 1.35f * std::fabs(u[0]) + 1.08f * std::fabs(u[1]) + 0.22f;
  const Vec2 centre{0.0f - u[0] * upstream, 0.12f - u[1] * upstream};
  const float half_width = 0.82f * (1.35f * std::fabs(u[1]) + 1.08f * std::fabs(u[0]));
  const float spread = (2.0f * r1 - 1.0f) * half_width;
  const float ahead = 0.22f * r2;

  const float along_speed = std::fmax(speed, 0.08f) * 0.62f * (0.84f + 0.34f * r0);
  const float across_speed = (2.0f * r4 - 1.0f) * 0.12f;

  WindParticle particle;
  particle.position = {centre[0] + spread * across[0] + u[0] * ahead,
                       centre[1] + spread * across[1] + u[1] * ahead};
  particle.velocity = {u[0] * along_speed + across_speed * across[0],
                       u[1] * along_speed + across_speed * across[1]};
  particle.age = 0.0f;
  particle.fade_in = 0.18f;
  particle.hold = 0.9f + 0.7f * r3;
  particle.fade_out = 0.9f;
  particle.phase = 0.013f * time + r0;
  particle.length = 0.15f + 0.08f * r5;
  particle.alpha = 0.65f + 0.35f * r6;
  particle.fading = 0;
  return particle;
}

// Rising over fade_in, full over hold, falling over fade_out.
float envelope(const WindParticle& particle) {
  const float rising =
      numeric::clamp_or_low(particle.age / std::fmax(particle.fade_in, 0.001f), 0.0f, 1.0f);
  float falling = 1.0f;
  if (!(particle.age <= particle.fade_in + particle.hold)) {
    falling = 1.0f - numeric::clamp_or_low((particle.age - particle.fade_in - particle.hold) /
                                               std::fmax(particle.fade_out, 0.001f),
                                           0.0f, 1.0f);
  }
  return numeric::clamp_or_low(rising * falling, 0.0f, 1.0f);
}

void append_instances(const std::vector<WindParticle>& particles, float streak_envelope,
                      std::vector<WindInstance>& instances) {
  for (const WindParticle& particle : particles) {
    const float alpha = streak_envelope * (particle.alpha * envelope(particle));
    if (alpha > 0.001f) {
      instances.push_back(
          {particle.position, particle.velocity, alpha, particle.phase, particle.length});
    }
  }
}

}  // namespace

float wind_streak_envelope(const domain::visual::VisualOrganismState& visual,
                           const tuning::RenderTuning& tuning, float time) {
  return std::fmin(std::sqrt(spawn_level(visual, tuning, time)), 1.0f);
}

void WindParticleState::step(const domain::visual::VisualOrganismState& visual,
                             const tuning::RenderTuning& tuning, bool dragged_now, float dt,
                             float time) {
  dt = std::fmax(dt, 0.0f);
  if (dt <= kMinStep) return;

  const float level = spawn_level(visual, tuning, time);
  const Vec2 flow = flow_direction(visual);

  // Grabbing a tree blows its streaks away once; streaks spawned later are
  // spared until the next grab.
  if (dragged_now && dragged == 0) {
    for (WindParticle& particle : particles) particle.fading = 1;
  }
  dragged = dragged_now ? 1 : 0;

  for (WindParticle& particle : particles) {
    particle.age += dt * (particle.fading != 0 ? kDragAgeFactor : 1.0f);
    particle.position = {particle.position[0] + particle.velocity[0] * dt,
                         particle.position[1] + particle.velocity[1] * dt};
  }
  // Written as "keep while" so that a streak with a NaN age or position goes too.
  std::erase_if(particles, [](const WindParticle& particle) {
    const bool alive = particle.age < particle.fade_in + particle.hold + particle.fade_out;
    const bool inside =
        std::fabs(particle.position[0]) <= 1.9f && std::fabs(particle.position[1] - 0.12f) <= 1.63f;
    return !(alive && inside);
  });

  // A still tree (level 0) owes nothing, whatever its activation ramp holds.
  if (dragged_now || !(level > 0.0f)) return;

  const float activation =
      std::accumulate(visual.wind_activation.begin(), visual.wind_activation.end(), 0.0f);
  const float target = level * activation;
  if (!(target > 0.01f)) return;

  const auto live = static_cast<float>(particles.size());
  // Hurry while fewer streaks live than the target asks for.
  const float rate = target / 2.33f + std::fmax(target - live, 0.0f) * 2.4f;
  spawn_carry += dt * rate;
  const float whole = std::floor(spawn_carry);
  spawn_carry -= whole;
  // An unbounded step leaves nothing sensible to carry.
  if (!std::isfinite(spawn_carry)) spawn_carry = 0.0f;

  const std::size_t room =
      particles.size() >= kMaxWindParticles ? 0 : kMaxWindParticles - particles.size();
  const std::size_t count = std::min<std::size_t>(numeric::saturating_u32(whole), room);
  for (std::size_t i = 0; i < count; ++i) {
    ++spawn_counter;
    particles.push_back(spawn_particle(spawn_counter, flow, tuning.working_wind_speed, time));
  }
}

void WindParticleState::render_instances_into(const domain::visual::VisualOrganismState& visual,
                                              const tuning::RenderTuning& tuning,
                                              std::vector<WindInstance>& instances,
                                              float time) const {
  instances.clear();
  append_instances(particles, wind_streak_envelope(visual, tuning, time), instances);
}

std::vector<WindInstance> simulate_wind_particle_instances(
    const domain::visual::VisualOrganismState& visual, const tuning::RenderTuning& tuning,
    float time) {
  time = std::fmax(time, 0.0f);
  std::vector<WindInstance> instances;
  if (time <= kMinStep) return instances;

  WindParticleState state;
  float elapsed = 0.0f;
  while (elapsed < time) {
    const float dt = std::fmin(time - elapsed, kStillPictureStep);
    const float next = elapsed + dt;
    // Far from zero a float can no longer hold a 1/30 s step: the sum stops
    // moving, and without this check the loop would never end.
    if (!(next > elapsed)) break;
    state.step(visual, tuning, false, dt, next);
    elapsed = next;
  }
  state.render_instances_into(visual, tuning, instances, time);
  return instances;
}

}  // namespace bridge::wind_particles
