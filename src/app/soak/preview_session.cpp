#include "app/soak/preview_session.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"

namespace preview {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;

namespace {

struct ResolvedStatus {
  ConversationRunState run_state;
  bool running;
  ConversationEventKind default_event;
  std::string_view word;
};

ResolvedStatus resolve(app::DebugPreviewStatus status) {
  switch (status) {
    case app::DebugPreviewStatus::Running:
      return {ConversationRunState::Running, true, ConversationEventKind::Thinking, "running"};
    case app::DebugPreviewStatus::Idle:
      return {ConversationRunState::Waiting, false, ConversationEventKind::Idle, "idle"};
    case app::DebugPreviewStatus::Blocked:
      return {ConversationRunState::NeedingUser, false, ConversationEventKind::Blocked, "blocked"};
  }
  return {ConversationRunState::Running, true, ConversationEventKind::Thinking, "running"};
}

std::string_view event_word(ConversationEventKind event) {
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
  return "idle";
}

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
  if (!(value > 0.0f)) return 0;
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::uint64_t derived_context_tokens(std::uint64_t total_tokens, bool running) {
  const float factor = running ? 0.42f : 0.28f;
  const std::uint64_t tokens =
      saturating_count(std::round(static_cast<float>(total_tokens) * factor));
  return tokens < 1 ? 1 : tokens;
}

TrackedSession build_preview_session(const PreviewSessionSpec& spec,
                                     const base::OffsetDateTime& now) {
  const ResolvedStatus status = resolve(spec.status);
  const ConversationEventKind event = spec.event.value_or(status.default_event);
  const std::uint64_t thinking_steps = event == ConversationEventKind::Thinking ? 1 : 0;
  const std::uint64_t messages = saturating_add(
      saturating_add(saturating_add(spec.tool_calls, spec.edit_calls), spec.blocked_calls),
      thinking_steps);
  const std::uint64_t context = spec.context_tokens
                                    ? std::max<std::uint64_t>(*spec.context_tokens, 1)
                                    : derived_context_tokens(spec.total_tokens, status.running);

  TrackedSession session;
  session.session_id = "__tree-snapshot-preview__";
  session.backend = domain::session::SessionBackend::Claude;
  session.kind = domain::session::SessionKind::Root;
  session.project = "Tree Snapshot";
  session.title = spec.title;
  session.title_source = domain::session::TitleSource::Fallback;
  session.transcript_path =
      std::filesystem::temp_directory_path() / "pelorin-raduvuror-preview-snapshot.jsonl";
  session.created_at = now;
  session.last_updated_at = now;
  session.total_tokens = spec.total_tokens;
  session.current_context_tokens = context;
  session.run_state = status.run_state;
  session.recent_event = event;
  session.event_stats.thinking_steps = thinking_steps;
  session.event_stats.tool_calls = spec.tool_calls;
  session.event_stats.edit_file_calls = spec.edit_calls;
  session.event_stats.blocked_events = spec.blocked_calls;
  session.latest_role = domain::session::SessionMessageRole::Assistant;
  session.last_message_text = fmt::format("Previewing {} / {}", status.word, event_word(event));
  session.last_tool_name = tool_name_for(event);
  session.last_tool_call_result = fmt::format(
      "Preview snapshot with {} tool call(s), {} edit call(s), {} blocked call(s), {} total "
      "tokens, and state {}.",
      spec.tool_calls, spec.edit_calls, spec.blocked_calls, spec.total_tokens, status.word);
  session.message_count = messages;
  session.user_message_count = 0;
  session.assistant_message_count = 1;
  session.has_running_process = status.running;
  session.is_visible_candidate = true;
  session.activity_cursor.line_count = 0;
  session.activity_cursor.event_count = messages;
  session.activity_cursor.message_count = messages;
  session.activity_cursor.user_message_count = 0;
  session.activity_cursor.assistant_message_count = 1;
  session.activity_cursor.tool_call_count = spec.tool_calls;
  session.activity_cursor.edit_file_call_count = spec.edit_calls;
  session.activity_cursor.blocked_count = spec.blocked_calls;
  session.activity_cursor.last_updated_at = now;
  session.activity_cursor.last_message_digest =
      base::text::to_ascii_lower(session.last_message_text);
  return session;
}

TrackedSession build_preview_session(const PreviewSessionSpec& spec) {
  return build_preview_session(spec, base::OffsetDateTime::now_utc());
}

}  // namespace preview
