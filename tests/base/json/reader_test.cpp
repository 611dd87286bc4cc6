/*
 * Tests the JSON reader. A Document parses text into Values that borrow from it: unescaped strings
 * point straight into the input, decoded strings live in the document's own buffers, and both stay
 * valid across a move. On failure the parse returns an error carrying a line and column, and the
 * document's root becomes null. Keep trees passed through ParseOptions build only the listed
 * members, yet still check and depth-count everything they skip. OwnedValue copies a parsed tree
 * so it no longer depends on any Document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"

namespace json = base::json;

namespace {

// One bad input and the exact message it must produce, including the trailing position.
struct SyntaxCase {
  std::string text;
  std::string message;
};

class SyntaxErrors : public testing::TestWithParam<SyntaxCase> {};

// Besides the message, a failed parse must leave the root null, so no earlier or partial tree is
// left behind.
TEST_P(SyntaxErrors, NameTheFaultWithLineAndColumn) {
  json::Document doc;
  auto root = doc.parse(GetParam().text);
  ASSERT_FALSE(root.ok()) << GetParam().text;
  EXPECT_EQ(root.error().message(), GetParam().message) << GetParam().text;
  EXPECT_TRUE(doc.root().is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[,1]", "expected value at line 1 column 2"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"[1,\n  tru]", "expected ident at line 2 column 6"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.a", "invalid number at line 1 column 3"},
        SyntaxCase{"1e+", "invalid number at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"\"tab\there\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 5"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"ok\\n\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"{\"a\":1}x", "trailing characters at line 1 column 8"},
        SyntaxCase{"{}\n\n  {}", "trailing characters at line 3 column 3"},
        SyntaxCase{"\n\n  @", "expected value at line 3 column 3"},
        SyntaxCase{"{\"skipped\": [1, {\"deep\": [tru]}]}", "expected ident at line 1 column 30"},
        SyntaxCase{"\xef\xbb\xbf{}", "expected value at line 1 column 1"}));

// The same faults inside a member the reader left out, where the parser
// checks without building.
TEST_P(SyntaxErrors, AreTheSameInValuesLeftOut) {
  // An object filter with an empty member list, so nothing inside the top object is built and the
  // wrapped member is only checked.
  static constexpr json::Keep kNothing{true, {}};
  // Wrapping moves every column, so the check compares against an unfiltered parse of the same
  // text rather than against the table's messages.
  const std::string wrapped = "{\"a\":1,\"left out\":" + GetParam().text + "}";
  json::Document full;
  json::Document kept;
  json::ParseOptions options;
  options.keep = &kNothing;
  auto expected = full.parse(wrapped);
  auto got = kept.parse(wrapped, options);
  // Both parses must agree even when the wrapped text happens to be valid.
  ASSERT_EQ(got.ok(), expected.ok()) << wrapped;
  if (!got.ok()) {
    EXPECT_EQ(got.error().message(), expected.error().message()) << wrapped;
  }
}

// Builds a Keep tree: the root keeps "keep", "list" and "whole"; each element of "list" goes
// through kNamed, which keeps only "name"; members listed with no Keep of their own are built
// whole.
TEST(Reader, OnlyTheMembersAReaderNeedsAreBuilt) {
  static constexpr json::KeptMember kNameOnly[] = {{"name"}};
  static constexpr json::Keep kNamed{true, kNameOnly};
  static constexpr json::Keep kListOfNamed{false, {}, &kNamed};
  static constexpr json::KeptMember kMembers[] = {{"keep"}, {"list", &kListOfNamed}, {"whole"}};
  static constexpr json::Keep kKeep{true, kMembers, nullptr};
  const std::string text =
      R"({"skip":"a\nb\u00e9","k\u0065ep":"x\ty","list":[{"name":"n","big":[1,{"x":"\""}]},)"
      R"( 7, {"other":true}],"whole":{"any":[null]},"keep":2})";
  json::ParseOptions options;
  options.keep = &kKeep;
  json::Document full;
  json::Document kept;
  const json::Value all = *full.parse(text);
  auto parsed = kept.parse(text, options);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const json::Value root = *parsed;
  // Repeats of a listed key stay, in order; "skip" is gone with its escapes.
  ASSERT_EQ(root.size(), 4u);
  EXPECT_EQ(all.size(), 5u);
  std::vector<std::string_view> keys;
  for (json::Member member : root.members()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"keep", "list", "whole", "keep"}));
  // find returns the first match, which is the escaped key with value "x\ty".
  EXPECT_EQ(root.find("keep")->as_string(), "x\ty");
  // Elements stay; of each object element only "name" is built.
  const json::Value list = *root.find("list");
  ASSERT_EQ(list.size(), 3u);
  // Element 0 had "name" and "big"; only "name" is left.
  EXPECT_EQ(list.at(0)->size(), 1u);
  EXPECT_EQ(list.at(0)->find("name")->as_string(), "n");
  // Elements that are not objects pass through unchanged.
  EXPECT_EQ(list.at(1)->as_u64(), 7u);
  // An object element with no listed member stays, but empty.
  EXPECT_EQ(list.at(2)->size(), 0u);
  // Kept values stand where they stood and keep all of their own.
  EXPECT_EQ(root.find("whole")->source(), all.find("whole")->source());
  EXPECT_EQ(root.find("whole")->position(), all.find("whole")->position());
  EXPECT_EQ(root.find("whole")->find("any")->size(), 1u);
  // A value left out still counts towards the nesting limit.
  const std::string deep =
      "{\"skip\":" + std::string(127, '[') + std::string(127, ']') + ",\"keep\":1}";
  auto too_deep = kept.parse(deep, options);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message(), full.parse(deep).error().message());
}

// 70 listed keys, with checks on both sides of index 64 and at the last. The text gives them in
// reverse order after one unlisted key, "other", which must be dropped.
TEST(Reader, ManyListedMembersAreAllFound) {
  std::vector<std::string> keys;
  for (int i = 0; i < 70; ++i) keys.push_back("key" + std::to_string(i));
  std::vector<json::KeptMember> listed;
  for (const std::string& key : keys) listed.push_back({key});
  const json::Keep keep{true, listed};
  std::string text = "{\"other\":0";
  for (int i = 69; i >= 0; --i) text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  json::ParseOptions options;
  options.keep = &keep;
  json::Document doc;
  auto root = doc.parse(text, options);
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root->size(), 70u);
  EXPECT_FALSE(root->find("other"));
  for (int i : {0, 63, 64, 69}) {
    EXPECT_EQ(root->find("key" + std::to_string(i))->as_u64(), static_cast<std::uint64_t>(i));
  }
}

// 127 nested arrays pass and 128 fail at the 128th bracket.
TEST(Reader, NestingLimitIsSerdes) {
  json::Document doc;
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(doc.parse(ok).ok());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = doc.parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each `{"a":` is 5 bytes, so the 128th brace starts at column 127*5+1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  r = doc.parse(objects);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 636");
  // With max_depth 3, two levels pass and three fail, so the depth must stay below the limit.
  json::ParseOptions shallow;
  shallow.max_depth = 3;
  EXPECT_TRUE(doc.parse("[[1]]", shallow).ok());
  EXPECT_FALSE(doc.parse("[[[1]]]", shallow).ok());
}

// A number without fraction or exponent is Unsigned if it is non-negative and fits in 64 bits, and
// Signed if it is negative and fits in int64. Everything else is Float, including "-0", 2^64, one
// below INT64_MIN and any fraction or exponent.
TEST(Reader, NumbersAreClassifiedExactly) {
  json::Document doc;
  struct Case {
    std::string text;
    json::NumberType type;
  };
  for (const Case& c : std::vector<Case>{{"0", json::NumberType::Unsigned},
                                         {"18446744073709551615", json::NumberType::Unsigned},
                                         {"18446744073709551616", json::NumberType::Float},
                                         {"-1", json::NumberType::Signed},
                                         {"-9223372036854775808", json::NumberType::Signed},
                                         {"-9223372036854775809", json::NumberType::Float},
                                         {"-0", json::NumberType::Float},
                                         {"1.0", json::NumberType::Float},
                                         {"1e2", json::NumberType::Float},
                                         {"1E-2", json::NumberType::Float},
                                         {"1e-400", json::NumberType::Float}}) {
    auto v = doc.parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    ASSERT_TRUE(v->is_number());
    EXPECT_EQ(v->number_type(), c.type) << c.text;
    // source() is the number's exact text, not a reformatting.
    EXPECT_EQ(v->source(), c.text);
  }
  EXPECT_EQ(doc.parse("18446744073709551615")->as_u64(), 18446744073709551615u);
  EXPECT_EQ(doc.parse("-9223372036854775808")->as_i64(), INT64_MIN);
  EXPECT_EQ(doc.parse("-42")->as_i64(), -42);
  EXPECT_DOUBLE_EQ(doc.parse("18446744073709551616")->as_f64(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(doc.parse("-0")->as_f64()));
  // Underflow quietly becomes 0.0, while overflow such as 1e400 is the "out of range" error in the
  // table.
  EXPECT_EQ(doc.parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(doc.parse("2.5e+3")->as_f64(), 2500.0);
  EXPECT_EQ(doc.parse("0.1")->as_f64(), 0.1);
  EXPECT_EQ(doc.parse("4.9406564584124654e-324")->as_f64(), 4.9406564584124654e-324);
  EXPECT_EQ(doc.parse("1.7976931348623157e308")->as_f64(), 1.7976931348623157e308);
  // as_f64 also converts integer-classified numbers.
  EXPECT_EQ(doc.parse("7")->as_f64(), 7.0);
}

// A string without escapes is a view into the input, which the pointer-range checks confirm.
// Escaped strings are decoded into the document.
TEST(Reader, StringsDecodeEscapesAndKeepPlainOnesAsViews) {
  json::Document doc;
  std::string text = R"(["plain é", "\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00\u0000x", ""])";
  auto root = doc.parse(text);
  ASSERT_TRUE(root.ok());
  std::vector<std::string_view> items;
  for (json::Value v : root->elements()) items.push_back(v.as_string());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "plain é");
  EXPECT_GE(items[0].data(), text.data());
  EXPECT_LT(items[0].data(), text.data() + text.size());
  EXPECT_EQ(items[1], "\"\\/\b\f\n\r\t");
  EXPECT_EQ(items[2], std::string_view("\xc3\xa9\xf0\x9f\x98\x80\0x", 8));
  EXPECT_EQ(items[3], "");
}

// Members keep text order and repeated keys. find returns the first match, matches decoded keys
// and does not search nested objects.
TEST(Reader, ObjectsKeepOrderAndRepeatedKeys) {
  json::Document doc;
  auto root = doc.parse(R"({"b":1, "a":{"x":[]}, "b":2, "k\u0065y":null})");
  ASSERT_TRUE(root.ok());
  std::vector<std::string> keys;
  for (json::Member m : root->members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "key"}));
  EXPECT_EQ(root->size(), 4u);
  EXPECT_EQ(root->find("b")->as_u64(), 1u);
  EXPECT_TRUE(root->find("key")->is_null());
  EXPECT_FALSE(root->find("x").has_value());
  json::Value a = *root->find("a");
  EXPECT_EQ(a.source(), R"({"x":[]})");
  EXPECT_EQ(a.find("x")->size(), 0u);
}

// Elements are found by walking past nested values, and each one's source is its exact text.
TEST(Reader, ArraysWalkPastNestedValues) {
  json::Document doc;
  auto root = doc.parse(R"([[1,[2,3]],{"a":[4]},"s",5])");
  ASSERT_TRUE(root.ok());
  std::vector<std::string_view> sources;
  for (json::Value v : root->elements()) sources.push_back(v.source());
  EXPECT_EQ(sources, (std::vector<std::string_view>{"[1,[2,3]]", R"({"a":[4]})", "\"s\"", "5"}));
  EXPECT_EQ(root->at(3)->as_u64(), 5u);
  // An index past the end gives an empty optional rather than failing.
  EXPECT_FALSE(root->at(4).has_value());
}

TEST(Reader, ValuesKnowWhereTheyStand) {
  json::Document doc;
  std::string text = "{\n  \"a\": [1,\n    true]\n}";
  auto root = doc.parse(text);
  ASSERT_TRUE(root.ok());
  json::Value t = *root->find("a")->at(1);
  EXPECT_EQ(t.position(), (json::Position{3, 5}));
  // error() points at the value's last byte (5+3 = column 8), and error_at_start() points at its
  // first byte.
  EXPECT_EQ(t.error("bad").message(), "bad at line 3 column 8");
  EXPECT_EQ(t.error_at_start("bad").message(), "bad at line 3 column 5");
  json::Value array = *root->find("a");
  // An array is reported where serde_json stops: before its bracket.
  EXPECT_EQ(array.invalid_type("u64").message(),
            "invalid type: sequence, expected u64 at line 2 column 7");
  // error_after() points past the whole array, at its `]` in column 9.
  EXPECT_EQ(array.error_after("end").message(), "end at line 3 column 9");
}

TEST(Reader, DescribesValuesAsSerdeDoes) {
  json::Document doc;
  auto root = doc.parse(R"([null,true,false,7,-7,1.5,1e20,"a\"b\n\u0001",[],{}])");
  ASSERT_TRUE(root.ok());
  std::vector<std::string> described;
  for (json::Value v : root->elements()) described.push_back(v.describe());
  EXPECT_EQ(described, (std::vector<std::string>{"null", "boolean `true`", "boolean `false`",
                                                 "integer `7`", "integer `-7`",
                                                 "floating point `1.5`", "floating point `1e20`",
                                                 "string \"a\\\"b\\n\\u{1}\"", "sequence", "map"}));
  // Control characters the JSON form writes as \b, \f or \u00xx.
  auto controls = doc.parse(R"("\b\f\u0000\u007f\u001f\t\\")");
  ASSERT_TRUE(controls.ok());
  EXPECT_EQ(controls->describe(), R"(string "\u{8}\u{c}\0\u{7f}\u{1f}\t\\")");
}

// The Value taken before the move still reads "Ab", so decoded strings survive a move of the
// Document.
TEST(Reader, DocumentsAreReusedAndMovable) {
  json::Document doc;
  std::string first = R"({"a":"\u0041b"})";
  auto v = doc.parse(first);
  ASSERT_TRUE(v.ok());
  json::Value a = *v->find("a");
  json::Document moved = std::move(doc);
  EXPECT_EQ(a.as_string(), "Ab");
  EXPECT_EQ(moved.root().find("a")->as_string(), "Ab");

  std::string second = R"(["x\ty", 2])";
  auto w = moved.parse(second);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->at(0)->as_string(), "x\ty");
  // A new parse replaces the document's text, and a failed one resets the root to null.
  EXPECT_EQ(moved.text(), second);
  EXPECT_FALSE(moved.parse("[").ok());
  EXPECT_TRUE(moved.root().is_null());
}

// 20000 objects, each with an escaped string, so many strings are decoded; every one is checked
// only after the whole parse has finished.
TEST(Reader, LargeDocumentsGrowTheirBuffers) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ',';
    text += "{\"k\":\"v\\n" + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "}";
  }
  text += "]";
  json::Document doc;
  auto root = doc.parse(text);
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root->size(), 20000u);
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (json::Value item : root->elements()) {
    EXPECT_EQ(item.find("k")->as_string(), "v\n" + std::to_string(i));
    sum += item.find("n")->as_u64();
    ++i;
  }
  // The sum of 0..19999 is 20000*19999/2 = 199990000.
  EXPECT_EQ(sum, 20000u * 19999u / 2);
}

// OwnedValue::from copies the tree, so it is still readable after the Document goes out of scope.
TEST(Reader, OwnedValuesOutliveTheirDocument) {
  json::OwnedValue owned;
  {
    json::Document doc;
    auto root = doc.parse(R"({"a":[1,-2,2.5,"s\n",null,true],"b":{}})");
    ASSERT_TRUE(root.ok());
    owned = json::OwnedValue::from(*root);
  }
  // On an OwnedValue, find gives a pointer (nullptr when the key is missing), and the scalar
  // accessors give values that must be dereferenced.
  ASSERT_NE(owned.find("a"), nullptr);
  const auto& items = *owned.find("a")->as_array();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(*items[0].as_u64(), 1u);
  EXPECT_EQ(*items[1].as_i64(), -2);
  EXPECT_EQ(*items[2].as_f64(), 2.5);
  EXPECT_EQ(*items[3].as_string(), "s\n");
  EXPECT_TRUE(items[4].is_null());
  EXPECT_EQ(*items[5].as_bool(), true);
  EXPECT_EQ(owned.find("b")->type(), json::Type::Object);
  EXPECT_EQ(owned.find("c"), nullptr);
}

}  // namespace
