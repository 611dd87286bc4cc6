/*
 * Builds the short strings shown for a session: token counts scaled to k or M with one decimal, a
 * line with its white space collapsed and cut at 92 characters, a coarse age, a title that rejects
 * JSON-looking text, and labels for run states and events. Every function works only on its
 * argument and returns a value for any input.
 */
#include "domain/visual/display_text.hpp"

#include <array>
#include <charconv>
#include <cstddef>

#include <fmt/format.h>

#include "base/text.hpp"

namespace domain::visual {

namespace {

// Length limit as counted by base::text::char_count; an over-long line keeps kSummaryChars - 1 of
// these characters and then gets an ellipsis.
constexpr std::size_t kSummaryChars = 92;

// One decimal of the exact double value, exact halves to the even tenth
// (to_chars with a precision rounds like printf in the C locale).
std::string one_decimal(double value) {
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 1);
  // Fallback if to_chars reports an error; the quotients format_tokens passes are far too small to
  // fill 64 bytes in fixed notation.
  if (error != std::errc{}) return fmt::format("{:.1f}", value);
  return std::string(buffer.data(), end);
}

}  // namespace

std::string format_tokens(std::uint64_t tokens) {
  if (tokens < 1000) return fmt::format("{}", tokens);
  // 1234 gives 1.234 and "1.2k"; 999999 gives 999.999, which rounds to "1000.0k" because the unit
  // is chosen before the rounding.
  if (tokens < 1000000) return one_decimal(static_cast<double>(tokens) / 1000.0) + "k";
  return one_decimal(static_cast<double>(tokens) / 1000000.0) + "M";
}

std::string summarize_line(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  // Splitting on white space and rejoining with single blanks drops leading and trailing blanks,
  // so "a", a tab, "b" and a line feed become "a b"; blank input yields an empty string.
  for (std::string_view piece : base::text::split_white_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  if (base::text::char_count(joined) <= kSummaryChars) return joined;
  std::string summary(base::text::take_chars(joined, kSummaryChars - 1));
  summary.append("\u2026");
  return summary;
}

std::string humanize_duration(base::SignedDuration span) {
  // The nanoseconds share the sign of the seconds, so comparing the whole
  // span with whole-second bounds only needs the seconds.
  if (span.is_negative()) return "0s ago";
  const std::int64_t seconds = span.seconds;
  // Units are cut, not rounded: 119 seconds reads "1m ago" and 86399 reads "23h ago".
  if (seconds < 60) return fmt::format("{}s ago", seconds);
  if (seconds < 3600) return fmt::format("{}m ago", seconds / 60);
  if (seconds < 86400) return fmt::format("{}h ago", seconds / 3600);
  return fmt::format("{}d ago", seconds / 86400);
}

std::optional<std::string> sanitize_display_title(std::string_view text) {
  const std::string_view trimmed = base::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Text enclosed in a matching pair of braces or brackets is taken as a serialized object or
  // array.
  const bool wrapped = (trimmed.front() == '{' && trimmed.back() == '}') ||
                       (trimmed.front() == '[' && trimmed.back() == ']');
  if (wrapped) return std::nullopt;
  for (std::string_view key : {"\"type\"", "\"content\"", "\"sessionId\""}) {
    if (trimmed.find(key) != std::string_view::npos) return std::nullopt;
  }
  // Looser test for JSON fragments: it rejects only when there is more than one colon, more than
  // three quotes and more than one bracket together, as in x "a":"b" "c":[1] (two colons, six
  // quotes, two brackets); no single count rejects a title on its own.
  std::size_t colons = 0;
  std::size_t quotes = 0;
  std::size_t brackets = 0;
  for (char c : trimmed) {
    if (c == ':') ++colons;
    if (c == '"') ++quotes;
    if (c == '{' || c == '}' || c == '[' || c == ']') ++brackets;
  }
  if (colons > 1 && quotes > 3 && brackets > 1) return std::nullopt;
  return std::string(trimmed);
}

std::string_view run_state_label(session::ConversationRunState state) {
  switch (state) {
    case session::ConversationRunState::Running:
      return "Running";
    case session::ConversationRunState::NeedingUser:
      return "Needing user";
    case session::ConversationRunState::Interrupted:
      return "Interrupted";
    case session::ConversationRunState::Waiting:
      break;
  }
  // Waiting, and any value outside the listed ones, falls through to this label.
  return "Waiting";
}

std::string_view event_label(session::ConversationEventKind kind) {
  switch (kind) {
    case session::ConversationEventKind::Thinking:
      return "Thinking";
    case session::ConversationEventKind::ToolCall:
      return "Tool call";
    case session::ConversationEventKind::EditFileCall:
      return "Edit file";
    case session::ConversationEventKind::Blocked:
      return "Blocked";
    case session::ConversationEventKind::Idle:
      break;
  }
  return "Idle";
}

}  // namespace domain::visual
