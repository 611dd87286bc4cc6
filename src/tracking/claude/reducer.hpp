#pragma once

// Folds a Claude Code transcript's events into ReducerState, and builds the
// session's TrackedSession from that state. The state is persistent: folding
// the events of appended lines into the state kept from earlier lines gives
// the same state as folding the whole transcript, so the parse cache keeps
// only the state, and the conversation store saves it with each transcript's
// checkpoint (its JSON form below is a stored format).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "domain/run_state.hpp"
#include "domain/session.hpp"
#include "tracking/claude/discovery.hpp"
#include "tracking/claude/parser.hpp"
#include "tracking/claude/process_probe.hpp"

namespace tracking::claude::reducer {

enum class LastTurnKind : std::uint8_t { HumanUser, InterruptedUser, ToolResultCarrier, Assistant };

// How long a reply without tool use or end marker must stand unfollowed
// before its turn counts as ended. Claude Code writes a message as one line
// per content block, and a tool use can follow the text of its message many
// seconds later (up to 21 s in the real transcripts at hand, while the tool's
// input streams); it stays below the silence limit of a running session.
inline constexpr base::SignedDuration kReplySettleTime{30, 0};

struct ReducerState {
  std::optional<std::string> title;
  domain::session::TitleSource title_source = domain::session::TitleSource::Fallback;
  std::optional<std::string> slug;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> derived_parent_session_id;
  std::optional<base::OffsetDateTime> first_own_activity_at;
  domain::run_state::RunStateMachine run_state_machine;
  std::optional<domain::session::SessionMessageRole> latest_role;
  std::optional<LastTurnKind> latest_turn_kind;
  std::optional<std::string> latest_stop_reason;
  std::string last_message_text;
  std::optional<std::string> last_tool_name;
  std::optional<std::string> last_tool_call_result;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t assistant_message_count = 0;
  // Summed over API messages, each counted once however many lines carry it.
  domain::session::TokenUsage token_usage;
  domain::session::ConversationEventStats event_stats;
  domain::session::ConversationEventKind recent_event =
      domain::session::ConversationEventKind::Idle;
  std::optional<base::OffsetDateTime> created_at;
  std::optional<base::OffsetDateTime> last_updated_at;
  std::optional<base::OffsetDateTime> last_human_prompt_at;
  std::optional<base::OffsetDateTime> last_queue_activity_at;
  std::uint64_t event_count = 0;

  // The latest assistant message as the API returned it. Claude Code writes
  // one message as several lines (one per content block), each repeating the
  // message id, the request id and the whole usage; a line that continues the
  // latest message is recognized by these and replaces its usage.
  std::optional<std::string> latest_api_message_id;
  std::optional<std::string> latest_api_request_id;
  domain::session::TokenUsage latest_api_message_usage;
  // Size of the context window as of the latest assistant message that
  // reported one: its input, cache-creation and cache-read input tokens.
  std::optional<std::uint64_t> current_context_tokens;
  // The time of the latest line of the main agent's latest message while that
  // message is a reply: it has text, no tool use and no end marker. Claude
  // Code does not always mark the end of a turn (1.0 interactive, 2.x print
  // mode); such a reply that nothing follows for kReplySettleTime ended it.
  std::optional<base::OffsetDateTime> unmarked_reply_at;
  // Whether the transcript's own chain is marked as a sub-agent's, as its
  // first message says: then every marked line is its own, else the marked
  // lines are its sub-agents'.
  std::optional<bool> own_chain_is_sidechain;

  // Field by field: texts byte-wise, `cwd` component-wise, date-times as
  // instants.
  friend bool operator==(const ReducerState& a, const ReducerState& b);
};

// Folds `events` (in line order) into `state`.
void apply_events_to_state(ReducerState& state, const std::vector<parser::TranscriptEvent>& events);

// Offers a title; it replaces the current one only when its source ranks
// higher (custom titles also replace custom titles).
void maybe_set_title(ReducerState& state, std::string_view candidate,
                     domain::session::TitleSource source);

// The transcript's session as of `state`. `event_log` (newest first) becomes
// the session's log unchanged. `earlier`, a session built before from the
// same transcript, lends what it derived from texts that did not change.
domain::session::TrackedSession finalize_session_from_state(
    const discovery::DiscoveredClaudeSession& session, std::uint64_t line_count,
    const std::optional<base::OffsetDateTime>& file_modified_at,
    std::vector<domain::session::SessionEventLogEntry> event_log, const ReducerState& state,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    const domain::session::TrackedSession* earlier = nullptr);

// The same, built over `out`, whose texts and lists keep their storage where
// they fit (a session rebuilt after every appended line allocates little).
// Every field of `out` is set; `event_log` (newest first) replaces its log
// unless it is null, which leaves the log as it is. `earlier` may be `out`
// itself.
void finalize_session_into(
    domain::session::TrackedSession& out, const discovery::DiscoveredClaudeSession& session,
    std::uint64_t line_count, const std::optional<base::OffsetDateTime>& file_modified_at,
    const std::vector<domain::session::SessionEventLogEntry>* event_log, const ReducerState& state,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    const domain::session::TrackedSession* earlier = nullptr);

// The run state machine of `state` as of `now`: a reply left unfollowed for
// the settle time ended its turn (Waiting, at the reply's time).
domain::run_state::RunStateMachine run_state_machine_at(const ReducerState& state,
                                                        const base::OffsetDateTime& now);

// Re-derives what of a built session depends on the time alone: a Running
// session without a live process that has been silent too long is Waiting,
// and one whose turn ended in an unmarked reply (told by `state`, the state
// it was built from, when given) is Waiting and Idle once the reply settled.
// True when the session changed.
bool refresh_time_dependent_state(domain::session::TrackedSession& session,
                                  const base::OffsetDateTime& now,
                                  const ReducerState* state = nullptr);
// The earliest instant at or just after which refresh_time_dependent_state,
// given the same `state`, changes the session: its reply settles, or its silence runs
// past the running limit. Absent when time alone changes nothing.
std::optional<base::OffsetDateTime> next_time_dependent_change(
    const domain::session::TrackedSession& session, const ReducerState* state);

// JSON: an object with every key in declared order, absent values as null.
// Reading takes an object or an array in declared order; a missing key or
// element takes the field's default, so state written before a field existed
// still reads.
base::Status from_json(base::json::Value value, ReducerState& out);
void to_json(base::json::Writer& writer, const ReducerState& state);

}  // namespace tracking::claude::reducer

template <>
struct base::json::EnumNames<tracking::claude::reducer::LastTurnKind> {
  static constexpr std::string_view type_name = "LastTurnKind";
  static constexpr std::array<std::string_view, 4> names{"HumanUser", "InterruptedUser",
                                                         "ToolResultCarrier", "Assistant"};
};
