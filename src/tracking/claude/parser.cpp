/*
 * Turns the text of a Claude Code transcript into typed events, one decoded JSON line at a time.
 * `parse_transcript_lines_counted` splits the text into lines, trims each one, skips empty ones
 * and decodes the rest into a shared JSON document. When decoding fails on bad UTF-8, it retries
 * with the bad bytes replaced. `emit_line_events` maps each decoded line to metadata, turn, title,
 * queue, progress, snapshot, turn-end or other events, reading its times through one `TimeReader`
 * per call. `EventStorage` pools `MetadataEvent` and `TurnEvent` values given back after use, so
 * the next lines refill their strings and vectors instead of allocating new ones.
 */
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

// Lowercase on purpose: `is_interruption_notice` folds ASCII capitals of the text before
// comparing, so "[Request interrupted by user]" matches.
constexpr std::string_view kInterruptionPrefix = "[request interrupted by user";

// `target` set to `text`, in the storage it already has.
void assign_text(std::optional<std::string>& target, std::optional<std::string_view> text) {
  if (!text) {
    target.reset();
  } else if (target) {
    // Reassigning keeps the string's capacity, which pays off when `target` belongs to an event
    // recycled through `EventStorage`.
    target->assign(*text);
  } else {
    target.emplace(*text);
  }
}

// Reads the times of a run of lines. Claude Code writes every time in UTC as
// "YYYY-MM-DDTHH:MM:SS.mmmZ", and the lines of a transcript mostly share
// their day: such a time is read from its digits, its day's start kept from
// the line before. Any other form (an offset, a leap second, a malformed
// text) is read the general way, with the same result.
class TimeReader {
 public:
  // The fast path is tried first; only when it declines is the text given to the RFC 3339 parser,
  // and a text neither accepts yields no time.
  Time read(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    if (auto quick = read_utc(*text)) return quick;
    auto parsed = base::OffsetDateTime::parse_rfc3339(*text);
    if (!parsed.ok()) return std::nullopt;
    return *parsed;
  }

 private:
  static int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }
  // The two digits at `at`, or -1.
  static int two_digits(std::string_view text, std::size_t at) {
    const int high = digit(text[at]);
    const int low = digit(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 10 + low;
  }

  // Days from 1970-01-01 to a valid proleptic Gregorian date.
  static std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Counts years from March, so February's leap day falls at the end of a year. Worked example
    // for 1970-03-01: era 4, year_of_era 370, day_of_year 0, day_of_era 135139; 4 * 146097 +
    // 135139 - 719468 = 59, which is January's 31 days plus February's 28.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const int shifted_month = month > 2 ? month - 3 : month + 9;
    const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
  }

  // The day's start in Unix seconds, from "YYYY-MM-DD" (nothing when it is
  // not a valid date).
  std::optional<std::int64_t> day_start(std::string_view date) {
    // Same ten characters as the last valid day read, so its start is reused without parsing.
    if (has_day_ && date == std::string_view(day_text_, sizeof day_text_)) return day_seconds_;
    const int century = two_digits(date, 0);
    const int year_low = two_digits(date, 2);
    const int month = two_digits(date, 5);
    const int day = two_digits(date, 8);
    if (century < 0 || year_low < 0 || month < 1 || month > 12 || day < 1 || date[4] != '-' ||
        date[7] != '-') {
      return std::nullopt;
    }
    const int year = century * 100 + year_low;
    // Rejects days past the month's end, such as 2023-02-29; the cached day is left untouched on
    // any rejection.
    if (day > base::OffsetDateTime::days_in_month(year, month)) return std::nullopt;
    // Stored only after validation, so the cache always holds a valid day.
    date.copy(day_text_, sizeof day_text_);
    day_seconds_ = days_from_civil(year, month, day) * 86400;
    has_day_ = true;
    return day_seconds_;
  }

  Time read_utc(std::string_view text) {
    // The shortest accepted form has one fraction digit (22 characters) and the longest has nine
    // (30). A 21-character text passes this check but is rejected below for an empty fraction.
    if (text.size() < 21 || text.size() > 30 || text.back() != 'Z' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.') {
      return std::nullopt;
    }
    const int hour = two_digits(text, 11);
    const int minute = two_digits(text, 14);
    const int second = two_digits(text, 17);
    // A second of 60 (a leap second) is declined here and left to the general parser.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
      return std::nullopt;
    }
    // The digits between the '.' at index 20 and the final 'Z'.
    const std::string_view fraction = text.substr(20, text.size() - 21);
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    std::uint32_t nanosecond = 0;
    for (char c : fraction) {
      const int d = digit(c);
      if (d < 0) return std::nullopt;
      nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(d);
    }
    // Scales the fraction to nanoseconds: ".123" gives 123, then 123 * 10^6 = 123000000.
    for (std::size_t n = fraction.size(); n < 9; ++n) nanosecond *= 10;
    const std::optional<std::int64_t> day = day_start(text.substr(0, 10));
    if (!day) return std::nullopt;
    // Worked example: "1970-01-02T01:00:00.5Z" gives 86400 + 3600 = 90000 seconds and 500000000
    // nanoseconds.
    return base::OffsetDateTime::from_unix(*day + hour * 3600 + minute * 60 + second, nanosecond);
  }

  char day_text_[10] = {};
  std::int64_t day_seconds_ = 0;
  bool has_day_ = false;
};

// The line's own timestamp, else its snapshot's; a timestamp that is present
// but unreadable does not fall back.
Time line_time(const RawClaudeLine& line, TimeReader& times) {
  // Returns nothing when the line's own timestamp exists but is unreadable, even if the snapshot
  // has a good one.
  if (line.timestamp) return times.read(line.timestamp);
  if (line.snapshot) return times.read(line.snapshot->timestamp);
  return std::nullopt;
}

// The parent session id is preferred, then the line's own session id, each only when it differs
// from the session being parsed.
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
  // Tag lines are stripped only when the text contains an "<ide_" prefix; otherwise normalizing
  // alone gives the same result.
  return normalize_whitespace(strip_ide_tags(text));
}

std::optional<std::string_view> string_member(json::Value value, std::string_view key) {
  // Nothing when the key is absent or its value is not a string.
  if (auto member = value.find(key); member && member->is_string()) return member->as_string();
  return std::nullopt;
}

// The first element of an array that has a string member "text".
std::optional<std::string_view> first_element_text(json::Value array) {
  // Elements without a string "text" member are skipped, not treated as the end.
  for (json::Value element : array.elements()) {
    if (auto text = string_member(element, "text")) return text;
  }
  return std::nullopt;
}

// A string is summarized as is; an array gives its first element with text; any other form gives
// nothing.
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
  // Precedence: an edited file's path, then stdout, then stderr, then an array's first text, then
  // a bare string. A stdout member that is present wins over stderr even when empty.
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
  // Leading white space is ignored, and only ASCII letters are case-folded; anything past the
  // prefix is not checked.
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
  // Example: "a\r\nb\n" yields "a" and "b" and returns 2, while "\n\n" yields two empty lines;
  // empty text yields none and returns 0.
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
      // The `end > start` check keeps a line made of a bare "\r\n" as an empty line rather than
      // stepping before its start.
      if (end > start && text[end - 1] == '\r') --end;
    }
    on_line(++number, text.substr(start, end - start));
    start = next;
  }
  return number;
}

// Sets every field of `turn` (which may hold an earlier line's) to the Turn
// of one user or assistant line; false when the message says nothing.
bool fill_turn(TurnEvent& turn, const std::optional<transcript::RawClaudeMessage>& message,
               const TurnLine& line) {
  // An absent message leaves `turn` untouched.
  if (!message) return false;
  turn.texts.clear();
  // Tool uses are counted apart from the vector, so strings left by an earlier line are
  // overwritten in place and the surplus is cut off after the loop.
  std::size_t tool_uses = 0;
  turn.tool_results.clear();
  turn.thinking = false;
  turn.interrupted = false;
  turn.has_user_text = false;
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
          if (tool_uses < turn.tool_uses.size()) {
            turn.tool_uses[tool_uses].assign(block.name);
          } else {
            turn.tool_uses.emplace_back(block.name);
          }
          ++tool_uses;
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
  turn.tool_uses.resize(tool_uses);
  turn.tool_use_result_summary = tool_use_result_summary(line.tool_use_result);

  // On false, the fields set below still hold the earlier line's values; the caller gives the turn
  // back unused.
  if (turn.texts.empty() && turn.tool_uses.empty() && turn.tool_results.empty() && !turn.thinking &&
      !turn.tool_use_result_summary) {
    return false;
  }

  // The line's own stop reason overrides the message's.
  assign_text(turn.stop_reason, line.stop_reason ? line.stop_reason : message->stop_reason);
  turn.usage = message->usage ? *message->usage : transcript::RawUsage{};
  turn.role = line.role;
  // Example: texts ["[Request interrupted by user]"] give interrupted true and has_user_text
  // false; adding "hello" makes interrupted false and has_user_text true.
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
  assign_text(turn.cwd, line.cwd);
  assign_text(turn.slug, line.slug);
  assign_text(turn.parent_session_id, line.foreign_session_id);
  turn.timestamp = line.timestamp;
  assign_text(turn.message_id, message->id);
  assign_text(turn.request_id, line.request_id);
  turn.sidechain = line.sidechain;
  return true;
}

void emit_line_events(const discovery::DiscoveredClaudeSession& session, RawClaudeLine& line,
                      TimeReader& times, EventStorage* reuse,
                      std::vector<TranscriptEvent>& events) {
  const Time time = line_time(line, times);
  const std::optional<std::string_view> foreign = foreign_session_id(line, session.session_id);
  Time own_time;
  // Only a line carrying this session's own id supplies an own timestamp, which lets copied or
  // foreign lines be told apart.
  if (line.session_id && *line.session_id == session.session_id) own_time = time;

  // A metadata event is emitted only when the line carries at least one of these values; its time
  // is recorded even when foreign.
  if (line.cwd || line.slug || foreign || own_time) {
    MetadataEvent metadata = reuse != nullptr ? reuse->metadata() : MetadataEvent{};
    assign_text(metadata.cwd, line.cwd);
    assign_text(metadata.slug, line.slug);
    assign_text(metadata.parent_session_id, foreign);
    metadata.timestamp = time;
    metadata.own_timestamp = own_time;
    events.emplace_back(std::move(metadata));
  }

  const std::string_view type = line.type.value_or(std::string_view{});
  // A sub-agent's transcript holds only its own chain, all of it marked so.
  const bool sidechain = line.is_sidechain && session.kind == domain::session::SessionKind::Root;
  // A line without a type still yields a timed event.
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
    // Meta and compact-summary lines are text Claude Code wrote into a user line, so they are not
    // counted as typed words.
    turn_line.written_by_claude_code = line.is_meta || line.is_compact_summary;
    turn_line.sidechain = sidechain;
    TurnEvent turn = reuse != nullptr ? reuse->turn() : TurnEvent{};
    if (fill_turn(turn, line.message, turn_line)) {
      events.emplace_back(std::move(turn));
    } else if (reuse != nullptr) {
      reuse->give_back(std::move(turn));
    }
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
    // A title that is absent, or that sanitizing rejects, yields no event.
    if (candidate) {
      if (auto title = sanitize_title_candidate(*candidate)) {
        events.emplace_back(TitleEvent{std::move(*title), source, time});
      }
    }
  } else if (type == "queue-operation") {
    QueueOperationKind operation = QueueOperationKind::Other;
    // An absent or unrecognized operation stays Other.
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
  } else if (type == "system" && line.subtype == std::string_view("turn_duration") && !sidechain) {
    events.emplace_back(TurnEndEvent{time});
  } else {
    events.emplace_back(OtherEvent{time});
  }
}

}  // namespace

const Time& event_time(const TranscriptEvent& event) {
  // Works because every event alternative has a `timestamp` member.
  return std::visit([](const auto& e) -> const Time& { return e.timestamp; }, event);
}

std::optional<TurnEvent> normalize_turn(const std::optional<transcript::RawClaudeMessage>& message,
                                        const TurnLine& line) {
  // A fresh turn, not drawn from any storage pool.
  TurnEvent turn;
  if (!fill_turn(turn, message, line)) return std::nullopt;
  return turn;
}

void EventStorage::give_back(std::vector<TranscriptEvent>& events) {
  // Only metadata and turn events are pooled; every other kind is dropped when `events` is
  // cleared.
  for (TranscriptEvent& event : events) {
    if (auto* metadata = std::get_if<MetadataEvent>(&event)) {
      metadata_.push_back(std::move(*metadata));
    } else if (auto* turn = std::get_if<TurnEvent>(&event)) {
      turns_.push_back(std::move(*turn));
    }
  }
  events.clear();
}

MetadataEvent EventStorage::metadata() {
  // An empty pool gives a default event; otherwise the most recently given back is handed out last
  // in, first out.
  if (metadata_.empty()) return {};
  MetadataEvent event = std::move(metadata_.back());
  metadata_.pop_back();
  return event;
}

TurnEvent EventStorage::turn() {
  if (turns_.empty()) return {};
  TurnEvent event = std::move(turns_.back());
  turns_.pop_back();
  return event;
}

void EventStorage::give_back(TurnEvent&& turn) { turns_.push_back(std::move(turn)); }

LineCounts parse_transcript_lines_counted(const discovery::DiscoveredClaudeSession& session,
                                          std::string_view text, std::uint64_t lines_before,
                                          std::vector<TranscriptEvent>& events,
                                          std::vector<std::string>& warnings,
                                          transcript::LineDecoding decoding, EventStorage* reuse) {
  // One document serves every line of the call; a fresh `TimeReader` means its cached day spans
  // only this text.
  json::Document document;
  TimeReader times;
  std::uint64_t counted = 0;
  const std::uint64_t physical = for_each_line(text, [&](std::uint64_t number,
                                                         std::string_view raw) {
    // Lines of only white space are skipped but still counted as physical lines.
    const std::string_view line = utf8_scan::trim(raw);
    if (line.empty()) return;
    ++counted;
    auto decoded = transcript::decode_claude_line(document, line, decoding);
    // Bytes that are not UTF-8 fail the decoding (JSON checks every
    // string, and allows nothing else beyond ASCII): only then is the
    // line looked at for them, and read with them replaced.
    std::string replaced;
    // Validity is checked only after a failure, so well-formed lines pay nothing for the check.
    if (!decoded.ok() && !base::text::is_valid_utf8(line)) {
      warnings.push_back(fmt::format("{}:{} is not valid UTF-8; its invalid bytes were replaced",
                                     session.transcript_path.string(), lines_before + number));
      replaced = base::text::decode_utf8_lossy(line);
      decoded = transcript::decode_claude_line(document, replaced, decoding);
    }
    // The warning's line number is offset by `lines_before`; the line still counts toward
    // `counted` but yields no events.
    if (!decoded.ok()) {
      warnings.push_back(fmt::format("{}:{} could not be parsed as Claude JSONL: {}",
                                     session.transcript_path.string(), lines_before + number,
                                     decoded.error().chain()));
      return;
    }
    emit_line_events(session, *decoded, times, reuse, events);
  });
  return LineCounts{counted, physical};
}

std::uint64_t parse_transcript_lines(const discovery::DiscoveredClaudeSession& session,
                                     std::string_view text, std::uint64_t lines_before,
                                     std::vector<TranscriptEvent>& events,
                                     std::vector<std::string>& warnings,
                                     transcript::LineDecoding decoding) {
  // Returns only the count of non-empty lines, dropping the physical count.
  return parse_transcript_lines_counted(session, text, lines_before, events, warnings, decoding)
      .lines;
}

}  // namespace tracking::claude::parser
