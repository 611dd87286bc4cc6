/*
 * Tests the Claude conversation state store end to end. It covers how root ids become file names
 * and folder paths, and how a sync pass writes dirty trees, swaps conversation files for
 * tombstones on removal, and rebuilds the recents index and the transcript path map. It also
 * covers how start-up loads the fifty newest trees. The StoreTest fixture holds a temporary
 * folder, a store rooted at its "state" subfolder and a fixed pass time; its helpers record
 * failures without stopping the test. Several tests fork a child that is killed or limited
 * mid-write, to check that what stays on disk is always one whole version. The last group checks
 * canonical trees built from tracked sessions and the excerpt rules.
 */
#include "tracking/claude/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "domain/conversation.hpp"
#include "store_samples.hpp"
#include "support/test_support.hpp"

namespace {

using namespace store_samples;
using domain::session::TrackedSession;
namespace fs = std::filesystem;
namespace parser = tracking::claude::parser;

// Keeps the trees' order, so a whole load order can be compared in one expectation.
std::vector<std::string> root_ids(const std::vector<PersistedClaudeConversationTree>& trees) {
  std::vector<std::string> ids;
  for (const auto& tree : trees) ids.push_back(tree.root_session_id);
  return ids;
}

// Tree "t{i}" updated i minutes after a fixed start.
PersistedClaudeConversationTree numbered_tree(int i) {
  // For example, i = 5 gives "t105" at 1'700'000'300; the 100 offset keeps every id of i below 900
  // three digits long, so id order and time order agree.
  return small_tree("t" + std::to_string(100 + i), unix_at(1'700'000'000 + 60 * i));
}

class StoreTest : public ::testing::Test {
 protected:
  test_support::TempDir temp_;
  // Declared after temp_ on purpose: members are built in declaration order, so the temporary
  // folder exists before the store takes a path inside it.
  ClaudeConversationStateStore store_{temp_ / "state"};
  // Every pass made through sync() uses this time, and written files are expected to carry it as
  // persisted_at.
  base::OffsetDateTime now_ = at(2025, 3, 1, 12, 0, 0);

  SyncReport sync(const ConversationTrees& trees, const RootIds& dirty,
                  const ConversationTrees& removed = {}) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value; a
    // failed pass is recorded and the test goes on.
    auto report = store_.sync_conversation_trees(trees, dirty, removed, now_);
    EXPECT_TRUE(report.ok()) << report.error().chain();
    // An empty SyncReport on error lets the caller's own expectations still run and report what
    // they see.
    return report.ok() ? *report : SyncReport{};
  }

  std::vector<PersistedClaudeConversationTree> load() {
    auto trees = store_.load_recent_conversation_trees();
    EXPECT_TRUE(trees.ok()) << trees.error().chain();
    // Same pattern as sync(): a failed load is recorded and yields an empty list.
    return trees.ok() ? *trees : std::vector<PersistedClaudeConversationTree>{};
  }
};

TEST(StorePaths, FilesAreNamedByTheRootIdWithOddCharactersReplaced) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ae4a77f8-aedd-4bc1-888f-c94edc91af04", "ae4a77f8-aedd-4bc1-888f-c94edc91af04.json"},
      {"a:b", "a_b.json"},
      {"A.z_9-", "A.z_9-.json"},
      {"one two/th\u00e9", "one_two_th_.json"},
      {"\U0001F600", "_.json"},
      {"../up", ".._up.json"},
      {"", ".json"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(conversation_file_name(id), name) << id;

  // Only path arithmetic is checked here: conversations and tombstones get one file per root in
  // their own subfolders, and both indexes share the indexes subfolder.
  const ClaudeConversationStateStore store("/state");
  EXPECT_EQ(store.conversation_path("a:b"), fs::path("/state/conversations/a_b.json"));
  EXPECT_EQ(store.tombstone_path("a:b"), fs::path("/state/tombstones/a_b.json"));
  EXPECT_EQ(store.recents_index_path(), fs::path("/state/indexes/recents.json"));
  EXPECT_EQ(store.transcript_path_map_path(), fs::path("/state/indexes/transcript-path-map.json"));
}

TEST_F(StoreTest, ARootRemovedAndWrittenAgainInOnePassKeepsOnlyItsConversationFile) {
  const ConversationTrees trees = {{"a", small_tree("a", now_)}};
  // "a" is both dirty and in the removed set; the written conversation file wins and no tombstone
  // is left beside it.
  sync(trees, {"a"}, trees);
  EXPECT_TRUE(fs::exists(store_.conversation_path("a")));
  EXPECT_FALSE(fs::exists(store_.tombstone_path("a")));

  // Removed alone: the tombstone replaces the conversation file.
  sync({}, {}, trees);
  EXPECT_FALSE(fs::exists(store_.conversation_path("a")));
  EXPECT_TRUE(fs::exists(store_.tombstone_path("a")));
  // Tracked again: back the other way.
  sync(trees, {"a"});
  EXPECT_TRUE(fs::exists(store_.conversation_path("a")));
  EXPECT_FALSE(fs::exists(store_.tombstone_path("a")));
}

TEST_F(StoreTest, AConversationFileThatCannotBeDeletedIsReportedAndGetsNoTombstone) {
  // A folder in the file's place cannot be unlinked, as a file on a
  // read-only mount could not.
  fs::create_directories(store_.conversation_path("stuck") / "inside");
  // "never-written" has no file on disk at all; a missing file counts as deleted, so only "stuck"
  // may fail.
  const ConversationTrees removed = {{"stuck", small_tree("stuck", now_)},
                                     {"never-written", small_tree("never-written", now_)}};
  auto report = store_.sync_conversation_trees({}, {}, removed, now_);
  ASSERT_TRUE(report.ok()) << report.error().chain();
  // A root that cannot be deleted goes into failures while the pass as a whole still succeeds.
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].root_session_id, "stuck");
  EXPECT_EQ(report->failures[0].error.chain(),
            "deleting " + store_.conversation_path("stuck").string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(store_.tombstone_path("stuck")));
  // A file that was never there is as gone as a deleted one.
  EXPECT_TRUE(fs::exists(store_.tombstone_path("never-written")));
}

TEST_F(StoreTest, OnlyDirtyRootsAreWrittenAndStampedWithThePassTime) {
  PersistedClaudeConversationTree a = small_tree("a", at(2025, 1, 1, 0, 0, 0));
  // Set to an old value so the check below shows the write replaces it with the pass time.
  a.persisted_at = at(2020, 1, 1, 0, 0, 0);
  const ConversationTrees trees = {{"a", a}, {"b", small_tree("b", at(2025, 1, 2, 0, 0, 0))}};
  // "not-tracked" is dirty but absent from the trees, so nothing is written for it and it is not
  // reported as a failure.
  const SyncReport report = sync(trees, {"a", "not-tracked"});
  EXPECT_TRUE(report.complete());
  EXPECT_FALSE(fs::exists(store_.conversation_path("b")));
  EXPECT_FALSE(fs::exists(store_.conversation_path("not-tracked")));
  auto read = read_json_if_exists(store_.conversation_path("a"));
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_TRUE((*read)->persisted_at.identical(now_));
  // The indexes still cover every tracked tree.
  auto map = store_.load_transcript_path_map();
  ASSERT_TRUE(map.ok() && *map);
  // Both "a" and "b" appear although only "a" was written: the indexes are rebuilt from every tree
  // passed, not only the dirty ones.
  EXPECT_EQ((*map)->roots_by_transcript_path.size(), 2u);
}

TEST_F(StoreTest, TheRecentsIndexKeepsTheFiftyNewestAndThePathMapAll) {
  ConversationTrees trees;
  RootIds dirty;
  for (int i = 0; i < 60; ++i) {
    trees.emplace(numbered_tree(i).root_session_id, numbered_tree(i));
    dirty.insert(numbered_tree(i).root_session_id);
  }
  // Sixty trees t100 to t159, each one minute newer than the one before.
  sync(trees, dirty);
  auto index = parse_record<PersistedClaudeRecentsIndex>(
      test_support::read_file(store_.recents_index_path()));
  ASSERT_TRUE(index.ok());
  // Newest first: t159 (i = 59) down to t110 (i = 10), so the ten oldest, t100 to t109, are left
  // out.
  ASSERT_EQ(index->conversations.size(), 50u);
  EXPECT_EQ(index->conversations.front().root_session_id, "t159");
  EXPECT_EQ(index->conversations.back().root_session_id, "t110");
  auto map = store_.load_transcript_path_map();
  ASSERT_TRUE(map.ok() && *map);
  EXPECT_EQ((*map)->roots_by_transcript_path.size(), 60u);

  // Start-up reads the 50 of the index, newest first.
  const auto loaded = load();
  ASSERT_EQ(loaded.size(), 50u);
  EXPECT_EQ(loaded.front().root_session_id, "t159");
  EXPECT_EQ(loaded.back().root_session_id, "t110");
}

TEST_F(StoreTest, EqualTimesOrderByRootIdAndASharedPathBelongsToTheOlderTree) {
  const fs::path shared = "/p/proj/shared.jsonl";
  // "a" at 01:00 with a 3600-second offset is the same instant as "b" at 00:00 UTC, and all three
  // trees list the shared path.
  const ConversationTrees trees = {
      {"b", small_tree("b", at(2025, 1, 1, 0, 0, 0), {shared})},
      {"a", small_tree("a", at(2025, 1, 1, 1, 0, 0, 0, 3600), {shared})},
      {"new", small_tree("new", at(2025, 2, 1, 0, 0, 0), {shared, "/p/proj/new.jsonl"})},
  };
  sync(trees, {"a", "b", "new"});
  auto index = parse_record<PersistedClaudeRecentsIndex>(
      test_support::read_file(store_.recents_index_path()));
  ASSERT_TRUE(index.ok());
  ASSERT_EQ(index->conversations.size(), 3u);
  EXPECT_EQ(index->conversations[0].root_session_id, "new");
  // "a" and "b" are the same instant written at different offsets.
  EXPECT_EQ(index->conversations[1].root_session_id, "a");
  EXPECT_EQ(index->conversations[2].root_session_id, "b");
  auto map = store_.load_transcript_path_map();
  ASSERT_TRUE(map.ok() && *map);
  // The shared path goes to the tree listed last in index order; "b" follows "a" on the tie, so it
  // takes the path over both "a" and "new".
  EXPECT_EQ((*map)->roots_by_transcript_path.at(shared.string()), "b");
  EXPECT_EQ((*map)->roots_by_transcript_path.at("/p/proj/new.jsonl"), "new");
}

TEST_F(StoreTest, LoadingAnEmptyStoreGivesNothing) {
  EXPECT_TRUE(load().empty());
  auto map = store_.load_transcript_path_map();
  ASSERT_TRUE(map.ok());
  // A missing map is ok with no value, which keeps "never synced" apart from a read error.
  EXPECT_FALSE(*map);
  auto absent = read_json_if_exists(store_.conversation_path("x"));
  ASSERT_TRUE(absent.ok());
  // read_json_if_exists likewise gives ok-and-empty for a missing file rather than an error.
  EXPECT_FALSE(*absent);
}

TEST_F(StoreTest, IndexRowsWhoseFilesAreGoneAreSkipped) {
  ConversationTrees trees;
  for (int i : {1, 2, 3}) trees.emplace(numbered_tree(i).root_session_id, numbered_tree(i));
  sync(trees, {"t101", "t102", "t103"});
  // The index still lists t102; load skips the row whose file is gone instead of failing, and
  // keeps newest-first order.
  fs::remove(store_.conversation_path("t102"));
  EXPECT_EQ(root_ids(load()), (std::vector<std::string>{"t103", "t101"}));

  // With no listed file left, the folder is scanned instead.
  fs::remove(store_.conversation_path("t101"));
  fs::remove(store_.conversation_path("t103"));
  // Written straight to disk, not through a sync, so no index row names it and only the folder
  // scan can find it.
  test_support::write_file(store_.conversation_path("other"),
                           *to_pretty_json(small_tree("other", now_)));
  EXPECT_EQ(root_ids(load()), (std::vector<std::string>{"other"}));
}

TEST_F(StoreTest, TheFolderScanReadsOnlyJsonFilesAndKeepsTheFiftyNewest) {
  // Nothing is synced in this test, so there is no index and load falls back to scanning the
  // folder.
  const fs::path folder = temp_ / "state" / "conversations";
  for (int i = 0; i < 55; ++i) {
    test_support::write_file(folder / ("t" + std::to_string(100 + i) + ".json"),
                             *to_pretty_json(numbered_tree(i)));
  }
  // Not read (they would not parse): other extensions, and what a write
  // killed half-way leaves behind.
  for (const char* name : {"x.JSON", "x.json.bak", ".t100.json.tmp-123-0", ".json", "notes"}) {
    // ".json" alone, the upper-case "x.JSON" and the temporary-file name are all skipped;
    // otherwise "not json" would fail the load as in the next test.
    test_support::write_file(folder / name, "not json");
  }
  const auto loaded = load();
  ASSERT_EQ(loaded.size(), 50u);
  // By update time, t154 (i = 54) down to t105 (i = 5); t100 to t104 are dropped.
  EXPECT_EQ(loaded.front().root_session_id, "t154");
  EXPECT_EQ(loaded.back().root_session_id, "t105");
}

TEST_F(StoreTest, OneUnreadableFileFailsTheWholeLoad) {
  const ConversationTrees trees = {{"a", small_tree("a", now_)}, {"b", small_tree("b", now_)}};
  sync(trees, {"a", "b"});
  // Cut off after a comma: 21 characters, so the parser reaches end of input at column 21 and the
  // message names the file being parsed.
  test_support::write_file(store_.conversation_path("b"), "{\"schema_version\": 5,");
  auto loaded = store_.load_recent_conversation_trees();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(), "parsing " + store_.conversation_path("b").string() +
                                        ": EOF while parsing a value at line 1 column 21");

  // An empty index fails the whole load too, here at column 0.
  test_support::write_file(store_.recents_index_path(), "");
  loaded = store_.load_recent_conversation_trees();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(), "parsing " + store_.recents_index_path().string() +
                                        ": EOF while parsing a value at line 1 column 0");

  fs::remove(store_.recents_index_path());
  // A folder in the index's place fails when reading, before any parsing, hence the "reading"
  // prefix.
  fs::create_directory(store_.recents_index_path());
  loaded = store_.load_recent_conversation_trees();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(),
            "reading " + store_.recents_index_path().string() + ": Is a directory");

  // A JSON array where the map's object is expected is a parse error naming the record type, not
  // an absent map.
  test_support::write_file(store_.transcript_path_map_path(), "[]");
  auto map = store_.load_transcript_path_map();
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error().chain(),
            "parsing " + store_.transcript_path_map_path().string() +
                ": invalid length 0, expected struct PersistedClaudeTranscriptPathMap with 3 "
                "elements at line 1 column 2");
}

TEST_F(StoreTest, AConversationThatCannotBeWrittenDoesNotStopTheOthers) {
  // 300 bytes plus ".json" is more than the file system allows in one name, so the write itself
  // fails.
  const std::string long_id(300, 'x');
  const ConversationTrees trees = {
      {"good-1", small_tree("good-1", at(2025, 1, 1, 0, 0, 0))},
      {"not-utf8", small_tree("not-utf8", at(2025, 1, 2, 0, 0, 0), {"/p/proj/bad-\xff.jsonl"})},
      {long_id, small_tree(long_id, at(2025, 1, 3, 0, 0, 0))},
      {"good-2", small_tree("good-2", at(2025, 1, 4, 0, 0, 0))},
  };
  const ConversationTrees removed = {
      {"gone-bad", small_tree("gone-bad", now_, {"/p/proj/gone-\xfe.jsonl"})},
  };
  // A file is put in place so the test can check that a removal whose tombstone fails leaves it on
  // disk.
  test_support::write_file(store_.conversation_path("gone-bad"), "{}");

  auto report = store_.sync_conversation_trees(trees, {"good-1", "not-utf8", long_id, "good-2"},
                                               removed, now_);
  ASSERT_TRUE(report.ok()) << report.error().chain();
  // Three failures are reported in the order shown, the removal first, while the pass itself stays
  // ok.
  ASSERT_EQ(report->failures.size(), 3u);
  EXPECT_EQ(report->failures[0].root_session_id, "gone-bad");
  EXPECT_EQ(report->failures[0].error.chain(), "serializing " +
                                                   store_.tombstone_path("gone-bad").string() +
                                                   ": path contains invalid UTF-8 characters");
  EXPECT_EQ(report->failures[1].root_session_id, "not-utf8");
  EXPECT_EQ(report->failures[1].error.chain(), "serializing " +
                                                   store_.conversation_path("not-utf8").string() +
                                                   ": path contains invalid UTF-8 characters");
  EXPECT_EQ(report->failures[2].root_session_id, long_id);
  EXPECT_EQ(report->failures[2].error.chain(),
            "writing " + store_.conversation_path(long_id).string() + ": File name too long");
  // The summary error gives the failure count followed by the first failure's chain.
  ASSERT_TRUE(report->error());
  EXPECT_EQ(report->error()->chain(),
            "could not save 3 conversations: saving conversation gone-bad: serializing " +
                store_.tombstone_path("gone-bad").string() +
                ": path contains invalid UTF-8 characters");

  // A removed conversation whose tombstone failed keeps its file for now.
  EXPECT_TRUE(fs::exists(store_.conversation_path("gone-bad")));
  EXPECT_TRUE(fs::exists(store_.conversation_path("good-1")));
  EXPECT_TRUE(fs::exists(store_.conversation_path("good-2")));
  // Only the two good trees were saved, listed newest first.
  EXPECT_EQ(root_ids(load()), (std::vector<std::string>{"good-2", "good-1"}));
  auto map = store_.load_transcript_path_map();
  ASSERT_TRUE(map.ok() && *map);
  EXPECT_EQ((*map)->roots_by_transcript_path.size(), 3u);
  // Three paths are mapped, and the path that could not be serialized is left out of the map.
  EXPECT_FALSE((*map)->roots_by_transcript_path.contains("/p/proj/bad-\xff.jsonl"));

  // The next pass starts fresh: earlier failures are not carried over, and roots that are not
  // dirty are not retried.
  const SyncReport clean = sync(trees, {"good-1"});
  EXPECT_TRUE(clean.complete());
  EXPECT_FALSE(clean.error());
}

TEST_F(StoreTest, FoldersAndFilesAreReadableByTheUserAlone) {
  const mode_t old_mask = ::umask(022);
  // With umask 022, files would normally be readable by group and others; the 0700 and 0600 checks
  // below show the store sets these modes itself. umask is process-wide, so it is restored right
  // after.
  sync({{"a", small_tree("a", now_)}}, {"a"});
  ::umask(old_mask);
  for (const fs::path& folder : {temp_ / "state", temp_ / "state" / "conversations",
                                 temp_ / "state" / "tombstones", temp_ / "state" / "indexes"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  for (const fs::path& file : {store_.conversation_path("a"), store_.recents_index_path(),
                               store_.transcript_path_map_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(StoreTest, APassThatCannotMakeItsFoldersOrIndexesFails) {
  test_support::write_file(temp_ / "file", "x");
  // The store's root is a plain file, so making its conversations folder fails with "Not a
  // directory" and the whole pass fails.
  const ClaudeConversationStateStore blocked(temp_ / "file");
  auto report = blocked.sync_conversation_trees({}, {}, {}, now_);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().chain(),
            "creating " + (temp_ / "file" / "conversations").string() + ": Not a directory");

  // A folder where the recents index goes makes the index write fail, which fails the pass instead
  // of being listed per root.
  fs::create_directories(store_.recents_index_path());
  auto index_blocked =
      store_.sync_conversation_trees({{"a", small_tree("a", now_)}}, {"a"}, {}, now_);
  ASSERT_FALSE(index_blocked.ok());
  EXPECT_TRUE(
      index_blocked.error().chain().starts_with("writing " + store_.recents_index_path().string()))
      << index_blocked.error().chain();
  // The conversation file was already written before the index failed; index writing comes after
  // the per-root writes.
  EXPECT_TRUE(fs::exists(store_.conversation_path("a")));
}

TEST_F(StoreTest, LeftoverTemporaryFilesLeaveEveryFolderOfTheStore) {
  sync({{"a", small_tree("a", now_)}}, {"a"});
  // Our own process is alive: only the age makes these leftovers.
  const std::string live = std::to_string(::getpid());
  // Backdated one hour so that age, not the writer's process id, marks the files as leftovers.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::vector<fs::path> leftovers;
  for (const char* folder : {"conversations", "tombstones", "indexes"}) {
    leftovers.push_back(temp_ / "state" / folder / (".a.json.tmp-" + live + "-0"));
  }
  // Same name pattern but written just now, so it counts as a write still in progress and must
  // survive.
  const fs::path fresh = temp_ / "state" / "conversations" / (".b.json.tmp-" + live + "-0");
  for (const fs::path& path : leftovers) {
    test_support::write_file(path, "partial");
    fs::last_write_time(path, long_ago);
  }
  test_support::write_file(fresh, "being written");

  // The return value is the number of files removed: one per store folder, three here.
  EXPECT_EQ(store_.remove_leftover_temporary_files(), leftovers.size());
  for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(store_.conversation_path("a")));
  EXPECT_TRUE(fs::exists(store_.recents_index_path()));
  // A store whose folders were never made has nothing to remove.
  EXPECT_EQ(ClaudeConversationStateStore(temp_ / "never").remove_leftover_temporary_files(), 0u);
}

// Forks a child that runs `work` and ends with its result as exit status.
template <class Work>
pid_t fork_child(Work&& work) {
  // In the child, _exit skips atexit handlers and stdio flushing, so the copied test framework
  // state does not report or clean up a second time.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  return pid;
}

TEST_F(StoreTest, AKilledWriteLeavesTheOldFileWhole) {
  // Two versions big enough that a write takes a while.
  PersistedClaudeConversationTree small = sample_tree();
  PersistedClaudeConversationTree big = sample_tree();
  // 400 copies of the first node make the big version large enough that a kill often lands
  // mid-write.
  for (int i = 0; i < 400; ++i) big.nodes.push_back(big.nodes[0]);
  sync({{"root-1", small}}, {"root-1"});

  // Eight rounds with kill delays of 3, 10, 17 … 52 ms, so kills fall at different points of the
  // write loop.
  for (int round = 0; round < 8; ++round) {
    const pid_t writer = fork_child([&] {
      // Alternates big (even i) and small forever; the child only ends by being killed or on a
      // failed pass (exit 1).
      for (int i = 0;; ++i) {
        auto report =
            store_.sync_conversation_trees({{"root-1", i % 2 ? small : big}}, {"root-1"}, {}, now_);
        if (!report.ok()) return 1;
      }
    });
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);

    // Whatever moment the kill hit, the file must parse and match one of the two versions in full.
    auto read = read_json_if_exists(store_.conversation_path("root-1"));
    ASSERT_TRUE(read.ok()) << "round " << round << ": " << read.error().chain();
    ASSERT_TRUE(*read);
    EXPECT_TRUE((*read)->nodes.size() == small.nodes.size() ||
                (*read)->nodes.size() == big.nodes.size());
    // The indexes written during the loop must also still load.
    auto index = store_.load_recent_conversation_trees();
    ASSERT_TRUE(index.ok()) << index.error().chain();
  }
}

TEST_F(StoreTest, ARemovalKilledBetweenItsTwoStepsDoesNotBringTheConversationBack) {
  sync({{"kept", small_tree("kept", now_)}, {"gone", small_tree("gone", now_)}}, {"kept", "gone"});
  const pid_t remover = fork_child([&] {
    // The hook runs between the removal's two steps; killing there leaves the state as if power
    // were lost. Only the forked copy of store_ gets the hook.
    store_.between_removal_steps = [](std::string_view) { ::kill(::getpid(), SIGKILL); };
    auto report = store_.sync_conversation_trees({{"kept", small_tree("kept", now_)}}, {},
                                                 {{"gone", small_tree("gone", now_)}}, now_);
    return report.ok() ? 0 : 1;
  });
  ASSERT_GT(remover, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(remover, &status, 0), remover);
  // Death by signal shows the hook was reached rather than the pass finishing normally.
  ASSERT_TRUE(WIFSIGNALED(status));

  // The recents index written before still names "gone"; its file is what counts.
  EXPECT_FALSE(fs::exists(store_.conversation_path("gone")));
  // Load skips the index row for "gone", whose conversation file is missing, so the removal stays
  // in effect.
  EXPECT_EQ(root_ids(load()), (std::vector<std::string>{"kept"}));
}

TEST_F(StoreTest, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
  const PersistedClaudeConversationTree old_tree = sample_tree();
  sync({{"root-1", old_tree}}, {"root-1"});
  const std::string before = test_support::read_file(store_.conversation_path("root-1"));

  PersistedClaudeConversationTree big = sample_tree();
  for (int i = 0; i < 400; ++i) big.nodes.push_back(big.nodes[0]);
  const pid_t writer = fork_child([&] {
    // Files may not grow past 64 KiB: the write of the big tree fails
    // part-way, as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored so an oversized write returns an error instead of killing the child; 64
    // KiB is below the big tree's size.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto report = store_.sync_conversation_trees({{"root-1", big}}, {"root-1"}, {}, now_);
    // Distinct exit codes tell the parent what went wrong: 2 for a failed pass, 3 for a wrong
    // failure count, 4 for an error other than a write error.
    if (!report.ok()) return 2;
    if (report->failures.size() != 1) return 3;
    return report->failures[0].error.chain().starts_with("writing ") ? 0 : 4;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Byte for byte the file written before the child ran.
  EXPECT_EQ(test_support::read_file(store_.conversation_path("root-1")), before);
  // Nothing of the failed write is left beside it.
  std::size_t entries = 0;
  // Only root-1.json may remain; a temporary file left by the failed write would make two entries.
  for (const auto& entry : fs::directory_iterator(temp_ / "state" / "conversations")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// ---------------------------------------------------------------------------
// Canonical trees.

TrackedSession session(const std::string& id, SessionKind kind, std::int64_t updated,
                       std::optional<std::string> parent = std::nullopt) {
  TrackedSession s;
  s.session_id = id;
  s.kind = kind;
  s.parent_session_id = std::move(parent);
  s.project = "-home-me-app";
  s.title = "Title " + id;
  s.cwd = fs::path("/home/me/app");
  // Roots live directly under the project folder and subagents under root/subagents; with updated
  // = 1000, created_at is 900, and each session has 100 tokens, 10 cursor lines and one tool call.
  s.transcript_path = kind == SessionKind::Root
                          ? fs::path("/p/-home-me-app/" + id + ".jsonl")
                          : fs::path("/p/-home-me-app/root/subagents/" + id + ".jsonl");
  s.created_at = unix_at(updated - 100);
  s.last_updated_at = unix_at(updated);
  s.total_tokens = 100;
  s.message_count = 2;
  s.user_message_count = 1;
  s.assistant_message_count = 1;
  s.last_message_text = "message of " + id;
  s.activity_cursor.line_count = 10;
  s.activity_cursor.message_count = 2;
  s.activity_cursor.tool_call_count = 1;
  s.activity_cursor.last_updated_at = s.last_updated_at;
  return s;
}

TEST(CanonicalTrees, ARootAndItsSubagentsMakeOneTree) {
  TrackedSession root = session("root", SessionKind::Root, 1000);
  root.is_visible_candidate = true;
  root.current_context_tokens = 500;
  // The root starts at 500 while "agent-new" starts earlier, at 400; the tree takes the earlier
  // one.
  root.created_at = unix_at(500);
  TrackedSession older = session("agent-old", SessionKind::Subagent, 1100, "root");
  older.current_context_tokens = 7;
  TrackedSession newer = session("agent-new", SessionKind::Subagent, 1200, "root");
  newer.created_at = unix_at(400);
  newer.has_running_process = true;
  // Passed out of order, to show the output order does not depend on input order.
  const std::vector<TrackedSession> sessions = {older, root, newer};

  parser::TranscriptParseCache cache;
  parser::CachedTranscriptEntry entry;
  entry.line_count = 10;
  entry.source_file_size = 321;
  entry.byte_offset = 321;
  // Only the root's transcript has a cache entry, so only the root node gets a transcript
  // checkpoint.
  cache.insert_entry(root.transcript_path, entry);

  const auto trees = build_canonical_persisted_conversation_trees(sessions, cache);
  ASSERT_EQ(trees.size(), 1u);
  const PersistedClaudeConversationTree& tree = trees[0];
  // Values that the catalog computes are compared against the catalog's own group instead of being
  // restated here.
  const auto group = domain::conversation::build_conversation_catalog(sessions).groups.at(0);

  EXPECT_EQ(tree.schema_version, 5u);
  EXPECT_EQ(tree.root_session_id, "root");
  EXPECT_EQ(tree.representative_session_id, "root");
  EXPECT_EQ(tree.title, "Title root");
  EXPECT_EQ(tree.created_at, unix_at(400));
  EXPECT_EQ(tree.last_updated_at, unix_at(1200));
  // Three sessions of 100 tokens each: 300.
  EXPECT_EQ(tree.total_tokens, 300u);
  // The root's own window, not a sum with its subagents'.
  EXPECT_EQ(tree.current_context_tokens, 500u);
  EXPECT_EQ(tree.message_count, group.message_count);
  // One tool call per session, three in all.
  EXPECT_EQ(tree.tool_call_count, 3u);
  EXPECT_EQ(tree.run_state, group.status_run_state);
  EXPECT_TRUE(tree.has_running_process);
  EXPECT_TRUE(tree.is_visible_candidate);
  // Taken from the most recently updated session, "agent-new" at 1200.
  EXPECT_EQ(tree.last_received_message_excerpt, "message of agent-new");
  EXPECT_EQ(tree.transcript_paths,
            (std::vector<fs::path>{"/p/-home-me-app/root/subagents/agent-new.jsonl",
                                   "/p/-home-me-app/root/subagents/agent-old.jsonl",
                                   "/p/-home-me-app/root.jsonl"}));
  // 10 lines per session over three sessions gives 30; the time is that of the newest session.
  EXPECT_EQ(tree.parse_checkpoint.line_count, 30u);
  EXPECT_EQ(tree.parse_checkpoint.last_updated_at, unix_at(1200));
  EXPECT_EQ(tree.parse_checkpoint.last_message_digest, group.last_message_digest);
  // Left at its default; only a sync stamps the pass time.
  EXPECT_EQ(tree.persisted_at, base::OffsetDateTime());

  ASSERT_EQ(tree.nodes.size(), 3u);
  EXPECT_EQ(tree.nodes[0].session_id, "root");
  // Root first, then subagents newest first: agent-new (1200) before agent-old (1100).
  EXPECT_EQ(tree.nodes[1].session_id, "agent-new");
  EXPECT_EQ(tree.nodes[2].session_id, "agent-old");
  ASSERT_TRUE(tree.nodes[0].transcript_parse_checkpoint);
  EXPECT_EQ(tree.nodes[0].transcript_parse_checkpoint->byte_offset, 321u);
  EXPECT_FALSE(tree.nodes[1].transcript_parse_checkpoint);
  EXPECT_EQ(tree.nodes[2].parent_session_id, "root");
  EXPECT_EQ(tree.nodes[2].current_context_tokens, 7u);
  EXPECT_EQ(tree.nodes[2].tool_call_count, 1u);
  EXPECT_EQ(tree.nodes[2].parse_checkpoint.to_cursor(), older.activity_cursor);
  EXPECT_EQ(tree.nodes[2].last_received_message_excerpt, "message of agent-old");

  // The same sessions always give the same trees.
  EXPECT_EQ(build_canonical_persisted_conversation_trees(sessions, cache), trees);
}

TEST(CanonicalTrees, ConversationsComeMostRecentFirstWithTheirRootsContext) {
  TrackedSession a = session("a", SessionKind::Root, 1000);
  TrackedSession a_agent = session("agent-a", SessionKind::Subagent, 900, "a");
  // Close to the 64-bit maximum, so adding the subagent's 5 would wrap; the expected value shows
  // the root's figure is used alone.
  a.current_context_tokens = std::numeric_limits<std::uint64_t>::max() - 1;
  a_agent.current_context_tokens = 5;
  const TrackedSession b = session("b", SessionKind::Root, 2000);
  const auto trees =
      build_canonical_persisted_conversation_trees({a, a_agent, b}, parser::TranscriptParseCache());
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0].root_session_id, "b");
  // session() sets no context tokens, and "b" has no subagents, so the tree has none either.
  EXPECT_EQ(trees[0].current_context_tokens, std::nullopt);
  EXPECT_EQ(trees[1].root_session_id, "a");
  EXPECT_EQ(trees[1].current_context_tokens, std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_TRUE(
      build_canonical_persisted_conversation_trees({}, parser::TranscriptParseCache()).empty());
}

TEST(Excerpts, ASessionUpdateIsSummarizedByWhatHappenedLast) {
  TrackedSession s;
  s.title = "The title";
  s.last_message_text = "  last  words ";
  s.last_tool_name = "Bash";
  s.recent_event = domain::session::ConversationEventKind::ToolCall;
  // For ToolCall and EditFileCall alike, the summary is "Tool call: " plus the tool name.
  EXPECT_EQ(summarize_session_update(s), "Tool call: Bash");
  s.recent_event = domain::session::ConversationEventKind::EditFileCall;
  EXPECT_EQ(summarize_session_update(s), "Tool call: Bash");

  s.recent_event = domain::session::ConversationEventKind::Thinking;
  s.last_tool_name = "Read";
  s.last_message_text = "  word  ";
  // For other events the message text is used with its white space collapsed.
  EXPECT_EQ(summarize_session_update(s), "word");
  s.last_tool_call_result = "  result\ttext ";
  // A non-blank tool result takes precedence over the message text, also with its white space
  // collapsed; a blank one is ignored.
  EXPECT_EQ(summarize_session_update(s), "result text");
  s.last_tool_call_result = " ";
  EXPECT_EQ(summarize_session_update(s), "word");
  s.last_message_text = "";
  // Fallbacks in order: tool name, then title, then the empty string.
  EXPECT_EQ(summarize_session_update(s), "Tool call: Read");
  s.last_tool_name.reset();
  EXPECT_EQ(summarize_session_update(s), "The title");
  s.title = "";
  EXPECT_EQ(summarize_session_update(s), "");
}

TEST(Excerpts, WordsAreCutAtFifty) {
  std::string fifty;
  std::string fifty_one;
  for (int i = 1; i <= 51; ++i) {
    // "fifty" is w1 to w50 joined by single spaces; "fifty_one" uses newline-plus-space
    // separators, so the check also shows that any white-space run counts as one break.
    if (i <= 50) fifty += (i > 1 ? " w" : "w") + std::to_string(i);
    fifty_one += (i > 1 ? "\n w" : "w") + std::to_string(i);
  }
  EXPECT_EQ(truncate_words(fifty), fifty);
  // The 51st word is cut and "..." appended, with the separators normalized to single spaces.
  EXPECT_EQ(truncate_words(fifty_one), fifty + "...");
  EXPECT_EQ(truncate_words("one\ttwo\n three"), "one two three");
  // Non-ASCII white space also separates words.
  EXPECT_EQ(truncate_words("a\u00a0b\u3000c\u2028d"), "a b c d");
  EXPECT_EQ(truncate_words(" \t\n "), "");
}

TEST(Excerpts, ARestoredSessionStartsItsLogWithTheExcerpt) {
  PersistedClaudeConversationNode node = sample_tree().nodes[0];
  // A single "Persisted" entry stamped with the node's last update time, whose detail is the
  // stored excerpt.
  const auto log = bootstrap_event_log(node);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].timestamp, node.last_updated_at);
  EXPECT_EQ(log[0].label, "Persisted");
  EXPECT_EQ(log[0].detail, "Tool call: Bash");
  node.last_received_message_excerpt.clear();
  // With no excerpt there is nothing to log.
  EXPECT_TRUE(bootstrap_event_log(node).empty());
}

}  // namespace
