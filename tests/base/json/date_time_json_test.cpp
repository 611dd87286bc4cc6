/*
 * Tests an OffsetDateTime stored in JSON as an array of nine integers, in the value's own offset.
 * The order is year, day of year, hour, minute, second, nanosecond, then offset hours, minutes and
 * seconds. read_tuple parses text into a json::Document and reads the root; write_compact writes
 * one value with no whitespace. A value that does not fit a field's integer type fails with that
 * type's name, one that fits but is out of range fails with the range, and null reads as an empty
 * optional.
 */
#include "base/json/date_time_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using base::OffsetDateTime;
namespace json = base::json;

base::Result<OffsetDateTime> read_tuple(const std::string& text) {
  json::Document document;
  // TRY returns a parse failure unchanged, so syntax errors and wrong shapes both come back as a
  // failed Result.
  json::Value root = TRY(document.parse(text));
  return json::read_offset_date_time_tuple(root);
}

std::string write_compact(const OffsetDateTime& time) {
  json::Writer writer(json::Style::Compact);
  json::write_offset_date_time_tuple(writer, time);
  return *std::move(writer).finish();
}

TEST(DateTimeJson, ReadsNineIntegers) {
  auto noon = read_tuple("[2026, 33, 12, 0, 0, 5, 0, 0, 0]");
  ASSERT_TRUE(noon.ok()) << noon.error().chain();
  // Day 33 of 2026 is 2 February, and the sixth number, 5, is nanoseconds.
  EXPECT_TRUE(noon->identical(*OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0, 5)));

  auto india = read_tuple("[2026, 33, 12, 0, 0, 0, 5, 30, 0]");
  ASSERT_TRUE(india.ok()) << india.error().chain();
  // Offset parts 5, 30, 0 make +05:30, so 12:00 there is 06:30Z.
  EXPECT_EQ(india->offset_total_seconds(), 5 * 3600 + 30 * 60);
  EXPECT_EQ(*india, *OffsetDateTime::parse_rfc3339("2026-02-02T06:30:00Z"));

  auto west = read_tuple("[2024, 366, 23, 59, 59, 999999999, -25, -59, -59]");
  ASSERT_TRUE(west.ok()) << west.error().chain();
  EXPECT_EQ(west->offset_total_seconds(), -(25 * 3600 + 59 * 60 + 59));

  auto ancient = read_tuple("[-9999, 1, 0, 0, 0, 0, 0, 0, 0]");
  ASSERT_TRUE(ancient.ok()) << ancient.error().chain();
  EXPECT_EQ(ancient->year(), -9999);
}

TEST(DateTimeJson, WritesInTheOwnOffset) {
  auto time = OffsetDateTime::parse_rfc3339("2025-01-02T03:04:05.000000006Z");
  ASSERT_TRUE(time.ok());
  EXPECT_EQ(write_compact(*time), "[2025,2,3,4,5,6,0,0,0]");

  auto west = OffsetDateTime::from_ordinal(-12, 60, 1, 2, 3, 4, -1, -2, -3);
  ASSERT_TRUE(west.ok());
  EXPECT_EQ(write_compact(*west), "[-12,60,1,2,3,4,-1,-2,-3]");
  auto back = read_tuple(write_compact(*west));
  ASSERT_TRUE(back.ok()) << back.error().chain();
  // identical checks that the offset survives the round trip, not only the instant.
  EXPECT_TRUE(back->identical(*west));

  auto pretty = json::to_string(*time);
  ASSERT_TRUE(pretty.ok());
  // json::to_string writes in a pretty style: a two-space indent and one number per line.
  EXPECT_EQ(*pretty, "[\n  2025,\n  2,\n  3,\n  4,\n  5,\n  6,\n  0,\n  0,\n  0\n]");
}

TEST(DateTimeJson, RejectsInvalidTuples) {
  struct Case {
    std::string text;
    std::string error;  // the outermost message, position included; empty: not checked
  };
  // The width types are year i32, day of year u16, hour u8 and offset parts i8. So -1 and 256 fail
  // as u8 while 24 fails the hour range. A missing element names the first absent field, and an
  // extra one reads as trailing characters.
  const std::vector<Case> cases = {
      {"[2025, 366, 0, 0, 0, 0, 0, 0, 0]", "day of year must be in the range 1..=365 (was 366)"},
      {"[2026, 0, 0, 0, 0, 0, 0, 0, 0]", ""},
      {"[2026, 1, 24, 0, 0, 0, 0, 0, 0]", "hour must be in the range 0..=23 (was 24)"},
      {"[2026, 1, 0, 60, 0, 0, 0, 0, 0]", ""},
      {"[2026, 1, 0, 0, 60, 0, 0, 0, 0]", ""},
      {"[2026, 1, 0, 0, 0, 1000000000, 0, 0, 0]", ""},
      {"[10000, 1, 0, 0, 0, 0, 0, 0, 0]", ""},
      {"[2026, 1, 0, 0, 0, 0, 26, 0, 0]", ""},
      {"[2026, 1, 0, 0, 0, 0, 0, 60, 0]", ""},
      {"[2026, 1, 0, 0, 0, 0, 1, -30, 0]", ""},  // offset parts of mixed sign
      {"[2026, 1, 0, 0, 0, 0, -1, 0, 1]", ""},
      // Integers that do not fit their fields.
      {"[2147483648, 1, 0, 0, 0, 0, 0, 0, 0]", "invalid value: integer `2147483648`, expected i32"},
      {"[2026, 65536, 0, 0, 0, 0, 0, 0, 0]", "invalid value: integer `65536`, expected u16"},
      {"[2026, 1, 256, 0, 0, 0, 0, 0, 0]", "invalid value: integer `256`, expected u8"},
      {"[2026, 1, -1, 0, 0, 0, 0, 0, 0]", "invalid value: integer `-1`, expected u8"},
      {"[2026, 1, 0, 0, 0, 4294967296, 0, 0, 0]", ""},
      {"[2026, 1, 0, 0, 0, 0, 128, 0, 0]", "invalid value: integer `128`, expected i8"},
      {"[2026, 1, 0, 0, 0, 0, 0, 0, -129]", ""},
      // Other shapes and types.
      {"[2026, 1, 0, 0, 0, 0, 0, 0]", "expected offset seconds"},
      {"[]", "expected year"},
      {"[2026, 1, 0, 0, 0, 0, 0, 0, 0, 0]", "trailing characters"},
      {"[2026, 1, 12.0, 0, 0, 0, 0, 0, 0]", "invalid type: floating point `12.0`, expected u8"},
      {"[2026, 1, 1e1, 0, 0, 0, 0, 0, 0]", ""},
      {"[\"2026\", 1, 0, 0, 0, 0, 0, 0, 0]", ""},
      {"[2026, 1, null, 0, 0, 0, 0, 0, 0]", ""},
      {"\"2026-02-02T12:00:00Z\"", ""},
      {"{\"year\": 2026}", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto read = read_tuple(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    if (!c.error.empty()) {
      // Only a prefix is compared, because the position text follows the message.
      EXPECT_EQ(read.error().message().substr(0, c.error.size()), c.error)
          << c.text << ": " << read.error().message();
      EXPECT_NE(read.error().message().find(" at line 1 column "), std::string::npos)
          << read.error().message();
    }
  }
}

TEST(DateTimeJson, OptionalDateTimesTakeNull) {
  json::Document document;
  auto root = document.parse("[null, [2026, 33, 12, 0, 0, 5, 0, 0, 0]]");
  ASSERT_TRUE(root.ok());
  std::vector<std::optional<OffsetDateTime>> times;
  // from_json fills a vector of optionals, turning null into an empty one.
  ASSERT_TRUE(json::from_json(*root, times).ok());
  ASSERT_EQ(times.size(), 2u);
  EXPECT_FALSE(times[0]);
  ASSERT_TRUE(times[1]);
  EXPECT_EQ(times[1]->nanosecond(), 5u);
}

}  // namespace
