#pragma once

// A Codex turn whose process died (killed, the machine asleep, the terminal
// closed) leaves its rollout ending mid-turn, and the session would read as
// running for ever. A session that reads as running but has shown no sign
// of life (no rollout line, no write, no live update) for longer than its
// quiet limit settles as waiting.
//
// The limits rest on real rollouts: while the model itself works, the
// longest quiet stretch inside a turn that went on was under two minutes,
// so the floor of ten minutes holds there; a tool call waiting for its
// output (a long command, or a command waiting for the user's approval) was
// quiet for up to 77 minutes before its turn went on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace tracking::codex {

inline constexpr std::chrono::minutes kQuietTurnLimit{10};
inline constexpr std::chrono::minutes kQuietToolCallLimit{90};

// When the rollout file was last written; nothing when unknown.
using RolloutWrittenAt =
    std::function<std::optional<base::OffsetDateTime>(const std::filesystem::path&)>;

// Settles every running session quiet for longer than its limit as
// Waiting/Idle; answers the earliest instant after which one still running
// will be, so that a caller can look again then. A running session counts
// as dead once its latest sign of life (its last update, its last
// run-state event, the rollout's last write) is older than its quiet limit.
std::optional<base::OffsetDateTime> settle_quiet_running_sessions(
    std::vector<domain::session::TrackedSession>& sessions, const base::OffsetDateTime& now,
    const RolloutWrittenAt& rollout_written_at);

}  // namespace tracking::codex
