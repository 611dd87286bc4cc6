/*
 * Builds complete TrackedSessions for trees that no agent produced. build_preview_session turns a
 * fixed PreviewSessionSpec into the snapshot-preview session. debug_preview_session turns a
 * DebugPreviewTree into a session whose token total grows with the tree's age and token rate. Both
 * fill a MadeUpSession and hand it to fill_session, which resolves the event through resolve_event
 * and sets every counter, time and cursor field from the same numbers. The spec path then
 * overwrites the run state with its status's resolution, while the debug path keeps what its event
 * gives.
 */
#include "app/soak/preview_session.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "app/orchard/app_state.hpp"
#include "base/text.hpp"
#include "domain/visual/display_text.hpp"

namespace preview {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;

namespace {

// What a tree's latest event makes of it: its run state and whether its
// agent counts as running. Both recipes resolve through this one table.
struct EventResolution {
  ConversationRunState run_state;
  bool running;
};

// Idle waits and Blocked needs the user, neither with a running agent. The three working events,
// and any value outside the listed ones, leave the switch and resolve as Running with a running
// agent.
EventResolution resolve_event(ConversationEventKind event) {
  switch (event) {
    case ConversationEventKind::Idle:
      return {ConversationRunState::Waiting, false};
    case ConversationEventKind::Blocked:
      return {ConversationRunState::NeedingUser, false};
    case ConversationEventKind::Thinking:
    case ConversationEventKind::ToolCall:
    case ConversationEventKind::EditFileCall:
      break;
  }
  return {ConversationRunState::Running, true};
}

// The event a status stands for when no event is given.
ConversationEventKind default_event(app::DebugPreviewStatus status) {
  switch (status) {
    case app::DebugPreviewStatus::Idle:
      return ConversationEventKind::Idle;
    case app::DebugPreviewStatus::Blocked:
      return ConversationEventKind::Blocked;
    case app::DebugPreviewStatus::Running:
      break;
  }
  // Running, and any unlisted status, stands for Thinking, so a default running tree counts one
  // thinking step in fill_session.
  return ConversationEventKind::Thinking;
}

// The words of the preview texts ("Previewing running / tool call").
std::string_view preview_status_word(app::DebugPreviewStatus status) {
  switch (status) {
    case app::DebugPreviewStatus::Idle:
      return "idle";
    case app::DebugPreviewStatus::Blocked:
      return "blocked";
    case app::DebugPreviewStatus::Running:
      break;
  }
  return "running";
}

std::string_view preview_event_word(ConversationEventKind event) {
  switch (event) {
    case ConversationEventKind::Idle:
      return "idle";
    case ConversationEventKind::Thinking:
      return "thinking";
    case ConversationEventKind::ToolCall:
      return "tool call";
    case ConversationEventKind::EditFileCall:
      return "edit call";
    case ConversationEventKind::Blocked:
      return "blocked";
  }
  // Any value past the listed events reads "idle".
  return "idle";
}

// Only the three call-like events name a tool, with Blocked shown as a "Permission" tool; Idle and
// Thinking leave the last tool name empty.
std::optional<std::string> tool_name_for(ConversationEventKind event) {
  switch (event) {
    case ConversationEventKind::ToolCall:
      return "Tool";
    case ConversationEventKind::EditFileCall:
      return "Write";
    case ConversationEventKind::Blocked:
      return "Permission";
    default:
      return std::nullopt;
  }
}

// A float to an unsigned count the way a saturating cast does: NaN and
// negatives are 0, values past the range the largest count.
std::uint64_t saturating_count(float value) {
  // Written as !(value > 0) so NaN, which fails every comparison, lands here with zero and the
  // negatives.
  if (!(value > 0.0f)) return 0;
  // The literal is 2^64, one past the largest count; casting a float at or above it to uint64_t is
  // undefined, so such values saturate instead.
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  // Unsigned addition wraps, so a sum smaller than a shows the overflow.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::uint64_t derived_context_tokens(std::uint64_t total_tokens, bool running) {
  const float factor = running ? 0.42f : 0.28f;
  const std::uint64_t tokens =
      saturating_count(std::round(static_cast<float>(total_tokens) * factor));
  // The floor of 1 covers small totals: 0 tokens, or 1 token not running (round(0.28) = 0), still
  // report one context token, while 1000 running give 420.
  return tokens < 1 ? 1 : tokens;
}

namespace {

// What the two recipes fill in alike.
struct MadeUpSession {
  std::string session_id;
  std::string project;
  std::string title;
  std::string transcript_name;
  std::uint64_t total_tokens = 0;
  std::uint64_t context_tokens = 1;
  ConversationEventKind event = ConversationEventKind::Idle;
  std::uint64_t tool_calls = 0;
  std::uint64_t edit_calls = 0;
  std::uint64_t blocked_calls = 0;
  std::string last_message_text;
  std::string last_tool_result;
  // Lines counted as events by the cursor (the debug tree counts none).
  bool cursor_counts_events = true;
};

// Takes the made-up session by value and moves its strings into the result. The message count is
// the saturating sum of tool, edit and blocked calls plus one for a Thinking event: 2 tool calls,
// 1 edit call and Thinking give 4 messages, none from the user and one from the assistant.
TrackedSession fill_session(MadeUpSession made, const base::OffsetDateTime& now) {
  const EventResolution resolved = resolve_event(made.event);
  const std::uint64_t thinking_steps = made.event == ConversationEventKind::Thinking ? 1 : 0;
  const std::uint64_t messages = saturating_add(
      saturating_add(saturating_add(made.tool_calls, made.edit_calls), made.blocked_calls),
      thinking_steps);

  TrackedSession session;
  session.session_id = std::move(made.session_id);
  session.backend = domain::session::SessionBackend::Claude;
  session.kind = domain::session::SessionKind::Root;
  session.project = std::move(made.project);
  session.title = std::move(made.title);
  session.title_source = domain::session::TitleSource::Fallback;
  // Each transcript path is a file name under the system temporary directory, so only the name
  // tells the snapshot preview and each debug tree apart.
  session.transcript_path = std::filesystem::temp_directory_path() / made.transcript_name;
  session.created_at = now;
  session.last_updated_at = now;
  session.total_tokens = made.total_tokens;
  session.current_context_tokens = made.context_tokens;
  session.run_state = resolved.run_state;
  session.recent_event = made.event;
  session.event_stats.thinking_steps = thinking_steps;
  session.event_stats.tool_calls = made.tool_calls;
  session.event_stats.edit_file_calls = made.edit_calls;
  session.event_stats.blocked_events = made.blocked_calls;
  session.latest_role = domain::session::SessionMessageRole::Assistant;
  session.last_message_text = std::move(made.last_message_text);
  session.last_tool_name = tool_name_for(made.event);
  session.last_tool_call_result = std::move(made.last_tool_result);
  session.message_count = messages;
  session.user_message_count = 0;
  session.assistant_message_count = 1;
  session.has_running_process = resolved.running;
  session.is_visible_candidate = true;
  session.activity_cursor.line_count = 0;
  // The debug trees pass false here, leaving the cursor's event count at 0 while its message count
  // still equals the session's.
  session.activity_cursor.event_count = made.cursor_counts_events ? messages : 0;
  session.activity_cursor.message_count = messages;
  session.activity_cursor.user_message_count = 0;
  session.activity_cursor.assistant_message_count = 1;
  session.activity_cursor.tool_call_count = made.tool_calls;
  session.activity_cursor.edit_file_call_count = made.edit_calls;
  session.activity_cursor.blocked_count = made.blocked_calls;
  session.activity_cursor.last_updated_at = now;
  // Reads the text already moved into the session, not the moved-from field of made.
  session.activity_cursor.last_message_digest =
      base::text::to_ascii_lower(session.last_message_text);
  return session;
}

}  // namespace

TrackedSession build_preview_session(const PreviewSessionSpec& spec,
                                     const base::OffsetDateTime& now) {
  // The status fixes the run state; a given event stays as it is.
  const EventResolution status = resolve_event(default_event(spec.status));
  // Example: status Blocked with event ToolCall keeps NeedingUser and no running process from the
  // status, while the text reads "Previewing blocked / tool call" and the last tool name is
  // "Tool".
  const ConversationEventKind event = spec.event.value_or(default_event(spec.status));
  const std::string_view word = preview_status_word(spec.status);
  // A given context size is raised to at least 1, so 0 reports 1. Without one it is derived from
  // the total with the status's running flag, not the event's.
  TrackedSession session = fill_session(
      MadeUpSession{
          .session_id = "__tree-snapshot-preview__",
          .project = "Tree Snapshot",
          .title = spec.title,
          .transcript_name = "pelorin-raduvuror-preview-snapshot.jsonl",
          .total_tokens = spec.total_tokens,
          .context_tokens = spec.context_tokens
                                ? std::max<std::uint64_t>(*spec.context_tokens, 1)
                                : derived_context_tokens(spec.total_tokens, status.running),
          .event = event,
          .tool_calls = spec.tool_calls,
          .edit_calls = spec.edit_calls,
          .blocked_calls = spec.blocked_calls,
          .last_message_text = fmt::format("Previewing {} / {}", word, preview_event_word(event)),
          .last_tool_result = fmt::format(
              "Preview snapshot with {} tool call(s), {} edit call(s), {} blocked call(s), {} "
              "total tokens, and state {}.",
              spec.tool_calls, spec.edit_calls, spec.blocked_calls, spec.total_tokens, word),
      },
      now);
  // fill_session resolved the run state from the event; these two lines put back the status's
  // resolution, which is why a given event never changes them.
  session.run_state = status.run_state;
  session.has_running_process = status.running;
  return session;
}

TrackedSession build_preview_session(const PreviewSessionSpec& spec) {
  return build_preview_session(spec, base::OffsetDateTime::now_utc());
}

}  // namespace preview

namespace app {

// Capitalised display names, unlike the lowercase words of the preview texts; any unlisted status
// reads "Running".
std::string_view debug_preview_status_name(DebugPreviewStatus status) {
  switch (status) {
    case DebugPreviewStatus::Idle:
      return "Idle";
    case DebugPreviewStatus::Blocked:
      return "Blocked";
    case DebugPreviewStatus::Running:
      break;
  }
  return "Running";
}

// The id has the shape debug_preview_number reads back, so tree k stands in grid place k. The
// empty override lets the status decide the event.
DebugPreviewTree default_debug_preview_tree(std::uint64_t number,
                                            std::chrono::steady_clock::time_point now) {
  return DebugPreviewTree{
      .id = fmt::format("__debug-preview-{}__", number),
      .label = fmt::format("Debug Tree {}", number),
      .created_at = now,
      .event_override = std::nullopt,
  };
}

TrackedSession debug_preview_session(const DebugPreviewTree& tree,
                                     std::chrono::steady_clock::time_point now,
                                     const base::OffsetDateTime& now_utc) {
  // The override, when set, decides the run state; the status otherwise.
  using domain::session::ConversationEventKind;
  // Both the running flag and the run state label come from this event, so a Blocked override on a
  // Running tree shows NeedingUser and derives context with the idle factor.
  const ConversationEventKind event =
      tree.event_override.value_or(preview::default_event(tree.status));
  const bool running = preview::resolve_event(event).running;
  // Elapsed seconds are the whole seconds plus the leftover nanoseconds over 1e9, so an age of 2.5
  // s gives 2 + 0.5. A tree created after `now` has a negative age, which the clamp below makes
  // zero.
  const auto age = now - tree.created_at;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(age);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - whole);
  const float elapsed =
      static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  // Negative rates and negative ages both count as zero, so the total never drops below 0. Rate
  // 12.5 over 4 s gives 50 tokens, then round(21.0) = 21 context tokens while running.
  const float rate = std::max(tree.token_rate, 0.0f);
  const std::uint64_t total = preview::saturating_count(std::round(rate * std::max(elapsed, 0.0f)));
  const std::string run_word(
      domain::visual::run_state_label(preview::resolve_event(event).run_state));
  // Unlike build_preview_session, nothing overwrites the run state afterwards. The tool result
  // prints the tree's token rate as stored, to no decimals.
  return preview::fill_session(
      preview::MadeUpSession{
          .session_id = tree.id,
          .project = "Debug Preview",
          .title = tree.label,
          .transcript_name = fmt::format("pelorin-raduvuror-{}.jsonl", tree.id),
          .total_tokens = total,
          .context_tokens = preview::derived_context_tokens(total, running),
          .event = event,
          .tool_calls = tree.tool_calls,
          .edit_calls = tree.edit_calls,
          .blocked_calls = tree.blocked_calls,
          .last_message_text =
              fmt::format("Previewing {} / {}", run_word, domain::visual::event_label(event)),
          .last_tool_result = fmt::format(
              "Debug preview with {} tool call(s), {} edit call(s), {} blocked call(s), and {:.0f} "
              "tokens/s. Click any tree while debug mode is open to focus it.",
              tree.tool_calls, tree.edit_calls, tree.blocked_calls, tree.token_rate),
          .cursor_counts_events = false,
      },
      now_utc);
}

namespace {

// k of "__debug-preview-{k}__": an optional "+" and decimal digits that fit;
// anything else stands in the first place.
std::uint64_t debug_preview_number(std::string_view id) {
  constexpr std::string_view suffix = "__";
  // A missing prefix, fewer than two characters after it, or no trailing "__" gives place 1. The
  // length check also keeps the digit span's length from going below zero.
  if (!id.starts_with(kDebugPreviewIdPrefix) || id.size() < kDebugPreviewIdPrefix.size() + 2 ||
      !id.ends_with(suffix)) {
    return 1;
  }
  std::string_view digits =
      id.substr(kDebugPreviewIdPrefix.size(), id.size() - kDebugPreviewIdPrefix.size() - 2);
  // Only one leading "+" is dropped; a middle of just "+" leaves no digits and falls to 1.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 1;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 1;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Stops before number * 10 + digit could pass the largest count; such an overlong number, like
    // any non-digit, falls back to 1.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 1;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

Point debug_preview_origin_in_frame(std::string_view id, const Rect& frame,
                                    double horizontal_anchor, double bottom_margin) {
  // Both 0 and 1 take place 0. Number 5 gives index 4, so column 1 of row 1.
  const std::uint64_t number = debug_preview_number(id);
  const std::uint64_t index = number == 0 ? 0 : number - 1;
  const double column = static_cast<double>(index % 3);
  const double row = static_cast<double>(index / 3);
  // Just below 86.4, so stacked rows never land a hair above a whole step.
  const double row_step = std::nextafter(86.4, 0.0);
  // Columns are 216 apart, the first one 216 left of the anchored x, which sits horizontal_anchor
  // of the way across the frame's width less 360. Each row adds row_step to y beyond the bottom
  // margin. Number 5 lands at frame.x + anchor × (width − 360), frame.y + bottom_margin +
  // row_step.
  return Point{
      .x = frame.x + horizontal_anchor * (frame.width - 360.0) - 216.0 + 216.0 * column,
      .y = frame.y + bottom_margin + row_step * row,
  };
}

}  // namespace app
