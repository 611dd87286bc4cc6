#pragma once

// The raw run state a tracker derived, with the time of the event that set
// it, and the rule that turns it into the run state the rest of the system
// shows: a running session with no live process that has been silent for
// more than 45 seconds counts as waiting.

#include <cstdint>
#include <optional>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace domain::session {
// Defined with its variants in domain/session.hpp.
enum class ConversationRunState : std::uint8_t;
}  // namespace domain::session

namespace domain::run_state {

using session::ConversationRunState;

struct RunStateMachine {
  std::optional<ConversationRunState> state;
  std::optional<base::OffsetDateTime> last_event_at;

  friend bool operator==(const RunStateMachine&, const RunStateMachine&) = default;
};

// JSON: an object with `state` (variant name or null) and `last_event_at`
// (nine-integer date-time or null), both always written. On reading both are
// optional, also in the array form, where a short array leaves the rest absent.
base::Status from_json(base::json::Value value, RunStateMachine& out);
void to_json(base::json::Writer& writer, const RunStateMachine& machine);

// How long a running session may stay silent, with no live process, before
// it counts as waiting.
inline constexpr base::SignedDuration kRunningSilenceLimit{45, 0};

// The instant after which effective_run_state turns the silent Running of
// `machine` into Waiting; absent when time alone changes nothing.
std::optional<base::OffsetDateTime> running_silence_ends_at(const RunStateMachine& machine,
                                                            bool has_running_process);

// Pure; `now` is the current time of the caller's cycle.
ConversationRunState effective_run_state(const RunStateMachine& machine,
                                         const base::OffsetDateTime& now, bool has_running_process);

}  // namespace domain::run_state
