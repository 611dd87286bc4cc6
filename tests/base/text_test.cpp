/*
 * Tests base::text helpers on UTF-8 strings: trimming and splitting at Unicode white space, and
 * counting and cutting by code point rather than byte. It also covers ASCII-only case folding,
 * validity checks, lossy decoding that replaces each maximal invalid subpart with U+FFFD, and
 * encoding code points as UTF-8.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::text::char_count;
using base::text::decode_utf8_lossy;
using base::text::is_valid_utf8;
using base::text::split_white_space;
using base::text::take_chars;
using base::text::trim;
using base::text::trim_end;
using base::text::trim_start;

TEST(Text, TrimsUnicodeWhiteSpaceNotJustAscii) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // White space includes U+3000, no-break space, the line and paragraph separators, NEL, \v and
  // \f. The zero-width space is not white space, inner white space stays, and text made only of
  // white space trims to empty.
  const std::vector<Case> cases = {
      {"  plain \t\n", "plain"},
      {"\u3000ideographic\u3000", "ideographic"},
      {"\u00A0nbsp\u00A0", "nbsp"},
      {"\u2028line sep\u2029", "line sep"},
      {"\u0085next line\u0085", "next line"},
      {"\v\f\r vertical tab and form feed", "vertical tab and form feed"},
      {"\u200Bzero width is not white space\u200B", "\u200Bzero width is not white space\u200B"},
      {"inner\u3000space kept", "inner\u3000space kept"},
      {"\u3000 \u00A0", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
  EXPECT_EQ(trim_start("\u3000 a "), "a ");
  EXPECT_EQ(trim_end(" a\u00A0"), " a");
}

TEST(Text, InvalidUtf8IsTrimmedOfAsciiSpaceOnly) {
  // "\xA0" alone is a stray continuation byte, not a no-break space.
  EXPECT_EQ(trim(" \xA0x\xff "), "\xA0x\xff");
  EXPECT_EQ(trim("\u3000\xff\u3000"), "\u3000\xff\u3000");
}

TEST(Text, SplitsAtRunsOfWhiteSpace) {
  // A run of mixed white space counts as one split point; text that is all white space yields no
  // pieces.
  EXPECT_EQ(split_white_space("  a\u3000\u3000b \u2028c  "),
            (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \u00A0 ").empty());
  EXPECT_EQ(split_white_space("one"), (std::vector<std::string_view>{"one"}));
}

TEST(Text, CountsAndCutsCharactersNotBytes) {
  // take_chars cuts after whole code points, and a count past the end returns the whole text.
  const std::string text = "añ€😀b";  // 1 + 2 + 3 + 4 + 1 bytes
  EXPECT_EQ(text.size(), 11u);
  EXPECT_EQ(char_count(text), 5u);
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(take_chars(text, 2), "añ");
  EXPECT_EQ(take_chars(text, 4), "añ€😀");
  EXPECT_EQ(take_chars(text, 5), text);
  EXPECT_EQ(take_chars(text, 99), text);
}

TEST(Text, AsciiLowercaseLeavesOtherLettersAlone) {
  // Only A to Z are folded; equals_ignore_ascii_case also needs equal lengths.
  EXPECT_EQ(base::text::to_ascii_lower("FALSE Ärger"), "false Ärger");
  EXPECT_TRUE(base::text::equals_ignore_ascii_case("PreToolUse", "pretooluse"));
  EXPECT_FALSE(base::text::equals_ignore_ascii_case("Ä", "ä"));
  EXPECT_FALSE(base::text::equals_ignore_ascii_case("ab", "abc"));
}

TEST(Text, LossyDecodeReplacesMaximalSubparts) {
  const std::string fffd = "\uFFFD";
  struct Case {
    std::string input;
    std::string expected;
  };
  // A byte that cannot continue the sequence ends the subpart, so the replacements in these cases
  // match the counts in their comments.
  const std::vector<Case> cases = {
      {"valid ünïcödé", "valid ünïcödé"},
      // A truncated three-byte sequence is one maximal subpart: one replacement.
      {"a\xE2\x82z", "a" + fffd + "z"},
      // Each stray continuation byte is its own subpart.
      {"\x80\x80", fffd + fffd},
      // C0 and F5 can never start a sequence: one replacement per byte.
      {"\xC0\xAF", fffd + fffd},
      {"\xF5\x80", fffd + fffd},
      // An encoded surrogate: ED A0 is already invalid, so ED, A0 and 80 each.
      {"\xED\xA0\x80", fffd + fffd + fffd},
      // Over-long and beyond U+10FFFF forms.
      {"\xE0\x80\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      // A four-byte sequence cut short at the end.
      {"x\xF0\x9F\x98", "x" + fffd},
      {"\xF0\x9F\x98\x80", "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Text is valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Text, ValidationChecksBytesAfterLongAsciiRuns) {
  // A long ASCII run is followed by a lone lead byte C3, which is invalid; adding its continuation
  // A9 makes the text valid.
  std::string text(64, 'a');
  EXPECT_TRUE(is_valid_utf8(text));
  text += "\xC3";
  EXPECT_FALSE(is_valid_utf8(text));
  text += "\xA9";
  EXPECT_TRUE(is_valid_utf8(text));
}

TEST(Text, AppendsUtf8AndReplacesNonScalars) {
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) base::text::append_utf8(out, c);
  EXPECT_EQ(out, "Aé€😀");
  out.clear();
  // A surrogate (0xD800) and a value above U+10FFFF (0x110000) are not scalar values, so each
  // becomes one U+FFFD.
  base::text::append_utf8(out, 0xD800);
  base::text::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

}  // namespace
