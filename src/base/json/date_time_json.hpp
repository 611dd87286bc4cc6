#pragma once

// The stored form of a date-time: a JSON array of nine integers, in the
// value's own offset: year, day of the year, hour, minute, second,
// nanosecond, offset hours, offset minutes, offset seconds. Noon UTC on
// 2 February 2026 with 5 ns is [2026, 33, 12, 0, 0, 5, 0, 0, 0].
//
// This is the default JSON form of base::OffsetDateTime (from_json and
// to_json below), so records with date-time fields need nothing else. Date-times
// in the agents' own files are RFC 3339 texts instead: read those as strings
// and parse them with OffsetDateTime::parse_rfc3339.

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace base::json {

// Fails when the value is not an array of exactly nine integers ("expected
// hour" names the first missing element; an element too many is "trailing
// characters"), when an integer does not fit its field (i32 year, u16 day of
// year, u8 hour, minute and second, u32 nanosecond, i8 offset parts), or when
// the components form no valid date, time of day or UTC offset.
base::Result<base::OffsetDateTime> read_offset_date_time_tuple(Value value);
void write_offset_date_time_tuple(Writer& writer, const base::OffsetDateTime& time);

base::Status from_json(Value value, base::OffsetDateTime& out);
void to_json(Writer& writer, const base::OffsetDateTime& time);

}  // namespace base::json
