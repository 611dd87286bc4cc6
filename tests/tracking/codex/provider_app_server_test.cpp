// The Codex provider's app-server load, against the fake app-server: what
// it asks, what it builds, and how it copes with a missing or hung server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/provider_world.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using codex_test::FakeAppServer;
using codex_test::FakeWorld;
using domain::session::SessionKind;
using domain::session::TrackedSession;
using test_support::TempDir;

// Returns every line the fake received that holds the exact method key-value pair, in the order
// received_lines gives them. It is a plain substring test on the raw text, not a JSON parse.
std::vector<std::string> sent_lines(const FakeAppServer& fake, std::string_view method) {
  std::vector<std::string> found;
  const std::string needle = "\"method\":\"" + std::string(method) + "\"";
  for (const std::string& line : fake.received_lines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Builds one idle thread/list entry whose createdAt is ten before updatedAt and whose cwd and path
// come from the id. For example, list_entry("r5", 500) gives createdAt 490, cwd /w/r5 and path
// /w/r5.jsonl. extra is pasted verbatim before the closing brace, so it must begin with a comma.
std::string list_entry(const std::string& id, std::int64_t updated, const std::string& extra = "") {
  return fmt::format(
      R"({{"id":"{}","preview":"preview {}","createdAt":{},"updatedAt":{},"status":{{"type":"idle"}},"cwd":"/w/{}","path":"/w/{}.jsonl"{}}})",
      id, id, updated - 10, updated, id, id, extra);
}

// Builds a thread/read result with one completed turn whose first item is the user message "hello
// <id>", which the tests later expect as the title. items goes inside that turn's item array after
// the message, so it must start with a comma. The preview is "full <id>" rather than the list
// entry's "preview <id>".
std::string read_reply(const std::string& id, std::int64_t updated, const std::string& items = "") {
  return fmt::format(
      R"({{"thread":{{"id":"{}","preview":"full {}","createdAt":{},"updatedAt":{},"status":{{"type":"idle"}},"cwd":"/w/{}","path":"/w/{}.jsonl","turns":[{{"status":"completed","items":[{{"type":"userMessage","content":[{{"type":"text","text":"hello {}"}}]}}{}]}}]}}}})",
      id, id, updated - 10, updated, id, id, id, items);
}

// Joins the entries with commas into a single page whose nextCursor is null. An empty vector gives
// an empty data array.
std::string thread_list(const std::vector<std::string>& entries) {
  std::string data;
  for (const std::string& e : entries) data += (data.empty() ? "" : ",") + e;
  return R"({"data":[)" + data + R"(],"nextCursor":null})";
}

// Wraps each result as a one-message reply batch and joins the batches into one array. For
// example, replies({a, b}) gives [[{"result":a}],[{"result":b}]], one batch for each call the fake
// is expected to answer.
std::string replies(const std::vector<std::string>& results) {
  std::string calls;
  for (const std::string& r : results)
    calls += (calls.empty() ? "" : ",") + ("[{\"result\":" + r + "}]");
  return "[" + calls + "]";
}

// Connects a CodexProvider to a fresh fake app-server scripted by runs, and to a fake world the
// test can still change afterwards.
struct ServerBench {
  TempDir dir;
  // The provider shares this world, so later changes to sessions, program, disable_value or the
  // clock reach it.
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  CodexLiveRuntime live;
  std::unique_ptr<FakeAppServer> fake;
  // The provider is held by pointer so a test can rebuild it after changing the fake's
  // reply_time_limit.
  std::unique_ptr<CodexProvider> provider;

  explicit ServerBench(const std::string& runs) {
    // The fake must exist first, because the provider is built from its options.
    fake = std::make_unique<FakeAppServer>(runs);
    // This folder is never created, so the world holds no rollout files.
    world->sessions = dir.path() / "no-sessions";
    world->program = FakeAppServer::program();
    world->disable_value = "1";
    provider = CodexProvider::with_services(live, world, fake->options());
  }
  // Without rollouts every cycle loads.
  provider::SharedSnapshot load() {
    // An error fails the test through EXPECT but still returns null, so the caller can ASSERT on
    // the pointer and stop there.
    auto snapshot = provider->load_snapshot();
    EXPECT_TRUE(snapshot.ok()) << snapshot.error().chain();
    return snapshot.ok() ? *snapshot : nullptr;
  }
};

// Linear search by id that returns null when the id is absent. The pointer is valid only while the
// snapshot lives.
const TrackedSession* session_of(const provider::SharedSnapshot& snapshot, std::string_view id) {
  for (const TrackedSession& s : snapshot->sessions) {
    if (s.session_id == id) return &s;
  }
  return nullptr;
}

TEST(CodexAppServerLoad, ColdStartOverFiveRootsThenAWarmLoadThatAsksNothingNew) {
  const std::string list =
      thread_list({list_entry("r5", 500), list_entry("r4", 400), list_entry("r3", 300),
                   list_entry("r2", 200), list_entry("r1", 100)});
  // One fake run; thread/read has five scripted replies, newest first, but fewer are asked for.
  ServerBench bench(R"([{"methods":{"thread/list":)" + replies({list}) +
                    R"(,"thread/loaded/list":)" + replies({thread_list({})}) +
                    R"(,"thread/read":)" +
                    replies({read_reply("r5", 500), read_reply("r4", 400), read_reply("r3", 300),
                             read_reply("r2", 200), read_reply("r1", 100)}) +
                    "}}]");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->sessions.size(), 5u);
  EXPECT_TRUE(snapshot->warnings.empty());
  // Only three reads went out, for r5, r4 and r3, the highest updatedAt values.
  EXPECT_EQ(sent_lines(*bench.fake, "thread/read").size(), 3u);
  EXPECT_TRUE(bench.world->traced("codex cold start hydrating 3 recent conversation(s)"));
  // The three read threads are cached as hydrated, and the other two remain list summaries.
  for (const char* id : {"r5", "r4", "r3"})
    EXPECT_TRUE(bench.provider->thread_cache().at(id).hydrated) << id;
  for (const char* id : {"r2", "r1"})
    EXPECT_FALSE(bench.provider->thread_cache().at(id).hydrated) << id;
  EXPECT_EQ(session_of(snapshot, "r5")->title, "hello r5");

  // Warm: the targets grow to 8 (the five threads), the hydrated ones are
  // reused, the two summaries are now read in full.
  snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  const auto reads = sent_lines(*bench.fake, "thread/read");
  ASSERT_EQ(reads.size(), 5u);
  // Reads at indices 3 and 4 belong to the warm load, and neither names r5, which the cache
  // already holds in full.
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(reads[i].find("\"r5\""), std::string::npos);
  // A third load with nothing new reads nothing again.
  snapshot = bench.load();
  // Still five in total, so the third load sent no read at all.
  EXPECT_EQ(sent_lines(*bench.fake, "thread/read").size(), 5u);
}

TEST(CodexAppServerLoad, OnlyReadRequestsAreSentOverAWholeLoadCycle) {
  // Active threads, loaded threads, one missing from the list, one without
  // a working folder, a changed transcript: everything that made the load
  // ask the app-server for more.
  const std::string active = R"(,"status":{"type":"active","activeFlags":[]})";
  // An active thread carrying the waitingOnApproval flag, next to the plain active ones with empty
  // flags.
  const std::string waiting = R"(,"status":{"type":"active","activeFlags":["waitingOnApproval"]})";
  const std::string list =
      thread_list({list_entry("a1", 500, active), list_entry("a2", 400, waiting),
                   list_entry("a3", 300, active), list_entry("i4", 200), list_entry("i5", 100)});
  // loaded/list names a1, which is also listed, and unlisted, which is not, so unlisted can only
  // be reached by id. The last read reply carries neither cwd nor path.
  ServerBench bench(
      R"([{"methods":{"thread/list":)" + replies({list}) + R"(,"thread/loaded/list":)" +
      replies({R"({"data":["a1","unlisted"],"nextCursor":null})"}) + R"(,"thread/read":)" +
      replies({read_reply("a1", 500), read_reply("a2", 400), read_reply("a3", 300),
               read_reply("unlisted", 50),
               R"({"thread":{"id":"i4","updatedAt":200,"turns":[]}})"}) +
      "}}]");
  for (int cycle = 0; cycle < 3; ++cycle) {
    // On the third cycle the live runtime is told that i5's transcript changed.
    if (cycle == 2) bench.live.note_filesystem_change({"/w/i5.jsonl"});
    ASSERT_TRUE(bench.load());
  }
  // And the thread-name refresh of the file-first load.
  bench.world->sessions = bench.dir.path() / "sessions";
  // A new sessions folder with one small rollout, together with clearing disable_value, makes the
  // next load the file-first kind.
  fs::create_directories(bench.world->sessions / "2026/02/23");
  test_support::write_file(
      bench.world->sessions / "2026/02/23" / codex_test::rollout_name("000000000001"),
      codex_test::small_rollout());
  bench.world->disable_value.reset();
  ASSERT_TRUE(bench.load());
  // The file-first load asked for the list too, so the count has grown past the one call made
  // before.
  EXPECT_GT(sent_lines(*bench.fake, "thread/list").size(), 1u);

  // Every method that may legally appear over the four loads above; anything else sent fails the
  // check below.
  const std::set<std::string> reads = {"initialize",  "initialized",
                                       "thread/list", "thread/loaded/list",
                                       "thread/read", "getConversationSummary"};
  std::set<std::string> sent;
  for (const std::string& line : bench.fake->received_lines()) {
    // Every received line must parse as JSON with a string method; a line without one fails the
    // test.
    const base::json::OwnedValue message = codex_test::parse_json(line);
    const base::json::OwnedValue* method = message.find("method");
    ASSERT_TRUE(method && method->as_string()) << line;
    sent.insert(*method->as_string());
  }
  for (const std::string& method : sent) EXPECT_TRUE(reads.contains(method)) << method;
  // Both must appear, so the check above did not pass merely because few requests went out.
  EXPECT_TRUE(sent.contains("thread/read"));
  EXPECT_TRUE(sent.contains("getConversationSummary"));
}

TEST(CodexAppServerLoad, AThreadHoldingRawReasoningReadsInFull) {
  // A reasoning item with an empty summary and a raw content list of two strings.
  const std::string reasoning =
      R"(,{"type":"reasoning","id":"r","summary":[],"content":["step one","step two"]})";
  ServerBench bench(R"([{"methods":{"thread/list":)" +
                    replies({thread_list({list_entry("t", 100)})}) + R"(,"thread/loaded/list":)" +
                    replies({thread_list({})}) + R"(,"thread/read":)" +
                    replies({read_reply("t", 100, reasoning)}) + "}}]");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  // The raw content list must not make the read fail.
  EXPECT_FALSE(bench.world->traced("codex thread/read failed"));
  EXPECT_TRUE(bench.provider->thread_cache().at("t").hydrated);
  const TrackedSession* session = session_of(snapshot, "t");
  ASSERT_TRUE(session);
  // A single thinking step whose detail joins the two content strings with one space.
  EXPECT_EQ(session->event_stats.thinking_steps, 1u);
  ASSERT_FALSE(session->event_log.empty());
  EXPECT_EQ(session->event_log.back().label, "Thinking");
  EXPECT_EQ(session->event_log.back().detail, "step one step two");
}

// Four sub-agent threads but only three scripted reads. a1, the oldest, is the one left as a
// summary, so sub-agents alone fill the cold start's reads.
TEST(CodexAppServerLoad, ColdStartOverSubAgentsOnly) {
  const std::string agent = R"(,"agentNickname":"helper")";
  const std::string list =
      thread_list({list_entry("a1", 100, agent), list_entry("a2", 200, agent),
                   list_entry("a3", 300, agent), list_entry("a4", 400, agent)});
  ServerBench bench(
      R"([{"methods":{"thread/list":)" + replies({list}) + R"(,"thread/loaded/list":)" +
      replies({thread_list({})}) + R"(,"thread/read":)" +
      replies({read_reply("a2", 200), read_reply("a3", 300), read_reply("a4", 400)}) + "}}]");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(bench.provider->thread_cache().at("a1").hydrated);
  for (const char* id : {"a2", "a3", "a4"})
    EXPECT_TRUE(bench.provider->thread_cache().at(id).hydrated) << id;
}

TEST(CodexAppServerLoad, FailedReadsStatusAndParentLinks) {
  // A minute before the world's clock: an active thread this recent still runs.
  const std::int64_t p_updated = test_support::at("2026-03-01T00:00:00Z").unix_timestamp() - 60;
  const std::string list = thread_list(
      {fmt::format(
           R"({{"id":"p","createdAt":5,"updatedAt":{},"status":{{"type":"active"}},"cwd":"/w/p","path":"/w/p.jsonl"}})",
           p_updated),
       list_entry("c", 40), list_entry("f", 30)});
  // p's transcript names c as a receiver of p's collab call, which is where c's parent link comes
  // from.
  const std::string collab =
      R"(,{"type":"collabAgentToolCall","senderThreadId":"p","receiverThreadIds":["c","p"]})";
  // The first run answers p and c and fails f. The second run, used when the provider starts the
  // fake again, fails f's read too, so f never hydrates.
  ServerBench bench(R"([{"methods":{"thread/list":)" + replies({list}) +
                    R"(,"thread/loaded/list":)" + replies({thread_list({})}) +
                    R"(,"thread/read":[)" + R"([{"result":)" + read_reply("p", p_updated, collab) +
                    R"(}],[{"result":)" + read_reply("c", 40) +
                    R"(}],[{"error":{"code":-1,"message":"gone"}}]]}},)"
                    R"({"methods":{"thread/read":[[{"error":{"code":-1,"message":"gone"}}]]}}])");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  // The list says active, the read idle: the list's status wins.
  EXPECT_EQ(session_of(snapshot, "p")->run_state, domain::session::ConversationRunState::Running);
  EXPECT_EQ(session_of(snapshot, "c")->parent_session_id, std::optional<std::string>("p"));
  EXPECT_EQ(session_of(snapshot, "c")->kind, SessionKind::Subagent);
  EXPECT_FALSE(bench.provider->thread_cache().at("f").hydrated);
  // Only the prefix up to the opening parenthesis is matched, so the wording of the fake's error
  // does not matter.
  EXPECT_TRUE(bench.world->traced("codex thread/read failed for f ("));
}

TEST(CodexAppServerLoad, AnActiveThreadWhoseRolloutWentQuietReadsWaiting) {
  const base::OffsetDateTime now = test_support::at("2026-03-01T00:00:00Z");
  // Each case sets how long ago the list says the thread was updated and how long ago its rollout
  // file was written. Only when both are two hours old does the active thread read Waiting.
  const struct {
    const char* name;
    std::chrono::minutes listed_ago;
    std::chrono::minutes written_ago;
    domain::session::ConversationRunState expected;
  } cases[] = {
      {"both old", std::chrono::minutes(120), std::chrono::minutes(120),
       domain::session::ConversationRunState::Waiting},
      {"an old listing, a fresh write", std::chrono::minutes(120), std::chrono::minutes(1),
       domain::session::ConversationRunState::Running},
      {"a fresh listing", std::chrono::minutes(1), std::chrono::minutes(120),
       domain::session::ConversationRunState::Running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir files;
    const fs::path rollout = files.path() / "rollout-q.jsonl";
    test_support::write_file(rollout, "{}\n");
    // The rollout's modification time is set relative to the fixed clock, not the real one.
    codex_test::set_modified(rollout, static_cast<long>((now - c.written_ago).unix_timestamp()));
    const std::int64_t updated = (now - c.listed_ago).unix_timestamp();
    const std::string thread = fmt::format(
        R"({{"id":"q","preview":"q","createdAt":5,"updatedAt":{},"status":{{"type":"active"}},"cwd":"/w/q","path":"{}")",
        updated, rollout.string());
    // The read closes the shared thread text with one in-progress turn and no items, while the
    // list entry closes it with a bare brace.
    const std::string read = thread + R"(,"turns":[{"status":"inProgress","items":[]}]}})";
    ServerBench bench(R"([{"methods":{"thread/list":)" + replies({thread_list({thread + "}"})}) +
                      R"(,"thread/loaded/list":)" + replies({thread_list({})}) +
                      R"(,"thread/read":)" + replies({R"({"thread":)" + read}) + "}}]");
    // The subject is not the time-out: a fake slow to start on a busy machine must not fail it.
    bench.fake->reply_time_limit = std::chrono::seconds(60);
    // The provider is rebuilt so it takes the longer limit from the fake's options.
    bench.provider = CodexProvider::with_services(bench.live, bench.world, bench.fake->options());
    auto snapshot = bench.load();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(session_of(snapshot, "q"));
    EXPECT_EQ(session_of(snapshot, "q")->run_state, c.expected);
  }
}

TEST(CodexAppServerLoad, AMissingCwdAsksForTheSummary) {
  const std::string list = thread_list(
      {R"({"id":"m","preview":"p","createdAt":5,"updatedAt":50,"status":{"type":"idle"},"path":"/w/m.jsonl"})"});
  const std::string read =
      R"({"thread":{"id":"m","preview":"p","createdAt":5,"updatedAt":50,"status":{"type":"idle"},"path":"/w/m.jsonl","turns":[]}})";
  // Neither the list entry nor the read has a cwd, so the one cwd the session ends up with must
  // come from the single summary request.
  ServerBench bench(
      R"([{"methods":{"thread/list":)" + replies({list}) + R"(,"thread/loaded/list":)" +
      replies({thread_list({})}) + R"(,"thread/read":)" + replies({read}) +
      R"(,"getConversationSummary":)" +
      replies({R"({"summary":{"conversationId":"m","preview":"p","cwd":"/w/from-summary"}})"}) +
      "}}]");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(sent_lines(*bench.fake, "getConversationSummary").size(), 1u);
  ASSERT_TRUE(session_of(snapshot, "m"));
  EXPECT_EQ(session_of(snapshot, "m")->cwd, std::optional<fs::path>("/w/from-summary"));
}

// One reply batch holding a single error, spliced into a method's reply array where that call
// should fail.
constexpr const char* kReadError = R"([{"error":{"code":-1,"message":"no"}}])";

TEST(CodexAppServerLoad, ALoadedThreadMissingFromTheListIsReadInFullOnceItCan) {
  // The first read fails even after the reconnect and the summary answers;
  // the next load reads the thread in full, at the summary's own time.
  const std::string lists = R"("thread/list":)" + replies({thread_list({})}) +
                            R"(,"thread/loaded/list":)" +
                            replies({R"({"data":["back"],"nextCursor":null})"});
  // The first run fails the read. The second run fails it again, then keeps a successful read for
  // the next load and also supplies the summary with its own times.
  ServerBench bench(
      R"([{"methods":{)" + lists + R"(,"thread/read":[)" + kReadError + R"(]}},)" +
      R"({"methods":{)" + lists + R"(,"thread/read":[)" + kReadError + R"(,[{"result":)" +
      read_reply("back", 1771849600) + R"(}]],)" +
      R"("getConversationSummary":[[{"result":{"summary":{"conversationId":"back","preview":"from summary","cwd":"/w/back","timestamp":"2026-02-23T12:00:00Z","updatedAt":"2026-02-23T12:26:40Z"}}}]]}}])");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(session_of(snapshot, "back"));
  EXPECT_TRUE(snapshot->warnings.empty());
  // After the first load, back comes from the summary: it is not hydrated, and its updated_at
  // already equals the later read's updatedAt.
  EXPECT_FALSE(bench.provider->thread_cache().at("back").hydrated);
  EXPECT_EQ(bench.provider->thread_cache().at("back").updated_at, 1771849600);
  snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  // The full read replaced the summary, although the times matched.
  EXPECT_TRUE(bench.provider->thread_cache().at("back").hydrated);
  EXPECT_EQ(session_of(snapshot, "back")->title, "hello back");
}

TEST(CodexAppServerLoad, BothReadsOfALoadedThreadFailing) {
  const std::string lists = R"("thread/list":)" + replies({thread_list({})}) +
                            R"(,"thread/loaded/list":)" +
                            replies({R"({"data":["gone"],"nextCursor":null})"});
  // Three runs in which every scripted read and summary answers with an error, so each fallback in
  // turn is exhausted.
  ServerBench bench(R"([{"methods":{)" + lists + R"(,"thread/read":[)" + kReadError + R"(]}},)" +
                    R"({"methods":{"thread/read":[)" + kReadError +
                    R"(],"getConversationSummary":[)" + kReadError + R"(]}},)" +
                    R"({"methods":{"getConversationSummary":[)" + kReadError + R"(]}}])");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  // The thread is dropped from the snapshot, and its failure becomes one warning instead of a
  // failed load.
  EXPECT_FALSE(session_of(snapshot, "gone"));
  ASSERT_EQ(snapshot->warnings.size(), 1u);
  // Only the prefix is fixed; the fake's own error text that follows is not checked.
  EXPECT_TRUE(snapshot->warnings[0].starts_with(
      "Failed to read loaded Codex thread gone: reading Codex summary fallback for loaded thread "
      "gone after thread/read failed: reading Codex thread gone: "))
      << snapshot->warnings[0];
}

TEST(CodexAppServerLoad, NoTracesOfAMissingProgramAndNoWarning) {
  ServerBench bench("[{}]");
  bench.world->program.reset();
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->sessions.empty());
  EXPECT_TRUE(snapshot->warnings.empty());
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::NotInstalled);
  // The one empty run would be used if a start happened; zero starts shows none did.
  EXPECT_EQ(bench.fake->starts(), 0u);
}

// Each failed cycle costs two starts, the second after a reconnect. The wait after the first
// time-out is 60 s and after the second 120 s.
TEST(CodexAppServerLoad, TheTimeOutBackOffDoublesAndASuccessResetsIt) {
  // The first two starts never answer the list; later starts do.
  ServerBench bench(R"([{"methods":{"thread/list":[[]]}},{"methods":{"thread/list":[[]]}},)"
                    R"({"methods":{"thread/list":[[]]}},{"methods":{"thread/list":[[]]}},)"
                    R"({"methods":{"thread/list":)" +
                    replies({thread_list({})}) + "}}]");
  // A one-second limit keeps each time-out short, and the rebuilt provider takes it.
  bench.fake->reply_time_limit = std::chrono::milliseconds(1000);
  bench.provider = CodexProvider::with_services(bench.live, bench.world, bench.fake->options());
  // Returns an empty string on success and the error chain otherwise, so every check compares
  // text.
  const auto load_error = [&]() -> std::string {
    auto snapshot = bench.provider->load_snapshot_if_changed();
    return snapshot.ok() ? "" : snapshot.error().chain();
  };
  EXPECT_NE(load_error().find("timed out after"), std::string::npos);
  EXPECT_EQ(bench.fake->starts(), 2u);
  bench.world->advance(std::chrono::seconds(59));
  // 59 s after the first failure, 1 s of the 60 s wait remains and no start is tried.
  EXPECT_EQ(load_error(), "Codex app-server unavailable after a time-out; next attempt in 1 s");
  EXPECT_EQ(bench.fake->starts(), 2u);
  bench.world->advance(std::chrono::seconds(1));
  // Once the wait is over the next load starts the fake twice more and times out again.
  EXPECT_NE(load_error().find("timed out after"), std::string::npos);
  EXPECT_EQ(bench.fake->starts(), 4u);
  // Straight after the second time-out, the wait has doubled to 120 s.
  EXPECT_EQ(load_error(), "Codex app-server unavailable after a time-out; next attempt in 120 s");
  bench.world->advance(std::chrono::seconds(120));
  // The fifth run answers the list with an empty page, so this load succeeds.
  EXPECT_EQ(load_error(), "");
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::Running);
}

// An error reply whose message says it timed out is still just an error. Each of the three loads
// asks the server again, and the state becomes Failing without a time-out trace.
TEST(CodexAppServerLoad, AnErrorReplySayingTimedOutStartsNoBackOff) {
  ServerBench bench(
      R"([{"methods":{"thread/list":[[{"error":{"code":-32000,"message":"upstream timed out after 30 s"}}]]}}])");
  std::size_t asked = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto snapshot = bench.provider->load_snapshot_if_changed();
    ASSERT_FALSE(snapshot.ok());
    EXPECT_NE(snapshot.error().chain().find("upstream timed out after 30 s"), std::string::npos)
        << snapshot.error().chain();
    // Each load asked the server again.
    EXPECT_GT(sent_lines(*bench.fake, "thread/list").size(), asked);
    // The count must grow on each attempt, proving no back-off skipped the request.
    asked = sent_lines(*bench.fake, "thread/list").size();
  }
  EXPECT_FALSE(bench.world->traced("codex app-server timed out"));
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::Failing);
}

// The fake clock advances one second per load for a minute, and the seconds at which a start
// happened are recorded. The starts at 0, 5, 15 and 35 leave gaps of 5, 10 and 20.
TEST(CodexAppServerLoad, ACodexThatExitsAtOnceIsStartedAFewTimesAMinute) {
  // Four starts that exit before answering anything, then one that works.
  ServerBench bench(R"([{"start":[{"exit":1}]},{"start":[{"exit":1}]},{"start":[{"exit":1}]},)"
                    R"({"start":[{"exit":1}]},{"methods":{"thread/list":)" +
                    replies({thread_list({})}) + "}}]");
  std::vector<int> started_at;
  for (int second = 0; second < 60; ++second) {
    // Load errors are ignored here; only whether starts() moved matters.
    const std::size_t before = bench.fake->starts();
    (void)bench.provider->load_snapshot_if_changed();
    if (bench.fake->starts() != before) started_at.push_back(second);
    bench.world->advance(std::chrono::seconds(1));
  }
  // From 5 s, doubling.
  EXPECT_EQ(started_at, (std::vector<int>{0, 5, 15, 35}));
  EXPECT_TRUE(bench.world->traced("codex app-server failed to start; no app-server for 5 s"));
  // At second 60 the last failed start was at 35 with a 40 s wait due, so 15 s remain.
  auto blocked = bench.provider->load_snapshot_if_changed();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().chain(),
            "Codex app-server unavailable after a failed start; next attempt in 15 s");
  // The fifth start, at 75 s, works, and resets the back-off.
  bench.world->advance(std::chrono::seconds(15));
  // Fifteen seconds later, at 75 s, the fifth run answers and the load succeeds.
  EXPECT_TRUE(bench.provider->load_snapshot_if_changed().ok());
  EXPECT_EQ(bench.fake->starts(), 5u);
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::Running);
}

// A provider whose every load tells something new, so the worker publishes.
class TickingProvider final : public provider::SessionProvider {
 public:
  // Each call returns a new snapshot with one session, tick-1, tick-2 and so on, so no two loads
  // are equal.
  base::Result<provider::SharedSnapshot> load_snapshot() override {
    return load_snapshot_if_changed();
  }
  base::Result<provider::SharedSnapshot> load_snapshot_if_changed() override {
    auto snapshot = std::make_shared<domain::session::ProviderSnapshot>();
    snapshot->generated_at = base::OffsetDateTime::now_utc();
    TrackedSession s;
    s.session_id = fmt::format("tick-{}", ++count_);
    snapshot->sessions.push_back(std::move(s));
    return provider::SharedSnapshot(std::move(snapshot));
  }

 private:
  // Counts the calls, which gives each snapshot's session a distinct id.
  int count_ = 0;
};

TEST(CodexAppServerLoad, AHungAppServerBacksOffWhileTheOtherProvidersGoOn) {
  // Answers "initialize", never "thread/list".
  FakeAppServer fake(R"([{"methods":{"thread/list":[[]]}}])");
  // A short limit, so the first cycle's two time-outs end quickly.
  fake.reply_time_limit = std::chrono::milliseconds(300);
  TempDir dir;
  // The real clock: the worker runs on its own.
  class RealClockWorld : public codex_test::FakeWorld {
   public:
    // Both clocks are real, so back-off waits pass only in real time, and a one-minute wait cannot
    // end during the test.
    MonotonicInstant monotonic_now() override { return std::chrono::steady_clock::now(); }
    base::OffsetDateTime utc_now() override { return base::OffsetDateTime::now_utc(); }
  };
  auto real = std::make_shared<RealClockWorld>();
  real->sessions = dir.path() / "none";
  real->program = FakeAppServer::program();
  CodexLiveRuntime live;
  auto codex = CodexProvider::with_services(live, real, fake.options());
  // The status handle is taken before codex is moved into the composite, so the test can still
  // watch its state.
  auto status = codex->app_server_status();
  provider::CompositeSessionProvider composite;
  composite.with_provider(std::make_unique<TickingProvider>());
  composite.with_provider(std::move(codex));
  // The store owns the composite and loads it on its own worker, so the test only watches the
  // state and drains snapshots.
  auto store = snapshot_store::SnapshotStore::spawn(
      std::make_unique<provider::CompositeSessionProvider>(std::move(composite)),
      std::chrono::milliseconds(50));
  // The first cycle waits for two time-outs; from then on the back-off
  // answers at once and the other provider publishes every cycle. The
  // limits are generous: only the order of events is the subject.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 20 ms until Codex reports Failing or the two-minute deadline passes.
  while (status->state.load() != CodexAppServerState::Failing &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status->state.load(), CodexAppServerState::Failing);
  int published = 0;
  std::string last_warning;
  // Drains until ten snapshots were published, keeping the last warning seen; the ticking provider
  // makes each cycle differ.
  while (published < 10 && std::chrono::steady_clock::now() < deadline) {
    if (auto snapshot = store.drain_latest()) {
      ++published;
      if (!snapshot->warnings.empty()) last_warning = snapshot->warnings.back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(published, 10);
  // The back-off of a minute is not over: nothing was started again.
  EXPECT_LE(fake.starts(), 2u);
  // At most the first cycle's two starts happened, and the state is still Failing.
  EXPECT_EQ(status->state.load(), CodexAppServerState::Failing);
  EXPECT_TRUE(
      last_warning.find("Codex app-server unavailable after a time-out; next attempt in ") !=
      std::string::npos)
      << last_warning;
}

}  // namespace
}  // namespace tracking::codex
