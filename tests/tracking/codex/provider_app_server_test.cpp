// The Codex provider's app-server load, against the fake app-server: what
// it asks, what it builds, and how it copes with a missing or hung server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

std::vector<std::string> sent_lines(const FakeAppServer& fake, std::string_view method) {
  std::vector<std::string> found;
  const std::string needle = "\"method\":\"" + std::string(method) + "\"";
  for (const std::string& line : fake.received_lines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string list_entry(const std::string& id, std::int64_t updated, const std::string& extra = "") {
  return fmt::format(
      R"({{"id":"{}","preview":"preview {}","createdAt":{},"updatedAt":{},"status":{{"type":"idle"}},"cwd":"/w/{}","path":"/w/{}.jsonl"{}}})",
      id, id, updated - 10, updated, id, id, extra);
}

std::string read_reply(const std::string& id, std::int64_t updated, const std::string& items = "") {
  return fmt::format(
      R"({{"thread":{{"id":"{}","preview":"full {}","createdAt":{},"updatedAt":{},"status":{{"type":"idle"}},"cwd":"/w/{}","path":"/w/{}.jsonl","turns":[{{"status":"completed","items":[{{"type":"userMessage","content":[{{"type":"text","text":"hello {}"}}]}}{}]}}]}}}})",
      id, id, updated - 10, updated, id, id, id, items);
}

std::string thread_list(const std::vector<std::string>& entries) {
  std::string data;
  for (const std::string& e : entries) data += (data.empty() ? "" : ",") + e;
  return R"({"data":[)" + data + R"(],"nextCursor":null})";
}

std::string replies(const std::vector<std::string>& results) {
  std::string calls;
  for (const std::string& r : results)
    calls += (calls.empty() ? "" : ",") + ("[{\"result\":" + r + "}]");
  return "[" + calls + "]";
}

struct ServerBench {
  TempDir dir;
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  CodexLiveRuntime live;
  std::unique_ptr<FakeAppServer> fake;
  std::unique_ptr<CodexProvider> provider;

  explicit ServerBench(const std::string& runs) {
    fake = std::make_unique<FakeAppServer>(runs);
    world->sessions = dir.path() / "no-sessions";
    world->program = FakeAppServer::program();
    world->disable_value = "1";
    provider = CodexProvider::with_services(live, world, fake->options());
  }
  provider::SharedSnapshot load() {
    live.apply_notification(
        codex_test::parse_json(
            R"({"method":"thread/started","params":{"thread":{"id":"__poke__"}}})"),
        world->utc - std::chrono::hours(1));
    auto snapshot = provider->load_snapshot();
    EXPECT_TRUE(snapshot.ok()) << snapshot.error().chain();
    return snapshot.ok() ? *snapshot : nullptr;
  }
};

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
  ServerBench bench(R"([{"methods":{"thread/list":)" + replies({list}) +
                    R"(,"thread/loaded/list":)" + replies({thread_list({})}) +
                    R"(,"thread/read":)" +
                    replies({read_reply("r5", 500), read_reply("r4", 400), read_reply("r3", 300),
                             read_reply("r2", 200), read_reply("r1", 100)}) +
                    R"(,"thread/resume":)" + replies({"{}"}) + "}}]");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->sessions.size(), 5u);
  EXPECT_TRUE(snapshot->warnings.empty());
  EXPECT_EQ(sent_lines(*bench.fake, "thread/resume").size(), 3u);
  EXPECT_EQ(sent_lines(*bench.fake, "thread/read").size(), 3u);
  EXPECT_TRUE(bench.world->traced("codex cold start hydrating 3 recent conversation(s)"));
  for (const char* id : {"r5", "r4", "r3"})
    EXPECT_TRUE(bench.provider->thread_cache().at(id).hydrated) << id;
  for (const char* id : {"r2", "r1"})
    EXPECT_FALSE(bench.provider->thread_cache().at(id).hydrated) << id;
  EXPECT_EQ(session_of(snapshot, "r5")->title, "hello r5");

  // Warm: the targets grow to 8 (the five threads), the hydrated ones are
  // reused, the two summaries are now read in full.
  snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(sent_lines(*bench.fake, "thread/resume").size(), 5u);
  const auto reads = sent_lines(*bench.fake, "thread/read");
  ASSERT_EQ(reads.size(), 5u);
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(reads[i].find("\"r5\""), std::string::npos);
  // A third load with nothing new sends no read and no subscription.
  snapshot = bench.load();
  EXPECT_EQ(sent_lines(*bench.fake, "thread/read").size(), 5u);
  EXPECT_EQ(sent_lines(*bench.fake, "thread/resume").size(), 5u);
  EXPECT_EQ(sent_lines(*bench.fake, "thread/unsubscribe").size(), 0u);
}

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
  const std::string collab =
      R"(,{"type":"collabAgentToolCall","senderThreadId":"p","receiverThreadIds":["c","p"]})";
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
  EXPECT_TRUE(bench.world->traced("codex thread/read failed for f ("));
}

TEST(CodexAppServerLoad, AnActiveThreadWhoseRolloutWentQuietReadsWaiting) {
  const base::OffsetDateTime now = test_support::at("2026-03-01T00:00:00Z");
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
    codex_test::set_modified(rollout, static_cast<long>((now - c.written_ago).unix_timestamp()));
    const std::int64_t updated = (now - c.listed_ago).unix_timestamp();
    const std::string thread = fmt::format(
        R"({{"id":"q","preview":"q","createdAt":5,"updatedAt":{},"status":{{"type":"active"}},"cwd":"/w/q","path":"{}")",
        updated, rollout.string());
    const std::string read = thread + R"(,"turns":[{"status":"inProgress","items":[]}]}})";
    ServerBench bench(R"([{"methods":{"thread/list":)" + replies({thread_list({thread + "}"})}) +
                      R"(,"thread/loaded/list":)" + replies({thread_list({})}) +
                      R"(,"thread/read":)" + replies({R"({"thread":)" + read}) + "}}]");
    // The subject is not the time-out: a fake slow to start on a busy machine must not fail it.
    bench.fake->reply_time_limit = std::chrono::seconds(60);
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

constexpr const char* kReadError = R"([{"error":{"code":-1,"message":"no"}}])";

TEST(CodexAppServerLoad, ALoadedThreadMissingFromTheListIsReadInFullOnceItCan) {
  // The first read fails even after the reconnect and the summary answers;
  // the next load reads the thread in full, at the summary's own time.
  const std::string lists = R"("thread/list":)" + replies({thread_list({})}) +
                            R"(,"thread/loaded/list":)" +
                            replies({R"({"data":["back"],"nextCursor":null})"});
  ServerBench bench(
      R"([{"methods":{)" + lists + R"(,"thread/read":[)" + kReadError + R"(]}},)" +
      R"({"methods":{)" + lists + R"(,"thread/read":[)" + kReadError + R"(,[{"result":)" +
      read_reply("back", 1771849600) + R"(}]],)" +
      R"("getConversationSummary":[[{"result":{"summary":{"conversationId":"back","preview":"from summary","cwd":"/w/back","timestamp":"2026-02-23T12:00:00Z","updatedAt":"2026-02-23T12:26:40Z"}}}]]}}])");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(session_of(snapshot, "back"));
  EXPECT_TRUE(snapshot->warnings.empty());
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
  ServerBench bench(R"([{"methods":{)" + lists + R"(,"thread/read":[)" + kReadError + R"(]}},)" +
                    R"({"methods":{"thread/read":[)" + kReadError +
                    R"(],"getConversationSummary":[)" + kReadError + R"(]}},)" +
                    R"({"methods":{"getConversationSummary":[)" + kReadError + R"(]}}])");
  auto snapshot = bench.load();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(session_of(snapshot, "gone"));
  ASSERT_EQ(snapshot->warnings.size(), 1u);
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
  EXPECT_EQ(bench.fake->starts(), 0u);
}

TEST(CodexAppServerLoad, TheTimeOutBackOffDoublesAndASuccessResetsIt) {
  // The first two starts never answer the list; later starts do.
  ServerBench bench(R"([{"methods":{"thread/list":[[]]}},{"methods":{"thread/list":[[]]}},)"
                    R"({"methods":{"thread/list":[[]]}},{"methods":{"thread/list":[[]]}},)"
                    R"({"methods":{"thread/list":)" +
                    replies({thread_list({})}) + "}}]");
  bench.fake->reply_time_limit = std::chrono::milliseconds(1000);
  bench.provider = CodexProvider::with_services(bench.live, bench.world, bench.fake->options());
  const auto load_error = [&]() -> std::string {
    auto snapshot = bench.provider->load_snapshot_if_changed();
    return snapshot.ok() ? "" : snapshot.error().chain();
  };
  EXPECT_NE(load_error().find("timed out after"), std::string::npos);
  EXPECT_EQ(bench.fake->starts(), 2u);
  bench.world->advance(std::chrono::seconds(59));
  EXPECT_EQ(load_error(), "Codex app-server unavailable after a time-out; next attempt in 1 s");
  EXPECT_EQ(bench.fake->starts(), 2u);
  bench.world->advance(std::chrono::seconds(1));
  EXPECT_NE(load_error().find("timed out after"), std::string::npos);
  EXPECT_EQ(bench.fake->starts(), 4u);
  EXPECT_EQ(load_error(), "Codex app-server unavailable after a time-out; next attempt in 120 s");
  bench.world->advance(std::chrono::seconds(120));
  EXPECT_EQ(load_error(), "");
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::Running);
}

// A provider whose every load tells something new, so the worker publishes.
class TickingProvider final : public provider::SessionProvider {
 public:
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
  int count_ = 0;
};

TEST(CodexAppServerLoad, AHungAppServerBacksOffWhileTheOtherProvidersGoOn) {
  // Answers "initialize", never "thread/list".
  FakeAppServer fake(R"([{"methods":{"thread/list":[[]]}}])");
  fake.reply_time_limit = std::chrono::milliseconds(300);
  TempDir dir;
  // The real clock: the worker runs on its own.
  class RealClockWorld : public codex_test::FakeWorld {
   public:
    MonotonicInstant monotonic_now() override { return std::chrono::steady_clock::now(); }
    base::OffsetDateTime utc_now() override { return base::OffsetDateTime::now_utc(); }
  };
  auto real = std::make_shared<RealClockWorld>();
  real->sessions = dir.path() / "none";
  real->program = FakeAppServer::program();
  CodexLiveRuntime live;
  auto codex = CodexProvider::with_services(live, real, fake.options());
  auto status = codex->app_server_status();
  provider::CompositeSessionProvider composite;
  composite.with_provider(std::make_unique<TickingProvider>());
  composite.with_provider(std::move(codex));
  auto store = snapshot_store::SnapshotStore::spawn(
      std::make_unique<provider::CompositeSessionProvider>(std::move(composite)),
      std::chrono::milliseconds(50));
  // The first cycle waits for two time-outs; from then on the back-off
  // answers at once and the other provider publishes every cycle.
  const auto started = std::chrono::steady_clock::now();
  while (status->state.load() != CodexAppServerState::Failing &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status->state.load(), CodexAppServerState::Failing);
  int published = 0;
  std::string last_warning;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto snapshot = store.drain_latest()) {
      ++published;
      if (!snapshot->warnings.empty()) last_warning = snapshot->warnings.back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(published, 10);
  EXPECT_LE(fake.starts(), 2u);
  EXPECT_EQ(status->state.load(), CodexAppServerState::Failing);
  EXPECT_TRUE(
      last_warning.find("Codex app-server unavailable after a time-out; next attempt in ") !=
      std::string::npos)
      << last_warning;
}

}  // namespace
}  // namespace tracking::codex
