/*
 * Tests parse_transcript_lines, which turns Claude JSONL text into TranscriptEvent alternatives
 * and collects warnings, along with the turn normalization it applies on the way. Each test feeds
 * text through the parse helper, which always uses the same own session, then checks the returned
 * line count, the events and the warnings. only_turn narrows a one-line transcript to its single
 * TurnEvent. The cases cover blank and broken lines, metadata naming foreign sessions, time
 * fallbacks, which alternative each line kind selects, queue operations and titles, timestamps
 * checked against base::OffsetDateTime, reuse of lent EventStorage, and the fields of user and
 * assistant turns.
 */
#include "tracking/claude/parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/test_support.hpp"

namespace tracking::claude::parser {
namespace {

using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;

// Every parse in this file runs as this session: a line whose sessionId is "own" counts as the
// session's own, any other id as foreign, and "/t/own.jsonl" is the path that warnings start with.
discovery::DiscoveredClaudeSession own_session() {
  return {"own", "proj", "/t/own.jsonl", std::nullopt, SessionKind::Root};
}

// Gathers the three outputs of one call; lines is the call's return value, which counts only
// non-blank lines (the blank test gives 0, and four source lines with one empty give 3).
struct Parsed {
  std::uint64_t lines = 0;
  std::vector<TranscriptEvent> events;
  std::vector<std::string> warnings;
};

// lines_before shifts the numbers quoted in warnings, so a caller reading a file in chunks can
// pass the count already read.
Parsed parse(const std::string& text, std::uint64_t lines_before = 0) {
  Parsed out;
  out.lines = parse_transcript_lines(own_session(), text, lines_before, out.events, out.warnings);
  return out;
}

using test_support::at;

// A JSON line written over several source lines, as one transcript line.
std::string flat(std::string_view text) {
  std::string out;
  // skipping is set by a newline and cleared by the first character that is not a space, so each
  // break and the indentation after it vanish while spaces inside a line stay: "a,\n    b" becomes
  // "a,b".
  bool skipping = false;
  for (char c : text) {
    if (c == '\n') {
      skipping = true;
      continue;
    }
    // Only spaces are skipped after a break, so the multi-line literals below must indent with
    // spaces and break only between JSON tokens.
    if (skipping && c == ' ') continue;
    skipping = false;
    out.push_back(c);
  }
  return out;
}

// The single Turn of a one-line transcript.
TurnEvent only_turn(const std::string& line) {
  // The line is flattened first so the multi-line literals in the tests count as one transcript
  // line.
  Parsed parsed = parse(flat(line));
  // EXPECT rather than ASSERT, so a test keeps checking fields after a failure; the first warning
  // is printed to show why.
  EXPECT_TRUE(parsed.warnings.empty()) << (parsed.warnings.empty() ? "" : parsed.warnings[0]);
  std::vector<TurnEvent> turns;
  for (const auto& event : parsed.events) {
    if (const auto* turn = std::get_if<TurnEvent>(&event)) turns.push_back(*turn);
  }
  EXPECT_EQ(turns.size(), 1u) << line;
  // A default TurnEvent when no turn came out keeps the caller's field checks failing instead of
  // reading past an empty vector.
  return turns.empty() ? TurnEvent{} : turns.front();
}

TEST(ParseTranscriptLines, BlankTextGivesNothing) {
  // Spaces, tabs, CRLF and U+3000 all count as blank, so no line is counted and no event or
  // warning comes out.
  Parsed parsed = parse(" \n\n\t \r\n\u3000\n");
  EXPECT_EQ(parsed.lines, 0u);
  EXPECT_TRUE(parsed.events.empty());
  EXPECT_TRUE(parsed.warnings.empty());
}

TEST(ParseTranscriptLines, WarnsWithTheLineNumberAndGoesOn) {
  Parsed parsed = parse("{\"type\":\"x\"}\n\nnot json\r\n{\"type\":\"y\"}", 10);
  EXPECT_EQ(parsed.lines, 3u);
  ASSERT_EQ(parsed.warnings.size(), 1u);
  // rfind at position 0 checks that the warning starts with "path:number could not be parsed as
  // Claude JSONL: ".
  EXPECT_EQ(parsed.warnings[0].rfind("/t/own.jsonl:13 could not be parsed as Claude JSONL: ", 0),
            0u)
      << parsed.warnings[0];
  EXPECT_NE(parsed.warnings[0].find("line 1 column"), std::string::npos);
  ASSERT_EQ(parsed.events.size(), 2u);
  // Lines with an unknown type still give an OtherEvent, and the line after the bad one is read as
  // usual.
  EXPECT_TRUE(std::holds_alternative<OtherEvent>(parsed.events[0]));
  EXPECT_TRUE(std::holds_alternative<OtherEvent>(parsed.events[1]));
}

TEST(ParseTranscriptLines, MetadataComesFirstAndNamesForeignSessions) {
  struct Case {
    std::string line;
    std::optional<std::string> parent;
    bool own_time;
  };
  // An own sessionId gives no parent; a foreign id without parentSessionId names itself ("root");
  // a foreign id with a parent names that parent; a parent pointing back at own is replaced by the
  // line's own id ("other"). Only own lines set own_timestamp.
  const Case cases[] = {
      {R"({"sessionId":"own","timestamp":"2026-02-12T10:00:00Z"})", std::nullopt, true},
      {R"({"sessionId":"root","timestamp":"2026-02-12T10:00:00Z"})", "root", false},
      {R"({"sessionId":"other","parentSessionId":"parent","timestamp":"2026-02-12T10:00:00Z"})",
       "parent", false},
      {R"({"sessionId":"other","parentSessionId":"own","timestamp":"2026-02-12T10:00:00Z"})",
       "other", false},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.line);
    // Each of these lines gives two events: the MetadataEvent first, then the line's own event.
    ASSERT_EQ(parsed.events.size(), 2u) << c.line;
    const auto* metadata = std::get_if<MetadataEvent>(&parsed.events[0]);
    ASSERT_NE(metadata, nullptr) << c.line;
    EXPECT_EQ(metadata->parent_session_id, c.parent) << c.line;
    EXPECT_EQ(metadata->timestamp, at("2026-02-12T10:00:00Z"));
    EXPECT_EQ(metadata->own_timestamp.has_value(), c.own_time) << c.line;
    // These lines have no type, so their own event is OtherEvent.
    EXPECT_TRUE(std::holds_alternative<OtherEvent>(parsed.events[1]));
  }
  // Without session facts no Metadata event.
  Parsed plain = parse(R"({"type":"system","timestamp":"2026-02-12T10:00:00Z"})");
  // A timestamp without a sessionId adds no MetadataEvent.
  ASSERT_EQ(plain.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OtherEvent>(plain.events[0]));
}

TEST(ParseTranscriptLines, LineTimeFallsBackToTheSnapshotOnlyWhenMissing) {
  Parsed fallback =
      parse(R"({"type":"file-history-snapshot","snapshot":{"timestamp":"2026-02-12T09:00:00Z"}})");
  ASSERT_EQ(fallback.events.size(), 1u);
  // The snapshot's timestamp stands in for the line's time only because the line has no timestamp
  // field of its own.
  EXPECT_EQ(event_time(fallback.events[0]), at("2026-02-12T09:00:00Z"));
  EXPECT_TRUE(std::holds_alternative<FileHistorySnapshotEvent>(fallback.events[0]));

  Parsed invalid = parse(
      R"({"type":"file-history-snapshot","timestamp":"yesterday","snapshot":{"timestamp":"2026-02-12T09:00:00Z"}})");
  ASSERT_EQ(invalid.events.size(), 1u);
  // A top-level timestamp that is present but unreadable ("yesterday") does not fall back to the
  // snapshot: the event has no time.
  EXPECT_FALSE(event_time(invalid.events[0]));
}

TEST(ParseTranscriptLines, EventPerLineKind) {
  struct Case {
    std::string line;
    std::size_t variant;
  };
  // The numbers are positions in the TranscriptEvent variant, so reordering its alternatives means
  // rewriting this table. Type names are matched exactly ("User" falls to 6), and a line with no
  // type falls to 6 even when it carries a message.
  const Case cases[] = {
      {R"({"type":"progress","data":{"type":"agent_progress"}})", 3},
      {R"({"type":"progress","data":{"type":"hook_progress"}})", 6},
      {R"({"type":"progress"})", 6},
      {R"({"type":"file-history-snapshot"})", 5},
      {R"({"type":"system","subtype":"turn_duration"})", 7},
      {R"({"type":"system","subtype":"stop_hook_summary"})", 6},
      {R"({"type":"User","message":{"content":"hi"}})", 6},
      {R"({"message":{"content":"hi"}})", 6},
      {R"({"type":"queue-operation","operation":"enqueue"})", 2},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.line);
    ASSERT_EQ(parsed.events.size(), 1u) << c.line;
    // index() is the zero-based alternative the event holds.
    EXPECT_EQ(parsed.events[0].index(), c.variant) << c.line;
  }
}

TEST(ParseTranscriptLines, QueueOperationsMatchExactly) {
  // Only the exact lower-case words match; any other spelling, another word or no operation at all
  // gives Other.
  const std::pair<const char*, QueueOperationKind> cases[] = {
      {R"({"type":"queue-operation","operation":"enqueue"})", QueueOperationKind::Enqueue},
      {R"({"type":"queue-operation","operation":"dequeue"})", QueueOperationKind::Dequeue},
      {R"({"type":"queue-operation","operation":"Enqueue"})", QueueOperationKind::Other},
      {R"({"type":"queue-operation","operation":"remove"})", QueueOperationKind::Other},
      {R"({"type":"queue-operation"})", QueueOperationKind::Other},
  };
  for (const auto& [line, kind] : cases) {
    Parsed parsed = parse(line);
    ASSERT_EQ(parsed.events.size(), 1u);
    EXPECT_EQ(std::get<QueueOperationEvent>(parsed.events[0]).operation, kind) << line;
  }
}

TEST(ParseTranscriptLines, TitleLinesAreSanitized) {
  // The title is trimmed and inner runs of spaces collapse: "  Fix  login " becomes "Fix login".
  // Each line type reads only its own field.
  const std::tuple<const char*, TitleSource, const char*> cases[] = {
      {R"({"type":"ai-title","aiTitle":"  Fix  login "})", TitleSource::AiTitle, "Fix login"},
      {R"({"type":"custom-title","customTitle":"Mine"})", TitleSource::CustomTitle, "Mine"},
      {R"({"type":"last-prompt","lastPrompt":"go on"})", TitleSource::LastPrompt, "go on"},
  };
  for (const auto& [line, source, title] : cases) {
    Parsed parsed = parse(line);
    ASSERT_EQ(parsed.events.size(), 1u) << line;
    const auto& event = std::get<TitleEvent>(parsed.events[0]);
    EXPECT_EQ(event.source, source);
    EXPECT_EQ(event.title, title);
  }
  // JSON-looking, missing, or the wrong field: no event of the line's type.
  for (const char* line : {R"({"type":"ai-title","aiTitle":"{\"a\":1}"})", R"({"type":"ai-title"})",
                           R"({"type":"ai-title","customTitle":"x"})"}) {
    EXPECT_TRUE(parse(line).events.empty()) << line;
  }
  // "[1]" looks like JSON too, so no TitleEvent is made, yet the sessionId still yields the
  // MetadataEvent, which is then the only event.
  Parsed with_metadata = parse(
      R"({"type":"ai-title","aiTitle":"[1]","sessionId":"own","timestamp":"2026-02-12T10:00:00Z"})");
  ASSERT_EQ(with_metadata.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<MetadataEvent>(with_metadata.events[0]));
}

// Lines in this order read their times as a lone line would: a day shared
// with the line before, a new day, and every form Claude Code does not write.
TEST(ParseTranscriptLines, EveryTimeReadsAsItsTextSays) {
  // The list mixes valid stamps with out-of-range fields, a leap second, fractions of 1 to 10
  // digits, lower-case separators, an offset, leap days and non-digits; the first stamp comes back
  // at the end after other days.
  const std::vector<std::string> times = {
      "2026-02-12T10:00:00.123Z",        "2026-02-12T23:59:59.999Z",
      "2026-02-12T24:00:00.000Z",        "2026-02-12T10:60:00.000Z",
      "2026-02-12T10:00:60.000Z",        "2016-12-31T23:59:60.500Z",
      "2026-02-13T00:00:00.5Z",          "2026-02-13T00:00:00.123456789Z",
      "2026-02-13T00:00:00.1234567891Z", "2026-02-13T00:00:00Z",
      "2026-02-13T00:00:00.Z",           "2026-02-13T00:00:00.1a3Z",
      "2026-02-13t00:00:00.100z",        "2026-02-13T01:00:00.100+01:00",
      "2024-02-29T12:00:00.000Z",        "2026-02-29T12:00:00.000Z",
      "2026-02-12T10:0x:00.000Z",        "2026-02-1xT10:00:00.000Z",
      "1969-12-31T23:59:59.999Z",        "0000-01-01T00:00:00.000Z",
      "9999-12-31T23:59:59.999Z",        "2026-13-01T00:00:00.000Z",
      "2026-02-12T10:00:00.123Z",
  };
  std::string text;
  for (const std::string& time : times) {
    // Each time goes into a user line of the own session with a message, so every line makes a
    // turn whether its time reads or not.
    text += R"({"type":"user","sessionId":"own","timestamp":")" + time +
            R"(","message":{"content":"hi"}})" + "\n";
  }
  const Parsed parsed = parse(text);
  // A stamp that cannot be read gives no warning.
  ASSERT_TRUE(parsed.warnings.empty());
  std::vector<Time> read;
  for (const auto& event : parsed.events) {
    if (const auto* turn = std::get_if<TurnEvent>(&event)) read.push_back(turn->timestamp);
  }
  ASSERT_EQ(read.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(times[i]);
    auto expected = base::OffsetDateTime::parse_rfc3339(times[i]);
    // A stamp that cannot be read leaves the turn in place with no timestamp, rather than dropping
    // the line.
    ASSERT_EQ(read[i].has_value(), expected.ok());
    if (!expected.ok()) continue;
    // Equal instants are not enough: the offset, the nanoseconds and the printed text must also
    // match, so "+01:00" is kept and not turned into UTC.
    EXPECT_EQ(*read[i], *expected);
    EXPECT_EQ(read[i]->offset_total_seconds(), expected->offset_total_seconds());
    EXPECT_EQ(read[i]->nanosecond(), expected->nanosecond());
    EXPECT_EQ(read[i]->to_string(), expected->to_string());
  }
}

// Events built over the storage of other lines' events hold nothing of them:
// each text, id, tool and flag is the line's own or absent, whichever lines
// lent their storage.
TEST(ParseTranscriptLines, EventsBuiltInLentStorageEqualFreshOnes) {
  // These two lines set nearly every field a turn can hold: foreign session, cwd, slug, request
  // and message ids, stop reasons, thinking, tool uses, usage, an interruption notice, an erroring
  // tool result and a toolUseResult.
  const std::string rich =
      flat(R"({"type":"assistant","sessionId":"other","cwd":"/work/a",
      "slug":"one-two","requestId":"req_1","stopReason":"end_turn",
      "timestamp":"2026-02-12T10:00:00.000Z","message":{"id":"msg_1","stop_reason":"tool_use",
      "content":[{"type":"thinking","thinking":"x"},{"type":"tool_use","name":"Bash"},
      {"type":"tool_use","name":"Edit"},{"type":"text","text":"done"}],
      "usage":{"input_tokens":5,"output_tokens":7}}})") +
      "\n" +
      flat(
          R"({"type":"user","sessionId":"own","cwd":"/work/a","timestamp":"2026-02-12T10:00:01.000Z",
      "message":{"content":[{"type":"text","text":"[Request interrupted by user]"},
      {"type":"tool_result","content":"ok","is_error":true}]},
      "toolUseResult":{"stdout":"out"}})") +
      "\n";
  // These lines leave most of those fields unset, including one with no session, no time and empty
  // content.
  const std::string plain =
      flat(R"({"type":"assistant","sessionId":"own","timestamp":"2026-02-12T10:00:02.000Z",
      "message":{"content":[{"type":"tool_use","name":"Read"}]}})") +
      "\n" + flat(R"({"type":"user","timestamp":"2026-02-12T10:00:03.000Z",
      "message":{"content":"hello"}})") +
      "\n" + flat(R"({"type":"assistant","message":{"content":[]}})") + "\n";
  // Both directions: rich lines lend storage to plain ones, and plain lines lend to rich ones.
  const std::vector<std::pair<std::string, std::string>> orders = {{rich, plain}, {plain, rich}};
  for (const auto& [lender, text] : orders) {
    SCOPED_TRACE(text);
    const Parsed fresh = parse(text);
    ASSERT_TRUE(fresh.warnings.empty());
    // The same storage, events and warnings serve every call, so whatever a lender leaves behind
    // is carried to the next parse.
    EventStorage storage;
    std::vector<TranscriptEvent> events;
    std::vector<std::string> warnings;
    // The second round parses into storage that has already been handed back once.
    for (int round = 0; round < 2; ++round) {
      // The lender text goes in twice, so more events are made, and then handed back, than the
      // parsed text needs.
      parse_transcript_lines_counted(own_session(), lender + lender, 0, events, warnings,
                                     transcript::LineDecoding::WhatIsRead, &storage);
      storage.give_back(events);
      parse_transcript_lines_counted(own_session(), text, 0, events, warnings,
                                     transcript::LineDecoding::WhatIsRead, &storage);
      // Any text, id, tool or flag kept from a lent event would make this differ from the parse
      // with fresh storage.
      EXPECT_EQ(events, fresh.events);
      storage.give_back(events);
    }
    // warnings collects across all four calls and must still be empty.
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(NormalizeTurn, TypedPromptIsHumanText) {
  // A plain-string content is the typed prompt; its double space and newline collapse to single
  // spaces.
  TurnEvent turn = only_turn(
      R"({"type":"user","timestamp":"2026-02-12T10:00:00Z","cwd":"/w","slug":"a-b",
          "message":{"role":"user","content":"start  phoenix\nin background"}})");
  EXPECT_EQ(turn.role, SessionMessageRole::User);
  EXPECT_EQ(turn.texts, std::vector<std::string>{"start phoenix in background"});
  EXPECT_TRUE(turn.has_user_text);
  EXPECT_FALSE(turn.interrupted);
  EXPECT_EQ(turn.cwd, "/w");
  EXPECT_EQ(turn.slug, "a-b");
  EXPECT_EQ(turn.timestamp, at("2026-02-12T10:00:00Z"));
}

TEST(NormalizeTurn, InterruptionNotices) {
  // The notice is matched with its case ignored and leading spaces skipped, and the "for tool use"
  // ending still counts; a turn made only of a notice is interrupted and has no user text.
  TurnEvent notice = only_turn(
      R"({"type":"user","message":{"content":[{"type":"text","text":" [Request INTERRUPTED by user for tool use]"}]}})");
  EXPECT_TRUE(notice.interrupted);
  EXPECT_FALSE(notice.has_user_text);

  // The first 27 characters of the notice are ordinary text.
  TurnEvent partial = only_turn(
      R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by use"}]}})");
  EXPECT_FALSE(partial.interrupted);
  EXPECT_TRUE(partial.has_user_text);

  // Next to other text the notice is not a notice: the turn counts as ordinary user text.
  TurnEvent mixed = only_turn(
      R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user]"},{"type":"text","text":"and stop"}]}})");
  EXPECT_FALSE(mixed.interrupted);
  EXPECT_TRUE(mixed.has_user_text);

  // An assistant never reports either flag.
  TurnEvent assistant = only_turn(
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})");
  EXPECT_FALSE(assistant.interrupted);
  EXPECT_FALSE(assistant.has_user_text);
}

TEST(NormalizeTurn, ToolResultsAndToolUseResultSummaries) {
  // String content is collapsed ("  done\n\nfine " becomes "done fine"); array content takes its
  // text block and skips the image; object content and missing content give no result, leaving 2
  // of 4. file.filePath wins over stdout and yields "Updated <path>".
  TurnEvent results = only_turn(
      R"({"type":"user","message":{"content":[
          {"type":"tool_result","content":"  done\n\nfine "},
          {"type":"tool_result","content":[{"type":"image"},{"type":"text","text":"second"}],"is_error":true},
          {"type":"tool_result","content":{"text":"object"}},
          {"type":"tool_result"}]},
          "toolUseResult":{"file":{"filePath":"/w/a.rs"},"stdout":"ignored"}})");
  ASSERT_EQ(results.tool_results.size(), 2u);
  EXPECT_EQ(results.tool_results[0], (ToolResultEvent{"done fine", false}));
  EXPECT_EQ(results.tool_results[1], (ToolResultEvent{"second", true}));
  EXPECT_EQ(results.tool_use_result_summary, "Updated /w/a.rs");
  // Tool results alone do not count as text the user typed.
  EXPECT_FALSE(results.has_user_text);

  // A present stdout is chosen over stderr even when empty; stderr alone is collapsed; an array
  // yields its first element that has text; a string stands for itself; a filePath that is not a
  // string falls through to stdout.
  const std::pair<const char*, std::optional<std::string>> summaries[] = {
      {R"({"stdout":"","stderr":"bad"})", ""},
      {R"({"stderr":"bad  news"})", "bad news"},
      {R"([{"type":"x"},{"text":"from array"}])", "from array"},
      {R"("plain")", "plain"},
      {R"({"file":{"filePath":7},"stdout":"out"})", "out"},
  };
  for (const auto& [result, expected] : summaries) {
    TurnEvent turn = only_turn(
        std::string(R"({"type":"user","message":{"content":[]},"toolUseResult":)") + result + "}");
    EXPECT_EQ(turn.tool_use_result_summary, expected) << result;
  }
}

TEST(NormalizeTurn, EmptyMessagesMakeNoTurn) {
  // None of these has a text, a tool result or a summary, so no event comes out; usage and a stop
  // reason alone do not make an assistant turn, nor does a toolUseResult with no readable field.
  for (
      const char* line : {
          R"({"type":"user"})",
          R"({"type":"user","message":{"content":[]}})",
          R"({"type":"user","message":{"content":[{"type":"tool_result","content":{"a":1}}]}})",
          R"({"type":"assistant","message":{"content":[{"type":"text","text":"  \n "}],"usage":{"output_tokens":9},"stop_reason":"end_turn"}})",
          R"({"type":"user","message":{"content":[]},"toolUseResult":{"other":1}})",
          R"({"type":"user","message":{"content":[]},"toolUseResult":[{"no":"text"}]})",
      }) {
    EXPECT_TRUE(parse(line).events.empty()) << line;
  }
}

TEST(NormalizeTurn, AssistantFields) {
  // The top-level stop_reason ("top") wins over the message's ("inner"); the text opening with
  // <ide_selection> keeps only what follows its first line break; tool uses keep their order.
  TurnEvent turn = only_turn(
      R"({"type":"assistant","stop_reason":"top","requestId":"req_1",
          "message":{"id":"msg_1","stop_reason":"inner","usage":{"input_tokens":1,"cache_creation_input_tokens":2,"output_tokens":3,"cache_read_input_tokens":4},
          "content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"<ide_selection>x\nreply one"},
                     {"type":"tool_use","name":"Edit"},{"type":"tool_use","name":"Bash"}]}})");
  EXPECT_EQ(turn.role, SessionMessageRole::Assistant);
  EXPECT_EQ(turn.stop_reason, "top");
  EXPECT_TRUE(turn.thinking);
  EXPECT_EQ(turn.texts, std::vector<std::string>{"reply one"});
  EXPECT_EQ(turn.tool_uses, (std::vector<std::string>{"Edit", "Bash"}));
  // RawUsage lists input, cache creation, output and cache read tokens, in the order this line
  // gives them.
  EXPECT_EQ(turn.usage, (transcript::RawUsage{1, 2, 3, 4}));
  EXPECT_EQ(turn.message_id, "msg_1");
  EXPECT_EQ(turn.request_id, "req_1");

  TurnEvent inner = only_turn(
      R"({"type":"assistant","message":{"stop_reason":"end_turn","content":[{"type":"text","text":"x"}]}})");
  EXPECT_EQ(inner.stop_reason, "end_turn");
  // A message without usage leaves every count at its default.
  EXPECT_EQ(inner.usage, transcript::RawUsage{});
}

}  // namespace
}  // namespace tracking::claude::parser
