/*
 * Folds parsed transcript events into a ReducerState and turns that state into a TrackedSession
 * for display. apply_events_to_state walks the events in order and hands each kind to a helper
 * that updates the time range, counters, token usage, title and run state machine.
 * finalize_session_into then derives the session's fields from the state, reusing the earlier
 * session's message digest when the message text is unchanged. Between reads,
 * refresh_time_dependent_state and next_time_dependent_change update or schedule a Running session
 * whose state can change with time alone. ReducerState is stored as JSON through a field table and
 * a member list whose orders must match.
 */
#include "tracking/claude/reducer.hpp"

#include <array>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/json/date_time_json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "tracking/claude/text_rules.hpp"

namespace tracking::claude::reducer {
namespace {

namespace json = base::json;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TokenUsage;
using domain::session::TrackedSession;
using parser::Time;

// Unsigned wrap shows as a sum smaller than an operand, and the result then clamps at the maximum.
// For example, max + 1 wraps to 0, which is below max, so max is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Clamps at zero rather than wrapping: 3 − 5 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

TokenUsage to_token_usage(const transcript::RawUsage& usage) {
  TokenUsage out;
  out.input_tokens = usage.input_tokens;
  out.output_tokens = usage.output_tokens;
  out.cache_creation_input_tokens = usage.cache_creation_input_tokens;
  out.cache_read_input_tokens = usage.cache_read_input_tokens;
  return out;
}

// Each of the four counts saturates on its own, so one count overflowing leaves the others exact.
void add_usage(TokenUsage& total, const TokenUsage& usage) {
  total.input_tokens = saturating_add(total.input_tokens, usage.input_tokens);
  total.output_tokens = saturating_add(total.output_tokens, usage.output_tokens);
  total.cache_creation_input_tokens =
      saturating_add(total.cache_creation_input_tokens, usage.cache_creation_input_tokens);
  total.cache_read_input_tokens =
      saturating_add(total.cache_read_input_tokens, usage.cache_read_input_tokens);
}

// Each count clamps at zero on its own, so removing a larger earlier figure cannot wrap a total.
void subtract_usage(TokenUsage& total, const TokenUsage& usage) {
  total.input_tokens = saturating_sub(total.input_tokens, usage.input_tokens);
  total.output_tokens = saturating_sub(total.output_tokens, usage.output_tokens);
  total.cache_creation_input_tokens =
      saturating_sub(total.cache_creation_input_tokens, usage.cache_creation_input_tokens);
  total.cache_read_input_tokens =
      saturating_sub(total.cache_read_input_tokens, usage.cache_read_input_tokens);
}

// Adds input, cache-creation and cache-read tokens and leaves output out. For example, 100 + 2000
// + 30000 gives 32100.
std::uint64_t context_tokens(const TokenUsage& usage) {
  return saturating_add(saturating_add(usage.input_tokens, usage.cache_creation_input_tokens),
                        usage.cache_read_input_tokens);
}

// A higher number wins: an existing title is replaced only by a stronger source (see
// maybe_set_title). The trailing 0 covers any value outside the listed cases.
int title_priority(TitleSource source) {
  switch (source) {
    case TitleSource::CustomTitle:
      return 70;
    case TitleSource::AiTitle:
      return 60;
    case TitleSource::LastPrompt:
      return 50;
    case TitleSource::UserMessage:
      return 40;
    case TitleSource::LiveHook:
      return 30;
    case TitleSource::Slug:
      return 20;
    case TitleSource::Fallback:
      return 10;
  }
  return 0;
}

// Widens the created/updated range to include `time`. An event without a timestamp leaves both
// ends as they were. For example, with a range of 10:00 to 10:05, a time of 09:59 moves only
// created_at.
void touch(ReducerState& state, const Time& time) {
  if (!time) return;
  if (!state.created_at || *time < *state.created_at) state.created_at = time;
  if (!state.last_updated_at || *time > *state.last_updated_at) state.last_updated_at = time;
}

// Every event that moves the run state follows any reply (a reply line
// notes itself again after its mark).
void mark(ReducerState& state, ConversationRunState run_state, const Time& time) {
  state.unmarked_reply_at.reset();
  state.run_state_machine.state = run_state;
  // A missing time keeps the previous last_event_at, so the machine's timing continues from the
  // last timed event.
  if (time) state.run_state_machine.last_event_at = time;
}

// The first value seen is kept and later ones are ignored.
void take_if_absent(std::optional<std::string>& target, const std::optional<std::string>& value) {
  if (!target && value) target = value;
}

void apply_metadata(ReducerState& state, const parser::MetadataEvent& event) {
  touch(state, event.timestamp);
  // cwd and slug keep the first value seen. The parent id instead follows the latest event that
  // names one.
  if (!state.cwd && event.cwd) state.cwd = std::filesystem::path(*event.cwd);
  take_if_absent(state.slug, event.slug);
  if (event.parent_session_id) state.derived_parent_session_id = event.parent_session_id;
  // Only an event with its own timestamp sets first-activity, and only once.
  if (!state.first_own_activity_at && event.own_timestamp) {
    state.first_own_activity_at = event.own_timestamp;
  }
}

void apply_queue_operation(ReducerState& state, const parser::QueueOperationEvent& event) {
  touch(state, event.timestamp);
  if (event.timestamp) state.last_queue_activity_at = event.timestamp;
  switch (event.operation) {
    case parser::QueueOperationKind::Enqueue:
      ++state.event_stats.queue_enqueues;
      break;
    case parser::QueueOperationKind::Dequeue:
      ++state.event_stats.queue_dequeues;
      // A dequeue moves the run state to Running and clears any open reply. An enqueue is only
      // counted.
      mark(state, ConversationRunState::Running, event.timestamp);
      break;
    case parser::QueueOperationKind::Other:
      break;
  }
}

// Agent progress counts as one thinking step and keeps the conversation Running.
void apply_agent_progress(ReducerState& state, const parser::AgentProgressEvent& event) {
  touch(state, event.timestamp);
  ++state.event_stats.thinking_steps;
  state.recent_event = ConversationEventKind::Thinking;
  mark(state, ConversationRunState::Running, event.timestamp);
}

// Whether an assistant line carries more of the latest API message rather
// than a message of its own.
bool continues_latest_message(const ReducerState& state, const parser::TurnEvent& turn) {
  // Both message ids must be present and equal, and the request ids equal, where two absent ids
  // count as equal. So an assistant line is never a continuation while no latest message id is
  // recorded.
  return turn.message_id && state.latest_api_message_id &&
         *turn.message_id == *state.latest_api_message_id &&
         turn.request_id == state.latest_api_request_id;
}

void count_usage(ReducerState& state, const parser::TurnEvent& turn, bool continuation,
                 bool from_subagent) {
  // A non-assistant line adds its usage directly. An assistant continuation first removes what the
  // previous line of the same message added, then adds its own, so each message counts once at its
  // latest line's figures. For example, lines reporting 10 and then 25 output tokens leave 25, not
  // 35.
  const TokenUsage usage = to_token_usage(turn.usage);
  if (turn.role != SessionMessageRole::Assistant) {
    add_usage(state.token_usage, usage);
    return;
  }
  if (continuation) subtract_usage(state.token_usage, state.latest_api_message_usage);
  add_usage(state.token_usage, usage);
  state.latest_api_message_id = turn.message_id;
  state.latest_api_request_id = turn.request_id;
  state.latest_api_message_usage = usage;
  // Messages that report no input (Claude Code's own synthetic replies)
  // say nothing about the context window, nor do a sub-agent's (its window
  // is its own).
  if (const std::uint64_t context = context_tokens(usage); context > 0 && !from_subagent) {
    state.current_context_tokens = context;
  }
}

// Whether a title from `source` would replace the current one.
bool title_would_change(const ReducerState& state, TitleSource source) {
  // Applies maybe_set_title's rule without cleaning a candidate, so a caller can skip building a
  // summary that could not win.
  if (!state.title) return true;
  return title_priority(source) > title_priority(state.title_source) ||
         (source == TitleSource::CustomTitle && state.title_source == TitleSource::CustomTitle);
}

// Counts the thinking, tool uses, tool results and blocked texts of `turn`;
// on the main chain they also make the session's recent event and last tool.
void count_activity(ReducerState& state, const parser::TurnEvent& turn, bool main_chain) {
  // The recent event follows the order of the checks below, so the last matching kind in a turn
  // wins. For example, a blocked result after a tool call leaves Blocked.
  const auto set_recent = [&](ConversationEventKind kind) {
    if (main_chain) state.recent_event = kind;
  };
  if (turn.thinking) {
    ++state.event_stats.thinking_steps;
    set_recent(ConversationEventKind::Thinking);
  }
  for (const std::string& tool : turn.tool_uses) {
    if (main_chain) state.last_tool_name = tool;
    if (parser::classify_tool_event(tool) == ConversationEventKind::EditFileCall) {
      ++state.event_stats.edit_file_calls;
      set_recent(ConversationEventKind::EditFileCall);
    } else {
      ++state.event_stats.tool_calls;
      set_recent(ConversationEventKind::ToolCall);
    }
  }
  for (const parser::ToolResultEvent& result : turn.tool_results) {
    if (main_chain) state.last_tool_call_result = result.text;
    // An error result, or result text that looks blocked, counts as one blocked event.
    if (result.is_error || parser::looks_like_blocked(result.text)) {
      ++state.event_stats.blocked_events;
      set_recent(ConversationEventKind::Blocked);
    }
  }
  if (turn.tool_use_result_summary) {
    if (main_chain) state.last_tool_call_result = turn.tool_use_result_summary;
    if (parser::looks_like_blocked(*turn.tool_use_result_summary)) {
      ++state.event_stats.blocked_events;
      set_recent(ConversationEventKind::Blocked);
    }
  }
  // The texts add at most one blocked count per turn: the loop stops at the first blocked text.
  for (const std::string& text : turn.texts) {
    if (parser::looks_like_blocked(text)) {
      ++state.event_stats.blocked_events;
      set_recent(ConversationEventKind::Blocked);
      break;
    }
  }
}

// A sub-agent's line in the main transcript: its assistant messages and its
// activity count, but it is no prompt, and the main agent's turn, recent
// event, title, summary and context stay as they were.
void apply_subagent_turn(ReducerState& state, const parser::TurnEvent& turn, bool new_message) {
  // Only a new API message adds to the counts, so the continuation lines of one sub-agent message
  // count once.
  if (new_message) {
    ++state.message_count;
    ++state.assistant_message_count;
  }
  count_activity(state, turn, /*main_chain=*/false);
}

// Keeps `unmarked_reply_at` on the main agent's latest reply: a message
// with text and no tool use, followed by nothing else of the main agent's.
// The lines of one message come text first, tool uses last.
// `reply_before` is what it was before the line's mark.
void note_reply(ReducerState& state, const parser::TurnEvent& turn, bool unmarked_assistant,
                bool continuation, const Time& reply_before) {
  // A reply line is an assistant line without end_turn and without tool use that either has text
  // or continues a message whose earlier line was already an open reply. For example, a text line
  // followed by a continuation carrying only thinking keeps the reply open.
  const bool reply_line = unmarked_assistant && turn.tool_uses.empty() &&
                          (!turn.texts.empty() || (continuation && reply_before));
  if (!reply_line) {
    state.unmarked_reply_at.reset();
  } else {
    // The line's own time is used when present. Otherwise the earlier reply time carries over, and
    // with neither the reply time stays empty.
    state.unmarked_reply_at = turn.timestamp ? turn.timestamp : reply_before;
  }
}

// `latest_texts` takes the texts the session's last message is summarized
// from, when nothing needs their summary before the events end: only the
// last one is kept.
void apply_turn(ReducerState& state, const parser::TurnEvent& turn,
                const std::vector<std::string>*& latest_texts) {
  const Time& time = turn.timestamp;
  touch(state, time);
  if (!state.cwd && turn.cwd) state.cwd = std::filesystem::path(*turn.cwd);
  take_if_absent(state.slug, turn.slug);
  if (turn.parent_session_id) state.derived_parent_session_id = turn.parent_session_id;

  const bool assistant = turn.role == SessionMessageRole::Assistant;
  // Only assistant lines can continue a message.
  const bool continuation = assistant && continues_latest_message(state, turn);
  // A state stored before this was kept has folded messages of its own
  // chain already, which a main transcript does not mark.
  if (!state.own_chain_is_sidechain) {
    // Decided on the first turn folded. A fresh state takes that turn's sidechain flag, so a
    // transcript whose own lines are sidechain treats them as its own chain. A state that already
    // has a latest role is taken as a main chain.
    state.own_chain_is_sidechain = state.latest_role ? false : turn.sidechain;
  }
  // A sidechain line in a transcript whose own chain is not sidechain is a sub-agent's. Its usage
  // is counted above, but the main agent's turn state is not touched.
  const bool from_subagent = turn.sidechain && !*state.own_chain_is_sidechain;
  count_usage(state, turn, continuation, from_subagent);

  if (from_subagent) {
    apply_subagent_turn(state, turn, assistant && !continuation);
    return;
  }

  // Captured before the marks below clear it, so note_reply can keep an open reply open across a
  // continuation line.
  const Time reply_before = state.unmarked_reply_at;
  state.latest_role = turn.role;
  state.latest_stop_reason = turn.stop_reason;

  const bool end_turn = turn.stop_reason == std::string_view("end_turn");
  const bool human_prompt = !assistant && turn.has_user_text;
  const bool interrupted = !assistant && !human_prompt && turn.interrupted;
  // A line with user text is a prompt. A user line without text that was interrupted needs the
  // user. Any other user line carries tool results and keeps the turn Running. An assistant line
  // leaves the turn Waiting only on end_turn.
  if (human_prompt) {
    ++state.message_count;
    ++state.user_message_count;
    state.latest_turn_kind = LastTurnKind::HumanUser;
    if (time) state.last_human_prompt_at = time;
    mark(state, ConversationRunState::Running, time);
  } else if (interrupted) {
    ++state.message_count;
    state.latest_turn_kind = LastTurnKind::InterruptedUser;
    mark(state, ConversationRunState::NeedingUser, time);
  } else if (!assistant) {
    state.latest_turn_kind = LastTurnKind::ToolResultCarrier;
    mark(state, ConversationRunState::Running, time);
  } else {
    if (!continuation) {
      ++state.message_count;
      ++state.assistant_message_count;
    }
    state.latest_turn_kind = LastTurnKind::Assistant;
    mark(state, end_turn ? ConversationRunState::Waiting : ConversationRunState::Running, time);
  }
  note_reply(state, turn, assistant && !end_turn, continuation, reply_before);

  if (!turn.texts.empty()) {
    // A prompt that could still set the title is summarized at once, because the title needs the
    // summary now. That summary also becomes the message text, and latest_texts is cleared so the
    // end of the fold does not summarize again.
    if (human_prompt && title_would_change(state, TitleSource::UserMessage)) {
      std::string summary = parser::summarize_joined(turn.texts);
      maybe_set_title(state, summary, TitleSource::UserMessage);
      state.last_message_text = std::move(summary);
      latest_texts = nullptr;
    } else {
      // Other texts are only remembered by pointer. The pointer points into the caller's events
      // vector, which stays alive for the whole fold.
      latest_texts = &turn.texts;
    }
  }

  count_activity(state, turn, /*main_chain=*/true);

  // Set after count_activity, so a prompt or an interruption overrides tool activity on the same
  // line. An assistant end_turn with no thinking and no tool use goes Idle, unless the turn was
  // left Blocked.
  if (human_prompt) {
    state.recent_event = ConversationEventKind::Thinking;
  } else if (interrupted) {
    state.recent_event = ConversationEventKind::Idle;
  } else if (assistant && end_turn && !turn.thinking && turn.tool_uses.empty() &&
             state.recent_event != ConversationEventKind::Blocked) {
    state.recent_event = ConversationEventKind::Idle;
  }
}

// When the main agent's running turn, ended in a reply without a marker,
// counts as ended if nothing follows it.
std::optional<base::OffsetDateTime> reply_settles_at(const ReducerState& state) {
  // A settle time exists only while the machine is Running and a reply is still open. For example,
  // a reply at 10:00:00 settles at 10:00:00 plus kReplySettleTime.
  if (!state.unmarked_reply_at || state.run_state_machine.state != ConversationRunState::Running) {
    return std::nullopt;
  }
  return state.unmarked_reply_at->checked_add(kReplySettleTime);
}

// Whether the main agent's turn ended in a reply that nothing followed for
// the settle time.
bool reply_settled(const ReducerState& state, const base::OffsetDateTime& now) {
  const std::optional<base::OffsetDateTime> settles_at = reply_settles_at(state);
  return settles_at && now >= *settles_at;
}

// Only root sessions with counted tokens qualify. They must also be Running or NeedingUser, have
// at least one message, or have a running process.
bool is_visible_candidate(const TrackedSession& session) {
  return session.kind == SessionKind::Root && session.total_tokens > 0 &&
         (session.run_state == ConversationRunState::Running ||
          session.run_state == ConversationRunState::NeedingUser || session.message_count > 0 ||
          session.has_running_process);
}

// A turn ended by its own line ends it as an assistant `end_turn` would.
// Recording that stop reason keeps the finished turn told apart from one
// still at its last tool call when the session is built.
void apply_turn_end(ReducerState& state, const parser::TurnEndEvent& event) {
  touch(state, event.timestamp);
  state.latest_stop_reason = "end_turn";
  mark(state, ConversationRunState::Waiting, event.timestamp);
  // A blocked recent event is kept, so the block stays visible after the turn ends.
  if (state.recent_event != ConversationEventKind::Blocked) {
    state.recent_event = ConversationEventKind::Idle;
  }
}

// ---------------------------------------------------------------------------
// JSON form.

using json::Presence;

// Gives the JSON name and presence of each field in the same order that for_each_member visits
// ReducerState. from_json and to_json pair fields and members by index, so the two lists must
// change together.
constexpr json::Field kFields[] = {
    {"title", Presence::Optional},
    {"title_source", Presence::Defaulted},
    {"slug", Presence::Optional},
    {"cwd", Presence::Optional},
    {"derived_parent_session_id", Presence::Optional},
    {"first_own_activity_at", Presence::Optional},
    {"run_state_machine", Presence::Defaulted},
    {"latest_role", Presence::Optional},
    {"latest_turn_kind", Presence::Optional},
    {"latest_stop_reason", Presence::Optional},
    {"last_message_text", Presence::Defaulted},
    {"last_tool_name", Presence::Optional},
    {"last_tool_call_result", Presence::Optional},
    {"message_count", Presence::Defaulted},
    {"user_message_count", Presence::Defaulted},
    {"assistant_message_count", Presence::Defaulted},
    {"token_usage", Presence::Defaulted},
    {"event_stats", Presence::Defaulted},
    {"recent_event", Presence::Defaulted},
    {"created_at", Presence::Optional},
    {"last_updated_at", Presence::Optional},
    {"last_human_prompt_at", Presence::Optional},
    {"last_queue_activity_at", Presence::Optional},
    {"event_count", Presence::Defaulted},
    {"latest_api_message_id", Presence::Optional},
    {"latest_api_request_id", Presence::Optional},
    {"latest_api_message_usage", Presence::Defaulted},
    {"current_context_tokens", Presence::Optional},
    {"unmarked_reply_at", Presence::Optional},
    {"own_chain_is_sidechain", Presence::Optional},
};
constexpr json::RecordShape kShape{"struct ReducerState", kFields, json::ShortArray::Missing};

// Applies `visit(member)` to each member in declared order.
template <class State, class Visit>
void for_each_member(State& s, Visit&& visit) {
  visit(s.title);
  visit(s.title_source);
  visit(s.slug);
  visit(s.cwd);
  visit(s.derived_parent_session_id);
  visit(s.first_own_activity_at);
  visit(s.run_state_machine);
  visit(s.latest_role);
  visit(s.latest_turn_kind);
  visit(s.latest_stop_reason);
  visit(s.last_message_text);
  visit(s.last_tool_name);
  visit(s.last_tool_call_result);
  visit(s.message_count);
  visit(s.user_message_count);
  visit(s.assistant_message_count);
  visit(s.token_usage);
  visit(s.event_stats);
  visit(s.recent_event);
  visit(s.created_at);
  visit(s.last_updated_at);
  visit(s.last_human_prompt_at);
  visit(s.last_queue_activity_at);
  visit(s.event_count);
  visit(s.latest_api_message_id);
  visit(s.latest_api_request_id);
  visit(s.latest_api_message_usage);
  visit(s.current_context_tokens);
  visit(s.unmarked_reply_at);
  visit(s.own_chain_is_sidechain);
}

// These using-declarations let the unqualified call pick, for each member type, the matching
// from_json overload among the run-state, session and base JSON ones.
template <class T>
base::Status read_member(json::Value value, T& out) {
  using domain::run_state::from_json;
  using domain::session::from_json;
  using json::from_json;
  return from_json(value, out);
}

template <class T>
void write_member(json::Writer& writer, const T& in) {
  writer.write(in);
}

}  // namespace

// cwd presence is compared first, because base::path::equal needs a path on both sides. The paths
// are then compared with base::path::equal rather than ==, and every other field is compared
// directly.
bool operator==(const ReducerState& a, const ReducerState& b) {
  if (a.cwd.has_value() != b.cwd.has_value()) return false;
  if (a.cwd && !base::path::equal(*a.cwd, *b.cwd)) return false;
  return a.title == b.title && a.title_source == b.title_source && a.slug == b.slug &&
         a.derived_parent_session_id == b.derived_parent_session_id &&
         a.first_own_activity_at == b.first_own_activity_at &&
         a.run_state_machine == b.run_state_machine && a.latest_role == b.latest_role &&
         a.latest_turn_kind == b.latest_turn_kind && a.latest_stop_reason == b.latest_stop_reason &&
         a.last_message_text == b.last_message_text && a.last_tool_name == b.last_tool_name &&
         a.last_tool_call_result == b.last_tool_call_result && a.message_count == b.message_count &&
         a.user_message_count == b.user_message_count &&
         a.assistant_message_count == b.assistant_message_count && a.token_usage == b.token_usage &&
         a.event_stats == b.event_stats && a.recent_event == b.recent_event &&
         a.created_at == b.created_at && a.last_updated_at == b.last_updated_at &&
         a.last_human_prompt_at == b.last_human_prompt_at &&
         a.last_queue_activity_at == b.last_queue_activity_at && a.event_count == b.event_count &&
         a.latest_api_message_id == b.latest_api_message_id &&
         a.latest_api_request_id == b.latest_api_request_id &&
         a.latest_api_message_usage == b.latest_api_message_usage &&
         a.current_context_tokens == b.current_context_tokens &&
         a.unmarked_reply_at == b.unmarked_reply_at &&
         a.own_chain_is_sidechain == b.own_chain_is_sidechain;
}

// A candidate that cleans to nothing is dropped. An existing title is replaced only by a stronger
// source or by a newer custom title. For example, an AI title (60) replaces a user-message title
// (40), but a later user message (40) does not replace the AI title.
void maybe_set_title(ReducerState& state, std::string_view candidate, TitleSource source) {
  std::optional<std::string> cleaned = parser::sanitize_title_candidate(candidate);
  if (!cleaned) return;
  if (state.title) {
    const bool stronger = title_priority(source) > title_priority(state.title_source);
    const bool newer_custom =
        source == TitleSource::CustomTitle && state.title_source == TitleSource::CustomTitle;
    if (!stronger && !newer_custom) return;
  }
  state.title = std::move(cleaned);
  state.title_source = source;
}

void apply_events_to_state(ReducerState& state,
                           const std::vector<parser::TranscriptEvent>& events) {
  // Summarizing a message is most of folding it, and each one replaces the
  // one before: only the last is summarized.
  const std::vector<std::string>* latest_texts = nullptr;
  for (const parser::TranscriptEvent& event : events) {
    // Every event is counted, including kinds that no helper handles.
    ++state.event_count;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, parser::MetadataEvent>) {
            apply_metadata(state, e);
          } else if constexpr (std::is_same_v<E, parser::TitleEvent>) {
            touch(state, e.timestamp);
            maybe_set_title(state, e.title, e.source);
          } else if constexpr (std::is_same_v<E, parser::QueueOperationEvent>) {
            apply_queue_operation(state, e);
          } else if constexpr (std::is_same_v<E, parser::AgentProgressEvent>) {
            apply_agent_progress(state, e);
          } else if constexpr (std::is_same_v<E, parser::TurnEvent>) {
            apply_turn(state, e, latest_texts);
          } else if constexpr (std::is_same_v<E, parser::TurnEndEvent>) {
            apply_turn_end(state, e);
          } else {
            // Kinds without a helper only widen the time range.
            touch(state, e.timestamp);
          }
        },
        event);
  }
  // Summarizes the last texts seen, once, unless a prompt already summarized its own and cleared
  // the pointer.
  if (latest_texts != nullptr) state.last_message_text = parser::summarize_joined(*latest_texts);
}

TrackedSession finalize_session_from_state(
    const discovery::DiscoveredClaudeSession& session, std::uint64_t line_count,
    const std::optional<base::OffsetDateTime>& file_modified_at,
    std::vector<domain::session::SessionEventLogEntry> event_log, const ReducerState& state,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    const TrackedSession* earlier) {
  // The log is moved into the new session first, so finalize_session_into receives a null log
  // pointer and leaves that log in place.
  TrackedSession out;
  out.event_log = std::move(event_log);
  finalize_session_into(out, session, line_count, file_modified_at, nullptr, state, process_state,
                        now, earlier);
  return out;
}

void finalize_session_into(TrackedSession& out, const discovery::DiscoveredClaudeSession& session,
                           std::uint64_t line_count,
                           const std::optional<base::OffsetDateTime>& file_modified_at,
                           const std::vector<domain::session::SessionEventLogEntry>* event_log,
                           const ReducerState& state,
                           const process_probe::ProcessState& process_state,
                           const base::OffsetDateTime& now, const TrackedSession* earlier) {
  // Summarizing a long message is most of the work here; a line that adds
  // no message leaves the digest as it was. Taken before `out` (which may be
  // `earlier`) is overwritten.
  std::string digest;
  if (earlier != nullptr && earlier->last_message_text == state.last_message_text) {
    // When `earlier` is `out` itself, the digest is moved out rather than copied, because `out` is
    // rewritten below.
    if (earlier == &out) {
      digest = std::move(out.activity_cursor.last_message_digest);
    } else {
      digest = earlier->activity_cursor.last_message_digest;
    }
  } else {
    digest = base::text::to_ascii_lower(parser::summarize_text(state.last_message_text));
  }

  // Each time falls back in order: the state's time, then the file's modification time, then now.
  out.created_at = state.created_at.value_or(file_modified_at.value_or(now));
  out.last_updated_at = state.last_updated_at.value_or(file_modified_at.value_or(now));
  out.has_running_process =
      process_state.session_appears_running(session.session_id, session.project_slug);
  // The machine is taken as of now, so a settled reply already reads as Waiting. The run state is
  // then derived from that machine, now, and whether a process appears running.
  out.run_state_machine = run_state_machine_at(state, now);
  out.run_state =
      domain::run_state::effective_run_state(out.run_state_machine, now, out.has_running_process);

  // Chosen in order: a settled reply gives Idle, and a recorded non-Idle event stands. Otherwise
  // end_turn gives Idle, a last human prompt gives Thinking, and a last assistant turn with a tool
  // gives that tool's kind. Anything else is Idle.
  if (reply_settled(state, now)) {
    // However the turn went (a tool that failed on the way included), its
    // reply ended it.
    out.recent_event = ConversationEventKind::Idle;
  } else if (state.recent_event != ConversationEventKind::Idle) {
    out.recent_event = state.recent_event;
  } else if (state.latest_stop_reason == std::string_view("end_turn")) {
    out.recent_event = ConversationEventKind::Idle;
  } else if (state.latest_turn_kind == LastTurnKind::HumanUser) {
    out.recent_event = ConversationEventKind::Thinking;
  } else if (state.latest_turn_kind == LastTurnKind::Assistant && state.last_tool_name) {
    out.recent_event = parser::classify_tool_event(*state.last_tool_name);
  } else {
    out.recent_event = ConversationEventKind::Idle;
  }

  // Title fallback order: the stored title, then a title from the slug, then the last message
  // text, then a fixed text naming the project.
  if (state.title) {
    out.title = *state.title;
    out.title_source = state.title_source;
  } else if (auto slug_title =
                 state.slug ? parser::sanitize_slug_title(*state.slug) : std::nullopt) {
    out.title = std::move(*slug_title);
    out.title_source = TitleSource::Slug;
  } else if (auto text_title = parser::sanitize_title_candidate(state.last_message_text)) {
    out.title = std::move(*text_title);
    out.title_source = TitleSource::Fallback;
  } else {
    out.title = "Watching " + session.project_slug;
    out.title_source = TitleSource::Fallback;
  }

  // Total tokens count input and output only; cache tokens are left out.
  out.total_tokens =
      saturating_add(state.token_usage.input_tokens, state.token_usage.output_tokens);
  out.current_context_tokens = state.current_context_tokens;

  // A parent id from discovery wins over one derived from the events.
  out.parent_session_id =
      session.parent_session_id ? session.parent_session_id : state.derived_parent_session_id;

  out.session_id = session.session_id;
  out.backend = domain::session::SessionBackend::Claude;
  out.kind = session.kind;
  out.message_count = state.message_count;
  out.is_visible_candidate = is_visible_candidate(out);
  out.project = session.project_slug;
  // A path's assignment rebuilds its components: skipped when it is the same.
  if (out.transcript_path.native() != session.transcript_path.native()) {
    out.transcript_path = session.transcript_path;
  }
  // cwd is reassigned only when presence or text differs, for the same reason as the transcript
  // path.
  if (!out.cwd || !state.cwd || out.cwd->native() != state.cwd->native()) out.cwd = state.cwd;
  out.first_own_activity_at = state.first_own_activity_at;
  out.latest_role = state.latest_role;
  out.last_message_text = state.last_message_text;
  out.last_tool_name = state.last_tool_name;
  out.last_tool_call_result = state.last_tool_call_result;
  out.user_message_count = state.user_message_count;
  out.assistant_message_count = state.assistant_message_count;
  out.event_stats = state.event_stats;
  // A null log pointer leaves the session's log as it was.
  if (event_log != nullptr) out.event_log = *event_log;

  domain::session::ConversationActivityCursor& cursor = out.activity_cursor;
  // The cursor records the line, event, message and activity counts the session was built from,
  // together with the digest computed above.
  cursor.line_count = line_count;
  cursor.event_count = state.event_count;
  cursor.message_count = state.message_count;
  cursor.user_message_count = state.user_message_count;
  cursor.assistant_message_count = state.assistant_message_count;
  cursor.tool_call_count = state.event_stats.tool_calls;
  cursor.edit_file_call_count = state.event_stats.edit_file_calls;
  cursor.blocked_count = state.event_stats.blocked_events;
  cursor.last_updated_at = out.last_updated_at;
  cursor.last_message_digest = std::move(digest);
}

// Once the reply settles, the machine reads Waiting as of the reply's time rather than the last
// event's. Until then the stored machine is returned unchanged.
domain::run_state::RunStateMachine run_state_machine_at(const ReducerState& state,
                                                        const base::OffsetDateTime& now) {
  if (!reply_settled(state, now)) return state.run_state_machine;
  return {ConversationRunState::Waiting, state.unmarked_reply_at};
}

bool refresh_time_dependent_state(TrackedSession& session, const base::OffsetDateTime& now,
                                  const ReducerState* state) {
  // Only a Running machine can change with time alone; any other state returns false at once. The
  // function returns whether the session changed and recomputes visibility only in that case.
  if (session.run_state_machine.state != ConversationRunState::Running) return false;
  bool changed = false;
  // Only a session built from `state` while its reply was still open: a
  // session's machine is the state's own until the reply settles.
  if (state != nullptr && session.run_state_machine == state->run_state_machine &&
      reply_settled(*state, now)) {
    session.run_state_machine = run_state_machine_at(*state, now);
    session.recent_event = ConversationEventKind::Idle;
    changed = true;
  }
  // Recomputed even without a settled reply, because effective_run_state takes `now` and its
  // result can change as time passes.
  const ConversationRunState run_state = domain::run_state::effective_run_state(
      session.run_state_machine, now, session.has_running_process);
  if (run_state != session.run_state) {
    session.run_state = run_state;
    changed = true;
  }
  if (changed) session.is_visible_candidate = is_visible_candidate(session);
  return changed;
}

std::optional<base::OffsetDateTime> next_time_dependent_change(const TrackedSession& session,
                                                               const ReducerState* state) {
  // The earliest time the session may change with no new events. That is the reply's settle time
  // while the session still mirrors `state`, or the end of running silence, whichever comes first.
  // There is none while the machine is not Running.
  if (session.run_state_machine.state != ConversationRunState::Running) return std::nullopt;
  std::optional<base::OffsetDateTime> next;
  if (state != nullptr && session.run_state_machine == state->run_state_machine) {
    next = reply_settles_at(*state);
  }
  if (session.run_state == ConversationRunState::Running) {
    const auto silence_ends = domain::run_state::running_silence_ends_at(
        session.run_state_machine, session.has_running_process);
    if (silence_ends && (!next || *silence_ends < *next)) next = silence_ends;
  }
  return next;
}

// Reads into a fresh state and assigns it to `out` only on success, so a failed read leaves `out`
// untouched. Readers are bound to members in kFields order, so field index i reads member i.
base::Status from_json(json::Value value, ReducerState& out) {
  ReducerState read;
  std::size_t index = 0;
  std::array<std::function<base::Status(json::Value)>, std::size(kFields)> readers;
  for_each_member(read, [&](auto& member) {
    // Each reader holds a reference to a member of `read`. The readers are used only inside
    // read_record, while `read` is still alive.
    readers[index++] = [&member](json::Value v) { return read_member(v, member); };
  });
  TRY_STATUS(json::read_record(
      value, kShape, [&](std::size_t field, json::Value v) { return readers[field](v); }));
  out = std::move(read);
  return {};
}

// Writes each member under the kFields name at the same index, in visit order.
void to_json(json::Writer& writer, const ReducerState& state) {
  writer.begin_object();
  std::size_t index = 0;
  for_each_member(state, [&](const auto& member) {
    writer.key(kFields[index++].name);
    write_member(writer, member);
  });
  writer.end_object();
}

}  // namespace tracking::claude::reducer
