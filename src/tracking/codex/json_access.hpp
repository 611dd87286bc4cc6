#pragma once

// Lenient lookups in the agent's JSON: a value of another type than the one
// asked for reads as missing. Of a repeated key the last counts, as in the
// agent's own JSON maps.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/value.hpp"

namespace tracking::codex::json_access {

using base::json::Value;

inline std::optional<Value> member(Value object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  std::optional<Value> found;
  for (base::json::Member m : object.members()) {
    if (m.key == key) found = m.value();
  }
  return found;
}

inline std::optional<std::string_view> text_member(Value object, std::string_view key) {
  const std::optional<Value> value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

inline std::optional<Value> object_member(Value object, std::string_view key) {
  std::optional<Value> value = member(object, key);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

inline std::optional<std::uint64_t> unsigned_member(Value object, std::string_view key) {
  const std::optional<Value> value = member(object, key);
  if (!value || !value->is_number() || value->number_type() != base::json::NumberType::Unsigned) {
    return std::nullopt;
  }
  return value->as_u64();
}

// A non-negative integer, else 0.
inline std::uint64_t count_member(Value object, std::string_view key) {
  return unsigned_member(object, key).value_or(0);
}

}  // namespace tracking::codex::json_access
