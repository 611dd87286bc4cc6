#include "tracking/claude/parse_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "tracking/claude/parser.hpp"
#include "tracking/diagnostics.hpp"

namespace tracking::claude::parser {
namespace {

namespace fs = std::filesystem;
using diagnostics::backend_trace_lazy;
using diagnostics::kTagParser;

// Lines are parsed and folded in slices of about this many bytes, so that a
// large transcript never holds all its events at once.
constexpr std::size_t kFoldSliceBytes = 1 << 20;

struct FileMetadata {
  std::uint64_t size = 0;
  std::optional<base::OffsetDateTime> modified_at;
};

base::Result<FileMetadata> read_metadata(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::system(errno);
  FileMetadata meta;
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.modified_at = base::OffsetDateTime::from_unix(
      static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  return meta;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads at most `length` bytes from `offset`; fewer only at the end of the
// file. Never reads past `offset + length`, so bytes appended meanwhile are
// left for the next call.
base::Result<std::string> read_range(const fs::path& path, std::uint64_t offset,
                                     std::uint64_t length) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return base::Error::system(errno);
  if (length > std::numeric_limits<std::size_t>::max() / 2) return base::Error("file too large");
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(file.get(), bytes.data() + filled, bytes.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF),
// with a fast path over runs of ASCII, which is nearly all of a transcript.
bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    while (i + 16 <= size) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, bytes + i, 8);
      std::memcpy(&b, bytes + i + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      i += 16;
    }
    if (i >= size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

base::Status check_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return {};
  return base::Error("stream did not contain valid UTF-8");
}

bool ends_with_newline(std::string_view bytes) { return !bytes.empty() && bytes.back() == '\n'; }

// Parses `text` and folds its events into `entry` (state, log, warnings and
// line count), slice by slice at line ends. `lines_before` numbers the lines
// of warnings.
void fold_text(const discovery::DiscoveredClaudeSession& session, std::string_view text,
               std::uint64_t lines_before, CachedTranscriptEntry& entry) {
  std::vector<TranscriptEvent> events;
  std::uint64_t physical_lines_before = lines_before;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.size();
    if (text.size() - pos > kFoldSliceBytes) {
      const std::size_t newline = text.find('\n', pos + kFoldSliceBytes);
      if (newline != std::string_view::npos) end = newline + 1;
    }
    const std::string_view slice = text.substr(pos, end - pos);
    events.clear();
    const LineCounts counts = parse_transcript_lines_counted(session, slice, physical_lines_before,
                                                             events, entry.warnings);
    entry.line_count += counts.lines;
    reducer::apply_events_to_state(entry.reducer_state, events);
    if (!events.empty()) {
      entry.recent_event_log = append_session_event_log(
          entry.recent_event_log, build_session_event_log_from_events(events));
    }
    physical_lines_before += counts.physical_lines;
    pos = end;
  }
}

ParsedTranscript finish(const discovery::DiscoveredClaudeSession& session,
                        const CachedTranscriptEntry& entry,
                        const process_probe::ProcessState& process_state,
                        const base::OffsetDateTime& now) {
  ParsedTranscript out;
  out.session = reducer::finalize_session_from_state(
      session, entry.line_count, entry.source_modified_at, entry.recent_event_log,
      entry.reducer_state, process_state, now);
  out.warnings = entry.warnings;
  return out;
}

}  // namespace

const CachedTranscriptEntry* TranscriptParseCache::entry(const fs::path& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

void TranscriptParseCache::insert_entry(const fs::path& path, CachedTranscriptEntry entry) {
  entries_.insert_or_assign(path, std::move(entry));
}

void TranscriptParseCache::retain_paths(
    const std::vector<discovery::DiscoveredClaudeSession>& sessions) {
  std::set<fs::path, base::path::Less> paths;
  for (const auto& session : sessions) paths.insert(session.transcript_path);
  retain_paths(paths);
}

void TranscriptParseCache::retain_paths(const std::set<fs::path, base::path::Less>& paths) {
  std::erase_if(entries_, [&](const auto& item) { return !paths.contains(item.first); });
}

std::optional<store::PersistedClaudeTranscriptParseCheckpoint>
TranscriptParseCache::persisted_checkpoint_for_path(const fs::path& path) const {
  const CachedTranscriptEntry* found = entry(path);
  if (!found) return std::nullopt;
  store::PersistedClaudeTranscriptParseCheckpoint checkpoint;
  checkpoint.line_count = found->line_count;
  checkpoint.byte_offset = found->source_file_size;
  checkpoint.source_file_size = found->source_file_size;
  checkpoint.source_modified_at = found->source_modified_at;
  checkpoint.ended_with_newline = found->ended_with_newline;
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
  // checkpoint ever recorded a larger file size.
  entry.source_file_size = checkpoint.byte_offset;
  entry.source_modified_at = checkpoint.source_modified_at;
  entry.ended_with_newline = checkpoint.ended_with_newline;
  entry.line_count = checkpoint.line_count;
  entry.warnings = checkpoint.warnings;
  entry.recent_event_log = checkpoint.recent_event_log;
  entry.reducer_state = checkpoint.reducer_state;
  return entry;
}

base::Result<ParsedTranscript> parse_claude_session_file_cached(
    const discovery::DiscoveredClaudeSession& session,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    TranscriptParseCache& cache) {
  const fs::path& path = session.transcript_path;
  auto metadata = read_metadata(path);
  if (!metadata.ok()) {
    return std::move(metadata).error().context(fmt::format("reading metadata {}", path.string()));
  }
  const std::uint64_t size = metadata->size;
  const std::optional<base::OffsetDateTime>& modified_at = metadata->modified_at;

  auto found = cache.entries_.find(path);
  if (found != cache.entries_.end() && found->second.source_file_size == size &&
      found->second.source_modified_at == modified_at) {
    ++cache.cache_hits_;
    return finish(session, found->second, process_state, now);
  }

  ++cache.cache_misses_;
  if (found == cache.entries_.end()) {
    backend_trace_lazy(kTagParser, [&] { return fmt::format("cold parse {}", path.string()); });
  } else if (size > found->second.source_file_size && found->second.ended_with_newline) {
    CachedTranscriptEntry& entry = found->second;
    const std::uint64_t old_size = entry.source_file_size;
    auto appended = read_range(path, old_size, size - old_size);
    if (appended.ok()) cache.bytes_read_ += appended->size();
    // A short read means the file changed under us: start over from its start.
    const bool readable =
        appended.ok() && appended->size() == size - old_size && check_utf8(*appended).ok();
    if (readable) {
      const std::uint64_t lines_before = entry.line_count;
      const std::uint64_t lines_then = entry.line_count;
      fold_text(session, *appended, lines_before, entry);
      entry.source_file_size = size;
      entry.source_modified_at = modified_at;
      entry.ended_with_newline = ends_with_newline(*appended);
      ++cache.incremental_appends_;
      backend_trace_lazy(kTagParser, [&] {
        return fmt::format("incremental append parse {} (+{} bytes, +{} lines)", path.string(),
                           size - old_size, entry.line_count - lines_then);
      });
      return finish(session, entry, process_state, now);
    }
    backend_trace_lazy(kTagParser, [&] {
      return fmt::format("incremental append parse failed for {}; falling back to full reparse",
                         path.string());
    });
  } else {
    backend_trace_lazy(kTagParser, [&] {
      return fmt::format(
          "full reparse {} (cache entry present, old_size={}, new_size={}, ended_with_newline={})",
          path.string(), found->second.source_file_size, size, found->second.ended_with_newline);
    });
  }

  // Full parse, into a new entry that replaces the old one only on success.
  auto bytes = read_range(path, 0, size);
  if (!bytes.ok())
    return std::move(bytes).error().context(fmt::format("reading {}", path.string()));
  cache.bytes_read_ += bytes->size();
  if (auto valid = check_utf8(*bytes); !valid.ok()) {
    return std::move(valid).error().context(fmt::format("decoding {}", path.string()));
  }
  CachedTranscriptEntry entry;
  // What was actually read: a file that shrank meanwhile is read again in full
  // by the next call instead of being resumed past its end.
  entry.source_file_size = bytes->size();
  entry.ended_with_newline = ends_with_newline(*bytes);
  // The time measured with the size: a file rewritten while it was being read
  // then differs from the entry and is read again, instead of being taken for
  // what was read.
  entry.source_modified_at = modified_at;
  fold_text(session, *bytes, 0, entry);
  auto& stored = cache.entries_.insert_or_assign(path, std::move(entry)).first->second;
  return finish(session, stored, process_state, now);
}

}  // namespace tracking::claude::parser
