#pragma once

// Small pure rules every Codex module shares: one-line summaries and title
// candidates, project names, displayed and normalised transcript paths, file
// signatures, tool names, and token counts found in or estimated from a
// thread. Codex limits differ from Claude's (a summary keeps 180 characters).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "domain/session.hpp"
#include "tracking/codex/records.hpp"

namespace tracking::codex {

inline constexpr std::size_t kSummaryChars = 180;

// White space collapsed to single blanks; over 180 characters, the first 180
// and "…". Input must be valid UTF-8.
std::string summarize_text(std::string_view text);

// The text as a title: summarised, trimmed of white space and then of quote
// marks; nothing when empty or when it reads as a markup tag ("<" followed
// by an ASCII letter, "/" or "_").
std::optional<std::string> sanitize_title_candidate(std::string_view text);

// The working folder's last component, else that of the transcript's
// grandparent folder, else "Codex"; a component must be UTF-8 and not blank.
std::string infer_project_name(const std::optional<std::filesystem::path>& cwd,
                               const std::optional<std::filesystem::path>& transcript_path);

// The path as text, or "<live Codex thread {id}>" without one.
std::string display_thread_path(const std::optional<std::filesystem::path>& path,
                                std::string_view thread_id);

// The canonical path, or the argument unchanged when it cannot be resolved.
std::filesystem::path normalize_transcript_path(const std::filesystem::path& path);

struct TranscriptFileSignature {
  unsigned __int128 modified_nanoseconds = 0;  // since the Unix epoch
  std::uint64_t length = 0;

  friend bool operator==(const TranscriptFileSignature&, const TranscriptFileSignature&) = default;
};

// Nothing when the metadata cannot be read or the time lies before the epoch.
std::optional<TranscriptFileSignature> transcript_file_signature(const std::filesystem::path& path);

// A string's summarised content; any other value's compact JSON text (keys
// sorted) summarised.
std::string json_summary(const base::json::OwnedValue& value);
std::string json_summary(base::json::Value value);

// "apply_patch" as "Apply Patch", "exec_command" as "Command"; other names
// split at "_" with each piece's first character in upper case.
std::string display_tool_name(std::string_view raw_name);

// A quarter of the bytes of every text of every item (rounded down).
std::uint64_t estimate_total_tokens_from_text(const std::vector<CodexTurn>& turns);

// The first "tokenUsage" object with a "total" object, depth first with
// object members in key order: its running totals and, when given, the
// breakdown of the latest model call ("last").
struct ThreadTokenUsage {
  domain::session::TokenUsage total;
  std::optional<domain::session::TokenUsage> last;

  friend bool operator==(const ThreadTokenUsage&, const ThreadTokenUsage&) = default;
};
std::optional<ThreadTokenUsage> extract_token_usage(base::json::Value value);

// The Codex sessions folder: CODEX_SESSIONS_DIR as it stands, else
// "sessions" in CODEX_HOME, else ".codex/sessions" in HOME. A variable that
// is not valid UTF-8 counts as unset.
base::Result<std::filesystem::path> sessions_dir_from_environment();

// Additions that stop at the largest count instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

}  // namespace tracking::codex
