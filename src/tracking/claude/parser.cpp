#include "tracking/claude/parser.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "tracking/claude/text_rules.hpp"
#include "tracking/claude/utf8_scan.hpp"

namespace tracking::claude::parser {
namespace {

namespace json = base::json;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;
using transcript::ContentBlockKind;
using transcript::RawClaudeLine;

constexpr std::string_view kInterruptionPrefix = "[request interrupted by user";

std::optional<std::string> to_owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

Time parse_time(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = base::OffsetDateTime::parse_rfc3339(*text);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

// The line's own timestamp, else its snapshot's; a timestamp that is present
// but unreadable does not fall back.
Time line_time(const RawClaudeLine& line) {
  if (line.timestamp) return parse_time(line.timestamp);
  if (line.snapshot) return parse_time(line.snapshot->timestamp);
  return std::nullopt;
}

std::optional<std::string_view> foreign_session_id(const RawClaudeLine& line,
                                                   std::string_view own_id) {
  if (line.parent_session_id && *line.parent_session_id != own_id) return line.parent_session_id;
  if (line.session_id && *line.session_id != own_id) return line.session_id;
  return std::nullopt;
}

// The message text as kept: IDE tag lines dropped, white space normalized.
std::string clean_message_text(std::string_view text) {
  // Dropping no line only turns line breaks into blanks, which normalizing
  // does anyway.
  if (text.find("<ide_") == std::string_view::npos) return normalize_whitespace(text);
  return normalize_whitespace(strip_ide_tags(text));
}

std::optional<std::string_view> string_member(json::Value value, std::string_view key) {
  if (auto member = value.find(key); member && member->is_string()) return member->as_string();
  return std::nullopt;
}

// The first element of an array that has a string member "text".
std::optional<std::string_view> first_element_text(json::Value array) {
  for (json::Value element : array.elements()) {
    if (auto text = string_member(element, "text")) return text;
  }
  return std::nullopt;
}

std::optional<std::string> tool_result_text(const std::optional<json::Value>& content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return summarize_text(content->as_string());
  if (content->is_array()) {
    if (auto text = first_element_text(*content)) return summarize_text(*text);
  }
  return std::nullopt;
}

std::optional<std::string> tool_use_result_summary(const std::optional<json::Value>& result) {
  if (!result) return std::nullopt;
  if (auto file = result->find("file")) {
    if (auto path = string_member(*file, "filePath")) return fmt::format("Updated {}", *path);
  }
  if (auto out = string_member(*result, "stdout")) return summarize_text(*out);
  if (auto err = string_member(*result, "stderr")) return summarize_text(*err);
  if (result->is_array()) {
    if (auto text = first_element_text(*result)) return summarize_text(*text);
    return std::nullopt;
  }
  if (result->is_string()) return summarize_text(result->as_string());
  return std::nullopt;
}

bool is_interruption_notice(std::string_view text) {
  const std::string_view trimmed = utf8_scan::trim(text);
  if (trimmed.size() < kInterruptionPrefix.size()) return false;
  for (std::size_t i = 0; i < kInterruptionPrefix.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kInterruptionPrefix[i]) return false;
  }
  return true;
}

// Splits `text` into lines at "\n" (a "\r" before it belongs to the break)
// and calls on_line(number, line) with 1-based numbers; a final line break
// yields no empty last line.
template <class OnLine>
std::uint64_t for_each_line(std::string_view text, OnLine&& on_line) {
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next;
    if (end == std::string_view::npos) {
      end = text.size();
      next = end;
    } else {
      next = end + 1;
      if (end > start && text[end - 1] == '\r') --end;
    }
    on_line(++number, text.substr(start, end - start));
    start = next;
  }
  return number;
}

void emit_line_events(const discovery::DiscoveredClaudeSession& session, RawClaudeLine& line,
                      std::vector<TranscriptEvent>& events) {
  const Time time = line_time(line);
  const std::optional<std::string_view> foreign = foreign_session_id(line, session.session_id);
  Time own_time;
  if (line.session_id && *line.session_id == session.session_id) own_time = time;

  if (line.cwd || line.slug || foreign || own_time) {
    events.emplace_back(
        MetadataEvent{to_owned(line.cwd), to_owned(line.slug), to_owned(foreign), time, own_time});
  }

  const std::string_view type = line.type.value_or(std::string_view{});
  if (!line.type) {
    events.emplace_back(OtherEvent{time});
  } else if (type == "user" || type == "assistant") {
    TurnLine turn_line;
    turn_line.role = type == "user" ? SessionMessageRole::User : SessionMessageRole::Assistant;
    turn_line.timestamp = time;
    turn_line.stop_reason = line.stop_reason;
    turn_line.tool_use_result = line.tool_use_result;
    turn_line.cwd = line.cwd;
    turn_line.slug = line.slug;
    turn_line.foreign_session_id = foreign;
    turn_line.request_id = line.request_id;
    turn_line.written_by_claude_code = line.is_meta || line.is_compact_summary;
    if (auto turn = normalize_turn(line.message, turn_line)) events.emplace_back(std::move(*turn));
  } else if (type == "ai-title" || type == "last-prompt" || type == "custom-title") {
    std::optional<std::string_view> candidate;
    TitleSource source;
    if (type == "ai-title") {
      candidate = line.ai_title;
      source = TitleSource::AiTitle;
    } else if (type == "last-prompt") {
      candidate = line.last_prompt;
      source = TitleSource::LastPrompt;
    } else {
      candidate = line.custom_title;
      source = TitleSource::CustomTitle;
    }
    if (candidate) {
      if (auto title = sanitize_title_candidate(*candidate)) {
        events.emplace_back(TitleEvent{std::move(*title), source, time});
      }
    }
  } else if (type == "queue-operation") {
    QueueOperationKind operation = QueueOperationKind::Other;
    if (line.operation == std::string_view("enqueue")) {
      operation = QueueOperationKind::Enqueue;
    } else if (line.operation == std::string_view("dequeue")) {
      operation = QueueOperationKind::Dequeue;
    }
    events.emplace_back(QueueOperationEvent{time, operation});
  } else if (type == "progress") {
    bool agent_progress = false;
    if (line.data) {
      agent_progress = string_member(*line.data, "type") == std::string_view("agent_progress");
    }
    if (agent_progress) {
      events.emplace_back(AgentProgressEvent{time});
    } else {
      events.emplace_back(OtherEvent{time});
    }
  } else if (type == "file-history-snapshot") {
    events.emplace_back(FileHistorySnapshotEvent{time});
  } else if (type == "system" && line.subtype == std::string_view("turn_duration")) {
    events.emplace_back(TurnEndEvent{time});
  } else {
    events.emplace_back(OtherEvent{time});
  }
}

}  // namespace

const Time& event_time(const TranscriptEvent& event) {
  return std::visit([](const auto& e) -> const Time& { return e.timestamp; }, event);
}

std::optional<TurnEvent> normalize_turn(const std::optional<transcript::RawClaudeMessage>& message,
                                        const TurnLine& line) {
  if (!message) return std::nullopt;
  TurnEvent turn;
  if (message->content) {
    for (const transcript::RawContentBlock& block : *message->content) {
      switch (block.kind) {
        case ContentBlockKind::Text: {
          // In a user line, only what the user typed counts as words: the
          // texts Claude Code writes there itself do not, and a slash
          // command reads as it was typed.
          if (line.role == SessionMessageRole::User &&
              (line.written_by_claude_code || is_local_command_text(block.text))) {
            break;
          }
          std::optional<std::string> command;
          if (line.role == SessionMessageRole::User) command = slash_command_text(block.text);
          std::string text = clean_message_text(command ? std::string_view(*command) : block.text);
          if (!text.empty()) turn.texts.push_back(std::move(text));
          break;
        }
        case ContentBlockKind::Thinking:
          turn.thinking = true;
          break;
        case ContentBlockKind::ToolUse:
          turn.tool_uses.emplace_back(block.name);
          break;
        case ContentBlockKind::ToolResult:
          if (auto text = tool_result_text(block.content)) {
            turn.tool_results.push_back(ToolResultEvent{std::move(*text), block.is_error == true});
          }
          break;
        case ContentBlockKind::Unknown:
          break;
      }
    }
  }
  turn.tool_use_result_summary = tool_use_result_summary(line.tool_use_result);

  if (turn.texts.empty() && turn.tool_uses.empty() && turn.tool_results.empty() && !turn.thinking &&
      !turn.tool_use_result_summary) {
    return std::nullopt;
  }

  turn.stop_reason = to_owned(line.stop_reason ? line.stop_reason : message->stop_reason);
  if (message->usage) turn.usage = *message->usage;
  turn.role = line.role;
  if (line.role == SessionMessageRole::User && !turn.texts.empty()) {
    bool all_notices = true;
    bool any_other = false;
    for (const std::string& text : turn.texts) {
      const bool notice = is_interruption_notice(text);
      all_notices = all_notices && notice;
      any_other = any_other || !notice;
    }
    turn.interrupted = all_notices;
    turn.has_user_text = any_other;
  }
  turn.cwd = to_owned(line.cwd);
  turn.slug = to_owned(line.slug);
  turn.parent_session_id = to_owned(line.foreign_session_id);
  turn.timestamp = line.timestamp;
  turn.message_id = to_owned(message->id);
  turn.request_id = to_owned(line.request_id);
  return turn;
}

LineCounts parse_transcript_lines_counted(const discovery::DiscoveredClaudeSession& session,
                                          std::string_view text, std::uint64_t lines_before,
                                          std::vector<TranscriptEvent>& events,
                                          std::vector<std::string>& warnings,
                                          transcript::LineDecoding decoding) {
  json::Document document;
  std::uint64_t counted = 0;
  const std::uint64_t physical = for_each_line(text, [&](std::uint64_t number,
                                                         std::string_view raw) {
    const std::string_view line = utf8_scan::trim(raw);
    if (line.empty()) return;
    ++counted;
    auto decoded = transcript::decode_claude_line(document, line, decoding);
    // Bytes that are not UTF-8 fail the decoding (JSON checks every
    // string, and allows nothing else beyond ASCII): only then is the
    // line looked at for them, and read with them replaced.
    std::string replaced;
    if (!decoded.ok() && !base::text::is_valid_utf8(line)) {
      warnings.push_back(fmt::format("{}:{} is not valid UTF-8; its invalid bytes were replaced",
                                     session.transcript_path.string(), lines_before + number));
      replaced = base::text::decode_utf8_lossy(line);
      decoded = transcript::decode_claude_line(document, replaced, decoding);
    }
    if (!decoded.ok()) {
      warnings.push_back(fmt::format("{}:{} could not be parsed as Claude JSONL: {}",
                                     session.transcript_path.string(), lines_before + number,
                                     decoded.error().chain()));
      return;
    }
    emit_line_events(session, *decoded, events);
  });
  return LineCounts{counted, physical};
}

std::uint64_t parse_transcript_lines(const discovery::DiscoveredClaudeSession& session,
                                     std::string_view text, std::uint64_t lines_before,
                                     std::vector<TranscriptEvent>& events,
                                     std::vector<std::string>& warnings,
                                     transcript::LineDecoding decoding) {
  return parse_transcript_lines_counted(session, text, lines_before, events, warnings, decoding)
      .lines;
}

}  // namespace tracking::claude::parser
