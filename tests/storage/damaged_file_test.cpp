/*
 * Checks that a store file whose bytes cannot be parsed is moved aside instead of lost.
 * damaged_file_name builds the kept name from the path, a UTC stamp and a counter.
 * keep_damaged_file_aside moves the file to the first free such name. load_keeping_damaged_aside,
 * on both stores, moves an unparsable file aside and returns a default store with a record of the
 * path, the kept name and the reason. Files that fail to read for other reasons, and missing
 * files, are left untouched.
 */
#include "storage/damaged_file.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/saved_orchard.hpp"
#include "storage/state_store.hpp"
#include "support/test_support.hpp"

namespace storage {
namespace {

namespace fs = std::filesystem;
using saved_orchard::SavedOrchardStore;
using state_store::StateStore;
using test_support::at;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// When the tests' damaged files are kept aside.
constexpr std::string_view kKeptAt = "2026-12-15T01:02:03Z";

// Counter 1 gives the bare stamp and each higher counter adds "-n". The stamp is the instant with
// its dashes and colons dropped.
TEST(DamagedFileName, UtcStampBesideTheFileThenANumber) {
  EXPECT_EQ(damaged_file_name("/d/state.json", at(kKeptAt), 1),
            "/d/state.json.damaged-20261215T010203Z");
  EXPECT_EQ(damaged_file_name("/d/state.json", at(kKeptAt), 2),
            "/d/state.json.damaged-20261215T010203Z-2");
  // A time at another offset is named in UTC.
  const auto east = base::OffsetDateTime::from_calendar(2026, 12, 15, 3, 2, 3, 0, 2 * 3600).value();
  EXPECT_EQ(damaged_file_name("/d/orchard.json", east, 1),
            "/d/orchard.json.damaged-20261215T010203Z");
}

// Both moves use the same instant, so the second finds the counter-1 name taken and goes on to 2.
// The first kept copy keeps its bytes, and nothing is left at the usual path.
TEST(KeepDamagedFileAside, NeverReplacesAFileKeptBefore) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  write_file(path, "first");
  auto kept1 = keep_damaged_file_aside(path, at(kKeptAt));
  ASSERT_TRUE(kept1.ok()) << kept1.error().chain();
  write_file(path, "second");
  auto kept2 = keep_damaged_file_aside(path, at(kKeptAt));
  ASSERT_TRUE(kept2.ok()) << kept2.error().chain();
  EXPECT_EQ(*kept2, damaged_file_name(path, at(kKeptAt), 2));
  EXPECT_EQ(read_file(*kept1), "first");
  EXPECT_EQ(read_file(*kept2), "second");
  EXPECT_FALSE(fs::exists(path));
}

// Both stores take the same way; each case writes the file, loads it and
// says whether it was kept aside.
struct LoadCase {
  const char* name;
  std::string contents;
  bool damaged;
};

// Empty and invalid UTF-8 bytes count as damaged, just like broken or wrongly shaped JSON. Only
// "{}" is taken as good.
const LoadCase kLoadCases[] = {
    {"CutShort", "{\"schema_version\": 2, \"placem", true},
    {"Empty", "", true},
    {"NotText", std::string("{\"schema_version\": \xff}"), true},
    {"WrongShape", "[1, 2, 3, 4, 5, 6]", true},
    {"Good", "{}", false},
};

// Store needs a static load_keeping_damaged_aside whose value has a store with a path and an
// optional damaged record. Each case gets its own TempDir, so one case's kept files cannot clash
// with the next.
template <class Store>
void check_load_cases(const char* file_name) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / file_name;
    write_file(path, c.contents);
    auto loaded = Store::load_keeping_damaged_aside(path, at(kKeptAt));
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    EXPECT_EQ(loaded->store.path, path);
    if (!c.damaged) {
      EXPECT_FALSE(loaded->damaged);
      EXPECT_EQ(read_file(path), c.contents);
      continue;
    }
    ASSERT_TRUE(loaded->damaged);
    EXPECT_EQ(loaded->damaged->path, path);
    EXPECT_EQ(loaded->damaged->kept_as, damaged_file_name(path, at(kKeptAt), 1));
    EXPECT_FALSE(loaded->damaged->reason.empty());
    // The old bytes are kept whole; nothing is at the usual place until a save.
    EXPECT_EQ(read_file(loaded->damaged->kept_as), c.contents);
    EXPECT_FALSE(fs::exists(path));
  }
}

// Besides the shared table, a cut-short file must give a reason naming the path, and the store
// must be left at its defaults.
TEST(LoadKeepingDamagedAside, StateFile) {
  check_load_cases<StateStore>("state.json");
  TempDir dir;
  write_file(dir / "state.json", "{\"preferences\": {\"tree_scale_percent\": ");
  auto loaded = StateStore::load_keeping_damaged_aside(dir / "state.json", at(kKeptAt));
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->damaged);
  EXPECT_THAT(loaded->damaged->reason,
              HasSubstr("parsing persisted state at " + (dir / "state.json").string()));
  EXPECT_EQ(loaded->store.preferences, state_store::AppPreferences{});
  EXPECT_TRUE(loaded->store.placements.empty());
}

TEST(LoadKeepingDamagedAside, SavedOrchard) {
  check_load_cases<SavedOrchardStore>("orchard.json");
  TempDir dir;
  write_file(dir / "orchard.json", "{\"trees\": [");
  auto loaded = SavedOrchardStore::load_keeping_damaged_aside(dir / "orchard.json", at(kKeptAt));
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->damaged);
  EXPECT_THAT(loaded->damaged->reason,
              HasSubstr("parsing saved orchard state at " + (dir / "orchard.json").string()));
  EXPECT_TRUE(loaded->store.trees.empty());
}

TEST(LoadKeepingDamagedAside, AFileThatCannotBeReachedIsNotTouched) {
  TempDir dir;
  // A folder where the file should be: reading fails, but not for its bytes.
  fs::create_directories(dir / "state.json" / "inside");
  // Reading a folder fails before any parsing, so an error comes back instead of a damaged record,
  // and the folder stays where it is.
  auto state = StateStore::load_keeping_damaged_aside(dir / "state.json", at(kKeptAt));
  ASSERT_FALSE(state.ok());
  EXPECT_THAT(state.error().chain(),
              HasSubstr("reading persisted state at " + (dir / "state.json").string()));
  // No file at all: the defaults, nothing written.
  auto orchard = SavedOrchardStore::load_keeping_damaged_aside(dir / "orchard.json", at(kKeptAt));
  ASSERT_TRUE(orchard.ok());
  EXPECT_FALSE(orchard->damaged);
  // Only the folder made above remains: neither call moved anything aside or created orchard.json.
  EXPECT_THAT(names_in(dir.path()), UnorderedElementsAre("state.json"));
  EXPECT_TRUE(fs::is_directory(dir / "state.json" / "inside"));
}

}  // namespace
}  // namespace storage
