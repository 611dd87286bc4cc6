#pragma once

// The inside of a parsed document (not part of the public API): one flat
// vector of nodes in document order. A container's node is followed by its
// elements (objects: key node, then value node, per member) and records the
// index just past its last descendant, so siblings are found without a walk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace base::json::detail {

struct Node {
  std::uint32_t begin = 0;  // offset of the value's first byte
  std::uint32_t end = 0;    // offset just past its last byte
  Type type = Type::Null;
  // Bool: the value; Number: its NumberType; String: 1 when decoded into
  // DocumentData::strings.
  std::uint8_t sub = 0;
  // Array, Object: element or member count; decoded String: its length.
  std::uint32_t aux = 0;
  // Number: the value; Array, Object: the index past the subtree; decoded
  // String: its offset in DocumentData::strings.
  union {
    std::uint64_t u;
    std::int64_t i;
    double d;
  } payload{0};
};
static_assert(sizeof(Node) == 24);

struct DocumentData {
  std::string_view text;
  std::vector<Node> nodes;
  std::string strings;
  bool parsed = false;
};

// Length of the valid UTF-8 sequence at p (first byte >= 0x80), or 0.
inline std::size_t utf8_sequence(const char* p, const char* end) {
  auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char c = b(0);
  std::ptrdiff_t left = end - p;
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (left < 2 || (b(1) & 0xC0) != 0x80) return 0;
    return 2;
  }
  if (c < 0xF0) {
    if (left < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (b(1) < lo || b(1) > hi || (b(2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (left < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (b(1) < lo || b(1) > hi || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

}  // namespace base::json::detail
