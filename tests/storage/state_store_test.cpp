/*
 * Checks the persisted app state: window placements, hidden conversations, pinned conversations
 * and preferences. StateStore::load parses the JSON, then raises old schema versions to 2, clamps
 * preferences into their ranges and drops pins on hidden keys. These corrections stay in memory
 * until the next save. save writes a fixed pretty layout to a new file that replaces the old one,
 * and refuses non-finite numbers; the edit methods save only when something changes. Errors name
 * the path under "reading" or "parsing persisted state at".
 */
#include "storage/state_store.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace storage::state_store {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Builds a UTC time with no nanoseconds.
base::OffsetDateTime utc(int year, int month, int day, int hour, int minute, int second) {
  return base::OffsetDateTime::from_calendar(year, month, day, hour, minute, second).value();
}

// A complete activity cursor; its last_updated_at uses the nine-number time form.
constexpr const char* kCursor =
    R"({"line_count": 1, "event_count": 2, "message_count": 3, "user_message_count": 4,
        "assistant_message_count": 5, "tool_call_count": 6, "edit_file_call_count": 7,
        "blocked_count": 8, "last_updated_at": [2026, 33, 12, 0, 0, 0, 0, 0, 0],
        "last_message_digest": "d"})";

// One hidden entry with only its required keys. extra is pasted before the closing brace, so it
// must start with a comma.
std::string hidden_entry_json(const std::string& extra) {
  return std::string(R"({"hidden_at": [2026, 33, 12, 0, 0, 0, 0, 0, 0], "source_session_id": "s",
      "project": "p", "title": "t", "baseline_cursor": )") +
         kCursor + extra + "}";
}

// Every table case reads from state.json in the case's own folder.
base::Result<StateStore> load_text(const TempDir& dir, const std::string& text) {
  const fs::path path = dir / "state.json";
  write_file(path, text);
  return StateStore::load(path);
}

// ---------------------------------------------------------------------------
// Reading: one table of file texts and what they must give.

struct ReadCase {
  const char* name;
  std::string text;
  // Either a check of the loaded store...
  std::function<void(const StateStore&)> check;
  // ...or a text the error chain must contain.
  const char* error = nullptr;
};

std::vector<ReadCase> read_cases() {
  return {
      {"EmptyObjectGivesDefaultsUnconfirmed", "{}",
       [](const StateStore& s) {
         // An empty object still gets schema 2 and default preferences. The window stays
         // unconfirmed because no preferences object was present.
         EXPECT_EQ(s.schema_version, 2u);
         EXPECT_THAT(s.placements, IsEmpty());
         EXPECT_THAT(s.hidden_conversations, IsEmpty());
         EXPECT_THAT(s.pinned_conversations, IsEmpty());
         EXPECT_EQ(s.preferences, AppPreferences{});
         EXPECT_FALSE(s.preferences.auto_include_window_confirmed);
       }},
      {"EmptyPreferencesObjectCountsAsConfirmed", R"({"preferences": {}})",
       [](const StateStore& s) {
         // Any preferences object, even an empty one, marks the window as confirmed.
         AppPreferences expected;
         expected.auto_include_window_confirmed = true;
         EXPECT_EQ(s.preferences, expected);
       }},
      {"LimitsAreAppliedAfterParsing",
       R"({"preferences": {"tree_scale_percent": 10, "arrange_distance_percent": 101,
           "claude_projects_poll_interval_seconds": 0, "visible_tree_count": 99,
           "auto_include_value": 90}})",
       [](const StateStore& s) {
         // Values beyond the limits are clamped, not rejected. 10 rises to the lower limit 25, 101
         // drops to 100, 0 rises to 1, a count of 99 drops to 30, and 90 drops to 60.
         EXPECT_EQ(s.preferences.tree_scale_percent, 25);
         EXPECT_EQ(s.preferences.arrange_distance_percent, 100);
         EXPECT_EQ(s.preferences.claude_projects_poll_interval_seconds, 1);
         EXPECT_EQ(s.preferences.visible_tree_count, 30u);
         EXPECT_EQ(s.preferences.auto_include_value, 60);
       }},
      {"UpperLimits",
       R"({"preferences": {"tree_scale_percent": 200, "arrange_distance_percent": 29,
           "claude_projects_poll_interval_seconds": 5000}})",
       [](const StateStore& s) {
         // The opposite ends: scale caps at 100, distance has a floor of 30, and the poll interval
         // caps at 1000 seconds.
         EXPECT_EQ(s.preferences.tree_scale_percent, 100);
         EXPECT_EQ(s.preferences.arrange_distance_percent, 30);
         EXPECT_EQ(s.preferences.claude_projects_poll_interval_seconds, 1000);
       }},
      {"OutOfRangeIntegerFailsInsteadOfClamping", R"({"preferences": {"tree_scale_percent": 300}})",
       nullptr, "invalid value: integer `300`, expected u8"},
      {"SixteenBitOverflowFails",
       R"({"preferences": {"claude_projects_poll_interval_seconds": 70000}})", nullptr,
       "expected u16"},
      {"NegativeCountFails", R"({"preferences": {"visible_tree_count": -1}})", nullptr,
       "invalid value: integer `-1`, expected u64"},
      {"FractionFails", R"({"preferences": {"visible_tree_count": 1.5}})", nullptr,
       "invalid type: floating point `1.5`, expected u64"},
      {"SchemaOneBecomesTwo", R"({"schema_version": 1})",
       [](const StateStore& s) { EXPECT_EQ(s.schema_version, 2u); }},
      {"SchemaZeroBecomesTwo", R"({"schema_version": 0})",
       [](const StateStore& s) { EXPECT_EQ(s.schema_version, 2u); }},
      {"LaterSchemaStays", R"({"schema_version": 7})",
       [](const StateStore& s) { EXPECT_EQ(s.schema_version, 7u); }},
      {"UnknownKeysAreIgnored", R"({"future": {"x": [1, 2]}, "preferences": {"novel": true}})",
       [](const StateStore& s) { EXPECT_TRUE(s.preferences.auto_include_window_confirmed); }},
      {"DuplicateTopKeyFails", R"({"schema_version": 2, "schema_version": 2})", nullptr,
       "duplicate field `schema_version`"},
      {"DuplicatePreferenceFails",
       R"({"preferences": {"interactable_trees": true, "interactable_trees": false}})", nullptr,
       "duplicate field `interactable_trees`"},
      {"RepeatedPlacementKeepsTheLast",
       R"({"placements": {"a": {"x": 1, "y": 2}, "a": {"x": 3.5, "y": -4}}})",
       [](const StateStore& s) {
         // A repeated key inside placements keeps the last value, whereas a repeated field name
         // fails the whole read.
         ASSERT_EQ(s.placements.size(), 1u);
         EXPECT_EQ(s.placements.at("a"), (WindowPlacement{3.5, -4.0}));
       }},
      {"RepeatedPinCountsOnce", R"({"pinned_conversations": ["k", "k", "j"]})",
       [](const StateStore& s) { EXPECT_THAT(s.pinned_conversations, ElementsAre("j", "k")); }},
      {"PlacementWithoutYFails", R"({"placements": {"a": {"x": 1}}})", nullptr,
       "missing field `y`"},
      {"PlacementAsArray", R"({"placements": {"a": [1.25, 2]}})",
       [](const StateStore& s) {
         // A placement may also be written as the array [x, y].
         EXPECT_EQ(s.placements.at("a"), (WindowPlacement{1.25, 2.0}));
       }},
      {"ShortPlacementArrayFails", R"({"placements": {"a": [1.25]}})", nullptr,
       "invalid length 1, expected struct WindowPlacement with 2 elements"},
      {"PlacementsAsArrayFail", R"({"placements": []})", nullptr,
       "invalid type: sequence, expected a map"},
      {"HiddenEntryOptionalKeysDefault",
       std::string(R"({"hidden_conversations": {"claude:lineage:a": )") + hidden_entry_json("") +
           "}}",
       [](const StateStore& s) {
         // last_updated_at and the counts may be left out and default. baseline_cursor is required
         // and comes from kCursor, whose blocked_count is 8.
         const HiddenConversationEntry& e = s.hidden_conversations.at("claude:lineage:a");
         EXPECT_EQ(e.last_updated_at, base::OffsetDateTime{});
         EXPECT_EQ(e.message_count, 0u);
         EXPECT_EQ(e.user_message_count, 0u);
         EXPECT_EQ(e.total_tokens, 0u);
         EXPECT_EQ(e.hidden_at, utc(2026, 2, 2, 12, 0, 0));
         EXPECT_EQ(e.baseline_cursor.blocked_count, 8u);
       }},
      {"HiddenEntryWithoutCursorFails",
       R"({"hidden_conversations": {"k": {"hidden_at": [2026, 33, 12, 0, 0, 0, 0, 0, 0],
           "source_session_id": "s", "project": "p", "title": "t"}}})",
       nullptr, "missing field `baseline_cursor`"},
      {"HiddenKeyLosesItsPin",
       std::string(R"({"pinned_conversations": ["k", "other"], "hidden_conversations": {"k": )") +
           hidden_entry_json("") + "}}",
       [](const StateStore& s) {
         // Hiding wins: "k" is dropped from the pins and stays hidden.
         EXPECT_THAT(s.pinned_conversations, ElementsAre("other"));
         EXPECT_TRUE(s.hidden_conversations.contains("k"));
       }},
      {"WholeFileAsArray", R"([2, {"a": [0, 0]}, {}, ["p"]])",
       [](const StateStore& s) {
         // Read by position: schema, placements, hidden entries, pins.
         EXPECT_EQ(s.schema_version, 2u);
         EXPECT_TRUE(s.placements.contains("a"));
         EXPECT_THAT(s.pinned_conversations, ElementsAre("p"));
         // No preferences element: the object was absent.
         EXPECT_FALSE(s.preferences.auto_include_window_confirmed);
       }},
      {"PreferencesAsShortArray", R"({"preferences": [true, false, 12, "Days"]})",
       [](const StateStore& s) {
         // Positional preferences fill from the front: two flags, the value, then the unit. The
         // rest keep their defaults, such as a count of 6. The array counts as present, so the
         // window is confirmed.
         EXPECT_TRUE(s.preferences.show_conversation_status_on_hover);
         EXPECT_FALSE(s.preferences.show_project_column);
         EXPECT_EQ(s.preferences.auto_include_value, 12);
         EXPECT_EQ(s.preferences.auto_include_unit, AutoIncludeUnit::Days);
         EXPECT_EQ(s.preferences.visible_tree_count, 6u);
         EXPECT_TRUE(s.preferences.auto_include_window_confirmed);
       }},
      {"UnitAsObjectForm", R"({"preferences": {"auto_include_unit": {"Weeks": null}}})",
       [](const StateStore& s) {
         // The one-key object form of the unit reads like the string.
         EXPECT_EQ(s.preferences.auto_include_unit, AutoIncludeUnit::Weeks);
       }},
      {"UnknownUnitFails", R"({"preferences": {"auto_include_unit": "Fortnights"}})", nullptr,
       "unknown variant `Fortnights`"},
      {"EightElementDateTimeFails",
       std::string(R"({"hidden_conversations": {"k": )") +
           hidden_entry_json(R"(, "last_updated_at": [2026, 33, 12, 0, 0, 0, 0, 0])") + "}}",
       nullptr, "expected offset seconds"},
      {"DayThreeHundredSixtySixOfCommonYearFails",
       std::string(R"({"hidden_conversations": {"k": )") +
           hidden_entry_json(R"(, "last_updated_at": [2025, 366, 0, 0, 0, 0, 0, 0, 0])") + "}}",
       nullptr, "parsing persisted state at"},
      {"DateTimeWithOffsetKeepsTheInstant",
       std::string(R"({"hidden_conversations": {"k": )") +
           hidden_entry_json(R"(, "last_updated_at": [2024, 366, 23, 30, 0, 5, -2, -30, 0])") +
           "}}",
       [](const StateStore& s) {
         // 23:30 at offset -2:30 is 02:00 UTC the next day. == compares instants, so it equals the
         // UTC time while the offset itself is kept.
         const auto& t = s.hidden_conversations.at("k").last_updated_at;
         EXPECT_EQ(t.offset_total_seconds(), -(2 * 3600 + 30 * 60));
         EXPECT_EQ(t, base::OffsetDateTime::from_calendar(2025, 1, 1, 2, 0, 0, 5).value());
       }},
      {"TrailingTextFails", "{} x", nullptr, "trailing characters"},
      {"TrailingWhiteSpaceIsFine", "{}  \n\t", [](const StateStore&) {}},
      {"NullPreferencesFail", R"({"preferences": null})", nullptr, "invalid type: null"},
  };
}

// Error texts are matched as substrings of the whole chain, which must also carry the parse
// context with this file's path.
TEST(StateStoreRead, Table) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto loaded = load_text(dir, c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(loaded.ok());
      EXPECT_THAT(loaded.error().chain(), HasSubstr(c.error));
      EXPECT_THAT(loaded.error().chain(),
                  HasSubstr("parsing persisted state at " + (dir / "state.json").string()));
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    c.check(*loaded);
  }
}

TEST(StateStoreRead, ParseErrorsNameLineAndColumn) {
  TempDir dir;
  auto loaded = load_text(dir, "{\n  \"placements\": {\"a\": {\"x\": 1}}\n}");
  ASSERT_FALSE(loaded.ok());
  // The reported position follows the newlines in the text, so the placement missing y is found on
  // its second row.
  EXPECT_THAT(loaded.error().chain(), HasSubstr("missing field `y` at line 2 column"));
}

TEST(StateStoreRead, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  const fs::path path = dir / "sub" / "state.json";
  // The parent folder "sub" is absent. Loading gives defaults and creates neither the folder nor
  // the file.
  auto loaded = StateStore::load(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->path, path);
  EXPECT_EQ(loaded->schema_version, 2u);
  // These defaults are the same values the layout test expects in a fresh file.
  EXPECT_EQ(loaded->preferences.visible_tree_count, 6u);
  EXPECT_EQ(loaded->preferences.auto_include_value, 24);
  EXPECT_EQ(loaded->preferences.auto_include_unit, AutoIncludeUnit::Hours);
  EXPECT_EQ(loaded->preferences.claude_projects_poll_interval_seconds, 300);
  EXPECT_EQ(loaded->preferences.tree_scale_percent, 100);
  EXPECT_EQ(loaded->preferences.arrange_distance_percent, 65);
  EXPECT_FALSE(loaded->preferences.auto_include_window_confirmed);
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

TEST(StateStoreRead, UnreadableFileNamesThePath) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  fs::create_directories(path);  // a folder where the file should be
  // Reading a folder fails under "reading", not "parsing".
  auto loaded = StateStore::load(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().chain(), HasSubstr("reading persisted state at " + path.string()));
}

TEST(StateStoreRead, InvalidUtf8FailsTheRead) {
  TempDir dir;
  // 0xFF never occurs in valid UTF-8, and the failure is reported as a reading error, not a parse
  // error.
  auto loaded = load_text(dir, "{\"pinned_conversations\": [\"\xff\"]}");
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().chain(), HasSubstr("reading persisted state at"));
}

TEST(StateStoreRead, LoadDefaultUsesTheDataFolder) {
  TempDir dir;
  // The data folder comes from PELORIN_RADUVUROR_DATA_DIR, and the file inside it is state.json.
  test_support::ScopedEnv data("PELORIN_RADUVUROR_DATA_DIR", dir.path().string());
  write_file(dir / "state.json", R"({"pinned_conversations": ["x"]})");
  auto loaded = StateStore::load_default();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->path, dir / "state.json");
  EXPECT_THAT(loaded->pinned_conversations, ElementsAre("x"));
}

// ---------------------------------------------------------------------------
// Writing.

StateStore rich_store(const fs::path& path) {
  // Placements are inserted out of order, with a fraction, a negative and 1e16. Quotes and
  // non-ASCII text, and a non-UTC offset, let the round trip cover ordering, number format,
  // escaping and offsets.
  StateStore store = StateStore::defaults(path);
  store.placements["b-session"] = {1520.5, -2.0};
  store.placements["a-session"] = {0.1, 1e16};
  HiddenConversationEntry entry;
  entry.hidden_at = utc(2026, 2, 2, 12, 0, 0);
  entry.source_session_id = "s1";
  entry.project = "proj \"quoted\"";
  entry.title = "Titel ü";
  entry.last_updated_at =
      base::OffsetDateTime::from_calendar(2026, 1, 31, 23, 59, 59, 123, 5 * 3600 + 30 * 60).value();
  entry.message_count = 12;
  entry.user_message_count = 5;
  entry.total_tokens = 1'234'567;
  entry.baseline_cursor.line_count = 40;
  entry.baseline_cursor.last_updated_at = utc(2026, 1, 1, 0, 0, 0);
  entry.baseline_cursor.last_message_digest = "abc";
  store.hidden_conversations["claude:lineage:s1"] = entry;
  store.pinned_conversations = {"codex:lineage:z", "claude:lineage:y"};
  store.preferences.auto_include_unit = AutoIncludeUnit::Months;
  store.preferences.tree_scale_percent = 80;
  store.preferences.auto_include_window_confirmed = true;
  return store;
}

TEST(StateStoreWrite, DefaultsHaveTheDocumentedLayout) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  ASSERT_TRUE(StateStore::defaults(path).save().ok());
  // Key order and the two-space indent are fixed, and every preference is written even at its
  // default.
  EXPECT_EQ(read_file(path), R"({
  "schema_version": 2,
  "placements": {},
  "hidden_conversations": {},
  "pinned_conversations": [],
  "preferences": {
    "show_conversation_status_on_hover": false,
    "show_project_column": true,
    "auto_include_value": 24,
    "auto_include_unit": "Hours",
    "tutorial_visible": true,
    "show_hover_popup_status_line": true,
    "show_hover_popup_age_height_line": true,
    "show_hover_popup_stats_line": true,
    "interactable_trees": true,
    "align_trees_with_bottom_of_window": true,
    "hide_trees_in_screen_capture": true,
    "visible_tree_count": 6,
    "claude_projects_poll_interval_seconds": 300,
    "tree_scale_percent": 100,
    "arrange_distance_percent": 65,
    "debug_click_target_overlay": false,
    "auto_include_window_confirmed": false
  }
})");
}

TEST(StateStoreWrite, SaveLoadSaveIsByteIdentical) {
  TempDir dir;
  // The folder "deep" does not exist yet; save creates it.
  const fs::path path = dir / "deep" / "state.json";
  const StateStore store = rich_store(path);
  ASSERT_TRUE(store.save().ok());
  const std::string first = read_file(path);
  // The +5:30 offset is written as 5, 30, 0 in the three slots after the nanoseconds, and 31 is
  // the day of the year.
  EXPECT_THAT(first, HasSubstr(R"("last_updated_at": [
        2026,
        31,
        23,
        59,
        59,
        123,
        5,
        30,
        0
      ])"));
  EXPECT_THAT(first, HasSubstr(R"("x": 1520.5)"));
  // Doubles are written in their shortest form, so 1e16 keeps its exponent form.
  EXPECT_THAT(first, HasSubstr(R"("y": 1e16)"));

  auto loaded = StateStore::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->placements, store.placements);
  EXPECT_EQ(loaded->hidden_conversations, store.hidden_conversations);
  // == compares instants only, while identical also requires the same offset, so this shows the
  // +5:30 offset survives the round trip.
  EXPECT_TRUE(loaded->hidden_conversations.at("claude:lineage:s1")
                  .last_updated_at.identical(
                      store.hidden_conversations.at("claude:lineage:s1").last_updated_at));
  EXPECT_EQ(loaded->pinned_conversations, store.pinned_conversations);
  EXPECT_EQ(loaded->preferences, store.preferences);
  ASSERT_TRUE(loaded->save().ok());
  // The second save must match the first byte for byte.
  EXPECT_EQ(read_file(path), first);
}

TEST(StateStoreWrite, CorrectionsReachTheFileAtTheNextSave) {
  TempDir dir;
  auto loaded =
      load_text(dir, R"({"schema_version": 1, "preferences": {"tree_scale_percent": 5}})");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(read_file(dir / "state.json"),
            R"({"schema_version": 1, "preferences": {"tree_scale_percent": 5}})");
  ASSERT_TRUE(loaded->save().ok());
  const std::string saved = read_file(dir / "state.json");
  EXPECT_THAT(saved, HasSubstr(R"("schema_version": 2)"));
  // 5 is clamped up to 25, and the presence of the preferences object marks the window as
  // confirmed.
  EXPECT_THAT(saved, HasSubstr(R"("tree_scale_percent": 25)"));
  EXPECT_THAT(saved, HasSubstr(R"("auto_include_window_confirmed": true)"));
}

TEST(StateStoreWrite, NonFinitePlacementIsRefusedAndTheFileKept) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    TempDir dir;
    const fs::path path = dir / "state.json";
    StateStore store = StateStore::defaults(path);
    store.placements["good"] = {1.0, 2.0};
    ASSERT_TRUE(store.save().ok());
    const std::string before = read_file(path);
    store.placements["bad"] = {bad, 0.0};
    // The bad value fails the save before anything is written, so the earlier file survives
    // unchanged; the error names the session.
    auto saved = store.save();
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(saved.error().chain(), HasSubstr("placement of session `bad`"));
    EXPECT_EQ(read_file(path), before);
  }
}

TEST(StateStoreWrite, ReplacesTheFileInsteadOfRewritingItInPlace) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  StateStore store = StateStore::defaults(path);
  ASSERT_TRUE(store.save().ok());
  const std::string before = read_file(path);
  // A second name for the old file: an in-place rewrite would change it too.
  fs::create_hard_link(path, dir / "old-copy.json");
  store.pinned_conversations.insert("k");
  ASSERT_TRUE(store.save().ok());
  // The hard link still holds the old bytes, so the save wrote a new file and moved it over the
  // path.
  EXPECT_EQ(read_file(dir / "old-copy.json"), before);
  EXPECT_THAT(read_file(path), HasSubstr("\"k\""));
  // Exactly two names remain, so no temporary file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(StateStoreWrite, FolderCreationFailureNamesTheFolder) {
  TempDir dir;
  write_file(dir / "blocker", "");
  // A regular file in the place of the folder makes creating it fail.
  StateStore store = StateStore::defaults(dir / "blocker" / "state.json");
  auto saved = store.save();
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error().chain(),
              HasSubstr("creating state directory " + (dir / "blocker").string()));
}

// ---------------------------------------------------------------------------
// Operations.

TEST(StateStoreOperations, SetPinnedWritesOnlyOnChange) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  StateStore store = StateStore::defaults(path);
  // Pinning a new key changes the store, so it saves.
  ASSERT_TRUE(store.set_pinned("k", true).ok());
  EXPECT_TRUE(fs::exists(path));
  fs::remove(path);
  // Pinning an already pinned key, or unpinning an absent one, changes nothing, so no file appears
  // after the removal.
  ASSERT_TRUE(store.set_pinned("k", true).ok());
  ASSERT_TRUE(store.set_pinned("absent", false).ok());
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(store.set_pinned("k", false).ok());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_THAT(store.pinned_conversations, IsEmpty());
}

TEST(StateStoreOperations, RemoveHiddenKeysAnswersWhetherSomethingWent) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  StateStore store = StateStore::defaults(path);
  domain::session::TrackedSession session;
  session.session_id = "s";
  // Stores an entry under "k"; the file is then removed so any later write shows.
  ASSERT_TRUE(store.hide_session("k", session).ok());
  fs::remove(path);
  // None of the given keys are hidden, so the answer is false and nothing is written.
  auto none = store.remove_hidden_keys({"other"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(path));
  // One matching key is enough to answer true and save.
  auto some = store.remove_hidden_keys({"other", "k"});
  ASSERT_TRUE(some.ok());
  EXPECT_TRUE(*some);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_THAT(store.hidden_conversations, IsEmpty());
}

TEST(StateStoreOperations, HideSessionCopiesTheSessionAndReplaces) {
  TempDir dir;
  StateStore store = StateStore::defaults(dir / "state.json");
  domain::session::TrackedSession session;
  session.session_id = "s1";
  session.project = "proj";
  session.title = "Title";
  session.last_updated_at = utc(2026, 2, 2, 10, 0, 0);
  session.message_count = 9;
  session.user_message_count = 4;
  session.total_tokens = 77;
  session.activity_cursor.tool_call_count = 3;
  // Taken before hiding, so hidden_at can be no earlier than this.
  const auto before = base::OffsetDateTime::now_utc();
  ASSERT_TRUE(store.hide_session("key", session).ok());
  session.title = "Renamed";
  // Hiding the same key again replaces the entry, which now carries the later title.
  ASSERT_TRUE(store.hide_session("key", session).ok());
  ASSERT_EQ(store.hidden_conversations.size(), 1u);
  const HiddenConversationEntry& e = store.hidden_conversations.at("key");
  EXPECT_EQ(e.source_session_id, "s1");
  EXPECT_EQ(e.project, "proj");
  EXPECT_EQ(e.title, "Renamed");
  EXPECT_EQ(e.last_updated_at, session.last_updated_at);
  EXPECT_EQ(e.message_count, 9u);
  EXPECT_EQ(e.user_message_count, 4u);
  EXPECT_EQ(e.total_tokens, 77u);
  // The session's activity cursor becomes the entry's baseline.
  EXPECT_EQ(e.baseline_cursor, session.activity_cursor);
  EXPECT_GE(e.hidden_at, before);
  // hidden_at is stamped in UTC at the moment of hiding.
  EXPECT_TRUE(e.hidden_at.is_utc());
}

TEST(StateStoreOperations, HideConversationBuildsTheEntryFromTheGroup) {
  TempDir dir;
  StateStore store = StateStore::defaults(dir / "state.json");
  domain::conversation::ConversationGroup group;
  group.key = "claude:lineage:r";
  group.representative_session_id = "r";
  group.project = "proj";
  group.title = "Group title";
  group.last_message_digest = "digest";
  group.latest_activity_at = utc(2026, 2, 1, 8, 0, 0);
  group.line_count = 1;
  group.event_count = 2;
  group.message_count = 3;
  group.user_message_count = 4;
  group.assistant_message_count = 5;
  group.tool_call_count = 6;
  group.edit_file_call_count = 7;
  group.blocked_count = 8;
  // Turns true once an entry exists under the group's key.
  EXPECT_FALSE(store.is_hidden_group(group));
  ASSERT_TRUE(store.hide_conversation(group).ok());
  EXPECT_TRUE(store.is_hidden_group(group));
  const HiddenConversationEntry& e = store.hidden_conversations.at(group.key);
  EXPECT_EQ(e.source_session_id, "r");
  EXPECT_EQ(e.title, "Group title");
  EXPECT_EQ(e.last_updated_at, group.latest_activity_at);
  EXPECT_EQ(e.message_count, 3u);
  EXPECT_EQ(e.user_message_count, 4u);
  // Tokens are not taken from the group; the entry's total stays 0.
  EXPECT_EQ(e.total_tokens, 0u);
  const auto& c = e.baseline_cursor;
  EXPECT_EQ(
      (std::vector<std::uint64_t>{c.line_count, c.event_count, c.message_count,
                                  c.user_message_count, c.assistant_message_count,
                                  c.tool_call_count, c.edit_file_call_count, c.blocked_count}),
      (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The cursor's time and digest come from the group's latest activity and last message digest.
  EXPECT_EQ(c.last_updated_at, group.latest_activity_at);
  EXPECT_EQ(c.last_message_digest, "digest");
}

TEST(StateStoreOperations, ClearAllAnswersEarlierCountsAndUnconfirms) {
  TempDir dir;
  const fs::path path = dir / "state.json";
  StateStore store = rich_store(path);
  // A later schema is set to show that clear_all resets it to 2.
  store.schema_version = 9;
  auto counts = store.clear_all();
  ASSERT_TRUE(counts.ok());
  // The counts are from before clearing. rich_store has two placements, two pins and one hidden
  // entry, and the pair is 2 and 1.
  EXPECT_EQ(*counts, (std::pair<std::size_t, std::size_t>{2, 1}));
  auto reloaded = StateStore::load(path);
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->schema_version, 2u);
  EXPECT_THAT(reloaded->placements, IsEmpty());
  EXPECT_THAT(reloaded->pinned_conversations, IsEmpty());
  // Preferences return to their defaults, so the window is unconfirmed again.
  EXPECT_FALSE(reloaded->preferences.auto_include_window_confirmed);
}

TEST(StateStoreOperations, ClearAllKeepsMemoryClearedWhenTheSaveFails) {
  TempDir dir;
  write_file(dir / "blocker", "");
  StateStore store = rich_store(dir / "blocker" / "state.json");
  // The save fails on the blocking file, but the clearing in memory is not undone, unlike the
  // orchard store's tree edits.
  auto counts = store.clear_all();
  ASSERT_FALSE(counts.ok());
  EXPECT_THAT(store.placements, IsEmpty());
  EXPECT_THAT(store.hidden_conversations, IsEmpty());
  EXPECT_EQ(store.preferences, AppPreferences{});
}

TEST(AutoIncludeUnit, SecondsPerUnit) {
  EXPECT_EQ(seconds_per_unit(AutoIncludeUnit::Minutes), 60u);
  EXPECT_EQ(seconds_per_unit(AutoIncludeUnit::Hours), 3600u);
  EXPECT_EQ(seconds_per_unit(AutoIncludeUnit::Days), 86400u);
  EXPECT_EQ(seconds_per_unit(AutoIncludeUnit::Weeks), 604800u);
  // A month counts as 30 days: 30 × 86400 = 2592000.
  EXPECT_EQ(seconds_per_unit(AutoIncludeUnit::Months), 2592000u);
}

}  // namespace
}  // namespace storage::state_store
