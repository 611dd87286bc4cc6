/*
 * Tests the text rules the transcript parser applies: white-space normalization, summaries cut by
 * characters with an ellipsis, dropping IDE tag lines, refusing title candidates that look like
 * JSON, slug titles, telling edit tools from other tools, spotting blocked-state phrases, and
 * reading slash and local command markup. Most tests run a table of cases and print the input on
 * failure.
 */
#include "tracking/claude/text_rules.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tracking::claude::parser {
namespace {

using domain::session::ConversationEventKind;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Runs of white space, including the Unicode kinds below, become one space, and leading and
// trailing runs are dropped.
TEST(NormalizeWhitespace, CollapsesUnicodeWhiteSpaceRuns) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a  b\t\tc\n", "a b c"},
      // No-break space, ideographic space, line separator, next line.
      {"\u00a0a\u3000b\u2028c\u0085d\u00a0", "a b c d"},
      // Zero-width space is not white space.
      {"a\u200bb", "a\u200bb"},
      {"héllo   wörld", "héllo wörld"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_whitespace(c.input), c.expected) << c.input;
}

TEST(SummarizeText, CutsByCharactersAtOneHundredTwenty) {
  const std::string exact = repeat("a", 120);
  EXPECT_EQ(summarize_text(exact), exact);

  const std::string longer = repeat("a", 121);
  EXPECT_EQ(summarize_text(longer), repeat("a", 119) + "\u2026");

  // Two-byte letters: 120 of them are still within the limit.
  const std::string wide = repeat("é", 120);
  // The limit counts characters: 120 "é" are 240 bytes yet are kept whole.
  EXPECT_EQ(summarize_text(wide), wide);
  EXPECT_EQ(summarize_text(wide + "é"), repeat("é", 119) + "\u2026");

  // Normalization happens first: 60 "a " trims to 60 letters and 59 spaces, 119 characters, so
  // nothing is cut.
  EXPECT_EQ(summarize_text("  one \n\t two  "), "one two");
  // White space is normalized before counting.
  EXPECT_EQ(summarize_text(repeat("a ", 60)), repeat("a ", 59) + "a");
}

TEST(SummarizeText, JoinedTextsSummarizeLikeTheirJoin) {
  // Joined with one space: 60 + 1 + 60 = 121 characters is cut, while 60 + 1 + 59 = 120 just fits,
  // and 119 "é" plus a space and "z" is 121.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"one"},
      {"one", "two"},
      {"", "  a ", "", "b  "},
      {repeat("x", 60), repeat("y", 60)},
      {repeat("x", 60), repeat("y", 59)},
      {repeat("é", 119), "z"},
      {repeat("word ", 30), "\u3000tail", repeat("more ", 100)},
  };
  for (const auto& texts : cases) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? " " : "") + texts[i];
    EXPECT_EQ(summarize_joined(texts), summarize_text(joined)) << joined;
  }
  // A huge tool output: only its start matters.
  const std::string big = "  first line\n" + repeat("0123456789 ", 200000);
  const std::string summary = summarize_text(big);
  EXPECT_EQ(summary.rfind("first line 0123456789", 0), 0u);
  // The first line and the digits fill 119 ASCII characters, and the ellipsis adds three UTF-8
  // bytes: 122 bytes.
  EXPECT_EQ(summary.size(), 119u + 3u);
}

TEST(StripIdeTags, DropsTagLinesAndJoinsTheRest) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Lines whose first non-blank text is "<ide_" are dropped, case-sensitively; the remaining lines
  // are joined with one space, and "\r\n" counts as one line break.
  const Case cases[] = {
      {"", ""},
      {"one\ntwo", "one two"},
      {"one\r\ntwo\r\n", "one two"},
      {"<ide_opened_file>x</ide_opened_file>\nask this", "ask this"},
      {"   <ide_selection>x\nkeep", "keep"},
      {"<IDE_selection>x\nkeep", "<IDE_selection>x keep"},
      {"<ide_a>\n<ide_b>\n", ""},
      // A carriage return that does not precede a line feed stays.
      {"a\rb\nc", "a\rb c"},
      // Kept lines keep their own white space.
      {"  a  \n<ide_x>\n b", "  a    b"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_ide_tags(c.input), c.expected) << c.input;
}

TEST(SanitizeTitleCandidate, RefusesEmptyAndJsonLookingTexts) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  Fix the build  ", "Fix the build"},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
      {"<ide_opened_file>a</ide_opened_file>", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"{not json but braces}", std::nullopt},
      {"says \"type\" here", std::nullopt},
      {"the \"content\" key", std::nullopt},
      {"a \"sessionId\" key", std::nullopt},
      {"x \"a\": [1], \"b\": 2", std::nullopt},
      // One colon, two brackets, no quote: words.
      {"note: see [this]", "note: see [this]"},
      // Three quotes are not enough.
      {"say \"a\": [1] \"b: 2", "say \"a\": [1] \"b: 2"},
      {"line one\nline two", "line one line two"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_title_candidate(c.input), c.expected) << c.input;

  // Long JSON is cut before the bracket test, but its keys still give it away.
  const std::string long_json = "{\"type\":\"user\",\"text\":\"" + repeat("x", 200) + "\"}";
  EXPECT_EQ(sanitize_title_candidate(long_json), std::nullopt);
  // 40 copies of "word " trim to 199 characters and are cut to 119 plus the three-byte ellipsis,
  // 122 bytes.
  EXPECT_EQ(sanitize_title_candidate(repeat("word ", 40))->size(), 119u + 3u);
}

TEST(SanitizeSlugTitle, JoinsWordsWithBlanks) {
  EXPECT_EQ(sanitize_slug_title("lexical-painting-whisper"), "lexical painting whisper");
  // Runs of hyphens and outer blanks collapse to single spaces; nothing left, or JSON-looking
  // text, gives no title.
  EXPECT_EQ(sanitize_slug_title("  --a--b-c-- "), "a b c");
  EXPECT_EQ(sanitize_slug_title("---"), std::nullopt);
  EXPECT_EQ(sanitize_slug_title(""), std::nullopt);
  EXPECT_EQ(sanitize_slug_title("{x}"), std::nullopt);
}

TEST(ClassifyToolEvent, OnlyWholeEditNamesEditFiles) {
  for (const char* name :
       {"Edit", "edit", "WRITE", "MultiEdit", "NotebookEdit", "StrReplaceEdit", "sTrRePlAcEeDiT"}) {
    EXPECT_EQ(classify_tool_event(name), ConversationEventKind::EditFileCall) << name;
  }
  for (const char* name : {"", "Bash", "Read", "EditFile", "Edits", "write_file", " Edit"}) {
    EXPECT_EQ(classify_tool_event(name), ConversationEventKind::ToolCall) << name;
  }
}

TEST(LooksLikeBlocked, FindsItsPhrasesInAnyCaseAnywhere) {
  for (const char* text :
       {"Stop hook feedback: no", "now WAITING FOR PERMISSION to run", "a Permission Prompt shown",
        "this was blocked by policy.", "Tool execution denied by user"}) {
    EXPECT_TRUE(looks_like_blocked(text)) << text;
  }
  // Long texts, with the phrase at every offset around the places where a
  // scan in pieces could cut it.
  for (std::size_t at : {0u, 4070u, 4074u, 4075u, 4080u, 4095u, 8150u, 8171u, 9000u}) {
    std::string text(10000, 'x');
    text.replace(at, 22, "Waiting For Permission");
    EXPECT_TRUE(looks_like_blocked(text)) << at;
  }
  // A phrase missing its last letter at the very end must not match.
  EXPECT_FALSE(looks_like_blocked(std::string(10000, 'x') + "waiting for permissio"));
  for (const char* text : {"", "permission granted", "prompt for permission", "waiting for input",
                           "stop hook feedback without colon"}) {
    EXPECT_FALSE(looks_like_blocked(text)) << text;
  }
}

TEST(TextRules, SlashCommandsReadAsTyped) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<command-name>/compact</command-name>\n            "
       "<command-message>compact</command-message>"
       "\n            <command-args>and continue with the reamining tasks</command-args>",
       "/compact and continue with the reamining tasks"},
      {"<command-name>/mcp</command-name>\n<command-message>mcp</command-message>\n"
       "<command-args></command-args>",
       "/mcp"},
      {"<command-message>review</command-message><command-name>review</command-name>", "/review"},
      {"<command-name></command-name>", std::nullopt},
      {"please run <command-name>/x</command-name>", std::nullopt},
      {"plain words", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(slash_command_text(text), expected) << text;
}

TEST(TextRules, LocalCommandTextsAreClaudeCodesOwn) {
  EXPECT_TRUE(is_local_command_text("<local-command-caveat>Caveat: ...</local-command-caveat>"));
  EXPECT_TRUE(is_local_command_text("  <local-command-stdout>Reconnected</local-command-stdout>"));
  EXPECT_TRUE(is_local_command_text("<local-command-stderr>oops</local-command-stderr>"));
  // The tag must open the text, after any leading white space, to count as a local command.
  EXPECT_FALSE(is_local_command_text("what does <local-command-stdout> mean?"));
}

}  // namespace
}  // namespace tracking::claude::parser
