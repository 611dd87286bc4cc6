#pragma once

// Maps and sets in the program's JSON files (internal to the storage layer).

#include <map>
#include <set>
#include <string>

#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace storage {

// A JSON object read as a map; a repeated key keeps its last value.
template <class V>
base::Status read_map(base::json::Value value, std::map<std::string, V>& out) {
  if (!value.is_object()) return value.invalid_type("a map");
  out.clear();
  for (base::json::Member member : value.members()) {
    V item{};
    TRY_STATUS(from_json(member.value(), item));
    out.insert_or_assign(std::string(member.key), std::move(item));
  }
  return {};
}

// A JSON array of texts read as a set; a repeated text counts once.
inline base::Status read_set(base::json::Value value, std::set<std::string>& out) {
  if (!value.is_array()) return value.invalid_type("a sequence");
  out.clear();
  for (base::json::Value element : value.elements()) {
    std::string item;
    TRY_STATUS(base::json::from_json(element, item));
    out.insert(std::move(item));
  }
  return {};
}

template <class V>
void write_map(base::json::Writer& writer, const std::map<std::string, V>& map) {
  writer.begin_object();
  for (const auto& [key, item] : map) writer.member(key, item);
  writer.end_object();
}

}  // namespace storage
