#pragma once

// Laying the live overlays over the Codex sessions built from rollout files
// or app-server reads, which lag behind what a running thread does. A thread
// with an overlay but no session yet becomes a synthetic session.

#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "tracking/codex/live.hpp"

namespace tracking::codex {

// How recent a Running overlay must be to wake a session that reads as
// waiting after its user spoke last, older than the session or not.
inline constexpr base::SignedDuration kRecentRunningOverride{10, 0};

inline constexpr std::string_view kSyntheticSessionTitle = "Codex live thread";

// Each overlay goes to the first session with its thread id; overlays
// without one are appended as synthetic sessions, in overlay order. The
// caller sorts afterwards.
void merge_live_sessions(std::vector<domain::session::TrackedSession>& sessions,
                         std::vector<CodexLiveOverlay> overlays, const base::OffsetDateTime& now);

bool recent_running_overlay_should_override(const domain::session::TrackedSession& session,
                                            const CodexLiveOverlay& overlay,
                                            const base::OffsetDateTime& now);

}  // namespace tracking::codex
