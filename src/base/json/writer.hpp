#pragma once

// The JSON writer: a streaming builder, pretty (two-space indentation, ": "
// after keys, empty containers as "{}" and "[]", no newline at the end; the
// layout of serde_json's pretty printer) or compact (no white space at all).
// Keys come out in the caller's order. Floating-point numbers are written as
// the shortest text that reads back to the same value (serde_json's form:
// "1.0", "0.1", "1e16", "1.5e-7"); a non-finite number is written as null, as
// serde_json does: callers that must refuse such values check first.
//
// Customization: a type T is writable when an overload
//     void to_json(base::json::Writer& writer, const T& value);
// is found here or by argument-dependent lookup in T's namespace.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json/format.hpp"
#include "base/json/traits.hpp"
#include "base/json/value.hpp"

namespace base::json {

enum class Style : std::uint8_t { Pretty, Compact };

class Writer {
 public:
  explicit Writer(Style style = Style::Pretty);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next member's key (inside an object only; the value follows).
  Writer& key(std::string_view name);

  Writer& null();
  Writer& value(bool b);
  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  // Must be valid UTF-8 ("path contains invalid UTF-8 characters" otherwise).
  Writer& value(const std::filesystem::path& path);
  Writer& value(std::uint64_t n);
  Writer& value(std::int64_t n);
  template <detail::Integer I>
  Writer& value(I n) {
    if constexpr (std::is_signed_v<I>) {
      return value(static_cast<std::int64_t>(n));
    } else {
      return value(static_cast<std::uint64_t>(n));
    }
  }
  Writer& value(double d);
  Writer& value(float f);
  // JSON text written as it stands (no check): for pre-made fragments.
  Writer& raw(std::string_view json_text);

  // Any writable value (to_json).
  template <class T>
  Writer& write(const T& v);
  // key(name) then write(v).
  template <class T>
  Writer& member(std::string_view name, const T& v) {
    key(name);
    return write(v);
  }

  Style style() const { return style_; }
  // False once a string was not valid UTF-8 or the structure was misused.
  bool ok() const { return error_.empty(); }
  // The text so far.
  const std::string& text() const { return out_; }
  // The finished text, or the first error ("string contains invalid UTF-8
  // characters", "path contains invalid UTF-8 characters", "unbalanced JSON
  // structure", "JSON value missing").
  base::Result<std::string> finish() &&;

 private:
  void before_value();
  void write_string(std::string_view text);
  void fail(std::string message);
  // Closes the innermost object or array with `bracket`.
  Writer& close_level(char bracket);

  struct Level {
    bool object;
    std::size_t count;
  };
  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  bool done_ = false;
  std::string error_;
};

inline void to_json(Writer& w, bool b) { w.value(b); }
inline void to_json(Writer& w, std::string_view s) { w.value(s); }
inline void to_json(Writer& w, const std::string& s) { w.value(s); }
inline void to_json(Writer& w, const char* s) { w.value(s); }
inline void to_json(Writer& w, const std::filesystem::path& p) { w.value(p); }
inline void to_json(Writer& w, double d) { w.value(d); }
inline void to_json(Writer& w, float f) { w.value(f); }
template <detail::Integer I>
void to_json(Writer& w, I n) {
  w.value(n);
}
template <NamedEnum E>
void to_json(Writer& w, E e) {
  w.value(enum_name(e));
}
void to_json(Writer& w, const OwnedValue& v);
// A document value, re-written in the writer's style.
void to_json(Writer& w, Value v);

// Whether T has a to_json (looked up here or in T's namespace); optional and
// vector are writable when their element is.
template <class T>
    struct IsWritable : std::bool_constant < requires(Writer& writer, const T& value) {
  to_json(writer, value);
} > {};
template <class T>
struct IsWritable<std::optional<T>> : IsWritable<T> {};
template <class T>
struct IsWritable<std::vector<T>> : IsWritable<T> {};
template <class T>
concept Writable = IsWritable<T>::value;

// Absent is null.
template <class T>
void to_json(Writer& w, const std::optional<T>& v) {
  if (v) {
    w.write(*v);
  } else {
    w.null();
  }
}
template <class T>
void to_json(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) w.write(item);
  w.end_array();
}

template <class T>
Writer& Writer::write(const T& v) {
  to_json(*this, v);
  return *this;
}

// One writable value as a whole text.
template <class T>
base::Result<std::string> to_string(const T& v, Style style = Style::Pretty) {
  Writer writer(style);
  writer.write(v);
  return std::move(writer).finish();
}

}  // namespace base::json
