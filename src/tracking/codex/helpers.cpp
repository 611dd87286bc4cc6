/*
 * Implements the shared Codex rules with no state of their own. Summaries and title candidates go
 * through base::text::summarize with a 180-character limit, and project names and paths go through
 * base::path and platform calls. Token usage comes from a depth-first search of a thread's JSON
 * that visits object members in key order, or from a byte estimate whose additions saturate. The
 * sessions folder is read from the environment on each call.
 */
#include "tracking/codex/helpers.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/environment.hpp"
#include "base/json/writer.hpp"
#include "base/path.hpp"
#include "base/summary.hpp"
#include "base/text.hpp"
#include "base/unicode_upper.hpp"
#include "platform/directory_walk.hpp"
#include "tracking/codex/json_access.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using domain::session::TokenUsage;

// Both fields of the limit are kSummaryChars, 180 characters.
constexpr base::text::SummaryLimit kSummaryLimit{kSummaryChars, kSummaryChars};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name when it is UTF-8 and not blank, untrimmed.
std::optional<std::string> usable_name(const std::optional<std::string>& name) {
  // A missing name, one that is not valid UTF-8, or one that is only white space reads as missing;
  // a usable name is returned with its surrounding blanks kept.
  if (!name || !base::text::is_valid_utf8(*name) || base::text::trim(*name).empty()) {
    return std::nullopt;
  }
  return name;
}

// The first character of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> first_char(std::string_view text) {
  // The caller passes non-empty text, and the lead byte alone fixes the width: one byte below
  // 0x80, two below 0xE0, three below 0xF0, else four.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t width = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For "é" (0xC3 0xA9) that gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t code_point = lead & (0x7F >> width);
  for (std::size_t i = 1; i < width && i < text.size(); ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  // A sequence cut short by the end of the text stops early, and the reported width never passes
  // the text's size.
  return {code_point, std::min(width, text.size())};
}

TokenUsage token_usage_of(json::Value breakdown) {
  TokenUsage usage;
  // A count that is missing or not a non-negative integer reads as 0.
  usage.input_tokens = json_access::count_member(breakdown, "inputTokens");
  usage.output_tokens = json_access::count_member(breakdown, "outputTokens");
  usage.cache_read_input_tokens = json_access::count_member(breakdown, "cachedInputTokens");
  return usage;
}

std::optional<ThreadTokenUsage> find_token_usage(json::Value value) {
  if (value.is_object()) {
    // Only a "tokenUsage" whose "total" is an object matches. One without it falls through to the
    // member search below, which also visits the "tokenUsage" member itself.
    if (const auto usage = json_access::object_member(value, "tokenUsage")) {
      if (const auto total = json_access::object_member(*usage, "total")) {
        ThreadTokenUsage found{token_usage_of(*total), std::nullopt};
        if (const auto last = json_access::object_member(*usage, "last"))
          found.last = token_usage_of(*last);
        return found;
      }
    }
    // Members are copied and sorted by key, so the search order does not depend on how the object
    // stores them; stable_sort keeps repeated keys in their stored order.
    std::vector<json::Member> members(value.members().begin(), value.members().end());
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    for (const json::Member& member : members) {
      if (auto found = find_token_usage(member.value())) return found;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    // Array elements are searched in order, and the first match found at any depth ends the whole
    // search.
    for (json::Value element : value.elements()) {
      if (auto found = find_token_usage(element)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string summarize_text(std::string_view text) {
  return base::text::summarize(text, kSummaryLimit);
}

std::optional<std::string> sanitize_title_candidate(std::string_view text) {
  // The summary runs first, so white space is already collapsed and the text cut to 180 characters
  // before trimming; quote marks are stripped only after the white space.
  const std::string summary = summarize_text(text);
  std::string_view title = base::text::trim(summary);
  while (!title.empty() && (title.front() == '\'' || title.front() == '"')) title.remove_prefix(1);
  while (!title.empty() && (title.back() == '\'' || title.back() == '"')) title.remove_suffix(1);
  if (title.empty()) return std::nullopt;
  // A lone "<" passes, as do "<3" and "< 3"; "<div", "</" or "<_x" read as markup and give
  // nothing.
  if (title.size() > 1 && title[0] == '<' &&
      (is_ascii_letter(title[1]) || title[1] == '/' || title[1] == '_')) {
    return std::nullopt;
  }
  return std::string(title);
}

std::string infer_project_name(const std::optional<fs::path>& cwd,
                               const std::optional<fs::path>& transcript_path) {
  if (cwd) {
    // Only the working folder's last component is tried; if it is not usable, the transcript path
    // is tried next.
    if (auto name = usable_name(base::path::file_name(*cwd))) return *name;
  }
  if (transcript_path) {
    // For /s/proj/day/t.jsonl the folder is /s/proj/day and the grandparent is /s/proj, so the
    // name is "proj"; a path lacking either level falls through to "Codex".
    if (const auto folder = base::path::parent(*transcript_path)) {
      if (const auto grandparent = base::path::parent(*folder)) {
        if (auto name = usable_name(base::path::file_name(*grandparent))) return *name;
      }
    }
  }
  return "Codex";
}

std::string display_thread_path(const std::optional<fs::path>& path, std::string_view thread_id) {
  if (path) return base::path::display(*path);
  return "<live Codex thread " + std::string(thread_id) + ">";
}

fs::path normalize_transcript_path(const fs::path& path) {
  // A path that the platform cannot canonicalise is kept exactly as given.
  return platform::canonical_path(path).value_or(path);
}

std::optional<TranscriptFileSignature> transcript_file_signature(const fs::path& path) {
  const std::optional<platform::FileMetadata> metadata = platform::file_metadata(path);
  // A time before the epoch gives no signature, so the seconds widen to unsigned without wrapping;
  // 128 bits hold the seconds times 10^9 for any 64-bit seconds value.
  if (!metadata || metadata->modified.seconds < 0) return std::nullopt;
  TranscriptFileSignature signature;
  signature.modified_nanoseconds =
      static_cast<unsigned __int128>(metadata->modified.seconds) * 1'000'000'000u +
      static_cast<unsigned __int128>(metadata->modified.nanoseconds);
  signature.length = metadata->size;
  return signature;
}

std::string json_summary(const json::OwnedValue& value) {
  if (const std::string* text = value.as_string()) return summarize_text(*text);
  // Keys are sorted on a copy, so equal objects summarise alike whatever their member order; a
  // value the writer fails on summarises as an empty string.
  json::OwnedValue sorted = value;
  sorted.sort_keys();
  const base::Result<std::string> text = json::to_string(sorted, json::Style::Compact);
  return text ? summarize_text(*text) : std::string();
}

std::string json_summary(json::Value value) {
  if (value.is_string()) return summarize_text(value.as_string());
  // A value that is not a string is copied into an owned value to reuse the sorted compact
  // writing.
  return json_summary(json::OwnedValue::from(value));
}

std::string display_tool_name(std::string_view raw_name) {
  // Known tool names map to fixed labels; both "exec_command" and "write_stdin" show as "Command".
  if (raw_name == "apply_patch") return "Apply Patch";
  if (raw_name == "update_plan") return "Update Plan";
  if (raw_name == "exec_command" || raw_name == "write_stdin") return "Command";
  if (raw_name == "web_search_call") return "Web Search";
  std::string name;
  std::size_t start = 0;
  // The loop runs once more when start equals the size, so the final piece is taken; empty pieces
  // are skipped. For example, "read__file_" gives "Read File".
  while (start <= raw_name.size()) {
    std::size_t end = raw_name.find('_', start);
    if (end == std::string_view::npos) end = raw_name.size();
    const std::string_view piece = raw_name.substr(start, end - start);
    if (!piece.empty()) {
      if (!name.empty()) name.push_back(' ');
      const auto [code_point, width] = first_char(piece);
      // Only the first code point of each piece is upper-cased; the rest is appended unchanged, so
      // "mcp_X" gives "Mcp X".
      base::text::append_upper_case(name, code_point);
      name.append(piece.substr(width));
    }
    start = end + 1;
  }
  return name;
}

std::uint64_t estimate_total_tokens_from_text(const std::vector<CodexTurn>& turns) {
  std::uint64_t bytes = 0;
  // Every addition saturates, so a huge thread stops at the largest count instead of wrapping.
  const auto add = [&bytes](std::size_t size) { bytes = saturating_add(bytes, size); };
  const auto add_optional = [&add](const std::optional<std::string>& text) {
    if (text) add(text->size());
  };
  for (const CodexTurn& turn : turns) {
    for (const CodexThreadItem& item : turn.items) {
      add(item.text.size());
      // The user input text is counted beside the item's own text, so an item carrying both is
      // counted for both.
      add(user_input_text(item).size());
      for (const std::string& part : item.summary) add(part.size());
      for (const std::string& part : item.reasoning_content) add(part.size());
      add_optional(item.aggregated_output);
      add_optional(item.command);
      add_optional(item.query);
      add_optional(item.prompt);
    }
  }
  // Four bytes count as one token, rounded down: 10 bytes estimate 2.
  return bytes / 4;
}

std::optional<ThreadTokenUsage> extract_token_usage(json::Value value) {
  return find_token_usage(value);
}

base::Result<fs::path> sessions_dir_from_environment() {
  // A variable counts only when base::utf8_env returns it; the first one found wins, and no later
  // variable is read.
  if (auto dir = base::utf8_env("CODEX_SESSIONS_DIR")) return fs::path(*dir);
  if (auto home = base::utf8_env("CODEX_HOME")) return base::path::join(*home, "sessions");
  if (auto home = base::utf8_env("HOME")) return base::path::join(*home, ".codex/sessions");
  // Without any of the three variables there is no default folder, so the caller gets an error.
  return base::Error("environment variable not found").context("HOME is not set");
}

}  // namespace tracking::codex
