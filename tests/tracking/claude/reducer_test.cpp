/*
 * Tests the Claude transcript reducer end to end: transcript lines are parsed into events,
 * `apply_events_to_state` folds them into a `ReducerState`, and `finalize_session_from_state`
 * turns that state into a `TrackedSession` measured against a fixed clock. The `user` and
 * `assistant` helpers build single JSON transcript lines. `fold` fails the test on any parser
 * warning and can resume from an earlier state, so tests chain folds to model a transcript read in
 * pieces. The later tests cover the stored JSON form of `ReducerState`: defaults for missing keys,
 * array and object forms, error messages, key order, round trips and reading states written with
 * fewer fields.
 */
#include "tracking/claude/reducer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "support/test_support.hpp"

namespace tracking::claude::reducer {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using domain::session::TrackedSession;

// A root session with id "own" and project "proj" and no parent. Lines carrying sessionId "own"
// count as this session's own activity, and the project name shows up in the fallback title
// "Watching proj".
discovery::DiscoveredClaudeSession root_session() {
  return {"own", "proj", "/t/own.jsonl", std::nullopt, SessionKind::Root};
}

using test_support::at;

// The fixed "now" passed to every finalize call. A prompt at 11:59:50 is 10 seconds old against
// it, and one at 11:59:00 is 60 seconds old, which crosses the 45-second silence rule tested
// below.
const base::OffsetDateTime kNow = at("2026-02-12T12:00:00Z");

// Folds transcript lines (one JSON value per line) into a fresh state.
ReducerState fold(const std::string& lines, ReducerState state = {},
                  const discovery::DiscoveredClaudeSession& session = root_session()) {
  std::vector<parser::TranscriptEvent> events;
  std::vector<std::string> warnings;
  // Parse problems land in `warnings` instead of failing the call, which is why the next line
  // checks them.
  parser::parse_transcript_lines(session, lines, 0, events, warnings);
  // Any warning fails the current test, and the first warning is printed to show which line broke.
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings.front());
  // `state` is a by-value copy, so passing an earlier result continues the fold from there without
  // changing the caller's copy.
  apply_events_to_state(state, events);
  return state;
}

TrackedSession finalize(const ReducerState& state,
                        const discovery::DiscoveredClaudeSession& session = root_session(),
                        const process_probe::ProcessState& process = {},
                        std::optional<base::OffsetDateTime> modified = std::nullopt) {
  // The 3 is the line count that ends up in `activity_cursor.line_count`. `modified` is the file
  // time used when no event supplied a timestamp.
  return finalize_session_from_state(session, 3, modified, {}, state, process, kNow);
}

// The doubled braces are fmt escapes for literal braces. The text is JSON-quoted, so prompts may
// contain quotes or backslashes.
std::string user(const char* time, const char* text) {
  return fmt::format(R"({{"type":"user","timestamp":"{}","message":{{"content":{}}}}})", time,
                     base::json::quote(text)) +
         "\n";
}

// `content` is spliced in as raw JSON (an array of blocks), not quoted. The default usage of 10
// input and 5 output tokens is what the token sums in later tests are built from.
std::string assistant(const char* time, const std::string& content, const char* stop = nullptr,
                      const char* id = nullptr, const char* request = nullptr,
                      const char* usage = R"({"input_tokens":10,"output_tokens":5})") {
  std::string line = fmt::format(R"({{"type":"assistant","timestamp":"{}")", time);
  // `requestId` goes at the top level of the line, outside `message`.
  if (request) line += fmt::format(R"(,"requestId":"{}")", request);
  line += R"(,"message":{"content":)" + content + R"(,"usage":)" + usage;
  // `stop_reason` and `id` are appended while the `message` object is still open, so both land
  // inside it.
  if (stop) line += fmt::format(R"(,"stop_reason":"{}")", stop);
  if (id) line += fmt::format(R"(,"id":"{}")", id);
  // The first brace closes `message` and the second closes the line object.
  return line + "}}\n";
}

// A single text block; the reducer stores "Done." as the last message text.
const char* kReply = R"([{"type":"text","text":"Done."}])";

// With no events, finalize builds everything from the discovery record and the clocks: the
// fallback title, a waiting and idle state, and no context token count.
TEST(Reducer, NoEventsGiveAWatchingSession) {
  const ReducerState state;
  const TrackedSession session = finalize(state);
  EXPECT_EQ(session.title, "Watching proj");
  EXPECT_EQ(session.title_source, TitleSource::Fallback);
  EXPECT_EQ(session.created_at, kNow);
  EXPECT_EQ(session.last_updated_at, kNow);
  EXPECT_EQ(session.run_state, ConversationRunState::Waiting);
  EXPECT_EQ(session.recent_event, ConversationEventKind::Idle);
  EXPECT_FALSE(session.is_visible_candidate);
  EXPECT_FALSE(session.current_context_tokens);
  EXPECT_EQ(session.backend, domain::session::SessionBackend::Claude);
  EXPECT_EQ(session.project, "proj");
  // The 3 passed by the `finalize` helper, not anything counted from events.
  EXPECT_EQ(session.activity_cursor.line_count, 3u);

  // When a file modification time is given, it replaces kNow for both timestamps of an eventless
  // session.
  const auto modified = at("2026-02-01T00:00:00Z");
  const TrackedSession dated = finalize(state, root_session(), {}, modified);
  EXPECT_EQ(dated.created_at, modified);
  EXPECT_EQ(dated.last_updated_at, modified);
}

// A prompt followed by an `end_turn` reply: the run returns to Waiting at the reply's time and the
// prompt becomes the title.
TEST(Reducer, PromptAndFinishedReply) {
  ReducerState state = fold(user("2026-02-12T10:00:00Z", "Fix the login page") +
                            assistant("2026-02-12T10:00:05Z", kReply, "end_turn"));
  EXPECT_EQ(state.run_state_machine.state, ConversationRunState::Waiting);
  EXPECT_EQ(state.run_state_machine.last_event_at, at("2026-02-12T10:00:05Z"));
  EXPECT_EQ(state.recent_event, ConversationEventKind::Idle);
  EXPECT_EQ(state.message_count, 2u);
  EXPECT_EQ(state.user_message_count, 1u);
  EXPECT_EQ(state.assistant_message_count, 1u);
  EXPECT_EQ(state.title, "Fix the login page");
  EXPECT_EQ(state.title_source, TitleSource::UserMessage);
  EXPECT_EQ(state.last_human_prompt_at, at("2026-02-12T10:00:00Z"));
  EXPECT_EQ(state.latest_turn_kind, LastTurnKind::Assistant);
  EXPECT_EQ(state.latest_role, SessionMessageRole::Assistant);
  EXPECT_EQ(state.last_message_text, "Done.");
  EXPECT_EQ(state.event_count, 2u);

  const TrackedSession session = finalize(state);
  EXPECT_EQ(session.title, "Fix the login page");
  EXPECT_EQ(session.run_state, ConversationRunState::Waiting);
  // 10 input plus 5 output tokens from the default usage of the single reply.
  EXPECT_EQ(session.total_tokens, 15u);
  EXPECT_TRUE(session.is_visible_candidate);
  // The digest is the last message text in lower case: "Done." becomes "done.".
  EXPECT_EQ(session.activity_cursor.last_message_digest, "done.");
}

// A human prompt starts a run. Whether it still counts as running at finalize depends on its age
// relative to kNow and on any live process.
TEST(Reducer, HumanPromptMarksRunningAndThinking) {
  ReducerState state = fold(user("2026-02-12T11:59:50Z", "go"));
  EXPECT_EQ(state.run_state_machine.state, ConversationRunState::Running);
  EXPECT_EQ(state.recent_event, ConversationEventKind::Thinking);
  EXPECT_EQ(finalize(state).run_state, ConversationRunState::Running);
  // Silent for more than 45 seconds without a process: waiting.
  ReducerState old = fold(user("2026-02-12T11:59:00Z", "go"));
  EXPECT_EQ(finalize(old).run_state, ConversationRunState::Waiting);
  // A process that has resumed session "own" keeps the 60-second-old prompt Running. Both the list
  // and the set are filled with the id.
  process_probe::ProcessState running;
  running.resumed_session_ids = {"own"};
  running.resumed_session_id_set = {"own"};
  const TrackedSession live = finalize(old, root_session(), running);
  EXPECT_TRUE(live.has_running_process);
  EXPECT_EQ(live.run_state, ConversationRunState::Running);
}

// Tool calls are sorted by tool name: Edit counts only as an edit-file call, not as a general tool
// call, and a `tool_use` stop leaves the run Running.
TEST(Reducer, ToolsAndEdits) {
  ReducerState edit =
      fold(assistant("2026-02-12T10:00:00Z", R"([{"type":"tool_use","name":"Edit"}])", "tool_use"));
  EXPECT_EQ(edit.recent_event, ConversationEventKind::EditFileCall);
  EXPECT_EQ(edit.event_stats.edit_file_calls, 1u);
  EXPECT_EQ(edit.event_stats.tool_calls, 0u);
  EXPECT_EQ(edit.last_tool_name, "Edit");
  EXPECT_EQ(edit.run_state_machine.state, ConversationRunState::Running);

  // Bash is a plain tool call.
  ReducerState bash =
      fold(assistant("2026-02-12T10:00:00Z", R"([{"type":"tool_use","name":"Bash"}])", "tool_use"));
  EXPECT_EQ(bash.recent_event, ConversationEventKind::ToolCall);
  EXPECT_EQ(bash.event_stats.tool_calls, 1u);
}

// A tool result flagged `is_error` is a blocked event, and a following ordinary reply does not
// clear the Blocked recent event, neither in the state nor after finalize.
TEST(Reducer, BlockedResultsStayBlockedAfterAPlainReply) {
  ReducerState state = fold(
      R"({"type":"user","timestamp":"2026-02-12T10:00:00Z","message":{"content":[{"type":"tool_result","content":"exit 1","is_error":true}]}})"
      "\n" +
      assistant("2026-02-12T10:00:05Z", kReply, "end_turn"));
  EXPECT_EQ(state.event_stats.blocked_events, 1u);
  EXPECT_EQ(state.recent_event, ConversationEventKind::Blocked);
  EXPECT_EQ(state.last_tool_call_result, "exit 1");
  EXPECT_EQ(finalize(state).recent_event, ConversationEventKind::Blocked);

  // A blocked phrase in a message text counts once per turn.
  ReducerState texts = fold(assistant(
      "2026-02-12T10:00:00Z",
      R"([{"type":"text","text":"Waiting for permission"},{"type":"text","text":"permission prompt"}])"));
  // Both text blocks of the one reply carry a permission phrase, yet `blocked_events` is 1.
  EXPECT_EQ(texts.event_stats.blocked_events, 1u);
}

// The interrupt marker arrives as a user line, but it moves the run to NeedingUser. It counts as a
// message without counting as a user message (2 messages, 1 user message) and does not replace the
// title.
TEST(Reducer, InterruptedTurn) {
  ReducerState state = fold(
      user("2026-02-12T10:00:00Z", "do it") +
      R"({"type":"user","timestamp":"2026-02-12T10:00:09Z","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})"
      "\n");
  EXPECT_EQ(state.run_state_machine.state, ConversationRunState::NeedingUser);
  EXPECT_EQ(state.recent_event, ConversationEventKind::Idle);
  EXPECT_EQ(state.message_count, 2u);
  EXPECT_EQ(state.user_message_count, 1u);
  EXPECT_EQ(state.latest_turn_kind, LastTurnKind::InterruptedUser);
  EXPECT_EQ(state.title, "do it");
  EXPECT_EQ(finalize(state).run_state, ConversationRunState::NeedingUser);
}

// A user line holding only a tool result continues the run: it sets the role and turn kind but
// adds nothing to the message count.
TEST(Reducer, ToolResultCarrierMarksRunningWithoutCounting) {
  ReducerState state = fold(
      R"({"type":"user","timestamp":"2026-02-12T10:00:00Z","message":{"content":[{"type":"tool_result","content":"ok"}]}})"
      "\n");
  EXPECT_EQ(state.latest_turn_kind, LastTurnKind::ToolResultCarrier);
  EXPECT_EQ(state.run_state_machine.state, ConversationRunState::Running);
  EXPECT_EQ(state.message_count, 0u);
  EXPECT_EQ(state.latest_role, SessionMessageRole::User);
}

// 09:00:00+01:00 is 08:00:00Z, the earliest instant, so it becomes `created_at` although it is the
// second line. The latest instant is the first line's. The line with no timestamp still counts as
// an event, giving 4.
TEST(Reducer, TimesOutOfOrder) {
  ReducerState state = fold(R"({"type":"x","timestamp":"2026-02-12T10:00:05Z"})"
                            "\n"
                            R"({"type":"x","timestamp":"2026-02-12T09:00:00+01:00"})"
                            "\n"
                            R"({"type":"x","timestamp":"2026-02-12T10:00:01Z"})"
                            "\n"
                            R"({"type":"x"})"
                            "\n");
  EXPECT_EQ(state.created_at, at("2026-02-12T08:00:00Z"));
  EXPECT_EQ(state.last_updated_at, at("2026-02-12T10:00:05Z"));
  EXPECT_EQ(state.event_count, 4u);
}

// The first `cwd` and `slug` seen win over later ones. The parent id comes from a line whose
// `sessionId` is the session's own "own", and the first such line's time is the first own activity
// (10:00:01, not the 10:00:00 line of "root").
TEST(Reducer, SessionContext) {
  ReducerState state = fold(
      R"({"type":"x","cwd":"/first","slug":"one-two","sessionId":"root","timestamp":"2026-02-12T10:00:00Z"})"
      "\n"
      R"({"type":"x","cwd":"/second","slug":"three","sessionId":"own","timestamp":"2026-02-12T10:00:01Z"})"
      "\n"
      R"({"type":"x","sessionId":"own","parentSessionId":"other","timestamp":"2026-02-12T10:00:02Z"})"
      "\n"
      R"({"type":"x","sessionId":"own","timestamp":"2026-02-12T10:00:03Z"})"
      "\n");
  EXPECT_EQ(state.cwd, std::filesystem::path("/first"));
  EXPECT_EQ(state.slug, "one-two");
  EXPECT_EQ(state.derived_parent_session_id, "other");
  EXPECT_EQ(state.first_own_activity_at, at("2026-02-12T10:00:01Z"));

  const TrackedSession session = finalize(state);
  EXPECT_EQ(session.parent_session_id, "other");
  // With no prompt or stronger title, the slug "one-two" becomes the title with its dash turned
  // into a space.
  EXPECT_EQ(session.title, "one two");
  EXPECT_EQ(session.title_source, TitleSource::Slug);
  discovery::DiscoveredClaudeSession subagent{"agent-a1", "proj", "/t/a.jsonl", "root",
                                              SessionKind::Subagent};
  // For a sub-agent, the parent from discovery ("root") overrides the derived "other".
  EXPECT_EQ(finalize(state, subagent).parent_session_id, "root");
}

// Only enqueue and dequeue are counted; "remove" counts as neither. The queue timestamps come from
// the dequeue line, the last line that has a time.
TEST(Reducer, QueueAndProgress) {
  ReducerState state =
      fold(R"({"type":"queue-operation","operation":"enqueue","timestamp":"2026-02-12T10:00:00Z"})"
           "\n"
           R"({"type":"queue-operation","operation":"dequeue","timestamp":"2026-02-12T10:00:01Z"})"
           "\n"
           R"({"type":"queue-operation","operation":"remove"})"
           "\n");
  EXPECT_EQ(state.event_stats.queue_enqueues, 1u);
  EXPECT_EQ(state.event_stats.queue_dequeues, 1u);
  EXPECT_EQ(state.run_state_machine.state, ConversationRunState::Running);
  EXPECT_EQ(state.run_state_machine.last_event_at, at("2026-02-12T10:00:01Z"));
  EXPECT_EQ(state.last_queue_activity_at, at("2026-02-12T10:00:01Z"));

  // An `agent_progress` entry is a thinking step and keeps the run Running.
  ReducerState progress = fold(
      R"({"type":"progress","data":{"type":"agent_progress"},"timestamp":"2026-02-12T10:00:00Z"})"
      "\n");
  EXPECT_EQ(progress.event_stats.thinking_steps, 1u);
  EXPECT_EQ(progress.recent_event, ConversationEventKind::Thinking);
  EXPECT_EQ(progress.run_state_machine.state, ConversationRunState::Running);
}

TEST(Reducer, TitlePriorities) {
  struct Offer {
    TitleSource source;
    const char* text;
  };
  struct Case {
    std::vector<Offer> offers;
    const char* title;
    TitleSource source;
  };
  // The cases pin the title ranking of `maybe_set_title`. AiTitle beats UserMessage and LastPrompt
  // in either order. CustomTitle beats AiTitle, and a later CustomTitle replaces an earlier one.
  // AiTitle and UserMessage keep their first offer. Slug beats Fallback. Text that looks like a
  // JSON object is ignored whatever its source.
  const Case cases[] = {
      {{{TitleSource::UserMessage, "prompt"}, {TitleSource::AiTitle, "ai"}},
       "ai",
       TitleSource::AiTitle},
      {{{TitleSource::AiTitle, "ai one"}, {TitleSource::AiTitle, "ai two"}},
       "ai one",
       TitleSource::AiTitle},
      {{{TitleSource::CustomTitle, "mine"}, {TitleSource::CustomTitle, "better"}},
       "better",
       TitleSource::CustomTitle},
      {{{TitleSource::AiTitle, "ai"}, {TitleSource::UserMessage, "prompt"}},
       "ai",
       TitleSource::AiTitle},
      {{{TitleSource::CustomTitle, "mine"}, {TitleSource::AiTitle, "ai"}},
       "mine",
       TitleSource::CustomTitle},
      {{{TitleSource::LastPrompt, "last"}, {TitleSource::AiTitle, "ai"}},
       "ai",
       TitleSource::AiTitle},
      {{{TitleSource::UserMessage, "first"}, {TitleSource::UserMessage, "second"}},
       "first",
       TitleSource::UserMessage},
      // Nothing usable changes nothing, even of a stronger source.
      {{{TitleSource::UserMessage, "prompt"}, {TitleSource::CustomTitle, "{\"a\":1}"}},
       "prompt",
       TitleSource::UserMessage},
      {{{TitleSource::Fallback, "weak"}, {TitleSource::Slug, "slug"}}, "slug", TitleSource::Slug},
  };
  for (const Case& c : cases) {
    ReducerState state;
    for (const Offer& offer : c.offers) maybe_set_title(state, offer.text, offer.source);
    EXPECT_EQ(state.title, c.title);
    EXPECT_EQ(state.title_source, c.source);
  }
}

// With no title in the state, finalize uses the last message text as a Fallback title.
TEST(Reducer, TitleFallbacksAtFinish) {
  ReducerState text_only;
  text_only.last_message_text = "some reply";
  EXPECT_EQ(finalize(text_only).title, "some reply");
  EXPECT_EQ(finalize(text_only).title_source, TitleSource::Fallback);

  // A slug of dashes alone produces no title, so the reply text is used instead.
  ReducerState bad_slug;
  bad_slug.slug = "---";
  bad_slug.last_message_text = "reply";
  EXPECT_EQ(finalize(bad_slug).title, "reply");
}

// finalize derives the recent event again from the last turn. A human turn means Thinking. An
// assistant turn whose last tool is an edit tool (MultiEdit here) means EditFileCall until an
// `end_turn` stop makes it Idle. A tool-result carrier is Idle even with a tool name set.
TEST(Reducer, RecentEventAtFinish) {
  ReducerState human;
  human.latest_turn_kind = LastTurnKind::HumanUser;
  EXPECT_EQ(finalize(human).recent_event, ConversationEventKind::Thinking);

  ReducerState tool;
  tool.latest_turn_kind = LastTurnKind::Assistant;
  tool.last_tool_name = "MultiEdit";
  EXPECT_EQ(finalize(tool).recent_event, ConversationEventKind::EditFileCall);
  tool.latest_stop_reason = "end_turn";
  EXPECT_EQ(finalize(tool).recent_event, ConversationEventKind::Idle);

  ReducerState carrier;
  carrier.latest_turn_kind = LastTurnKind::ToolResultCarrier;
  carrier.last_tool_name = "Bash";
  EXPECT_EQ(finalize(carrier).recent_event, ConversationEventKind::Idle);
}

// Tokens alone do not make a root session visible; a message plus tokens does. A sub-agent with
// the same state is not visible.
TEST(Reducer, VisibleCandidates) {
  ReducerState tokens;
  tokens.token_usage.output_tokens = 5;
  EXPECT_FALSE(finalize(tokens).is_visible_candidate);
  tokens.message_count = 1;
  EXPECT_TRUE(finalize(tokens).is_visible_candidate);
  discovery::DiscoveredClaudeSession subagent{"agent-a1", "proj", "/t/a.jsonl", "own",
                                              SessionKind::Subagent};
  EXPECT_FALSE(finalize(tokens, subagent).is_visible_candidate);

  // NeedingUser together with tokens is enough, without any message.
  ReducerState needing;
  needing.token_usage.input_tokens = 1;
  needing.run_state_machine.state = ConversationRunState::NeedingUser;
  EXPECT_TRUE(finalize(needing).is_visible_candidate);

  // A process active in the session's project "proj" makes a session with tokens visible.
  ReducerState running_process;
  running_process.token_usage.input_tokens = 1;
  process_probe::ProcessState process;
  process.active_project_slugs = {"proj"};
  EXPECT_TRUE(finalize(running_process, root_session(), process).is_visible_candidate);
}

// Lines sharing both message id and request id are one API message, even with a tool-result line
// between them. The message is counted once, its usage is replaced rather than summed (output 250,
// not 1+1+250), and each `tool_use` line still counts as a tool call.
TEST(Reducer, OneApiMessageOverSeveralLinesCountsOnce) {
  const char* first_usage =
      R"({"input_tokens":3,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000,"output_tokens":1})";
  const char* last_usage =
      R"({"input_tokens":3,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000,"output_tokens":250})";
  const std::string lines =
      assistant("2026-02-12T10:00:00Z", R"([{"type":"thinking","thinking":"."}])", nullptr, "msg_1",
                "req_1", first_usage) +
      assistant("2026-02-12T10:00:01Z", R"([{"type":"tool_use","name":"Bash"}])", nullptr, "msg_1",
                "req_1", first_usage) +
      R"({"type":"user","timestamp":"2026-02-12T10:00:02Z","message":{"content":[{"type":"tool_result","content":"ok"}]}})"
      "\n" +
      assistant("2026-02-12T10:00:03Z", R"([{"type":"tool_use","name":"Read"}])", nullptr, "msg_1",
                "req_1", last_usage);
  ReducerState state = fold(lines);
  EXPECT_EQ(state.assistant_message_count, 1u);
  EXPECT_EQ(state.message_count, 1u);
  EXPECT_EQ(state.token_usage.input_tokens, 3u);
  EXPECT_EQ(state.token_usage.output_tokens, 250u);
  EXPECT_EQ(state.token_usage.cache_creation_input_tokens, 100u);
  EXPECT_EQ(state.token_usage.cache_read_input_tokens, 1000u);
  EXPECT_EQ(state.event_stats.tool_calls, 2u);
  // Context is input plus cache creation plus cache read of the latest usage: 3 + 100 + 1000 =
  // 1103. Output tokens are excluded.
  EXPECT_EQ(state.current_context_tokens, 1103u);

  // The next message (another id) counts and adds; its context replaces the old one.
  state = fold(assistant("2026-02-12T10:00:04Z", kReply, "end_turn", "msg_2", "req_2",
                         R"({"input_tokens":1,"cache_read_input_tokens":2000,"output_tokens":9})"),
               state);
  EXPECT_EQ(state.assistant_message_count, 2u);
  // 250 + 9 output and 3 + 1 input. The new context is 1 + 0 + 2000 = 2001.
  EXPECT_EQ(state.token_usage.output_tokens, 259u);
  EXPECT_EQ(state.token_usage.input_tokens, 4u);
  EXPECT_EQ(state.current_context_tokens, 2001u);
  EXPECT_EQ(finalize(state).current_context_tokens, 2001u);
  // The total is input plus output only: 4 + 259 = 263. Cache tokens are not part of it.
  EXPECT_EQ(finalize(state).total_tokens, 263u);

  // A synthetic reply without usage says nothing about the context.
  state = fold(assistant("2026-02-12T10:00:05Z", kReply, "end_turn", "msg_3", nullptr,
                         R"({"input_tokens":0,"output_tokens":0})"),
               state);
  EXPECT_EQ(state.assistant_message_count, 3u);
  EXPECT_EQ(state.current_context_tokens, 2001u);
}

// Lines with no ids, or with a matching id but a different request id (msg_1/req_1 then
// msg_1/req_2), or a different id under the same request, each count separately: 5 messages, 5 ×
// 10 = 50 input and 5 × 5 = 25 output tokens.
TEST(Reducer, LinesWithoutMatchingIdsAreMessagesOfTheirOwn) {
  const std::string lines = assistant("2026-02-12T10:00:00Z", kReply) +
                            assistant("2026-02-12T10:00:01Z", kReply) +
                            assistant("2026-02-12T10:00:02Z", kReply, nullptr, "msg_1", "req_1") +
                            assistant("2026-02-12T10:00:03Z", kReply, nullptr, "msg_1", "req_2") +
                            assistant("2026-02-12T10:00:04Z", kReply, nullptr, "msg_2", "req_2");
  ReducerState state = fold(lines);
  EXPECT_EQ(state.assistant_message_count, 5u);
  EXPECT_EQ(state.token_usage.input_tokens, 50u);
  EXPECT_EQ(state.token_usage.output_tokens, 25u);
}

// Output tokens alone give a context of 0, which finalize reports as absent, while the total is
// still 4.
TEST(Reducer, ContextTokensAbsentWhenZero) {
  ReducerState state =
      fold(assistant("2026-02-12T10:00:00Z", kReply, nullptr, "m", "r", R"({"output_tokens":4})"));
  EXPECT_FALSE(finalize(state).current_context_tokens);
  EXPECT_EQ(finalize(state).total_tokens, 4u);
}

// The first input count is the largest 64-bit value. Adding 5 more input tokens, or the 5 output
// tokens in the total, leaves it at that maximum instead of wrapping around.
TEST(Reducer, TokenSumsSaturate) {
  ReducerState state = fold(assistant("2026-02-12T10:00:00Z", kReply, nullptr, nullptr, nullptr,
                                      R"({"input_tokens":18446744073709551615})") +
                            assistant("2026-02-12T10:00:01Z", kReply, nullptr, nullptr, nullptr,
                                      R"({"input_tokens":5,"output_tokens":5})"));
  EXPECT_EQ(state.token_usage.input_tokens, 18446744073709551615u);
  EXPECT_EQ(finalize(state).total_tokens, 18446744073709551615u);
}

// ---------------------------------------------------------------------------
// Stored form.

base::Result<ReducerState> read_state(const std::string& text) {
  // Reads the stored form back through the same JSON layer that writes it.
  return base::json::parse<ReducerState>(text);
}

// Missing keys take their defaults, unknown keys such as `future_field` are skipped, and an empty
// array is the positional form with every value missing.
TEST(ReducerStateJson, MissingKeysTakeDefaults) {
  auto empty = read_state("{}");
  ASSERT_TRUE(empty.ok()) << empty.error().chain();
  EXPECT_EQ(*empty, ReducerState{});
  EXPECT_EQ(empty->title_source, TitleSource::Fallback);
  EXPECT_EQ(empty->recent_event, ConversationEventKind::Idle);

  auto seven = read_state(R"({"event_count":7,"future_field":{"x":[1,2]}})");
  ASSERT_TRUE(seven.ok()) << seven.error().chain();
  ReducerState expected;
  expected.event_count = 7;
  EXPECT_EQ(*seven, expected);

  auto empty_array = read_state("[]");
  ASSERT_TRUE(empty_array.ok());
  EXPECT_EQ(*empty_array, ReducerState{});

  // Null is accepted for fields that are optional and yields the default.
  auto nulls = read_state(R"({"title":null,"latest_turn_kind":null,"cwd":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(*nulls, ReducerState{});

  // `run_state_machine` has a positional form as well; its missing second value leaves
  // `last_event_at` unset.
  auto machine = read_state(R"({"run_state_machine":["Running"]})");
  ASSERT_TRUE(machine.ok()) << machine.error().chain();
  EXPECT_EQ(machine->run_state_machine.state, ConversationRunState::Running);
  EXPECT_FALSE(machine->run_state_machine.last_event_at);

  auto kind = read_state(R"({"latest_turn_kind":"ToolResultCarrier"})");
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(kind->latest_turn_kind, LastTurnKind::ToolResultCarrier);
}

// Each case must fail with an error chain containing `error_part`. Null is refused for
// non-optional fields, counts must be non-negative integers, keys may not repeat, variant names
// match case-sensitively, a timestamp given as a plain string is refused, and `token_usage` needs
// all four fields.
TEST(ReducerStateJson, Failures) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"last_message_text":null})", "invalid type: null"},
      {R"({"message_count":null})", "invalid type: null"},
      {R"({"title_source":null})", "null"},
      {R"({"message_count":-1})", "-1"},
      {R"({"message_count":1.5})", "1.5"},
      {R"({"title":5})", "invalid type"},
      {R"({"title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"latest_turn_kind":"toolResultCarrier"})",
       "unknown variant `toolResultCarrier`, expected one of `HumanUser`, `InterruptedUser`, "
       "`ToolResultCarrier`, `Assistant`"},
      {R"({"recent_event":"Tool"})", "unknown variant `Tool`"},
      {R"({"created_at":"2026-02-12T10:00:00Z"})", "invalid type"},
      {R"({"token_usage":{"input_tokens":1}})", "missing field"},
      {R"("state")", "invalid type: string \"state\", expected struct ReducerState"},
      {"[null,\"Fallback\",null,null,null,null,{},null,null,null,\"\",null,null,0,0,0,"
       "{\"input_tokens\":0,\"output_tokens\":0,\"cache_creation_input_tokens\":0,"
       "\"cache_read_input_tokens\":0},{\"thinking_steps\":0,\"tool_calls\":0,"
       "\"edit_file_calls\":0,\"blocked_events\":0,\"queue_enqueues\":0,\"queue_dequeues\":0},"
       "\"Idle\",null,null,null,null,0,null,null,{\"input_tokens\":0,\"output_tokens\":0,"
       "\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":0},null,null,null,null]",
       ""},
  };
  for (const Case& c : cases) {
    auto state = read_state(c.text);
    ASSERT_FALSE(state.ok()) << c.text;
    EXPECT_NE(state.error().chain().find(c.error_part), std::string::npos)
        << c.text << " -> " << state.error().chain();
  }
}

// Every field gets a non-default value so that round trips and equality checks cover all of them.
// `token_usage` and `event_stats` are filled positionally in their field order.
ReducerState full_state() {
  ReducerState state;
  state.title = "A title";
  state.title_source = TitleSource::AiTitle;
  state.slug = "a-b";
  state.cwd = "/work/x";
  state.derived_parent_session_id = "parent";
  // Fractional seconds and a non-UTC offset test that the stored form keeps more than the instant.
  state.first_own_activity_at = at("2026-02-12T10:00:00.5+02:00");
  state.run_state_machine.state = ConversationRunState::Running;
  state.run_state_machine.last_event_at = at("2026-02-12T10:00:01Z");
  state.latest_role = SessionMessageRole::User;
  state.latest_turn_kind = LastTurnKind::HumanUser;
  state.latest_stop_reason = "end_turn";
  state.last_message_text = "hello";
  state.last_tool_name = "Bash";
  state.last_tool_call_result = "ok";
  state.message_count = 3;
  state.user_message_count = 1;
  state.assistant_message_count = 2;
  state.token_usage = {1, 2, 3, 4};
  state.event_stats = {1, 2, 3, 4, 5, 6};
  state.recent_event = ConversationEventKind::Blocked;
  state.created_at = at("2026-02-12T09:00:00Z");
  state.last_updated_at = at("2026-02-12T11:00:00Z");
  state.last_human_prompt_at = at("2026-02-12T10:30:00Z");
  state.last_queue_activity_at = at("2026-02-12T10:40:00Z");
  state.event_count = 42;
  state.latest_api_message_id = "msg_9";
  state.latest_api_request_id = "req_9";
  state.latest_api_message_usage = {5, 6, 7, 8};
  state.current_context_tokens = 27;
  state.unmarked_reply_at = at("2026-02-12T10:59:00Z");
  state.own_chain_is_sidechain = false;
  return state;
}

// Which chain is the transcript's own is told by its first message: a
// transcript that starts marked as a sub-agent's chain (a sub-agent's own
// lines read as a main transcript) keeps its marked lines as its own; a
// state stored before that was kept resumes as a main transcript.
TEST(Reducer, TheFirstMessageTellsWhetherMarkedLinesAreTheTranscriptsOwn) {
  // Adds `"isSidechain":true` as the first key by replacing the line's opening brace.
  const auto marked = [](std::string line) { return "{\"isSidechain\":true," + line.substr(1); };
  const std::string task = marked(user("2026-02-12T10:00:00Z", "look it up"));
  const std::string agent_reply =
      marked(assistant("2026-02-12T10:00:05Z", kReply, "end_turn", "m9", "r9"));

  // The first message is marked, so the marked lines are this transcript's own: the prompt counts
  // and the `end_turn` reply returns the run to Waiting.
  const ReducerState own = fold(task + agent_reply);
  EXPECT_EQ(own.user_message_count, 1u);
  EXPECT_EQ(own.run_state_machine.state, ConversationRunState::Waiting);

  ReducerState stored =
      fold(user("2026-02-12T09:59:00Z", "go") + assistant("2026-02-12T09:59:30Z",
                                                          R"([{"type":"tool_use","name":"Task"}])",
                                                          nullptr, "m1", "r1"));
  // Clearing the flag imitates a state stored before it existed, so the marked lines that follow
  // are read as a sub-agent's chain inside a main transcript.
  stored.own_chain_is_sidechain.reset();
  const ReducerState resumed = fold(task + agent_reply, stored);
  // The marked prompt adds no user message and the run state stays unchanged, but the marked reply
  // still counts as an assistant message and adds its 10 input tokens.
  EXPECT_EQ(resumed.user_message_count, 1u);
  EXPECT_EQ(resumed.run_state_machine, stored.run_state_machine);
  EXPECT_EQ(resumed.assistant_message_count, stored.assistant_message_count + 1);
  EXPECT_EQ(resumed.token_usage.input_tokens, stored.token_usage.input_tokens + 10);
}

// A turn_duration line ends the turn of its own chain. In a main transcript
// one marked as a sub-agent's chain closes the sub-agent's turn: the main
// agent is still at its Task call. A sub-agent's own transcript is marked so
// throughout, and there the line ends the sub-agent's turn.
TEST(Reducer, ATurnDurationLineEndsOnlyTheTurnOfItsOwnChain) {
  const auto marked = [](const std::string& mark, std::string line) {
    // An empty mark leaves the line untouched; otherwise the mark becomes the first key.
    return mark.empty() ? line : "{" + mark + "," + line.substr(1);
  };
  const discovery::DiscoveredClaudeSession subagent{"agent-a1", "proj", "/t/agent-a1.jsonl", "own",
                                                    SessionKind::Subagent};
  struct Case {
    const char* name;
    std::string turn_end_mark;  // on the turn_duration line
    std::string chain_mark;     // on the lines before it
    discovery::DiscoveredClaudeSession session;
    ConversationRunState run_state;
    const char* state_since;
    ConversationEventKind recent_event;
  };
  const std::string sidechain = R"("isSidechain":true)";
  // Only the third case, a marked line in a root transcript, leaves the run Running since the Task
  // call at 10:00:05 with a ToolCall recent event. In every case the line's timestamp still
  // advances `last_updated_at` to 10:00:30.
  const Case cases[] = {
      {"the main chain's", "", "", root_session(), ConversationRunState::Waiting,
       "2026-02-12T10:00:30Z", ConversationEventKind::Idle},
      {"marked as the main chain's", R"("isSidechain":false)", "", root_session(),
       ConversationRunState::Waiting, "2026-02-12T10:00:30Z", ConversationEventKind::Idle},
      {"a sub-agent's, in the main transcript", sidechain, "", root_session(),
       ConversationRunState::Running, "2026-02-12T10:00:05Z", ConversationEventKind::ToolCall},
      {"in a sub-agent's own transcript", sidechain, sidechain, subagent,
       ConversationRunState::Waiting, "2026-02-12T10:00:30Z", ConversationEventKind::Idle},
  };
  const std::string prompt = user("2026-02-12T10:00:00Z", "look it up");
  const std::string task_call =
      assistant("2026-02-12T10:00:05Z", R"([{"type":"tool_use","name":"Task"}])");
  const std::string turn_end =
      R"({"type":"system","subtype":"turn_duration","timestamp":"2026-02-12T10:00:30Z"})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReducerState state = fold(marked(c.chain_mark, prompt) + marked(c.chain_mark, task_call) +
                                        marked(c.turn_end_mark, turn_end),
                                    {}, c.session);
    EXPECT_EQ(state.run_state_machine.state, c.run_state);
    EXPECT_EQ(state.run_state_machine.last_event_at, at(c.state_since));
    EXPECT_EQ(state.recent_event, c.recent_event);
    EXPECT_EQ(state.last_updated_at, at("2026-02-12T10:00:30Z"));
  }
}

// Writing and reading back must reproduce every field. The `identical` check also requires the
// same offset, beyond equality of the instant.
TEST(ReducerStateJson, RoundTripsWithEveryKeyInOrder) {
  const ReducerState state = full_state();
  auto text = base::json::to_string(state);
  ASSERT_TRUE(text.ok()) << text.error().chain();
  auto back = read_state(*text);
  ASSERT_TRUE(back.ok()) << back.error().chain() << "\n" << *text;
  EXPECT_EQ(*back, state);
  EXPECT_TRUE(back->first_own_activity_at->identical(*state.first_own_activity_at));

  // The compact form of a default state lists all 30 keys in a fixed order. Unset optionals are
  // written as null, while `last_message_text` is an empty string.
  auto empty_text = base::json::to_string(ReducerState{}, base::json::Style::Compact);
  ASSERT_TRUE(empty_text.ok());
  EXPECT_EQ(*empty_text,
            R"({"title":null,"title_source":"Fallback","slug":null,"cwd":null,)"
            R"("derived_parent_session_id":null,"first_own_activity_at":null,)"
            R"("run_state_machine":{"state":null,"last_event_at":null},"latest_role":null,)"
            R"("latest_turn_kind":null,"latest_stop_reason":null,"last_message_text":"",)"
            R"("last_tool_name":null,"last_tool_call_result":null,"message_count":0,)"
            R"("user_message_count":0,"assistant_message_count":0,)"
            R"("token_usage":{"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,)"
            R"("cache_read_input_tokens":0},"event_stats":{"thinking_steps":0,"tool_calls":0,)"
            R"("edit_file_calls":0,"blocked_events":0,"queue_enqueues":0,"queue_dequeues":0},)"
            R"("recent_event":"Idle","created_at":null,"last_updated_at":null,)"
            R"("last_human_prompt_at":null,"last_queue_activity_at":null,"event_count":0,)"
            R"("latest_api_message_id":null,"latest_api_request_id":null,)"
            R"("latest_api_message_usage":{"input_tokens":0,"output_tokens":0,)"
            R"("cache_creation_input_tokens":0,"cache_read_input_tokens":0},)"
            R"("current_context_tokens":null,"unmarked_reply_at":null,)"
            R"("own_chain_is_sidechain":null})");
}

// A folder path with a byte that is not valid UTF-8 makes writing fail instead of producing JSON.
TEST(ReducerStateJson, AFolderThatIsNotUtf8CannotBeWritten) {
  ReducerState state;
  state.cwd = std::filesystem::path("/work/\xff");
  auto text = base::json::to_string(state);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().chain().find("path contains invalid UTF-8 characters"), std::string::npos)
      << text.error().chain();
}

// The first 24 keys run through `event_count`; the remaining six are left out to form an older
// stored state. Both its array and object forms must still read.
TEST(ReducerStateJson, StateStoredBeforeTheMessageFieldsStillReads) {
  // The first 24 values only, as an array and as an object.
  auto text = base::json::to_string(full_state(), base::json::Style::Compact);
  ASSERT_TRUE(text.ok());
  base::json::Document document;
  auto root = document.parse(*text);
  ASSERT_TRUE(root.ok());
  std::string array = "[";
  std::string object = "{";
  std::size_t index = 0;
  for (base::json::Member member : root->members()) {
    // The check runs before the increment takes effect, so exactly 24 members are copied.
    if (index++ == 24) break;
    // `index` has already been incremented, so every member but the first gets a leading comma.
    if (index > 1) {
      array += ",";
      object += ",";
    }
    array += member.value().source();
    object += base::json::quote(member.key) + ":" + std::string(member.value().source());
  }
  array += "]";
  object += "}";
  // The six fields missing from the older form come back as their defaults.
  ReducerState expected = full_state();
  expected.latest_api_message_id.reset();
  expected.latest_api_request_id.reset();
  expected.latest_api_message_usage = {};
  expected.current_context_tokens.reset();
  expected.unmarked_reply_at.reset();
  expected.own_chain_is_sidechain.reset();
  for (const std::string& old : {array, object}) {
    auto state = read_state(old);
    ASSERT_TRUE(state.ok()) << state.error().chain() << "\n" << old;
    EXPECT_EQ(*state, expected);
  }
}

// Timestamps compare by instant (10:00+01:00 equals 09:00Z) and paths by components, so
// "/work//x/" equals "/work/x". A changed component, a changed count or a cleared optional makes
// the states differ.
TEST(ReducerStateJson, EqualityByInstantAndPathComponents) {
  ReducerState a = full_state();
  ReducerState b = full_state();
  b.created_at = at("2026-02-12T10:00:00+01:00");
  b.cwd = "/work//x/";
  EXPECT_EQ(a, b);
  b.cwd = "/work/y";
  EXPECT_NE(a, b);
  b = full_state();
  b.current_context_tokens = 28;
  EXPECT_NE(a, b);
  b = full_state();
  b.title.reset();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tracking::claude::reducer
