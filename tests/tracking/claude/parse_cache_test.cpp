/*
 * Checks a cache that keeps, per transcript path, how far a JSONL transcript has been folded into
 * reducer state, and on each call hands back the stored result, folds only the bytes appended
 * since, or reads the file anew. Each test writes or appends lines, calls
 * parse_claude_session_file_cached through a shared or local cache, then checks hit, miss and
 * incremental counters, bytes read and warnings. Most then compare the cached entry with one a
 * fresh cache builds by a cold read, because an incremental read must end exactly as a full one.
 * Other tests cover read slice sizes, unfinished or overlong lines, invalid UTF-8, checkpoints,
 * path retention and open descriptors.
 */
#include "tracking/claude/parse_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "support/test_support.hpp"

namespace tracking::claude::parser {
namespace {

namespace fs = std::filesystem;
using domain::session::SessionKind;

// A fixed current time handed to every parse, so a cached result and a cold read of the same bytes
// see the same clock.
const base::OffsetDateTime kNow = *base::OffsetDateTime::parse_rfc3339("2026-02-12T12:00:00Z");

// A user record whose seconds field is n % 60, so any n gives a valid timestamp: prompt(61) is
// stamped at second 01 with content "prompt 61". The first prompt's content is what the session
// title tests expect.
std::string prompt(int n) {
  return fmt::format(
      R"({{"type":"user","sessionId":"own","timestamp":"2026-02-12T10:00:{:02}Z","message":{{"content":"prompt {}"}}}})",
      n % 60, n);
}

// An assistant record using a tool, with request and message ids and input_tokens all built from
// n, so no two replies are the same record.
std::string reply(int n) {
  return fmt::format(
      R"({{"type":"assistant","sessionId":"own","timestamp":"2026-02-12T10:01:{:02}Z","requestId":"r{}","message":{{"id":"m{}","content":[{{"type":"tool_use","name":"Bash"}}],"usage":{{"input_tokens":{},"output_tokens":1}}}}}})",
      n % 60, n, n, n);
}

// Binary mode with append writes CRLF and raw bytes unchanged at the file's end, as a transcript
// writer would.
void append(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Reducer states are compared as JSON text, so a mismatch prints as readable text.
std::string state_json(const reducer::ReducerState& state) { return *base::json::to_string(state); }

// The fixture gives each test one transcript path in a temporary directory and one cache that all
// of the test's parse() calls share.
class ParseCacheTest : public ::testing::Test {
 protected:
  // Describes path_ as the root session "own" of project "proj"; the cache keys its entries by
  // this transcript path.
  discovery::DiscoveredClaudeSession session() const {
    return {"own", "proj", path_, std::nullopt, SessionKind::Root};
  }
  // An empty process state and the fixed clock, through the shared cache, so successive calls in a
  // test count as a hit, a growth or a miss.
  base::Result<SharedParsedTranscript> parse() {
    return parse_claude_session_file_cached(session(), {}, kNow, cache_);
  }
  // Dereferences the cache's pointer unchecked; tests call it only after a parse has stored an
  // entry for path_.
  const CachedTranscriptEntry& entry() const { return *cache_.entry(path_); }

  // A fresh cache's full parse of the file as it is now.
  CachedTranscriptEntry full_parse() const {
    // A separate cache, so the shared cache's counters and entry stay as they were.
    TranscriptParseCache fresh;
    auto parsed = parse_claude_session_file_cached(session(), {}, kNow, fresh);
    EXPECT_TRUE(parsed.ok());
    return *fresh.entry(path_);
  }

  // dir_ is declared before path_ because members are initialized in declaration order and path_
  // is built from dir_.
  test_support::TempDir dir_;
  fs::path path_ = dir_ / "own.jsonl";
  TranscriptParseCache cache_;
};

// The first call misses and reads the whole file; the second finds it unchanged and counts a hit,
// so bytes_read still equals the file size.
TEST_F(ParseCacheTest, UnchangedFileIsAHit) {
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\n");
  const auto size = fs::file_size(path_);
  auto first = parse();
  ASSERT_TRUE(first.ok()) << first.error().chain();
  auto second = parse();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(cache_.cache_hits(), 1u);
  EXPECT_EQ(cache_.cache_misses(), 1u);
  EXPECT_EQ(cache_.incremental_appends(), 0u);
  EXPECT_EQ(cache_.bytes_read(), size);
  EXPECT_EQ((*first)->session, (*second)->session);
  EXPECT_EQ((*first)->session.message_count, 2u);
  EXPECT_EQ(entry().line_count, 2u);
  EXPECT_TRUE(entry().ended_with_newline);
  EXPECT_EQ(entry().source_file_size, size);
}

// The appended lines are prompt, empty, "not json" and reply. The cached line count is 5 although
// the file now has six line feeds, so the empty line is left out of it. The warning, though,
// numbers the bad line by its place in the file.
TEST_F(ParseCacheTest, GrownFileReadsOnlyTheAppendedLines) {
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\n");
  ASSERT_TRUE(parse().ok());
  const auto size = fs::file_size(path_);
  const std::string more = prompt(2) + "\n\nnot json\n" + reply(2) + "\n";
  append(path_, more);
  auto grown = parse();
  ASSERT_TRUE(grown.ok()) << grown.error().chain();
  EXPECT_EQ(cache_.incremental_appends(), 1u);
  EXPECT_EQ(cache_.cache_misses(), 2u);
  // Only the appended bytes are read; the two lines read earlier are not read again.
  EXPECT_EQ(cache_.bytes_read(), size + more.size());
  EXPECT_EQ(entry().line_count, 5u);
  ASSERT_EQ((*grown)->warnings.size(), 1u);
  // The third appended line, numbered after the two lines read before.
  EXPECT_EQ(
      (*grown)->warnings[0].rfind(path_.string() + ":5 could not be parsed as Claude JSONL: ", 0),
      0u)
      << (*grown)->warnings[0];
  EXPECT_EQ((*grown)->session.message_count, 4u);
  EXPECT_EQ((*grown)->session.activity_cursor.line_count, 5u);

  // The incremental result must match a cold read in reducer state, recent event log and line
  // count.
  const CachedTranscriptEntry full = full_parse();
  EXPECT_EQ(state_json(entry().reducer_state), state_json(full.reducer_state));
  EXPECT_EQ(entry().recent_event_log, full.recent_event_log);
  EXPECT_EQ(entry().line_count, full.line_count);
}

TEST_F(ParseCacheTest, LinesAppendedWhileReadingAreFoldedOnce) {
  // Claude Code keeps appending while the cache reads. Whatever lands between
  // a call's size measurement and its read belongs to the next call; read now
  // as well, it would be folded twice.
  constexpr int kLines = 20000;
  // The writer thread appends 20000 lines through an O_APPEND descriptor while this thread parses
  // over and over, so many reads fall in the middle of writes.
  test_support::write_file(path_, "");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The writer stops early if the open fails or a write comes back short; the counts checked
    // after join would then fall short and fail.
    for (int n = 0; fd >= 0 && n < kLines; ++n) {
      const std::string line = (n % 2 == 0 ? prompt(n) : reply(n)) + "\n";
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
    if (fd >= 0) ::close(fd);
    done = true;
  });
  bool all_read = true;
  while (!done && all_read) all_read = parse().ok();
  writer.join();
  ASSERT_TRUE(all_read);
  // After join, one more parse folds whatever the last loop call did not reach.
  auto last = parse();
  ASSERT_TRUE(last.ok()) << last.error().chain();

  // One message per line: none missed and none folded twice.
  EXPECT_EQ((*last)->session.message_count, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(entry().line_count, static_cast<std::uint64_t>(kLines));
  EXPECT_TRUE((*last)->warnings.empty());
  const CachedTranscriptEntry full = full_parse();
  EXPECT_EQ(state_json(entry().reducer_state), state_json(full.reducer_state));
  EXPECT_EQ(entry(), full);
}

TEST_F(ParseCacheTest, UnfinishedLastLineWaitsForItsEnd) {
  const std::string whole = prompt(1) + "\n" + reply(1);
  // The reply loses its last 10 bytes, so the file ends inside the second line.
  test_support::write_file(path_, whole.substr(0, whole.size() - 10));
  auto partial = parse();
  ASSERT_TRUE(partial.ok());
  EXPECT_TRUE((*partial)->warnings.empty());
  EXPECT_EQ((*partial)->session.message_count, 1u);
  // The offset stops after the prompt line and its line feed, so the next call begins at the start
  // of the cut reply.
  EXPECT_EQ(entry().byte_offset, prompt(1).size() + 1);
  append(path_, whole.substr(whole.size() - 10) + "\n");
  auto done = parse();
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(cache_.incremental_appends(), 1u);
  EXPECT_TRUE((*done)->warnings.empty());
  EXPECT_EQ((*done)->session.message_count, 2u);
  EXPECT_EQ(entry(), full_parse());
}

TEST_F(ParseCacheTest, ALastLineWholeWithoutItsLineFeedIsFolded) {
  // The reply is whole, but no line feed follows it.
  test_support::write_file(path_, prompt(1) + "\n" + reply(1));
  auto parsed = parse();
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->session.message_count, 2u);
  EXPECT_FALSE(entry().ended_with_newline);
  // The writer goes on with a line feed and a bad line: read incrementally,
  // numbered as a cold read numbers it.
  append(path_, "\n\n{oops\n");
  auto grown = parse();
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(cache_.incremental_appends(), 1u);
  const CachedTranscriptEntry cold = full_parse();
  EXPECT_EQ(entry(), cold);
  ASSERT_EQ((*grown)->warnings.size(), 1u);
  EXPECT_NE((*grown)->warnings[0].find(path_.string() + ":4 "), std::string::npos)
      << (*grown)->warnings[0];
}

// A file shorter than the cached size cannot be a growth, so it is read from the start.
TEST_F(ParseCacheTest, ShortenedOrRewrittenFilesAreReadAgain) {
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\n");
  ASSERT_TRUE(parse().ok());
  test_support::write_file(path_, prompt(3) + "\n");
  auto shorter = parse();
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ((*shorter)->session.message_count, 1u);
  EXPECT_EQ((*shorter)->session.title, "prompt 3");

  // Same size, new content and a new modification time.
  test_support::write_file(path_, prompt(4) + "\n");
  // prompt(3) and prompt(4) differ by one digit, so both files are the same size. Moving the time
  // 5 s on makes the modification time differ from the cached one even if both writes share a
  // clock tick.
  fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(5));
  auto rewritten = parse();
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ((*rewritten)->session.title, "prompt 4");
  // Every call in this test is a miss: one cold read, one shortened and one rewritten.
  EXPECT_EQ(cache_.cache_misses(), 3u);
  EXPECT_EQ(cache_.cache_hits(), 0u);
  EXPECT_EQ(cache_.incremental_appends(), 0u);
}

TEST_F(ParseCacheTest, ALineCutInsideACharacterWaitsAndIsFoldedOnce) {
  test_support::write_file(path_, prompt(1) + "\n");
  ASSERT_TRUE(parse().ok());
  // The line ends after the first byte of a two-byte character, with no line feed.
  const std::string line = R"({"type":"user","message":{"content":"caf)" + std::string("\xC3");
  append(path_, line);
  // The file stops inside "é": its whole lines still read.
  auto half = parse();
  ASSERT_TRUE(half.ok()) << half.error().chain();
  EXPECT_TRUE((*half)->warnings.empty());
  // The cut line gives no warning and is not counted until its line feed arrives.
  EXPECT_EQ((*half)->session.message_count, 1u);
  EXPECT_EQ(entry().line_count, 1u);

  append(path_, "\xA9\"}}\n");
  auto mended = parse();
  ASSERT_TRUE(mended.ok()) << mended.error().chain();
  EXPECT_EQ((*mended)->session.last_message_text, "café");
  EXPECT_EQ((*mended)->session.message_count, 2u);
  // Both calls after the first count as incremental appends: the one that stopped before the cut
  // line and the one that finished it.
  EXPECT_EQ(cache_.incremental_appends(), 2u);
  EXPECT_EQ(entry(), full_parse());
}

// Lines of every kind a cut can fall into: multi-byte characters, CRLF, an
// empty line, a line that is not JSON, an invalid byte, a last whole record
// without its line feed.
std::string mixed_transcript() {
  // Ends with prompt(3) and no line feed, so the last record is whole but unterminated. Exactly
  // two lines, the non-JSON one and the one with 0xFF, give warnings.
  return prompt(1) + "\n" + reply(1) + "\n" +
         R"({"type":"user","message":{"content":"café 日本 🌳"}})" + "\r\n\n{not json\n" +
         R"({"type":"user","message":{"content":"bad )" + std::string("\xFF") + R"( byte"}})" +
         "\n" + reply(2) + "\n" + prompt(3);
}

TEST_F(ParseCacheTest, AFullParseIsTheSameWhateverItsReadSlices) {
  const std::string text = mixed_transcript();
  test_support::write_file(path_, text);
  // A slice one byte larger than the text reads the whole file in one read, the reference for
  // every sliced read below.
  TranscriptParseCache whole(text.size() + 1);
  auto expected = parse_claude_session_file_cached(session(), {}, kNow, whole);
  ASSERT_TRUE(expected.ok()) << expected.error().chain();
  ASSERT_EQ((*expected)->warnings.size(), 2u);  // the line that is not JSON, the invalid byte
  // The offset reaches the end although the last line has no line feed, since that line parses
  // whole.
  EXPECT_EQ(whole.entry(path_)->byte_offset, text.size());
  // Every slice size cuts somewhere of every kind: inside a character, at and
  // inside a CRLF, in a line longer than a slice, right after a line feed.
  for (std::size_t slice = 1; slice <= text.size(); ++slice) {
    SCOPED_TRACE(slice);
    TranscriptParseCache sliced(slice);
    auto parsed = parse_claude_session_file_cached(session(), {}, kNow, sliced);
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ(*sliced.entry(path_), *whole.entry(path_));
    EXPECT_EQ((*parsed)->session, (*expected)->session);
    EXPECT_EQ((*parsed)->warnings, (*expected)->warnings);
    // However the reads are sliced, every byte is read exactly once.
    EXPECT_EQ(sliced.bytes_read(), text.size());
  }
}

// An append, cut anywhere and read in slices of any size, reads as a cold
// read of the whole file.
TEST_F(ParseCacheTest, AnAppendAtAnyCutEqualsAColdRead) {
  // A trailing line feed is added, so after the append every line is finished.
  const std::string text = mixed_transcript() + "\n";
  for (const std::size_t slice : {TranscriptParseCache::kDefaultReadSliceBytes, std::size_t{1},
                                  std::size_t{3}, std::size_t{16}}) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(fmt::format("slice {} cut {}", slice, cut));
      TranscriptParseCache cache(slice);
      // Each pair of slice and cut gets its own cache, so counters start at zero and earlier
      // rounds leave no entry.
      test_support::write_file(path_, text.substr(0, cut));
      ASSERT_TRUE(parse_claude_session_file_cached(session(), {}, kNow, cache).ok());
      // A line the cut left unfinished is read again from its start.
      const std::uint64_t folded = cache.entry(path_)->byte_offset;
      append(path_, text.substr(cut));
      auto appended = parse_claude_session_file_cached(session(), {}, kNow, cache);
      ASSERT_TRUE(appended.ok()) << appended.error().chain();
      TranscriptParseCache fresh;
      auto cold = parse_claude_session_file_cached(session(), {}, kNow, fresh);
      ASSERT_TRUE(cold.ok());
      EXPECT_EQ(*cache.entry(path_), *fresh.entry(path_));
      EXPECT_EQ((*appended)->session, (*cold)->session);
      EXPECT_EQ((*appended)->warnings, (*cold)->warnings);
      // The first call reads cut bytes, the second reads from the folded offset to the end. If the
      // cut falls 5 bytes into a line, folded is cut - 5 and the total is text.size() + 5: only
      // the unfinished part is read twice.
      EXPECT_EQ(cache.bytes_read(), cut + (text.size() - folded));
    }
  }
}

// However much was appended since the last read, it is read a slice at a
// time: the buffer holds a slice and the line it cut, never the append.
TEST_F(ParseCacheTest, ALargeAppendIsReadWithinASlicesBuffer) {
  constexpr std::size_t kSlice = 4096;
  TranscriptParseCache cache(kSlice);
  test_support::write_file(path_, prompt(1) + "\n");
  ASSERT_TRUE(parse_claude_session_file_cached(session(), {}, kNow, cache).ok());
  std::string more;
  // 2998 prompt and reply pairs appended to one prompt, well over 100 slices.
  for (int n = 2; n < 3000; ++n) more += prompt(n) + "\n" + reply(n) + "\n";
  ASSERT_GT(more.size(), 100 * kSlice);
  append(path_, more);
  auto grown = parse_claude_session_file_cached(session(), {}, kNow, cache);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(cache.incremental_appends(), 1u);
  // prompt(1) plus prompts 2 through 2999 makes 2999 user messages.
  EXPECT_EQ((*grown)->session.user_message_count, 2999u);
  EXPECT_EQ(*cache.entry(path_), full_parse());
  // The read buffer never grew past twice the slice, though the append is over 100 slices long.
  EXPECT_LE(cache.peak_read_buffer_bytes(), 2 * kSlice);
}

// A line that grows beyond the limit is given up with one warning naming
// it; what is read of it is neither kept nor read again, whether it grows
// on while the program runs or after a restart from its checkpoint; the
// lines after its line feed are folded as usual.
TEST_F(ParseCacheTest, ALineLongerThanTheLimitIsSkippedAndNotReadAgain) {
  constexpr std::size_t kSlice = 64;
  constexpr std::size_t kLimit = 1024;
  // Slices of 64 bytes and a line limit of 1024 bytes, with the default number of files kept open.
  TranscriptParseCache cache(kSlice, TranscriptParseCache::kDefaultKeptOpenFiles, kLimit);
  // Checks with EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in
  // functions that return void.
  const auto read = [&](TranscriptParseCache& c) {
    auto parsed = parse_claude_session_file_cached(session(), {}, kNow, c);
    EXPECT_TRUE(parsed.ok());
    return *parsed;
  };
  const std::string skipped_warning =
      fmt::format("{}:2 is longer than {} bytes; the line was skipped", path_.string(), kLimit);

  // The second line is over 3000 bytes long and has no end yet, so it passes the limit before its
  // line feed.
  test_support::write_file(path_, prompt(1) + "\n" + R"({"type":"user","message":{"content":")" +
                                      std::string(3000, 'a'));
  SharedParsedTranscript first = read(cache);
  EXPECT_EQ(first->warnings, std::vector<std::string>{skipped_warning});
  EXPECT_EQ(first->session.user_message_count, 1u);
  EXPECT_EQ(cache.bytes_read(), fs::file_size(path_));
  // The buffer stays within the limit plus one slice, although the line is longer than both.
  EXPECT_LE(cache.peak_read_buffer_bytes(), kLimit + kSlice);
  const auto checkpoint = cache.persisted_checkpoint_for_path(path_);
  ASSERT_TRUE(checkpoint);
  EXPECT_TRUE(checkpoint->inside_skipped_line);

  // It grows: only the new bytes are read.
  std::uint64_t before = cache.bytes_read();
  append(path_, std::string(5000, 'a'));
  EXPECT_EQ(read(cache)->warnings, std::vector<std::string>{skipped_warning});
  EXPECT_EQ(cache.bytes_read() - before, 5000u);

  // It ends; the lines after it are read, and numbered after it.
  before = cache.bytes_read();
  const std::string rest = "\"}}\n" + prompt(3) + "\n{oops\n";
  append(path_, rest);
  SharedParsedTranscript ended = read(cache);
  EXPECT_EQ(cache.bytes_read() - before, rest.size());
  // prompt(1) and prompt(3) are the two user messages; the skipped line is not counted.
  EXPECT_EQ(ended->session.user_message_count, 2u);
  ASSERT_EQ(ended->warnings.size(), 2u);
  EXPECT_EQ(ended->warnings[0], skipped_warning);
  EXPECT_EQ(ended->warnings[1].rfind(path_.string() + ":4 could not be parsed", 0), 0u)
      << ended->warnings[1];
  EXPECT_FALSE(cache.entry(path_)->inside_skipped_line);

  // A cold read with the same limit, and a restart from the checkpoint
  // taken inside the line, end the same.
  TranscriptParseCache cold(kSlice, TranscriptParseCache::kDefaultKeptOpenFiles, kLimit);
  read(cold);
  EXPECT_EQ(*cold.entry(path_), *cache.entry(path_));
  TranscriptParseCache restarted(kSlice, TranscriptParseCache::kDefaultKeptOpenFiles, kLimit);
  // A cache seeded from the checkpoint taken inside the long line reads only the bytes after that
  // checkpoint and reaches the same entry.
  restarted.insert_entry(path_, entry_from_checkpoint(*checkpoint));
  read(restarted);
  EXPECT_EQ(restarted.bytes_read(), fs::file_size(path_) - checkpoint->byte_offset);
  EXPECT_EQ(*restarted.entry(path_), *cache.entry(path_));
}

TEST_F(ParseCacheTest, AnInvalidByteInAWholeLineIsReplacedWithAWarning) {
  const std::string bad =
      R"({"type":"user","message":{"content":"bad )" + std::string("\xFF") + R"( byte"}})";
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental);
    // The cache is reset each round, so its counters start at zero. The second round parses before
    // appending, which makes the bad line's read incremental.
    cache_ = TranscriptParseCache();
    test_support::write_file(path_, prompt(1) + "\n\n");
    if (incremental) {
      ASSERT_TRUE(parse().ok());
    }
    append(path_, bad + "\n" + prompt(2) + "\n");
    auto parsed = parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ(cache_.incremental_appends(), incremental ? 1u : 0u);
    ASSERT_EQ((*parsed)->warnings.size(), 1u);
    EXPECT_EQ((*parsed)->warnings[0],
              path_.string() + ":3 is not valid UTF-8; its invalid bytes were replaced");
    // The bad line is still counted, with its invalid bytes replaced, next to the two prompts; the
    // title stays with the first prompt.
    EXPECT_EQ((*parsed)->session.message_count, 3u);
    EXPECT_EQ((*parsed)->session.title, "prompt 1");
  }
}

TEST_F(ParseCacheTest, ABadLineHasTheSameNumberColdAndAfterAnAppend) {
  test_support::write_file(path_, prompt(1) + "\n\n\n");
  ASSERT_TRUE(parse().ok());
  append(path_, "{not json\n");
  auto appended = parse();
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ(cache_.incremental_appends(), 1u);
  TranscriptParseCache fresh;
  auto cold = parse_claude_session_file_cached(session(), {}, kNow, fresh);
  ASSERT_TRUE(cold.ok());
  ASSERT_EQ((*appended)->warnings.size(), 1u);
  EXPECT_EQ((*appended)->warnings, (*cold)->warnings);
  EXPECT_EQ((*appended)->warnings[0].rfind(path_.string() + ":4 could not be parsed", 0), 0u)
      << (*appended)->warnings[0];
}

TEST_F(ParseCacheTest, AnAppendEndingMidLineReadsOnlyTheAppendedBytes) {
  std::string text;
  for (int n = 0; n < 400; ++n) text += (n % 2 == 0 ? prompt(n) : reply(n)) + "\n";
  test_support::write_file(path_, text);
  ASSERT_TRUE(parse().ok());
  const std::uint64_t cold_bytes = cache_.bytes_read();
  EXPECT_EQ(cold_bytes, text.size());

  // The cut falls 20 bytes before the end of reply(401), so the prompt(400) line is whole and the
  // reply is unfinished.
  const std::string next = prompt(400) + "\n" + reply(401);
  const std::size_t cut = next.size() - 20;
  append(path_, next.substr(0, cut));
  ASSERT_TRUE(parse().ok());
  EXPECT_EQ(cache_.bytes_read() - cold_bytes, cut);
  append(path_, next.substr(cut) + "\n");
  auto done = parse();
  ASSERT_TRUE(done.ok());
  // Only the unfinished line is read again.
  EXPECT_EQ(cache_.bytes_read() - cold_bytes, cut + reply(401).size() + 1);
  EXPECT_EQ(cache_.incremental_appends(), 2u);
  // 400 cold lines, plus prompt(400) and reply(401).
  EXPECT_EQ((*done)->session.message_count, 402u);
  EXPECT_EQ(entry(), full_parse());
}

TEST_F(ParseCacheTest, EmptyFileThenLines) {
  test_support::write_file(path_, "");
  auto empty = parse();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(entry().line_count, 0u);
  EXPECT_FALSE(entry().ended_with_newline);
  // With no prompt to title it, the session's title is built from the project name.
  EXPECT_EQ((*empty)->session.title, "Watching proj");
  append(path_, prompt(1) + "\n");
  ASSERT_TRUE(parse().ok());
  EXPECT_EQ(cache_.incremental_appends(), 1u);
  EXPECT_EQ(entry().line_count, 1u);
}

TEST_F(ParseCacheTest, MissingFileFailsAndKeepsTheEntry) {
  test_support::write_file(path_, prompt(1) + "\n");
  ASSERT_TRUE(parse().ok());
  fs::remove(path_);
  auto gone = parse();
  // A removed file fails at its metadata read. That counts as neither a hit nor another miss, and
  // the entry stays for a later call.
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().chain().rfind("reading metadata " + path_.string() + ": ", 0), 0u)
      << gone.error().chain();
  EXPECT_EQ(cache_.cache_misses(), 1u);
  EXPECT_EQ(cache_.cache_hits(), 0u);
  EXPECT_NE(cache_.entry(path_), nullptr);
}

TEST_F(ParseCacheTest, UnreadableFileFailsWithReadingContext) {
  // A directory in the transcript's place fails when read, with a "reading" context, and no entry
  // is stored for it.
  fs::create_directory(path_);
  auto folder = parse();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().chain().rfind("reading " + path_.string() + ": ", 0), 0u)
      << folder.error().chain();
  EXPECT_EQ(cache_.entry(path_), nullptr);
}

TEST_F(ParseCacheTest, CheckpointsRoundTripAndResume) {
  // No checkpoint exists before the path has been parsed.
  EXPECT_FALSE(cache_.persisted_checkpoint_for_path(path_));
  // Three lines, the last not JSON, so the checkpoint carries one warning.
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\nbad\n");
  ASSERT_TRUE(parse().ok());
  auto checkpoint = cache_.persisted_checkpoint_for_path(path_);
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->byte_offset, fs::file_size(path_));
  EXPECT_EQ(checkpoint->source_file_size, fs::file_size(path_));
  EXPECT_EQ(checkpoint->line_count, 3u);
  EXPECT_EQ(checkpoint->warnings.size(), 1u);
  EXPECT_EQ(checkpoint->reducer_state, entry().reducer_state);

  // A new cache seeded with the checkpoint: unchanged file is a hit, growth is incremental.
  TranscriptParseCache seeded;
  seeded.insert_entry(path_, entry_from_checkpoint(*checkpoint));
  auto hit = parse_claude_session_file_cached(session(), {}, kNow, seeded);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(seeded.cache_hits(), 1u);
  // The seeded cache finds the file unchanged from the checkpoint, counts a hit and reads no
  // bytes.
  EXPECT_EQ(seeded.bytes_read(), 0u);
  append(path_, prompt(2) + "\n");
  auto grown = parse_claude_session_file_cached(session(), {}, kNow, seeded);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(seeded.incremental_appends(), 1u);
  EXPECT_EQ((*grown)->session.message_count, 3u);
  // The warning restored from the checkpoint is kept after the growth.
  EXPECT_EQ((*grown)->warnings.size(), 1u);
}

TEST_F(ParseCacheTest, RetainPathsAndStats) {
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\nbad\n");
  const fs::path other = dir_ / "other.jsonl";
  test_support::write_file(other, prompt(2) + "\n");
  ASSERT_TRUE(parse().ok());
  discovery::DiscoveredClaudeSession second{"other", "proj", other, std::nullopt,
                                            SessionKind::Root};
  ASSERT_TRUE(parse_claude_session_file_cached(second, {}, kNow, cache_).ok());
  // Calls in order: miss on path_, miss on other, hit on path_.
  ASSERT_TRUE(parse().ok());

  const TranscriptParseCacheStats stats = cache_.stats();
  EXPECT_EQ(stats.cache_hits, 1u);
  EXPECT_EQ(stats.cache_misses, 2u);
  EXPECT_EQ(stats.incremental_appends, 0u);
  EXPECT_EQ(stats.cache_entries, 2u);
  EXPECT_EQ(stats.cached_warnings, 1u);
  // Three lines in path_ and one in other.
  EXPECT_EQ(stats.cached_lines, 4u);
  EXPECT_EQ(stats.cached_events,
            entry().reducer_state.event_count + cache_.entry(other)->reducer_state.event_count);
  EXPECT_EQ(stats.cached_file_bytes, fs::file_size(path_) + fs::file_size(other));

  // Retaining only the second session drops path_'s entry.
  cache_.retain_paths(std::vector<discovery::DiscoveredClaudeSession>{second});
  EXPECT_EQ(cache_.entry(path_), nullptr);
  EXPECT_NE(cache_.entry(other), nullptr);
  // A differently spelt path names the same transcript.
  cache_.retain_paths({dir_.path() / "." / "other.jsonl"});
  EXPECT_EQ(cache_.stats().cache_entries, 1u);
  // An empty set drops every entry; the hit and miss counters stay as they were.
  cache_.retain_paths(std::set<fs::path, base::path::Less>{});
  EXPECT_EQ(cache_.stats().cache_entries, 0u);
  EXPECT_EQ(cache_.stats().cache_hits, 1u);
  EXPECT_EQ(cache_.stats().cache_misses, 2u);
}

TEST_F(ParseCacheTest, AnUnchangedFileHandsBackTheSessionItBuilt) {
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\n");
  auto first = parse();
  auto again = parse();
  ASSERT_TRUE(first.ok() && again.ok());
  // An unchanged file with an unchanged process state hands back the very object built before.
  EXPECT_EQ(first->get(), again->get());

  // What the session says of its process is built anew when that changes.
  process_probe::ProcessState running;
  // Marking project "proj" as running changes what the session says of its process, so a new
  // object is built. It still counts as a hit, since the file itself is unchanged.
  running.active_project_slugs.insert("proj");
  auto with_process = parse_claude_session_file_cached(session(), running, kNow, cache_);
  ASSERT_TRUE(with_process.ok());
  EXPECT_NE(with_process->get(), first->get());
  EXPECT_TRUE((*with_process)->session.has_running_process);
  EXPECT_FALSE((*first)->session.has_running_process);
  EXPECT_EQ(cache_.cache_hits(), 2u);

  // So is the session of a grown file, equal to a cold read's.
  append(path_, prompt(2) + "\n");
  auto grown = parse();
  ASSERT_TRUE(grown.ok());
  TranscriptParseCache fresh;
  auto cold = parse_claude_session_file_cached(session(), {}, kNow, fresh);
  ASSERT_TRUE(cold.ok());
  EXPECT_EQ((*grown)->session, (*cold)->session);
  EXPECT_EQ((*grown)->session.message_count, 3u);
}

TEST_F(ParseCacheTest, ASessionStillHeldIsNotChangedByLaterAppends) {
  test_support::write_file(path_, prompt(1) + "\n" + reply(1) + "\n");
  auto held = parse();
  ASSERT_TRUE(held.ok());
  // A copy of the held session, taken before any append, to compare against at the end.
  const domain::session::TrackedSession before = (*held)->session;
  // One append while the first session is held, then two while nothing is
  // (the session is then rebuilt over the last one), then one more held.
  append(path_, prompt(2) + "\n");
  {
    auto second = parse();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->get(), held->get());
  }
  // Each round appends a reply and a prompt, and the result must equal a cold read, event log
  // included.
  for (int n = 3; n <= 5; ++n) {
    append(path_, reply(n) + "\n" + prompt(n) + "\n");
    auto grown = parse();
    ASSERT_TRUE(grown.ok());
    TranscriptParseCache fresh;
    auto cold = parse_claude_session_file_cached(session(), {}, kNow, fresh);
    ASSERT_TRUE(cold.ok());
    EXPECT_EQ((*grown)->session, (*cold)->session);
    EXPECT_EQ((*grown)->session.event_log, (*cold)->session.event_log);
  }
  // Appends after it was handed out leave the held session as it was.
  EXPECT_EQ((*held)->session, before);
  EXPECT_EQ((*held)->session.event_log, before.event_log);
  EXPECT_EQ((*held)->session.message_count, 2u);
}

// How many descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  // Counts the entries of /proc/self/fd. The tests compare such counts only with one another, so
  // any descriptor the listing itself uses shows up alike in each.
  for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(ParseCacheTest, AReplacedFileIsReadWholeThoughItsOldFileIsKeptOpen) {
  // The new file has the old one's size and modification time: only its
  // identity tells it apart, and a read from the old offset would fold the
  // wrong lines.
  const std::string old_text = prompt(1) + "\n" + reply(1) + "\n";
  const std::string new_text = prompt(2) + "\n" + reply(2) + "\n";
  // Both texts must be the same size, or the size alone would tell the files apart.
  ASSERT_EQ(old_text.size(), new_text.size());
  const fs::path elsewhere = dir_ / "elsewhere.jsonl";
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const std::vector<Case> cases = {
      {"renamed over",
       [&] {
         test_support::write_file(elsewhere, new_text);
         fs::rename(elsewhere, path_);
       }},
      {"deleted and made again",
       [&] {
         fs::remove(path_);
         test_support::write_file(path_, new_text);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_ = TranscriptParseCache();
    test_support::write_file(path_, old_text);
    const auto modified = fs::last_write_time(path_);
    ASSERT_TRUE(parse().ok());
    ASSERT_EQ(cache_.open_files(), 1u);
    c.replace();
    // The old modification time is restored, so size and time both match the cached entry.
    fs::last_write_time(path_, modified);
    auto replaced = parse();
    ASSERT_TRUE(replaced.ok()) << replaced.error().chain();
    // The replacement is read whole: no hit and no incremental append from the old offset.
    EXPECT_EQ(cache_.cache_hits(), 0u);
    EXPECT_EQ(cache_.incremental_appends(), 0u);
    EXPECT_EQ((*replaced)->session.title, "prompt 2");
    EXPECT_EQ(entry(), full_parse());
    // Growing on, the new file is read through its own descriptor.
    append(path_, prompt(3) + "\n");
    auto grown = parse();
    ASSERT_TRUE(grown.ok());
    EXPECT_EQ(cache_.incremental_appends(), 1u);
    EXPECT_EQ(entry(), full_parse());
    // Still one open file: the old file's descriptor gave way to the new one's.
    EXPECT_EQ(cache_.open_files(), 1u);
  }

  // Gone: an error, and its file is let go.
  fs::remove(path_);
  EXPECT_FALSE(parse().ok());
  // Once the file is gone, the parse fails and its descriptor is closed.
  EXPECT_EQ(cache_.open_files(), 0u);
}

TEST_F(ParseCacheTest, OnlyTheFilesReadMostRecentlyStayOpen) {
  constexpr std::size_t kKept = 3;
  constexpr int kFiles = 8;
  // The default slice size, with at most three files kept open.
  TranscriptParseCache cache(TranscriptParseCache::kDefaultReadSliceBytes, kKept);
  std::vector<discovery::DiscoveredClaudeSession> sessions;
  for (int n = 0; n < kFiles; ++n) {
    const fs::path path = dir_ / fmt::format("t{}.jsonl", n);
    test_support::write_file(path, prompt(n) + "\n");
    sessions.push_back({fmt::format("t{}", n), "proj", path, std::nullopt, SessionKind::Root});
  }
  const std::size_t before = open_descriptors();
  for (const auto& session : sessions) {
    ASSERT_TRUE(parse_claude_session_file_cached(session, {}, kNow, cache).ok());
  }
  // Eight files read, but only the three read most recently are still open, and the process holds
  // exactly three more descriptors than before.
  EXPECT_EQ(cache.open_files(), kKept);
  EXPECT_EQ(open_descriptors(), before + kKept);

  // A file closed for room is opened again when it grows, and the least
  // recently read one makes room.
  append(sessions[0].transcript_path, reply(0) + "\n");
  // t0 was closed to make room, so it is opened again to read its growth, and the least recently
  // read file is closed in its place.
  auto grown = parse_claude_session_file_cached(sessions[0], {}, kNow, cache);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ((*grown)->session.message_count, 2u);
  EXPECT_EQ(cache.incremental_appends(), 1u);
  EXPECT_EQ(cache.open_files(), kKept);
  EXPECT_EQ(open_descriptors(), before + kKept);

  // Unchanged files are looked at without opening them.
  for (const auto& session : sessions) {
    ASSERT_TRUE(parse_claude_session_file_cached(session, {}, kNow, cache).ok());
  }
  // All eight are unchanged, so each is a hit, checked without opening, and the descriptor count
  // does not move.
  EXPECT_EQ(cache.cache_hits(), static_cast<std::uint64_t>(kFiles));
  EXPECT_EQ(open_descriptors(), before + kKept);

  // Retaining no sessions drops every entry and closes every file the cache held open.
  cache.retain_paths(std::vector<discovery::DiscoveredClaudeSession>{});
  EXPECT_EQ(cache.open_files(), 0u);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace tracking::claude::parser
