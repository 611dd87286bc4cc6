/*
 * Reads JSON values into C++ values, each reader returning a Status built from the Value's
 * positioned error helpers. Scalars are checked by kind, and integers by NumberType and range.
 * Enum variants are matched by name from a string or from a one-member object. Records come from
 * an object by key or from an array by position, and each field read is handed, with its index and
 * an opaque context, to a caller's FieldReader.
 */
#include "base/json/read.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace base::json {

base::Status from_json(Value value, bool& out) {
  if (!value.is_bool()) return value.invalid_type("a boolean");
  out = value.as_bool();
  return {};
}

base::Status from_json(Value value, std::string& out) {
  if (!value.is_string()) return value.invalid_type("a string");
  out.assign(value.as_string());
  return {};
}

base::Status from_json(Value value, std::string_view& out) {
  if (!value.is_string()) return value.invalid_type("a string");
  out = value.as_string();
  return {};
}

base::Status from_json(Value value, std::filesystem::path& out) {
  if (!value.is_string()) return value.invalid_type("path string");
  out = std::filesystem::path(value.as_string());
  return {};
}

base::Status from_json(Value value, double& out) {
  if (!value.is_number()) return value.invalid_type("f64");
  out = value.as_f64();
  return {};
}

base::Status from_json(Value value, float& out) {
  if (!value.is_number()) return value.invalid_type("f32");
  const double wide = value.as_f64();
  const auto narrow = static_cast<float>(wide);
  // A finite number beyond the float range would be read as infinity, which
  // nothing can write back.
  if (std::isinf(narrow) && !std::isinf(wide)) return value.invalid_value("f32");
  out = narrow;
  return {};
}

base::Status from_json(Value value, Value& out) {
  out = value;
  return {};
}

base::Status from_json(Value value, OwnedValue& out) {
  out = OwnedValue::from(value);
  return {};
}

namespace detail {

base::Status read_unsigned(Value value, std::uint64_t max, std::string_view expected,
                           std::uint64_t& out) {
  if (!value.is_number()) return value.invalid_type(expected);
  switch (value.number_type()) {
    case NumberType::Unsigned:
      if (value.as_u64() > max) return value.invalid_value(expected);
      out = value.as_u64();
      return {};
    case NumberType::Signed:
      // A Signed value fails as an invalid value, like an overflow, while a float falls through to
      // fail as the wrong type.
      return value.invalid_value(expected);
    case NumberType::Float:
      break;
  }
  return value.invalid_type(expected);
}

base::Status read_signed(Value value, std::int64_t min, std::int64_t max, std::string_view expected,
                         std::int64_t& out) {
  if (!value.is_number()) return value.invalid_type(expected);
  switch (value.number_type()) {
    case NumberType::Unsigned:
      // Unsigned values are checked against max only, with the comparison done as unsigned.
      if (value.as_u64() > static_cast<std::uint64_t>(max)) return value.invalid_value(expected);
      out = static_cast<std::int64_t>(value.as_u64());
      return {};
    case NumberType::Signed:
      if (value.as_i64() < min || value.as_i64() > max) return value.invalid_value(expected);
      out = value.as_i64();
      return {};
    case NumberType::Float:
      break;
  }
  return value.invalid_type(expected);
}

}  // namespace detail

namespace {

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string message = fmt::format("unknown variant `{}`, ", name);
  // Message cases are none, one, two or a list: three names give "expected one of `a`, `b`, `c`".
  if (names.empty()) {
    message += "there are no variants";
  } else if (names.size() == 1) {
    message += fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    message += fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) message += ", ";
      message += fmt::format("`{}`", names[i]);
    }
  }
  return message;
}

// A linear scan. The first matching name's position is written to index, which stays untouched
// when nothing matches.
bool find_name(std::span<const std::string_view> names, std::string_view name, std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return false;
}

}  // namespace

base::Status read_variant(Value value, std::span<const std::string_view> names,
                          std::string_view type_name, std::size_t& index) {
  if (value.is_string()) {
    if (find_name(names, value.as_string(), index)) return {};
    return value.error(unknown_variant(value.as_string(), names));
  }
  // An object with exactly one member names the variant by its key, and its value must be null:
  // {"a": null} selects `a`.
  if (value.is_object() && value.size() == 1) {
    Member member = *value.members().begin();
    if (!find_name(names, member.key, index)) {
      // The error points at the key, not at the object.
      return member.key_value().error(unknown_variant(member.key, names));
    }
    if (!member.value().is_null()) return member.value().invalid_type("unit variant");
    return {};
  }
  return value.invalid_type(fmt::format("enum {}", type_name));
}

namespace {

// Which fields were given; records have few fields, so this rarely leaves the
// stack.
class FieldSet {
 public:
  // Up to 128 fields fit in the two inline words. More fields use a heap vector of ceil(count /
  // 64) words, so 130 fields take 3.
  explicit FieldSet(std::size_t count) {
    if (count > kInline * 64) heap_.resize((count + 63) / 64);
  }
  // i must be below the count given to the constructor.
  bool test(std::size_t i) const { return (words()[i / 64] >> (i % 64)) & 1; }
  void set(std::size_t i) { words()[i / 64] |= std::uint64_t{1} << (i % 64); }

 private:
  static constexpr std::size_t kInline = 2;
  std::uint64_t* words() { return heap_.empty() ? inline_ : heap_.data(); }
  const std::uint64_t* words() const { return heap_.empty() ? inline_ : heap_.data(); }
  std::uint64_t inline_[kInline] = {0, 0};
  std::vector<std::uint64_t> heap_;
};

// Compares the first bytes before memcmp, so most mismatching keys fail after one byte.
inline bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

std::string length_text(const RecordShape& shape) {
  // A shape's own length text wins; otherwise the text reads "{expecting} with 3 elements".
  if (!shape.expecting_length.empty()) return std::string(shape.expecting_length);
  return fmt::format("{} with {} elements", shape.expecting, shape.fields.size());
}

}  // namespace

base::Status read_record_with(Value value, const RecordShape& shape, FieldReader reader,
                              void* context) {
  const std::size_t field_count = shape.fields.size();
  if (value.is_object()) {
    FieldSet seen(field_count);
    // Keys mostly come in declared order: the search starts after the last
    // field found.
    std::size_t hint = 0;
    for (Member member : value.members()) {
      const std::string_view key = member.key;
      std::size_t index = field_count;
      // Tries each field once, wrapping from hint to the end and then from 0: with hint 2 of 4
      // fields, the order is 2, 3, 0, 1.
      for (std::size_t n = 0, i = hint; n < field_count; ++n, ++i) {
        if (i == field_count) i = 0;
        const Field& f = shape.fields[i];
        if (same_key(f.name, key) || (!f.alias.empty() && same_key(f.alias, key))) {
          index = i;
          hint = i + 1;
          break;
        }
      }
      if (index == field_count) continue;  // not ours: skipped, already validated
      const Field& f = shape.fields[index];
      // A repeated key is rejected at its second occurrence, with the error placed after the key.
      if (seen.test(index)) {
        return member.key_value().error_after(fmt::format("duplicate field `{}`", f.name));
      }
      seen.set(index);
      Value field_value = member.value();
      // An explicit null for an Optional field counts as seen but is not passed to the reader.
      if (f.presence == Presence::Optional && field_value.is_null()) continue;
      TRY_STATUS(reader(context, index, field_value));
    }
    for (std::size_t i = 0; i < field_count; ++i) {
      // Only Required fields have to appear.
      if (shape.fields[i].presence == Presence::Required && !seen.test(i)) {
        return value.error_after(fmt::format("missing field `{}`", shape.fields[i].name));
      }
    }
    return {};
  }
  if (value.is_array()) {
    std::size_t index = 0;
    for (Value element : value.elements()) {
      // An array longer than the field list fails at its first extra element.
      if (index == field_count) return element.error_at_start("trailing characters");
      const Field& f = shape.fields[index];
      if (!(f.presence == Presence::Optional && element.is_null())) {
        TRY_STATUS(reader(context, index, element));
      }
      ++index;
    }
    // Missing trailing elements pass only when short_array is not Reject and none of the remaining
    // fields is Required. Three of five elements otherwise report "invalid length 3, expected
    // ...".
    for (std::size_t i = index; i < field_count; ++i) {
      if (shape.short_array == ShortArray::Reject ||
          shape.fields[i].presence == Presence::Required) {
        return value.error_after(
            fmt::format("invalid length {}, expected {}", index, length_text(shape)));
      }
    }
    return {};
  }
  // Anything other than an object or an array is a type error naming shape.expecting.
  return value.invalid_type(shape.expecting);
}

}  // namespace base::json
