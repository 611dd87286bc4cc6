/*
 * Exercises decode_claude_line, which turns one transcript line into a RawClaudeLine. The line may
 * be a JSON object with named members or a positional JSON array. Every test decodes through the
 * local decode helper, which keeps each text alive because the decoded fields view it. The tests
 * cover several things: absent versus null members, the nested message with its usage and content
 * blocks, the boolean marks, and the array shape. They also check that malformed lines are
 * rejected with an error chain giving a position, and that the nesting limit applies even inside
 * skipped values.
 */
#include "tracking/claude/transcript.hpp"

#include <list>
#include <string>

#include <gtest/gtest.h>

namespace tracking::claude::transcript {
namespace {

// Decoded lines view their text, so the texts stay alive for the whole test.
base::Result<RawClaudeLine> decode(base::json::Document& document, std::string line) {
  // A std::list never moves stored strings when more are appended, so views into earlier texts
  // stay valid; a vector could reallocate and leave them dangling. Being static, the list outlives
  // every document and result, and it grows for the whole run of the test binary.
  static std::list<std::string> texts;
  // emplace_back returns the stored string, so the decoder views the list's copy and not the
  // moved-from argument.
  return decode_claude_line(document, texts.emplace_back(std::move(line)));
}

// An empty object is a valid line: every optional member stays disengaged rather than becoming an
// empty string or zero.
TEST(DecodeClaudeLine, EmptyObjectHasEveryFieldAbsent) {
  base::json::Document document;
  auto line = decode(document, "{}");
  ASSERT_TRUE(line.ok()) << line.error().chain();
  EXPECT_FALSE(line->type || line->timestamp || line->session_id || line->parent_session_id ||
               line->cwd || line->slug || line->ai_title || line->custom_title ||
               line->last_prompt || line->operation || line->data || line->message ||
               line->tool_use_result || line->snapshot || line->stop_reason || line->request_id);
}

// The text mixes members the decoder reads with ones it must skip without failing, such as
// isSidechain, service_tier, cache_creation, signature and the image source.
TEST(DecodeClaudeLine, ReadsTheNamedMembersAndSkipsTheRest) {
  base::json::Document document;
  const std::string text = R"({"type":"assistant","timestamp":"2026-02-12T10:00:00Z",
    "sessionId":"s1","parentSessionId":"p1","cwd":"/w","slug":"a-b","isSidechain":false,
    "requestId":"req_1","stopReason":"tool_use","toolUseResult":{"stdout":"ok"},
    "message":{"id":"msg_1","role":"assistant","model":"m","stop_reason":null,
      "usage":{"input_tokens":3,"cache_creation_input_tokens":5,"output_tokens":7,
               "cache_read_input_tokens":11,"service_tier":"standard","cache_creation":{"x":1}},
      "content":[{"type":"text","text":"hi"},{"type":"thinking","thinking":"..","signature":"s"},
                 {"id":"t1","name":"Bash","type":"tool_use","input":{"command":"ls"}},
                 {"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"r"}],
                  "is_error":true},
                 {"type":"image","source":{"data":"..."}}]},
    "snapshot":{"timestamp":"2026-02-12T09:00:00Z","trackedFileBackups":{}}})";
  auto line = decode(document, text);
  ASSERT_TRUE(line.ok()) << line.error().chain();
  EXPECT_EQ(line->type, "assistant");
  EXPECT_EQ(line->session_id, "s1");
  EXPECT_EQ(line->parent_session_id, "p1");
  EXPECT_EQ(line->cwd, "/w");
  EXPECT_EQ(line->slug, "a-b");
  EXPECT_EQ(line->request_id, "req_1");
  EXPECT_EQ(line->stop_reason, "tool_use");
  ASSERT_TRUE(line->tool_use_result);
  EXPECT_TRUE(line->tool_use_result->is_object());
  ASSERT_TRUE(line->snapshot);
  EXPECT_EQ(line->snapshot->timestamp, "2026-02-12T09:00:00Z");

  ASSERT_TRUE(line->message);
  const RawClaudeMessage& message = *line->message;
  EXPECT_EQ(message.id, "msg_1");
  // The message's own stop_reason is null and so absent, while the line-level stopReason is set;
  // the two are separate fields.
  EXPECT_FALSE(message.stop_reason);
  // RawUsage is ordered input, cache creation, output, cache read, so 3, 5, 7 and 11 come from
  // input_tokens, cache_creation_input_tokens, output_tokens and cache_read_input_tokens, whatever
  // their order in the JSON.
  EXPECT_EQ(message.usage, (RawUsage{3, 5, 7, 11}));
  ASSERT_TRUE(message.content);
  const auto& blocks = *message.content;
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].kind, ContentBlockKind::Text);
  EXPECT_EQ(blocks[0].text, "hi");
  EXPECT_EQ(blocks[1].kind, ContentBlockKind::Thinking);
  EXPECT_EQ(blocks[2].kind, ContentBlockKind::ToolUse);
  EXPECT_EQ(blocks[2].name, "Bash");
  EXPECT_EQ(blocks[3].kind, ContentBlockKind::ToolResult);
  ASSERT_TRUE(blocks[3].content);
  // A tool_result block keeps its content as a raw JSON value, here an array, rather than decoding
  // it into nested blocks.
  EXPECT_TRUE(blocks[3].content->is_array());
  EXPECT_EQ(blocks[3].is_error, true);
  // An unrecognised block type becomes Unknown instead of failing the line, and none of its
  // members is checked.
  EXPECT_EQ(blocks[4].kind, ContentBlockKind::Unknown);
}

// Plain string content is turned into a single Text block, so readers only ever handle a list of
// blocks.
TEST(DecodeClaudeLine, StringContentIsOneTextBlock) {
  base::json::Document document;
  auto line = decode(document, R"({"type":"user","message":{"role":"user","content":"fix it"}})");
  ASSERT_TRUE(line.ok()) << line.error().chain();
  ASSERT_TRUE(line->message && line->message->content);
  ASSERT_EQ(line->message->content->size(), 1u);
  EXPECT_EQ(line->message->content->front().kind, ContentBlockKind::Text);
  EXPECT_EQ(line->message->content->front().text, "fix it");
}

// An explicit null counts as absent at every level: the line, the message and a content block.
TEST(DecodeClaudeLine, NullMeansAbsent) {
  base::json::Document document;
  auto line = decode(document,
                     R"({"sessionId":null,"data":null,"toolUseResult":null,"message":{"usage":null,
                         "content":[{"type":"tool_result","is_error":null}]}})");
  ASSERT_TRUE(line.ok()) << line.error().chain();
  EXPECT_FALSE(line->session_id);
  EXPECT_FALSE(line->data);
  EXPECT_FALSE(line->tool_use_result);
  EXPECT_FALSE(line->message->usage);
  const RawContentBlock& block = line->message->content->front();
  EXPECT_FALSE(block.content);
  EXPECT_FALSE(block.is_error);
}

// Only a missing count becomes zero; an explicit null count is rejected in RejectsMalformedLines.
TEST(DecodeClaudeLine, UsageCountsDefaultToZero) {
  base::json::Document document;
  auto empty = decode(document, R"({"message":{"usage":{}}})");
  ASSERT_TRUE(empty.ok()) << empty.error().chain();
  EXPECT_EQ(empty->message->usage, RawUsage{});
  auto partial = decode(document, R"({"message":{"usage":{"input_tokens":5}}})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->message->usage, (RawUsage{5, 0, 0, 0}));
  // Positional usage follows the declared order: input, cache creation, output, cache read.
  auto array = decode(document, R"({"message":{"usage":[1,2,3]}})");
  ASSERT_TRUE(array.ok()) << array.error().chain();
  // Positions the array does not reach stay zero, so three entries fill input, cache creation and
  // output only.
  EXPECT_EQ(array->message->usage, (RawUsage{1, 2, 3, 0}));
}

// subtype is read as text, and isMeta and isCompactSummary are plain bools that hold true only for
// a literal JSON true.
TEST(DecodeClaudeLine, SubtypeAndClaudeCodesOwnMarks) {
  base::json::Document document;
  struct Case {
    const char* line;
    std::optional<std::string_view> subtype;
    bool is_meta;
    bool is_compact_summary;
  };
  const Case cases[] = {
      {R"({"type":"system","subtype":"turn_duration","isMeta":false})", "turn_duration", false,
       false},
      {R"({"type":"user","isMeta":true})", std::nullopt, true, false},
      {R"({"type":"user","isCompactSummary":true})", std::nullopt, false, true},
      // Only `true` marks a line; another value is no reason to lose it.
      {R"({"type":"user","isMeta":"yes","isCompactSummary":null})", std::nullopt, false, false},
  };
  // All cases share one document, which shows that a document can be reused across decodes.
  for (const Case& c : cases) {
    auto line = decode(document, c.line);
    ASSERT_TRUE(line.ok()) << c.line << " -> " << line.error().chain();
    EXPECT_EQ(line->subtype, c.subtype) << c.line;
    EXPECT_EQ(line->is_meta, c.is_meta) << c.line;
    EXPECT_EQ(line->is_compact_summary, c.is_compact_summary) << c.line;
  }
}

// The array positions follow the order of the object fields: type, timestamp, sessionId,
// parentSessionId, cwd, slug, aiTitle, customTitle, lastPrompt, operation, data, message,
// toolUseResult, snapshot, stopReason, requestId, which is sixteen in all.
TEST(DecodeClaudeLine, ArrayShapeIsPositional) {
  base::json::Document document;
  auto line = decode(document,
                     R"(["user","2026-01-01T00:00:00Z","s",null,"/w",null,null,null,null,null,
                         {"type":"agent_progress"},{"content":[]},null,{"timestamp":"t"},"end_turn",
                         "req"])");
  ASSERT_TRUE(line.ok()) << line.error().chain();
  EXPECT_EQ(line->type, "user");
  EXPECT_EQ(line->session_id, "s");
  EXPECT_EQ(line->cwd, "/w");
  EXPECT_TRUE(line->data);
  EXPECT_TRUE(line->message && line->message->content && line->message->content->empty());
  EXPECT_EQ(line->snapshot->timestamp, "t");
  EXPECT_EQ(line->stop_reason, "end_turn");
  EXPECT_EQ(line->request_id, "req");

  // A shorter array leaves every trailing position absent instead of failing.
  auto shorter = decode(document, R"(["user"])");
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ(shorter->type, "user");
  EXPECT_FALSE(shorter->timestamp);
}

// Each case must fail, its chain must contain error_part, and it must name a position. Duplicates
// include stop_reason and stopReason together, which fill one field, at both line and message
// level. Counts must be non-negative integers that fit in 64 bits, so 18446744073709551616, one
// past the largest, fails. The last case has 21 positions, more than the sixteen the array shape
// defines.
TEST(DecodeClaudeLine, RejectsMalformedLines) {
  struct Case {
    const char* line;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"type":"user","type":"user"})", "duplicate field `type`"},
      {R"({"stop_reason":"a","stopReason":"a"})", "duplicate field"},
      {R"({"message":{"stop_reason":"a","stopReason":"b"}})", "duplicate field"},
      {R"({"sessionId":5})", "invalid type: integer `5`"},
      {R"({"timestamp":1})", "invalid type"},
      {R"({"message":"hi"})", "invalid type"},
      {R"({"message":{"content":{"type":"text"}}})", "invalid type: map"},
      {R"({"message":{"content":5}})", "invalid type"},
      {R"({"message":{"usage":{"input_tokens":-1}}})", "-1"},
      {R"({"message":{"usage":{"input_tokens":1.5}}})", "1.5"},
      {R"({"message":{"usage":{"input_tokens":null}}})", "null"},
      {R"({"message":{"usage":{"input_tokens":18446744073709551616}}})", "invalid"},
      {R"({"message":{"usage":"many"}})", "invalid type"},
      {R"({"message":{"content":[{"text":"x"}]}})", "missing field `type`"},
      {R"({"message":{"content":[{"type":5}]}})", "invalid type: integer `5`"},
      {R"({"message":{"content":["text"]}})", "invalid type"},
      {R"({"message":{"content":[{"type":"text"}]}})", "missing field `text`"},
      {R"({"message":{"content":[{"type":"text","text":1}]}})", "invalid type"},
      {R"({"message":{"content":[{"type":"tool_use"}]}})", "missing field `name`"},
      {R"({"message":{"content":[{"type":"tool_result","is_error":"yes"}]}})", "invalid type"},
      {R"({"snapshot":["a","b"]})", ""},
      {R"({"snapshot":{"timestamp":3}})", "invalid type"},
      {R"({"type":"user"} {"type":"user"})", "trailing characters"},
      {R"({"type":"user")", "EOF"},
      {R"("just a string")", "invalid type"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
       "null,null,null,null]",
       ""},
  };
  base::json::Document document;
  for (const Case& c : cases) {
    auto line = decode(document, c.line);
    // An ASSERT inside the loop ends the whole test at the first case that decodes.
    ASSERT_FALSE(line.ok()) << c.line;
    // find of an empty error_part always succeeds, so those cases check only that decoding fails
    // and that a position is given.
    EXPECT_NE(line.error().chain().find(c.error_part), std::string::npos)
        << c.line << " -> " << line.error().chain();
    EXPECT_NE(line.error().chain().find(" at line 1 column "), std::string::npos)
        << line.error().chain();
  }
}

// The limit holds even for a member the decoder discards: 200 nested arrays under extra exceed it
// and 100 do not, so the limit lies between them once the enclosing object is counted.
TEST(DecodeClaudeLine, EnforcesTheNestingLimitInSkippedValues) {
  base::json::Document document;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto line = decode(document, R"({"type":"user","extra":)" + deep + "}");
  ASSERT_FALSE(line.ok());
  EXPECT_NE(line.error().chain().find("recursion limit exceeded"), std::string::npos);

  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(decode(document, R"({"type":"user","extra":)" + shallow + "}").ok());
}

}  // namespace
}  // namespace tracking::claude::transcript
