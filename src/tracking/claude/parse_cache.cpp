#include "tracking/claude/parse_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "domain/run_state.hpp"
#include "platform/file_status.hpp"
#include "tracking/claude/parser.hpp"
#include "tracking/claude/transcript.hpp"
#include "tracking/claude/utf8_scan.hpp"
#include "tracking/diagnostics.hpp"

namespace tracking::claude::parser {
namespace {

namespace fs = std::filesystem;
using diagnostics::backend_trace_lazy;
using diagnostics::kTagParser;

// Lines are parsed and folded in slices of about this many bytes, so that a
// large transcript never holds all its events at once; the events of one
// slice lend their storage to the next.
constexpr std::size_t kFoldSliceBytes = 256 << 10;

// Parses `text` (whole lines) and folds its events into `entry` (state, log,
// warnings and line counts), slice by slice at line ends. `lines_before`
// numbers the lines of warnings. A line that is not UTF-8 is read with its
// invalid bytes replaced (U+FFFD for each bad sequence), and warned about.
void fold_text(const discovery::DiscoveredClaudeSession& session, std::string_view text,
               std::uint64_t lines_before, CachedTranscriptEntry& entry) {
  std::vector<TranscriptEvent> events;
  EventStorage storage;
  std::uint64_t physical_lines_before = lines_before;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.size();
    if (text.size() - pos > kFoldSliceBytes) {
      const std::size_t newline = text.find('\n', pos + kFoldSliceBytes);
      if (newline != std::string_view::npos) end = newline + 1;
    }
    const std::string_view slice = text.substr(pos, end - pos);
    storage.give_back(events);
    const LineCounts counts = parse_transcript_lines_counted(
        session, slice, physical_lines_before, events, entry.warnings,
        transcript::LineDecoding::WhatIsRead, &storage);
    entry.line_count += counts.lines;
    reducer::apply_events_to_state(entry.reducer_state, events);
    if (!events.empty()) {
      append_to_session_event_log(entry.recent_event_log,
                                  build_session_event_log_from_events(events));
    }
    physical_lines_before += counts.physical_lines;
    pos = end;
  }
  entry.physical_line_count = physical_lines_before;
}

// Whether a last line without its line feed is already a whole record (a
// file that simply ends without one) rather than a line still being written.
bool is_whole_record(std::string_view tail) {
  const std::string_view line = utf8_scan::trim(tail);
  if (line.empty() || !base::text::is_valid_utf8(line)) return false;
  base::json::Document document;
  return transcript::decode_claude_line(document, line).ok();
}

// Folds the first `folded` bytes of `text` (the file's bytes from
// `entry.byte_offset` on, cut after a line feed or at a whole last record)
// into `entry`, and moves its offset past them.
void fold_lines(const discovery::DiscoveredClaudeSession& session, std::string_view text,
                std::size_t folded, CachedTranscriptEntry& entry) {
  if (folded == 0) return;
  // A last line folded without its line feed goes on in `text`, whose first
  // line then is the rest of it (the line feed alone, as checked before).
  const std::uint64_t lines_before =
      entry.byte_offset > 0 && !entry.ended_with_newline && entry.physical_line_count > 0
          ? entry.physical_line_count - 1
          : entry.physical_line_count;
  fold_text(session, text.substr(0, folded), lines_before, entry);
  entry.byte_offset += folded;
  entry.ended_with_newline = text[folded - 1] == '\n';
}

// Folds what `text` (the file's bytes from `entry.byte_offset` on) holds of
// whole lines into `entry`, and moves its offset past them. A last line
// without a line feed is left for a later read unless it already reads whole.
// Returns how many bytes were folded.
std::size_t fold_whole_lines(const discovery::DiscoveredClaudeSession& session,
                             std::string_view text, CachedTranscriptEntry& entry) {
  const std::size_t last_newline = text.rfind('\n');
  std::size_t folded = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  if (folded < text.size() && is_whole_record(text.substr(folded))) folded = text.size();
  fold_lines(session, text, folded, entry);
  return folded;
}

// Gives up the line that starts at `entry.byte_offset`: more than
// `max_line_bytes` of it were read without its end. Its bytes are passed
// over up to its line feed, whenever that comes, and never read again.
void skip_long_line(const discovery::DiscoveredClaudeSession& session, std::size_t max_line_bytes,
                    CachedTranscriptEntry& entry) {
  entry.warnings.push_back(fmt::format("{}:{} is longer than {} bytes; the line was skipped",
                                       session.transcript_path.string(),
                                       entry.physical_line_count + 1, max_line_bytes));
  ++entry.physical_line_count;
  entry.inside_skipped_line = true;
  entry.ended_with_newline = false;
}

struct RangeRead {
  std::uint64_t bytes = 0;  // fewer than asked when the file shrank meanwhile
  // False when the bytes read do not go on from a last line folded without
  // its line feed (the file was rewritten): nothing was folded then.
  bool continued = true;
};

// Reads the file from `entry.byte_offset` up to `size` slice by slice into
// one buffer, folding the lines each slice completes into `entry`; the last
// slice also takes a whole last record without its line feed. The buffer
// holds only a slice and the line it cut, so however much was appended the
// read costs about a slice of memory, and a line that grows beyond
// `max_line_bytes` is skipped instead of held. `peak_buffer` takes the most
// bytes held at once.
base::Result<RangeRead> fold_range(const discovery::DiscoveredClaudeSession& session,
                                   const platform::FileRangeReader& reader, std::uint64_t size,
                                   const FoldLimits& limits, CachedTranscriptEntry& entry,
                                   std::size_t& peak_buffer) {
  RangeRead result;
  if (size <= entry.byte_offset) return result;
  // The buffer holds the file's bytes from `entry.byte_offset` on: a line
  // cut by the last slice (never more than `max_line_bytes` of it), then the
  // next slice. Made once at the size it may need: its pages are taken only
  // as they are written, so a read costs the memory it uses, without copies.
  // Left uninitialised, as every byte used is read into it first.
  const std::size_t most_held =
      limits.max_line_bytes > std::numeric_limits<std::size_t>::max() - limits.slice_bytes
          ? std::numeric_limits<std::size_t>::max()
          : limits.max_line_bytes + limits.slice_bytes;
  const auto capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(size - entry.byte_offset, most_held));
  const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t held = 0;
  bool needs_line_feed =
      entry.byte_offset > 0 && !entry.ended_with_newline && !entry.inside_skipped_line;
  std::uint64_t position = entry.byte_offset;
  while (position < size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(limits.slice_bytes, size - position));
    peak_buffer = std::max(peak_buffer, held + want);
    const std::size_t got =
        TRY(reader.read_into(position, std::span<char>(buffer.get() + held, want)));
    position += got;
    result.bytes += got;
    const bool last = got < want || position == size;
    // The bytes held before hold no line feed: only the new ones are searched.
    std::size_t fresh_from = held;
    if (entry.inside_skipped_line) {
      const std::size_t newline = std::string_view(buffer.get(), got).find('\n');
      if (newline == std::string_view::npos) {
        entry.byte_offset += got;
        if (last) break;
        continue;
      }
      entry.byte_offset += newline + 1;
      entry.inside_skipped_line = false;
      entry.ended_with_newline = true;
      held = got - (newline + 1);
      fresh_from = 0;
      std::memmove(buffer.get(), buffer.get() + newline + 1, held);
    } else {
      held += got;
    }
    const std::string_view text(buffer.get(), held);
    if (needs_line_feed && !text.empty()) {
      if (text.starts_with('\n') || text.starts_with("\r\n")) {
        needs_line_feed = false;
      } else if (text != "\r" || last) {
        result.continued = false;
        return result;
      }
    }
    std::size_t folded = 0;
    if (last) {
      folded = fold_whole_lines(session, text, entry);
    } else if (const std::size_t newline = text.substr(fresh_from).rfind('\n');
               newline != std::string_view::npos) {
      folded = fresh_from + newline + 1;
      fold_lines(session, text, folded, entry);
    }
    held -= folded;
    std::memmove(buffer.get(), buffer.get() + folded, held);
    if (held > limits.max_line_bytes) {
      entry.byte_offset += held;
      held = 0;
      skip_long_line(session, limits.max_line_bytes, entry);
    }
    if (last) break;
  }
  return result;
}

}  // namespace

base::Result<const platform::FileRangeReader*> TranscriptParseCache::reader_for(
    const fs::path& path, OpenFile*& kept_file) {
  if (kept_file == nullptr) {
    platform::FileRangeReader reader = TRY(platform::FileRangeReader::open(path));
    // The identity of what was opened, which may already differ from what
    // the path's status named: the next call then sees the replacement.
    const platform::FileStatus status = reader.opened_status();
    if (open_files_.size() >= kept_open_files_) {
      open_files_.erase(std::min_element(
          open_files_.begin(), open_files_.end(),
          [](const auto& a, const auto& b) { return a.second.last_read < b.second.last_read; }));
    }
    kept_file =
        &open_files_
             .insert_or_assign(path, OpenFile{std::move(reader), status.device, status.inode, 0})
             .first->second;
  }
  kept_file->last_read = ++read_clock_;
  return &kept_file->reader;
}

TranscriptParseCache::OpenFile* TranscriptParseCache::kept_file(const fs::path& path,
                                                                const platform::FileStatus& status,
                                                                bool& replaced) {
  replaced = false;
  auto kept = open_files_.find(path);
  if (kept == open_files_.end()) return nullptr;
  if (kept->second.device == status.device && kept->second.inode == status.inode) {
    return &kept->second;
  }
  open_files_.erase(kept);
  replaced = true;
  return nullptr;
}

SharedParsedTranscript TranscriptParseCache::finished(
    const discovery::DiscoveredClaudeSession& session, const CachedTranscriptEntry& entry,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    bool entry_changed) {
  const fs::path& path = session.transcript_path;
  auto found = finished_.find(path);
  if (!entry_changed && found != finished_.end() && found->second.session == session &&
      entry.source_modified_at.has_value()) {
    // Besides the entry, the session depends only on whether a process runs
    // it and on the run state that `now` gives (its times fall back to `now`
    // only without a modification time).
    const domain::session::TrackedSession& built = found->second.parsed->session;
    const bool running =
        process_state.session_appears_running(session.session_id, session.project_slug);
    const domain::run_state::RunStateMachine machine =
        reducer::run_state_machine_at(entry.reducer_state, now);
    if (built.has_running_process == running && built.run_state_machine == machine &&
        built.run_state == domain::run_state::effective_run_state(machine, now, running)) {
      return found->second.parsed;
    }
  }
  if (found == finished_.end()) {
    auto parsed = std::make_shared<ParsedTranscript>();
    reducer::finalize_session_into(parsed->session, session, entry.line_count,
                                   entry.source_modified_at, &entry.recent_event_log,
                                   entry.reducer_state, process_state, now);
    parsed->warnings = entry.warnings;
    finished_.emplace(path, Finished{parsed, session});
    return parsed;
  }
  Finished& last = found->second;
  if (last.parsed.use_count() == 1) {
    // Nobody holds the last session any more (its holders let go of it
    // before this call; taking it over needs to see what they did): it is
    // rebuilt in place, its texts and lists keeping their storage, instead
    // of being copied whole for every appended line.
    std::atomic_thread_fence(std::memory_order_acquire);
    reducer::finalize_session_into(last.parsed->session, session, entry.line_count,
                                   entry.source_modified_at, &entry.recent_event_log,
                                   entry.reducer_state, process_state, now, &last.parsed->session);
    last.parsed->warnings = entry.warnings;
  } else {
    auto parsed = std::make_shared<ParsedTranscript>();
    reducer::finalize_session_into(parsed->session, session, entry.line_count,
                                   entry.source_modified_at, &entry.recent_event_log,
                                   entry.reducer_state, process_state, now, &last.parsed->session);
    parsed->warnings = entry.warnings;
    last.parsed = std::move(parsed);
  }
  if (!(last.session == session)) last.session = session;
  return last.parsed;
}

const CachedTranscriptEntry* TranscriptParseCache::entry(const fs::path& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

void TranscriptParseCache::insert_entry(const fs::path& path, CachedTranscriptEntry entry) {
  finished_.erase(path);
  entries_.insert_or_assign(path, std::move(entry));
}

void TranscriptParseCache::retain_paths(
    const std::vector<discovery::DiscoveredClaudeSession>& sessions) {
  std::set<fs::path, base::path::Less> paths;
  for (const auto& session : sessions) paths.insert(session.transcript_path);
  retain_paths(paths);
}

void TranscriptParseCache::retain_paths(const std::set<fs::path, base::path::Less>& paths) {
  const auto forgotten = [&](const auto& item) { return !paths.contains(item.first); };
  std::erase_if(entries_, forgotten);
  std::erase_if(open_files_, forgotten);
  std::erase_if(finished_, forgotten);
}

std::optional<store::PersistedClaudeTranscriptParseCheckpoint>
TranscriptParseCache::persisted_checkpoint_for_path(const fs::path& path) const {
  const CachedTranscriptEntry* found = entry(path);
  if (!found) return std::nullopt;
  store::PersistedClaudeTranscriptParseCheckpoint checkpoint;
  checkpoint.line_count = found->line_count;
  checkpoint.byte_offset = found->byte_offset;
  checkpoint.source_file_size = found->source_file_size;
  checkpoint.source_modified_at = found->source_modified_at;
  checkpoint.ended_with_newline = found->ended_with_newline;
  checkpoint.physical_line_count = found->physical_line_count;
  checkpoint.inside_skipped_line = found->inside_skipped_line;
  checkpoint.warnings = found->warnings;
  checkpoint.recent_event_log = found->recent_event_log;
  checkpoint.reducer_state = found->reducer_state;
  return checkpoint;
}

TranscriptParseCacheStats TranscriptParseCache::stats() const {
  TranscriptParseCacheStats stats;
  stats.cache_hits = cache_hits_;
  stats.cache_misses = cache_misses_;
  stats.incremental_appends = incremental_appends_;
  stats.cache_entries = entries_.size();
  for (const auto& [path, entry] : entries_) {
    stats.cached_events += entry.reducer_state.event_count;
    stats.cached_warnings += entry.warnings.size();
    stats.cached_lines += entry.line_count;
    const std::uint64_t bytes = stats.cached_file_bytes + entry.source_file_size;
    stats.cached_file_bytes =
        bytes < stats.cached_file_bytes ? std::numeric_limits<std::uint64_t>::max() : bytes;
  }
  return stats;
}

CachedTranscriptEntry entry_from_checkpoint(
    const store::PersistedClaudeTranscriptParseCheckpoint& checkpoint) {
  CachedTranscriptEntry entry;
  // The offset is where parsing stopped; resuming from it is right even if a
  // checkpoint ever recorded a larger file size (the bytes past it are read
  // again at the next look).
  entry.source_file_size = checkpoint.byte_offset;
  entry.byte_offset = checkpoint.byte_offset;
  entry.source_modified_at = checkpoint.source_modified_at;
  entry.ended_with_newline = checkpoint.ended_with_newline;
  entry.line_count = checkpoint.line_count;
  // Written before every line was counted: the non-empty ones are the best
  // guess.
  entry.physical_line_count = std::max(checkpoint.physical_line_count, checkpoint.line_count);
  entry.inside_skipped_line = checkpoint.inside_skipped_line;
  entry.warnings = checkpoint.warnings;
  entry.recent_event_log = checkpoint.recent_event_log;
  entry.reducer_state = checkpoint.reducer_state;
  return entry;
}

base::Result<SharedParsedTranscript> parse_claude_session_file_cached(
    const discovery::DiscoveredClaudeSession& session,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    TranscriptParseCache& cache) {
  const fs::path& path = session.transcript_path;
  // The path's own status, not the kept file's: only it tells that the path
  // names another file now.
  auto status = platform::file_status(path);
  if (!status.ok()) {
    cache.open_files_.erase(path);
    return std::move(status).error().context(fmt::format("reading metadata {}", path.string()));
  }
  const std::uint64_t size = status->size;
  const std::optional<base::OffsetDateTime> modified_at = base::OffsetDateTime::from_unix(
      status->modified.seconds, static_cast<std::uint32_t>(status->modified.nanoseconds));
  bool replaced = false;
  TranscriptParseCache::OpenFile* kept = cache.kept_file(path, *status, replaced);

  auto found = cache.entries_.find(path);
  if (!replaced && found != cache.entries_.end() && found->second.source_file_size == size &&
      found->second.source_modified_at == modified_at) {
    ++cache.cache_hits_;
    return cache.finished(session, found->second, process_state, now, /*entry_changed=*/false);
  }

  ++cache.cache_misses_;
  if (found == cache.entries_.end()) {
    backend_trace_lazy(kTagParser, [&] { return fmt::format("cold parse {}", path.string()); });
  } else if (replaced) {
    backend_trace_lazy(kTagParser, [&] {
      return fmt::format("full reparse {} (the path names another file now)", path.string());
    });
  } else if (size > found->second.source_file_size) {
    CachedTranscriptEntry& entry = found->second;
    const std::uint64_t old_offset = entry.byte_offset;
    const std::uint64_t lines_then = entry.line_count;
    auto reader = cache.reader_for(path, kept);
    base::Result<RangeRead> read = reader.ok() ? fold_range(session, **reader, size, cache.limits_,
                                                            entry, cache.peak_read_buffer_)
                                               : base::Result<RangeRead>(std::move(reader).error());
    if (read.ok()) cache.bytes_read_ += read->bytes;
    // A short read means the file changed under us: start over from its start.
    if (read.ok() && read->continued && read->bytes == size - old_offset) {
      entry.source_file_size = size;
      entry.source_modified_at = modified_at;
      ++cache.incremental_appends_;
      backend_trace_lazy(kTagParser, [&] {
        return fmt::format("incremental append parse {} (+{} bytes, +{} lines)", path.string(),
                           size - old_offset, entry.line_count - lines_then);
      });
      return cache.finished(session, entry, process_state, now, /*entry_changed=*/true);
    }
    backend_trace_lazy(kTagParser, [&] {
      return fmt::format("incremental append parse failed for {}; falling back to full reparse",
                         path.string());
    });
  } else {
    backend_trace_lazy(kTagParser, [&] {
      return fmt::format("full reparse {} (cache entry present, old_size={}, new_size={})",
                         path.string(), found->second.source_file_size, size);
    });
  }

  // Full parse, into a new entry that replaces the old one only on success.
  CachedTranscriptEntry entry;
  auto reader = cache.reader_for(path, kept);
  if (!reader.ok()) {
    return std::move(reader).error().context(fmt::format("reading {}", path.string()));
  }
  auto read = fold_range(session, **reader, size, cache.limits_, entry, cache.peak_read_buffer_);
  if (!read.ok()) {
    cache.open_files_.erase(path);
    return std::move(read).error().context(fmt::format("reading {}", path.string()));
  }
  cache.bytes_read_ += read->bytes;
  // What was actually read: a file that shrank meanwhile is read again in full
  // by the next call instead of being resumed past its end.
  entry.source_file_size = read->bytes;
  // The time measured with the size: a file rewritten while it was being read
  // then differs from the entry and is read again, instead of being taken for
  // what was read.
  entry.source_modified_at = modified_at;
  auto& stored = cache.entries_.insert_or_assign(path, std::move(entry)).first->second;
  return cache.finished(session, stored, process_state, now, /*entry_changed=*/true);
}

}  // namespace tracking::claude::parser
