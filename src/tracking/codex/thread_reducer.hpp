#pragma once

// What the app-server says about one thread, as a session: a full thread
// with its turns and items, or only a thread's header (a thread-list entry,
// a conversation summary). Also the item and status mappings and the tool
// result texts the live runtime shares with these reducers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/json/value.hpp"
#include "domain/session.hpp"
#include "tracking/codex/records.hpp"

namespace tracking::codex {

struct Activity {
  domain::session::ConversationRunState run_state;
  domain::session::ConversationEventKind event;

  friend bool operator==(const Activity&, const Activity&) = default;
};

// The activity an item of this type shows; nothing for messages that do not
// show work (a final answer) and for unknown types.
std::optional<Activity> activity_from_item_kind(std::string_view item_type,
                                                const std::optional<std::string>& phase);
// Needing the user for a thread waiting on input or approval, running for an
// active one, else waiting.
Activity activity_from_status_fields(std::string_view status_type,
                                     const std::vector<std::string>& active_flags);

// "Updated a, b, c" naming at most three files; nothing for no changes.
std::optional<std::string> summarize_file_changes(
    const std::vector<CodexFileUpdateChange>& changes);
// The one-line result of a tool item, or nothing.
std::optional<std::string> summarize_tool_result(const CodexThreadItem& item);

// The placeholder transcript path of a thread without a rollout file:
// "{sessions folder}/__live__/{id}.jsonl", never created. The id comes from
// the app-server, so a "/" in it becomes "_", and an empty, "." or ".." id
// gets a "_" in front: the placeholder stays inside "__live__".
std::filesystem::path fallback_live_transcript_path(std::string_view thread_id);

// Seconds since the epoch as a UTC date-time; `now` outside the years -9999
// to 9999.
base::OffsetDateTime thread_time(std::int64_t unix_seconds, const base::OffsetDateTime& now);

// `thread_json` is the value the thread was decoded from; it is searched for
// token usage.
domain::session::TrackedSession reduce_thread_to_session(const CodexThread& thread,
                                                         base::json::Value thread_json,
                                                         const base::OffsetDateTime& now);

struct ThreadHeader {
  std::string id;
  std::optional<std::string> name;
  std::string preview;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> transcript_path;
  base::OffsetDateTime created_at;
  base::OffsetDateTime last_updated_at;
  std::optional<CodexThreadStatus> status;
  bool subagent = false;
};

// A lighter session from a thread's header alone: no counters, no tokens.
domain::session::TrackedSession reduce_summary_to_session(const ThreadHeader& header);

// The header of a thread-list entry: its status, its agent fields as the
// sub-agent flag, its times converted as thread_time does.
ThreadHeader thread_header_of(const CodexThreadSummary& summary, const base::OffsetDateTime& now);

}  // namespace tracking::codex
