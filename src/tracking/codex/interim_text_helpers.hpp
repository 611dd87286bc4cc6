#pragma once

// Interim copies of the shared Codex text and activity helpers that the live
// overlays need, kept apart in their own namespace until the shared ones
// land beside the records; then this file goes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "domain/session.hpp"
#include "tracking/codex/records.hpp"

namespace tracking::codex::interim {

struct Activity {
  domain::session::ConversationRunState run_state;
  domain::session::ConversationEventKind event_kind;
};

// Whitespace runs become one space; over 180 characters: the first 180 and "…".
std::string summarize_text(std::string_view text);
std::optional<std::string> sanitize_title_candidate(std::string_view text);
std::string infer_project_name(const std::optional<std::filesystem::path>& cwd,
                               const std::optional<std::filesystem::path>& transcript_path);
std::string json_summary(const base::json::OwnedValue& value);
std::optional<Activity> activity_from_item_kind(std::string_view type,
                                                const std::optional<std::string>& phase);
Activity activity_from_status_fields(std::string_view type,
                                     const std::vector<std::string>& active_flags);
std::optional<std::string> summarize_file_changes(
    const std::vector<CodexFileUpdateChange>& changes);
std::filesystem::path fallback_live_transcript_path(std::string_view thread_id);

}  // namespace tracking::codex::interim
