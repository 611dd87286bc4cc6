/*
 * Table-driven checks of the Codex helpers: text summaries and titles, project names, display
 * paths, file signatures and paths, JSON summaries, tool display names, token estimates and usage
 * extraction, and the sessions folder chosen from the environment. Each case pairs an input with
 * the exact output expected, and the failing input is streamed into the message.
 */
#include "tracking/codex/helpers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/json/value.hpp"
#include "support/test_support.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test_support::TempDir;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // four bytes, one character

TEST(CodexHelpers, SummarizeText) {
  struct Case {
    std::string text;
    std::string summary;
  };
  // Whitespace runs collapse to one space and the ends are trimmed. The limit is 180 characters,
  // not bytes: 179 x plus the four-byte emoji still fits, while 200 two-byte characters are cut
  // after 180 and get an ellipsis.
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a\tb\n\nc  ", "a b c"},
      {"a\xE2\x80\x83"
       "b",
       "a b"},  // em space
      {repeat("x", 180), repeat("x", 180)},
      {repeat("x", 181), repeat("x", 180) + kEllipsis},
      {repeat("x", 179) + kEmoji, repeat("x", 179) + kEmoji},
      {repeat("x", 179) + kEmoji + "y", repeat("x", 179) + kEmoji + kEllipsis},
      {repeat("x", 180) + kEmoji, repeat("x", 180) + kEllipsis},
      {repeat("é", 200), repeat("é", 180) + kEllipsis},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_text(c.text), c.summary) << c.text;
  }
}

TEST(CodexHelpers, SanitizeTitleCandidate) {
  struct Case {
    std::string text;
    std::optional<std::string> title;
  };
  // Surrounding blanks are trimmed first, then one pair of quotes, keeping the spaces inside. Text
  // made only of quotes yields nothing. A '<' followed by a letter, '/' or '_' reads as a tag and
  // is rejected, while '<' before a digit, a space, '!' or the end is kept.
  const Case cases[] = {
      {"  \"word\"  ", "word"},
      {"\" spaced \"", " spaced "},
      {"'\"'\"", std::nullopt},
      {"", std::nullopt},
      {"<environment_context>", std::nullopt},
      {"</x>", std::nullopt},
      {"<_y", std::nullopt},
      {"<3 cats", "<3 cats"},
      {"< spaced", "< spaced"},
      {"<!doctype", "<!doctype"},
      {"<", "<"},
      {"Fix the\n\nbuild", "Fix the build"},
      {repeat("w", 200), repeat("w", 180) + kEllipsis},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_title_candidate(c.text), c.title) << c.text;
  }
}

TEST(CodexHelpers, InferProjectName) {
  struct Case {
    std::optional<fs::path> cwd;
    std::optional<fs::path> transcript;
    std::string project;
  };
  // The last component of cwd is used, ignoring a trailing slash. When that name is root or blank,
  // the transcript's grandparent folder is used instead, so /a/b/c/file.jsonl gives "b". A padded
  // name is kept with its spaces. When neither path gives a name, the result is "Codex".
  const Case cases[] = {
      {fs::path("/work/lumivale"), std::nullopt, "lumivale"},
      {fs::path("/work/lumivale/"), std::nullopt, "lumivale"},
      {fs::path("/"), std::nullopt, "Codex"},
      {fs::path("/"), fs::path("/a/b/c/file.jsonl"), "b"},
      {std::nullopt, fs::path("/a/b/c/file.jsonl"), "b"},
      {fs::path("/w/  "), fs::path("/x/y/z.jsonl"), "x"},
      {fs::path("/w/ padded "), std::nullopt, " padded "},
      {fs::path("/w/bad\xFF"), std::nullopt, "Codex"},
      {std::nullopt, fs::path("/home/u/.codex/sessions/__live__/t.jsonl"), "sessions"},
      {std::nullopt, fs::path("file.jsonl"), "Codex"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_project_name(c.cwd, c.transcript), c.project);
  }
}

TEST(CodexHelpers, DisplayThreadPath) {
  // Without a path the thread id fills a placeholder, and with a path the id is ignored; the third
  // case expects a byte that is not valid text to be replaced.
  EXPECT_EQ(display_thread_path(std::nullopt, "t-1"), "<live Codex thread t-1>");
  EXPECT_EQ(display_thread_path(fs::path("/s/r.jsonl"), "ignored"), "/s/r.jsonl");
  EXPECT_EQ(display_thread_path(fs::path("/s/\xFF.jsonl"), "x"), "/s/\xEF\xBF\xBD.jsonl");
}

TEST(CodexHelpers, FilePaths) {
  TempDir dir;
  const fs::path file = dir / "r.jsonl";
  test_support::write_file(file, "abc");
  // Setting both times to 1 s plus 500,000,000 ns must come back as 1,500,000,000 ns; the length
  // is the 3 bytes of "abc".
  const timespec times[2] = {{1, 500'000'000}, {1, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto signature = transcript_file_signature(file);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(signature->modified_nanoseconds == 1'500'000'000u);
  EXPECT_EQ(signature->length, 3u);
  EXPECT_FALSE(transcript_file_signature(dir / "missing.jsonl"));

  // The sub folder is created only after this path is built but before it is normalized, so the
  // ".." resolves and the result equals the canonical file; a missing file comes back unchanged.
  const fs::path indirect = dir.path() / "sub" / ".." / "r.jsonl";
  fs::create_directory(dir / "sub");
  EXPECT_EQ(normalize_transcript_path(indirect), fs::canonical(file));
  EXPECT_EQ(normalize_transcript_path(dir / "missing.jsonl"), dir / "missing.jsonl");
}

TEST(CodexHelpers, JsonSummary) {
  struct Case {
    const char* json;
    std::string summary;
  };
  // Strings are trimmed and their whitespace collapsed, numbers come back as written, and objects
  // are re-emitted compactly with sorted keys, the last of any repeated key winning.
  const Case cases[] = {
      {"null", "null"},
      {"\"   \"", ""},
      {"\" a \\n b \"", "a b"},
      {"12", "12"},
      {"-1.5", "-1.5"},
      {R"({"b":1,"a":[true, null]})", R"({"a":[true,null],"b":1})"},
      {R"({"k":"v","k":"w"})", R"({"k":"w"})"},
  };
  for (const Case& c : cases) {
    json::Document document;
    const auto value = document.parse(c.json);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(json_summary(*value), c.summary) << c.json;
    // The same cases are run through the owned copy, so both overloads must agree.
    EXPECT_EQ(json_summary(json::OwnedValue::from(*value)), c.summary) << c.json;
  }
}

TEST(CodexHelpers, DisplayToolName) {
  struct Case {
    const char* raw;
    const char* display;
  };
  // Words are split on underscores, empty pieces are dropped and each word is capitalised, even
  // when that capital grows to two characters. exec_command and write_stdin share the label
  // "Command".
  const Case cases[] = {
      {"apply_patch", "Apply Patch"},
      {"update_plan", "Update Plan"},
      {"exec_command", "Command"},
      {"write_stdin", "Command"},
      {"web_search_call", "Web Search"},
      {"view_image", "View Image"},
      {"__read__file_", "Read File"},
      {"élan_vital", "Élan Vital"},
      {"ßtraße", "SStraße"},
      {"2nd_try_3", "2nd Try 3"},
      {"exec_approval_request", "Exec Approval Request"},
      {"", ""},
      {"ŉ_x", "ʼN X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_tool_name(c.raw), c.display) << c.raw;
  }
}

CodexThreadItem item_with(std::string type, std::string text) {
  CodexThreadItem item;
  item.type = std::move(type);
  item.text = std::move(text);
  return item;
}

TEST(CodexHelpers, EstimateTotalTokens) {
  struct Case {
    std::vector<CodexTurn> turns;
    std::uint64_t estimate;
  };
  // The text "1234" counts 4, the text parts joined as "12 34" count 5 while the image part is
  // skipped, the summaries count 3, and the four one-byte fields count 4: (4+5+3+4)/4 = 4.
  CodexThreadItem everything = item_with("anything", "1234");
  everything.content = {{"text", "12"}, {"image", "ignored"}, {"text", "34"}};  // "12 34": 5
  everything.summary = {"1", "22"};                                             // 3
  everything.aggregated_output = "1";
  everything.command = "1";
  everything.query = "1";
  everything.prompt = "1";
  // Byte lengths are summed over all turns and then divided by 4, rounding down: 10 gives 2 and 7
  // gives 1. A two-byte character plus "ab" makes 4 bytes, which gives 1 across two turns.
  const Case cases[] = {
      {{}, 0},
      {{CodexTurn{{item_with("agentMessage", "0123456789")}, "completed", {}}}, 2},
      {{CodexTurn{{item_with("x", "0123456")}, "completed", {}}}, 1},
      {{CodexTurn{{item_with("x", "é")}, "completed", {}},
        CodexTurn{{item_with("y", "ab")}, "completed", {}}},
       1},
      {{CodexTurn{{everything}, "completed", {}}}, (4 + 5 + 3 + 4) / 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_total_tokens_from_text(c.turns), c.estimate);
  }
}

TEST(CodexHelpers, ExtractTokenUsage) {
  using domain::session::TokenUsage;
  struct Case {
    const char* json;
    std::optional<ThreadTokenUsage> usage;
  };
  // No usage gives nothing, and absent fields are zero. Negative, fractional or string counts also
  // read as zero. A non-object total is passed over and the search continues deeper. The
  // shallowest usage wins over one nested inside it. Between siblings, the usage under "a" wins
  // over "b" even though "b" comes first in the text.
  const Case cases[] = {
      {R"({"id":"t"})", std::nullopt},
      {R"({"tokenUsage":{"total":{"inputTokens":100,"outputTokens":20,"cachedInputTokens":5}}})",
       ThreadTokenUsage{TokenUsage{100, 20, 0, 5}, std::nullopt}},
      {R"({"tokenUsage":{"total":{"inputTokens":9,"outputTokens":1},"last":{"inputTokens":7,"outputTokens":2,"cachedInputTokens":3}}})",
       ThreadTokenUsage{TokenUsage{9, 1, 0, 0}, TokenUsage{7, 2, 0, 3}}},
      {R"({"tokenUsage":{"total":{"inputTokens":-1,"outputTokens":1.5,"cachedInputTokens":"7"}}})",
       ThreadTokenUsage{TokenUsage{}, std::nullopt}},
      {R"({"tokenUsage":{"total":5},"z":{"tokenUsage":{"total":{"inputTokens":3}}}})",
       ThreadTokenUsage{TokenUsage{3, 0, 0, 0}, std::nullopt}},
      {R"({"b":{"tokenUsage":{"total":{"inputTokens":2}}},"a":[1,{"x":{"tokenUsage":{"total":{"inputTokens":1}}}}]})",
       ThreadTokenUsage{TokenUsage{1, 0, 0, 0}, std::nullopt}},
      {R"({"a":{"tokenUsage":{"total":{"outputTokens":4},"z":{"tokenUsage":{"total":{"inputTokens":8}}}}}})",
       ThreadTokenUsage{TokenUsage{0, 4, 0, 0}, std::nullopt}},
      {R"([{"x":1},{"tokenUsage":{"total":{}}}])", ThreadTokenUsage{}},
  };
  for (const Case& c : cases) {
    json::Document document;
    const auto value = document.parse(c.json);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(extract_token_usage(*value), c.usage) << c.json;
  }
}

TEST(CodexHelpers, SessionsDirFromEnvironment) {
  struct Case {
    std::optional<std::string> sessions_dir;
    std::optional<std::string> codex_home;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  };
  // A set CODEX_SESSIONS_DIR wins even when empty. Otherwise CODEX_HOME gives CODEX_HOME/sessions,
  // and then HOME gives HOME/.codex/sessions. In the fifth case the sessions value is not used,
  // and HOME decides. With nothing set, the result is an error.
  const Case cases[] = {
      {"/a/sessions", "/x", "/h", "/a/sessions"},
      {"", "/x", "/h", ""},
      {std::nullopt, "/x", "/h", "/x/sessions"},
      {std::nullopt, std::nullopt, "/h", "/h/.codex/sessions"},
      {"\xFF", std::nullopt, "/h", "/h/.codex/sessions"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // An empty optional unsets the variable, and each one is restored at the end of its iteration,
    // so no case leaks into the next.
    test_support::ScopedEnv sessions("CODEX_SESSIONS_DIR", c.sessions_dir);
    test_support::ScopedEnv codex_home("CODEX_HOME", c.codex_home);
    test_support::ScopedEnv home("HOME", c.home);
    const auto folder = sessions_dir_from_environment();
    ASSERT_EQ(folder.ok(), c.folder.has_value());
    if (folder) {
      EXPECT_EQ(folder->native(), *c.folder);
    } else {
      EXPECT_EQ(folder.error().message(), "HOME is not set");
    }
  }
}

}  // namespace
}  // namespace tracking::codex
