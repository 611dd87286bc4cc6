#pragma once

// The point up to which one transcript has been parsed, with the parser's
// state there, so that parsing can go on from `byte_offset` after a restart
// instead of from the start of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "tracking/claude/reducer.hpp"

namespace tracking::claude::store {

struct PersistedClaudeTranscriptParseCheckpoint {
  std::uint64_t line_count = 0;
  std::uint64_t byte_offset = 0;
  std::uint64_t source_file_size = 0;
  std::optional<base::OffsetDateTime> source_modified_at;
  bool ended_with_newline = false;
  // Every line up to `byte_offset`, empty ones included (0 when written
  // before it was kept).
  std::uint64_t physical_line_count = 0;
  // The bytes from `byte_offset` on go on with a line too long to read.
  bool inside_skipped_line = false;
  std::vector<std::string> warnings;
  std::vector<domain::session::SessionEventLogEntry> recent_event_log;  // newest first
  reducer::ReducerState reducer_state;

  friend bool operator==(const PersistedClaudeTranscriptParseCheckpoint&,
                         const PersistedClaudeTranscriptParseCheckpoint&) = default;
};

}  // namespace tracking::claude::store
