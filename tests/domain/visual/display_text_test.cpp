#include "domain/visual/display_text.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using domain::visual::format_tokens;
using domain::visual::humanize_duration;
using domain::visual::sanitize_display_title;
using domain::visual::summarize_line;

struct TokenCase {
  std::uint64_t tokens;
  const char* expected;
};

TEST(FormatTokens, RoundsOnTheExactQuotientAndKeepsTheCarryInItsUnit) {
  const TokenCase cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.0k"},
      {1250, "1.2k"},  // exactly halfway: to the even tenth
      {1350, "1.4k"},  // 1.35 is just above the half in double precision
      {1050, "1.1k"},  // 1.05 is just above the half as well
      {1049, "1.0k"},
      {12345, "12.3k"},
      {999949, "999.9k"},
      {999999, "1000.0k"},  // never 1.0M
      {1000000, "1.0M"},
      {1250000, "1.2M"},
      {2500000000ULL, "2500.0M"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709.6M"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_tokens(c.tokens), c.expected) << c.tokens;
  }
}

TEST(SummarizeLine, CollapsesWhiteSpaceRuns) {
  EXPECT_EQ(summarize_line("  \t first \n\n  second\t "), "first second");
  // U+3000 (ideographic space) and U+00A0 are Unicode white space too.
  EXPECT_EQ(summarize_line("a\u3000b\u00a0c"), "a b c");
  EXPECT_EQ(summarize_line(""), "");
  EXPECT_EQ(summarize_line(" \n\t "), "");
}

TEST(SummarizeLine, CutsAtNinetyTwoCharactersNotBytes) {
  const std::string exact(92, 'x');
  EXPECT_EQ(summarize_line(exact), exact);

  const std::string longer = std::string(91, 'y') + "zz";
  EXPECT_EQ(summarize_line(longer), std::string(91, 'y') + "\u2026");

  // Two-byte characters: 92 of them stay, 93 are cut to 91 plus the ellipsis.
  std::string accents;
  for (int i = 0; i < 92; ++i) accents += "\u00e9";
  EXPECT_EQ(summarize_line(accents), accents);
  std::string cut;
  for (int i = 0; i < 91; ++i) cut += "\u00e9";
  EXPECT_EQ(summarize_line(accents + "\u00e9"), cut + "\u2026");

  // The limit applies after collapsing: 46 pairs of "a " joined by single blanks.
  std::string spaced;
  for (int i = 0; i < 46; ++i) spaced += "a     ";
  EXPECT_EQ(summarize_line(spaced).size(), 91u);
}

struct AgeCase {
  std::int64_t seconds;
  std::int32_t nanoseconds;
  const char* expected;
};

TEST(HumanizeDuration, PicksTheUnitByTheWholeSpan) {
  const AgeCase cases[] = {
      {-5, 0, "0s ago"},
      {0, -500000000, "0s ago"},
      {std::numeric_limits<std::int64_t>::min(), -999999999, "0s ago"},
      {0, 0, "0s ago"},
      {59, 900000000, "59s ago"},
      {60, 0, "1m ago"},
      {119, 999999999, "1m ago"},
      {3599, 0, "59m ago"},
      {3600, 0, "1h ago"},
      {86399, 0, "23h ago"},
      {86400, 0, "1d ago"},
      {172800, 0, "2d ago"},
      {std::numeric_limits<std::int64_t>::max(), 999999999, "106751991167300d ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(humanize_duration(base::SignedDuration{c.seconds, c.nanoseconds}), c.expected)
        << c.seconds << "s " << c.nanoseconds << "ns";
  }
}

struct TitleCase {
  const char* text;
  std::optional<std::string> expected;
};

TEST(SanitizeDisplayTitle, DropsBlankAndJsonLookingTitles) {
  const TitleCase cases[] = {
      {"  Fix the parser  ", "Fix the parser"},
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {"{ whatever }", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"{ unbalanced", "{ unbalanced"},
      {R"(say "type" here)", std::nullopt},
      {R"(x "content" y)", std::nullopt},
      {R"(x "sessionId" y)", std::nullopt},
      // Two colons, four double quotes and two brackets anywhere.
      {R"(a: "b" c: "d" {x})", std::nullopt},
      // Two colons but no double quotes.
      {"  note: a: b  ", "note: a: b"},
      // Each condition alone is not enough.
      {R"(a: "b" c: "d" {x)", R"(a: "b" c: "d" {x)"},
      {R"(a: "b" "c" {x})", R"(a: "b" "c" {x})"},
      {"the type of thing", "the type of thing"},
      {"\u3000Unicode padded\u2003", "Unicode padded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_display_title(c.text), c.expected) << c.text;
  }
}

}  // namespace
