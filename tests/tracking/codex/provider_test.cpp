/*
 * Tests how CodexProvider decides whether a cycle builds a new snapshot, where it finds the
 * sessions folder, and how it reads rollouts, the session index and thread names. Most tests build
 * a Bench: a temporary sessions folder with rollouts written under one day, a FakeWorld that holds
 * the clock, the program lookup and a count of reductions, and a provider made by with_services
 * over a CodexLiveRuntime. The tests drive change through bench.live (notifications and filesystem
 * hints) and bench.world (clock steps and failures). load_snapshot_if_changed then returns null
 * when nothing changed. The last test calls the hydration target functions directly.
 */
#include "tracking/codex/provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"
#include "tracking/codex/provider_world.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using codex_test::FakeWorld;
using codex_test::rollout_name;
using codex_test::small_rollout;
using domain::session::TitleSource;
using domain::session::TrackedSession;
using test_support::ScopedEnv;
using test_support::TempDir;

// A notification that changes the live state of a thread the provider
// knows (a new name each time), which moves the live generation.
base::json::OwnedValue poke(const std::string& id) {
  // The counter is static, so no two pokes carry the same name, even across tests. Each poke is
  // then a real change of live state, as the comment above needs.
  static int pokes = 0;
  return codex_test::parse_json(R"({"method":"thread/name/updated","params":{"threadId":")" + id +
                                R"(","threadName":"poke )" + std::to_string(++pokes) + R"("}})");
}

void append(const fs::path& path, const std::string& text) {
  // Append mode adds to the end of the file, so its length grows even when the caller then puts
  // the old modified time back.
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// A sessions folder with rollouts in 2026/02/23, a world and a provider.
struct Bench {
  TempDir dir;
  fs::path sessions = dir.path() / ".codex" / "sessions";
  fs::path day = sessions / "2026" / "02" / "23";
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  CodexLiveRuntime live;
  std::unique_ptr<CodexProvider> provider;

  // File i gets small_rollout(1 + i), so the two default rollouts differ in content.
  explicit Bench(int files = 2) {
    fs::create_directories(day);
    world->sessions = sessions;
    for (int i = 0; i < files; ++i) write(i, small_rollout(1 + i));
    provider = CodexProvider::with_services(live, world);
  }
  // File names and session ids share a zero-padded twelve-digit suffix; for example, i = 7 gives
  // "000000000007". Tests use this suffix to pair file(i) with id(i).
  fs::path file(int i) const { return day / rollout_name(fmt::format("{:012}", i)); }
  static std::string id(int i) { return fmt::format("019c8a4c-ed82-79a1-aa28-{:012}", i); }
  void write(int i, const std::string& text) {
    test_support::write_file(file(i), text);
    // Each file gets a fixed modified time of 1'771'840'000 plus its index, so times differ by
    // file and a case can move one without touching lengths.
    codex_test::set_modified(file(i), 1'771'840'000 + i);
  }
  // Whether this cycle built a new snapshot.
  bool loads() {
    auto result = provider->load_snapshot_if_changed();
    EXPECT_TRUE(result.ok()) << result.error().chain();
    return result.ok() && *result != nullptr;
  }
  // Unlike loads, this calls load_snapshot and hands back the snapshot itself, or null on failure.
  provider::SharedSnapshot snapshot() {
    auto result = provider->load_snapshot();
    EXPECT_TRUE(result.ok()) << result.error().chain();
    return result.ok() ? *result : nullptr;
  }
};

struct ChangeCase {
  const char* name;
  std::function<void(Bench&)> change;
  // loads counts the cycles that built a snapshot out of `calls` cycles. With calls 2 and loads 1,
  // a change must cause exactly one rebuild, and the cycle after it must find nothing new.
  int loads;  // over `calls` cycles after the change
  int calls = 1;
};

// Each case starts from a Bench whose first cycle reduced both rollouts, applies its change, and
// then counts loads. For the case with no load, it also checks that no rollout bytes were read
// again and that the trace reports an unchanged snapshot at live_generation 0.
TEST(CodexChangeTest, WhatMakesACycleLoad) {
  const std::vector<ChangeCase> cases = {
      {"nothing", [](Bench&) {}, 0},
      {"an appended line",
       [](Bench& b) {
         append(b.file(0), codex_test::rollout_line(50, "event_msg",
                                                    R"({"type":"user_message","message":"more"})"));
         // Putting back the first modified time leaves only the length and content of file 0
         // different from the first cycle.
         codex_test::set_modified(b.file(0), 1'771'840'000);
       },
       1, 2},
      {"reordered times, same lengths",
       [](Bench& b) { codex_test::set_modified(b.file(0), 1'771'840'009); }, 1, 2},
      {"a touched session index",
       [](Bench& b) {
         // The index sits beside the sessions folder, not inside it.
         test_support::write_file(b.sessions.parent_path() / "session_index.jsonl", "\n");
       },
       1, 2},
      {"a queued path", [](Bench& b) { b.live.note_filesystem_change({b.file(1)}); }, 1, 2},
      {"a generation step",
       [](Bench& b) { b.live.apply_notification(poke(b.id(0)), b.world->utc); }, 1, 2},
      {"a notification during the load",
       [](Bench& b) {
         // Raised after the cycle read the generation: the next cycle loads once more.
         b.live.apply_notification(poke(b.id(0)), b.world->utc);
         // This inner load takes in the first poke. The second poke lands after it, so exactly one
         // of the next two cycles loads.
         ASSERT_TRUE(b.loads());
         b.live.apply_notification(poke(b.id(0)), b.world->utc);
       },
       1, 2},
      {"an overlay that ran out",
       [](Bench& b) {
         b.live.apply_notification(poke(b.id(0)), b.world->utc);
         ASSERT_TRUE(b.loads());
         // The 151-second step lets the overlay the poke made run out. One of the next three
         // cycles loads then, though no file or generation changed.
         b.world->advance(std::chrono::seconds(151));
       },
       1, 3},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    ASSERT_TRUE(bench.loads());  // the first call always loads
    // Two reductions mean each of the two rollouts was reduced once.
    ASSERT_EQ(bench.world->reductions, 2);
    // This is the byte count so far, compared later to show that a case with no load read no
    // rollout again.
    const std::uint64_t bytes = bench.provider->rollout_bytes_read();
    c.change(bench);
    int loads = 0;
    for (int i = 0; i < c.calls; ++i) loads += bench.loads() ? 1 : 0;
    EXPECT_EQ(loads, c.loads);
    if (c.loads == 0) {
      EXPECT_EQ(bench.provider->rollout_bytes_read(), bytes);
      EXPECT_TRUE(
          bench.world->traced("codex unchanged rollout snapshot files=2 live_generation=0 took="));
    }
  }
}

TEST(CodexChangeTest, AfterAFailedLoadTheOldSignatureIsCompared) {
  Bench bench(1);
  // Every rollout is to fail, so that the load falls back to an app-server
  // that ends at once.
  bench.world->program = "/bin/false";
  ASSERT_TRUE(bench.loads());
  // With every reduction failing, and /bin/false as the fallback app-server, this cycle as a whole
  // returns an error.
  bench.world->fail_reductions = true;
  append(bench.file(0), "\n{}\n");
  EXPECT_FALSE(bench.provider->load_snapshot_if_changed().ok());
  bench.world->fail_reductions = false;
  // The file still differs from the last good load's signature.
  EXPECT_TRUE(bench.loads());
  EXPECT_FALSE(bench.loads());
}

TEST(CodexChangeTest, NoRolloutFileLoadsEveryCycle) {
  // With no rollout file at all, both cycles build a snapshot, and that snapshot has no sessions.
  Bench bench(0);
  EXPECT_TRUE(bench.loads());
  EXPECT_TRUE(bench.loads());
  EXPECT_TRUE(bench.snapshot()->sessions.empty());
}

struct EnvCase {
  const char* name;
  std::optional<std::string> sessions_dir, codex_home, home;
  // When expected is unset, the call must fail with "HOME is not set". When index is empty, the
  // index path is not checked.
  std::optional<std::string> expected;  // nothing: the HOME error
  std::string index = "";
};

TEST(CodexSessionsDir, FromTheEnvironment) {
  // The trailing 0xff byte makes this value invalid UTF-8.
  const std::string not_utf8 = "/bad\xff";
  // Precedence runs as follows: CODEX_SESSIONS_DIR as given, then CODEX_HOME/sessions, then
  // HOME/.codex/sessions. The index is session_index.jsonl beside the sessions folder. An empty
  // CODEX_SESSIONS_DIR is kept as empty, while a value that is not UTF-8 falls through to the next
  // source.
  const std::vector<EnvCase> cases = {
      {"sessions folder as it is", "/a/sessions", "/x", "/h", "/a/sessions",
       "/a/session_index.jsonl"},
      {"an empty sessions folder stays empty", "", "/x", "/h", ""},
      {"the Codex home", std::nullopt, "/x", "/h", "/x/sessions", "/x/session_index.jsonl"},
      {"the home folder", std::nullopt, std::nullopt, "/h", "/h/.codex/sessions",
       "/h/.codex/session_index.jsonl"},
      {"not UTF-8 counts as unset", not_utf8, not_utf8, "/h", "/h/.codex/sessions"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a home that is not UTF-8", std::nullopt, std::nullopt, not_utf8, std::nullopt},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt value is the unset case for that variable.
    ScopedEnv a("CODEX_SESSIONS_DIR", c.sessions_dir);
    ScopedEnv b("CODEX_HOME", c.codex_home);
    ScopedEnv h("HOME", c.home);
    auto dir = CodexProvider::sessions_dir_from_environment();
    if (!c.expected) {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().message(), "HOME is not set");
      continue;
    }
    ASSERT_TRUE(dir.ok()) << dir.error().chain();
    EXPECT_EQ(dir->string(), *c.expected);
    if (!c.index.empty()) {
      EXPECT_EQ(session_index_path(*dir).string(), c.index);
    }
  }
}

// The poke makes the second cycle load, yet reductions stay at 2. The unchanged files come from
// thread_cache, whose entry is hydrated and has no parent links.
TEST(CodexLoadCycle, AnUnchangedFileIsNotReadAgain) {
  Bench bench;
  ASSERT_TRUE(bench.loads());
  bench.live.apply_notification(poke(bench.id(0)), bench.world->utc);
  ASSERT_TRUE(bench.loads());
  EXPECT_EQ(bench.world->reductions, 2);
  const CachedCodexThread& entry = bench.provider->thread_cache().begin()->second;
  EXPECT_TRUE(entry.hydrated);
  EXPECT_TRUE(entry.parent_links.empty());
}

// The header's id differs from the id in the file name. After a poke for the header id, the second
// cycle loads without reducing the file again, so the count stays at 1.
TEST(CodexLoadCycle, ARolloutWhoseHeaderNamesAnotherSessionIsReadOnce) {
  Bench bench(0);
  bench.write(0,
              codex_test::rollout_line(0, "session_meta", R"({"id":"someone-else","cwd":"/w"})") +
                  small_rollout());
  ASSERT_TRUE(bench.loads());
  bench.live.apply_notification(poke("someone-else"), bench.world->utc);
  ASSERT_TRUE(bench.loads());
  EXPECT_EQ(bench.world->reductions, 1);
}

TEST(CodexLoadCycle, BadlyNamedAndUnreadableRolloutsAreWarnings) {
  Bench bench(1);
  // A folder where a rollout file should be cannot be read.
  const fs::path folder = bench.file(7);
  fs::create_directories(folder);
  auto snapshot = bench.snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->sessions.size(), 1u);
  ASSERT_EQ(snapshot->warnings.size(), 1u);
  EXPECT_TRUE(
      snapshot->warnings[0].starts_with("Failed to read Codex rollout " + folder.string() + ": "))
      << snapshot->warnings[0];
}

// Every reduction fails and no codex program is found. The result is an empty snapshot with no
// warnings at all, not even one per rollout, and NotInstalled as the state.
TEST(CodexLoadCycle, EveryFileFailingFallsBackWithoutTheRolloutWarnings) {
  Bench bench;
  bench.world->fail_reductions = true;
  auto snapshot = bench.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->sessions.empty());
  EXPECT_TRUE(snapshot->warnings.empty());  // no codex: no warning either
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::NotInstalled);
}

TEST(CodexLoadCycle, SessionIndexNames) {
  Bench bench(3);
  const std::string a = "019c8a4c-ed82-79a1-aa28-000000000000";
  const std::string b = "019c8a4c-ed82-79a1-aa28-000000000001";
  const std::string c = "019c8a4c-ed82-79a1-aa28-000000000002";
  // A custom title stays whatever the names say.
  bench.world->adjust = [&](TrackedSession& s) {
    if (s.session_id != c) return;
    s.title = "Own";
    s.title_source = TitleSource::CustomTitle;
  };
  // These index lines cover several cases: a line that is not JSON, a line with a duplicate "id"
  // key (neither z nor y is kept), a CRLF ending that still parses, and a later blank name for b
  // that removes b's earlier name. Only a and c keep names, and c's custom title outranks its
  // index name.
  test_support::write_file(bench.sessions.parent_path() / "session_index.jsonl",
                           R"({"id":")" + a +
                               R"(","thread_name":"Alpha","updated_at":"x"})"
                               "\n"
                               "not json\n" +
                               R"({"id":")" + b +
                               R"(","thread_name":"Beta","updated_at":"x"})"
                               "\r\n" +
                               R"({"id":")" + b +
                               R"(","thread_name":"   ","updated_at":"x"})"
                               "\n" +
                               R"({"id":"z","id":"y","thread_name":"Twice"})"
                               "\n" +
                               R"({"id":")" + c +
                               R"(","thread_name":"Index name","updated_at":"x"})"
                               "\n");
  auto snapshot = bench.snapshot();
  ASSERT_TRUE(snapshot);
  std::map<std::string, const TrackedSession*> by_id;
  for (const TrackedSession& s : snapshot->sessions) by_id[s.session_id] = &s;
  EXPECT_EQ(by_id.at(a)->title, "Alpha");
  EXPECT_EQ(by_id.at(a)->title_source, TitleSource::AiTitle);
  EXPECT_NE(by_id.at(b)->title, "Beta");  // the blank line removed it
  EXPECT_EQ(by_id.at(c)->title_source, TitleSource::CustomTitle);
  EXPECT_EQ(by_id.at(c)->title, "Own");
  EXPECT_EQ(bench.provider->session_index_names().size(), 2u);
  EXPECT_FALSE(bench.provider->session_index_names().contains("z"));
  EXPECT_FALSE(bench.provider->session_index_names().contains("y"));
  // Exactly one "Title" entry, load after load.
  for (int i = 0; i < 2; ++i) {
    // Each poke to c forces a new load. a's log must keep exactly one Title entry rather than gain
    // one per load.
    bench.live.apply_notification(poke(c), bench.world->utc);
    snapshot = *bench.provider->load_snapshot_if_changed();
    ASSERT_TRUE(snapshot);
    for (const TrackedSession& s : snapshot->sessions) {
      if (s.session_id != a) continue;
      EXPECT_EQ(std::count_if(s.event_log.begin(), s.event_log.end(),
                              [](const auto& e) { return e.label == "Title"; }),
                1);
    }
  }
}

// Thirty prompts plus a Title entry exceed the cap of 24. The Title entry stays last, and the
// oldest prompt entries are dropped, so the first one left is "prompt 7".
TEST(CodexLoadCycle, TheTitleEntryKeepsTheLogAt24) {
  Bench bench(1);
  bench.write(0, small_rollout(30));
  const std::string id = "019c8a4c-ed82-79a1-aa28-000000000000";
  test_support::write_file(bench.sessions.parent_path() / "session_index.jsonl",
                           R"({"id":")" + id +
                               R"(","thread_name":"Named"})"
                               "\n");
  auto snapshot = bench.snapshot();
  ASSERT_TRUE(snapshot);
  const TrackedSession& s = snapshot->sessions.at(0);
  ASSERT_EQ(s.event_log.size(), 24u);
  EXPECT_EQ(s.event_log.back().label, "Title");
  EXPECT_EQ(s.event_log.back().detail, "Named");
  EXPECT_EQ(s.event_log.front().detail, "prompt 7");  // the oldest prompt entries went
}

TEST(CodexLoadCycle, TheDisableFlag) {
  // The flag is off when unset, empty, " False " (with spaces and a capital) or "0", and on for
  // "1", "yes" and even "off".
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false},   {" False ", false}, {"0", false},
      {"1", true},           {"yes", true}, {"off", true},
  };
  for (const auto& [value, disabled] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    EXPECT_EQ(app_server_disabled_by(value), disabled);
    Bench bench(1);
    bench.world->disable_value = value;
    ASSERT_TRUE(bench.loads());
    // The name refresh is the only reason a file-first load looks for codex.
    EXPECT_EQ(bench.world->program_searches, disabled ? 0 : 1);
  }
}

// The fake answers three thread/list calls: two without a name, then one naming the session. While
// the root lacks a name, a list is asked for once 120 seconds have passed (119 s brings none, 1 s
// more brings one). Once the root is named, the next list comes only after 600 seconds (599 s,
// then 1 s).
TEST(CodexLoadCycle, ThreadNamesAreAskedFor120SecondsApartUntilEveryRootHasOne) {
  const std::string id = "019c8a4c-ed82-79a1-aa28-000000000000";
  const auto list = [&](const std::string& name) {
    // The name text is spliced in after the id's closing quote, so list("") gives a thread with no
    // name field.
    return R"([{"result":{"data":[{"id":")" + id + R"(")" + name + R"(}],"nextCursor":null}}])";
  };
  codex_test::FakeAppServer fake(R"([{"methods":{"thread/list":[)" + list("") + "," + list("") +
                                 "," + list(R"(,"name":"Listed name")") + "]}}]");
  Bench bench(1);
  bench.world->program = codex_test::FakeAppServer::program();
  bench.provider = CodexProvider::with_services(bench.live, bench.world, fake.options());
  // Each step moves the clock, pokes thread 0 so the cycle loads, and counts every thread/list
  // request the fake has received so far.
  const auto lists_after = [&](std::chrono::seconds wait) {
    bench.world->advance(wait);
    bench.live.apply_notification(poke(bench.id(0)), bench.world->utc);
    EXPECT_TRUE(bench.loads());
    std::size_t lists = 0;
    for (const std::string& line : fake.received_lines()) {
      lists += line.find("\"method\":\"thread/list\"") != std::string::npos ? 1 : 0;
    }
    return lists;
  };
  using std::chrono::seconds;
  EXPECT_EQ(lists_after(seconds(0)), 1u);
  EXPECT_EQ(lists_after(seconds(119)), 1u);
  EXPECT_EQ(lists_after(seconds(1)), 2u);
  EXPECT_EQ(lists_after(seconds(120)), 3u);  // this answer names the session
  EXPECT_EQ(bench.snapshot()->sessions.back().title, "Listed name");
  EXPECT_EQ(lists_after(seconds(599)), 3u);
  EXPECT_EQ(lists_after(seconds(1)), 4u);
}

// Seven newer day folders, 2026/03/01 to 07, leave 2026/02/23 outside the days scanned, so its
// rollout is missing until a filesystem hint names it. It then stays through ten loads a minute
// apart, and it is dropped after 30 minutes without another hint.
TEST(CodexLoadCycle, AHintedOldDayRolloutStaysTenSnapshotsLater) {
  Bench bench(0);
  for (int day = 1; day <= 7; ++day) {
    const fs::path folder = bench.sessions / "2026" / "03" / fmt::format("{:02}", day);
    fs::create_directories(folder);
    test_support::write_file(folder / rollout_name(fmt::format("{:012}", 100 + day)),
                             small_rollout());
  }
  const fs::path old_rollout = bench.file(1);  // 2026/02/23: older than the 7 newest days
  test_support::write_file(old_rollout, small_rollout());
  const std::string old_id = "019c8a4c-ed82-79a1-aa28-000000000001";
  const fs::path recent =
      bench.sessions / "2026" / "03" / "07" / rollout_name(fmt::format("{:012}", 107));
  const auto has_old = [&](const provider::SharedSnapshot& snapshot) {
    return std::any_of(snapshot->sessions.begin(), snapshot->sessions.end(),
                       [&](const TrackedSession& s) { return s.session_id == old_id; });
  };
  ASSERT_FALSE(has_old(bench.snapshot()));
  // The resumed session writes to its old file.
  bench.live.note_filesystem_change({old_rollout});
  auto snapshot = *bench.provider->load_snapshot_if_changed();
  ASSERT_TRUE(snapshot && has_old(snapshot));
  for (int i = 0; i < 10; ++i) {
    // Appending to the newest rollout changes it, so each cycle builds a snapshot.
    append(recent, small_rollout(1, 10 + i));
    bench.world->advance(std::chrono::seconds(60));
    snapshot = *bench.provider->load_snapshot_if_changed();
    ASSERT_TRUE(snapshot) << i;
    EXPECT_TRUE(has_old(snapshot)) << i;
  }
  // Without another hint for 30 minutes it is forgotten.
  bench.world->advance(std::chrono::minutes(30));
  append(recent, small_rollout(1, 40));
  snapshot = *bench.provider->load_snapshot_if_changed();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(has_old(snapshot));
}

// Snapshots at 0, 10, 20, 30 and 40 seconds search for the program once. The snapshot at 70
// seconds, more than a minute after that search, searches again. Across both searches the state
// line is traced only once.
TEST(CodexLoadCycle, NoCodexIsNoWarningAndTheSearchPathIsLookedAtOnceAMinute) {
  Bench bench(0);
  for (int i = 0; i < 5; ++i) {
    auto snapshot = bench.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->warnings.empty());
    bench.world->advance(std::chrono::seconds(10));
  }
  EXPECT_EQ(bench.world->program_searches, 1);
  EXPECT_EQ(bench.provider->app_server_state(), CodexAppServerState::NotInstalled);
  bench.world->advance(std::chrono::seconds(20));
  ASSERT_TRUE(bench.snapshot());
  EXPECT_EQ(bench.world->program_searches, 2);
  EXPECT_EQ(bench.world->traced_count("codex app-server state "), 1u);
}

TEST(CodexHydrationTargets, TargetTable) {
  const auto thread = [](std::string id, std::string type, std::int64_t updated,
                         std::int64_t created = 0, std::vector<std::string> flags = {}) {
    CodexThreadSummary t;
    t.id = std::move(id);
    t.status = CodexThreadStatus{std::move(type), std::move(flags)};
    t.updated_at = updated;
    t.created_at = created;
    return t;
  };
  using Ids = std::set<std::string>;
  // The requested ids a and b are kept, and the active c fills the third place. The idle d is left
  // out although its updated time of 9 is the latest.
  EXPECT_EQ(hydration_target_thread_ids_limited(
                {thread("a", "idle", 1), thread("c", "active", 1), thread("d", "idle", 9)},
                {"a", "b"}, 3),
            (Ids{"a", "b", "c"}));
  // All five requested ids are kept though they exceed the limit of 3, and the active x is not
  // added.
  EXPECT_EQ(
      hydration_target_thread_ids_limited({thread("x", "active", 5)}, {"1", "2", "3", "4", "5"}, 3),
      (Ids{"1", "2", "3", "4", "5"}));
  // All three are idle with equal updated times. c is chosen for its later created time, and a is
  // chosen over b, which differ only in id.
  EXPECT_EQ(
      hydration_target_thread_ids_limited(
          {thread("b", "idle", 5, 1), thread("a", "idle", 5, 1), thread("c", "idle", 5, 2)}, {}, 2),
      (Ids{"a", "c"}));
  // With a limit of 2, the two active threads are chosen over the notLoaded and idle ones,
  // whatever their updated times. The flagged w is among them.
  EXPECT_EQ(hydration_target_thread_ids_limited(
                {thread("w", "active", 9, 0, {"waitingOnApproval"}), thread("r", "active", 1),
                 thread("n", "notLoaded", 99), thread("i", "idle", 2)},
                {}, 2),
            (Ids{"r", "w"}));
  EXPECT_EQ(status_hydration_priority({"systemError", {}}), 0u);
  EXPECT_EQ(status_hydration_priority({"active", {"waitingOnUserInput"}}), 1u);
}

}  // namespace
}  // namespace tracking::codex
