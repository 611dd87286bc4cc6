/*
 * Reads and writes base::OffsetDateTime as a nine-integer JSON array. Each element is read through
 * from_json into an integer of its field's width, widened into a fixed int64 array, and handed to
 * OffsetDateTime::from_ordinal, whose failure becomes a positioned parse error. Writing emits the
 * same nine fields in the same order.
 */
#include "base/json/date_time_json.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace base::json {
namespace {

// Indexed by how many elements were read: an array of three elements stops at index 3, giving
// "expected minute".
constexpr std::array<std::string_view, 9> kMissing = {
    "expected year",         "expected day of year",    "expected hour",
    "expected minute",       "expected second",         "expected nanosecond",
    "expected offset hours", "expected offset minutes", "expected offset seconds"};

// Reads element `index` as integer type I into `out`.
template <class I>
base::Status read_element(Value element, std::int64_t& out) {
  I value{};
  TRY_STATUS(from_json(element, value));
  out = value;
  return {};
}

}  // namespace

base::Result<base::OffsetDateTime> read_offset_date_time_tuple(Value value) {
  if (!value.is_array()) return value.invalid_type("an `OffsetDateTime`");
  std::array<std::int64_t, 9> parts{};
  std::size_t index = 0;
  for (Value element : value.elements()) {
    switch (index) {
      case 0:
        TRY_STATUS(read_element<std::int32_t>(element, parts[index]));
        break;
      case 1:
        TRY_STATUS(read_element<std::uint16_t>(element, parts[index]));
        break;
      case 2:
      case 3:
      case 4:
        TRY_STATUS(read_element<std::uint8_t>(element, parts[index]));
        break;
      case 5:
        TRY_STATUS(read_element<std::uint32_t>(element, parts[index]));
        break;
      case 6:
      case 7:
      case 8:
        TRY_STATUS(read_element<std::int8_t>(element, parts[index]));
        break;
      // A tenth element fails at its own first byte.
      default:
        return element.error_at_start("trailing characters");
    }
    ++index;
  }
  if (index < parts.size()) {
    // Positions the error one byte before the array's end offset, where the missing element would
    // have started.
    return error_at(value.document_text(), value.end_offset() - 1, kMissing[index]);
  }
  auto time = base::OffsetDateTime::from_ordinal(
      static_cast<std::int32_t>(parts[0]), static_cast<std::int32_t>(parts[1]),
      static_cast<std::int32_t>(parts[2]), static_cast<std::int32_t>(parts[3]),
      static_cast<std::int32_t>(parts[4]), parts[5], static_cast<std::int32_t>(parts[6]),
      static_cast<std::int32_t>(parts[7]), static_cast<std::int32_t>(parts[8]));
  // Only from_ordinal's outermost message is kept, placed after the array.
  if (!time.ok()) return value.error_after(time.error().message());
  return std::move(time).value();
}

void write_offset_date_time_tuple(Writer& writer, const base::OffsetDateTime& time) {
  writer.begin_array();
  // Signed fields are written as int64 and unsigned ones as uint64, matching the widths the reader
  // checks.
  writer.value(static_cast<std::int64_t>(time.year()));
  writer.value(static_cast<std::uint64_t>(time.ordinal()));
  writer.value(static_cast<std::uint64_t>(time.hour()));
  writer.value(static_cast<std::uint64_t>(time.minute()));
  writer.value(static_cast<std::uint64_t>(time.second()));
  writer.value(static_cast<std::uint64_t>(time.nanosecond()));
  writer.value(static_cast<std::int64_t>(time.offset_hours()));
  writer.value(static_cast<std::int64_t>(time.offset_minutes()));
  writer.value(static_cast<std::int64_t>(time.offset_seconds()));
  writer.end_array();
}

base::Status from_json(Value value, base::OffsetDateTime& out) {
  out = TRY(read_offset_date_time_tuple(value));
  return {};
}

void to_json(Writer& writer, const base::OffsetDateTime& time) {
  write_offset_date_time_tuple(writer, time);
}

}  // namespace base::json
