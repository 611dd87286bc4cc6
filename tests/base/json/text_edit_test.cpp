/*
 * Checks that a JSON text editor removes and appends children of parsed containers while every
 * byte it is not asked to change stays as it was. Each case parses a Document and builds a
 * TextEditor on the root. It records edits against Value handles from that same parse, then asks
 * text() for the result and compares it byte for byte and, through parsed(), by value. The second
 * test enumerates every container of several samples and every subset of its children to remove,
 * with and without an append, and mirrors each edit on an OwnedValue copy. The last two tests
 * check that no-op edits give the text back and that find_last_member picks the last of a repeated
 * key.
 */
#include "base/json/text_edit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace json = base::json;

namespace {

// Uses the last member with the key, which the repeated-key case relies on; value() on the lookup
// result means the key must exist in the test input.
json::Value member(json::Value object, std::string_view key) {
  return json::find_last_member(object, key).value().value;
}
// at(index) yields an optional-like result; value() requires the index to be in range.
json::Value element(json::Value array, std::size_t index) { return array.at(index).value(); }

// Copies the parsed root into an OwnedValue so the result outlives the local Document. On a parse
// failure it records a non-fatal failure naming the text and returns a default OwnedValue, so the
// comparison that follows fails instead of dereferencing an error.
json::OwnedValue parsed(std::string_view text) {
  json::Document document;
  auto root = document.parse(text);
  EXPECT_TRUE(root.ok()) << text;
  return root.ok() ? json::OwnedValue::from(*root) : json::OwnedValue();
}

// Each case names one layout rule: before is parsed, edit records edits against its root, and
// after is the exact text expected from text().
TEST(TextEditor, EditsOnlyTheSpansItIsAskedTo) {
  struct Case {
    const char* name;
    std::string before;
    std::function<void(json::TextEditor&, json::Value root)> edit;
    std::string after;
  };
  // A value nested three levels deep (object, array, object), used to show that an appended
  // multi-level value copies its neighbour's indentation on multi-line text and stays on one line
  // in one-line text.
  const json::OwnedValue group(json::OwnedValue::Object{
      {"hooks", json::OwnedValue(json::OwnedValue::Array{
                    json::OwnedValue(json::OwnedValue::Object{{"n", json::OwnedValue(1.5)}})})}});
  const std::vector<Case> cases = {
      {"a middle element, with its comma and its line", "[\n  1,\n  2,\n  3\n]\n",
       [](auto& editor, auto root) { editor.remove(root, 1); }, "[\n  1,\n  3\n]\n"},
      {"the first element of a line", "[1, 2, 3]",
       [](auto& editor, auto root) { editor.remove(root, 0); }, "[2, 3]"},
      {"the last element takes the comma before it", "[1, 2, 3]",
       [](auto& editor, auto root) { editor.remove(root, 2); }, "[1, 2]"},
      {"a run of members between kept ones",
       "{\n\t\"a\": 1,\n\t\"b\": 2,\n\t\"c\": 3,\n\t\"d\": 4\n}",
       [](auto& editor, auto root) {
         // Indexes name children as they were parsed, not as left after earlier removals: removing
         // 1 and then 2 drops "b" and "c", keeping "a" and "d".
         editor.remove(root, 1);
         editor.remove(root, 2);
       },
       "{\n\t\"a\": 1,\n\t\"d\": 4\n}"},
      {"every element leaves an empty array", "{\"a\": [\n    1,\n    2\n  ], \"b\": 1.50}",
       [](auto& editor, auto root) {
         // Both calls use original indexes 0 and 1, so every element goes, and the array collapses
         // to [] with none of its inner lines left.
         editor.remove(member(root, "a"), 0);
         editor.remove(member(root, "a"), 1);
       },
       "{\"a\": [], \"b\": 1.50}"},
      {"an element on the line of an inline array", "{\n  \"urls\": [\"a\", \"b\"]\n}",
       [](auto& editor, auto root) { editor.append(member(root, "urls"), json::OwnedValue("c")); },
       "{\n  \"urls\": [\"a\", \"b\", \"c\"]\n}"},
      {"a group indented with tabs like its neighbour",
       "{\n\t\"Stop\": [\n\t\t{\"matcher\": \"x\"}\n\t]\n}",
       [&](auto& editor, auto root) { editor.append(member(root, "Stop"), group); },
       "{\n\t\"Stop\": [\n\t\t{\"matcher\": \"x\"},\n\t\t{\n\t\t\t\"hooks\": [\n\t\t\t\t{\n"
       "\t\t\t\t\t\"n\": 1.5\n\t\t\t\t}\n\t\t\t]\n\t\t}\n\t]\n}"},
      {"a member of an empty object, four spaces, CRLF",
       "{\r\n    \"env\": {},\r\n    \"hooks\": {}\r\n}\r\n",
       [](auto& editor, auto root) {
         // The empty object gives no indentation of its own, so the new member goes one level
         // deeper than "hooks" (eight spaces), and every new line ends in CRLF like the rest of
         // the text.
         editor.append(member(root, "hooks"), "Stop", json::OwnedValue(json::OwnedValue::Array{}));
       },
       "{\r\n    \"env\": {},\r\n    \"hooks\": {\r\n        \"Stop\": []\r\n    }\r\n}\r\n"},
      {"one line stays one line, with its own spacing", R"({"a":[1],"b":{}})",
       [&](auto& editor, auto root) {
         // In one-line text the appended value is written without spaces or newlines, matching the
         // text's own spacing.
         editor.append(member(root, "a"), group);
         // The string is escaped as JSON requires (quote and newline), while é is written as raw
         // UTF-8.
         editor.append(root, "c", json::OwnedValue("\u00e9\"\n"));
       },
       R"({"a":[1,{"hooks":[{"n":1.5}]}],"b":{},"c":"é\"\n"})"},
      {"spaces around the colon are the text's", "{ \"a\" : 1 }",
       [](auto& editor, auto root) { editor.append(root, "b", json::OwnedValue(true)); },
       "{ \"a\" : 1, \"b\" : true }"},
      {"removed and appended in one array", "[\n  {\"x\": 1},\n  {\"y\": [1e3, \"\\u00e9\"]}\n]",
       [](auto& editor, auto root) {
         // Both original elements are removed and a value is appended, so only the new value
         // remains, on its own line at the old children's indentation.
         editor.remove(root, 0);
         editor.remove(root, 1);
         editor.append(root, json::OwnedValue(2.0));
       },
       "[\n  2.0\n]"},
      {"an edit inside a removed value goes with it", R"({"a": {"b": [1, 2]}, "c": 3})",
       [](auto& editor, auto root) {
         // This edit lies inside member 0 ("a"), which the next line removes whole, so it leaves
         // no trace in the output.
         editor.remove(member(member(root, "a"), "b"), 0);
         editor.remove(root, 0);
       },
       R"({"c": 3})"},
      {"the last of a repeated key", R"({"k": [1], "k": [2]})",
       [](auto& editor, auto root) { editor.append(member(root, "k"), json::OwnedValue(3.0)); },
       R"({"k": [1], "k": [2, 3.0]})"},
      {"white space around the root stays", "  \n{\"b\": 1}\n\n",
       [](auto& editor, auto root) { editor.append(root, "a", json::OwnedValue(nullptr)); },
       "  \n{\"b\": 1, \"a\": null}\n\n"},
      {"blanks inside an empty object on one line come before the new member", "{\"a\": { \t }}",
       [](auto& editor, auto root) {
         // The blanks inside the braces are kept and the new member follows them, with no line
         // break added.
         editor.append(member(root, "a"), "b", json::OwnedValue(1.0));
       },
       "{\"a\": { \t \"b\": 1.0}}"},
      {"the lines of an empty array stay above the new element",
       "{\r\n  \"a\": [\r\n\t\r\n  ]\r\n}",
       [](auto& editor, auto root) { editor.append(member(root, "a"), json::OwnedValue(1.0)); },
       "{\r\n  \"a\": [\r\n\t\r\n  \r\n    1.0\r\n  ]\r\n}"},
      {"every child removed: the blanks before the first child's line stay",
       "{\"a\": [ 1, 2 ], \"b\": {\r\n\r\n  \"c\": 1\r\n}, \"d\": [\n  \n\t\n    1\n  ]}",
       [](auto& editor, auto root) {
         editor.remove(member(root, "a"), 0);
         editor.remove(member(root, "a"), 1);
         editor.remove(member(root, "b"), 0);
         editor.remove(member(root, "d"), 0);
       },
       "{\"a\": [ ], \"b\": {\r\n}, \"d\": [\n  \n\t]}"},
      {"a lone child's blank lines are not repeated between appended values", "[\r\n\r\n  1\r\n]",
       [](auto& editor, auto root) {
         // The first child is preceded by a blank line; the appended values each take a plain CRLF
         // and the child's two-space indent, without copying that blank line.
         editor.append(root, json::OwnedValue(2.0));
         editor.append(root, json::OwnedValue(3.0));
       },
       "[\r\n\r\n  1,\r\n  2.0,\r\n  3.0\r\n]"},
      {"an empty root shows no layout: lines and two spaces", "{}",
       [](auto& editor, auto root) {
         // Neither the empty root nor its text shows any layout, so the editor falls back to
         // newlines and two-space steps, for the nested array too.
         editor.append(root, "a", json::OwnedValue(json::OwnedValue::Array{json::OwnedValue(1.0)}));
       },
       "{\n  \"a\": [\n    1.0\n  ]\n}"},
  };
  // Each case parses afresh, because its editor and the Values its edits name must all come from
  // one parse.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document document;
    auto root = document.parse(c.before);
    ASSERT_TRUE(root.ok()) << root.error().chain();
    json::TextEditor editor(*root);
    c.edit(editor, *root);
    // text() returns a result that can fail; its error chain is printed if it does.
    auto text = editor.text();
    ASSERT_TRUE(text.ok()) << text.error().chain();
    EXPECT_EQ(*text, c.after);
    // What the editor writes reads back as the value the edits describe.
    EXPECT_EQ(parsed(*text), parsed(c.after));
  }
}

// Every container of every sample, every set of its children removed and a
// value appended: the text reads back as the value with the same edits.
TEST(TextEditor, AnyRemovalReadsBackAsTheEditedValue) {
  // The samples mix pretty and one-line layout, CRLF, spaces before commas and colons, a repeated
  // key, empty containers, escapes and a non-BMP character.
  const std::vector<std::string> samples = {
      "{\n  \"a\": [1, 2, 3],\n  \"b\": {\"x\": null, \"y\": [], \"z\": {}},\n  \"c\": \"s\"\n}\n",
      "{\"a\":[1,[2,3],{\"k\":4}],\"b\":{\"x\":1.50,\"y\":-0}}",
      "\r\n{\r\n\t\"a\" : [\r\n\t\t1 ,\r\n\t\t2\r\n\t] ,\r\n\t\"a\" : { }\r\n}",
      "[ [ ], [ 1e3 ], { \"\\u00e9\": \"\\\"\" }, \"😀\" ]",
  };
  // Containers in document order, each with the child indexes leading to it.
  struct Found {
    json::Value value;
    std::vector<std::size_t> path;
  };
  // Performs a depth-first, pre-order walk that records each array or object with its index path
  // from the root and skips scalars. The generic lambda receives itself as self so it can recurse.
  // Because path is passed by value, each push_back is undone by the pop_back after the recursive
  // call.
  const auto containers = [](json::Value root) {
    std::vector<Found> found;
    const auto walk = [&](const auto& self, json::Value value, std::vector<std::size_t> path) {
      if (!value.is_array() && !value.is_object()) return;
      found.push_back({value, path});
      std::size_t index = 0;
      if (value.is_array()) {
        for (json::Value element : value.elements()) {
          path.push_back(index++);
          self(self, element, path);
          path.pop_back();
        }
      } else {
        for (const json::Member& m : value.members()) {
          path.push_back(index++);
          self(self, m.value(), path);
          path.pop_back();
        }
      }
    };
    walk(walk, root, {});
    return found;
  };
  // Follows the same index path through the OwnedValue copy, taking the second (value) of an
  // object pair. Members are therefore addressed by position, not by key, so repeated keys stay
  // distinct.
  const auto at_path = [](json::OwnedValue& value, const std::vector<std::size_t>& path) {
    json::OwnedValue* at = &value;
    for (const std::size_t index : path) {
      at = at->as_array() ? &(*at->as_array())[index] : &(*at->as_object())[index].second;
    }
    return at;
  };
  for (const std::string& sample : samples) {
    json::Document document;
    auto root = document.parse(sample);
    ASSERT_TRUE(root.ok()) << sample;
    for (const Found& container : containers(*root)) {
      const std::size_t size = container.value.size();
      // removed is a bitmask over the children: bit i set means child i goes. Running it from 0 to
      // (1u << size) enumerates every subset, for example 8 masks for 3 children.
      for (unsigned removed = 0; removed < (1u << size); ++removed) {
        for (const bool append : {false, true}) {
          SCOPED_TRACE(testing::Message() << sample << " at depth " << container.path.size()
                                          << " removing " << removed << " append " << append);
          json::TextEditor editor(*root);
          // expected is parsed anew on each pass so that edits from earlier masks do not pile up.
          json::OwnedValue expected = parsed(sample);
          json::OwnedValue* target = at_path(expected, container.path);
          // Erases from the highest index down so that each vector erase leaves the lower indexes
          // still naming the same children; mask 0b101 on 3 children erases index 2, then 0. The
          // editor is given the same original indexes.
          for (std::size_t index = size; index-- > 0;) {
            if ((removed & (1u << index)) == 0) continue;
            editor.remove(container.value, index);
            if (auto* array = target->as_array()) {
              array->erase(array->begin() + static_cast<std::ptrdiff_t>(index));
            } else {
              target->as_object()->erase(target->as_object()->begin() +
                                         static_cast<std::ptrdiff_t>(index));
            }
          }
          // Arrays get a string element and objects a member "new" holding an empty array.
          // push_back and emplace_back mirror the append at the end of the container.
          if (append && container.value.is_array()) {
            editor.append(container.value, json::OwnedValue("new"));
            target->as_array()->push_back(json::OwnedValue("new"));
          } else if (append) {
            editor.append(container.value, "new", json::OwnedValue(json::OwnedValue::Array{}));
            target->as_object()->emplace_back("new", json::OwnedValue(json::OwnedValue::Array{}));
          }
          auto text = editor.text();
          ASSERT_TRUE(text.ok());
          EXPECT_EQ(parsed(*text), expected) << *text;
          // With no edits at all, the output must equal the sample byte for byte.
          if (removed == 0 && !append) {
            EXPECT_EQ(*text, sample);
          }
        }
      }
    }
  }
}

TEST(TextEditor, WithoutEditsGivesBackTheText) {
  // A tab before the root, spaces around a colon and a comma, CRLF, trailing spaces and a
  // surrogate-pair escape must all come back unchanged.
  const std::string text = "\t{ \"a\" :[1.50 ,-0,\"\\ud83d\\ude00\"],\r\n\"a\":{}}  ";
  json::Document document;
  auto root = document.parse(text);
  ASSERT_TRUE(root.ok());
  json::TextEditor editor(*root);
  // Removing out of range, or from a scalar, does nothing.
  editor.remove(member(*root, "a"), 0);
  // Here find resolves to the array, whose element 0 is the scalar 1.50, so removing from it is
  // asked of a scalar.
  editor.remove(element(*root->find("a"), 0), 0);
  EXPECT_EQ(editor.text().value(), text);
}

TEST(TextEditor, FindsTheLastOfARepeatedKey) {
  json::Document document;
  auto root = document.parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(root.ok());
  // The result holds both the member's index among all members, duplicates included, and its
  // value; "a" at index 2 is the second "a".
  const auto found = json::find_last_member(*root, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index, 2u);
  EXPECT_EQ(found->value.as_u64(), 3u);
  EXPECT_FALSE(json::find_last_member(*root, "c"));
  // Looking up a key in a non-object value (the number 1) yields an empty result rather than
  // failing.
  EXPECT_FALSE(json::find_last_member(element(*document.parse("[1]"), 0), "a"));
}

}  // namespace
