#pragma once

// Reading typed values out of a parsed document: the readers of the primitive
// kinds and the record rule that every JSON record of the system follows.
//
// Customization: a type T is readable when an overload
//     base::Status from_json(base::json::Value value, T& out);
// is found, by ordinary lookup here or by argument-dependent lookup in T's own
// namespace. Records usually get theirs from base/json/record.hpp.
//
// Error texts follow serde_json, with " at line L column C" appended:
//   "invalid type: string \"x\", expected u64"
//   "invalid value: integer `-1`, expected u64"
//   "duplicate field `title`"            (at the repeated key)
//   "missing field `nodes`"              (at the end of the object)
//   "invalid length 25, expected struct X with 26 elements" (at the array end)
//   "trailing characters"                (at the first element too many)
//   "unknown variant `Tool`, expected one of `Idle`, `Thinking`, ..."

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/traits.hpp"
#include "base/json/value.hpp"

namespace base::json {

// ---------------------------------------------------------------------------
// Primitive readers. Expectation texts are serde's: "a boolean", "a string",
// "path string", "u64", "u32", "u16", "u8", "i64", "i32", "i16", "i8", "f64",
// "f32", "a sequence".

base::Status from_json(Value value, bool& out);
base::Status from_json(Value value, std::string& out);
// A view of the decoded string, valid while the document is.
base::Status from_json(Value value, std::string_view& out);
base::Status from_json(Value value, std::filesystem::path& out);
// Any number; a double keeps the nearest value, a float is the double narrowed.
// A finite number beyond the float range is "invalid value: floating point
// `...`, expected f32".
base::Status from_json(Value value, double& out);
base::Status from_json(Value value, float& out);
// The value itself, whatever it is (for fields read later or lazily).
base::Status from_json(Value value, Value& out);
// A deep copy of any value.
base::Status from_json(Value value, OwnedValue& out);

namespace detail {
base::Status read_unsigned(Value value, std::uint64_t max, std::string_view expected,
                           std::uint64_t& out);
base::Status read_signed(Value value, std::int64_t min, std::int64_t max, std::string_view expected,
                         std::int64_t& out);
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "i8";
    else if constexpr (sizeof(I) == 2)
      return "i16";
    else if constexpr (sizeof(I) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(I) == 1)
      return "u8";
    else if constexpr (sizeof(I) == 2)
      return "u16";
    else if constexpr (sizeof(I) == 4)
      return "u32";
    else
      return "u64";
  }
}
}  // namespace detail

// Integers exactly: a value outside the type's range (negative for an
// unsigned type, too large) is "invalid value: integer `N`, expected u32"; a
// fraction, an exponent form or an integer beyond 64 bits is
// "invalid type: floating point `...`, expected u64". Counters are uint64_t.
template <detail::Integer I>
base::Status from_json(Value value, I& out) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t n = 0;
    TRY_STATUS(detail::read_signed(value, std::numeric_limits<I>::min(),
                                   std::numeric_limits<I>::max(), detail::integer_name<I>(), n));
    out = static_cast<I>(n);
  } else {
    std::uint64_t n = 0;
    TRY_STATUS(
        detail::read_unsigned(value, std::numeric_limits<I>::max(), detail::integer_name<I>(), n));
    out = static_cast<I>(n);
  }
  return {};
}

// null is absent; anything else is read as T.
template <class T>
base::Status from_json(Value value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  TRY_STATUS(from_json(value, inner));
  out = std::move(inner);
  return {};
}

// A JSON array, every element read as T ("invalid type: ..., expected a sequence").
template <class T>
base::Status from_json(Value value, std::vector<T>& out) {
  if (!value.is_array()) return value.invalid_type("a sequence");
  out.clear();
  out.reserve(value.size());
  for (Value element : value.elements()) {
    T item{};
    TRY_STATUS(from_json(element, item));
    out.push_back(std::move(item));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Enumerations by name (see base/json/traits.hpp).

// The index of `name` in `names`, or an error at `value` (the string, or the
// object's key): "unknown variant `X`, expected one of `A`, `B`".
base::Status read_variant(Value value, std::span<const std::string_view> names,
                          std::string_view type_name, std::size_t& index);

template <NamedEnum E>
base::Status from_json(Value value, E& out) {
  std::size_t index = 0;
  TRY_STATUS(read_variant(value, EnumNames<E>::names, EnumNames<E>::type_name, index));
  out = static_cast<E>(index);
  return {};
}

// ---------------------------------------------------------------------------
// The record rule.
//
// A record is read from an object (keys in any order, unknown keys skipped
// with their values, a repeated key an error, aliases counting as the same
// key) or from an array of its field values in declared order.

enum class Presence : std::uint8_t {
  // Must be given; null is handed to the field's reader (which refuses it
  // unless the field's type takes null).
  Required,
  // May be missing; missing or null leaves the field untouched (absent).
  Optional,
  // May be missing (the field keeps its default); null is handed to the
  // field's reader like any other value.
  Defaulted,
};

struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  // A second key that fills the same field ("sessionId" for "session_id").
  std::string_view alias = {};
};

enum class ShortArray : std::uint8_t {
  // Fewer elements than fields: "invalid length N, expected {length text}".
  Reject,
  // Fields past the end are missing (Required ones then fail with the
  // invalid-length error).
  Missing,
};

struct RecordShape {
  // The expectation text of "invalid type: {}, expected {}" when the value is
  // neither object nor array, e.g. "struct RunStateMachine".
  std::string_view expecting;
  std::span<const Field> fields;
  ShortArray short_array = ShortArray::Reject;
  // The expectation text of the invalid-length error; empty means
  // "{expecting} with {fields.size()} elements".
  std::string_view expecting_length = {};
};

using FieldReader = base::Status (*)(void* context, std::size_t field, Value value);

// The non-template core of read_record.
base::Status read_record_with(Value value, const RecordShape& shape, FieldReader reader,
                              void* context);

// Reads `value` by the record rule, calling on_field(index, value) -> Status
// for each field that is given (in text order; null skipped for Optional
// fields). The first error, of the rule or of on_field, ends the reading.
template <class F>
base::Status read_record(Value value, const RecordShape& shape, F&& on_field) {
  using Fn = std::remove_reference_t<F>;
  return read_record_with(
      value, shape,
      [](void* context, std::size_t field, Value field_value) -> base::Status {
        return (*static_cast<Fn*>(context))(field, field_value);
      },
      const_cast<void*>(static_cast<const void*>(&on_field)));
}

// ---------------------------------------------------------------------------
// Whole texts.

// Reads a value of type T (default-constructed first, then from_json).
template <class T>
base::Result<T> read(Value value) {
  T out{};
  TRY_STATUS(from_json(value, out));
  return out;
}

// Parses `text` as one JSON document and reads it as T. Views read out of it
// (std::string_view, Value) would dangle: read owning types only.
template <class T>
base::Result<T> parse(std::string_view text, const ParseOptions& options = {}) {
  Document document;
  Value root = TRY(document.parse(text, options));
  return read<T>(root);
}

}  // namespace base::json
