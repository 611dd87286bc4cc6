#pragma once

// The bodies the desktop's two timers run: the frame tick (with the soak
// run's steps when there is one) and the drops' redraw.

#include <memory>

#include "app/soak/soak_driver.hpp"
#include "app/startup/startup.hpp"

namespace app {

// The frame tick; `soak` is null outside soak mode.
TickBody make_tick_body(std::shared_ptr<SoakDriver> soak);
ParticleRedrawBody make_particle_redraw_body();

}  // namespace app
