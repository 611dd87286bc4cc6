#pragma once

// The bodies the desktop's two timers run: the frame tick (with the soak
// run's steps when there is one) and the drops' redraw.

#include <functional>
#include <memory>

#include "app/soak/soak_driver.hpp"
#include "app/startup/startup.hpp"

namespace app {

// The frame tick; `soak` is null outside soak mode.
// `window_hooks` fills the tick's steps of the control windows.
TickBody make_tick_body(std::shared_ptr<SoakDriver> soak,
                        const std::function<void(TickHooks&)>& window_hooks = {});
ParticleRedrawBody make_particle_redraw_body();

}  // namespace app
