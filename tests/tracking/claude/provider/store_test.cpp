/*
 * Tests how the provider writes conversation trees back to the state store and how it starts again
 * from that store. WritebackTest prepares two idle conversations, a at minute 1 and b at minute 2,
 * and runs run_maintenance on the fake clock, checking writeback() state such as dirty_roots,
 * removed_roots, last_flush_at and the generations. BootstrapTest first runs once and flushes
 * everything. restart() then swaps in fresh fakes and builds a new provider on the same folders,
 * so that provider's first cycle can be served from the store.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider_harness.hpp"

namespace tracking::claude::testing {
namespace {

using namespace std::chrono_literals;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using domain::session::TitleSource;

class WritebackTest : public ProviderHarness {
 protected:
  void SetUp() override {
    write_transcript(root_path("p", "a"), "a", 1);
    write_transcript(root_path("p", "b"), "b", 2);
  }
  fs::path conversation_file(const std::string& root) const {
    // Each root conversation is stored as state/conversations/<root>.json.
    return state_dir() / "conversations" / (root + ".json");
  }
  std::string stored(const std::string& root) const {
    return test_support::read_file(conversation_file(root));
  }
  void change_a(int n) {
    // The path is named so the next cycle re-reads a, and that cycle must produce a snapshot.
    append_text(root_path("p", "a"), user_line("a", 10, n) + "\n");
    provider_->note_refresh_paths({root_path("p", "a")});
    ASSERT_TRUE(cycle());
  }
};

// Trace after the first flush: a changes at some time t, and the ticks come at t+0, t+5, t+59 and
// t+60 s. Only the last one writes a, so a change is written once 60 s have passed since it. b is
// never rewritten.
TEST_F(WritebackTest, TheFirstFlushIsABackupThenQuietChangesWaitForIdle) {
  start(true, /*with_store=*/true);
  EXPECT_EQ(provider_->maintenance_interval(), std::chrono::nanoseconds(5s));
  ASSERT_TRUE(cycle());
  EXPECT_TRUE(provider_->writeback().dirty());
  EXPECT_EQ(provider_->writeback().dirty_roots, (store::RootIds{"a", "b"}));

  // Nothing was ever written: the first tick writes at once.
  ASSERT_TRUE(provider_->run_maintenance().ok());
  EXPECT_FALSE(provider_->writeback().dirty());
  const std::string a_before = stored("a");
  const std::string b_before = stored("b");
  // The first flush also writes the recents index.
  EXPECT_TRUE(fs::exists(state_dir() / "indexes" / "recents.json"));

  services_->advance(10s);
  change_a(20);
  EXPECT_EQ(provider_->writeback().dirty_roots, store::RootIds{"a"});
  struct Tick {
    std::chrono::seconds advance;
    bool written;
  } ticks[] = {{0s, false}, {5s, false}, {54s, false}, {1s, true}};
  for (const Tick& tick : ticks) {
    services_->advance(tick.advance);
    ASSERT_TRUE(provider_->run_maintenance().ok());
    EXPECT_EQ(stored("a") != a_before, tick.written) << tick.advance.count();
  }
  EXPECT_FALSE(provider_->writeback().dirty());
  EXPECT_EQ(stored("b"), b_before) << "an unchanged conversation is not rewritten";
}

// a changes every 30 s, so the 60 s wait never finishes. At step 10, 300 s after the first flush,
// the write is forced anyway, and last_flush_at moves by exactly 300 s.
TEST_F(WritebackTest, SteadyChangesGetAForcedBackupEveryFiveMinutes) {
  start(true, true);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(provider_->run_maintenance().ok());
  const auto first_flush = *provider_->writeback().last_flush_at;
  for (int step = 1; step <= 10; ++step) {
    services_->advance(30s);
    change_a(100 + step);
    ASSERT_TRUE(provider_->run_maintenance().ok());
    const bool due = step == 10;  // 300 s after the first flush
    EXPECT_EQ(!provider_->writeback().dirty(), due) << step;
  }
  EXPECT_EQ(*provider_->writeback().last_flush_at - first_flush, 300s);
}

// A plain file sits at the state folder's path.
TEST_F(WritebackTest, AFailingStoreStaysDirtyAndIsTriedAgain) {
  // A file where the state folder should be: nothing can be created in it.
  test_support::write_file(state_dir(), "not a folder");
  start(true, true);
  ASSERT_TRUE(cycle());
  const std::uint64_t generation = provider_->writeback().dirty_generation;
  for (int attempt = 0; attempt < 2; ++attempt) {
    services_->advance(5s);
    base::Status status = provider_->run_maintenance();
    ASSERT_FALSE(status.ok());
    // rfind at position 0 is a prefix test: the error must begin with "creating ".
    EXPECT_EQ(status.error().message().rfind("creating ", 0), 0u) << status.error().chain();
    EXPECT_TRUE(provider_->writeback().dirty());
    EXPECT_EQ(provider_->writeback().dirty_roots, (store::RootIds{"a", "b"}));
    // A failed attempt changes nothing: both roots stay dirty, persisted_generation stays 0 and no
    // flush time is set.
    EXPECT_EQ(provider_->writeback().persisted_generation, 0u);
    EXPECT_FALSE(provider_->writeback().last_flush_at);
  }
  fs::remove(state_dir());
  services_->advance(5s);
  ASSERT_TRUE(provider_->run_maintenance().ok());
  EXPECT_FALSE(provider_->writeback().dirty());
  // Once the obstacle is gone, the next tick writes, and persisted_generation catches up with the
  // generation noted before the failures.
  EXPECT_EQ(provider_->writeback().persisted_generation, generation);
  EXPECT_TRUE(fs::exists(conversation_file("a")));
}

TEST_F(WritebackTest, ARemovedConversationLeavesATombstone) {
  start(true, true);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(provider_->run_maintenance().ok());
  fs::remove(root_path("p", "b"));
  provider_->note_refresh_paths({root_path("p", "b")});
  ASSERT_TRUE(cycle());
  EXPECT_TRUE(provider_->writeback().removed_roots.contains("b"));
  services_->advance(60s);
  ASSERT_TRUE(provider_->run_maintenance().ok());
  EXPECT_TRUE(provider_->writeback().removed_roots.empty());
  EXPECT_TRUE(fs::exists(state_dir() / "tombstones" / "b.json"));
  EXPECT_FALSE(fs::exists(conversation_file("b")));
}

// b is removed and then put back with its old text and write time, so it reads as unchanged. This
// clears removed_roots and leaves no root dirty, yet dirty() stays true.
TEST_F(WritebackTest, AConversationThatComesBackUnchangedIsNeitherRemovedNorDirty) {
  start(true, true);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(provider_->run_maintenance().ok());
  const fs::path b = root_path("p", "b");
  const std::string text = test_support::read_file(b);
  const auto modified = fs::last_write_time(b);
  fs::remove(b);
  provider_->note_refresh_paths({b});
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(provider_->writeback().removed_roots.contains("b"));

  test_support::write_file(b, text);
  fs::last_write_time(b, modified);
  provider_->note_refresh_paths({b});
  ASSERT_TRUE(cycle());
  EXPECT_TRUE(provider_->writeback().removed_roots.empty());
  EXPECT_TRUE(provider_->writeback().dirty_roots.empty());
  EXPECT_TRUE(provider_->writeback().dirty()) << "the generations still ask for one write";
}

// Without a store there is no maintenance interval, and trees are still built for both
// conversations. run_maintenance succeeds but writes nothing: the state stays dirty and the state
// folder is never created.
TEST_F(WritebackTest, WithoutAStoreTreesAreKeptButNothingIsWritten) {
  start(true, /*with_store=*/false);
  EXPECT_FALSE(provider_->maintenance_interval());
  ASSERT_TRUE(cycle());
  EXPECT_EQ(provider_->writeback().trees.size(), 2u);
  services_->advance(400s);
  ASSERT_TRUE(provider_->run_maintenance().ok());
  EXPECT_TRUE(provider_->writeback().dirty());
  EXPECT_FALSE(fs::exists(state_dir()));
}

// After each change, the trees must equal a canonical rebuild from all sessions. dirty_roots must
// be exactly the roots whose tree differs from the persisted one, and no removed root may still
// have a tree. The cycle's own snapshot is not checked here.
TEST_F(WritebackTest, TreesStayThoseBuiltFromAllSessionsThroughChanges) {
  write_transcript(agent_path("p", "a", "agent-1"), "a", 3);
  write_transcript(root_path("q", "c"), "c", 4);
  start(true, true);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(provider_->run_maintenance().ok());

  const std::vector<std::function<void()>> changes = {
      [&] { change_a(40); },
      [&] {
        write_transcript(agent_path("p", "a", "agent-2"), "a", 5);
        provider_->note_refresh_paths({agent_path("p", "a", "agent-2")});
      },
      [&] {
        fs::remove(agent_path("p", "a", "agent-1"));
        provider_->note_refresh_paths({agent_path("p", "a", "agent-1")});
      },
      [&] {
        append_text(root_path("q", "c"), "not json\n");
        provider_->note_refresh_paths({root_path("q", "c")});
      },
      [&] {
        fs::remove(root_path("p", "b"));
        provider_->note_refresh_paths({root_path("p", "b")});
      },
      [&] { provider_->request_repair_audit(); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    cycle();
    const auto& writeback = provider_->writeback();
    store::ConversationTrees expected;
    for (auto& tree : store::build_canonical_persisted_conversation_trees(
             writeback.sessions, provider_->parse_cache())) {
      expected.insert_or_assign(tree.root_session_id, tree);
    }
    EXPECT_TRUE(writeback.trees == expected);
    store::RootIds dirty;
    for (const auto& [root, tree] : expected) {
      auto persisted = writeback.persisted_trees.find(root);
      if (persisted == writeback.persisted_trees.end() || !(persisted->second == tree)) {
        dirty.insert(root);
      }
    }
    EXPECT_EQ(writeback.dirty_roots, dirty);
    for (const auto& [root, tree] : writeback.removed_roots) {
      EXPECT_FALSE(expected.contains(root));
    }
    if (i == 2) {
      // A flush after the third change makes the later checks run against a persisted set that
      // already includes the earlier changes.
      ASSERT_TRUE(provider_->run_maintenance().ok());
    }
  }
  // b was removed after that flush, so its removal is still waiting to be written.
  EXPECT_TRUE(provider_->writeback().removed_roots.contains("b"));
}

// ---------------------------------------------------------------------------
// Starting again from the store.

class BootstrapTest : public WritebackTest {
 protected:
  // A first run that read the transcripts and wrote the store.
  void SetUp() override {
    // The agent-1 transcript gives a a subagent, so the stored tree has more than one node.
    WritebackTest::SetUp();
    write_transcript(agent_path("p", "a", "agent-1"), "a", 3);
    start(true, true);
    first_ = cycle();
    ASSERT_TRUE(first_);
    ASSERT_TRUE(provider_->run_maintenance().ok());
    ASSERT_FALSE(provider_->writeback().dirty());
  }
  void restart() {
    // Fresh fakes start with zero counts and no hints. dir_ is kept, so the transcripts and the
    // store survive.
    services_ = std::make_shared<FakeServices>();
    hooks_ = std::make_shared<FakeHooks>();
    start(true, true);
  }

  provider::SharedSnapshot first_;
};

TEST_F(BootstrapTest, TheFirstSnapshotComesFromTheStoreBeforeAnyTranscriptIsRead) {
  restart();
  auto restored = cycle();
  ASSERT_TRUE(restored);
  // The restored snapshot needs no call at all. Each session gets a Fallback title and a single
  // event, and nothing is dirty or pending.
  EXPECT_EQ(services_->calls.total(), 0) << "no transcript, metadata or discovery";
  EXPECT_EQ(session_ids(restored), session_ids(first_));
  for (const auto& session : restored->sessions) {
    EXPECT_EQ(session.title_source, TitleSource::Fallback) << session.session_id;
    EXPECT_EQ(session.event_log.size(), 1u);
  }
  EXPECT_FALSE(provider_->writeback().dirty());
  EXPECT_TRUE(provider_->pending_refresh_paths().empty());

  // The next cycle reads the transcripts, but only past the stored points.
  const std::string a_before = stored("a");
  auto reread = cycle();
  ASSERT_TRUE(reread);
  // The second cycle runs discovery once. With no cache misses and zero bytes read, parsing picks
  // up from the stored checkpoints, which already sit at the end of each file.
  EXPECT_EQ(services_->calls.locators, 1);
  EXPECT_EQ(provider_->parse_cache().cache_misses(), 0u);
  EXPECT_EQ(provider_->parse_cache().bytes_read(), 0u);
  EXPECT_TRUE(domain::session::tracked_sessions_equal(reread->sessions, first_->sessions));
  EXPECT_TRUE(provider_->writeback().dirty_roots.empty()) << "nothing changed meanwhile";

  services_->advance(300s);
  ASSERT_TRUE(provider_->run_maintenance().ok());
  EXPECT_EQ(stored("a"), a_before) << "unchanged conversations are not rewritten";
}

TEST_F(BootstrapTest, TreesOfAnOlderSchemaAreShownAndReadAgain) {
  std::string text = stored("a");
  const auto at = text.find("\"schema_version\": 5");
  ASSERT_NE(at, std::string::npos);
  // 19 is the length of "\"schema_version\": 5", so only the digit changes, from 5 to 4.
  text.replace(at, 19, "\"schema_version\": 4");
  test_support::write_file(conversation_file("a"), text);

  restart();
  auto restored = cycle();
  ASSERT_TRUE(restored);
  EXPECT_EQ(session_ids(restored), session_ids(first_));
  // The older tree is still shown, and both of its transcripts, root first and then agent, are
  // queued for reading.
  EXPECT_EQ(provider_->pending_refresh_paths(),
            (std::vector<fs::path>{root_path("p", "a"), agent_path("p", "a", "agent-1")}));

  auto reread = cycle();
  ASSERT_TRUE(reread);
  // The queued paths are read directly: no discovery runs, and exactly two parses take place.
  EXPECT_EQ(services_->calls.locators, 0) << "a targeted re-read of those transcripts";
  EXPECT_EQ(services_->calls.parses, 2);
  EXPECT_TRUE(provider_->pending_refresh_paths().empty());
}

TEST_F(BootstrapTest, ATranscriptTheStoreStillMapsIsRestoredAndReadOnFromItsCheckpoint) {
  restart();
  ASSERT_TRUE(cycle());
  // Only the newest conversation (b) stays tracked.
  append_text(root_path("p", "b"), user_line("b", 30, 30) + "\n");
  provider_->set_recent_session_limit(1);
  ASSERT_TRUE(cycle());
  ASSERT_EQ(provider_->cached_state().discovered.size(), 1u);

  const fs::path agent = agent_path("p", "a", "agent-1");
  const std::string line = user_line("a", 31, 31) + "\n";
  append_text(agent, line);
  const auto bytes = provider_->parse_cache().bytes_read();
  const auto appends = provider_->parse_cache().incremental_appends();
  provider_->note_refresh_paths({agent});
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  // a's agent is not discovered any more, yet naming it still works: the path map and then a's
  // stored conversation are read, followed by one incremental parse that reads only the appended
  // line's bytes.
  EXPECT_EQ(services_->calls.store_reads, 2) << "the path map, then a's conversation";
  EXPECT_EQ(services_->calls.trees, 0);
  EXPECT_EQ(services_->calls.parses, 1);
  EXPECT_EQ(provider_->parse_cache().incremental_appends(), appends + 1);
  EXPECT_EQ(provider_->parse_cache().bytes_read(), bytes + line.size()) << "only the new line";
  EXPECT_EQ(session_ids(snapshot), (std::vector<std::string>{"a", "agent-1", "b"}));
}

// A stored tree with no nodes gives no bootstrap snapshot. The ordinary cycle runs in the same
// call, and no flush has happened.
TEST_F(WritebackTest, AStoreWithoutSessionsGivesNoBootstrapSnapshot) {
  store::PersistedClaudeConversationTree empty;
  empty.root_session_id = "x";
  store::ClaudeConversationStateStore state(state_dir());
  ASSERT_TRUE(state.sync_conversation_trees({{"x", empty}}, {"x"}, {}, kStartUtc).ok());
  start(true, true);
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(services_->calls.locators, 1) << "the ordinary cycle ran in the same call";
  EXPECT_FALSE(provider_->writeback().last_flush_at);
}

// An unparsable conversation file is skipped. The ordinary cycle still finds both transcripts, and
// no flush has happened.
TEST_F(WritebackTest, AnUnreadableStoreIsPassedOver) {
  fs::create_directories(state_dir() / "conversations");
  test_support::write_file(conversation_file("x"), "{ not json");
  start(true, true);
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(services_->calls.locators, 1);
  EXPECT_EQ(snapshot->sessions.size(), 2u);
  EXPECT_FALSE(provider_->writeback().last_flush_at);
}

// Trace of latest_role: any assistant message gives Assistant, user messages alone give User, and
// no messages give none. The checkpoint counts fill event_stats and activity_cursor, and nothing
// of the run state is restored.
TEST(SessionFromPersistedNode, RestoresWhatTheNodeKeeps) {
  store::PersistedClaudeConversationNode node;
  node.session_id = "agent-9";
  node.kind = SessionKind::Subagent;
  node.parent_session_id = "root";
  node.project = "-work-demo";
  node.title = "Fix the build";
  node.transcript_path = "/h/projects/-work-demo/root/subagents/agent-9.jsonl";
  node.message_count = 3;
  node.user_message_count = 3;
  node.assistant_message_count = 0;
  node.last_received_message_excerpt = "please fix";
  node.parse_checkpoint.tool_call_count = 4;
  node.parse_checkpoint.edit_file_call_count = 2;
  node.parse_checkpoint.blocked_count = 1;
  node.parse_checkpoint.line_count = 12;

  const auto session = session_from_persisted_node(node);
  EXPECT_EQ(session.session_id, "agent-9");
  EXPECT_EQ(session.title_source, TitleSource::Fallback);
  EXPECT_EQ(session.latest_role, SessionMessageRole::User);
  EXPECT_FALSE(session.run_state_machine.state);
  EXPECT_FALSE(session.run_state_machine.last_event_at);
  EXPECT_FALSE(session.first_own_activity_at);
  EXPECT_EQ(session.event_stats.tool_calls, 4u);
  EXPECT_EQ(session.event_stats.edit_file_calls, 2u);
  EXPECT_EQ(session.event_stats.blocked_events, 1u);
  EXPECT_EQ(session.event_stats.thinking_steps, 0u);
  EXPECT_EQ(session.activity_cursor.line_count, 12u);
  EXPECT_EQ(session.last_message_text, "please fix");
  EXPECT_FALSE(session.last_tool_call_result);

  node.assistant_message_count = 1;
  EXPECT_EQ(session_from_persisted_node(node).latest_role, SessionMessageRole::Assistant);
  node.assistant_message_count = 0;
  node.user_message_count = 0;
  EXPECT_FALSE(session_from_persisted_node(node).latest_role);
}

// A node without a checkpoint is still registered: it gets an empty warning list, a discovered
// entry with its slug, and a session, but no parse-cache entry. A tree with schema version 4 is
// refused.
TEST_F(WritebackTest, RehydratingANodeWithoutCheckpoint) {
  start(false, false);
  store::PersistedClaudeConversationTree tree;
  tree.root_session_id = "root";
  store::PersistedClaudeConversationNode node;
  node.session_id = "root";
  node.project = "-work-demo";
  node.transcript_path = root_path("-work-demo", "root");
  tree.nodes = {node};
  EXPECT_TRUE(provider_->rehydrate_cached_tree(tree));
  const auto& cached = provider_->cached_state();
  EXPECT_TRUE(cached.file_warnings.at(node.transcript_path).empty());
  EXPECT_EQ(cached.discovered.at(node.transcript_path).project_slug, "-work-demo");
  EXPECT_TRUE(cached.sessions.contains("root"));
  EXPECT_EQ(provider_->parse_cache().entry(node.transcript_path), nullptr);
  tree.schema_version = 4;
  EXPECT_FALSE(provider_->rehydrate_cached_tree(tree));
}

}  // namespace
}  // namespace tracking::claude::testing
