/*
 * Tests the decoders for app-server records: threads with their turns and items, thread summaries,
 * conversation summaries and session-index lines, plus the user_input_text helper. Every decode
 * goes through decode_text, which parses the text into a json::Document and hands the root to
 * decode_app_server<T>. Both syntax and field errors therefore come back as a failed Result.
 * Tables of cases set out the rules: which fields are required, when null means absent and when it
 * is a wrong type, and that objects and positional arrays both decode. They also show that
 * repeated keys keep the last value in threads but are refused in session-index lines, and what
 * each item type keeps. One test reads recorded app-server exchanges and checks item counts per
 * thread.
 */
#include "tracking/codex/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "base/json/json.hpp"
#include "base/json/value.hpp"
#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"

namespace tracking::codex {
namespace {

namespace json = base::json;

// A parse error is returned as it is and the decoder is never called, so a failed Result here can
// come from either stage.
template <class T>
base::Result<T> decode_text(const std::string& text) {
  json::Document document;
  auto root = document.parse(text);
  if (!root) return root.error();
  return decode_app_server<T>(*root);
}

// ok says whether decoding must succeed. check runs only on success and is null for cases that
// only test rejection.
struct ThreadCase {
  const char* name;
  const char* json;
  bool ok;
  std::function<void(const CodexThread&)> check;
};

TEST(CodexRecords, ThreadDecodeTable) {
  const ThreadCase cases[] = {
      {"only id", R"({"id":"t1"})", true,
       [](const CodexThread& t) {
         EXPECT_EQ(t.id, "t1");
         // With only an id, every other field takes its default: empty preview, zero times,
         // default status, empty optionals and no turns.
         EXPECT_EQ(t.preview, "");
         // Times are whole signed 64-bit numbers. The cases below reject 1.5 and
         // 9223372036854775808, which is one above the int64 maximum, but accept -5.
         EXPECT_EQ(t.created_at, 0);
         EXPECT_EQ(t.updated_at, 0);
         EXPECT_EQ(t.status, CodexThreadStatus{});
         // path, cwd, name, agent_nickname and agent_role stay empty when their keys are missing.
         EXPECT_FALSE(t.path || t.cwd || t.name || t.agent_nickname || t.agent_role);
         EXPECT_TRUE(t.turns.empty());
       }},
      {"fractional time", R"({"id":"t1","createdAt":1.5})", false, nullptr},
      {"time beyond i64", R"({"id":"t1","updatedAt":9223372036854775808})", false, nullptr},
      {"negative time", R"({"id":"t1","createdAt":-5})", true,
       [](const CodexThread& t) { EXPECT_EQ(t.created_at, -5); }},
      {"numeric id", R"({"id":5})", false, nullptr},
      {"missing id", R"({"preview":"x"})", false, nullptr},
      {"null preview is a wrong type", R"({"id":"t","preview":null})", false, nullptr},
      {"null name is absent", R"({"id":"t","name":null,"path":"/r.jsonl"})", true,
       [](const CodexThread& t) {
         // Here a null name reads as absent, while a null preview fails as a wrong type: whether
         // null is allowed depends on the field.
         EXPECT_FALSE(t.name);
         EXPECT_EQ(*t.path, "/r.jsonl");
       }},
      {"turn without status", R"({"id":"t","turns":[{"items":[]}]})", false, nullptr},
      {"turn with null error", R"({"id":"t","turns":[{"status":"completed","error":null}]})", true,
       [](const CodexThread& t) { EXPECT_FALSE(t.turns.at(0).error); }},
      {"turn with empty error", R"({"id":"t","turns":[{"status":"failed","error":{}}]})", false,
       nullptr},
      {"items that are no item are skipped, one without type keeps nothing",
       R"({"id":"t","turns":[{"status":"x","items":[{"text":null},7,["agentMessage"],null]}]})",
       true,
       [](const CodexThread& t) {
         // Entries that are not objects (7, a list, null) are dropped. An object with no type
         // still yields one item with every field at its default, even though its text is null.
         ASSERT_EQ(t.turns.at(0).items.size(), 1u);
         EXPECT_EQ(t.turns.at(0).items[0], CodexThreadItem{});
       }},
      {"items that are not a list", R"({"id":"t","turns":[{"status":"x","items":{}}]})", false,
       nullptr},
      {"item with null phase and zero result",
       R"({"id":"t","turns":[{"status":"x","items":[{"type":"agentMessage","phase":null},{"type":"mcpToolCall","result":0,"error":null}]}]})",
       true,
       [](const CodexThread& t) {
         // A null phase is absent. A result of 0, in contrast, is kept as a present value, so a
         // falsy JSON value is not taken for a missing one. A null error is absent.
         EXPECT_FALSE(t.turns.at(0).items.at(0).phase);
         const CodexThreadItem& item = t.turns.at(0).items.at(1);
         ASSERT_TRUE(item.result);
         EXPECT_EQ(*item.result, json::OwnedValue(std::uint64_t{0}));
         EXPECT_FALSE(item.error);
       }},
      {"status and agent",
       R"({"id":"t","status":{"type":"active","activeFlags":["waitingOnApproval"]},"agentRole":"explorer","unknown":[1,2]})",
       true,
       [](const CodexThread& t) {
         // The unknown key is ignored, and status takes its type and active flags from a nested
         // object.
         EXPECT_EQ(t.status.type, "active");
         EXPECT_EQ(t.status.active_flags, std::vector<std::string>{"waitingOnApproval"});
         EXPECT_EQ(t.agent_role, "explorer");
       }},
      {"short positional array", R"(["t","preview",7])", true,
       [](const CodexThread& t) {
         // Positional arrays fill fields in order: id, preview, createdAt, updatedAt, status,
         // path, cwd, name, two more optionals, then turns. A short array leaves the rest at their
         // defaults.
         EXPECT_EQ(t.id, "t");
         EXPECT_EQ(t.preview, "preview");
         EXPECT_EQ(t.created_at, 7);
         EXPECT_TRUE(t.turns.empty());
       }},
      {"exact positional array",
       R"(["t","p",1,2,{"type":"idle"},"/r","/c","n",null,null,[{"status":"completed"}]])", true,
       [](const CodexThread& t) {
         // Eleven elements is the full length. The next case shows that a twelfth is refused, and
         // the empty array after it fails because position 0, the id, is required.
         EXPECT_EQ(t.updated_at, 2);
         EXPECT_EQ(t.status.type, "idle");
         EXPECT_EQ(*t.cwd, "/c");
         EXPECT_EQ(t.name, "n");
         ASSERT_EQ(t.turns.size(), 1u);
       }},
      {"positional array one too long", R"(["t","p",1,2,{},null,null,null,null,null,[],0])", false,
       nullptr},
      {"empty positional array lacks the id", R"([])", false, nullptr},
      {"repeated key keeps the last", R"({"id":"first","preview":"a","id":"second"})", true,
       [](const CodexThread& t) { EXPECT_EQ(t.id, "second"); }},
      {"repeated nested key keeps the last",
       R"({"id":"t","status":{"type":"idle","type":"active"}})", true,
       [](const CodexThread& t) { EXPECT_EQ(t.status.type, "active"); }},
  };
  // Success or failure is asserted first, so check never runs on a failed Result. The last two
  // cases show that a repeated key keeps its last value, even inside a nested object.
  for (const ThreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Result<CodexThread> thread = decode_text<CodexThread>(c.json);
    // On an unexpected result the error chain is printed, naming the field that was refused.
    ASSERT_EQ(thread.ok(), c.ok) << (thread.ok() ? "" : thread.error().chain());
    if (c.check) c.check(*thread);
  }
}

// One line per item type of the app-server's protocol, written from its
// schema, with what the program reads of it.
TEST(CodexRecords, EveryItemTypeOfTheProtocolReads) {
  // with builds the expected item: a CodexThreadItem holding only the case's type plus whatever
  // fill sets. with(nullptr) means the type is all that is kept.
  const auto with = [](std::function<void(CodexThreadItem&)> fill) {
    return [fill](const std::string& type) {
      CodexThreadItem item;
      item.type = type;
      if (fill) fill(item);
      return item;
    };
  };
  // The type is passed to expected so that the same type name can appear in more than one row with
  // different JSON.
  struct Case {
    const char* type;
    const char* json;
    std::function<CodexThreadItem(const std::string&)> expected;
  };
  const Case cases[] = {
      {"userMessage",
       R"({"type":"userMessage","id":"i","clientId":null,"content":[{"type":"text","text":"hi","text_elements":[{"byteRange":{"start":0,"end":2},"placeholder":null}]},{"type":"image","url":"u"},{"type":"localImage","path":"/p"},{"type":"skill","name":"s","path":"/s"},{"type":"mention","name":"m","path":"/m"}]})",
       with([](CodexThreadItem& i) {
         // Every content entry keeps its type, but only text entries keep their text. image,
         // localImage, skill and mention entries keep none, even though they carry a url, path or
         // name.
         i.content = {{"text", "hi"},
                      {"image", std::nullopt},
                      {"localImage", std::nullopt},
                      {"skill", std::nullopt},
                      {"mention", std::nullopt}};
       })},
      {"hookPrompt", R"({"type":"hookPrompt","id":"i","fragments":[{"text":"t","hookRunId":"h"}]})",
       with(nullptr)},
      {"agentMessage",
       R"({"type":"agentMessage","id":"i","text":"done","phase":"commentary","memoryCitation":{"entries":[],"threadIds":[]},"delivery":null,"moderation":null,"questions":null})",
       with([](CodexThreadItem& i) {
         // Of an agentMessage only text and phase are kept. memoryCitation, delivery and the other
         // keys are dropped.
         i.text = "done";
         i.phase = "commentary";
       })},
      {"functionCallOutput",
       R"({"type":"functionCallOutput","id":"i","name":"f","namespace":null,"output":{"text":"x"}})",
       with(nullptr)},
      {"plan", R"({"type":"plan","id":"i","text":"1. a"})",
       with([](CodexThreadItem& i) { i.text = "1. a"; })},
      {"reasoning",
       R"({"type":"reasoning","id":"i","summary":["short"],"content":["step one","step two"]})",
       with([](CodexThreadItem& i) {
         // summary and content are both string lists. Here content goes into reasoning_content,
         // not into the content field that userMessage fills.
         i.summary = {"short"};
         i.reasoning_content = {"step one", "step two"};
       })},
      {"commandExecution",
       R"({"type":"commandExecution","id":"i","command":"cargo test","cwd":"/w","processId":null,"source":"agent","status":"completed","commandActions":[{"type":"unknown","command":"cargo test"}],"aggregatedOutput":"ok","exitCode":0,"durationMs":12,"pluginId":null,"scriptPath":null})",
       with([](CodexThreadItem& i) {
         // Only command, status and aggregatedOutput are kept. cwd, exitCode, durationMs and the
         // command actions are dropped.
         i.command = "cargo test";
         i.status = "completed";
         i.aggregated_output = "ok";
       })},
      {"fileChange",
       R"({"type":"fileChange","id":"i","changes":[{"path":"a.rs","kind":{"type":"update","move_path":null},"diff":"@@"}],"status":"inProgress"})",
       with([](CodexThreadItem& i) {
         // Each change keeps only its path. kind and diff are dropped.
         i.changes = {{"a.rs"}};
         i.status = "inProgress";
       })},
      {"mcpToolCall",
       R"({"type":"mcpToolCall","id":"i","server":"s","tool":"search","status":"failed","arguments":{"q":1},"appContext":null,"mcpAppResourceUri":null,"pluginId":null,"readOnlyHint":true,"result":null,"error":{"message":"boom"},"durationMs":3})",
       with([](CodexThreadItem& i) {
         i.tool = "search";
         i.status = "failed";
         // error keeps the whole JSON object as a value, compared against a parsed copy, while the
         // null result stays absent.
         i.error = codex_test::parse_json(R"({"message":"boom"})");
       })},
      {"dynamicToolCall",
       R"({"type":"dynamicToolCall","id":"i","namespace":null,"tool":"lookup","arguments":[],"status":"completed","contentItems":[{"type":"inputText","text":"x"}],"success":true,"durationMs":1})",
       with([](CodexThreadItem& i) {
         i.tool = "lookup";
         i.status = "completed";
       })},
      {"collabAgentToolCall",
       R"({"type":"collabAgentToolCall","id":"i","tool":"spawnAgent","status":"inProgress","senderThreadId":"p","receiverThreadIds":["c"],"prompt":"go","model":null,"reasoningEffort":null,"agentsStates":{"c":{"status":"running","message":null}}})",
       with([](CodexThreadItem& i) {
         // Besides tool and status, a collab tool call keeps the prompt and the sender and
         // receiver thread ids. agentsStates, model and reasoningEffort are dropped.
         i.tool = "spawnAgent";
         i.status = "inProgress";
         i.prompt = "go";
         i.receiver_thread_ids = {"c"};
         i.sender_thread_id = "p";
       })},
      {"subAgentActivity",
       R"({"type":"subAgentActivity","id":"i","kind":"started","agentThreadId":"c","agentPath":"/a","model":null})",
       with(nullptr)},
      {"webSearch",
       R"({"type":"webSearch","id":"i","query":"codex schema","action":null,"results":null})",
       with([](CodexThreadItem& i) { i.query = "codex schema"; })},
      {"imageView", R"({"type":"imageView","id":"i","path":"/img.png"})", with(nullptr)},
      {"sleep", R"({"type":"sleep","id":"i","durationMs":1000})", with(nullptr)},
      {"imageGeneration",
       R"({"type":"imageGeneration","id":"i","status":"failed","revisedPrompt":null,"savedPath":null})",
       with(nullptr)},
      {"enteredReviewMode", R"({"type":"enteredReviewMode","id":"i","review":"r"})", with(nullptr)},
      {"exitedReviewMode", R"({"type":"exitedReviewMode","id":"i","review":"r"})", with(nullptr)},
      {"contextCompaction", R"({"type":"contextCompaction","id":"i"})", with(nullptr)},
      // Not of the protocol, or not of its shape: the type alone.
      {"somethingNew", R"({"type":"somethingNew","id":"i","text":["not","text"]})", with(nullptr)},
      {"agentMessage", R"({"type":"agentMessage","id":"i","text":["not","text"]})", with(nullptr)},
  };
  // Each row is decoded twice, once on its own and once inside a turn, to show that an item
  // decodes the same at both depths.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto item = decode_text<CodexThreadItem>(c.json);
    ASSERT_TRUE(item.ok()) << item.error().chain();
    EXPECT_EQ(*item, c.expected(c.type));
    // The same item inside a thread's turn.
    const auto thread = decode_text<CodexThread>(
        std::string(R"({"id":"t","turns":[{"status":"completed","items":[)") + c.json + "]}]}");
    // The wrapping turn has status completed, because a turn without status is refused.
    ASSERT_TRUE(thread.ok()) << thread.error().chain();
    ASSERT_EQ(thread->turns.at(0).items.size(), 1u);
    EXPECT_EQ(thread->turns[0].items[0], c.expected(c.type));
  }
}

// A real app-server's thread/read answers (counted with a script from the
// file itself): every thread reads whole.
TEST(CodexRecords, RealThreadReadsReadWhole) {
  // Per thread: the number of turns, then the counts of userMessage, reasoning, agentMessage and
  // contextCompaction items across all turns.
  struct Expected {
    std::size_t turns, user, reasoning, agent, compaction;
  };
  const std::map<std::string, Expected> expected = {
      {"019c8bfe-ec25-79e0-97d7-bda6a9c575ff", {1, 1, 6, 6, 0}},
      {"019c8a70-dda7-7f33-98ea-f30553347322", {1, 1, 1, 1, 0}},
      {"019c8a59-e9dd-71f0-9ae3-4079fe9726a9", {33, 38, 184, 255, 1}},
      {"019c8a53-a0dd-7130-bcd7-95445d84846a", {7, 7, 51, 52, 0}},
      {"019c8a4d-8f45-7010-8b5d-7fad920aa6f9", {1, 1, 17, 17, 0}},
      {"019c8a4c-ed82-79a1-aa28-7738fc5ab61a", {5, 5, 39, 43, 0}},
  };
  // Each line of the recording holds a request and its response. Only thread/read exchanges whose
  // response has a result are decoded.
  const std::filesystem::path replies = "codex/app-server/replies-0.169.0.jsonl";
  LUMIVALE_REAL_FILES_OR_SKIP(real, {replies});
  const std::string text = test_support::read_file(real / replies);
  std::istringstream lines(text);
  std::size_t read = 0;
  for (std::string line; std::getline(lines, line);) {
    json::Document document;
    const auto root = document.parse(line);
    ASSERT_TRUE(root.ok());
    const json::OwnedValue exchange = json::OwnedValue::from(*root);
    // Every recorded line is expected to carry request and response objects. A response with no
    // result is skipped by the check below.
    const json::OwnedValue* method = exchange.find("request")->find("method");
    const json::OwnedValue* result = exchange.find("response")->find("result");
    if (*method->as_string() != "thread/read" || result == nullptr) continue;
    // The thread object is written back to compact text so it takes the same parse-then-decode
    // path as the tables above.
    const std::string thread_text = *json::to_string(*result->find("thread"), json::Style::Compact);
    const auto thread = decode_text<CodexThread>(thread_text);
    ASSERT_TRUE(thread.ok()) << thread.error().chain();
    SCOPED_TRACE(thread->id);
    // at throws for a thread id that is not in the table, so an unexpected thread fails the test.
    const Expected& want = expected.at(thread->id);
    std::map<std::string, std::size_t> types;
    for (const CodexTurn& turn : thread->turns) {
      for (const CodexThreadItem& item : turn.items) ++types[item.type];
    }
    EXPECT_EQ(thread->turns.size(), want.turns);
    EXPECT_EQ(types["userMessage"], want.user);
    EXPECT_EQ(types["reasoning"], want.reasoning);
    EXPECT_EQ(types["agentMessage"], want.agent);
    EXPECT_EQ(types["contextCompaction"], want.compaction);
    // Every recorded thread/read reports the status type notLoaded.
    EXPECT_EQ(thread->status.type, "notLoaded");
    ++read;
  }
  // Counting reads checks that all six expected threads were found, not just that the ones found
  // were right.
  EXPECT_EQ(read, expected.size());
}

// A summary is a thread without turns: ten positional elements decode, and a turns list as an
// eleventh is refused.
TEST(CodexRecords, SummaryHasNoTurns) {
  EXPECT_TRUE(decode_text<CodexThreadSummary>(R"(["t","p",1,2,{},null,null,null,null,null])").ok());
  EXPECT_FALSE(
      decode_text<CodexThreadSummary>(R"(["t","p",1,2,{},null,null,null,null,null,[]])").ok());
  // A list of summaries decodes element by element, and each object may carry its own subset of
  // keys.
  const auto list = decode_text<std::vector<CodexThreadSummary>>(
      R"([{"id":"a","agentNickname":"scout"},{"id":"b","updatedAt":30}])");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].agent_nickname, "scout");
  EXPECT_EQ((*list)[1].updated_at, 30);
}

TEST(CodexRecords, ConversationSummary) {
  // timestamp is kept as raw text, so even an unparsable time decodes. A null updatedAt is absent,
  // and conversationId is required, as the last check shows.
  const auto summary = decode_text<CodexConversationSummary>(
      R"({"conversationId":"c","timestamp":"not a time","updatedAt":null,"cwd":"/w"})");
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->conversation_id, "c");
  EXPECT_EQ(summary->timestamp, "not a time");
  EXPECT_FALSE(summary->updated_at);
  EXPECT_EQ(*summary->cwd, "/w");
  EXPECT_FALSE(decode_text<CodexConversationSummary>(R"({"preview":"p"})").ok());
}

TEST(CodexRecords, SessionIndexLines) {
  // Unlike threads, a session-index line refuses repeated keys, whether known like id and
  // updated_at or unknown like t. It also refuses text after the object.
  struct Case {
    const char* line;
    bool ok;
    const char* id;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"({"id":"a","thread_name":null,"updated_at":"2026-02-23T12:00:00Z"})", true, "a",
       std::nullopt},
      {R"({"id":"a","thread_name":"Fix the build"})", true, "a", "Fix the build"},
      {R"({"thread_name":"x"})", false, "", std::nullopt},
      {R"({"id":"a","id":"b"})", false, "", std::nullopt},
      {R"({"id":"a","updated_at":1,"updated_at":2})", false, "", std::nullopt},
      {R"({"id":"a"} trailing)", false, "", std::nullopt},
      {R"(["a","n"])", true, "a", "n"},
  };
  // The message names the repeated key and gives a line and column in the input.
  EXPECT_EQ(decode_session_index_line(R"({"id":"a","t":1,"t":2})").error().chain(),
            "duplicate field `t` at line 1 column 19");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto record = decode_session_index_line(c.line);
    ASSERT_EQ(record.ok(), c.ok);
    // Failed lines have no record to compare, so their id and name columns are unused.
    if (!c.ok) continue;
    EXPECT_EQ(record->id, c.id);
    EXPECT_EQ(record->thread_name, c.name);
  }
}

// user_input_text joins the text of "text" entries with single spaces. It skips other types,
// entries with absent text, and types that differ only in case. For example, "one", absent and
// "two" give "one two", and no text entries give an empty string.
TEST(CodexRecords, UserInputText) {
  struct Case {
    std::vector<CodexUserInput> content;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"image", "ignored"}, {"text", "hello"}}, "hello"},
      {{{"text", "one"}, {"text", std::nullopt}, {"text", "two"}}, "one two"},
      {{{"Text", "wrong case"}}, ""},
  };
  for (const Case& c : cases) {
    CodexThreadItem item;
    item.type = "userMessage";
    item.content = c.content;
    EXPECT_EQ(user_input_text(item), c.text);
  }
}

}  // namespace
}  // namespace tracking::codex
