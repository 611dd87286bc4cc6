#pragma once

// Working wind: short wavy streaks that drift across a running tree's canvas.
// Each tree keeps up to 64 streaks, steps them every frame (spawning, moving,
// fading, culling) and turns them into instances for the renderer. The
// intensity follows the visual state's working wind under a slow noise; the
// spawn rate follows its activation ramp. Main thread only; nothing is shared
// between trees.
//
// Canvas units throughout: the tree's canvas spans -1 to 1, y up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace bridge::wind_particles {

inline constexpr std::size_t kMaxWindParticles = 64;

// One streak.
struct WindParticle {
  std::array<float, 2> position{0.0f, 0.0f};
  std::array<float, 2> velocity{0.0f, 0.0f};  // canvas units per second
  float age = 0.0f;                           // seconds since spawn
  float fade_in = 0.0f;
  float hold = 0.0f;  // full-alpha time
  float fade_out = 0.0f;
  float phase = 0.0f;   // wave phase offset
  float length = 0.0f;  // streak length
  float alpha = 0.0f;   // peak alpha
  // Set when the tree is dragged: the streak then ages 7.5 times faster.
  std::uint8_t fading = 0;

  friend bool operator==(const WindParticle&, const WindParticle&) = default;
};

// The renderer's per-streak vertex instance: seven floats, 28 bytes.
struct WindInstance {
  std::array<float, 2> position{0.0f, 0.0f};
  std::array<float, 2> velocity{0.0f, 0.0f};  // its direction orients the streak
  float alpha = 0.0f;
  float phase = 0.0f;
  float length = 0.0f;

  friend bool operator==(const WindInstance&, const WindInstance&) = default;
};
static_assert(sizeof(WindInstance) == 28);

// One tree's streaks; owned by the tree record, empty at first.
struct WindParticleState {
  std::vector<WindParticle> particles;  // at most kMaxWindParticles
  float spawn_carry = 0.0f;             // fractional streaks owed
  // Counts every streak ever spawned; the source of its random values.
  std::uint32_t spawn_counter = 0;
  std::uint8_t dragged = 0;  // the drag state of the previous step

  // Ages, moves, culls and spawns the streaks for one frame of `dt` seconds
  // ending at animation time `time`. While `dragged`, the streaks fade out
  // fast and none are spawned.
  void step(const domain::visual::VisualOrganismState& visual, const tuning::RenderTuning& tuning,
            bool dragged, float dt, float time);

  // Clears `instances` and appends the visible streaks at `time`; the list's
  // storage is reused.
  void render_instances_into(const domain::visual::VisualOrganismState& visual,
                             const tuning::RenderTuning& tuning,
                             std::vector<WindInstance>& instances, float time) const;
};

// The streak envelope at `time`: the square root of the spawn level, at most 1.
float wind_streak_envelope(const domain::visual::VisualOrganismState& visual,
                           const tuning::RenderTuning& tuning, float time);

// The streaks of a still picture at `time`: a fresh state run from time 0 in
// steps of at most 1/30 s.
std::vector<WindInstance> simulate_wind_particle_instances(
    const domain::visual::VisualOrganismState& visual, const tuning::RenderTuning& tuning,
    float time);

}  // namespace bridge::wind_particles
