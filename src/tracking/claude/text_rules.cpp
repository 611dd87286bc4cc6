/*
 * Cleans and classifies transcript texts: white space normalization, summaries, removal of IDE
 * lines, title and slug cleaning, tool classification, detection of blocked turns, and recovery of
 * slash commands. The functions build on each other. sanitize_slug_title turns a slug into words
 * and passes them to sanitize_title_candidate, which runs strip_ide_tags and summarize_text before
 * its JSON checks. Scanning goes through utf8_scan, so multi-byte white space is recognized.
 * Comparisons that ignore case lower ASCII bytes only.
 */
#include "tracking/claude/text_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/summary.hpp"
#include "base/text.hpp"
#include "tracking/claude/utf8_scan.hpp"

namespace tracking::claude::parser {
namespace {

using domain::session::ConversationEventKind;

using utf8_scan::char_width;
using utf8_scan::white_space_at;

// Appends text to out with each run of white space turned into one blank. A blank is owed only
// until the next non-space run arrives, so trailing white space never produces one, and leading
// white space produces one only when out already holds text. For example, "  a \t b  " appended to
// an empty string gives "a b".
void append_normalized(std::string& out, std::string_view text) {
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const std::size_t ws = white_space_at(text, pos); ws != 0) {
      pending_blank = !out.empty();
      pos += ws;
      continue;
    }
    // Copy the run up to the next white space in one go.
    std::size_t end = pos;
    while (end < text.size() && white_space_at(text, end) == 0) {
      // Steps by whole UTF-8 characters, so a multi-byte white space character is never split or
      // missed.
      end += char_width(static_cast<unsigned char>(text[end]));
    }
    // A character width that runs past a truncated final sequence is clamped here, so the copy
    // never reads beyond the view.
    if (end > text.size()) end = text.size();
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text.substr(pos, end - pos));
    pos = end;
  }
}

// The two limits, 120 and 119 characters, match summarize_text's rule: at most 120 characters, and
// a longer text keeps 119 before the ellipsis.
constexpr base::text::SummaryLimit kSummaryLimit{kSummaryMaxChars, kSummaryMaxChars - 1};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_normalized(out, text);
  return out;
}

std::string summarize_text(std::string_view text) {
  return base::text::summarize(text, kSummaryLimit);
}

std::string summarize_joined(const std::vector<std::string>& texts) {
  base::text::Summary summary(kSummaryLimit);
  // One Summary with one limit takes every text, each followed by a separation, so the
  // 120-character limit applies to the joined text, not to each part.
  for (const std::string& text : texts) {
    summary.add(text);
    summary.separate();
  }
  return std::move(summary).finish();
}

std::string strip_ide_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  std::size_t start = 0;
  // Splits on line feeds, and a carriage return just before a line feed is dropped, but one ending
  // an unterminated last line is kept. A final line feed adds no empty line, while empty lines in
  // the middle each add a blank. For example, "a\r\n  <ide_selection>x\nb\n" gives "a b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next;
    if (end == std::string_view::npos) {
      end = text.size();
      next = text.size();
    } else {
      next = end + 1;
      if (end > start && text[end - 1] == '\r') --end;
    }
    const std::string_view line = text.substr(start, end - start);
    start = next;
    if (starts_with(utf8_scan::trim_start(line), "<ide_")) continue;
    if (!first) out.push_back(' ');
    first = false;
    out.append(line);
  }
  return out;
}

std::optional<std::string> sanitize_title_candidate(std::string_view text) {
  // IDE lines are removed and the text is summarized before any check, so the checks below see one
  // line of at most 120 characters.
  const std::string summary = summarize_text(strip_ide_tags(text));
  const std::string_view trimmed = utf8_scan::trim(summary);
  if (trimmed.empty()) return std::nullopt;

  const char first = trimmed.front();
  const char last = trimmed.back();
  // Text wrapped as a JSON object or array is refused. A summary cut with the ellipsis no longer
  // ends in a bracket, so the key and count checks below are what catch a long JSON text.
  if ((first == '{' && last == '}') || (first == '[' && last == ']')) return std::nullopt;
  for (std::string_view key : {std::string_view("\"type\""), std::string_view("\"content\""),
                               std::string_view("\"sessionId\"")}) {
    if (trimmed.find(key) != std::string_view::npos) return std::nullopt;
  }
  std::size_t colons = 0;
  std::size_t quotes = 0;
  std::size_t brackets = 0;
  for (char c : trimmed) {
    switch (c) {
      case ':':
        ++colons;
        break;
      case '"':
        ++quotes;
        break;
      case '{':
      case '}':
      case '[':
      case ']':
        ++brackets;
        break;
      default:
        break;
    }
  }
  // Text with at least four double quotes, two brackets and two colons counts as JSON-like. For
  // example, "a": ["b"], "c": 1 has 6 quotes, 2 brackets and 2 colons, so it is refused even
  // though it passed the checks above.
  if (quotes >= 4 && brackets >= 2 && colons >= 2) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> sanitize_slug_title(std::string_view slug) {
  std::string_view trimmed = utf8_scan::trim(slug);
  while (!trimmed.empty() && trimmed.front() == '-') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '-') trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::nullopt;
  std::string words;
  words.reserve(trimmed.size());
  std::size_t start = 0;
  // Pieces are the text between hyphens, and empty pieces from doubled hyphens are skipped, so
  // "--lexical--painting-" becomes "lexical painting". The loop ends when start passes the size
  // after the last piece.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('-', start);
    if (end == std::string_view::npos) end = trimmed.size();
    if (end > start) {
      if (!words.empty()) words.push_back(' ');
      words.append(trimmed.substr(start, end - start));
    }
    start = end + 1;
  }
  // The joined words go through the same title checks as any other candidate, so a slug can still
  // yield nothing.
  return sanitize_title_candidate(words);
}

ConversationEventKind classify_tool_event(std::string_view tool_name) {
  static constexpr std::array<std::string_view, 5> kEditTools{"edit", "write", "multiedit",
                                                              "notebookedit", "strreplaceedit"};
  for (std::string_view edit : kEditTools) {
    // Lengths must match first, so "edit_file" or "Editor" is a plain ToolCall. Each byte of the
    // name is then lowered and compared, so "MultiEdit" and "NOTEBOOKEDIT" count as edits.
    if (tool_name.size() != edit.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < edit.size() && same; ++i) {
      same = ascii_lower(tool_name[i]) == edit[i];
    }
    if (same) return ConversationEventKind::EditFileCall;
  }
  return ConversationEventKind::ToolCall;
}

bool looks_like_blocked(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPhrases{
      "stop hook feedback:", "waiting for permission", "permission prompt", "blocked by policy",
      "tool execution denied"};
  // This is the length of "waiting for permission", the longest phrase. It must be kept in step
  // with kPhrases, or a longer phrase could be missed where two windows meet.
  constexpr std::size_t kLongest = 22;
  // The text is lower-cased a window at a time into a private buffer, and
  // each window searched with memmem; consecutive windows overlap so that no
  // phrase is missed at a seam.
  constexpr std::size_t kWindow = 4096;
  char lowered[kWindow];
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = std::min(kWindow, text.size() - start);
    for (std::size_t i = 0; i < length; ++i) lowered[i] = ascii_lower(text[start + i]);
    for (std::string_view phrase : kPhrases) {
      if (::memmem(lowered, length, phrase.data(), phrase.size()) != nullptr) return true;
    }
    if (start + length == text.size()) break;
    // Each later window starts kLongest - 1 bytes before the end of the previous one, so a phrase
    // of up to 22 bytes that crosses a seam lies whole in the next window. A full window therefore
    // advances 4075 bytes, and only a full window reaches this line, since a shorter one ends the
    // text. An empty text never enters the loop and gives false.
    start += length - (kLongest - 1);
  }
  return false;
}

namespace {

// The text between `<tag>` and `</tag>`, trimmed; nothing without both.
std::optional<std::string_view> tagged_text(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  // Only the first opening tag counts, and the closing tag is searched for after it.
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return utf8_scan::trim(text.substr(from, end - from));
}

}  // namespace

bool is_local_command_text(std::string_view text) {
  const std::string_view trimmed = utf8_scan::trim_start(text);
  return trimmed.starts_with("<local-command-caveat>") ||
         trimmed.starts_with("<local-command-stdout>") ||
         trimmed.starts_with("<local-command-stderr>");
}

std::optional<std::string> slash_command_text(std::string_view text) {
  // Only the leading tag is checked for "<command-"; the name and args tags are then looked up
  // anywhere in the whole text.
  if (!utf8_scan::trim_start(text).starts_with("<command-")) return std::nullopt;
  const std::optional<std::string_view> name = tagged_text(text, "command-name");
  if (!name || name->empty()) return std::nullopt;
  // A slash is added when the recorded name lacks one, and empty or blank args add nothing. For
  // example, "<command-name>compact</command-name><command-args> and continue </command-args>"
  // gives "/compact and continue".
  std::string command = name->starts_with('/') ? std::string(*name) : "/" + std::string(*name);
  if (const auto args = tagged_text(text, "command-args"); args && !args->empty()) {
    command += ' ';
    command += *args;
  }
  return command;
}

}  // namespace tracking::claude::parser
