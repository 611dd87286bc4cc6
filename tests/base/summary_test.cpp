/*
 * Tests summarize, which trims text, collapses its white space and cuts it to a SummaryLimit,
 * adding an ellipsis (U+2026) when it cuts. It also tests the incremental Summary builder and
 * append_upper_case, which appends the full Unicode upper case of one code point.
 */
#include "base/summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode_upper.hpp"

namespace base::text {
namespace {

TEST(Summary, LimitsOfBothShapes) {
  struct Case {
    SummaryLimit limit;
    std::string text;
    std::string summary;
  };
  // In these cases {5, 4} keeps a five-character text but cuts six characters to four plus the
  // ellipsis. White space runs collapse to one space with the ends trimmed, and limits count code
  // points, not bytes: four four-byte emoji keep three.
  const Case cases[] = {
      {{5, 4}, "abcde", "abcde"},
      {{5, 4}, "abcdef", "abcd\xE2\x80\xA6"},
      {{5, 5}, "abcde", "abcde"},
      {{5, 5}, "ab cd ef", "ab cd\xE2\x80\xA6"},
      {{5, 5}, "  a \n\t b  ", "a b"},
      {{3, 3},
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize(c.text, c.limit), c.summary) << c.text;
  }
  Summary joined({10, 10});
  // separate marks a break between the pieces, and the spaces around it collapse to one, giving
  // "one two".
  joined.add("one ");
  joined.separate();
  joined.add(" two");
  EXPECT_EQ(std::move(joined).finish(), "one two");
}

TEST(Summary, FullUpperCase) {
  struct Case {
    char32_t code_point;
    std::string upper;
  };
  // Upper case may need several code points (ß to SS, the ﬃ ligature to FFI, U+0390 to three).
  // Titlecase ǅ maps to Ǆ, and characters without case come back unchanged.
  const Case cases[] = {
      {U'a', "A"},
      {U'A', "A"},
      {U'1', "1"},
      {U'é', "É"},
      {U'ß', "SS"},
      {U'ŉ', "ʼN"},
      {U'\u0390', "\u0399\u0308\u0301"},  // three code points
      {U'ﬃ', "FFI"},
      {U'ǅ', "Ǆ"},
      {U'€', "€"},
      {U'\U0001E922', "\U0001E900"},  // Adlam
  };
  for (const Case& c : cases) {
    std::string out;
    append_upper_case(out, c.code_point);
    EXPECT_EQ(out, c.upper) << static_cast<std::uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace base::text
