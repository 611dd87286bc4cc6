#pragma once

// The Claude conversation state store: the program's own record of every
// Claude Code conversation it tracks, so that after a restart the recent
// conversations show at once, without parsing their transcripts again.
//
// Every file is written to a temporary file in its folder and renamed into
// place, so a crash or a full disk leaves the previous file whole. The
// folders and new files are readable by the user alone: the trees hold message
// excerpts and tool results. One conversation that cannot be written (a
// transcript path that is not UTF-8, a file name too long) does not keep the
// others or the two indexes from being written.
//
// All of it runs on the tracking worker's thread; the store keeps no state
// besides its folder and holds no file open.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "domain/session.hpp"
#include "tracking/claude/parse_cache.hpp"
#include "tracking/claude/store_records.hpp"

namespace tracking::claude::store {

// Rows of the recents index, and trees restored at start-up.
inline constexpr std::size_t kRecentConversationLimit = 50;

// Root session id to tree (the provider's current trees, or the last trees
// of conversations it no longer tracks).
using ConversationTrees = std::map<std::string, PersistedClaudeConversationTree>;
using RootIds = std::set<std::string>;

// One conversation file (or tombstone) that a write pass could not write.
struct SyncFailure {
  std::string root_session_id;
  base::Error error;
};

// What a write pass that reached its end did not manage.
struct SyncReport {
  // Each dirty or removed root whose file could not be written, in the order
  // met. Every other root was written.
  std::vector<SyncFailure> failures;

  bool complete() const { return failures.empty(); }
  // All failures as one error for reporting: "could not save N
  // conversation(s)" over the first failure's chain; nothing when complete.
  std::optional<base::Error> error() const;
};

// The file name of a conversation or tombstone: every character other than
// an ASCII letter, digit, "-", "." or "_" becomes one "_", then ".json".
std::string conversation_file_name(std::string_view root_session_id);

class ClaudeConversationStateStore {
 public:
  explicit ClaudeConversationStateStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // Paths only; nothing is touched.
  std::filesystem::path conversation_path(std::string_view root_session_id) const;
  std::filesystem::path tombstone_path(std::string_view root_session_id) const;
  std::filesystem::path recents_index_path() const;
  std::filesystem::path transcript_path_map_path() const;

  // One write pass: for each removed root its conversation file deleted,
  // then its tombstone written (a crash between the two loses only the
  // tombstone, which nothing reads back, and the conversation stays gone;
  // a file that cannot be deleted, "deleting {}", is listed in the report
  // and gets no tombstone);
  // the file of each dirty root that is in `trees` (with
  // `persisted_at` = now, its tombstone deleted), then the recents index
  // (the 50 most recent of `trees`) and the path map (every tree's
  // transcripts). A conversation whose file cannot be written is skipped and
  // listed in the report. Fails ("creating {}", "serializing {}", "writing
  // {}") only when the folders or an index file cannot be made.
  base::Result<SyncReport> sync_conversation_trees(const ConversationTrees& trees,
                                                   const RootIds& dirty_roots,
                                                   const ConversationTrees& removed_roots,
                                                   const base::OffsetDateTime& now) const;

  // The trees named by the recents index, in its order, missing files
  // skipped; when that gives none, the 50 most recent files of the
  // conversations folder. Sorted most recent first. Any file that cannot be
  // read or parsed fails the whole load ("reading {}", "parsing {}").
  base::Result<std::vector<PersistedClaudeConversationTree>> load_recent_conversation_trees() const;

  // Nothing when the file is absent.
  base::Result<std::optional<PersistedClaudeTranscriptPathMap>> load_transcript_path_map() const;

  // Removes from the store's folders the temporary files that writers
  // killed before their rename left there (see
  // platform::remove_leftover_temporary_files): a file not written again
  // would keep its leftover for ever. Answers how many went.
  std::size_t remove_leftover_temporary_files() const;

  // Runs between the two steps of a removal (the conversation file deleted,
  // its tombstone not yet written): lets a test stop the program there.
  std::function<void(std::string_view root_session_id)> between_removal_steps;

 private:
  std::filesystem::path root_;
};

// A conversation file: nothing when its metadata cannot be read (whatever
// the reason), "reading {}" when its text cannot be read, "parsing {}" over
// the reader's error (with line and column).
base::Result<std::optional<PersistedClaudeConversationTree>> read_json_if_exists(
    const std::filesystem::path& path);

// Most recently updated first (as instants), ties by root session id
// ascending byte-wise; stable.
void sort_trees_by_recency(std::vector<PersistedClaudeConversationTree>& trees);

// The sessions grouped into conversations, one tree each, most recent first;
// `persisted_at` is the Unix epoch until a write pass sets it. Each node's
// transcript checkpoint comes from `cache`. Pure.
std::vector<PersistedClaudeConversationTree> build_canonical_persisted_conversation_trees(
    const std::vector<domain::session::TrackedSession>& sessions,
    const parser::TranscriptParseCache& cache);

// The one-line excerpt of a session's latest update: its tool call while one
// is under way, else its last tool result, last message, or the tool name or
// title; at most 50 words.
std::string summarize_session_update(const domain::session::TrackedSession& session);

// The words of `text` (split at runs of Unicode white space) joined by
// single spaces; past 50 words, the first 50 followed by "...".
std::string truncate_words(std::string_view text);

// The event log of a session restored from a node: one "Persisted" entry
// with the excerpt, or none when the excerpt is empty.
std::vector<domain::session::SessionEventLogEntry> bootstrap_event_log(
    const PersistedClaudeConversationNode& node);

}  // namespace tracking::claude::store
