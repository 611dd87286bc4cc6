/*
 * Tests how the conversation state store's records are written to JSON and read back. A write pass
 * is checked against golden files, and fixed texts pin the exact output for empty and absent
 * values. Hand-edited tree texts check that reading accepts a record as a keyed object or as an
 * ordered array, skips unknown keys, and tolerates optional values that are missing or null. Each
 * rejected text must give an exact error message that ends with its line and column. The helpers
 * reshape one stamped sample tree into the variants that the cases need.
 */
#include "tracking/claude/store_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "domain/run_state.hpp"
#include "store_samples.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/store.hpp"

namespace {

using namespace store_samples;
namespace fs = std::filesystem;
namespace json = base::json;

// Compares a written file with its golden copy; a mismatch leaves the
// written text in the test output folder for review.
void expect_golden(const fs::path& written, const std::string& golden_name) {
  // A missing golden leaves the expected text empty, so the first run of a new golden fails and
  // writes its text for review.
  const std::string actual = test_support::read_file(written);
  const fs::path golden = golden_dir() / golden_name;
  std::string expected;
  if (fs::exists(golden)) expected = test_support::read_file(golden);
  if (actual != expected) {
    // The review copy is prefixed with "store-" so it sits apart from other output in the shared
    // folder.
    const fs::path review = test_support::output_dir() / ("store-" + golden_name);
    test_support::write_file(review, actual);
    ADD_FAILURE() << written << " differs from " << golden << "; written text left in " << review;
  }
}

TEST(StoreFiles, AWritePassWritesEachKindOfFileByteForByte) {
  test_support::TempDir temp;
  const ClaudeConversationStateStore store(temp / "state");
  const base::OffsetDateTime now = at(2025, 1, 3, 0, 0, 0);
  const ConversationTrees trees = {
      {"root-1", sample_tree()},
      {"b:2", small_tree("b:2", at(2025, 1, 1, 0, 0, 0), {"/p/proj/b.jsonl"})},
  };
  const ConversationTrees removed = {{"gone", small_tree("gone", at(2024, 12, 31, 23, 0, 0))}};
  // Only "root-1" is named as written, yet both trees appear in the recents index and the path
  // map, and "gone" gets a tombstone from its removed tree.
  auto report = store.sync_conversation_trees(trees, {"root-1"}, removed, now);
  ASSERT_TRUE(report.ok()) << report.error().chain();
  EXPECT_TRUE(report->complete());

  expect_golden(store.conversation_path("root-1"), "tree.json");
  expect_golden(store.tombstone_path("gone"), "tombstone.json");
  expect_golden(store.recents_index_path(), "recents.json");
  expect_golden(store.transcript_path_map_path(), "transcript-path-map.json");

  // And each reads back as what was written.
  PersistedClaudeConversationTree stamped = sample_tree();
  // Writing stamps persisted_at with the pass time, so the expected tree must carry the same stamp
  // to compare equal.
  stamped.persisted_at = now;
  auto tree = read_json_if_exists(store.conversation_path("root-1"));
  ASSERT_TRUE(tree.ok()) << tree.error().chain();
  ASSERT_TRUE(*tree);
  EXPECT_EQ(**tree, stamped);
  // Identity is checked beside equality because the sample's last update carries a +02:00 offset,
  // and that offset has to survive the round trip.
  EXPECT_TRUE((*tree)->last_updated_at.identical(stamped.last_updated_at));

  auto tombstone = parse_record<PersistedClaudeConversationTombstone>(
      test_support::read_file(store.tombstone_path("gone")));
  ASSERT_TRUE(tombstone.ok()) << tombstone.error().chain();
  EXPECT_EQ(*tombstone, PersistedClaudeConversationTombstone::from_tree(removed.at("gone"), now));

  auto index = parse_record<PersistedClaudeRecentsIndex>(
      test_support::read_file(store.recents_index_path()));
  ASSERT_TRUE(index.ok()) << index.error().chain();
  EXPECT_EQ(index->updated_at, now);
  ASSERT_EQ(index->conversations.size(), 2u);
  // root-1 was last updated at 03:00 UTC on Jan 2 (05:00 at +02:00), later than b:2 on Jan 1, and
  // it is the first row.
  EXPECT_EQ(index->conversations[0], PersistedClaudeRecentConversation::from_tree(sample_tree()));

  auto map = store.load_transcript_path_map();
  ASSERT_TRUE(map.ok()) << map.error().chain();
  ASSERT_TRUE(*map);
  // Every transcript path of each live tree maps to its root, and the removed tree "gone" has no
  // entries.
  EXPECT_EQ((*map)->roots_by_transcript_path,
            (std::map<std::string, std::string>{
                {"/p/-home-me-app/root-1.jsonl", "root-1"},
                {"/p/-home-me-app/root-1/subagents/agent-a1.jsonl", "root-1"},
                {"/p/proj/b.jsonl", "b:2"},
            }));
}

TEST(StoreFiles, EmptyIndexesAndAbsentValuesHaveTheirFixedForms) {
  PersistedClaudeRecentsIndex index;
  index.updated_at = at(2025, 1, 2, 3, 4, 5, 6);
  auto text = to_pretty_json(index);
  ASSERT_TRUE(text.ok());
  // A time is written as nine numbers; at(2025,1,2,3,4,5,6) with zero offset becomes
  // 2025,2,3,4,5,6,0,0,0. An empty list is still written as [].
  EXPECT_EQ(*text,
            "{\n  \"schema_version\": 5,\n  \"updated_at\": [\n    2025,\n    2,\n    3,\n    4,\n"
            "    5,\n    6,\n    0,\n    0,\n    0\n  ],\n  \"conversations\": []\n}");

  PersistedClaudeTranscriptPathMap map;
  auto map_text = to_pretty_json(map);
  ASSERT_TRUE(map_text.ok());
  EXPECT_TRUE(map_text->ends_with("\"roots_by_transcript_path\": {}\n}")) << *map_text;

  // A node without a checkpoint writes the key with null, and reads back
  // the same with the key left out.
  PersistedClaudeConversationNode node = sample_tree().nodes[1];
  // nodes[1] is the subagent node, which has neither cwd nor a transcript checkpoint, so both keys
  // are written as null.
  auto node_text = json::to_string(node);
  ASSERT_TRUE(node_text.ok());
  EXPECT_NE(node_text->find("\"transcript_parse_checkpoint\": null"), std::string::npos);
  EXPECT_NE(node_text->find("\"cwd\": null"), std::string::npos);
  std::string without = *node_text;
  // erase with one argument cuts through to the end, so this only works while the checkpoint is
  // the node's last key; the closing brace is then put back.
  without.erase(without.find(",\n  \"transcript_parse_checkpoint\": null"));
  without += "\n}";
  auto read = parse_record<PersistedClaudeConversationNode>(without);
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(*read, node);
}

TEST(StoreFiles, APathThatIsNotUtf8CannotBeSerialized) {
  PersistedClaudeConversationTree tree = sample_tree();
  // The added path holds a byte that is not valid UTF-8, so serializing the whole tree fails with
  // that message instead of writing lossy text.
  tree.transcript_paths.push_back(fs::path("/p/bad-\xff.jsonl"));
  auto text = to_pretty_json(tree);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().chain(), "path contains invalid UTF-8 characters");
}

// ---------------------------------------------------------------------------
// Reading.

std::string tree_text() {
  // The same stamp as in the write test, so both tests work from the same tree text.
  PersistedClaudeConversationTree tree = sample_tree();
  tree.persisted_at = at(2025, 1, 3, 0, 0, 0);
  return *to_pretty_json(tree);
}

std::string compact(const std::string& pretty) {
  json::Document document;
  auto root = document.parse(pretty);
  json::Writer writer(json::Style::Compact);
  writer.write(*root);
  return *std::move(writer).finish();
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A missing pattern fails the test and leaves the text unchanged, so a case whose edit did not
  // apply can't pass by accident.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The tree as an array of its 26 values, in field order.
std::string tree_array_text(const std::string& object_text) {
  // Keys are dropped and values are kept in member order, which is the field order that the array
  // shape is read by.
  json::Document document;
  auto root = document.parse(object_text);
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  for (json::Member member : root->members()) writer.write(member.value());
  writer.end_array();
  return *std::move(writer).finish();
}

std::string drop_last_element(const std::string& array_text) {
  json::Document document;
  auto root = document.parse(array_text);
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  std::size_t index = 0;
  for (json::Value element : root->elements()) {
    // The counter is bumped before the check, so only the final element is skipped.
    if (++index < root->size()) writer.write(element);
  }
  writer.end_array();
  return *std::move(writer).finish();
}

std::size_t line_count(const std::string& text) {
  // Pretty output has no trailing newline, so newlines plus one is the number of the last line.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

struct ErrorCase {
  std::string name;
  std::string text;
  std::string message;  // the whole message, line and column included
};

TEST(StoreReading, TreesFollowTheRecordRuleWithItsExactTexts) {
  const std::string text = tree_text();
  // Columns in the flat cases are counted from flat.find(key) and point at the last character of
  // the token at fault.
  const std::string flat = compact(text);
  const std::string array = tree_array_text(text);
  const std::string last_line = std::to_string(line_count(text));
  // Cut in the middle, just after a key, where a value was to come.
  const std::size_t cut = text.find(':', text.size() / 2) + 1;

  // For "missing nodes", the decoy key "nodes_" is added one line before persisted_at, and the
  // real key is renamed to "other" at its offset in the unedited text; this relies on nodes coming
  // before persisted_at. The error then lands on the closing brace, one line past the original
  // count, column 1. For "title twice", the 12 inserted characters plus the repeated key's 7 put
  // the error at the key's closing quote, at column find+19.
  const std::vector<ErrorCase> cases = {
      {"missing nodes",
       replace_once(text, "  \"persisted_at\"", "  \"nodes_\": 1,\n  \"persisted_at\"")
           .replace(text.find("\"nodes\""), 7, "\"other\""),
       "missing field `nodes` at line " + std::to_string(line_count(text) + 1) + " column 1"},
      {"title twice", replace_once(flat, "\"title\":", "\"title\":\"x\",\"title\":"),
       "duplicate field `title` at line 1 column " + std::to_string(flat.find("\"title\":") + 19)},
      {"a string", "\"tree\"",
       "invalid type: string \"tree\", expected struct PersistedClaudeConversationTree at line 1 "
       "column 6"},
      {"a number", "  17",
       "invalid type: integer `17`, expected struct PersistedClaudeConversationTree at line 1 "
       "column 4"},
      {"25 values", drop_last_element(array),
       "invalid length 25, expected struct PersistedClaudeConversationTree with 26 elements at "
       "line 1 column " +
           std::to_string(drop_last_element(array).size())},
      {"negative schema", replace_once(flat, "\"schema_version\":5", "\"schema_version\":-1"),
       "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {"schema too large",
       replace_once(flat, "\"schema_version\":5", "\"schema_version\":4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {"fractional count", replace_once(flat, "\"total_tokens\":1234", "\"total_tokens\":1.5"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column " +
           std::to_string(flat.find("\"total_tokens\":") + 18)},
      {"negative count", replace_once(flat, "\"total_tokens\":1234", "\"total_tokens\":-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column " +
           std::to_string(flat.find("\"total_tokens\":") + 17)},
      {"null title", replace_once(flat, "\"title\":\"Fix the build\"", "\"title\":null"),
       "invalid type: null, expected a string at line 1 column " +
           std::to_string(flat.find("\"title\":") + 12)},
      {"unknown run state",
       replace_once(flat, "\"run_state\":\"Running\"", "\"run_state\":\"Busy\""),
       "unknown variant `Busy`, expected one of `Running`, `NeedingUser`, `Interrupted`, "
       "`Waiting` at line 1 column " +
           std::to_string(flat.find("\"run_state\":") + 18)},
      {"not JSON", text.substr(0, cut),
       "EOF while parsing a value at line " + std::to_string(line_count(text.substr(0, cut))) +
           " column " + std::to_string(cut - text.substr(0, cut).rfind('\n') - 1)},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
  };
  // Worked columns: "-1" as schema_version ends at column 20, after "{" (1), the key (16) and ":"
  // (1); 4294967296 is one past the u32 maximum and ends at 28. "1.5" for total_tokens ends 15+3
  // characters past the key's offset. For the cut text, the column is the count of characters
  // after its last newline, and an empty text gives column 0.
  for (const ErrorCase& c : cases) {
    auto read = parse_record<PersistedClaudeConversationTree>(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error().chain(), c.message) << c.name;
  }
  (void)last_line;
}

TEST(StoreReading, EveryErrorNamesItsLineAndColumn) {
  const std::string text = tree_text();
  const std::vector<std::pair<std::string, std::string>> mutations = {
      {"\"kind\": \"Subagent\"", "\"kind\": \"Agent\""},
      {"\"line_count\": 12", "\"line_count\": true"},
      {"\"byte_offset\": 4096", "\"byte_offset\": \"4096\""},
      {"\"label\": \"Tool\"", "\"label\": 5"},
      {"\"warnings\": [", "\"warnings\": {\"x\": 1}, \"ignored\": ["},
      {"\"reducer_state\": {", "\"reducer_state\": 3, \"skipped\": {"},
      {"\"transcript_parse_checkpoint\": {", "\"transcript_parse_checkpoint\": [1], \"y\": {"},
      {"\"created_at\": [\n    2025,", "\"created_at\": [\n    2025,\n    400,"},
      {"\"cwd\": \"/home/me/app\"", "\"cwd\": 1"},
      {"\"nodes\": [", "\"nodes\": [3, "},
  };
  // Only the tail is pinned: any message is accepted if it ends with a line of 1 or more and a
  // column.
  const std::regex placed(".* at line [1-9][0-9]* column [0-9]+$");
  // Most edits move the original value under an unknown key, so the text stays valid JSON and the
  // single fault is the wrong type or extra element.
  for (const auto& [from, to] : mutations) {
    auto read = parse_record<PersistedClaudeConversationTree>(replace_once(text, from, to));
    ASSERT_FALSE(read.ok()) << to;
    EXPECT_TRUE(std::regex_match(read.error().chain(), placed)) << read.error().chain();
  }
}

TEST(StoreReading, TreesAcceptEitherShapeAndTolerateWhatTheyMayLack) {
  const std::string text = tree_text();
  const auto expected = parse_record<PersistedClaudeConversationTree>(text);
  ASSERT_TRUE(expected.ok()) << expected.error().chain();

  // Keys in another order, an unknown key, any schema version.
  const std::string array = tree_array_text(text);
  // The array form must read to the same tree as the keyed form.
  auto from_array = parse_record<PersistedClaudeConversationTree>(array);
  ASSERT_TRUE(from_array.ok()) << from_array.error().chain();
  EXPECT_EQ(*from_array, *expected);

  // An unknown nested key is skipped, and version 7 is kept as read, not refused or rewritten.
  auto extra = parse_record<PersistedClaudeConversationTree>(
      replace_once(text, "{\n  \"schema_version\": 5,",
                   "{\n  \"future\": {\"a\": [1, {\"b\": null}]},\n  \"schema_version\": 7,"));
  ASSERT_TRUE(extra.ok()) << extra.error().chain();
  EXPECT_EQ(extra->schema_version, 7u);
  PersistedClaudeConversationTree seven = *expected;
  seven.schema_version = 7;
  EXPECT_EQ(*extra, seven);

  // cwd and current_context_tokens may be missing, or null in the array.
  auto lacking = parse_record<PersistedClaudeConversationTree>(
      replace_once(replace_once(text, "  \"cwd\": \"/home/me/app\",\n", ""),
                   "  \"current_context_tokens\": null,\n", ""));
  ASSERT_TRUE(lacking.ok()) << lacking.error().chain();
  EXPECT_EQ(lacking->cwd, std::nullopt);
  EXPECT_EQ(lacking->current_context_tokens, std::nullopt);

  json::Document document;
  auto root = document.parse(array);
  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  std::size_t index = 0;
  for (json::Value element : root->elements()) {
    // Positions 6 and 10 hold cwd and current_context_tokens, as the checks after the parse show,
    // so nulls there stand for absent values.
    if (index == 6 || index == 10) {
      writer.null();
    } else {
      writer.write(element);
    }
    ++index;
  }
  writer.end_array();
  auto nulls = parse_record<PersistedClaudeConversationTree>(*std::move(writer).finish());
  ASSERT_TRUE(nulls.ok()) << nulls.error().chain();
  EXPECT_EQ(nulls->cwd, std::nullopt);
  EXPECT_EQ(nulls->current_context_tokens, std::nullopt);

  // 27 values are too many.
  std::string longer = array;
  // ",1" goes in before the closing bracket, and the reader stops after 26 values; the column,
  // size-1, is that of the added 1.
  longer.insert(longer.size() - 1, ",1");
  auto too_long = parse_record<PersistedClaudeConversationTree>(longer);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().chain(),
            "trailing characters at line 1 column " + std::to_string(longer.size() - 1));
}

TEST(StoreReading, ANullTranscriptCheckpointIsNone) {
  const std::string text = tree_text();
  // The root node's checkpoint object, the first one in the text, moves under the unknown key
  // "was". The subagent's checkpoint is already null, so both nodes end up without one.
  auto read = parse_record<PersistedClaudeConversationTree>(
      replace_once(text, "\"transcript_parse_checkpoint\": {",
                   "\"transcript_parse_checkpoint\": null, \"was\": {"));
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(read->nodes[0].transcript_parse_checkpoint, std::nullopt);
  EXPECT_EQ(read->nodes[1].transcript_parse_checkpoint, std::nullopt);

  // The checkpoint's own time may be missing.
  auto no_time = parse_record<PersistedClaudeTranscriptParseCheckpoint>(
      "{\"line_count\":1,\"byte_offset\":2,\"source_file_size\":3,\"ended_with_newline\":false,"
      "\"warnings\":[],\"recent_event_log\":[],\"reducer_state\":{}}");
  ASSERT_TRUE(no_time.ok()) << no_time.error().chain();
  EXPECT_EQ(no_time->source_modified_at, std::nullopt);
  EXPECT_EQ(no_time->byte_offset, 2u);
}

TEST(StoreReading, RecentRowsAreAllRequiredAndOneBadRowSpoilsTheIndex) {
  const PersistedClaudeRecentConversation row =
      PersistedClaudeRecentConversation::from_tree(sample_tree());
  const std::string row_text = *json::to_string(row, json::Style::Compact);
  auto back = parse_record<PersistedClaudeRecentConversation>(row_text);
  ASSERT_TRUE(back.ok()) << back.error().chain();
  EXPECT_EQ(*back, row);

  // Removing the last field leaves a row that fails at its closing brace, whose column equals the
  // row's length.
  const std::string lacking = replace_once(
      row_text, ",\"last_received_message_excerpt\":\"" + row.last_received_message_excerpt + "\"",
      "");
  auto missing = parse_record<PersistedClaudeRecentConversation>(lacking);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(),
            "missing field `last_received_message_excerpt` at line 1 column " +
                std::to_string(lacking.size()));

  // The bad row's closing brace is two characters before the end, which are "]}", so one bad row
  // fails the whole index with the row's own error.
  const std::string index_text =
      "{\"schema_version\":5,\"updated_at\":[2025,1,0,0,0,0,0,0,0],"
      "\"conversations\":[" +
      row_text + "," + lacking + "]}";
  auto index = parse_record<PersistedClaudeRecentsIndex>(index_text);
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().chain(),
            "missing field `last_received_message_excerpt` at line 1 column " +
                std::to_string(index_text.size() - 2));

  auto as_string = parse_record<PersistedClaudeRecentConversation>("[\"a\"]");
  ASSERT_FALSE(as_string.ok());
  EXPECT_EQ(as_string.error().chain(),
            "invalid length 1, expected struct PersistedClaudeRecentConversation with 12 elements "
            "at line 1 column 5");
  auto wrong = parse_record<PersistedClaudeRecentConversation>("true");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().chain(),
            "invalid type: boolean `true`, expected struct PersistedClaudeRecentConversation at "
            "line 1 column 4");
}

TEST(StoreReading, RunStateMachinesMayLackEitherValueInBothShapes) {
  using domain::run_state::RunStateMachine;
  // Either value may be missing or null in both shapes, and unknown keys are skipped.
  const std::vector<std::pair<std::string, RunStateMachine>> accepted = {
      {"{}", {}},
      {"[]", {}},
      {"{\"state\": null}", {}},
      {"[null, null]", {}},
      {"[\"Running\"]", {ConversationRunState::Running, std::nullopt}},
      {"{\"last_event_at\": [2025, 2, 3, 4, 5, 6, 0, 0, 0], \"other\": 1}",
       {std::nullopt, at(2025, 1, 2, 3, 4, 5, 6)}},
  };
  for (const auto& [text, machine] : accepted) {
    auto read = json::parse<RunStateMachine>(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().chain();
    EXPECT_EQ(*read, machine) << text;
  }
  // A bare string fails at its closing quote, column 9. The repeated "state" fails at the second
  // key's closing quote, column 28. A third array value is trailing, at column 19.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"\"Running\"",
       "invalid type: string \"Running\", expected struct RunStateMachine at line 1 column 9"},
      {"{\"state\": \"Running\", \"state\": null}", "duplicate field `state` at line 1 column 28"},
      {"[\"Running\", null, 1]", "trailing characters at line 1 column 19"},
  };
  for (const auto& [text, message] : refused) {
    auto read = json::parse<RunStateMachine>(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().chain(), message);
  }
}

}  // namespace
