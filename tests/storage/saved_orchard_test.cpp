/*
 * Checks reading, writing and editing of the saved orchard file. SavedOrchardStore::load parses
 * JSON into a schema version, a background, a tutorial flag and a list of trees. Each struct is
 * accepted as an object or as an array in field order, and each enum value as a string or a
 * one-key object. Errors carry the parse message under "parsing saved orchard state at <path>".
 * save writes a fixed pretty layout that reloads to equal trees and saves back byte for byte.
 * remove_tree and rename_tree save only when they change something and restore the trees if that
 * save fails.
 */
#include "storage/saved_orchard.hpp"

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace storage::saved_orchard {
namespace {

namespace fs = std::filesystem;
using domain::session::ConversationRunState;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::HasSubstr;
using testing::IsEmpty;

// Builds a UTC time; the nanosecond defaults to zero.
base::OffsetDateTime utc(int year, int month, int day, int hour, int minute, int second,
                         std::int64_t nanosecond = 0) {
  return base::OffsetDateTime::from_calendar(year, month, day, hour, minute, second, nanosecond)
      .value();
}

// Fills every tree field with a distinct value, including a nanosecond of 999'999'999, so a round
// trip shows any field or precision that is lost.
SavedOrchardTree make_tree(std::string id, std::string title = "A tree") {
  SavedOrchardTree tree;
  tree.id = std::move(id);
  tree.title = std::move(title);
  tree.seed = 0.00123f;
  tree.run_state = ConversationRunState::NeedingUser;
  tree.event_stats = {1, 2, 3, 4, 5, 6};
  tree.total_tokens = 98765;
  tree.source_session_id = "session-1";
  tree.source_project = "proj";
  tree.created_at = utc(2026, 1, 2, 3, 4, 5);
  tree.chat_modified_at = utc(2026, 1, 3, 3, 4, 5, 999'999'999);
  tree.saved_at = utc(2026, 2, 2, 12, 0, 0);
  return tree;
}

// Holds the values 1 to 6 in the same order as make_tree's event_stats, so the sixth is
// queue_dequeues.
constexpr const char* kStats =
    R"({"thinking_steps": 1, "tool_calls": 2, "edit_file_calls": 3, "blocked_events": 4,
        "queue_enqueues": 5, "queue_dequeues": 6})";
// A time as nine numbers: year, day of the year, hour, minute, second, nanosecond, then offset
// hours, minutes and seconds. ValuesAsRead shows it reads as the same instant as make_tree's
// saved_at.
constexpr const char* kTime = "[2026, 33, 12, 0, 0, 0, 0, 0, 0]";

// Builds one tree object with all eleven members, in the order the array form uses. replace_key
// names the member to change. An empty `with` drops it; any other `with` is pasted in as raw JSON
// text, which lets a case slip a second key in after it.
std::string tree_json(const std::string& replace_key = "", const std::string& with = "") {
  std::vector<std::pair<std::string, std::string>> members = {
      {"id", R"("t1")"},
      {"title", R"("Title")"},
      {"seed", "0.5"},
      {"run_state", R"("Running")"},
      {"event_stats", kStats},
      {"total_tokens", "10"},
      {"source_session_id", R"("s")"},
      {"source_project", R"("p")"},
      {"created_at", kTime},
      {"chat_modified_at", kTime},
      {"saved_at", kTime},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    std::string v = value;
    if (key == replace_key) {
      if (with.empty()) continue;  // dropped
      v = with;
    }
    if (!first) out += ", ";
    first = false;
    out += "\"" + key + "\": " + v;
  }
  return out + "}";
}

// Exactly one of check and error is set. The table calls check only when error is null, and
// calling an empty check would throw.
struct ReadCase {
  const char* name;
  std::string text;
  std::function<void(const SavedOrchardStore&)> check;
  const char* error = nullptr;
};

std::vector<ReadCase> read_cases() {
  return {
      {"EmptyObjectKeepsSchemaZero", "{}",
       [](const SavedOrchardStore& s) {
         // A file without schema_version reads as 0, unlike a missing file, which starts at 1. The
         // other fields take their defaults.
         EXPECT_EQ(s.schema_version, 0u);
         EXPECT_EQ(s.background, SavedOrchardBackground::Sky);
         EXPECT_TRUE(s.tutorial_visible);
         EXPECT_THAT(s.trees, IsEmpty());
       }},
      {"ValuesAsRead",
       std::string(R"({"schema_version": 5, "background": "Dark", "tutorial_visible": false,
           "trees": [)") +
           tree_json() + "]}",
       [](const SavedOrchardStore& s) {
         EXPECT_EQ(s.schema_version, 5u);
         EXPECT_EQ(s.background, SavedOrchardBackground::Dark);
         EXPECT_FALSE(s.tutorial_visible);
         ASSERT_EQ(s.trees.size(), 1u);
         EXPECT_EQ(s.trees[0].id, "t1");
         // 0.5 is exact in a float, so plain equality holds.
         EXPECT_EQ(s.trees[0].seed, 0.5f);
         EXPECT_EQ(s.trees[0].run_state, ConversationRunState::Running);
         EXPECT_EQ(s.trees[0].event_stats.queue_dequeues, 6u);
         EXPECT_EQ(s.trees[0].saved_at, utc(2026, 2, 2, 12, 0, 0));
       }},
      {"TreeWithoutSavedAtFails", std::string(R"({"trees": [)") + tree_json("saved_at") + "]}",
       nullptr, "missing field `saved_at`"},
      {"DuplicateTreeKeyFails",
       std::string(R"({"trees": [)") + tree_json("title", R"("a", "title": "b")") + "]}", nullptr,
       "duplicate field `title`"},
      {"DuplicateTopKeyFails", R"({"background": "Sky", "background": "Sky"})", nullptr,
       "duplicate field `background`"},
      {"UnknownBackgroundFails", R"({"background": "Night"})", nullptr,
       "unknown variant `Night`, expected one of `Sky`, `Dark`, `Light`"},
      {"EmptyBackgroundFails", R"({"background": ""})", nullptr, "unknown variant ``"},
      {"NumericBackgroundFails", R"({"background": 1})", nullptr, "invalid type: integer `1`"},
      {"BackgroundObjectForm", R"({"background": {"Light": null}})",
       [](const SavedOrchardStore& s) { EXPECT_EQ(s.background, SavedOrchardBackground::Light); }},
      {"RunStateObjectForm",
       std::string(R"({"trees": [)") + tree_json("run_state", R"({"Waiting": null})") + "]}",
       [](const SavedOrchardStore& s) {
         // The one-key object form of an enum reads the same as the plain string.
         EXPECT_EQ(s.trees.at(0).run_state, ConversationRunState::Waiting);
       }},
      {"UnknownRunStateFails",
       std::string(R"({"trees": [)") + tree_json("run_state", R"("Sleeping")") + "]}", nullptr,
       "unknown variant `Sleeping`"},
      {"NullSeedFails", std::string(R"({"trees": [)") + tree_json("seed", "null") + "]}", nullptr,
       "invalid type: null"},
      // Read as infinity it would make every later save fail.
      {"SeedBeyondFloatRangeFails",
       std::string(R"({"trees": [)") + tree_json("seed", "1e39") + "]}", nullptr,
       "invalid value: floating point `1e39`, expected f32 at line 1 column 54"},
      {"SeedAtFloatLimitReads",
       std::string(R"({"trees": [)") + tree_json("seed", "-3.4028234e38") + "]}",
       [](const SavedOrchardStore& s) {
         // This decimal rounds to the largest finite float, so it is accepted, while 1e39 just
         // above fails rather than becoming infinity.
         EXPECT_EQ(s.trees.at(0).seed, -std::numeric_limits<float>::max());
       }},
      {"TreeAsArray",
       std::string(R"({"trees": [["t9", "T", 0.25, "Interrupted", )") + kStats +
           R"(, 3, "s", "p", )" + kTime + ", " + kTime + ", " + kTime + "]]}",
       [](const SavedOrchardStore& s) {
         // The array form takes members by position, in the order tree_json writes them.
         ASSERT_EQ(s.trees.size(), 1u);
         EXPECT_EQ(s.trees[0].id, "t9");
         EXPECT_EQ(s.trees[0].run_state, ConversationRunState::Interrupted);
         EXPECT_EQ(s.trees[0].total_tokens, 3u);
       }},
      {"WholeFileAsArray", R"([3, "Light"])",
       [](const SavedOrchardStore& s) {
         // A short whole-file array fills from the front, and missing trailing members keep their
         // defaults, so the tutorial flag stays true.
         EXPECT_EQ(s.schema_version, 3u);
         EXPECT_EQ(s.background, SavedOrchardBackground::Light);
         EXPECT_TRUE(s.tutorial_visible);
       }},
      {"ShortDateTimeFails",
       std::string(R"({"trees": [)") + tree_json("created_at", "[2026, 33, 12]") + "]}", nullptr,
       "expected minute"},
      {"TokensOutOfRangeFail",
       std::string(R"({"trees": [)") + tree_json("total_tokens", "18446744073709551616") + "]}",
       nullptr, "expected u64"},
      {"TrailingTextFails", "{}{}", nullptr, "trailing characters"},
      {"UnknownKeysAreIgnored", R"({"viewer": {"zoom": 2}})", [](const SavedOrchardStore&) {}},
  };
}

TEST(SavedOrchardRead, Table) {
  // Each case writes its text into a fresh folder. Error cases must also carry the path context,
  // so a failure can be traced to its file.
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "orchard.json";
    write_file(path, c.text);
    auto loaded = SavedOrchardStore::load(path);
    if (c.error != nullptr) {
      ASSERT_FALSE(loaded.ok());
      EXPECT_THAT(loaded.error().chain(), HasSubstr(c.error));
      EXPECT_THAT(loaded.error().chain(),
                  HasSubstr("parsing saved orchard state at " + path.string()));
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    c.check(*loaded);
  }
}

TEST(SavedOrchardRead, MissingFileStartsFreshAndWritesNothing) {
  TempDir dir;
  const fs::path path = dir / "orchard.json";
  // A missing file gives a fresh store with schema 1, and nothing is created on disk.
  auto loaded = SavedOrchardStore::load(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->schema_version, 1u);
  EXPECT_EQ(loaded->background, SavedOrchardBackground::Sky);
  EXPECT_TRUE(loaded->tutorial_visible);
  EXPECT_THAT(loaded->trees, IsEmpty());
  EXPECT_FALSE(fs::exists(path));
}

TEST(SavedOrchardRead, UnreadableFileNamesThePath) {
  TempDir dir;
  const fs::path path = dir / "orchard.json";
  // A folder at the file's path makes reading fail, and that is reported as reading, not parsing.
  fs::create_directories(path);
  auto loaded = SavedOrchardStore::load(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().chain(), HasSubstr("reading saved orchard state at " + path.string()));
}

TEST(SavedOrchardWrite, LayoutAndByteIdenticalRoundTrip) {
  TempDir dir;
  // The folder "nested" does not exist yet; save creates it.
  const fs::path path = dir / "nested" / "orchard.json";
  SavedOrchardStore store = SavedOrchardStore::fresh(path);
  store.background = SavedOrchardBackground::Light;
  ASSERT_TRUE(store.save().ok());
  // The layout uses a two-space indent, keeps the members in this order and has no newline after
  // the closing brace.
  EXPECT_EQ(read_file(path), R"({
  "schema_version": 1,
  "background": "Light",
  "tutorial_visible": true,
  "trees": []
})");

  // Trees stay in the order given rather than being sorted by id; the quoted title checks
  // escaping.
  store.trees = {make_tree("tree-2"), make_tree("tree-1", "Second \"one\"")};
  // 1/3 is written with the fewest digits that read back as the same float, 0.33333334.
  store.trees[1].seed = 1.0f / 3.0f;
  ASSERT_TRUE(store.save().ok());
  const std::string first = read_file(path);
  EXPECT_THAT(first, HasSubstr(R"("seed": 0.33333334)"));
  EXPECT_THAT(first, HasSubstr(R"("run_state": "NeedingUser")"));
  auto loaded = SavedOrchardStore::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->trees, store.trees);
  // Saving what was loaded must reproduce the exact bytes.
  ASSERT_TRUE(loaded->save().ok());
  EXPECT_EQ(read_file(path), first);
}

TEST(SavedOrchardWrite, SchemaZeroIsWrittenBackAsZero) {
  TempDir dir;
  const fs::path path = dir / "orchard.json";
  write_file(path, "{}");
  auto loaded = SavedOrchardStore::load(path);
  ASSERT_TRUE(loaded.ok());
  // The schema version read is kept as is, so 0 is not raised to 1 on save.
  ASSERT_TRUE(loaded->save().ok());
  EXPECT_THAT(read_file(path), HasSubstr(R"("schema_version": 0,)"));
}

TEST(SavedOrchardWrite, NonFiniteSeedIsRefusedAndTheFileKept) {
  TempDir dir;
  const fs::path path = dir / "orchard.json";
  SavedOrchardStore store = SavedOrchardStore::fresh(path);
  store.trees = {make_tree("good")};
  ASSERT_TRUE(store.save().ok());
  const std::string before = read_file(path);
  store.trees.push_back(make_tree("bad"));
  store.trees.back().seed = std::numeric_limits<float>::quiet_NaN();
  // A NaN seed fails the whole save before the file is touched, and the error names the tree's id.
  auto saved = store.save();
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error().chain(), HasSubstr("saved tree `bad`"));
  EXPECT_EQ(read_file(path), before);
  // What is on disk still loads.
  EXPECT_TRUE(SavedOrchardStore::load(path).ok());
}

TEST(SavedOrchardWrite, FolderCreationFailureNamesTheFolder) {
  TempDir dir;
  write_file(dir / "blocker", "");
  // A regular file stands where the folder should be, so creating the folder fails and the error
  // names it.
  auto saved = SavedOrchardStore::fresh(dir / "blocker" / "orchard.json").save();
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error().chain(),
              HasSubstr("creating saved orchard directory " + (dir / "blocker").string()));
}

TEST(SavedOrchardOperations, RemoveTree) {
  TempDir dir;
  const fs::path path = dir / "orchard.json";
  SavedOrchardStore store = SavedOrchardStore::fresh(path);
  store.trees = {make_tree("a", "first a"), make_tree("b"), make_tree("a", "second a")};

  // With no tree of that id, the result holds an empty optional and no file is written.
  auto none = store.remove_tree("zzz");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(path));

  // Only the first of the two trees with id "a" goes. It is handed back, the store is saved, and
  // the others keep their order.
  auto removed = store.remove_tree("a");
  ASSERT_TRUE(removed.ok());
  ASSERT_TRUE(removed->has_value());
  EXPECT_EQ((*removed)->title, "first a");
  ASSERT_EQ(store.trees.size(), 2u);
  EXPECT_EQ(store.trees[0].id, "b");
  EXPECT_EQ(store.trees[1].title, "second a");
  EXPECT_TRUE(fs::exists(path));
}

TEST(SavedOrchardOperations, AFailedSaveLeavesTheTreesAsTheyWere) {
  TempDir dir;
  write_file(dir / "blocker", "");
  SavedOrchardStore store = SavedOrchardStore::fresh(dir / "blocker" / "orchard.json");
  store.trees = {make_tree("a", "A"), make_tree("b", "B"), make_tree("c", "C")};
  const auto before = store.trees;

  // Each edit fails at its save and puts the trees back exactly as they were.
  auto removed = store.remove_tree("b");
  EXPECT_FALSE(removed.ok());
  EXPECT_EQ(store.trees, before);

  auto renamed = store.rename_tree("b", "New");
  EXPECT_FALSE(renamed.ok());
  EXPECT_EQ(store.trees, before);
}

TEST(SavedOrchardOperations, RenameTree) {
  TempDir dir;
  const fs::path path = dir / "orchard.json";
  SavedOrchardStore store = SavedOrchardStore::fresh(path);
  store.trees = {make_tree("a", "Same")};
  // Renaming to the same title, or naming an unknown id, answers false without saving.
  auto same = store.rename_tree("a", "Same");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(*same);
  auto unknown = store.rename_tree("x", "New");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
  EXPECT_FALSE(fs::exists(path));
  // The new title is stored untrimmed and the change is saved.
  auto renamed = store.rename_tree("a", "  New  ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_TRUE(*renamed);
  EXPECT_EQ(store.trees[0].title, "  New  ");
  EXPECT_TRUE(fs::exists(path));
}

TEST(SavedOrchardOperations, UniqueTreeId) {
  SavedOrchardStore store = SavedOrchardStore::fresh("unused.json");
  // Ids are "tree-" plus the instant in nanoseconds since the Unix epoch, so 5 ns past a whole
  // second ends in ...005.
  const auto time = utc(2026, 2, 2, 12, 0, 0, 5);
  const std::string base_id = "tree-1770033600000000005";
  EXPECT_EQ(store.unique_tree_id(time), base_id);
  store.trees = {make_tree(base_id)};
  // When an id is taken, the first free "-n" suffix is used, starting at 1.
  EXPECT_EQ(store.unique_tree_id(time), base_id + "-1");
  store.trees.push_back(make_tree(base_id + "-1"));
  EXPECT_EQ(store.unique_tree_id(time), base_id + "-2");
  // A default time gives 0. One second before the epoch gives -1000000000, so the sign is kept.
  EXPECT_EQ(store.unique_tree_id(base::OffsetDateTime{}), "tree-0");
  EXPECT_EQ(store.unique_tree_id(utc(1969, 12, 31, 23, 59, 59)), "tree--1000000000");
}

}  // namespace
}  // namespace storage::saved_orchard
