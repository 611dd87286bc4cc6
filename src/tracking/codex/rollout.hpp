#pragma once

// Codex rollout files: the JSON-lines files the agent writes per session in
// year/month/day folders under the sessions folder. Discovery finds the
// recent ones, and the reduction reads one into a session.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "domain/session.hpp"
#include "tracking/codex/helpers.hpp"

namespace tracking::codex::rollout {

// Day folders read by discovery, newest first.
inline constexpr std::size_t kRolloutDayFolders = 7;

// The state of one rollout file as change detectors compare it.
struct CodexRolloutFileSignature {
  std::filesystem::path path;
  std::optional<TranscriptFileSignature> signature;

  friend bool operator==(const CodexRolloutFileSignature&,
                         const CodexRolloutFileSignature&) = default;
};

// "rollout-" … ".jsonl", valid UTF-8.
bool is_rollout_file_name(std::string_view name);

// The rollout files to read: hinted paths first (those that lie inside the
// sessions folder and name a rollout file), then the files of the 7 newest
// day folders, newest first; at most `limit` plus the hinted files. Reads
// folder listings and metadata only; never fails.
std::vector<std::filesystem::path> discover_recent_rollout_files(
    const std::filesystem::path& sessions_dir, const std::vector<std::filesystem::path>& hinted,
    std::size_t limit);

// The UUID that ends a rollout file's stem, else the stem without its
// "rollout-" prefixes; nothing for a name that is not a rollout name.
std::optional<std::string> rollout_session_id_from_path(const std::filesystem::path& path);

// The modification time in UTC; nothing when unreadable, before the epoch
// or outside the years -9999 to 9999.
std::optional<base::OffsetDateTime> file_modified_at(const std::filesystem::path& path);

// Reads the whole rollout file into one Codex session. Fails with
// "reading {path}" when the file cannot be opened or read (a FIFO or folder
// included) and with "deriving Codex session id from {path}" when no id is
// found. Bytes that are not UTF-8 become U+FFFD line by line, so a file
// caught mid-write still reads.
base::Result<domain::session::TrackedSession> reduce_rollout_path_to_session(
    const std::filesystem::path& path, const base::OffsetDateTime& now);

}  // namespace tracking::codex::rollout
