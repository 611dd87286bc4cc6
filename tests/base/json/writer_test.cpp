/*
 * Tests the JSON Writer and its helper functions. Writer is a chained builder: begin and end
 * calls, key, member and value are recorded, and finish() on an rvalue returns a result holding
 * either the text or the first error. Pretty style is checked against a two-space layout with
 * empty containers kept as {} and [], and compact style against output with no white space.
 * Further tests cover UTF-8 checks on strings, keys and paths, shortest round-trip number text
 * from format_f64 and format_f32, and non-finite numbers written as null. The rest cover
 * call-order errors, and rewriting parsed Documents and OwnedValues with their number spellings
 * and key order kept.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace json = base::json;

namespace {

TEST(Writer, PrettyLayoutIsSerdes) {
  json::Writer w;
  // member combines key and value. The empty optional is written as null, and members keep their
  // insertion order.
  w.begin_object()
      .member("name", "tree")
      .key("list")
      .begin_array()
      .value(1)
      .begin_object()
      .member("x", true)
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .member("none", std::optional<int>{})
      .end_object();
  // Errors from earlier calls surface only here, as MisuseIsAnError shows.
  auto text = std::move(w).finish();
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"name\": \"tree\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": true\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": null\n"
            "}");
}

TEST(Writer, CompactHasNoWhiteSpace) {
  json::Writer w(json::Style::Compact);
  w.begin_object()
      .member("b", std::vector<std::int64_t>{-1, 2})
      .member("a", 2.5)
      .key("e")
      .begin_array()
      .end_array()
      .end_object();
  // Keys are not sorted ("b" comes before "a"), and a vector of integers is written as an array.
  EXPECT_EQ(*std::move(w).finish(), R"({"b":[-1,2],"a":2.5,"e":[]})");
}

TEST(Writer, TopLevelScalarsAndEmptyContainers) {
  // The extremes of both 64-bit integer types are written digit for digit, not rounded through
  // double.
  EXPECT_EQ(*json::to_string(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(*json::to_string(std::int64_t{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(*json::to_string(std::vector<int>{}), "[]");
  EXPECT_EQ(*json::to_string(json::OwnedValue(json::OwnedValue::Object{})), "{}");
  EXPECT_EQ(*json::to_string(std::string("x")), "\"x\"");
}

TEST(Writer, EscapesStringsAsJsonRequires) {
  EXPECT_EQ(json::quote("a\"b\\c/\n\r\t\b\f\x01\x1f\x7f \xc3\xa9"),
            "\"a\\\"b\\\\c/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xc3\xa9\"");
  EXPECT_EQ(json::quote(std::string("\0", 1)), "\"\\u0000\"");
  // quote() is lossy for text that is not UTF-8; the writer refuses it.
  EXPECT_EQ(json::quote("a\xff"), "\"a\xef\xbf\xbd\"");
  json::Writer w;
  w.value("bad \xff");
  auto r = std::move(w).finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "string contains invalid UTF-8 characters");
  json::Writer k;
  // An invalid key makes finish() fail just as an invalid value does.
  k.begin_object().key("\xc0").value(1).end_object();
  EXPECT_FALSE(std::move(k).finish().ok());
}

TEST(Writer, PathsMustBeUtf8) {
  EXPECT_EQ(*json::to_string(std::filesystem::path("/tmp/a b/é")), "\"/tmp/a b/é\"");
  // A path that is not valid UTF-8 fails with its own message instead of being replaced lossily.
  auto r = json::to_string(std::filesystem::path("/tmp/\xfe"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(Writer, DoublesAreShortestInSerdesLayout) {
  // These cases print integral values up to 1e15 with a trailing ".0" and use exponent form from
  // 1e16. Small values print as decimals down to 1e-5 and in exponent form from 1e-6. The exponent
  // has no "+" and no leading zeros, and digits are the shortest that read back, for example 16 of
  // them for 2/3.
  for (const FloatCase& c : std::vector<FloatCase>{
           {1.0, "1.0"},
           {0.1, "0.1"},
           {0.3, "0.3"},
           {2.0 / 3.0, "0.6666666666666666"},
           {-2.5, "-2.5"},
           {0.0, "0.0"},
           {-0.0, "-0.0"},
           {100.0, "100.0"},
           {1e15, "1000000000000000.0"},
           {1e16, "1e16"},
           {123456789012345678.0, "1.2345678901234568e17"},
           {1234567.125, "1234567.125"},
           {1e-5, "0.00001"},
           {1.5e-5, "0.000015"},
           {1e-6, "1e-6"},
           {1.5e-7, "1.5e-7"},
           {5e-324, "5e-324"},
           {1.7976931348623157e308, "1.7976931348623157e308"},
           {18446744073709551616.0, "1.8446744073709552e19"},
       }) {
    EXPECT_EQ(json::format_f64(c.value), c.text);
  }
}

TEST(Writer, FloatsAreShortestInSerdesLayout) {
  struct Case {
    float value;
    const char* text;
  };
  // Floats use the shortest digits for float precision, so 0.1f prints 0.1, not the double
  // expansion. Here the thresholds differ from doubles: 1e12 is still decimal and 1e13 takes an
  // exponent, while 1e-6 is decimal and 1e-7 takes an exponent.
  for (const Case& c : std::vector<Case>{
           {1.0f, "1.0"},
           {0.1f, "0.1"},
           {0.55f, "0.55"},
           {16777216.0f, "16777216.0"},
           {1e12f, "1000000000000.0"},
           {1e13f, "1e13"},
           {1e-6f, "0.000001"},
           {1e-7f, "1e-7"},
           {3.4028235e38f, "3.4028235e38"},
           {1e-45f, "1e-45"},
       }) {
    EXPECT_EQ(json::format_f32(c.value), c.text);
  }
}

TEST(Writer, NonFiniteNumbersAreNull) {
  json::Writer w(json::Style::Compact);
  // NaN and both infinities, double or float, become null, since JSON has no spelling for them.
  w.begin_array()
      .value(std::numeric_limits<double>::quiet_NaN())
      .value(std::numeric_limits<double>::infinity())
      .value(-std::numeric_limits<float>::infinity())
      .end_array();
  EXPECT_EQ(*std::move(w).finish(), "[null,null,null]");
}

TEST(Writer, ShortestTextsReadBackExactly) {
  // A fixed walk over bit patterns covers normal, subnormal and large values.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  json::Document doc;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    double d = std::bit_cast<double>(state);
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(state >> 32));
    if (std::isfinite(d)) {
      std::string text = json::format_f64(d);
      auto v = doc.parse(text);
      ASSERT_TRUE(v.ok()) << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_f64()), std::bit_cast<std::uint64_t>(d)) << text;
    }
    if (std::isfinite(f)) {
      std::string text = json::format_f32(f);
      float back = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(ec, std::errc()) << text;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
    }
  }
}

TEST(Writer, MisuseIsAnError) {
  {
    json::Writer w;
    // A value directly inside an object without a preceding key is rejected.
    w.begin_object().value(1).end_object();
    auto r = std::move(w).finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "object member without a key");
  }
  {
    json::Writer w;
    w.begin_array().value(1);
    // Each remaining block shows one misuse and its message: an unclosed array, no value at all, a
    // key at top level, and two top-level values.
    EXPECT_EQ(std::move(w).finish().error().message(), "unbalanced JSON structure");
  }
  {
    json::Writer w;
    EXPECT_EQ(std::move(w).finish().error().message(), "JSON value missing");
  }
  {
    json::Writer w;
    w.key("a");
    EXPECT_EQ(std::move(w).finish().error().message(), "key outside an object");
  }
  {
    json::Writer w;
    w.value(1).value(2);
    EXPECT_EQ(std::move(w).finish().error().message(), "more than one JSON value");
  }
}

TEST(Writer, RewritesDocumentsAndOwnedValues) {
  // The text holds a repeated key "a", an escaped newline and an empty object. Compact rewriting
  // of both the parsed root and its OwnedValue copy must reproduce it exactly.
  std::string text = R"({"a":[1,-2,2.5,"x\ny",null,true,{}],"b":{"c":[]},"a":0})";
  json::Document doc;
  auto root = doc.parse(text);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*json::to_string(*root, json::Style::Compact), text);
  json::OwnedValue owned = json::OwnedValue::from(*root);
  EXPECT_EQ(*json::to_string(owned, json::Style::Compact), text);
  auto pretty = json::to_string(owned);
  ASSERT_TRUE(pretty.ok());
  // Pretty output need not match the input text, so it is compared by value after reading it back.
  auto again = doc.parse(*pretty);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(json::OwnedValue::from(*again), owned);
}

TEST(Writer, OwnedValuesWriteReadNumbersBackWithTheirText) {
  const std::string text =
      R"([123456789012345678901234567890,-0,1E+2,1.50,2.5e-7,18446744073709551615,-9])";
  json::Document doc;
  auto root = doc.parse(text);
  ASSERT_TRUE(root.ok());
  const json::OwnedValue owned = json::OwnedValue::from(*root);
  // Read numbers keep their spelling: the 30-digit integer, -0, 1E+2 and 1.50 are written back
  // exactly as they appeared.
  EXPECT_EQ(*json::to_string(owned, json::Style::Compact), text);
  // Read numbers still hold their values, and compare by them.
  const auto& items = *owned.as_array();
  // The 30-digit integer also holds its nearest double, and -0 keeps its negative sign.
  EXPECT_EQ(*items[0].as_f64(), 1.2345678901234568e29);
  EXPECT_TRUE(std::signbit(*items[1].as_f64()));
  EXPECT_EQ(items[2].type(), json::Type::Number);
  auto spelled_otherwise = doc.parse("[1.2345678901234568e29,-0.0,100.0,1.5,0.00000025]");
  ASSERT_TRUE(spelled_otherwise.ok());
  const json::OwnedValue other = json::OwnedValue::from(*spelled_otherwise);
  // Equality compares numeric values, not text, so each differently spelled number equals its
  // counterpart; only the first five are checked.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*other.as_array())[i], items[i]) << i;
}

TEST(Writer, SortedKeysKeepTheLastOfRepeatedOnes) {
  json::Document doc;
  auto root = doc.parse(R"({"b":1,"a":{"z":1,"y":[{"d":1,"c":2}]},"b":2})");
  ASSERT_TRUE(root.ok());
  json::OwnedValue owned = json::OwnedValue::from(*root);
  // Sorting reaches objects nested inside arrays. The repeated "b" collapses to its last value, 2,
  // leaving a single "b".
  owned.sort_keys();
  EXPECT_EQ(*json::to_string(owned, json::Style::Compact),
            R"({"a":{"y":[{"c":2,"d":1}],"z":1},"b":2})");
}

}  // namespace
