// The real Claude Code transcripts of the fixtures folder: they parse without
// a warning, their sessions count each API message once, and reading them
// piece by piece (as Claude Code appends) gives what reading them whole gives.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/parse_cache.hpp"

namespace tracking::claude::parser {
namespace {

namespace fs = std::filesystem;
using domain::session::SessionKind;

const base::OffsetDateTime kTranscriptNow =
    *base::OffsetDateTime::parse_rfc3339("2026-02-12T12:00:00Z");

fs::path claude_dir() { return test_support::fixtures_dir() / "claude"; }

const char* kLargeRoot =
    "projects/-home-USER-projects-spotter-worktrees-spotter-4te/"
    "ae4a77f8-aedd-4bc1-888f-c94edc91af04.jsonl";

struct Expected {
  const char* path;
  const char* session_id;
  SessionKind kind;
  std::uint64_t lines;
  std::uint64_t user_messages;
  std::uint64_t assistant_messages;
  std::uint64_t messages;
  std::uint64_t input_tokens;
  std::uint64_t output_tokens;
  std::uint64_t context_tokens;
};

// Counted independently of this code: a typed prompt is a human prompt, and
// the lines of one API message (same message and request id) are one message
// whose usage is that of its last line.
const Expected kExpected[] = {
    {kLargeRoot, "ae4a77f8-aedd-4bc1-888f-c94edc91af04", SessionKind::Root, 2385, 7, 217, 224, 242,
     49467, 102168},
    {"projects/-home-USER-projects-spotter-worktrees-spotter-4te/"
     "ae4a77f8-aedd-4bc1-888f-c94edc91af04/subagents/agent-aac57f5.jsonl",
     "agent-aac57f5", SessionKind::Subagent, 40, 1, 3, 4, 2408, 7, 18893},
    {"projects/-home-USER-projects-spotter-worktrees-spotter-4te/"
     "ae4a77f8-aedd-4bc1-888f-c94edc91af04/subagents/agent-acompact-946d2b.jsonl",
     "agent-acompact-946d2b", SessionKind::Subagent, 2, 1, 1, 2, 3, 8, 139534},
    {"projects/-home-marco-projects-spotter/55604662-cf2a-4331-851a-ec234028f8ca.jsonl",
     "55604662-cf2a-4331-851a-ec234028f8ca", SessionKind::Root, 15, 1, 1, 3, 3, 13, 25353},
    {"projects/-home-marco-projects-spotter/d6e0bada-1959-4eec-a9d2-0bfade768d8f.jsonl",
     "d6e0bada-1959-4eec-a9d2-0bfade768d8f", SessionKind::Root, 39, 5, 4, 11, 54, 212, 27666},
    {"schema-coverage/agent-sessions-claude-small.jsonl", "stage0", SessionKind::Root, 89, 7, 6, 13,
     10, 5, 10},
};

discovery::DiscoveredClaudeSession discovered(const Expected& expected, const fs::path& path) {
  std::optional<std::string> parent;
  if (expected.kind == SessionKind::Subagent) parent = "ae4a77f8-aedd-4bc1-888f-c94edc91af04";
  return {expected.session_id, path.parent_path().filename().string(), path, parent, expected.kind};
}

TEST(RealTranscripts, ParseWithoutWarningsAndCountEachMessageOnce) {
  LUMIVALE_SKIP_WITHOUT_FIXTURES();
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.path);
    const fs::path path = claude_dir() / expected.path;
    TranscriptParseCache cache;
    auto parsed =
        parse_claude_session_file_cached(discovered(expected, path), {}, kTranscriptNow, cache);
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_TRUE(parsed->warnings.empty()) << parsed->warnings.front();
    const domain::session::TrackedSession& session = parsed->session;
    EXPECT_EQ(session.activity_cursor.line_count, expected.lines);
    EXPECT_EQ(session.user_message_count, expected.user_messages);
    EXPECT_EQ(session.assistant_message_count, expected.assistant_messages);
    EXPECT_EQ(session.message_count, expected.messages);
    const reducer::ReducerState& state = cache.entry(path)->reducer_state;
    EXPECT_EQ(state.token_usage.input_tokens, expected.input_tokens);
    EXPECT_EQ(state.token_usage.output_tokens, expected.output_tokens);
    EXPECT_EQ(session.total_tokens, expected.input_tokens + expected.output_tokens);
    EXPECT_EQ(session.current_context_tokens, expected.context_tokens);
  }
}

TEST(RealTranscripts, LargeSessionReadsAsItsUserSawIt) {
  LUMIVALE_SKIP_WITHOUT_FIXTURES();
  const Expected& expected = kExpected[0];
  const fs::path path = claude_dir() / expected.path;
  TranscriptParseCache cache;
  auto parsed =
      parse_claude_session_file_cached(discovered(expected, path), {}, kTranscriptNow, cache);
  ASSERT_TRUE(parsed.ok());
  const domain::session::TrackedSession& session = parsed->session;
  // The first typed prompt names the session until a stronger title comes.
  EXPECT_EQ(session.title_source, domain::session::TitleSource::UserMessage);
  EXPECT_EQ(session.title.rfind("Work on bead spotter-4te.", 0), 0u) << session.title;
  EXPECT_EQ(session.cwd->filename(), "spotter-4te");
  EXPECT_TRUE(session.is_visible_candidate);
  EXPECT_EQ(session.event_log.size(), kEventLogCapacity);
  EXPECT_EQ(session.event_stats.edit_file_calls, 73u);  // Edit 67, Write 6
}

// The transcript's lines, each with its line break.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

TEST(RealTranscripts, FoldingInSlicesEqualsFoldingAtOnce) {
  LUMIVALE_SKIP_WITHOUT_FIXTURES();
  const Expected& expected = kExpected[0];
  const fs::path path = claude_dir() / expected.path;
  const std::string text = test_support::read_file(path);
  const discovery::DiscoveredClaudeSession session = discovered(expected, path);

  std::vector<TranscriptEvent> all;
  std::vector<std::string> warnings;
  parse_transcript_lines(session, text, 0, all, warnings);
  reducer::ReducerState whole;
  reducer::apply_events_to_state(whole, all);
  const std::string whole_json = *base::json::to_string(whole);

  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t slice_lines : {1u, 7u, 100u, 997u}) {
    reducer::ReducerState sliced;
    EventLog log;
    std::uint64_t counted = 0;
    for (std::size_t first = 0; first < lines.size(); first += slice_lines) {
      std::string slice;
      for (std::size_t i = first; i < std::min(lines.size(), first + slice_lines); ++i) {
        slice += lines[i];
      }
      std::vector<TranscriptEvent> events;
      counted += parse_transcript_lines(session, slice, counted, events, warnings);
      reducer::apply_events_to_state(sliced, events);
      log = append_session_event_log(log, build_session_event_log_from_events(events));
    }
    EXPECT_EQ(*base::json::to_string(sliced), whole_json) << slice_lines;
    EXPECT_EQ(sliced, whole);
    EXPECT_EQ(log, build_session_event_log_from_events(all));
    EXPECT_EQ(counted, expected.lines);
  }
  EXPECT_TRUE(warnings.empty());
}

TEST(RealTranscripts, GrowingFileThroughTheCacheEqualsOneFullParse) {
  LUMIVALE_SKIP_WITHOUT_FIXTURES();
  const Expected& expected = kExpected[4];
  const fs::path source = claude_dir() / expected.path;
  const std::string text = test_support::read_file(source);
  test_support::TempDir dir;
  const fs::path path = dir / source.filename();
  const discovery::DiscoveredClaudeSession session = discovered(expected, path);

  // Appended a few lines at a time, once ending in the middle of a line.
  TranscriptParseCache cache;
  const std::vector<std::string> lines = lines_of(text);
  test_support::write_file(path, "");
  std::size_t next = 0;
  int calls = 0;
  while (next < lines.size()) {
    std::string chunk;
    for (int i = 0; i < 4 && next < lines.size(); ++i) chunk += lines[next++];
    std::ofstream(path, std::ios::binary | std::ios::app) << chunk;
    ASSERT_TRUE(parse_claude_session_file_cached(session, {}, kTranscriptNow, cache).ok());
    ++calls;
    if (next == 20) {
      const std::string half = lines[next].substr(0, lines[next].size() / 2);
      std::ofstream(path, std::ios::binary | std::ios::app) << half;
      ASSERT_TRUE(parse_claude_session_file_cached(session, {}, kTranscriptNow, cache).ok());
      std::ofstream(path, std::ios::binary | std::ios::app) << lines[next++].substr(half.size());
      ++calls;
    }
  }
  EXPECT_GT(cache.incremental_appends(), 5u);
  EXPECT_EQ(cache.cache_misses(), static_cast<std::uint64_t>(calls));

  TranscriptParseCache fresh;
  auto full = parse_claude_session_file_cached(session, {}, kTranscriptNow, fresh);
  auto grown = parse_claude_session_file_cached(session, {}, kTranscriptNow, cache);
  ASSERT_TRUE(full.ok() && grown.ok());
  EXPECT_EQ(*base::json::to_string(cache.entry(path)->reducer_state),
            *base::json::to_string(fresh.entry(path)->reducer_state));
  EXPECT_EQ(*cache.entry(path), *fresh.entry(path));
  EXPECT_EQ(grown->session, full->session);
  EXPECT_EQ(grown->session.message_count, expected.messages);
}

}  // namespace
}  // namespace tracking::claude::parser
