/*
 * Modulates a non-negative scalar with one-dimensional gradient noise. The sample position
 * frequency * time + offset is split into a lattice cell and a fraction, each end of the cell gets
 * a gradient picked by hashing its index, and the two contributions are blended with a quintic
 * fade.
 */
#include "bridge/interaction.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "domain/visual/numeric.hpp"

namespace bridge::interaction {
namespace {

namespace numeric = domain::visual::numeric;

std::uint32_t lattice_hash(std::uint32_t n) {
  n ^= 0x10acc30cu;
  n ^= n >> 16;
  n *= 0x7feb352du;
  n ^= n >> 15;
  n *= 0x846ca68bu;
  n ^= n >> 16;
  return n;
}

constexpr std::array<float, 4> kGradients{1.0f, -1.0f, 0.5f, -0.5f};

}  // namespace

float noise_modulated_scalar(bool cap, float base, float magnitude, float frequency, float time,
                             float offset) {
  float value = std::fmax(base, 0.0f);
  if (magnitude > 0.0001f && frequency > 0.0001f) {
    const float x = frequency * time + offset;
    const float cell = std::floor(x);
    // The lattice index wraps like the hash arithmetic does.
    const auto index = static_cast<std::uint32_t>(numeric::saturating_i32(cell));
    const float f = x - cell;
    const float g0 = kGradients[lattice_hash(index) & 3u];
    const float g1 = kGradients[lattice_hash(index + 1u) & 3u];
    // Fade is 6f^5 - 15f^4 + 10f^3. At f = 0.5 it is 0.5, so with g0 = 1 and g1 = -1 the noise is
    // 0.25 + 0.25 = 0.5.
    const float fade = f * f * f * (f * (6.0f * f - 15.0f) + 10.0f);
    const float noise =
        numeric::clamp_or_low((1.0f - fade) * f * g0 + fade * (f - 1.0f) * g1, -1.0f, 1.0f);
    // The noise is 0 at every lattice point, so there the base comes back unchanged.
    value = std::fmax(value + magnitude * 2.0f * noise, 0.0f);
  }
  return cap ? std::fmin(value, 1.0f) : value;
}

}  // namespace bridge::interaction
