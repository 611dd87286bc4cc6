#pragma once

// Laying the live overlays over the sessions built from transcripts: hooks
// tell what a session is doing now, before its transcript catches up. An
// overlay that meets no session becomes a session of its own, so that a
// conversation whose transcript was not found yet still shows.

#include <filesystem>
#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "tracking/claude/hooks/overlay.hpp"

namespace tracking::claude::hooks {

// Changes `sessions` in place (and appends synthetic ones); the caller sorts
// them afterwards. `now` is the cycle's time in UTC.
void merge_live_sessions(std::vector<domain::session::TrackedSession>& sessions,
                         std::vector<LiveSessionOverlay> overlays,
                         const std::filesystem::path& projects_dir,
                         const base::OffsetDateTime& now);

}  // namespace tracking::claude::hooks
