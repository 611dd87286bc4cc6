#pragma once

// Per-transcript parse state, so that a refresh cycle costs one metadata call
// for an unchanged transcript (and hands back the session it built last time)
// and reads only the appended bytes of a grown one. A line still being
// written is left unread until it is finished. Anything else (a shorter,
// rewritten or replaced file, trouble on the incremental road) reads the
// whole file again.
// Owned and used by one thread (the tracking worker's); no lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "domain/session.hpp"
#include "platform/file_range.hpp"
#include "tracking/claude/discovery.hpp"
#include "tracking/claude/event_log.hpp"
#include "tracking/claude/process_probe.hpp"
#include "tracking/claude/reducer.hpp"
#include "tracking/claude/transcript_checkpoint.hpp"

namespace tracking::claude::parser {

struct CachedTranscriptEntry {
  // The file's size when it was last looked at: an unchanged size and time
  // mean nothing needs reading.
  std::uint64_t source_file_size = 0;
  // Bytes of the file folded so far; the next incremental read starts here.
  // Only whole lines are folded, so a line still being written is read again
  // once it is finished.
  std::uint64_t byte_offset = 0;
  std::optional<base::OffsetDateTime> source_modified_at;  // UTC
  // The last byte folded was a line feed (false when nothing was folded, or
  // when the file's last line was whole without one).
  bool ended_with_newline = false;
  // The bytes from `byte_offset` on go on with a line too long to read,
  // skipped up to its line feed.
  bool inside_skipped_line = false;
  // Non-empty lines parsed so far.
  std::uint64_t line_count = 0;
  // Every line folded so far, empty ones included: what numbers the lines of
  // warnings.
  std::uint64_t physical_line_count = 0;
  std::vector<std::string> warnings;
  EventLog recent_event_log;  // newest first
  reducer::ReducerState reducer_state;

  friend bool operator==(const CachedTranscriptEntry&, const CachedTranscriptEntry&) = default;
};

// How a transcript is read: this many bytes at a time (at least one), and a
// line of which more than `max_line_bytes` were read without its end is
// skipped with a warning.
struct FoldLimits {
  std::size_t slice_bytes = 4 << 20;
  // Far above any line Claude Code writes (a pasted image is a few MiB).
  std::size_t max_line_bytes = std::size_t{64} << 20;
};

struct TranscriptParseCacheStats {
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  std::uint64_t incremental_appends = 0;
  std::uint64_t cache_entries = 0;
  std::uint64_t cached_events = 0;
  std::uint64_t cached_warnings = 0;
  std::uint64_t cached_lines = 0;
  std::uint64_t cached_file_bytes = 0;  // saturating

  friend bool operator==(const TranscriptParseCacheStats&,
                         const TranscriptParseCacheStats&) = default;
};

struct ParsedTranscript {
  domain::session::TrackedSession session;
  std::vector<std::string> warnings;
};

// Shared with the cache, which hands the same one out again while nothing it
// was built from changed.
using SharedParsedTranscript = std::shared_ptr<const ParsedTranscript>;

// The order of base::path::Less, found at once for the same spelling: every
// read looks its transcript up a few times under the path it was given.
struct TranscriptPathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return a.native() != b.native() && base::path::Less{}(a, b);
  }
};

class TranscriptParseCache {
 public:
  using Entries = std::map<std::filesystem::path, CachedTranscriptEntry, TranscriptPathLess>;

  // Every read takes the file this many bytes at a time (at least one).
  static constexpr std::size_t kDefaultReadSliceBytes = FoldLimits{}.slice_bytes;
  // The transcripts read most recently keep their file open for the next
  // read (a conversation being written grows every few seconds); the others
  // are closed, so that hundreds of idle transcripts hold no descriptor. At
  // least one is kept.
  static constexpr std::size_t kDefaultKeptOpenFiles = 32;

  TranscriptParseCache() = default;
  explicit TranscriptParseCache(std::size_t read_slice_bytes,
                                std::size_t kept_open_files = kDefaultKeptOpenFiles,
                                std::size_t max_line_bytes = FoldLimits{}.max_line_bytes)
      : limits_{read_slice_bytes > 0 ? read_slice_bytes : 1, max_line_bytes},
        kept_open_files_(kept_open_files > 0 ? kept_open_files : 1) {}

  std::uint64_t cache_hits() const { return cache_hits_; }
  std::uint64_t cache_misses() const { return cache_misses_; }
  std::uint64_t incremental_appends() const { return incremental_appends_; }
  // Transcript bytes read since the cache was made (for tests and benchmarks).
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The most bytes a read has held at once (for tests and benchmarks).
  std::size_t peak_read_buffer_bytes() const { return peak_read_buffer_; }
  // Transcripts whose file is kept open (never more than the bound given).
  std::size_t open_files() const { return open_files_.size(); }

  const Entries& entries() const { return entries_; }
  const CachedTranscriptEntry* entry(const std::filesystem::path& path) const;
  // Replaces any entry of `path` (seeding from stored checkpoints).
  void insert_entry(const std::filesystem::path& path, CachedTranscriptEntry entry);

  // Drops the entries of every transcript not among these.
  void retain_paths(const std::vector<discovery::DiscoveredClaudeSession>& sessions);
  void retain_paths(const std::set<std::filesystem::path, base::path::Less>& paths);

  std::optional<store::PersistedClaudeTranscriptParseCheckpoint> persisted_checkpoint_for_path(
      const std::filesystem::path& path) const;

  TranscriptParseCacheStats stats() const;

 private:
  friend base::Result<SharedParsedTranscript> parse_claude_session_file_cached(
      const discovery::DiscoveredClaudeSession&, const process_probe::ProcessState&,
      const base::OffsetDateTime&, TranscriptParseCache&);

  struct OpenFile {
    platform::FileRangeReader reader;
    // The open file's identity: a path that names another file now was
    // replaced (renamed over, or deleted and made again).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t last_read = 0;  // of read_clock_
  };
  struct Finished {
    // Handed out as const; changed here only while no one else holds it.
    std::shared_ptr<ParsedTranscript> parsed;
    discovery::DiscoveredClaudeSession session;  // what it was built for
  };

  // The open file of `path`: `kept_file` when it is kept, else opened now
  // (and `kept_file` set to it); the least recently read one is closed
  // beyond the bound.
  base::Result<const platform::FileRangeReader*> reader_for(const std::filesystem::path& path,
                                                            OpenFile*& kept_file);
  // The kept file of `path` when its identity is still `status`'s; one that
  // is not is closed, and `replaced` tells that it was.
  OpenFile* kept_file(const std::filesystem::path& path, const platform::FileStatus& status,
                      bool& replaced);
  // The session of `entry` as of `now`: the one built last time while
  // nothing it depends on changed, else a new one.
  SharedParsedTranscript finished(const discovery::DiscoveredClaudeSession& session,
                                  const CachedTranscriptEntry& entry,
                                  const process_probe::ProcessState& process_state,
                                  const base::OffsetDateTime& now, bool entry_changed);

  Entries entries_;
  std::map<std::filesystem::path, OpenFile, TranscriptPathLess> open_files_;
  std::map<std::filesystem::path, Finished, TranscriptPathLess> finished_;
  std::uint64_t read_clock_ = 0;
  FoldLimits limits_;
  std::size_t peak_read_buffer_ = 0;
  std::size_t kept_open_files_ = kDefaultKeptOpenFiles;
  std::uint64_t cache_hits_ = 0;
  std::uint64_t cache_misses_ = 0;
  std::uint64_t incremental_appends_ = 0;
  std::uint64_t bytes_read_ = 0;
};

// An entry that resumes where a stored checkpoint left off.
CachedTranscriptEntry entry_from_checkpoint(
    const store::PersistedClaudeTranscriptParseCheckpoint& checkpoint);

// The transcript's session as of its current content, bringing the cache's
// entry up to date. The lines Claude Code has finished writing are folded;
// a last line cut short is left for a later call. A line that is not UTF-8
// is read with its bad bytes replaced, and warned about. Fails only when the
// file's metadata, or the file, cannot be read; the cache's old entry then
// stays.
base::Result<SharedParsedTranscript> parse_claude_session_file_cached(
    const discovery::DiscoveredClaudeSession& session,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    TranscriptParseCache& cache);

}  // namespace tracking::claude::parser
