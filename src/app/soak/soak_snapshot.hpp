#pragma once

// The soak run's scripted sessions: one made-up conversation per tree whose
// tokens and counters grow with every scripted update, one of them active at
// a time, the active one moving a place per update. Everything is a function
// of the soak settings and the tick, so two runs see the same sessions.

#include <cstdint>

#include "app/soak/soak_spec.hpp"
#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace app {

// 2023-11-20 17:06:40 UTC, the time of the first scripted update.
base::OffsetDateTime app_subprocess_soak_base_time();

// The update number of a tick: tick / max(snapshot_update_interval_frames, 1).
std::uint64_t app_subprocess_soak_update_number(const AppSubprocessSoakSpec& spec,
                                                std::uint64_t tick_count);

// When the snapshot of update `update` was made: the base time plus
// `update` seconds.
base::OffsetDateTime app_subprocess_soak_snapshot_time(std::uint64_t update);

// The sessions of update `update`, one per tree in tree order (at least one).
std::vector<domain::session::TrackedSession> build_soak_preview_sessions(
    const AppSubprocessSoakSpec& spec, std::uint64_t update);

// The scripted snapshot for a tick: those sessions, no warnings.
domain::session::SharedSnapshot build_app_subprocess_soak_snapshot(
    const AppSubprocessSoakSpec& spec, std::uint64_t tick_count);

}  // namespace app
