/*
 * Gives the live overlays their own versions of the Codex text rules, built directly on base::text
 * and std::filesystem. It also maps app-server item kinds and thread status fields to a run state
 * and event kind. The summary joins white-space pieces and cuts by character count itself. The
 * sessions folder is read with std::getenv, with a relative ".codex/sessions" as the last resort.
 */
#include "tracking/codex/interim_text_helpers.hpp"

#include <cstdlib>

#include "base/json/writer.hpp"
#include "base/text.hpp"

namespace tracking::codex::interim {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

std::string summarize_text(std::string_view text) {
  std::string joined;
  // Splitting on white space drops leading and trailing runs, so "  a \n b " becomes "a b".
  for (std::string_view piece : base::text::split_white_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  constexpr std::size_t kLimit = 180;
  // The limit counts characters, not bytes: 180 characters pass unchanged, while 181 keep the
  // first 180 and gain "…".
  if (base::text::char_count(joined) <= kLimit) return joined;
  std::string cut(base::text::take_chars(joined, kLimit));
  cut.append("\u2026");
  return cut;
}

std::optional<std::string> sanitize_title_candidate(std::string_view text) {
  const std::string summary = summarize_text(text);
  std::string_view title = base::text::trim(summary);
  while (!title.empty() && (title.front() == '\'' || title.front() == '"')) title.remove_prefix(1);
  while (!title.empty() && (title.back() == '\'' || title.back() == '"')) title.remove_suffix(1);
  if (title.empty()) return std::nullopt;
  // A lone "<" stays a title; "<" followed by an ASCII letter, "/" or "_" reads as a markup tag
  // and gives nothing.
  if (title.size() > 1 && title[0] == '<') {
    const char second = title[1];
    const bool letter = (second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z');
    if (letter || second == '/' || second == '_') return std::nullopt;
  }
  return std::string(title);
}

std::string infer_project_name(const std::optional<std::filesystem::path>& cwd,
                               const std::optional<std::filesystem::path>& transcript_path) {
  // A component that is not valid UTF-8 or is blank reads as missing.
  const auto usable = [](const std::filesystem::path& component) -> std::optional<std::string> {
    const std::string name = component.string();
    if (!base::text::is_valid_utf8(name) || base::text::trim(name).empty()) return std::nullopt;
    return name;
  };
  if (cwd) {
    if (auto name = usable(cwd->filename())) return *name;
  }
  if (transcript_path) {
    // Calling parent_path twice climbs from the file to its grandparent folder; for
    // /s/proj/day/t.jsonl the name is "proj".
    if (auto name = usable(transcript_path->parent_path().parent_path().filename())) return *name;
  }
  return "Codex";
}

std::string json_summary(const base::json::OwnedValue& value) {
  if (const std::string* text = value.as_string()) return summarize_text(*text);
  // A sorted copy keeps member order from changing the summary; a failed write summarises the
  // empty string.
  base::json::OwnedValue ordered = value;
  ordered.sort_keys();
  return summarize_text(
      base::json::to_string(ordered, base::json::Style::Compact).value_or(std::string()));
}

std::optional<Activity> activity_from_item_kind(std::string_view type,
                                                const std::optional<std::string>& phase) {
  // Kinds not listed here give nothing, as does an "agentMessage" whose phase is not "commentary".
  if (type == "plan" || type == "reasoning" || type == "contextCompaction") {
    return Activity{ConversationRunState::Running, ConversationEventKind::Thinking};
  }
  if (type == "commandExecution" || type == "mcpToolCall" || type == "dynamicToolCall" ||
      type == "collabAgentToolCall" || type == "webSearch") {
    return Activity{ConversationRunState::Running, ConversationEventKind::ToolCall};
  }
  if (type == "fileChange") {
    return Activity{ConversationRunState::Running, ConversationEventKind::EditFileCall};
  }
  // A user message puts the thread in the waiting state with no activity.
  if (type == "userMessage")
    return Activity{ConversationRunState::Waiting, ConversationEventKind::Idle};
  if (type == "agentMessage" && phase == "commentary") {
    return Activity{ConversationRunState::Running, ConversationEventKind::Thinking};
  }
  return std::nullopt;
}

Activity activity_from_status_fields(std::string_view type,
                                     const std::vector<std::string>& active_flags) {
  // A waiting flag wins over the status type, so an "active" thread waiting on approval still
  // needs the user.
  for (const std::string& flag : active_flags) {
    if (flag == "waitingOnUserInput" || flag == "waitingOnApproval") {
      return Activity{ConversationRunState::NeedingUser, ConversationEventKind::Idle};
    }
  }
  if (type == "active")
    return Activity{ConversationRunState::Running, ConversationEventKind::Thinking};
  // Any type other than "active" reads as waiting and idle.
  return Activity{ConversationRunState::Waiting, ConversationEventKind::Idle};
}

std::optional<std::string> summarize_file_changes(
    const std::vector<CodexFileUpdateChange>& changes) {
  if (changes.empty()) return std::nullopt;
  std::string paths;
  // At most three paths are named and the joined list is then summarised, so changes to a, b, c, d
  // and e give "Updated a, b, c".
  for (std::size_t i = 0; i < changes.size() && i < 3; ++i) {
    if (i > 0) paths.append(", ");
    paths.append(changes[i].path);
  }
  return "Updated " + summarize_text(paths);
}

std::filesystem::path fallback_live_transcript_path(std::string_view thread_id) {
  const auto variable = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(name);
    // An unset or empty variable counts as unset, and the next one is tried.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
  };
  std::filesystem::path sessions;
  if (auto dir = variable("CODEX_SESSIONS_DIR")) {
    sessions = *dir;
  } else if (auto home = variable("CODEX_HOME")) {
    sessions = *home / "sessions";
  } else if (auto user_home = variable("HOME")) {
    sessions = *user_home / ".codex" / "sessions";
  } else {
    // Without any of the variables, the folder is relative to the process's working folder.
    sessions = ".codex/sessions";
  }
  // Thread t1 gives <sessions>/__live__/t1.jsonl.
  return sessions / "__live__" / (std::string(thread_id) + ".jsonl");
}

}  // namespace tracking::codex::interim
