#pragma once

// Water drops from the watering can. While the user pours, drops leave the
// can's spout, fall under gravity and air drag, hit branches and leaves,
// cling and slide for a moment, drip off and vanish. One state holds every
// drop of the orchard; the shell steps it each frame while the can pours or
// drops remain. Main thread only.
//
// Orchard-panel points throughout, y up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/plant/frame.hpp"
#include "tuning/tuning.hpp"

namespace bridge::watering {

inline constexpr std::size_t kMaxWateringParticles = 320;
// Births per step; owed drops beyond it are dropped, so that a stalled frame
// does not end in a burst.
inline constexpr std::uint32_t kMaxBirthsPerStep = 36;

// One drop.
struct WateringParticle {
  std::array<float, 2> position{0.0f, 0.0f};
  std::array<float, 2> velocity{0.0f, 0.0f};        // points per second
  std::array<float, 2> contact_normal{0.0f, 1.0f};  // of the last surface hit
  float radius = 0.0f;
  float age = 0.0f;
  float expiry = 0.0f;           // the age at which the drop disappears
  float cling_timer = 0.0f;      // seconds it still clings
  float collision_delay = 0.0f;  // the age from which it collides
  std::uint8_t touched = 0;      // it has hit a surface once
  std::uint8_t clinging = 0;     // it is sliding on a surface

  friend bool operator==(const WateringParticle&, const WateringParticle&) = default;
};

// The can while the user pours.
struct WateringEmitter {
  std::array<float, 2> spout{0.0f, 0.0f};
  std::array<float, 2> direction{0.0f, 0.0f};  // pour direction, any length
  float flow = 0.0f;                           // multiplies the emission rate
};

// What drops collide with: every branch capsule and visible leaf circle of
// the trees they can reach, converted to panel points.
struct WaterCollisionScene {
  std::vector<domain::plant::BranchCapsule> capsules;
  std::vector<domain::plant::LeafCircle> circles;
};

// The first shape of a scene that a drop touches: capsules in order, then
// circles in order. A spatial grid narrows the search when many drops meet
// many shapes; it answers exactly what testing every shape answers.
class WaterContactIndex {
 public:
  struct Contact {
    bool is_capsule = false;
    std::size_t index = 0;
    // The closest point of the capsule's segment, or the circle's centre.
    std::array<float, 2> closest{0.0f, 0.0f};
  };

  // Prepares lookups for drops of radius at most `max_drop_radius` lying
  // within [min, max]; falls back to testing every shape when a grid cannot
  // promise the same answer (shapes that are not finite or are far out).
  // Reuses its storage from call to call.
  void build(const WaterCollisionScene& scene, std::array<float, 2> min, std::array<float, 2> max,
             float max_drop_radius);
  // Every lookup tests every shape.
  void reset() { use_grid_ = false; }
  // Tests every shape of `scene` in order: the reference search.
  static std::optional<Contact> first_contact_linear(const WaterCollisionScene& scene,
                                                     std::array<float, 2> position, float radius);
  // The same answer as first_contact_linear for a drop inside the built
  // bounds; `scene` must be the one built from.
  std::optional<Contact> first_contact(const WaterCollisionScene& scene,
                                       std::array<float, 2> position, float radius) const;
  bool uses_grid() const { return use_grid_; }

 private:
  bool use_grid_ = false;
  std::array<float, 2> min_{0.0f, 0.0f};
  std::array<float, 2> max_{0.0f, 0.0f};
  float max_drop_radius_ = 0.0f;
  std::size_t capsule_count_ = 0;
  std::size_t circle_count_ = 0;
  float cell_size_ = 1.0f;
  std::int32_t columns_ = 0;
  std::int32_t rows_ = 0;
  // Shape ids per cell (capsules first, then circles offset by the capsule
  // count), ascending: cell c holds cell_shapes_[cell_start_[c] .. cell_start_[c + 1]).
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_shapes_;
  // Scratch: cell ranges (first and last column, first and last row) per shape.
  std::vector<std::array<std::int32_t, 4>> shape_cells_;
  std::vector<std::uint32_t> cell_cursor_;  // scratch
};

// Every drop of the orchard.
struct WateringParticleState {
  std::vector<WateringParticle> particles;  // at most kMaxWateringParticles, oldest first
  float emission_carry = 0.0f;              // fractional drops owed
  float last_time = 0.0f;
  float last_dt = 0.0f;  // the last step's dt, at least 0

  // Emits (with an emitter), moves, collides and culls the drops for one
  // frame of `dt` seconds at animation time `time`. `width` and `height` are
  // the panel's size in points.
  void step(const std::optional<WateringEmitter>& emitter, const WaterCollisionScene& scene,
            const tuning::InteractionTuning& tuning, float dt, float width, float height,
            float time);

 private:
  WaterContactIndex contacts_;
  std::vector<std::uint32_t> colliding_;  // scratch: drops tested this step
};

// The two hashes the drops draw their randomness from (wrapping arithmetic).
std::uint32_t fmix_k(std::uint32_t x);
std::uint32_t birth_hash(std::uint32_t x);
// fmix_k(x) / 2^32.
float uniform_from_bits(std::uint32_t x);

}  // namespace bridge::watering
