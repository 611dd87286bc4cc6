/*
 * Tests base::OffsetDateTime, a date and time that carries its own UTC offset. It covers RFC 3339
 * parsing and writing, building from calendar or ordinal fields with range checks, comparison by
 * instant, conversion to other offsets, and arithmetic with SignedDuration. The helpers at and
 * calendar record a non-fatal failure when parsing or building fails. They then return the default
 * value, the Unix epoch at UTC, so one bad case does not stop the later checks.
 */
#include "base/date_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using base::OffsetDateTime;
using base::SignedDuration;
using namespace std::chrono_literals;

OffsetDateTime at(const char* text) {
  auto parsed = OffsetDateTime::parse_rfc3339(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().chain());
  return parsed.ok() ? *parsed : OffsetDateTime{};
}

// Trailing fields default to zero, so calendar(2026, 2, 2) is midnight at a zero offset.
OffsetDateTime calendar(std::int32_t year, std::int32_t month, std::int32_t day,
                        std::int32_t hour = 0, std::int32_t minute = 0, std::int32_t second = 0,
                        std::int64_t nanosecond = 0, std::int32_t offset = 0) {
  auto made =
      OffsetDateTime::from_calendar(year, month, day, hour, minute, second, nanosecond, offset);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  return made.ok() ? *made : OffsetDateTime{};
}

TEST(OffsetDateTime, ParsesRfc3339Forms) {
  struct Case {
    const char* text;
    std::int32_t year, month, day, hour, minute, second;
    std::uint32_t nanosecond;
    std::int32_t offset_seconds;
  };
  // Each row gives the fields the parse must produce, with offset_seconds as the signed total:
  // -08:00 is -28800 and +00:20 is 1200. A :60 second is accepted here only in rows whose UTC time
  // is 23:59:60, such as 15:59:60-08:00, and it reads as :59.999999999 in the given offset.
  const std::vector<Case> cases = {
      {"2026-02-02T12:00:00Z", 2026, 2, 2, 12, 0, 0, 0, 0},
      {"2026-02-02t12:00:00.5z", 2026, 2, 2, 12, 0, 0, 500'000'000, 0},
      {"2026-02-02 12:00:00.123456789+02:00", 2026, 2, 2, 12, 0, 0, 123'456'789, 7200},
      {"1996-12-19T16:39:57-08:00", 1996, 12, 19, 16, 39, 57, 0, -8 * 3600},
      {"1937-01-01T12:00:27.87+00:20", 1937, 1, 1, 12, 0, 27, 870'000'000, 20 * 60},
      {"2025-06-01T08:09:10.123Z", 2025, 6, 1, 8, 9, 10, 123'000'000, 0},
      // Digits below a nanosecond are dropped, not rounded.
      {"2025-06-01T08:09:10.1234567899Z", 2025, 6, 1, 8, 9, 10, 123'456'789, 0},
      {"0000-01-01T00:00:00Z", 0, 1, 1, 0, 0, 0, 0, 0},
      {"9999-12-31T23:59:59.999999999-23:59", 9999, 12, 31, 23, 59, 59, 999'999'999,
       -(23 * 3600 + 59 * 60)},
      {"2024-02-29T00:00:00+00:00", 2024, 2, 29, 0, 0, 0, 0, 0},
      // A leap second reads as the last instant before it.
      {"1990-12-31T23:59:60Z", 1990, 12, 31, 23, 59, 59, 999'999'999, 0},
      {"1990-12-31T15:59:60-08:00", 1990, 12, 31, 15, 59, 59, 999'999'999, -8 * 3600},
  };
  for (const auto& c : cases) {
    auto parsed = OffsetDateTime::parse_rfc3339(c.text);
    // ASSERT stops at the first failed row, because the field reads below dereference the result.
    // The streamed message is evaluated only on failure, so error() is read only from a failed
    // result.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().chain();
    EXPECT_EQ(parsed->year(), c.year) << c.text;
    EXPECT_EQ(parsed->month(), c.month) << c.text;
    EXPECT_EQ(parsed->day(), c.day) << c.text;
    EXPECT_EQ(parsed->hour(), c.hour) << c.text;
    EXPECT_EQ(parsed->minute(), c.minute) << c.text;
    EXPECT_EQ(parsed->second(), c.second) << c.text;
    EXPECT_EQ(parsed->nanosecond(), c.nanosecond) << c.text;
    EXPECT_EQ(parsed->offset_total_seconds(), c.offset_seconds) << c.text;
  }
}

TEST(OffsetDateTime, RejectsMalformedRfc3339) {
  // Every text must fail to parse, including any with surrounding or trailing characters.
  const std::vector<const char*> texts = {
      "",
      "2026-02-02",
      "2026-02-02T12:00:00",        // no offset
      "2026-02-02T12:00:00+0200",   // offset without colon
      "2026-02-02T12:00:00+02",     // offset without minutes
      "2026-02-02T12:00:00.Z",      // fraction without digits
      "2026-02-02X12:00:00Z",       // unknown separator
      "2026-2-02T12:00:00Z",        // one-digit month
      "02026-02-02T12:00:00Z",      // five-digit year
      "-0001-02-02T12:00:00Z",      // signed year
      "2026-02-30T12:00:00Z",       // no 30 February
      "2025-02-29T12:00:00Z",       // not a leap year
      "2026-13-01T12:00:00Z",       // month 13
      "2026-00-01T12:00:00Z",       // month 0
      "2026-02-02T24:00:00Z",       // hour 24
      "2026-02-02T12:60:00Z",       // minute 60
      "2026-02-02T12:00:61Z",       // second 61
      "2026-02-02T12:00:60Z",       // second 60 outside a leap second
      "2026-02-02T12:00:00+24:00",  // offset hour beyond RFC 3339
      "2026-02-02T12:00:00+02:60",  // offset minute 60
      "2026-02-02T12:00:00Z ",      // trailing text
      "2026-02-02T12:00:00ZZ",
      " 2026-02-02T12:00:00Z",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(OffsetDateTime::parse_rfc3339(text).ok()) << '"' << text << '"';
  }
}

TEST(OffsetDateTime, FormatsRfc3339WithOwnOffset) {
  struct Case {
    const char* input;
    const char* written;
  };
  // Writing keeps the value's own offset and turns a zero offset into Z. It upper-cases T and Z
  // and trims trailing zeros from the fraction, dropping the fraction when it is zero. -00:30 is
  // not zero, so it stays.
  const std::vector<Case> cases = {
      {"2026-02-02T12:00:00Z", "2026-02-02T12:00:00Z"},
      {"2026-02-02T12:00:00+00:00", "2026-02-02T12:00:00Z"},
      {"2026-02-02T12:00:00.500Z", "2026-02-02T12:00:00.5Z"},
      {"2026-02-02T12:00:00.000000001Z", "2026-02-02T12:00:00.000000001Z"},
      {"2026-02-02T12:00:00.120+05:30", "2026-02-02T12:00:00.12+05:30"},
      {"2026-02-02T12:00:00.000-00:30", "2026-02-02T12:00:00-00:30"},
      {"0000-01-01t00:00:00z", "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto written = at(c.input).format_rfc3339();
    ASSERT_TRUE(written.ok()) << c.input;
    EXPECT_EQ(*written, c.written);
    EXPECT_EQ(at(c.input).to_string(), c.written);
  }
}

TEST(OffsetDateTime, FormatRefusesWhatRfc3339CannotWrite) {
  // from_ordinal takes year, day of year, hour, minute, second, nanosecond, and the offset as
  // hours, minutes and seconds. Year -1 is valid for the type, but RFC 3339 has no signed years,
  // so format_rfc3339 fails while to_string still writes it.
  auto negative = OffsetDateTime::from_ordinal(-1, 1, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(negative.ok());
  EXPECT_FALSE(negative->format_rfc3339().ok());
  EXPECT_EQ(negative->to_string(), "-0001-01-01T00:00:00Z");

  // An offset of -1:02:03 has a seconds part that RFC 3339 cannot express, so only to_string shows
  // it, as -01:02:03.
  auto with_seconds = OffsetDateTime::from_ordinal(2026, 1, 0, 0, 0, 0, -1, -2, -3);
  ASSERT_TRUE(with_seconds.ok());
  EXPECT_FALSE(with_seconds->format_rfc3339().ok());
  EXPECT_EQ(with_seconds->to_string(), "2026-01-01T00:00:00-01:02:03");

  // +25:00 is inside the type's offset range but past the 23 hours that RFC 3339 offsets allow.
  auto far_offset = OffsetDateTime::from_ordinal(2026, 1, 0, 0, 0, 0, 25, 0, 0);
  ASSERT_TRUE(far_offset.ok());
  EXPECT_FALSE(far_offset->format_rfc3339().ok());
}

TEST(OffsetDateTime, ComparesInstantsAcrossOffsets) {
  const OffsetDateTime utc = at("2026-02-02T10:00:00Z");
  const OffsetDateTime plus_two = at("2026-02-02T12:00:00+02:00");
  const OffsetDateTime minus_five = at("2026-02-02T05:00:00.000000001-05:00");
  // Equality compares instants: 12:00+02:00 and 10:00Z are the same moment, while identical also
  // requires the same offset.
  EXPECT_EQ(utc, plus_two);
  EXPECT_FALSE(utc.identical(plus_two));
  EXPECT_TRUE(utc.identical(at("2026-02-02T10:00:00+00:00")));
  // Later wall-clock reading, earlier instant.
  const OffsetDateTime plus_three = at("2026-02-02T12:30:00+03:00");
  // 12:30+03:00 is 09:30Z, so it is earlier than utc despite the later clock reading, and utc
  // minus it is {1800, 0}.
  EXPECT_LT(plus_three, utc);
  EXPECT_GT(minus_five, utc);
  // 05:00:00.000000001-05:00 is 10:00:00.000000001Z, one nanosecond after utc.
  EXPECT_EQ(minus_five - utc, (SignedDuration{0, 1}));
  EXPECT_EQ(utc - plus_three, (SignedDuration{30 * 60, 0}));
  EXPECT_EQ(plus_two.to_string(), "2026-02-02T12:00:00+02:00");
}

TEST(OffsetDateTime, CalendarFieldsAndUnixTime) {
  const OffsetDateTime epoch;
  EXPECT_EQ(epoch.unix_timestamp(), 0);
  EXPECT_EQ(epoch.to_string(), "1970-01-01T00:00:00Z");

  const OffsetDateTime before_epoch = at("1969-12-31T23:59:59.5Z");
  // unix_timestamp floors: half a second before the epoch gives -1 with nanosecond 500000000, not
  // 0.
  EXPECT_EQ(before_epoch.unix_timestamp(), -1);
  EXPECT_EQ(before_epoch.nanosecond(), 500'000'000u);
  EXPECT_EQ(before_epoch.ordinal(), 365);

  const OffsetDateTime shifted = at("2026-01-01T01:00:00+02:00");
  // Calendar fields are read in the value's own offset: 01:00+02:00 is 23:00Z the day before, yet
  // year and ordinal are those of 1 January 2026.
  EXPECT_EQ(shifted.unix_timestamp(), at("2025-12-31T23:00:00Z").unix_timestamp());
  EXPECT_EQ(shifted.year(), 2026);
  EXPECT_EQ(shifted.ordinal(), 1);
  EXPECT_EQ(shifted.offset_hours(), 2);

  // Ordinal counts 1 January as 1, so 31 days of January plus 2 gives 33. 2024 and 2000 have 366
  // days; 1900 does not, being divisible by 100 but not by 400.
  EXPECT_EQ(at("2026-02-02T00:00:00Z").ordinal(), 33);
  EXPECT_EQ(at("2024-12-31T00:00:00Z").ordinal(), 366);
  EXPECT_EQ(at("2000-12-31T00:00:00Z").ordinal(), 366);
  EXPECT_EQ(at("1900-12-31T00:00:00Z").ordinal(), 365);

  // Year -4 is a leap year, so its day 366 is 31 December. Year -1 is not a leap year, so the same
  // day fails below.
  auto negative = OffsetDateTime::from_ordinal(-4, 366, 23, 59, 59, 7, -1, -30, 0);
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative->year(), -4);
  EXPECT_EQ(negative->month(), 12);
  EXPECT_EQ(negative->day(), 31);
  EXPECT_EQ(negative->hour(), 23);
  EXPECT_EQ(negative->minute(), 59);
  EXPECT_EQ(negative->second(), 59);
  EXPECT_EQ(negative->nanosecond(), 7u);
  EXPECT_EQ(negative->offset_hours(), -1);
  EXPECT_EQ(negative->offset_minutes(), -30);
  EXPECT_EQ(negative->offset_seconds(), 0);
  EXPECT_FALSE(OffsetDateTime::from_ordinal(-1, 366, 0, 0, 0, 0, 0, 0, 0).ok());
}

TEST(OffsetDateTime, ComponentRanges) {
  struct Case {
    std::int32_t year, ordinal, hour, minute, second;
    std::int64_t nanosecond;
    std::int32_t oh, om, os;
    bool valid;
  };
  // Offset parts may reach ±25:59:59 but must not mix signs, though zero parts go with either
  // sign. Years run from -9999 to 9999, and both ends stay valid at the farthest offsets.
  const std::vector<Case> cases = {
      {2026, 365, 23, 59, 59, 999'999'999, 25, 59, 59, true},
      {2026, 366, 0, 0, 0, 0, 0, 0, 0, false},
      {2024, 366, 0, 0, 0, 0, 0, 0, 0, true},
      {2026, 0, 0, 0, 0, 0, 0, 0, 0, false},
      {2026, 1, 24, 0, 0, 0, 0, 0, 0, false},
      {2026, 1, 0, 60, 0, 0, 0, 0, 0, false},
      {2026, 1, 0, 0, 60, 0, 0, 0, 0, false},
      {2026, 1, 0, 0, 0, 1'000'000'000, 0, 0, 0, false},
      {9999, 1, 0, 0, 0, 0, 0, 0, 0, true},
      {10000, 1, 0, 0, 0, 0, 0, 0, 0, false},
      {-9999, 1, 0, 0, 0, 0, 0, 0, 0, true},
      {-10000, 1, 0, 0, 0, 0, 0, 0, 0, false},
      // The ends of the range at the farthest offsets.
      {-9999, 1, 0, 0, 0, 0, 25, 59, 59, true},
      {9999, 365, 23, 59, 59, 999'999'999, -25, -59, -59, true},
      {2026, 1, 0, 0, 0, 0, 26, 0, 0, false},
      {2026, 1, 0, 0, 0, 0, -25, -59, -59, true},
      {2026, 1, 0, 0, 0, 0, 0, 60, 0, false},
      {2026, 1, 0, 0, 0, 0, 1, -30, 0, false},  // mixed signs
      {2026, 1, 0, 0, 0, 0, -1, 0, 30, false},
      {2026, 1, 0, 0, 0, 0, 0, -30, 0, true},
  };
  for (const auto& c : cases) {
    auto made = OffsetDateTime::from_ordinal(c.year, c.ordinal, c.hour, c.minute, c.second,
                                             c.nanosecond, c.oh, c.om, c.os);
    EXPECT_EQ(made.ok(), c.valid) << c.year << " " << c.ordinal << " " << c.hour << ":" << c.minute
                                  << ":" << c.second << "." << c.nanosecond << " " << c.oh << ":"
                                  << c.om << ":" << c.os;
  }
  auto made = OffsetDateTime::from_ordinal(2026, 366, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_FALSE(made.ok());
  // The message states the range for that year, so a non-leap year reports 1..=365.
  EXPECT_EQ(made.error().message(), "day of year must be in the range 1..=365 (was 366)");
}

TEST(OffsetDateTime, ConvertsToOtherOffsetsKeepingTheInstant) {
  // 23:30-01:00 is 00:30Z the next day. to_utc and to_offset return a result that tests false when
  // the value cannot be shown, such as at a 26-hour offset.
  const OffsetDateTime time = at("2026-02-02T23:30:00-01:00");
  auto utc = time.to_utc();
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->to_string(), "2026-02-03T00:30:00Z");
  EXPECT_EQ(*utc, time);
  auto tokyo = time.to_offset(9 * 3600);
  ASSERT_TRUE(tokyo);
  EXPECT_EQ(tokyo->to_string(), "2026-02-03T09:30:00+09:00");
  EXPECT_FALSE(time.to_offset(26 * 3600));

  // The first instant of the range cannot be shown at an offset west of it.
  auto first = OffsetDateTime::from_ordinal(-9999, 1, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(first.ok());
  // Shown at -01:00, the first instant would fall on the last day of year -10000, outside the
  // range, so this fails; at +01:00 it stays in year -9999.
  EXPECT_FALSE(first->to_offset(-3600));
  EXPECT_TRUE(first->to_offset(3600));
}

TEST(OffsetDateTime, AddsAndSubtractsDurations) {
  const OffsetDateTime time = at("2026-12-31T23:59:59.75+01:00");
  // 23:59:59.75 plus 500 ms carries into the next year, still written at +01:00.
  auto later = time.checked_add(500ms);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->to_string(), "2027-01-01T00:00:00.25+01:00");
  // Taking one day and 0.75 s lands on a whole second, so the written text has no fraction.
  auto earlier = time.checked_sub(SignedDuration{86'400, 750'000'000});
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->to_string(), "2026-12-30T23:59:59+01:00");
  EXPECT_EQ(time + (-250ms), *time.checked_sub(250ms));
  EXPECT_EQ((time - 1h).to_string(), "2026-12-31T22:59:59.75+01:00");

  auto last = OffsetDateTime::from_ordinal(9999, 365, 23, 59, 59, 999'999'999, 0, 0, 0);
  ASSERT_TRUE(last.ok());
  // checked_add reports the overflow by testing false, whereas the + and - operators stop at the
  // ends of the range.
  EXPECT_FALSE(last->checked_add(1ns));
  EXPECT_EQ(*last + 1ns, *last);  // clamped at the end of the range
  auto first = OffsetDateTime::from_ordinal(-9999, 1, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first - std::chrono::nanoseconds::max(), *first);
  // The most negative seconds count fails instead of wrapping around.
  EXPECT_FALSE(first->checked_add(SignedDuration{std::numeric_limits<std::int64_t>::min(), 0}));
}

TEST(OffsetDateTime, SignedDifferences) {
  const OffsetDateTime base_time = at("2026-02-02T12:00:00Z");
  EXPECT_EQ(at("2026-02-02T12:00:45Z") - base_time, (SignedDuration{45, 0}));
  EXPECT_EQ(at("2026-02-02T12:00:45.000000001Z") - base_time, (SignedDuration{45, 1}));
  EXPECT_EQ(base_time - at("2026-02-02T12:00:00.25Z"), (SignedDuration{0, -250'000'000}));
  // SignedDuration keeps seconds and nanoseconds with one sign, so -1.25 s is {-1, -250000000},
  // not {-2, 750000000}.
  EXPECT_EQ(base_time - at("2026-02-02T12:00:01.25Z"), (SignedDuration{-1, -250'000'000}));
  // Ordering follows the total value: -0.25 s is below zero and above -1 s.
  EXPECT_LT((SignedDuration{0, -250'000'000}), (SignedDuration{}));
  EXPECT_GT((SignedDuration{0, -250'000'000}), (SignedDuration{-1, 0}));
  EXPECT_EQ(at("2026-02-02T12:00:01.25Z").saturating_nanoseconds_since(base_time), 1250ms);

  // Far beyond what std::chrono::nanoseconds holds: exact as seconds, saturated as nanoseconds.
  auto first = OffsetDateTime::from_ordinal(-9999, 1, 0, 0, 0, 0, 0, 0, 0);
  auto last = OffsetDateTime::from_ordinal(9999, 365, 23, 59, 59, 999'999'999, 0, 0, 0);
  ASSERT_TRUE(first.ok() && last.ok());
  // The full range spans about 20000 years, which fits exactly in SignedDuration's int64 seconds.
  // It exceeds the roughly 292 years that int64 nanoseconds hold, so the chrono results saturate
  // at max and min.
  const SignedDuration span = *last - *first;
  EXPECT_EQ(span.seconds, last->unix_timestamp() - first->unix_timestamp());
  EXPECT_EQ(span.nanoseconds, 999'999'999);
  EXPECT_EQ(last->saturating_nanoseconds_since(*first), std::chrono::nanoseconds::max());
  EXPECT_EQ(first->saturating_nanoseconds_since(*last), std::chrono::nanoseconds::min());
  // from_chrono splits -1500 ms with both parts negative, and to_chrono_saturating turns it back.
  EXPECT_EQ(SignedDuration::from_chrono(-1500ms), (SignedDuration{-1, -500'000'000}));
  EXPECT_EQ((SignedDuration{-1, -500'000'000}).to_chrono_saturating(), -1500ms);
}

TEST(OffsetDateTime, NowIsUtcAndRecent) {
  const OffsetDateTime now = OffsetDateTime::now_utc();
  EXPECT_TRUE(now.is_utc());
  EXPECT_GT(now, at("2024-01-01T00:00:00Z"));
  const auto system = std::chrono::system_clock::now();
  // The clock is read after now_utc, so the test expects now to be no later than that reading.
  EXPECT_LE(now, OffsetDateTime::from_system_time(system));
}

TEST(OffsetDateTime, FormatsThroughFmt) {
  // Five nanoseconds are written with all nine fraction digits, as in to_string.
  EXPECT_EQ(fmt::format("at {}", calendar(2026, 2, 2, 12, 0, 0, 5)),
            "at 2026-02-02T12:00:00.000000005Z");
}

}  // namespace
