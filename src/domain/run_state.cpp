/*
 * Reads and writes the raw run state record as JSON and applies the silence rule that turns it
 * into the shown state. effective_run_state decides from the raw state, the caller's clock and
 * whether a process is live. running_silence_ends_at gives the instant at which that decision
 * would flip for the same inputs. Both rest on kRunningSilenceLimit, so they always agree on where
 * the boundary lies.
 */
#include "domain/run_state.hpp"

#include "base/json/date_time_json.hpp"
#include "base/json/read.hpp"
#include "domain/session.hpp"

namespace domain::run_state {
namespace {

namespace json = base::json;

constexpr json::Field kFields[] = {
    {"state", json::Presence::Optional},
    {"last_event_at", json::Presence::Optional},
};
// Both fields are optional, so an array that stops early just leaves the
// rest absent.
constexpr json::RecordShape kShape{"struct RunStateMachine", kFields, json::ShortArray::Missing};

}  // namespace

ConversationRunState effective_run_state(const RunStateMachine& machine,
                                         const base::OffsetDateTime& now,
                                         bool has_running_process) {
  // The checks run in order: no raw state means Waiting. A live process then keeps any raw state.
  // Only a raw Running can decay with time.
  if (!machine.state) return ConversationRunState::Waiting;
  if (has_running_process) return *machine.state;
  if (*machine.state != ConversationRunState::Running) return *machine.state;
  if (!machine.last_event_at) return ConversationRunState::Waiting;
  // A signed difference of instants: an event in the future counts as recent.
  const base::SignedDuration elapsed = now - *machine.last_event_at;
  // The test is strictly greater, so the boundary still counts as Running. Example: last event at
  // 12:00:00 and now 12:00:45 gives 45 s, so Running; at 12:00:46 it is Waiting.
  return elapsed > kRunningSilenceLimit ? ConversationRunState::Waiting
                                        : ConversationRunState::Running;
}

std::optional<base::OffsetDateTime> running_silence_ends_at(const RunStateMachine& machine,
                                                            bool has_running_process) {
  if (has_running_process || machine.state != ConversationRunState::Running ||
      !machine.last_event_at) {
    return std::nullopt;
  }
  // At exactly this instant effective_run_state still returns Running; it turns to Waiting only
  // after it.
  return machine.last_event_at->checked_add(kRunningSilenceLimit);
}

base::Status from_json(json::Value value, RunStateMachine& out) {
  // Fields land in a local record first, and out is overwritten only once the whole record has
  // been read.
  RunStateMachine read;
  TRY_STATUS(json::read_record(value, kShape, [&](std::size_t field, json::Value v) {
    using json::from_json;
    // The field index follows kFields: 0 is state, and anything else is last_event_at.
    return field == 0 ? from_json(v, read.state) : from_json(v, read.last_event_at);
  }));
  out = read;
  return {};
}

void to_json(json::Writer& writer, const RunStateMachine& machine) {
  writer.begin_object();
  writer.member("state", machine.state);
  writer.member("last_event_at", machine.last_event_at);
  writer.end_object();
}

}  // namespace domain::run_state
