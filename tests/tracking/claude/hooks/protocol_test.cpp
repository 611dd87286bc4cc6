/*
 * Tests the hook request side of the collector: RequestReader takes raw bytes into a buffer that
 * grows only when asked, ReadBudget shares one byte budget among several readers, and free
 * functions pull the transcript path from a body prefix, a hook effect from a whole body and the
 * Content-Length from a header block. The feed helper drives a reader the way the collector does,
 * so the capacities it records are what the growth tests compare. Errors are checked through their
 * chain() text, which makes those exact strings part of what is tested.
 */
#include "tracking/claude/hooks/protocol.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tracking::claude::hooks::kFirstReadBytes;
using tracking::claude::hooks::kMaxBodyBytes;
using tracking::claude::hooks::kMaxHookFieldBytes;
using tracking::claude::hooks::kRefusedBodyPrefixBytes;
using tracking::claude::hooks::ReadBudget;
using tracking::claude::hooks::RequestReader;

// Grows the reader the way the collector does: only when it is full, to the
// capacity it asks for, recording each capacity granted.
std::vector<std::size_t> feed(RequestReader& reader, std::string_view bytes,
                              base::Result<bool>& last) {
  std::vector<std::size_t> grants;
  last = false;
  // Ends once append reports the request complete (true) or fails; on failure the error stays in
  // `last` for the caller.
  while (!bytes.empty() && last.ok() && !*last) {
    if (reader.room() == 0) {
      const std::size_t wanted = reader.wanted_capacity();
      // A reader whose wanted capacity is no more than it has will take nothing further, so
      // feeding stops instead of looping with no room.
      if (wanted <= reader.capacity()) break;
      reader.reserve(wanted);
      grants.push_back(reader.capacity());
    }
    // Never more than the room left, so each append stays within the capacity reserved so far.
    const std::size_t take = std::min(reader.room(), bytes.size());
    last = reader.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  return grants;
}

TEST(RequestReader, GrowsToExactlyTheDeclaredRequest) {
  // Five million bytes is well under the 16777216-byte body limit named in the errors below, so
  // this request is accepted.
  const std::string body(5'000'000, 'x');
  const std::string head =
      fmt::format("POST /hooks HTTP/1.1\r\nContent-Length: {}\r\n\r\n", body.size());
  RequestReader reader;
  base::Result<bool> last = false;
  const auto grants = feed(reader, head + body, last);
  ASSERT_TRUE(last.ok()) << last.error().chain();
  EXPECT_TRUE(*last);
  // A first buffer for the header block, then the whole request at once.
  EXPECT_EQ(grants, (std::vector<std::size_t>{kFirstReadBytes, head.size() + body.size()}));
  auto request = reader.finish();
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->body.size(), body.size());
  // release() hands the buffer back, so the capacity falls to zero.
  reader.release();
  EXPECT_EQ(reader.capacity(), 0u);
}

TEST(RequestReader, GrowsAnUndeclaredBodyByDoublingUpToTheLimit) {
  const std::string head = "POST /hooks HTTP/1.1\r\n\r\n";
  RequestReader reader;
  base::Result<bool> last = false;
  // With no Content-Length the reader cannot know the body's size; one byte past kMaxBodyBytes
  // makes append fail.
  const auto grants = feed(reader, head + std::string(kMaxBodyBytes + 1, 'x'), last);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().chain(), "hook request body exceeded 16777216 bytes");
  ASSERT_FALSE(grants.empty());
  EXPECT_EQ(grants.front(), kFirstReadBytes);
  // Only the grants between the first and the last must double; the last is capped by the limit,
  // so the loop stops short of it.
  for (std::size_t i = 1; i + 1 < grants.size(); ++i) EXPECT_EQ(grants[i], 2 * grants[i - 1]);
  // Never more than the limit allows, plus the byte that shows it passed.
  EXPECT_EQ(grants.back(), head.size() + kMaxBodyBytes + 1);
}

TEST(RequestReader, ReadsOnlyTheFirstBytesOfABodyDeclaredTooLarge) {
  const std::string head =
      fmt::format("POST /hooks HTTP/1.1\r\nContent-Length: {}\r\n\r\n", kMaxBodyBytes + 1);
  RequestReader reader;
  base::Result<bool> last = false;
  const auto grants = feed(reader, head + std::string(kMaxBodyBytes + 1, 'x'), last);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().chain(), "hook request declared more than 16777216 bytes");
  // A body declared too large is still read up to kRefusedBodyPrefixBytes, and that prefix stays
  // readable through body_so_far().
  EXPECT_EQ(grants.back(), head.size() + kRefusedBodyPrefixBytes);
  EXPECT_EQ(reader.body_so_far().size(), kRefusedBodyPrefixBytes);

  // A client that closes before the first bytes are in is refused the same.
  RequestReader short_one;
  // Only two body bytes, fewer than the prefix it waits for, so append still succeeds; close()
  // then gives the refusal.
  ASSERT_TRUE(short_one.append(head + "{}").ok());
  EXPECT_EQ(short_one.close().error().chain(), "hook request declared more than 16777216 bytes");
}

TEST(RequestReader, RefusesAHeaderBlockThatDoesNotEndWithinItsLimit) {
  const std::string line = "POST /hooks HTTP/1.1\r\nX: ";
  // The first filler makes the request larger than 65536 bytes; the second makes it exactly 65536,
  // since 25 + 65507 + 4 = 65536, which must pass.
  for (const std::size_t filler : {std::size_t{65536}, 65536 - line.size() - 4}) {
    const std::string request = line + std::string(filler, 'a') + "\r\n\r\n";
    RequestReader reader;
    base::Result<bool> last = false;
    feed(reader, request, last);
    if (request.size() <= 65536) {
      ASSERT_TRUE(last.ok());
      EXPECT_TRUE(reader.headers_complete());
    } else {
      ASSERT_FALSE(last.ok());
      EXPECT_EQ(last.error().chain(), "hook request headers exceeded 65536 bytes");
      // A refused header block never got a buffer larger than its limit.
      EXPECT_LE(reader.capacity(), 65536u);
    }
  }
}

TEST(RequestReader, ReadsTheHostHeaders) {
  RequestReader reader;
  // The header name matches in any case, "X-Host" does not count, spaces around a value are
  // trimmed, and an empty Host is kept as "".
  ASSERT_TRUE(
      reader.append("POST /hooks HTTP/1.1\r\nhOsT:  localhost:80 \r\nX-Host: a\r\nHost:\r\n\r\n")
          .ok());
  auto head = reader.head();
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->hosts, (std::vector<std::string>{"localhost:80", ""}));
  // No Origin header is sent, so has_origin stays false.
  EXPECT_FALSE(head->has_origin);
}

// One resize call on one of three readers, what it asks for, whether it is granted, and the
// budget's total in use afterwards.
struct BudgetStep {
  std::size_t request;  // which of three requests
  std::size_t wanted;
  bool granted;
  std::size_t in_use_after;
};

TEST(ReadBudget, LeavesRoomForSmallRequestsWhateverTheLargeOnesHold) {
  // 100 bytes in all; requests of up to 10 bytes are small, and larger ones
  // leave 30 bytes to them.
  const std::vector<BudgetStep> steps = {
      {0, 10, true, 10},   // small: from the whole budget
      {1, 60, true, 70},   // large: up to 70 in use
      {2, 11, false, 70},  // large: 81 would pass 70
      {2, 10, true, 80},   // small: still has room
      {0, 20, false, 80},  // growing large: 90 would pass 70
      {1, 50, true, 70},   // shrinking always succeeds
      {0, 20, false, 70},  // 80 would still pass 70
      {2, 0, true, 60},    // released
      {0, 20, true, 70},  {1, 61, false, 70},
  };
  ReadBudget budget(100, 10, 30);
  std::vector<std::size_t> held(3, 0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const BudgetStep& step = steps[i];
    const std::size_t before = held[step.request];
    // resize updates the held size through its reference only when it grants the request, which
    // the next line checks.
    EXPECT_EQ(budget.resize(held[step.request], step.wanted), step.granted);
    EXPECT_EQ(held[step.request], step.granted ? step.wanted : before);
    EXPECT_EQ(budget.in_use(), step.in_use_after);
  }
  // The most ever in use was 80, at the fourth step (10 + 60 + 10); the later grants keep the
  // total at 70 or below.
  EXPECT_EQ(budget.peak(), 80u);
}

struct PrefixCase {
  std::string name;
  std::string prefix;
  // Empty when no transcript path can be taken from the prefix.
  std::optional<fs::path> path;
};

TEST(BodyPrefix, FindsTheTranscriptAmongTheMembersThatArrivedWhole) {
  const std::string head = R"({"session_id":"s1","transcript_path":"/p/s1.jsonl")";
  // A leading slash plus kMaxHookFieldBytes characters: one byte past the field limit.
  const std::string long_path = "/" + std::string(kMaxHookFieldBytes, 'p');
  const std::vector<PrefixCase> cases = {
      {"whole body", head + R"(,"hook_event_name":"Stop"})", "/p/s1.jsonl"},
      {"cut in a later value", head + R"(,"tool_response":{"content":"abc)", "/p/s1.jsonl"},
      {"cut after the path's value", head, "/p/s1.jsonl"},
      {"cut after a comma", head + ",", "/p/s1.jsonl"},
      {"cut in the path", R"({"session_id":"s1","transcript_path":"/p/s1.js)", std::nullopt},
      {"cut in a number", R"({"n":12)", std::nullopt},
      {"after nested values with brackets in strings",
       R"( { "tool_input" : {"a":["]}",{"b":"\"{"}]} , "transcriptPath" : "\/p\/x.jsonl" , "c":1)",
       "/p/x.jsonl"},
      {"escaped quote in the path", R"({"transcript_path":"/p/a\"b.jsonl","x":)", "/p/a\"b.jsonl"},
      {"not an object", R"(["/p/s1.jsonl")", std::nullopt},
      {"not a string", R"({"transcript_path":7,"x")", std::nullopt},
      {"empty path", R"({"transcript_path":"","x")", std::nullopt},
      {"invalid member before it", R"({"a":tru,"transcript_path":"/p/s1.jsonl")", std::nullopt},
      {"path beyond the field limit", fmt::format(R"({{"transcript_path":"{}","x")", long_path),
       std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix may be cut anywhere; a path counts only when its member, and every member before
    // it, arrived whole and valid.
    EXPECT_EQ(tracking::claude::hooks::transcript_path_of_body_prefix(c.prefix), c.path);
  }
}

TEST(HookBody, IgnoresAHookWithANameOrPathBeyondTheFieldLimit) {
  using tracking::claude::hooks::hook_effect_of_body;
  const base::OffsetDateTime now = test_support::at("2026-02-02T12:00:00Z");
  const std::string longest(kMaxHookFieldBytes, 's');
  const std::string too_long(kMaxHookFieldBytes + 1, 's');
  // Each field in turn is set to a value at the limit and one byte past it; session_id is left out
  // of the prefix when it is the field under test, so the body has no duplicate key.
  for (const std::string field : {"session_id", "cwd", "tool_name", "agent_id", "timestamp"}) {
    SCOPED_TRACE(field);
    const auto body = [&](const std::string& value) {
      const std::string session = field == "session_id" ? "" : R"("session_id":"s",)";
      return fmt::format(R"({{"hook_event_name":"PreToolUse",{}"{}":"{}"}})", session, field,
                         value);
    };
    EXPECT_TRUE(hook_effect_of_body(body(longest), now)->overlay);
    // One byte past the limit means the hook is ignored, not refused: the body parses, but there
    // is no overlay.
    EXPECT_FALSE(hook_effect_of_body(body(too_long), now)->overlay);
  }
  const auto hint = [](const std::string& name) {
    return fmt::format(R"({{"hook_event_name":"SessionEnd","transcript_path":"/{}"}})", name);
  };
  // The path is "/" plus the value with its first byte cut, so it is exactly kMaxHookFieldBytes
  // long; the second path is one byte longer.
  EXPECT_TRUE(hook_effect_of_body(hint(longest.substr(1)), now)->refresh_hint);
  EXPECT_FALSE(hook_effect_of_body(hint(too_long.substr(1)), now)->refresh_hint);
}

TEST(HookBody, RefusesABodyThatIsNotJsonAndIgnoresJsonThatIsNoHook) {
  using tracking::claude::hooks::hook_effect_of_body;
  const base::OffsetDateTime now = test_support::at("2026-02-02T12:00:00Z");
  struct Case {
    std::string body;
    bool is_json;
  };
  // Rows marked as JSON parse but make neither an overlay nor a refresh hint; the others must fail
  // with the "hook body is not JSON" prefix.
  const std::vector<Case> cases = {
      {"hello", false},
      {R"({"hook_event_name":"PreToolUse","session_id":"s")", false},
      {R"({"hook_event_name":"PreToolUse"} trailing)", false},
      {"\xff", false},
      {" ", false},
      // Nothing at all: the client closed before its declared body came.
      {"", true},
      {"{}", true},
      {"[]", true},
      {"42", true},
      {R"({"hook_event_name":7})", true},
      {R"({"hook_event_name":"PreToolUse","session_id":"s","session_id":"t"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto effect = hook_effect_of_body(c.body, now);
    if (c.is_json) {
      ASSERT_TRUE(effect.ok()) << effect.error().chain();
      EXPECT_FALSE(effect->overlay);
      EXPECT_FALSE(effect->refresh_hint);
    } else {
      ASSERT_FALSE(effect.ok());
      EXPECT_TRUE(effect.error().chain().starts_with("hook body is not JSON: "))
          << effect.error().chain();
    }
  }
}

// content_length_of gives a length, no length at all, or an error; a malformed or conflicting
// value fails the request instead of being guessed at.
TEST(ContentLength, IsOneNumberOrTheRequestFails) {
  using tracking::claude::hooks::content_length_of;
  struct Case {
    std::string headers;
    std::optional<std::size_t> length;
    std::string error;  // empty when the headers give a length or none
  };
  // Names match in any case and a leading plus is allowed, but a space before the colon or a
  // longer name does not count; an overlong number saturates at SIZE_MAX; repeats must agree.
  const std::vector<Case> cases = {
      {"Content-Length: 12", 12, ""},
      {"content-LENGTH:+12 ", 12, ""},
      {"Content-Length: 12\r\nContent-Length: +12", 12, ""},
      {"Content-Length : 12", std::nullopt, ""},
      {"X-Content-Length: 12", std::nullopt, ""},
      {"Content-Length: 99999999999999999999999", SIZE_MAX, ""},
      {"Content-Length: abc", std::nullopt,
       R"(hook request Content-Length is not a number: "abc")"},
      {"Content-Length: -5", std::nullopt, R"(hook request Content-Length is not a number: "-5")"},
      {"Content-Length:", std::nullopt, R"(hook request Content-Length is not a number: "")"},
      {"Content-Length: 1 2", std::nullopt,
       R"(hook request Content-Length is not a number: "1 2")"},
      {"Content-Length: 12ab\r\nContent-Length: 12", std::nullopt,
       R"(hook request Content-Length is not a number: "12ab")"},
      {"Content-Length: 12\r\nContent-Length: 15", std::nullopt,
       R"(hook request has two different Content-Length values: "12" and "15")"},
      {"Content-Length: \x1b[2J" + std::string(60, 'x'), std::nullopt,
       R"(hook request Content-Length is not a number: "\u001b[2J)" + std::string(36, 'x') +
           "\"\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    // Wraps each row's headers in a request line and the blank line that ends the header block.
    const auto length = content_length_of("POST /hooks HTTP/1.1\r\n" + c.headers + "\r\n\r\n");
    // Each row reports on its own: a wrong answer in one leaves the next to run.
    if (!length.ok()) {
      EXPECT_EQ(length.error().chain(), c.error);
    } else if (!c.error.empty()) {
      ADD_FAILURE() << "gave " << ::testing::PrintToString(*length) << ", not the error "
                    << c.error;
    } else {
      EXPECT_EQ(*length, c.length);
    }
  }
}

}  // namespace
