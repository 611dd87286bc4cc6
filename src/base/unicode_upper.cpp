/*
 * Finds a character by binary search in a table of upper-case mappings and appends the result as
 * UTF-8; std::lower_bound needs the entries sorted by ascending code point.
 */
#include "base/unicode_upper.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "base/text.hpp"

namespace base::text {
namespace {

struct UpperCase {
  char32_t code_point;
  std::array<char32_t, 3> upper;
};

constexpr UpperCase kUpperCases[] = {
#include "base/unicode_upper_table.inc"
};

}  // namespace

void append_upper_case(std::string& out, char32_t code_point) {
  const auto* it = std::lower_bound(
      std::begin(kUpperCases), std::end(kUpperCases), code_point,
      [](const UpperCase& entry, char32_t wanted) { return entry.code_point < wanted; });
  if (it == std::end(kUpperCases) || it->code_point != code_point) {
    append_utf8(out, code_point);
    return;
  }
  // Unused slots hold 0 and are skipped, so a one-to-one mapping appends exactly one character.
  for (char32_t upper : it->upper) {
    if (upper != 0) append_utf8(out, upper);
  }
}

}  // namespace base::text
