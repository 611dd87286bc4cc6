/*
 * Implements the calendar arithmetic behind OffsetDateTime and SignedDuration. days_from_civil and
 * civil_from_days convert between proleptic Gregorian dates and days since 1970-01-01, and every
 * local field is derived from unix seconds plus the offset by floor division. The constructors
 * from_ordinal and from_calendar, and parse_rfc3339 through from_calendar, validate components and
 * then pass through from_local into from_unix, which checks the local time against the year range.
 * Arithmetic uses overflow-checked builtins and a 128-bit product, returning absent, saturating or
 * clamping rather than wrapping.
 */
#include "base/date_time.hpp"

#include <algorithm>
#include <limits>

namespace base {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity, unlike `/`. For example, floor_div(-1, 86400) is -1, so one
// second before 1970 falls on the previous day instead of day 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counts years from March so that February, with its leap day, is the last month. January and
  // February belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  // Splits the years into 400-year eras of 146097 days each. floor_div keeps yoe in 0..399 for
  // years before 0.
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Gives the day within the March-based year. Month index 0 (March) gives 0, and index 1 (April)
  // gives (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves the origin to 1970-01-01. For that date, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int32_t year;
  std::int32_t month;
  std::int32_t day;
};

// Inverse of days_from_civil. z may be negative, down to the start of year -9999.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Gives the year of the era. The leap days counted within the era are removed first, so that
  // dividing by 365 lands on the right year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back into 1-12. January and February then move to the next
  // calendar year on the return line.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int32_t>(y + (m <= 2 ? 1 : 0)), static_cast<std::int32_t>(m),
          static_cast<std::int32_t>(d)};
}

// Local seconds of the first and last second of the year range. from_unix rejects any local time
// outside them, and operator+ clamps to them.
constexpr std::int64_t kMinLocalSeconds =
    days_from_civil(OffsetDateTime::kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxLocalSeconds =
    days_from_civil(OffsetDateTime::kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

// Local time is the instant plus the offset east of UTC, so the check applies to the wall-clock
// reading, not to the instant.
bool local_in_range(std::int64_t unix_seconds, std::int32_t offset_seconds) {
  const std::int64_t local = unix_seconds + offset_seconds;
  return local >= kMinLocalSeconds && local <= kMaxLocalSeconds;
}

Error range_error(std::string_view component, std::int64_t min, std::int64_t max,
                  std::int64_t given) {
  // For example: "hour must be in the range 0..=23 (was 24)".
  return Error(fmt::format("{} must be in the range {}..={} (was {})", component, min, max, given));
}

Status check_range(std::string_view component, std::int64_t value, std::int64_t min,
                   std::int64_t max) {
  if (value < min || value > max) return range_error(component, min, max, value);
  return {};
}

Result<std::int32_t> offset_from_parts(std::int32_t hours, std::int32_t minutes,
                                       std::int32_t seconds) {
  // Each component is limited separately, so the largest total, 25 * 3600 + 59 * 60 + 59, equals
  // kMaxOffsetSeconds.
  TRY_STATUS(check_range("offset hour", hours, -OffsetDateTime::kMaxOffsetHours,
                         OffsetDateTime::kMaxOffsetHours));
  TRY_STATUS(check_range("offset minute", minutes, -59, 59));
  TRY_STATUS(check_range("offset second", seconds, -59, 59));
  // The components of one offset carry one sign; mixed signs are no offset
  // our writer would produce, so reading one is refused rather than guessed.
  const bool negative = hours < 0 || minutes < 0 || seconds < 0;
  const bool positive = hours > 0 || minutes > 0 || seconds > 0;
  if (negative && positive) {
    return Error(
        fmt::format("offset components {}, {}, {} do not share one sign", hours, minutes, seconds));
  }
  return hours * 3600 + minutes * 60 + seconds;
}

Result<OffsetDateTime> from_local(std::int64_t local_days, std::int32_t hour, std::int32_t minute,
                                  std::int32_t second, std::int64_t nanosecond,
                                  std::int32_t offset_seconds);

// Two ASCII digits at `pos`.
std::optional<std::int32_t> two_digits(std::string_view text, std::size_t pos) {
  // The bounds are checked first, so callers may pass positions past the end and get absent.
  if (pos + 2 > text.size()) return std::nullopt;
  const char a = text[pos];
  const char b = text[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  return (a - '0') * 10 + (b - '0');
}

void append_padded(std::string& out, std::int64_t value, int width) {
  // Zero-pads to `width` digits. Every caller here passes a non-negative value.
  fmt::format_to(std::back_inserter(out), "{:0{}}", value, width);
}

}  // namespace

SignedDuration SignedDuration::from_chrono(std::chrono::nanoseconds span) {
  const std::int64_t count = span.count();
  // Truncating division gives both parts the sign of the count, as the SignedDuration invariant
  // needs. For example, -1500000000 ns becomes -1 s and -500000000 ns.
  return {count / kNanosPerSecond, static_cast<std::int32_t>(count % kNanosPerSecond)};
}

SignedDuration SignedDuration::normalized(std::int64_t seconds, std::int64_t nanoseconds) {
  // Whole seconds in `nanoseconds` move into the seconds, and the remainder keeps the sign of
  // `nanoseconds`.
  std::int64_t carry = nanoseconds / kNanosPerSecond;
  std::int64_t nanos = nanoseconds % kNanosPerSecond;
  std::int64_t total = 0;
  if (__builtin_add_overflow(seconds, carry, &total)) {
    // The sign of `seconds` picks which extreme to return.
    return seconds > 0 ? SignedDuration{std::numeric_limits<std::int64_t>::max(),
                                        static_cast<std::int32_t>(kNanosPerSecond - 1)}
                       : SignedDuration{std::numeric_limits<std::int64_t>::min(),
                                        -static_cast<std::int32_t>(kNanosPerSecond - 1)};
  }
  // Brings the remainder to the sign of the seconds: 2 s and -800 ns becomes 1 s and 999999200 ns.
  // A zero total keeps the remainder's sign.
  if (total > 0 && nanos < 0) {
    --total;
    nanos += kNanosPerSecond;
  } else if (total < 0 && nanos > 0) {
    ++total;
    nanos -= kNanosPerSecond;
  }
  return {total, static_cast<std::int32_t>(nanos)};
}

std::chrono::nanoseconds SignedDuration::to_chrono_saturating() const {
  // The 128-bit product cannot overflow for any int64 seconds, so the clamps below see the true
  // total.
  const __int128 total = static_cast<__int128>(seconds) * kNanosPerSecond + nanoseconds;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (total > max) return std::chrono::nanoseconds(max);
  if (total < min) return std::chrono::nanoseconds(min);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

namespace {

Result<OffsetDateTime> from_local(std::int64_t local_days, std::int32_t hour, std::int32_t minute,
                                  std::int32_t second, std::int64_t nanosecond,
                                  std::int32_t offset_seconds) {
  TRY_STATUS(check_range("hour", hour, 0, 23));
  TRY_STATUS(check_range("minute", minute, 0, 59));
  TRY_STATUS(check_range("second", second, 0, 59));
  TRY_STATUS(check_range("nanosecond", nanosecond, 0, kNanosPerSecond - 1));
  // Local seconds since 1970-01-01 at the given offset. Subtracting the offset below gives the
  // instant.
  const std::int64_t local = local_days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  auto time = OffsetDateTime::from_unix(local - offset_seconds,
                                        static_cast<std::uint32_t>(nanosecond), offset_seconds);
  if (!time) return Error("date-time out of range");
  return *time;
}

}  // namespace

Result<OffsetDateTime> OffsetDateTime::from_ordinal(std::int32_t year, std::int32_t ordinal,
                                                    std::int32_t hour, std::int32_t minute,
                                                    std::int32_t second, std::int64_t nanosecond,
                                                    std::int32_t offset_hours,
                                                    std::int32_t offset_minutes,
                                                    std::int32_t offset_secs) {
  TRY_STATUS(check_range("year", year, kMinYear, kMaxYear));
  // The year is checked first, so days_in_year sees a year in range.
  TRY_STATUS(check_range("day of year", ordinal, 1, days_in_year(year)));
  const std::int32_t offset = TRY(offset_from_parts(offset_hours, offset_minutes, offset_secs));
  // Days of January 1 plus the zero-based ordinal, so ordinal 32 is February 1.
  return from_local(days_from_civil(year, 1, 1) + ordinal - 1, hour, minute, second, nanosecond,
                    offset);
}

Result<OffsetDateTime> OffsetDateTime::from_calendar(std::int32_t year, std::int32_t month,
                                                     std::int32_t day, std::int32_t hour,
                                                     std::int32_t minute, std::int32_t second,
                                                     std::int64_t nanosecond,
                                                     std::int32_t offset_seconds) {
  TRY_STATUS(check_range("year", year, kMinYear, kMaxYear));
  TRY_STATUS(check_range("month", month, 1, 12));
  // The month is checked before the day because days_in_month returns 0 for an invalid month.
  TRY_STATUS(check_range("day", day, 1, days_in_month(year, month)));
  TRY_STATUS(check_range("offset", offset_seconds, -kMaxOffsetSeconds, kMaxOffsetSeconds));
  return from_local(days_from_civil(year, month, day), hour, minute, second, nanosecond,
                    offset_seconds);
}

std::optional<OffsetDateTime> OffsetDateTime::from_unix(std::int64_t unix_seconds,
                                                        std::uint32_t nanosecond,
                                                        std::int32_t offset_seconds) {
  // A nanosecond of 1e9 or more is rejected, not carried into the seconds.
  if (nanosecond >= kNanosPerSecond) return std::nullopt;
  if (offset_seconds < -kMaxOffsetSeconds || offset_seconds > kMaxOffsetSeconds) {
    return std::nullopt;
  }
  // Keeps the sum below from overflowing; beyond the year range at any offset.
  if (unix_seconds < kMinLocalSeconds - 2 * kSecondsPerDay ||
      unix_seconds > kMaxLocalSeconds + 2 * kSecondsPerDay) {
    return std::nullopt;
  }
  // The year range applies to the local reading, so one instant can be in range at one offset and
  // out of range at another.
  if (!local_in_range(unix_seconds, offset_seconds)) return std::nullopt;
  return OffsetDateTime(unix_seconds, nanosecond, offset_seconds);
}

OffsetDateTime OffsetDateTime::from_system_time(std::chrono::system_clock::time_point time) {
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Floor division keeps the nanosecond in 0..999999999 before 1970. For example, -1 ns becomes
  // second -1 with nanosecond 999999999.
  const std::int64_t seconds = floor_div(nanos, kNanosPerSecond);
  const auto nanosecond = static_cast<std::uint32_t>(nanos - seconds * kNanosPerSecond);
  // A nanosecond count in int64 spans about ±292 years around 1970, well inside the year range, so
  // this skips from_unix's checks.
  return OffsetDateTime(seconds, nanosecond, 0);
}

OffsetDateTime OffsetDateTime::now_utc() {
  return from_system_time(std::chrono::system_clock::now());
}

Result<OffsetDateTime> OffsetDateTime::parse_rfc3339(std::string_view text) {
  auto fail = [&](std::string_view what) {
    return Error(fmt::format("invalid RFC 3339 date-time: {}", what));
  };
  // full-date: 4-digit year, 2-digit month and day.
  if (text.size() < 20) return fail("too short");
  // The year is read as two two-digit halves, so only years 0000-9999 can be parsed.
  const auto century = two_digits(text, 0);
  const auto year_low = two_digits(text, 2);
  if (!century || !year_low) return fail("invalid year");
  if (text[4] != '-') return fail("expected '-' after the year");
  const auto month = two_digits(text, 5);
  if (!month) return fail("invalid month");
  if (text[7] != '-') return fail("expected '-' after the month");
  const auto day = two_digits(text, 8);
  if (!day) return fail("invalid day");
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') {
    return fail("expected 'T' between date and time");
  }
  const auto hour = two_digits(text, 11);
  if (!hour) return fail("invalid hour");
  if (text[13] != ':') return fail("expected ':' after the hour");
  const auto minute = two_digits(text, 14);
  if (!minute) return fail("invalid minute");
  if (text[16] != ':') return fail("expected ':' after the minute");
  const auto second = two_digits(text, 17);
  if (!second) return fail("invalid second");

  std::size_t pos = 19;
  std::int64_t nanosecond = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t digits_start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are below a nanosecond and are dropped.
      nanosecond += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == digits_start) return fail("expected digits after '.'");
  }

  if (pos >= text.size()) return fail("missing UTC offset");
  std::int32_t offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const bool negative = text[pos] == '-';
    const auto offset_hour = two_digits(text, pos + 1);
    // RFC 3339 offsets are whole minutes with hours up to 23, which is narrower than what
    // from_calendar accepts.
    if (!offset_hour || *offset_hour > 23) return fail("invalid offset hour");
    // The check `pos + 3 >= size` also catches a sign that sits near the end of the text.
    if (pos + 3 >= text.size() || text[pos + 3] != ':') {
      return fail("expected ':' in the UTC offset");
    }
    const auto offset_minute = two_digits(text, pos + 4);
    if (!offset_minute || *offset_minute > 59) return fail("invalid offset minute");
    offset = *offset_hour * 3600 + *offset_minute * 60;
    if (negative) offset = -offset;
    // Skips the sign, the two hour digits, the colon and the two minute digits. The exact-length
    // check below rejects any further text.
    pos += 6;
  } else {
    return fail("invalid UTC offset");
  }
  if (pos != text.size()) return fail("unexpected text after the date-time");

  // The whole string's syntax is checked before any range, so an ill-formed string reports its
  // syntax error first.
  const std::int32_t y = *century * 100 + *year_low;
  if (*month < 1 || *month > 12) return fail("month out of range");
  // The month is validated first because days_in_month needs a valid month.
  if (*day < 1 || *day > days_in_month(y, *month)) return fail("day out of range");
  if (*hour > 23) return fail("hour out of range");
  if (*minute > 59) return fail("minute out of range");

  if (*second == 60) {
    // A leap second exists only as the last second of a month in UTC; it is
    // read as the last representable instant of the second before it.
    auto before = from_calendar(y, *month, *day, *hour, *minute, 59, 999'999'999, offset);
    if (!before) return fail(before.error().message());
    // Offsets read here are whole minutes, so the UTC second is 59 like the local one. Only the
    // UTC day, hour and minute need checking, and `!utc` covers a UTC date outside the year range.
    const auto utc = before->to_utc();
    if (!utc || utc->hour() != 23 || utc->minute() != 59 ||
        utc->day() != days_in_month(utc->year(), utc->month())) {
      return fail("second 60 outside a leap second");
    }
    return *before;
  }
  if (*second > 59) return fail("second out of range");
  auto time = from_calendar(y, *month, *day, *hour, *minute, *second, nanosecond, offset);
  if (!time) return fail(time.error().message());
  return *time;
}

Result<std::string> OffsetDateTime::format_rfc3339() const {
  const std::int32_t y = year();
  // Years outside 0-9999 would need a sign or a fifth digit, and RFC 3339 has room for neither.
  if (y < 0 || y > 9999) {
    return Error(fmt::format("year {} cannot be written as RFC 3339", y));
  }
  // offset_seconds() is the seconds component, not the total, so any offset that is not whole
  // minutes is refused.
  if (offset_seconds() != 0 || offset_hours() > 23 || offset_hours() < -23) {
    return Error(fmt::format("UTC offset of {} s cannot be written as RFC 3339", offset_seconds_));
  }
  return to_string();
}

std::string OffsetDateTime::to_string() const {
  const std::int64_t local = local_seconds();
  // Floor division keeps the time of day in 0..86399 for instants before 1970.
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t in_day = local - days * kSecondsPerDay;
  const Civil date = civil_from_days(days);
  std::string out;
  out.reserve(35);
  if (date.year < 0) out += '-';
  // The magnitude is padded to four digits and the sign is written separately, so year -5 appears
  // as "-0005".
  append_padded(out, date.year < 0 ? -static_cast<std::int64_t>(date.year) : date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  append_padded(out, in_day / 3600, 2);
  out += ':';
  append_padded(out, in_day / 60 % 60, 2);
  out += ':';
  append_padded(out, in_day % 60, 2);
  if (nanosecond_ != 0) {
    std::uint32_t digits = nanosecond_;
    int width = 9;
    // nanosecond_ is non-zero here, so the loop ends. 500000000 becomes digit 5 at width 1 (".5"),
    // while 1 stays at width 9 (".000000001").
    while (digits % 10 == 0) {
      digits /= 10;
      --width;
    }
    out += '.';
    append_padded(out, digits, width);
  }
  if (offset_seconds_ == 0) {
    out += 'Z';
  } else {
    const std::int32_t magnitude = offset_seconds_ < 0 ? -offset_seconds_ : offset_seconds_;
    out += offset_seconds_ < 0 ? '-' : '+';
    append_padded(out, magnitude / 3600, 2);
    out += ':';
    append_padded(out, magnitude / 60 % 60, 2);
    // The seconds part is written only when it is non-zero, which keeps whole-minute offsets in
    // RFC 3339 form.
    if (magnitude % 60 != 0) {
      out += ':';
      append_padded(out, magnitude % 60, 2);
    }
  }
  return out;
}

std::int32_t OffsetDateTime::year() const {
  // Each field accessor recomputes its value from unix seconds plus the offset.
  return civil_from_days(floor_div(local_seconds(), kSecondsPerDay)).year;
}

std::int32_t OffsetDateTime::ordinal() const {
  const std::int64_t days = floor_div(local_seconds(), kSecondsPerDay);
  const Civil date = civil_from_days(days);
  // Days since 1970, minus those of January 1 of the same local year, plus one. February 1 gives
  // 32.
  return static_cast<std::int32_t>(days - days_from_civil(date.year, 1, 1) + 1);
}

std::int32_t OffsetDateTime::month() const {
  return civil_from_days(floor_div(local_seconds(), kSecondsPerDay)).month;
}

std::int32_t OffsetDateTime::day() const {
  return civil_from_days(floor_div(local_seconds(), kSecondsPerDay)).day;
}

std::int32_t OffsetDateTime::hour() const {
  const std::int64_t local = local_seconds();
  return static_cast<std::int32_t>((local - floor_div(local, kSecondsPerDay) * kSecondsPerDay) /
                                   3600);
}

std::int32_t OffsetDateTime::minute() const {
  const std::int64_t local = local_seconds();
  // Minutes since 1970 minus whole hours times 60, both floored, so the result stays in 0..59
  // before 1970 too.
  return static_cast<std::int32_t>(floor_div(local, 60) - floor_div(local, 3600) * 60);
}

std::int32_t OffsetDateTime::second() const {
  const std::int64_t local = local_seconds();
  return static_cast<std::int32_t>(local - floor_div(local, 60) * 60);
}

std::optional<OffsetDateTime> OffsetDateTime::to_offset(std::int32_t offset_seconds) const {
  // Keeps the instant and changes only the offset. The result is absent when the offset is out of
  // range or the new local reading leaves the year range.
  return from_unix(unix_seconds_, nanosecond_, offset_seconds);
}

std::optional<OffsetDateTime> OffsetDateTime::checked_add(SignedDuration span) const {
  std::int64_t seconds = 0;
  if (__builtin_add_overflow(unix_seconds_, span.seconds, &seconds)) return std::nullopt;
  // nanosecond_ lies in 0..999999999 and span.nanoseconds strictly within ±1e9, so the sum is in
  // -1e9..2e9. One borrow or carry below is therefore enough to normalize it.
  std::int64_t nanos = static_cast<std::int64_t>(nanosecond_) + span.nanoseconds;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    if (__builtin_sub_overflow(seconds, 1, &seconds)) return std::nullopt;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    if (__builtin_add_overflow(seconds, 1, &seconds)) return std::nullopt;
  }
  return from_unix(seconds, static_cast<std::uint32_t>(nanos), offset_seconds_);
}

std::optional<OffsetDateTime> OffsetDateTime::checked_sub(SignedDuration span) const {
  // The minimum int64 cannot be negated, and subtracting a span that large leaves the year range
  // anyway. Negating both parts keeps their shared sign.
  if (span.seconds == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return checked_add(SignedDuration{-span.seconds, -span.nanoseconds});
}

std::optional<OffsetDateTime> OffsetDateTime::checked_add(std::chrono::nanoseconds span) const {
  return checked_add(SignedDuration::from_chrono(span));
}

std::optional<OffsetDateTime> OffsetDateTime::checked_sub(std::chrono::nanoseconds span) const {
  return checked_sub(SignedDuration::from_chrono(span));
}

OffsetDateTime operator+(const OffsetDateTime& time, std::chrono::nanoseconds span) {
  // Here checked_add fails only by leaving the range, so the sign of the span tells which end was
  // passed.
  if (auto moved = time.checked_add(span)) return *moved;
  // Out of range: clamp to the first or last instant the offset can show.
  if (span.count() < 0) {
    // Puts the local reading at kMinLocalSeconds in this offset: the first second of year -9999,
    // with nanosecond 0.
    return OffsetDateTime(kMinLocalSeconds - time.offset_seconds_, 0, time.offset_seconds_);
  }
  return OffsetDateTime(kMaxLocalSeconds - time.offset_seconds_,
                        static_cast<std::uint32_t>(kNanosPerSecond - 1), time.offset_seconds_);
}

OffsetDateTime operator-(const OffsetDateTime& time, std::chrono::nanoseconds span) {
  // Negating the minimum count would overflow, so the largest positive span is used instead.
  if (span.count() == std::numeric_limits<std::int64_t>::min()) {
    return time + std::chrono::nanoseconds::max();
  }
  return time + (-span);
}

SignedDuration operator-(const OffsetDateTime& later, const OffsetDateTime& earlier) {
  // Unix seconds within the year range differ by far less than the int64 range, so this
  // subtraction cannot overflow. normalized then gives both parts one sign.
  return SignedDuration::normalized(later.unix_seconds_ - earlier.unix_seconds_,
                                    static_cast<std::int64_t>(later.nanosecond_) -
                                        static_cast<std::int64_t>(earlier.nanosecond_));
}

std::chrono::nanoseconds OffsetDateTime::saturating_nanoseconds_since(
    const OffsetDateTime& earlier) const {
  return (*this - earlier).to_chrono_saturating();
}

bool OffsetDateTime::is_leap_year(std::int32_t year) {
  // Also holds for negative years, since % yields 0 for their multiples too: -4 is a leap year,
  // -100 is not, and -400 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t OffsetDateTime::days_in_year(std::int32_t year) {
  return is_leap_year(year) ? 366 : 365;
}

std::int32_t OffsetDateTime::days_in_month(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 makes any later day check against this month fail.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

}  // namespace base
