#pragma once

// Pointer and wind helpers shared by the wind particles, the renderer and the
// shell.

namespace bridge::interaction {

// `base` (at least 0) moved up or down by a slow one-dimensional gradient
// noise of the given magnitude and frequency, sampled at frequency * time +
// offset; the result is at least 0 and, with `cap`, at most 1. A magnitude or
// frequency of 0.0001 or less leaves the base unmodulated.
float noise_modulated_scalar(bool cap, float base, float magnitude, float frequency, float time,
                             float offset);

}  // namespace bridge::interaction
