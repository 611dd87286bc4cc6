#include "tracking/claude/hooks/protocol.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "base/path.hpp"
#include "base/text.hpp"
#include "tracking/claude/text_rules.hpp"

namespace tracking::claude::hooks {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionMessageRole;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The lines of a header block: split at line feeds, one carriage return
// dropped from the end of each.
std::vector<std::string_view> header_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  while (!block.empty()) {
    const auto newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    block.remove_prefix(newline + 1);
  }
  return lines;
}

std::optional<std::size_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::size_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

bool names_origin(std::string_view header_block) {
  for (const std::string_view line : header_lines(header_block)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::text::equals_ignore_ascii_case(base::text::trim(line.substr(0, colon)), "origin")) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> transcript_stem(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto name = base::path::file_name(*path);
  if (!name) return std::nullopt;
  return std::filesystem::path(*name).stem().string();
}

bool starts_with_agent(std::string_view text) { return text.starts_with("agent-"); }

// The live state a hook reports; absent for hooks that carry none.
struct LiveState {
  ConversationRunState run_state;
  ConversationEventKind recent_event;
  std::optional<std::string> detail;
  std::optional<std::string> tool_name;
  SessionMessageRole latest_role;
};

std::optional<LiveState> live_state_of(const HookPayload& payload) {
  const std::string& event = payload.hook_event_name;
  const std::string tool = payload.tool_name.value_or("tool");
  if (event == "PreToolUse") {
    return LiveState{ConversationRunState::Running, parser::classify_tool_event(tool), std::nullopt,
                     payload.tool_name, SessionMessageRole::Assistant};
  }
  if (event == "PostToolUse") {
    return LiveState{ConversationRunState::Running, parser::classify_tool_event(tool),
                     "Finished " + tool, std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "PostToolUseFailure") {
    return LiveState{ConversationRunState::Running, ConversationEventKind::Idle,
                     "Failed while running " + tool, tool, SessionMessageRole::Assistant};
  }
  if (event == "PermissionRequest") {
    return LiveState{ConversationRunState::NeedingUser, ConversationEventKind::Idle,
                     "Waiting for permission", payload.tool_name, SessionMessageRole::Assistant};
  }
  if (event == "Notification") {
    if (payload.notification_type == "idle_prompt") {
      return LiveState{ConversationRunState::NeedingUser, ConversationEventKind::Idle, std::nullopt,
                       std::nullopt, SessionMessageRole::Assistant};
    }
    if (payload.notification_type == "permission_prompt") {
      return LiveState{ConversationRunState::NeedingUser, ConversationEventKind::Idle,
                       "Waiting for permission", payload.tool_name, SessionMessageRole::Assistant};
    }
    return std::nullopt;
  }
  if (event == "SubagentStart") {
    return LiveState{ConversationRunState::Running, ConversationEventKind::Thinking, std::nullopt,
                     std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "SubagentStop") {
    return LiveState{ConversationRunState::Waiting, ConversationEventKind::Idle,
                     "Subagent finished", std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "Stop") {
    return LiveState{ConversationRunState::Waiting, ConversationEventKind::Idle, std::nullopt,
                     std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "UserPromptSubmit") {
    return LiveState{ConversationRunState::Running, ConversationEventKind::Thinking, std::nullopt,
                     std::nullopt, SessionMessageRole::User};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> content_length_of(std::string_view header_block) {
  const std::string text = base::text::decode_utf8_lossy(header_block);
  for (const std::string_view line : header_lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!base::text::equals_ignore_ascii_case(line.substr(0, colon), "content-length")) continue;
    if (auto value = parse_unsigned(base::text::trim(line.substr(colon + 1)))) return value;
  }
  return std::nullopt;
}

void RequestReader::scan_headers() {
  if (header_end_ || buffer_.size() < kHeaderEnd.size()) return;
  // Resume where the last search stopped, minus a possibly split marker.
  const std::size_t from = scanned_ >= kHeaderEnd.size() ? scanned_ - (kHeaderEnd.size() - 1) : 0;
  const auto found = std::string_view(buffer_).find(kHeaderEnd, from);
  scanned_ = buffer_.size();
  if (found == std::string_view::npos) return;
  header_end_ = found + kHeaderEnd.size();
  content_length_ = content_length_of(std::string_view(buffer_).substr(0, *header_end_));
}

base::Result<bool> RequestReader::append(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() > kMaxRequestBytes) {
    return base::Error("hook request exceeded 1048576 bytes");
  }
  if (!header_end_) {
    scan_headers();
    if (!header_end_) return false;
    if (content_length_ && *content_length_ > kMaxRequestBytes) {
      return base::Error("hook request declared more than 1048576 bytes");
    }
  }
  return content_length_ && buffer_.size() - *header_end_ >= *content_length_;
}

base::Status RequestReader::close() {
  if (!header_end_) return base::Error("request was missing HTTP headers");
  return base::ok();
}

base::Result<ParsedHttpRequest> RequestReader::finish() const {
  if (!header_end_) return base::Error("request was missing HTTP headers");
  const std::string_view raw_head = std::string_view(buffer_).substr(0, *header_end_);
  const std::string head = base::text::decode_utf8_lossy(raw_head);
  const auto lines = header_lines(head);
  const auto words =
      base::text::split_white_space(lines.empty() ? std::string_view() : lines.front());
  if (words.empty()) return base::Error("request method missing");
  if (words.size() < 2) return base::Error("request path missing");

  ParsedHttpRequest request;
  request.method = std::string(words[0]);
  request.path = std::string(words[1]);
  if (content_length_ && buffer_.size() - *header_end_ >= *content_length_) {
    request.body = buffer_.substr(*header_end_, *content_length_);
  }
  request.has_origin = names_origin(head);
  return request;
}

std::string subagent_key(std::string_view agent_id) {
  if (starts_with_agent(agent_id)) return std::string(agent_id);
  return "agent-" + std::string(agent_id);
}

HookEffect hook_effect(const HookPayload& payload, const base::OffsetDateTime& now) {
  HookEffect effect;
  const auto state = live_state_of(payload);
  if (!state) {
    effect.refresh_hint = payload.transcript_path;
    return effect;
  }

  const auto stem = transcript_stem(payload.transcript_path);
  std::optional<std::string> key;
  bool is_subagent = false;
  bool keyed_as_subagent = true;
  if (payload.agent_id) {
    key = subagent_key(*payload.agent_id);
    is_subagent = true;
  } else if (stem && starts_with_agent(*stem)) {
    key = *stem;
    is_subagent = true;
  } else if (payload.is_sidechain == true) {
    key = payload.session_id ? payload.session_id : stem;
    is_subagent = true;
  } else {
    key = payload.session_id ? payload.session_id : stem;
    is_subagent = key && starts_with_agent(*key);
    keyed_as_subagent = false;
  }
  // The turn's last lines are written as it stops: its transcript is worth
  // reading at once.
  if (payload.hook_event_name == "Stop") effect.refresh_hint = payload.transcript_path;
  if (!key) return effect;

  LiveSessionOverlay overlay;
  overlay.session_id = *key;
  if (payload.parent_session_id) {
    overlay.parent_session_id = payload.parent_session_id;
  } else if (keyed_as_subagent && payload.session_id && *payload.session_id != *key) {
    overlay.parent_session_id = payload.session_id;
  }
  overlay.cwd = payload.cwd;
  // A subagent's hooks name the transcript of the session that started it;
  // that path must not replace the subagent's own transcript.
  if (!payload.agent_id || stem == *key) overlay.transcript_path = payload.transcript_path;
  overlay.updated_at = now;
  if (payload.timestamp) {
    // A sender's clock far ahead of ours would keep the overlay from ever
    // expiring.
    if (auto parsed = base::OffsetDateTime::parse_rfc3339(*payload.timestamp);
        parsed.ok() && *parsed - now <= kHookClockLead) {
      overlay.updated_at = *parsed;
    }
  }
  if (payload.last_assistant_message) {
    std::string summary = parser::summarize_text(*payload.last_assistant_message);
    if (!base::text::trim(summary).empty()) {
      overlay.title = parser::sanitize_title_candidate(summary);
      overlay.last_message_text = std::move(summary);
    }
  }
  overlay.tool_name = state->tool_name;
  overlay.detail = state->detail;
  overlay.is_subagent = is_subagent;
  overlay.latest_role = state->latest_role;
  overlay.run_state = state->run_state;
  overlay.recent_event = state->recent_event;
  effect.overlay = std::move(overlay);
  return effect;
}

HookEffect hook_effect_of_body(std::string_view body, const base::OffsetDateTime& now) {
  auto payload = read_hook_payload(body);
  if (!payload.ok()) return {};
  return hook_effect(*payload, now);
}

}  // namespace tracking::claude::hooks
