#pragma once

// Views of the tuning table (table.hpp) for the generic reader, writer,
// template and range checks.
//
// `for_each_field(record, visitor)` calls visitor(field, member) once per
// member, in member order; `field` is a `Field` and converts to its key. It
// works on const and mutable records alike. `range_of<&Record::member>` is the
// member's range and `clamped<&Record::member>(record)` its value kept in it.

#include <concepts>
#include <limits>
#include <string_view>
#include <type_traits>

#include "tuning/tuning.hpp"

namespace tuning::fields {

// The range the program keeps a value in. NaN gives the lower bound where
// there is one, so that no NaN from the file reaches a duration or the GPU.
struct Range {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  // Clamped once by `sanitize_tuning` rather than where the value is used.
  bool sanitized = false;

  template <class T>
  constexpr T clamp(T value) const {
    const T low = static_cast<T>(min);
    const T high = static_cast<T>(max);
    if (value != value) return min == -std::numeric_limits<double>::infinity() ? value : low;
    if (value < low) return low;
    return value > high ? high : value;
  }
};

inline constexpr Range kAnyValue{};
constexpr Range at_least(double min) { return Range{.min = min}; }
constexpr Range between(double min, double max) { return Range{.min = min, .max = max}; }
constexpr Range sanitized_between(double min, double max) {
  return Range{.min = min, .max = max, .sanitized = true};
}

// One row of the table as the visitors see it.
struct Field {
  std::string_view key;
  Range range;
  // The line's place within its record's block of the commented template.
  int template_line = 0;
  // The value the template suggests; empty for the built-in one.
  std::string_view suggested;

  constexpr operator std::string_view() const { return key; }
};

template <class Self, class Record>
concept RecordOf = std::same_as<std::remove_const_t<Self>, Record>;

template <class T>
inline constexpr std::string_view type_name = "";

template <class T>
concept Record = !type_name<T>.empty();

template <auto Member>
inline constexpr Range range_of = kAnyValue;

template <auto Member, class R>
constexpr auto clamped(const R& record) {
  return range_of<Member>.clamp(record.*Member);
}

#define TUNING_VISIT_FIELD(C, type, key, own_default, range, line, suggested) \
  v(Field{#key, range, line, suggested}, r.key);
#define TUNING_RANGE_OF(C, type, key, own_default, range, line, suggested) \
  template <>                                                              \
  inline constexpr Range range_of<&C::key> = range;
#define TUNING_RECORD_VIEWS(R, LIST)                   \
  template <>                                          \
  inline constexpr std::string_view type_name<R> = #R; \
  template <RecordOf<R> Self, class V>                 \
  void for_each_field(Self& r, V&& v){LIST(TUNING_VISIT_FIELD, _)} LIST(TUNING_RANGE_OF, R)

TUNING_RECORDS(TUNING_RECORD_VIEWS)

#undef TUNING_RECORD_VIEWS
#undef TUNING_RANGE_OF
#undef TUNING_VISIT_FIELD

}  // namespace tuning::fields
