#pragma once

// Small pure rules that clean and classify the texts found in Claude Code
// transcripts: message texts, tool results, titles and slugs. White space is
// Unicode White_Space; lower-casing touches ASCII letters only; limits count
// characters, not bytes. Inputs are valid UTF-8 (they come out of JSON
// strings).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/session.hpp"

namespace tracking::claude::parser {

// Longest summary, in characters, the last one being the ellipsis.
inline constexpr std::size_t kSummaryMaxChars = 120;

// Runs of white space become one blank; no blank at either end.
std::string normalize_whitespace(std::string_view text);

// One line of at most 120 characters: white space normalized, and a longer
// text cut to 119 characters followed by "…".
std::string summarize_text(std::string_view text);

// summarize_text of the texts joined with one blank.
std::string summarize_joined(const std::vector<std::string>& texts);

// Drops the lines an IDE integration injects (those starting, after leading
// white space, with "<ide_") and joins the other lines with one blank.
std::string strip_ide_tags(std::string_view text);

// Whether a user line's text is what Claude Code wrote around a local
// command (its caveat, or the command's output) rather than the user's words.
bool is_local_command_text(std::string_view text);

// A slash command as Claude Code records it ("<command-name>/compact
// </command-name>" with "<command-message>" and "<command-args>") as the user
// typed it: "/compact and continue". Nothing for any other text.
std::optional<std::string> slash_command_text(std::string_view text);

// The text as a session title, or nothing when it is empty or looks like
// JSON rather than words.
std::optional<std::string> sanitize_title_candidate(std::string_view text);

// A slug such as "lexical-painting-whisper" as the title "lexical painting
// whisper", or nothing.
std::optional<std::string> sanitize_slug_title(std::string_view slug);

// EditFileCall for the tools that change files (by exact name, any ASCII
// case), ToolCall for every other tool.
domain::session::ConversationEventKind classify_tool_event(std::string_view tool_name);

// Whether a text reports a tool or turn held up by a hook, a permission
// prompt or a policy.
bool looks_like_blocked(std::string_view text);

}  // namespace tracking::claude::parser
