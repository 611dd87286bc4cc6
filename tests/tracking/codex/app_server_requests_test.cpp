/*
 * Exercises CodexAppServerRequests, which makes the thread/list, thread/loaded/list, thread/read
 * and getConversationSummary calls through an app-server client. Each test scripts a FakeAppServer
 * with a JSON run. In that run, each start lists its methods, and each method has one action list
 * per call. The test then builds the requests object with requests_for and checks both the results
 * and the exact request lines the fake received. Tests cover cursor paging and its two stop rules,
 * and lenient reading of page entries. Further tests check that sourceKinds is dropped after an
 * error reply, that a failure triggers one reconnect whose error keeps both chains, and the reply
 * time-out and missing-program cases.
 */
#include "tracking/codex/app_server_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/program_search.hpp"
#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"

namespace tracking::codex {
namespace {

using codex_test::FakeAppServer;
using Clock = std::chrono::steady_clock;

// The program lookup always yields the fake's program, and fake.options() is read here, so tests
// set limits such as reply_time_limit on the fake before calling this.
CodexAppServerRequests requests_for(const FakeAppServer& fake) {
  return CodexAppServerRequests(
      CodexLiveRuntime(), [] { return std::optional(FakeAppServer::program()); }, fake.options());
}

// The lines the fake received for `method`, in order.
std::vector<std::string> requests_of(const FakeAppServer& fake, std::string_view method) {
  std::vector<std::string> found;
  // The needle includes the closing quote, so "thread/list" does not match a thread/loaded/list
  // line.
  const std::string needle = "\"method\":\"" + std::string(method) + "\"";
  for (const std::string& line : fake.received_lines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A run whose `method` answers with these results, one per call.
std::string pages_run(std::string_view method, const std::vector<std::string>& results) {
  std::string calls;
  for (const std::string& result : results) {
    if (!calls.empty()) calls += ",";
    calls += "[{\"result\":" + result + "}]";
  }
  return "[{\"methods\":{\"" + std::string(method) + "\":[" + calls + "]}}]";
}

// requests is how many lines for method the fake must receive; ids lists the thread ids from
// list_threads or the texts from list_loaded_thread_ids.
struct PagingCase {
  std::string name;
  std::string method;
  std::vector<std::string> pages;
  std::vector<std::string> ids;  // thread ids, or loaded ids
  std::size_t requests;
};

// Dispatches on method; on failure it stores the error chain in *error and returns the still-empty
// ids.
std::vector<std::string> ids_of(CodexAppServerRequests& requests, const std::string& method,
                                std::string* error) {
  std::vector<std::string> ids;
  if (method == "thread/list") {
    auto threads = requests.list_threads();
    if (!threads.ok()) {
      *error = threads.error().chain();
      return ids;
    }
    for (const CodexThreadSummary& thread : *threads) ids.push_back(thread.id);
  } else {
    auto loaded = requests.list_loaded_thread_ids();
    if (!loaded.ok()) {
      *error = loaded.error().chain();
      return ids;
    }
    ids = *loaded;
  }
  return ids;
}

// The first page is requested with id 2, after initialize, with limit 100 and no cursor, and the
// next one with id 3 and cursor c1. The array entry ["b","preview"] reads as thread b, and a
// numeric or missing cursor ends paging without error. A missing data member or data that is an
// object yields no ids, and loaded ids keep only strings, dropping 7 and null.
TEST(CodexAppServerRequests, PagingFollowsTheCursorsAndReadsEachPageLeniently) {
  const std::vector<PagingCase> cases = {
      {"two pages",
       "thread/list",
       {R"({"data":[{"id":"a"},["b","preview"]],"nextCursor":"c1"})",
        R"({"data":[{"id":"c"}],"nextCursor":null})"},
       {"a", "b", "c"},
       2},
      {"a numeric cursor ends",
       "thread/list",
       {R"({"data":[{"id":"a"}],"nextCursor":5})"},
       {"a"},
       1},
      {"a missing cursor ends", "thread/loaded/list", {R"({"data":["a"]})"}, {"a"}, 1},
      {"no data", "thread/list", {R"({"nextCursor":"c1"})", R"({"data":{"id":"a"}})"}, {}, 2},
      {"loaded ids keep the texts", "thread/loaded/list", {R"({"data":["a",7,null]})"}, {"a"}, 1},
  };
  for (const PagingCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAppServer fake(pages_run(test.method, test.pages));
    CodexAppServerRequests requests = requests_for(fake);
    std::string error;
    EXPECT_EQ(ids_of(requests, test.method, &error), test.ids);
    EXPECT_EQ(error, "");
    const auto sent = requests_of(fake, test.method);
    ASSERT_EQ(sent.size(), test.requests);
    const std::string source_kinds =
        test.method == "thread/list"
            ? R"(,"sortKey":"updated_at","sourceKinds":["cli","vscode","subAgentThreadSpawn"])"
            : "";
    // Param keys appear in sorted order (cursor, limit, sortKey, sourceKinds), matching how the
    // client writes params.
    EXPECT_EQ(sent[0], R"({"id":2,"jsonrpc":"2.0","method":")" + test.method +
                           R"(","params":{"limit":100)" + source_kinds + "}}");
    if (sent.size() > 1) {
      EXPECT_EQ(sent[1], R"({"id":3,"jsonrpc":"2.0","method":")" + test.method +
                             R"(","params":{"cursor":"c1","limit":100)" + source_kinds + "}}");
    }
    // Every page goes over the one started server.
    EXPECT_EQ(fake.starts(), 1u);
  }
}

// The string "x" on page two fails list_threads as a whole, and thread a from page one is not
// returned.
TEST(CodexAppServerRequests, AThreadListEntryThatIsNoThreadFailsTheWholeCall) {
  FakeAppServer fake(pages_run("thread/list", {R"({"data":[{"id":"a"}],"nextCursor":"c1"})",
                                               R"({"data":[{"id":"b"},"x"]})"}));
  CodexAppServerRequests requests = requests_for(fake);
  auto threads = requests.list_threads();
  ASSERT_FALSE(threads.ok());
  EXPECT_TRUE(test_support::starts_with(threads.error().chain(),
                                        "decoding Codex thread/list entry: invalid type: string"))
      << threads.error().chain();
  EXPECT_EQ(fake.starts(), 1u);
}

// Two stop rules. When a cursor already seen comes back (c1, c2, then c1 again), the call fails
// after three requests. When the server never ends, the call stops at 1000 pages.
TEST(CodexAppServerRequests, PagingThatDoesNotEndFailsTheCall) {
  {
    FakeAppServer fake(pages_run("thread/loaded/list", {R"({"data":["a"],"nextCursor":"c1"})",
                                                        R"({"data":["b"],"nextCursor":"c2"})",
                                                        R"({"data":["c"],"nextCursor":"c1"})"}));
    CodexAppServerRequests requests = requests_for(fake);
    auto ids = requests.list_loaded_thread_ids();
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().chain(),
              "Codex thread/loaded/list paging did not end: cursor \"c1\" came back");
    EXPECT_EQ(requests_of(fake, "thread/loaded/list").size(), 3u);
  }
  {
    FakeAppServer fake(R"([{"methods":{"thread/list":[[{"endless_pages":[{"id":"a"}]}]]}}])");
    CodexAppServerRequests requests = requests_for(fake);
    auto threads = requests.list_threads();
    ASSERT_FALSE(threads.ok());
    EXPECT_EQ(threads.error().chain(),
              "Codex thread/list paging did not end: more than 1000 pages");
    EXPECT_EQ(requests_of(fake, "thread/list").size(), 1000u);
  }
}

// The first call's first request gets a -32602 error reply and is retried without sourceKinds as
// id 3, which succeeds. The second call, id 4, also omits it, so the drop lasts as long as the
// client, and neither call starts the server again.
TEST(CodexAppServerRequests, SourceKindsAreDroppedForTheClientAfterAnErrorReply) {
  FakeAppServer fake(R"([{"methods":{"thread/list":[
      [{"error":{"code":-32602,"message":"unknown field sourceKinds"}}],
      [{"result":{"data":[{"id":"a"}]}}]]}}])");
  {
    CodexAppServerRequests requests = requests_for(fake);
    for (int call = 0; call < 2; ++call) {
      auto threads = requests.list_threads();
      ASSERT_TRUE(threads.ok()) << threads.error().chain();
      ASSERT_EQ(threads->size(), 1u);
    }
    EXPECT_EQ(
        requests_of(fake, "thread/list"),
        (std::vector<std::string>{
            R"({"id":2,"jsonrpc":"2.0","method":"thread/list","params":{"limit":100,"sortKey":"updated_at","sourceKinds":["cli","vscode","subAgentThreadSpawn"]}})",
            R"({"id":3,"jsonrpc":"2.0","method":"thread/list","params":{"limit":100,"sortKey":"updated_at"}})",
            R"({"id":4,"jsonrpc":"2.0","method":"thread/list","params":{"limit":100,"sortKey":"updated_at"}})"}));
    EXPECT_EQ(fake.starts(), 1u);
  }
  // Once the requests object is destroyed, the fake reports that nothing it started is still
  // around.
  EXPECT_TRUE(fake.everything_gone());
}

// Runs in a death-test child so that setenv and the stderr capture do not reach other tests; the
// threadsafe style re-runs the binary for the child. The first start exits on thread/read, so the
// read fails with a closed stdout. The failure is traced as one stderr line, and a second start
// answers. The exit code carries the verdict, and the trace is printed on failure.
TEST(CodexAppServerRequests, AFailedCallReconnectsOnceAndTracesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PELORIN_BACKEND_TRACE", "1", 1);
        FakeAppServer fake(R"([{"methods":{"thread/read":[[{"exit":0}]]}},
            {"methods":{"thread/read":[[{"result":{"thread":{"id":"t1","preview":"p"}}}]]}}])");
        CodexAppServerRequests requests = requests_for(fake);
        testing::internal::CaptureStderr();
        auto payload = requests.read_thread_payload("t1");
        const std::string trace = testing::internal::GetCapturedStderr();
        const bool ok =
            payload.ok() && payload->thread.id == "t1" && payload->thread.preview == "p" &&
            fake.starts() == 2 &&
            trace ==
                "[pelorin/backend:provider] codex request failed, reconnecting app-server "
                "client: Codex app-server thread/read failed: Codex app-server closed its stdout\n";
        if (!ok) std::fprintf(stderr, "trace: %s\n", trace.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Both starts return error replies, A and then B, and the final chain keeps the "after reconnect"
// context with both messages in that order.
TEST(CodexAppServerRequests, TwoFailuresReadAfterReconnectWithBothChains) {
  FakeAppServer fake(R"([{"methods":{"thread/read":[[{"error":{"message":"A"}}]]}},
                        {"methods":{"thread/read":[[{"error":{"message":"B"}}]]}}])");
  {
    CodexAppServerRequests requests = requests_for(fake);
    auto payload = requests.read_thread_payload("t1");
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(payload.error().chain(),
              "reading Codex thread t1: after reconnect: Codex app-server thread/read failed: A: "
              "Codex app-server thread/read failed: B");
    EXPECT_EQ(fake.starts(), 2u);
  }
  EXPECT_TRUE(fake.everything_gone());
}

// An empty action list never answers, so the read times out, reconnects and times out again. That
// totals at least two 1 s waits, and the combined error still counts as a reply time-out.
TEST(CodexAppServerRequests, AHungReplyReconnectsOnceAndTimesOutTwice) {
  FakeAppServer fake(R"([{"methods":{"thread/read":[[]]}}])");
  fake.reply_time_limit = std::chrono::milliseconds(1000);
  {
    CodexAppServerRequests requests = requests_for(fake);
    const auto started = Clock::now();
    auto payload = requests.read_thread_payload("t1");
    const auto waited = Clock::now() - started;
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(
        payload.error().chain(),
        "reading Codex thread t1: after reconnect: Codex app-server thread/read failed: timed "
        "out after 1 s: Codex app-server thread/read failed: timed out after 1 s");
    EXPECT_TRUE(is_reply_time_out(payload.error()));
    // Two waits of the limit.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_EQ(fake.starts(), 2u);
  }
  EXPECT_TRUE(fake.everything_gone());
}

// find_program over an empty directory finds nothing, so no process starts and no client is kept.
// Thread reads add their own context, while list_threads returns the bare not-installed error.
TEST(CodexAppServerRequests, WithoutCodexNothingStartsAndTheSlotStaysEmpty) {
  test_support::TempDir empty;
  const std::string search_path = empty.path().string();
  CodexAppServerRequests requests(CodexLiveRuntime(),
                                  [&] { return platform::find_program("codex", search_path); });
  auto payload = requests.read_thread_payload("t1");
  ASSERT_FALSE(payload.ok());
  EXPECT_EQ(payload.error().chain(),
            "reading Codex thread t1: Codex app-server is not installed: no codex program on the "
            "search path");
  EXPECT_TRUE(is_not_installed(payload.error()));
  EXPECT_FALSE(requests.has_client());
  auto threads = requests.list_threads();
  ASSERT_FALSE(threads.ok());
  EXPECT_EQ(threads.error().chain(),
            "Codex app-server is not installed: no codex program on the search path");
}

// For each reply shape, the case says whether the read reconnects. A summary of the wrong type, a
// missing summary or a missing thread reconnects once, giving two starts, while a thread of the
// wrong type fails on the first start. In the missing-summary chain the message appears twice,
// once per attempt.
TEST(CodexAppServerRequests, ReplyShapesOfTheSingleReads) {
  struct Case {
    std::string name;
    std::string run;
    std::string error_prefix;  // empty: success
    std::size_t starts;
  };
  const std::vector<Case> cases = {
      {"summary of the wrong type reconnects once",
       R"([{"methods":{"getConversationSummary":[[{"result":{"summary":5}}]]}}])",
       "reading Codex conversation summary c1: after reconnect: decoding Codex "
       "getConversationSummary payload: invalid type: integer `5`",
       2},
      {"summary missing reconnects once",
       R"([{"methods":{"getConversationSummary":[[{"result":{}}]]}}])",
       "reading Codex conversation summary c1: after reconnect: Codex getConversationSummary "
       "response did not include summary payload: Codex getConversationSummary response did not "
       "include summary payload",
       2},
      {"summary read",
       R"([{"methods":{"getConversationSummary":[[{"result":{"summary":{"conversationId":"c1","preview":"hi"}}}]]}}])",
       "", 1},
      {"thread missing reconnects once", R"([{"methods":{"thread/read":[[{"result":{}}]]}}])",
       "reading Codex thread c1: after reconnect: Codex thread/read response did not include "
       "thread payload",
       2},
      {"thread of the wrong type does not reconnect",
       R"([{"methods":{"thread/read":[[{"result":{"thread":"x"}}]]}}])",
       "decoding Codex thread/read payload: invalid type: string", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAppServer fake(test.run);
    CodexAppServerRequests requests = requests_for(fake);
    std::string error;
    // The case's run text decides which read to call.
    if (test.run.find("getConversationSummary") != std::string::npos) {
      auto summary = requests.read_conversation_summary("c1");
      if (summary.ok()) {
        EXPECT_EQ(summary->conversation_id, "c1");
        EXPECT_EQ(summary->preview, "hi");
      } else {
        error = summary.error().chain();
      }
    } else {
      auto payload = requests.read_thread_payload("c1");
      if (!payload.ok()) error = payload.error().chain();
    }
    if (test.error_prefix.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_TRUE(test_support::starts_with(error, test.error_prefix)) << error;
    }
    EXPECT_EQ(fake.starts(), test.starts);
  }
}

}  // namespace
}  // namespace tracking::codex
