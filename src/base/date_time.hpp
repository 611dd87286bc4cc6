#pragma once

// An instant with nanoseconds, kept together with the UTC offset it was
// written in. Two date-times compare as the instants they denote, whatever
// their offsets; each is written back with its own offset.
//
// Range: years -9999 to 9999 (every year RFC 3339 can write, and their
// negative counterparts, which our nine-integer form can hold) and offsets up
// to ±25:59:59, each offset component carrying the sign of the whole offset.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"

namespace base {

// A signed span of time. `seconds` and `nanoseconds` carry the same sign and
// |nanoseconds| < 1e9, so the member-wise order is the order of the spans.
struct SignedDuration {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;

  static SignedDuration from_chrono(std::chrono::nanoseconds span);
  // Builds a normalized span from any seconds and nanoseconds (saturating at
  // the int64 seconds range).
  static SignedDuration normalized(std::int64_t seconds, std::int64_t nanoseconds);
  // Clamped to what std::chrono::nanoseconds can hold (about ±292 years).
  std::chrono::nanoseconds to_chrono_saturating() const;
  bool is_negative() const { return seconds < 0 || nanoseconds < 0; }

  friend bool operator==(const SignedDuration&, const SignedDuration&) = default;
  friend std::strong_ordering operator<=>(const SignedDuration&, const SignedDuration&) = default;
};

class OffsetDateTime {
 public:
  static constexpr std::int32_t kMinYear = -9999;
  static constexpr std::int32_t kMaxYear = 9999;
  static constexpr std::int32_t kMaxOffsetHours = 25;
  static constexpr std::int32_t kMaxOffsetSeconds = 25 * 3600 + 59 * 60 + 59;

  // 1970-01-01T00:00:00Z.
  OffsetDateTime() = default;

  // From the fields of the nine-integer form: year, day of the year, time of
  // day, nanosecond and the offset's hours, minutes and seconds (all of one
  // sign; zero components take any sign). Fails naming the first component
  // out of range.
  static Result<OffsetDateTime> from_ordinal(std::int32_t year, std::int32_t ordinal,
                                             std::int32_t hour, std::int32_t minute,
                                             std::int32_t second, std::int64_t nanosecond,
                                             std::int32_t offset_hours, std::int32_t offset_minutes,
                                             std::int32_t offset_seconds);
  // From a calendar date (month 1-12, day 1-31 as the month allows), time of
  // day and the offset in seconds east of UTC.
  static Result<OffsetDateTime> from_calendar(std::int32_t year, std::int32_t month,
                                              std::int32_t day, std::int32_t hour,
                                              std::int32_t minute, std::int32_t second,
                                              std::int64_t nanosecond = 0,
                                              std::int32_t offset_seconds = 0);
  // From seconds (and nanoseconds) since 1970-01-01T00:00:00Z, shown at the
  // given offset. Absent outside the year range.
  static std::optional<OffsetDateTime> from_unix(std::int64_t unix_seconds,
                                                 std::uint32_t nanosecond = 0,
                                                 std::int32_t offset_seconds = 0);
  static OffsetDateTime from_system_time(std::chrono::system_clock::time_point time);
  static OffsetDateTime now_utc();

  // RFC 3339: "2026-02-02T12:00:00.5+02:00". The date and time may be
  // separated by "T", "t" or a space; "Z" or "z" mean UTC; a fraction may have
  // any number of digits (those past the ninth are dropped); second 60 is
  // accepted only for the last minute of a month in UTC and read as
  // 59.999999999.
  static Result<OffsetDateTime> parse_rfc3339(std::string_view text);
  // RFC 3339 with the own offset, "Z" for a zero one, and a fraction only
  // when the nanosecond is not zero, without trailing zeros. Fails for years
  // outside 0-9999 and offsets RFC 3339 cannot write (seconds, or over 23 h).
  Result<std::string> format_rfc3339() const;
  // RFC 3339 when it can be written; otherwise the same layout with a signed
  // year and the offset's seconds. Meant for logs and reports.
  std::string to_string() const;

  // Local fields (in the own offset).
  std::int32_t year() const;
  std::int32_t ordinal() const;  // day of the year, 1-366
  std::int32_t month() const;    // 1-12
  std::int32_t day() const;      // 1-31
  std::int32_t hour() const;
  std::int32_t minute() const;
  std::int32_t second() const;
  std::uint32_t nanosecond() const { return nanosecond_; }

  // The offset east of UTC; the three components share its sign.
  std::int32_t offset_total_seconds() const { return offset_seconds_; }
  std::int32_t offset_hours() const { return offset_seconds_ / 3600; }
  std::int32_t offset_minutes() const { return offset_seconds_ / 60 % 60; }
  std::int32_t offset_seconds() const { return offset_seconds_ % 60; }
  bool is_utc() const { return offset_seconds_ == 0; }

  // Whole seconds since 1970-01-01T00:00:00Z (floor), and the nanosecond
  // within that second.
  std::int64_t unix_timestamp() const { return unix_seconds_; }

  // The same instant at another offset; absent when that leaves the year range.
  std::optional<OffsetDateTime> to_offset(std::int32_t offset_seconds) const;
  std::optional<OffsetDateTime> to_utc() const { return to_offset(0); }

  // Moves the instant, keeping the offset; absent when that leaves the year range.
  std::optional<OffsetDateTime> checked_add(SignedDuration span) const;
  std::optional<OffsetDateTime> checked_sub(SignedDuration span) const;
  std::optional<OffsetDateTime> checked_add(std::chrono::nanoseconds span) const;
  std::optional<OffsetDateTime> checked_sub(std::chrono::nanoseconds span) const;
  // Moves the instant, clamping at the ends of the year range.
  friend OffsetDateTime operator+(const OffsetDateTime& time, std::chrono::nanoseconds span);
  friend OffsetDateTime operator-(const OffsetDateTime& time, std::chrono::nanoseconds span);

  // The signed span from `earlier` to `later` (positive when `later` is later).
  friend SignedDuration operator-(const OffsetDateTime& later, const OffsetDateTime& earlier);
  // The same span as a std::chrono duration, clamped at about ±292 years.
  std::chrono::nanoseconds saturating_nanoseconds_since(const OffsetDateTime& earlier) const;

  // Instants, not wall-clock readings.
  friend bool operator==(const OffsetDateTime& a, const OffsetDateTime& b) {
    return a.unix_seconds_ == b.unix_seconds_ && a.nanosecond_ == b.nanosecond_;
  }
  friend std::strong_ordering operator<=>(const OffsetDateTime& a, const OffsetDateTime& b) {
    if (auto order = a.unix_seconds_ <=> b.unix_seconds_; order != 0) return order;
    return a.nanosecond_ <=> b.nanosecond_;
  }
  // Same instant and same offset.
  bool identical(const OffsetDateTime& other) const {
    return *this == other && offset_seconds_ == other.offset_seconds_;
  }

  static bool is_leap_year(std::int32_t year);
  static std::int32_t days_in_year(std::int32_t year);
  static std::int32_t days_in_month(std::int32_t year, std::int32_t month);

 private:
  OffsetDateTime(std::int64_t unix_seconds, std::uint32_t nanosecond, std::int32_t offset_seconds)
      : unix_seconds_(unix_seconds), nanosecond_(nanosecond), offset_seconds_(offset_seconds) {}

  std::int64_t local_seconds() const { return unix_seconds_ + offset_seconds_; }

  std::int64_t unix_seconds_ = 0;
  std::uint32_t nanosecond_ = 0;
  std::int32_t offset_seconds_ = 0;
};

}  // namespace base

// "{}" writes OffsetDateTime::to_string().
template <>
struct fmt::formatter<base::OffsetDateTime> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const base::OffsetDateTime& time, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(time.to_string(), ctx);
  }
};
