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

// A drop to look up: where it is and how large it is.
struct WaterProbe {
  std::array<float, 2> position{0.0f, 0.0f};
  float radius = 0.0f;
};

// The first shape of a scene that each drop touches: capsules in order, then
// circles in order. With many drops and shapes, the drops are binned in a
// grid and each shape visits only the drops near it; the answers are exactly
// those of testing every shape.
class WaterContactSearch {
 public:
  struct Contact {
    bool is_capsule = false;
    std::size_t index = 0;
    // The closest point of the capsule's segment, or the circle's centre.
    std::array<float, 2> closest{0.0f, 0.0f};
  };

  // Tests every shape in order: the reference search.
  static std::optional<Contact> first_contact_linear(const WaterCollisionScene& scene,
                                                     std::array<float, 2> position, float radius);

  // contacts[k] becomes the first contact of probes[k]. Reuses its storage.
  void first_contacts(const WaterCollisionScene& scene, const std::vector<WaterProbe>& probes,
                      std::vector<std::optional<Contact>>& contacts);

  // Whether the last call binned the drops (false when it tested every
  // shape: few tests, or shapes or drops a grid cannot place exactly).
  bool used_grid() const { return used_grid_; }

 private:
  bool search_with_grid(const WaterCollisionScene& scene, const std::vector<WaterProbe>& probes,
                        std::vector<std::optional<Contact>>& contacts);

  bool used_grid_ = false;
  // Probe indices per cell: cell c holds cell_probes_[cell_start_[c] .. cell_start_[c + 1]).
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_probes_;
  std::vector<std::uint32_t> probe_cell_;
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
  // Scratch of the collision pass, kept to avoid allocating every frame.
  WaterContactSearch contacts_;
  std::vector<std::uint32_t> colliding_;
  std::vector<WaterProbe> probes_;
  std::vector<std::optional<WaterContactSearch::Contact>> found_;
};

// The two hashes the drops draw their randomness from (wrapping arithmetic).
std::uint32_t fmix_k(std::uint32_t x);
std::uint32_t birth_hash(std::uint32_t x);
// fmix_k(x) / 2^32.
float uniform_from_bits(std::uint32_t x);

}  // namespace bridge::watering
