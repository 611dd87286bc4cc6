/*
 * Exercises CodexAppServerClient, which spawns an app-server program, writes an initialize request
 * and an initialized notification, and then sends numbered JSON-RPC requests, each on its own
 * line. A reader takes the child's stdout line by line and matches replies to the waiting request
 * by integer id. It passes notifications and server requests to the CodexLiveRuntime. Tests check
 * the exact bytes written, how each kind of line is routed or rejected, time-outs and late
 * replies, and a silent initialize. They also check teardown while a grandchild holds the pipe and
 * the missing-program case, and that each child is reaped.
 */
#include "tracking/codex/client.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/json/json.hpp"
#include "platform/program_search.hpp"
#include "tracking/codex/fake_app_server.hpp"

namespace tracking::codex {
namespace {

using base::json::OwnedValue;
using codex_test::FakeAppServer;
using codex_test::parse_json;
using codex_test::process_gone;
using Clock = std::chrono::steady_clock;

// initialize takes id 1, so the first ordinary request gets id 2.
constexpr std::string_view kInitializeLine =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"pelorin-raduvuror","version":"0.15.7"}}})";
constexpr std::string_view kInitializedLine =
    R"({"jsonrpc":"2.0","method":"initialized","params":{}})";

// Compact output writes object keys in sorted order, which the expected strings rely on;
// "<unwritable>" only appears if writing fails.
std::string compact(const OwnedValue& value) {
  return base::json::to_string(value, base::json::Style::Compact).value_or("<unwritable>");
}

// A run whose "probe" method (request id 2) follows `actions`.
std::string probe_run(std::string_view actions) {
  // For example, probe_run(R"([{"exit":0}])") gives [{"methods":{"probe":[[{"exit":0}]]}}], so one
  // start answers one probe call.
  return std::string(R"([{"methods":{"probe":[)") + std::string(actions) + "]}}]";
}

// The runtime is taken by value and defaults to a fresh CodexLiveRuntime.
base::Result<CodexAppServerClient> connect_to(const FakeAppServer& fake,
                                              CodexLiveRuntime runtime = {}) {
  return CodexAppServerClient::connect(FakeAppServer::program(), std::move(runtime),
                                       fake.options());
}

// As soon as it starts, the fake sends a server request with id 40. A request without params
// writes no "params" key, and params keys come out sorted: includeTurns before threadId.
TEST(CodexAppServerClient, WritesTheHandshakeAndRequestsByteForByte) {
  FakeAppServer fake(R"([{"start":[{"send":{"id":40,"method":"item/tool/requestUserInput",
                          "params":{"threadId":"t"}}}]}])");
  pid_t pid = 0;
  {
    auto client = connect_to(fake);
    ASSERT_TRUE(client.ok()) << client.error().chain();
    // The pid is kept so that, after the client is destroyed, the test can check the process was
    // reaped.
    pid = client->child_id();
    ASSERT_TRUE(client->request("thread/loaded/list").ok());
    auto with_params =
        client->request("thread/read", parse_json(R"({"threadId":"a","includeTurns":true})"));
    ASSERT_TRUE(with_params.ok());
  }
  EXPECT_TRUE(process_gone(pid));
  // Nothing answers the server's own request: only our three lines arrive.
  EXPECT_EQ(
      fake.received_bytes(),
      std::string(kInitializeLine) + "\n" + std::string(kInitializedLine) + "\n" +
          R"({"id":2,"jsonrpc":"2.0","method":"thread/loaded/list"})" + "\n" +
          R"({"id":3,"jsonrpc":"2.0","method":"thread/read","params":{"includeTurns":true,"threadId":"a"}})" +
          "\n");
  EXPECT_TRUE(fake.everything_gone());
}

struct RoutingCase {
  std::string name;
  std::string actions;
  // The result as compact JSON, or the error chain.
  std::optional<std::string> result;
  std::string error;
};

// raw actions send exact bytes, and a repeated key keeps its last value. Only the integer 2
// matches request 2, so "2", -1, 2.0 and 77 are ignored. A server request under id 2 has a method,
// so it goes to the runtime rather than counting as the reply. The line limit is 1048576 bytes,
// which both 2000000 and an endless line exceed.
TEST(CodexAppServerClient, RoutesRepliesAndEndsTheReaderAsTheTableSays) {
  const std::vector<RoutingCase> cases = {
      {"null result", R"([{"result":null}])", "null", ""},
      {"object result", R"([{"result":{"b":[1,2],"a":"x"}}])", R"({"a":"x","b":[1,2]})", ""},
      {"repeated key keeps the last", R"([{"raw":"{\"id\":2,\"result\":1,\"result\":2}\n"}])", "2",
       ""},
      {"error with message", R"([{"error":{"code":-32600,"message":"boom"}}])", std::nullopt,
       "Codex app-server probe failed: boom"},
      {"error without message", R"([{"error":{"code":-32600}}])", std::nullopt,
       "Codex app-server probe failed: unknown Codex app-server error"},
      {"error message not a text", R"([{"error":{"message":5}}])", std::nullopt,
       "Codex app-server probe failed: unknown Codex app-server error"},
      {"neither result nor error", R"([{"neither":true}])", std::nullopt,
       "Codex app-server probe failed: malformed Codex app-server response"},
      {"odd ids match nothing",
       R"([{"result":"wrong","id":"2"},{"result":"wrong","id":-1},{"result":"wrong","id":2.0},
          {"result":"wrong","id":77},{"result":"right"}])",
       "\"right\"", ""},
      {"a server request under the waiting id goes to the live runtime",
       R"([{"send":{"id":2,"method":"item/tool/requestUserInput","params":{}}},{"result":"right"}])",
       "\"right\"", ""},
      {"a message without method or id is dropped", R"([{"send":{"jsonrpc":"2.0"}},{"result":3}])",
       "3", ""},
      {"blank lines are skipped", R"([{"raw":"   \n\t\n\n"},{"result":1}])", "1", ""},
      {"the last line may lack its end",
       R"([{"raw":")" + std::string("{\\\"id\\\":2,\\\"result\\\":7}") + R"("},{"exit":0}])", "7",
       ""},
      {"end of stream", R"([{"exit":0}])", std::nullopt,
       "Codex app-server probe failed: Codex app-server closed its stdout"},
      {"a line that is not JSON", R"([{"raw":"not json\n"}])", std::nullopt,
       "Codex app-server probe failed: failed to decode Codex app-server line: expected ident at "
       "line 1 column 2"},
      {"invalid UTF-8", R"([{"invalid_utf8":true}])", std::nullopt,
       "Codex app-server probe failed: failed reading Codex app-server stdout: stream did not "
       "contain valid UTF-8"},
      {"a huge line", R"([{"huge_line":2000000}])", std::nullopt,
       "Codex app-server probe failed: failed reading Codex app-server stdout: line longer than "
       "1048576 bytes"},
      {"a line without end", R"([{"endless_line":true}])", std::nullopt,
       "Codex app-server probe failed: failed reading Codex app-server stdout: line longer than "
       "1048576 bytes"},
  };
  for (const RoutingCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeAppServer fake(probe_run(test.actions));
    pid_t pid = 0;
    {
      auto client = connect_to(fake);
      ASSERT_TRUE(client.ok()) << client.error().chain();
      pid = client->child_id();
      auto outcome = client->request("probe");
      if (test.result) {
        ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
        EXPECT_EQ(compact(*outcome), *test.result);
      } else {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().chain(), test.error);
        // Each failure must come from what was read, never from waiting out the reply limit.
        EXPECT_FALSE(is_reply_time_out(outcome.error()));
      }
    }
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(fake.everything_gone());
  }
}

// Once the reader has ended, later requests fail at once with its recorded reason.
TEST(CodexAppServerClient, ARequestAfterTheReaderEndedFailsAtOnceWithItsLastWord) {
  FakeAppServer fake(probe_run(R"([{"exit":0}])"));
  {
    auto client = connect_to(fake);
    ASSERT_TRUE(client.ok()) << client.error().chain();
    ASSERT_FALSE(client->request("probe").ok());
    const auto started = Clock::now();
    auto later = client->request("thread/list");
    // Not the wait for a reply that nothing would read.
    EXPECT_LT(Clock::now() - started, fake.reply_time_limit / 2);
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().chain(),
              "Codex app-server thread/list failed: Codex app-server closed its stdout");
  }
  EXPECT_TRUE(fake.everything_gone());
}

// The late reply carries id 2, the timed-out request's id, and arrives while request 3 waits; it
// must be dropped and the untagged "fresh" taken instead.
TEST(CodexAppServerClient, AHungReplyTimesOutAndALateReplyIsDropped) {
  // The first probe gets no answer; the second gets the first's answer,
  // late, before its own.
  FakeAppServer fake(probe_run(R"([],[{"result":"late","id":2},{"result":"fresh"}])"));
  fake.reply_time_limit = std::chrono::milliseconds(1000);
  {
    auto client = connect_to(fake);
    ASSERT_TRUE(client.ok()) << client.error().chain();
    const auto started = Clock::now();
    auto hung = client->request("probe");
    const auto waited = Clock::now() - started;
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error().chain(), "Codex app-server probe failed: timed out after 1 s");
    EXPECT_TRUE(is_reply_time_out(hung.error()));
    // A time-out is not an error reply from the server.
    EXPECT_FALSE(is_error_reply(hung.error()));
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    // The late reply to the first call must not be taken for the second's.
    auto fresh = client->request("probe");
    ASSERT_TRUE(fresh.ok()) << fresh.error().chain();
    EXPECT_EQ(compact(*fresh), "\"fresh\"");
  }
  EXPECT_TRUE(fake.everything_gone());
}

// initialize gets no answer, so connect fails after initialize_time_limit without trying again.
TEST(CodexAppServerClient, AnInitializeThatNeverAnswersFailsConnect) {
  FakeAppServer fake(R"([{"methods":{"initialize":[[]]}}])");
  fake.initialize_time_limit = std::chrono::milliseconds(1000);
  auto client = connect_to(fake);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().chain(), "Codex app-server initialize failed: timed out after 1 s");
  EXPECT_TRUE(is_reply_time_out(client.error()));
  // No second try (on a busy machine the fake may not even have got going).
  EXPECT_LE(fake.starts(), 1u);
  EXPECT_TRUE(fake.everything_gone());
}

// The grandchild inherits the child's stdout and sleeps 600000 ms, so destroying the client must
// not wait for end of file on that pipe; the 60 s bound shows it does not.
TEST(CodexAppServerClient, DropReturnsWhileAGrandchildHoldsTheOutputPipe) {
  // The grandchild would hold the pipe for ten minutes.
  FakeAppServer fake(R"([{"start":[{"grandchild_ms":600000,"pid_file":"PID"}]}])");
  // The scenario names its grandchild's id file relative to nothing: rewrite
  // it with the real path.
  const auto pid_file = fake.file("grandchild.pid");
  test_support::write_file(fake.file("scenario.json"), [&] {
    std::string text = test_support::read_file(fake.file("scenario.json"));
    // 5 is the length of the quoted placeholder "PID".
    text.replace(text.find("\"PID\""), 5, "\"" + pid_file.string() + "\"");
    return text;
  }());
  pid_t pid = 0;
  // Holding the client in an optional lets reset() be timed on its own.
  std::optional<CodexAppServerClient> client;
  {
    auto connected = connect_to(fake);
    ASSERT_TRUE(connected.ok()) << connected.error().chain();
    client.emplace(std::move(*connected));
  }
  pid = client->child_id();
  const pid_t grandchild = std::stoi(test_support::read_file(pid_file));
  const auto started = Clock::now();
  client.reset();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(process_gone(pid));
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(fake.everything_gone());
}

// The child exits with code 3 during the probe, and destroying the client must still reap it.
TEST(CodexAppServerClient, DropAfterTheChildExitedStillReapsIt) {
  FakeAppServer fake(R"([{"methods":{"probe":[[{"exit":3}]]}}])");
  pid_t pid = 0;
  {
    auto client = connect_to(fake);
    ASSERT_TRUE(client.ok()) << client.error().chain();
    pid = client->child_id();
    ASSERT_FALSE(client->request("probe").ok());
  }
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(fake.everything_gone());
}

// A null program gives the not-installed error without spawning. A path that does not exist fails
// at spawn and is not classed as not installed.
TEST(CodexAppServerClient, WithoutAProgramNothingStarts) {
  test_support::TempDir empty;
  EXPECT_EQ(platform::find_program("codex", empty.path().string()), std::nullopt);
  auto client = CodexAppServerClient::connect(std::nullopt, CodexLiveRuntime());
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().chain(),
            "Codex app-server is not installed: no codex program on the search path");
  EXPECT_TRUE(is_not_installed(client.error()));

  auto missing = CodexAppServerClient::connect(empty / "codex", CodexLiveRuntime());
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(is_not_installed(missing.error()));
  EXPECT_TRUE(test_support::starts_with(
      missing.error().chain(), "spawning Codex app-server via " + (empty / "codex").string()))
      << missing.error().chain();
}

// The notification is for thread t, which this runtime knows, so applying it moves generation from
// 0 to 1. connect_to receives a copy, yet the change shows here, so the copies share their state.
TEST(CodexAppServerClient, NotificationsReachTheLiveRuntime) {
  FakeAppServer fake(
      R"([{"start":[{"send":{"jsonrpc":"2.0","method":"turn/completed","params":{"threadId":"t"}}}]}])");
  CodexLiveRuntime runtime;
  runtime.set_known_thread_ids({"t"});
  {
    auto client = connect_to(fake, runtime);
    ASSERT_TRUE(client.ok()) << client.error().chain();
    // The notification came before the reply to initialize, on the same line
    // order, so it has been applied by now.
    EXPECT_EQ(runtime.generation(), 1u);
  }
  EXPECT_TRUE(fake.everything_gone());
}

}  // namespace
}  // namespace tracking::codex
