// The real Claude Code transcripts of the fixtures folder: they parse without
// a warning, their sessions count each API message once, and reading them
// piece by piece (as Claude Code appends) gives what reading them whole gives.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/parse_cache.hpp"
#include "tracking/claude/parser.hpp"
#include "tracking/claude/probe_samples.hpp"
#include "tracking/claude/reducer.hpp"

namespace tracking::claude::parser {
namespace {

namespace fs = std::filesystem;
using domain::session::SessionKind;

const base::OffsetDateTime kTranscriptNow =
    *base::OffsetDateTime::parse_rfc3339("2026-02-12T12:00:00Z");

// A Claude Code file's path in the real files' folder: the names below are
// relative to its "claude" folder.
fs::path claude_file(const char* relative) { return fs::path("claude") / relative; }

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

// Counted independently of this code: a typed prompt or a slash command is a
// human prompt (the lines Claude Code writes itself, meta, compaction summary,
// local-command caveat and output, are not), and the lines of one API message
// (same message and request id) are one message whose usage is that of its
// last line.
const Expected kExpected[] = {
    {kLargeRoot, "ae4a77f8-aedd-4bc1-888f-c94edc91af04", SessionKind::Root, 2385, 3, 217, 220, 242,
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
     "d6e0bada-1959-4eec-a9d2-0bfade768d8f", SessionKind::Root, 39, 3, 4, 9, 54, 212, 27666},
    {"schema-coverage/agent-sessions-claude-small.jsonl", "stage0", SessionKind::Root, 89, 6, 6, 12,
     10, 5, 10},
};

std::vector<fs::path> expected_files() {
  std::vector<fs::path> files;
  for (const Expected& expected : kExpected) files.push_back(claude_file(expected.path));
  return files;
}

// The files that the lines of `cases` come from.
template <class Cases>
std::vector<fs::path> files_of_lines(const Cases& cases) {
  std::set<fs::path> files;
  for (const auto& c : cases) {
    for (const auto& line : c.lines) files.insert(claude_file(line.file));
  }
  return {files.begin(), files.end()};
}

discovery::DiscoveredClaudeSession discovered(const Expected& expected, const fs::path& path) {
  std::optional<std::string> parent;
  if (expected.kind == SessionKind::Subagent) parent = "ae4a77f8-aedd-4bc1-888f-c94edc91af04";
  return {expected.session_id, path.parent_path().filename().string(), path, parent, expected.kind};
}

// Lines decoded building only what the records read give the events and
// warnings of lines decoded whole: on every real transcript, and on lines that
// carry what is left out (images, tool inputs, faults deep inside a payload).
TEST(RealTranscripts, DecodingWhatIsReadAgreesWithDecodingEverything) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, expected_files());
  std::vector<std::pair<std::string, discovery::DiscoveredClaudeSession>> texts;
  for (const Expected& expected : kExpected) {
    const fs::path path = real / claude_file(expected.path);
    texts.emplace_back(test_support::read_file(path), discovered(expected, path));
  }
  texts.emplace_back(
      R"({"type":"user","sessionId":"s","message":{"content":[{"type":"tool_result","content":[)"
      R"({"type":"image","source":{"data":"AAAA"}},{"type":"text","text":"after \"image\""}]}]},)"
      R"("toolUseResult":[{"type":"image"},{"type":"text","text":"listed"}]})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit","input":)"
      R"({"old_string":"a\u00e9","new_string":"b"}},{"type":"thinking","thinking":"x",)"
      R"("signature":"sig"}],"usage":{"input_tokens":3,"cache_creation":{"x":1}}},)"
      R"("toolUseResult":{"file":{"filePath":"/a/b","content":"big"},"type":"update"}})"
      "\n"
      R"({"type":"user","message":{"content":[]},"toolUseResult":{"stdout":"out","stderr":"e"}})"
      "\n"
      R"({"type":"progress","data":{"type":"agent_progress","message":{"deep":[1,2,{"a":null}]}}})"
      "\n"
      R"({"type":"progress","data":{"type":"hook_progress","bad":"\x"}})"
      "\n"
      R"({"type":"user","unknown":[1,{"x":tru}],"message":{"content":"never read"}})"
      "\n"
      R"({"type":"user","message":{"content":"twice","id":"a","id":"b"}})"
      "\n",
      discovery::DiscoveredClaudeSession{"s", "p", "synthetic.jsonl", std::nullopt,
                                         SessionKind::Root});
  for (const auto& [text, session] : texts) {
    SCOPED_TRACE(session.transcript_path.string());
    std::vector<TranscriptEvent> read_events;
    std::vector<TranscriptEvent> all_events;
    std::vector<std::string> read_warnings;
    std::vector<std::string> all_warnings;
    const std::uint64_t read_lines =
        parse_transcript_lines(session, text, 0, read_events, read_warnings);
    const std::uint64_t all_lines = parse_transcript_lines(
        session, text, 0, all_events, all_warnings, transcript::LineDecoding::Everything);
    EXPECT_EQ(read_lines, all_lines);
    EXPECT_FALSE(all_events.empty());
    EXPECT_TRUE(read_events == all_events);
    EXPECT_EQ(read_warnings, all_warnings);
  }
}

TEST(RealTranscripts, ParseWithoutWarningsAndCountEachMessageOnce) {
  LUMIVALE_REAL_FILES_OR_SKIP(real, expected_files());
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.path);
    const fs::path path = real / claude_file(expected.path);
    TranscriptParseCache cache;
    auto parsed =
        parse_claude_session_file_cached(discovered(expected, path), {}, kTranscriptNow, cache);
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_TRUE((*parsed)->warnings.empty()) << (*parsed)->warnings.front();
    const domain::session::TrackedSession& session = (*parsed)->session;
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

// Line `number` (1-based) of the real transcript `relative`, in the real
// files' folder `real`, with its line break.
std::string fixture_line(const fs::path& real, const char* relative, std::size_t number) {
  std::ifstream in(real / claude_file(relative), std::ios::binary);
  std::string line;
  for (std::size_t n = 0; n < number && std::getline(in, line); ++n) {
  }
  return line + "\n";
}

const char* kSchemaCoverage = "schema-coverage/agent-sessions-claude-small.jsonl";

TEST(RealTranscripts, TurnEndsAndPromptsAsClaudeCodeWritesThem) {
  using domain::session::ConversationEventKind;
  using domain::session::ConversationRunState;
  using domain::session::TitleSource;
  struct Line {
    const char* file;
    std::size_t number;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    ConversationRunState run_state;
    const char* state_since;  // the time of the line that set the run state
    ConversationEventKind recent_event;
    std::uint64_t prompts;
    std::optional<std::string> title;  // from a prompt
  };
  const char* big = kLargeRoot;
  // 2372: a Bash call; 2379 its result; 2380 the closing text; 2384
  // stop_hook_summary; 2385 turn_duration. 1473/1478: the first turn's
  // closing text and turn_duration; 102 a skill text (isMeta); 1482 the
  // compaction summary; 1483 the local-command caveat; 1484 /compact with its
  // arguments; 1485 the command's output. Line 29 of the schema file ends its
  // turn with "end_turn", as earlier versions wrote.
  const Case cases[] = {
      {"turn_duration after tool use",
       {{big, 2372}, {big, 2379}, {big, 2380}, {big, 2384}, {big, 2385}},
       ConversationRunState::Waiting,
       "2026-02-12T15:05:00.730Z",
       ConversationEventKind::Idle,
       0,
       std::nullopt},
      {"stop_hook_summary alone",
       {{big, 2372}, {big, 2379}, {big, 2380}, {big, 2384}},
       ConversationRunState::Running,
       "2026-02-12T15:05:00.586Z",
       ConversationEventKind::ToolCall,
       0,
       std::nullopt},
      {"end_turn",
       {{kSchemaCoverage, 7}, {kSchemaCoverage, 29}},
       ConversationRunState::Waiting,
       "2025-12-16T00:00:20Z",
       ConversationEventKind::ToolCall,
       1,
       "Hello"},
      {"meta line",
       {{big, 1473}, {big, 1478}, {big, 102}},
       ConversationRunState::Waiting,
       "2026-02-12T14:34:19.642Z",
       ConversationEventKind::Idle,
       0,
       std::nullopt},
      {"compaction summary",
       {{big, 1473}, {big, 1478}, {big, 1482}},
       ConversationRunState::Waiting,
       "2026-02-12T14:34:19.642Z",
       ConversationEventKind::Idle,
       0,
       std::nullopt},
      {"local-command caveat and output",
       {{big, 1473}, {big, 1478}, {big, 1483}, {big, 1485}},
       ConversationRunState::Waiting,
       "2026-02-12T14:34:19.642Z",
       ConversationEventKind::Idle,
       0,
       std::nullopt},
      {"slash command",
       {{big, 1473}, {big, 1478}, {big, 1483}, {big, 1484}, {big, 1485}},
       ConversationRunState::Running,
       "2026-02-12T14:47:08.766Z",
       ConversationEventKind::Thinking,
       1,
       "/compact and continue with the reamining tasks"},
  };
  LUMIVALE_REAL_FILES_OR_SKIP(real, files_of_lines(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path path = dir / "ae4a77f8-aedd-4bc1-888f-c94edc91af04.jsonl";
    std::string text;
    for (const Line& line : c.lines) text += fixture_line(real, line.file, line.number);
    test_support::write_file(path, text);
    TranscriptParseCache cache;
    auto parsed = parse_claude_session_file_cached(
        {"ae4a77f8-aedd-4bc1-888f-c94edc91af04", "proj", path, std::nullopt, SessionKind::Root}, {},
        kTranscriptNow, cache);
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_TRUE((*parsed)->warnings.empty());
    const domain::session::TrackedSession& session = (*parsed)->session;
    EXPECT_EQ(session.run_state_machine.state, c.run_state);
    EXPECT_EQ(session.run_state_machine.last_event_at,
              *base::OffsetDateTime::parse_rfc3339(c.state_since));
    EXPECT_EQ(session.recent_event, c.recent_event);
    EXPECT_EQ(session.user_message_count, c.prompts);
    if (c.title) {
      EXPECT_EQ(session.title_source, TitleSource::UserMessage);
      EXPECT_EQ(session.title, *c.title);
      // The prompt is the last text only where nothing answered it yet.
      if (c.run_state == ConversationRunState::Running) {
        EXPECT_EQ(session.last_message_text, *c.title);
      }
    } else {
      EXPECT_NE(session.title_source, TitleSource::UserMessage) << session.title;
      for (const auto& entry : session.event_log) EXPECT_NE(entry.label, "User") << entry.detail;
    }
  }
}

TEST(RealTranscripts, LargeSessionReadsAsItsUserSawIt) {
  const Expected& expected = kExpected[0];
  LUMIVALE_REAL_FILES_OR_SKIP(real, {claude_file(expected.path)});
  const fs::path path = real / claude_file(expected.path);
  TranscriptParseCache cache;
  auto parsed =
      parse_claude_session_file_cached(discovered(expected, path), {}, kTranscriptNow, cache);
  ASSERT_TRUE(parsed.ok());
  const domain::session::TrackedSession& session = (*parsed)->session;
  // The first typed prompt names the session until a stronger title comes.
  EXPECT_EQ(session.title_source, domain::session::TitleSource::UserMessage);
  EXPECT_EQ(session.title.rfind("Work on bead spotter-4te.", 0), 0u) << session.title;
  EXPECT_EQ(session.cwd->filename(), "spotter-4te");
  EXPECT_TRUE(session.is_visible_candidate);
  EXPECT_EQ(session.event_log.size(), kEventLogCapacity);
  EXPECT_EQ(session.event_stats.edit_file_calls, 73u);  // Edit 67, Write 6
  // Its last line is a turn_duration: the turn is over.
  EXPECT_EQ(session.run_state, domain::session::ConversationRunState::Waiting);
  EXPECT_EQ(session.recent_event, domain::session::ConversationEventKind::Idle);
  EXPECT_EQ(session.run_state_machine.last_event_at,
            *base::OffsetDateTime::parse_rfc3339("2026-02-12T15:05:00.730Z"));
  // Two typed prompts and /compact.
  EXPECT_EQ(session.user_message_count, 3u);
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
  const Expected& expected = kExpected[0];
  LUMIVALE_REAL_FILES_OR_SKIP(real, {claude_file(expected.path)});
  const fs::path path = real / claude_file(expected.path);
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
  const Expected& expected = kExpected[4];
  LUMIVALE_REAL_FILES_OR_SKIP(real, {claude_file(expected.path)});
  const fs::path source = real / claude_file(expected.path);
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
  EXPECT_EQ((*grown)->session, (*full)->session);
  EXPECT_EQ((*grown)->session.message_count, expected.messages);
}

base::OffsetDateTime plus_seconds(const base::OffsetDateTime& time, std::int64_t seconds) {
  return *time.checked_add(base::SignedDuration{seconds, 0});
}

// Claude Code 1.0 in an interactive session and 2.x in print mode end a turn
// with a reply that has text and no tool use, marked by nothing: every line
// has a null stop reason, no turn_duration line follows. The real lines below
// show it (their turn_duration lines left out).
TEST(RealTranscripts, AnUnmarkedReplyEndsItsTurnOnceItSettles) {
  using domain::session::ConversationEventKind;
  using domain::session::ConversationRunState;
  struct Line {
    const char* file;
    std::size_t number;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    const char* latest;          // the time of the last line
    std::int64_t seconds_after;  // now, after the last line
    ConversationRunState run_state;
    const char* state_since;
    ConversationEventKind recent_event;
  };
  const char* big = kLargeRoot;
  const char* short_session =
      "projects/-home-marco-projects-spotter/55604662-cf2a-4331-851a-ec234028f8ca.jsonl";
  const std::int64_t settle = reducer::kReplySettleTime.seconds;
  // 2364/2371, 2372/2379: Bash calls and their results; 2380 the closing
  // text. 2230/2240 an Edit and its result, 2241 a text whose Edit (2242,
  // same message) came 20.858 s later, the longest such gap in the real
  // transcripts. 55604662:4 a prompt, 5-10 one message (a blank text,
  // thinking, text, Bash, Glob), 11 and 12 two failed tool results.
  const Case cases[] = {
      {"closing text, settled",
       {{big, 2364}, {big, 2371}, {big, 2372}, {big, 2379}, {big, 2380}},
       "2026-02-12T15:05:00.586Z",
       settle,
       ConversationRunState::Waiting,
       "2026-02-12T15:05:00.586Z",
       ConversationEventKind::Idle},
      {"closing text, long settled",
       {{big, 2364}, {big, 2371}, {big, 2372}, {big, 2379}, {big, 2380}},
       "2026-02-12T15:05:00.586Z",
       3600,
       ConversationRunState::Waiting,
       "2026-02-12T15:05:00.586Z",
       ConversationEventKind::Idle},
      {"closing text, not yet settled",
       {{big, 2364}, {big, 2371}, {big, 2372}, {big, 2379}, {big, 2380}},
       "2026-02-12T15:05:00.586Z",
       settle - 1,
       ConversationRunState::Running,
       "2026-02-12T15:05:00.586Z",
       ConversationEventKind::ToolCall},
      {"text awaiting its tool use, as long as it took",
       {{big, 2230}, {big, 2240}, {big, 2241}},
       "2026-02-12T15:02:15.640Z",
       21,
       ConversationRunState::Running,
       "2026-02-12T15:02:15.640Z",
       ConversationEventKind::EditFileCall},
      {"text followed by its tool use",
       {{big, 2230}, {big, 2240}, {big, 2241}, {big, 2242}},
       "2026-02-12T15:02:36.498Z",
       3600,
       ConversationRunState::Running,
       "2026-02-12T15:02:36.498Z",
       ConversationEventKind::EditFileCall},
      {"failed tools, then a reply",
       {{short_session, 4},
        {short_session, 5},
        {short_session, 6},
        {short_session, 7},
        {short_session, 8},
        {short_session, 10},
        {short_session, 11},
        {short_session, 12},
        {big, 2380}},
       "2026-02-12T15:05:00.586Z",
       settle,
       ConversationRunState::Waiting,
       "2026-02-12T15:05:00.586Z",
       ConversationEventKind::Idle},
      {"failed tools, no reply",
       {{short_session, 4},
        {short_session, 5},
        {short_session, 6},
        {short_session, 7},
        {short_session, 8},
        {short_session, 10},
        {short_session, 11},
        {short_session, 12}},
       "2026-02-10T21:12:02.480Z",
       3600,
       ConversationRunState::Running,
       "2026-02-10T21:12:02.480Z",
       ConversationEventKind::Blocked},
      {"thinking with no text yet",
       {{short_session, 4}, {short_session, 5}, {short_session, 6}},
       "2026-02-10T21:11:59.873Z",
       3600,
       ConversationRunState::Running,
       "2026-02-10T21:11:59.873Z",
       ConversationEventKind::Thinking},
      {"text after thinking, settled",
       {{short_session, 4}, {short_session, 5}, {short_session, 6}, {short_session, 7}},
       "2026-02-10T21:12:00.373Z",
       settle,
       ConversationRunState::Waiting,
       "2026-02-10T21:12:00.373Z",
       ConversationEventKind::Idle},
      {"turn_duration still ends it at once",
       {{big, 2379}, {big, 2380}, {big, 2385}},
       "2026-02-12T15:05:00.730Z",
       0,
       ConversationRunState::Waiting,
       "2026-02-12T15:05:00.730Z",
       ConversationEventKind::Idle},
  };
  LUMIVALE_REAL_FILES_OR_SKIP(real, files_of_lines(cases));
  const std::string id = "ae4a77f8-aedd-4bc1-888f-c94edc91af04";
  // A `claude` process runs the session all along: only the transcript tells
  // that the turn ended.
  const process_probe::ProcessState running = probe_samples::resuming({id});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path path = dir / (id + ".jsonl");
    std::string text;
    for (const Line& line : c.lines) text += fixture_line(real, line.file, line.number);
    test_support::write_file(path, text);
    const discovery::DiscoveredClaudeSession session{id, "proj", path, std::nullopt,
                                                     SessionKind::Root};
    const base::OffsetDateTime now = plus_seconds(test_support::at(c.latest), c.seconds_after);

    // Read at `now`, and read at the last line's time, then aged to `now`
    // without reading again (as a quiet cycle does): both agree.
    TranscriptParseCache cache;
    auto parsed = parse_claude_session_file_cached(session, running, now, cache);
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_TRUE((*parsed)->warnings.empty());
    const domain::session::TrackedSession& read = (*parsed)->session;
    EXPECT_TRUE(read.has_running_process);
    EXPECT_EQ(read.run_state, c.run_state);
    EXPECT_EQ(read.run_state_machine.state, c.run_state);
    EXPECT_EQ(read.run_state_machine.last_event_at, test_support::at(c.state_since));
    EXPECT_EQ(read.recent_event, c.recent_event);

    TranscriptParseCache earlier_cache;
    auto earlier = parse_claude_session_file_cached(session, running, test_support::at(c.latest),
                                                    earlier_cache);
    ASSERT_TRUE(earlier.ok());
    domain::session::TrackedSession aged = (*earlier)->session;
    const bool changed =
        reducer::refresh_time_dependent_state(aged, now, &earlier_cache.entry(path)->reducer_state);
    EXPECT_EQ(changed, !((*earlier)->session == read));
    EXPECT_EQ(aged, read);
  }
}

// Claude Code 1.0 writes a Task sub-agent's lines into the main transcript,
// marked "isSidechain": true. Here the real sub-agent's 40 lines stand where
// 2.x wrote progress lines for them (after the Task call, line 71), its last
// reply marked "end_turn" as 1.0 marks it.
TEST(RealTranscripts, SubAgentLinesInTheMainTranscriptAddOnlyToItsTotals) {
  using domain::session::ConversationEventKind;
  using domain::session::ConversationRunState;
  const char* agent =
      "projects/-home-USER-projects-spotter-worktrees-spotter-4te/"
      "ae4a77f8-aedd-4bc1-888f-c94edc91af04/subagents/agent-aac57f5.jsonl";
  LUMIVALE_REAL_FILES_OR_SKIP(real, {claude_file(kLargeRoot), claude_file(agent)});
  const Expected& agent_counts = kExpected[1];
  std::string main_before;
  for (std::size_t n = 1; n <= 71; ++n) main_before += fixture_line(real, kLargeRoot, n);
  std::string agent_lines;
  for (std::size_t n = 1; n <= 40; ++n) {
    std::string line = fixture_line(real, agent, n);
    if (n == 40) {
      const std::size_t at = line.find(R"("stop_reason":null)");
      ASSERT_NE(at, std::string::npos);
      line.replace(at, 18, R"("stop_reason":"end_turn")");
    }
    agent_lines += line;
  }
  // The Task's result and what the main agent went on with.
  std::string main_after;
  for (std::size_t n = 98; n <= 110; ++n) main_after += fixture_line(real, kLargeRoot, n);

  const std::string id = "ae4a77f8-aedd-4bc1-888f-c94edc91af04";
  const process_probe::ProcessState running = probe_samples::resuming({id});
  const auto read = [&](const std::string& text, const base::OffsetDateTime& now) {
    test_support::TempDir dir;
    const fs::path path = dir / (id + ".jsonl");
    test_support::write_file(path, text);
    TranscriptParseCache cache;
    auto parsed = parse_claude_session_file_cached(
        {id, "proj", path, std::nullopt, SessionKind::Root}, running, now, cache);
    EXPECT_TRUE(parsed.ok());
    EXPECT_TRUE((*parsed)->warnings.empty());
    return std::make_pair((*parsed)->session, cache.entry(path)->reducer_state);
  };
  const base::OffsetDateTime agent_done = test_support::at("2026-02-12T14:13:05.048Z");
  const base::OffsetDateTime later = plus_seconds(agent_done, 3600);

  // While the sub-agent works, and after its reply: the main agent is at its
  // Task call, however long.
  {
    const auto [alone, alone_state] = read(main_before, later);
    const auto [with, with_state] = read(main_before + agent_lines, later);
    EXPECT_EQ(with.run_state, ConversationRunState::Running);
    EXPECT_EQ(with.run_state_machine, alone.run_state_machine);
    EXPECT_EQ(with.recent_event, ConversationEventKind::ToolCall);
    EXPECT_EQ(with.last_tool_name, std::optional<std::string>("Task"));
    EXPECT_EQ(with.user_message_count, alone.user_message_count);
    EXPECT_EQ(with.title, alone.title);
    EXPECT_EQ(with.title_source, alone.title_source);
    EXPECT_EQ(with.last_message_text, alone.last_message_text);
    EXPECT_EQ(with.current_context_tokens, alone.current_context_tokens);
    EXPECT_EQ(with_state.token_usage.input_tokens,
              alone_state.token_usage.input_tokens + agent_counts.input_tokens);
    EXPECT_EQ(with_state.token_usage.output_tokens,
              alone_state.token_usage.output_tokens + agent_counts.output_tokens);
    EXPECT_EQ(with.assistant_message_count,
              alone.assistant_message_count + agent_counts.assistant_messages);
    for (const auto& entry : with.event_log) EXPECT_NE(entry.label, "Waiting") << entry.detail;
  }

  // Once the main agent goes on, it reads as without the sub-agent's lines,
  // but for the totals.
  const auto [alone, alone_state] = read(main_before + main_after, later);
  const auto [with, with_state] = read(main_before + agent_lines + main_after, later);
  EXPECT_EQ(with.user_message_count, alone.user_message_count);
  EXPECT_EQ(with.run_state, alone.run_state);
  EXPECT_EQ(with.run_state_machine, alone.run_state_machine);
  EXPECT_EQ(with.recent_event, alone.recent_event);
  EXPECT_EQ(with.title, alone.title);
  EXPECT_EQ(with.last_message_text, alone.last_message_text);
  EXPECT_EQ(with.last_tool_name, alone.last_tool_name);
  EXPECT_EQ(with.current_context_tokens, alone.current_context_tokens);
  EXPECT_EQ(with_state.token_usage.input_tokens,
            alone_state.token_usage.input_tokens + agent_counts.input_tokens);
  EXPECT_EQ(with_state.token_usage.output_tokens,
            alone_state.token_usage.output_tokens + agent_counts.output_tokens);
  EXPECT_EQ(with.total_tokens,
            alone.total_tokens + agent_counts.input_tokens + agent_counts.output_tokens);
  EXPECT_EQ(with.message_count, alone.message_count + agent_counts.assistant_messages);
}

}  // namespace
}  // namespace tracking::claude::parser
