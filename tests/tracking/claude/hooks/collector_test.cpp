#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raw_client.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/hooks/protocol.hpp"
#include "tracking/claude/hooks/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionMessageRole;
using hooks_test::After;
using hooks_test::exchange_bytes;
using hooks_test::kBadRequest;
using hooks_test::kForbidden;
using hooks_test::kNoContent;
using hooks_test::kNotFound;
using hooks_test::kPatientTimes;
using hooks_test::kTimedOut;
using hooks_test::post;
using hooks_test::post_hook;
using hooks_test::post_hook_to;
using tracking::claude::hooks::ClaudeHookRuntime;
using tracking::claude::hooks::CollectorTimes;
using tracking::claude::hooks::LiveSessionOverlay;

using test_support::at;

const base::OffsetDateTime kHookTime = at("2026-02-02T12:00:00Z");

class Collector : public ::testing::Test {
 protected:
  Collector() : runtime_(ClaudeHookRuntime::create(dir_ / "settings.json", 0, kPatientTimes)) {}

  void SetUp() override {
    ASSERT_FALSE(runtime_.collector_warning().has_value()) << *runtime_.collector_warning();
    port_ = hooks_test::port_of(runtime_.collector_url());
    ASSERT_NE(port_, 0);
  }

  std::optional<LiveSessionOverlay> overlay(std::string_view key) const {
    for (auto& overlay : runtime_.live_overlays(kHookTime)) {
      if (overlay.session_id == key) return overlay;
    }
    return std::nullopt;
  }

  std::string send_hook(std::string_view body) const {
    return exchange_bytes(port_, post_hook(body));
  }

  test_support::TempDir dir_;
  ClaudeHookRuntime runtime_;
  std::uint16_t port_ = 0;
};

const std::string kEditHook =
    R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Edit",)"
    R"("timestamp":"2026-02-02T12:00:00Z"})";

struct HttpCase {
  std::string name;
  std::string request;
  After after;
  std::string_view answer;
  bool stored;
  // Expected diagnostic line on standard error, empty for none.
  std::string message;
};

std::vector<HttpCase> http_cases() {
  const std::string& body = kEditHook;
  const std::string length = std::to_string(body.size());
  const std::string head = "POST /hooks HTTP/1.1\r\nContent-Length: ";
  std::vector<HttpCase> cases = {
      {"valid post", post_hook(body), After::Wait, kNoContent, true, ""},
      {"GET", post("/hooks", body, "GET"), After::Wait, kNotFound, false, ""},
      {"lower-case method", post("/hooks", body, "post"), After::Wait, kNotFound, false, ""},
      {"trailing slash", post("/hooks/", body), After::Wait, kNotFound, false, ""},
      {"query", post("/hooks?x=1", body), After::Wait, kNotFound, false, ""},
      {"other path", post("/", body), After::Wait, kNotFound, false, ""},
      {"length name in capitals",
       "POST /hooks HTTP/1.1\r\nCONTENT-LENGTH: " + length + "\r\n\r\n" + body, After::Wait,
       kNoContent, true, ""},
      {"length with plus and blanks", head + " +" + length + " \r\n\r\n" + body, After::Wait,
       kNoContent, true, ""},
      {"space before the colon, client closes",
       "POST /hooks HTTP/1.1\r\nContent-Length : " + length + "\r\n\r\n" + body, After::HalfClose,
       kNoContent, false, ""},
      {"two equal lengths",
       "POST /hooks HTTP/1.1\r\nContent-Length: " + length + "\r\nContent-Length: " + length +
           "\r\n\r\n" + body,
       After::Wait, kNoContent, true, ""},
      // A length that delimits no body is refused as soon as it is read: the
      // client waits, and would wait in vain for the deadline.
      {"two lengths, the first not a number",
       "POST /hooks HTTP/1.1\r\nContent-Length: 12ab\r\nContent-Length: " + length + "\r\n\r\n" +
           body,
       After::Wait, kBadRequest, false,
       "failed to process Claude hook event: hook request Content-Length is not a number: "
       "\"12ab\"\n"},
      {"length not a number", head + "abc\r\n\r\n" + body, After::Wait, kBadRequest, false,
       "failed to process Claude hook event: hook request Content-Length is not a number: "
       "\"abc\"\n"},
      {"negative length", head + "-5\r\n\r\n" + body, After::Wait, kBadRequest, false,
       "failed to process Claude hook event: hook request Content-Length is not a number: "
       "\"-5\"\n"},
      {"two lengths that differ",
       head + length + "\r\nContent-Length: " + std::to_string(body.size() - 1) + "\r\n\r\n" + body,
       After::Wait, kBadRequest, false,
       fmt::format("failed to process Claude hook event: hook request has two different "
                   "Content-Length values: \"{}\" and \"{}\"\n",
                   body.size(), body.size() - 1)},
      // 2^64: too large for any count of bytes.
      {"length past 2^64", head + "18446744073709551616\r\n\r\n" + body, After::Wait, kBadRequest,
       false,
       "failed to process Claude hook event: hook request declared more than 16777216 bytes\n"},
      // Answered once what has arrived is read, not after the declared bytes.
      {"declared 16777217", head + "16777217\r\n\r\n" + body, After::Wait, kBadRequest, false,
       "failed to process Claude hook event: hook request declared more than 16777216 bytes\n"},
      {"declared more than arrives, client closes",
       head + std::to_string(body.size() + 10) + "\r\n\r\n" + body, After::HalfClose, kNoContent,
       false, ""},
      {"no length, client closes", "POST /hooks HTTP/1.1\r\n\r\n" + body, After::HalfClose,
       kNoContent, false, ""},
      {"closes before the headers end", head + length + "\r\n" + body, After::HalfClose,
       kBadRequest, false,
       "failed to process Claude hook event: request was missing HTTP headers\n"},
      {"nothing sent, client closes", "", After::HalfClose, kBadRequest, false,
       "failed to process Claude hook event: request was missing HTTP headers\n"},
      {"empty request line", "\r\n\r\n", After::HalfClose, kBadRequest, false,
       "failed to process Claude hook event: request method missing\n"},
      {"no path", "POST\r\n\r\n", After::HalfClose, kBadRequest, false,
       "failed to process Claude hook event: request path missing\n"},
      {"empty object", post_hook("{}"), After::Wait, kNoContent, false, ""},
      {"JSON of another shape", post_hook(R"({"hook_event_name":["PreToolUse"]})"), After::Wait,
       kNoContent, false, ""},
      {"not JSON", post_hook("hello"), After::Wait, kBadRequest, false,
       "failed to process Claude hook event: hook body is not JSON: expected value at line 1 "
       "column 1\n"},
      {"hook cut short", post_hook(body.substr(0, body.size() - 1)), After::Wait, kBadRequest,
       false,
       fmt::format("failed to process Claude hook event: hook body is not JSON: EOF while "
                   "parsing an object at line 1 column {}\n",
                   body.size() - 1)},
      {"empty body", post_hook(""), After::Wait, kNoContent, false, ""},
      {"bytes after the body", post_hook(body) + "GET / HTTP/1.1\r\n\r\n", After::Wait, kNoContent,
       true, ""},
      {"header block over the limit",
       "POST /hooks HTTP/1.1\r\nX-Filler: " + std::string(65536, 'a'), After::Wait, kBadRequest,
       false, "failed to process Claude hook event: hook request headers exceeded 65536 bytes\n"},
  };
  // A body that fills the whole allowance with one array nested ever deeper.
  const std::size_t most = 16777216;
  cases.push_back({"16 MiB body nested sixteen million levels deep",
                   head + std::to_string(most) + "\r\n\r\n" + std::string(most, '['), After::Wait,
                   kBadRequest, false,
                   "failed to process Claude hook event: hook body is not JSON: recursion limit "
                   "exceeded at line 1 column 128\n"});
  // The client sends all of it before it reads: it still gets its answer.
  cases.push_back(
      {"16 MiB body plus one byte",
       head + std::to_string(most + 1) + "\r\n\r\n" + std::string(most + 1, '['), After::Wait,
       kBadRequest, false,
       "failed to process Claude hook event: hook request declared more than 16777216 bytes\n"});
  cases.push_back(
      {"16 MiB body plus one byte, no length, client closes",
       "POST /hooks HTTP/1.1\r\n\r\n" + std::string(most + 1, '['), After::HalfClose, kBadRequest,
       false, "failed to process Claude hook event: hook request body exceeded 16777216 bytes\n"});
  return cases;
}

TEST_F(Collector, AnswersEachRequestByteForByte) {
  for (const HttpCase& c : http_cases()) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = runtime_.overlay_generation();
    ::testing::internal::CaptureStderr();
    const std::string answer = exchange_bytes(port_, c.request, c.after);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(runtime_.overlay_generation(), before + (c.stored ? 1 : 0));
    EXPECT_EQ(printed, c.message);
  }
  const auto stored = overlay("s1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->run_state, ConversationRunState::Running);
  EXPECT_EQ(stored->recent_event, ConversationEventKind::EditFileCall);
  EXPECT_TRUE(runtime_.take_refresh_hints().empty());
}

// Whether the collector has answered or closed `fd` yet, without waiting.
bool answered_yet(int fd) {
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// What a client that sends its request one byte at a time was answered
// (nothing when it stopped first), and how many bytes it sent.
struct Trickled {
  std::string answer;
  std::size_t sent = 0;
};

// Counts a latch down once: when told to, or else when it goes out of scope,
// so that nobody waits for a client that gave up before its step.
class CountDownOnce {
 public:
  explicit CountDownOnce(std::latch* latch) : latch_(latch) {}
  CountDownOnce(const CountDownOnce&) = delete;
  CountDownOnce& operator=(const CountDownOnce&) = delete;
  ~CountDownOnce() { now(); }
  void now() {
    if (latch_ != nullptr) std::exchange(latch_, nullptr)->count_down();
  }

 private:
  std::latch* latch_;
};

// Sends `request` one byte at a time, `pause` apart, until the collector
// answers or `stop` is set. `first_byte_sent`, when given, is counted down
// once the first byte is out (or the client stopped before it).
Trickled trickle(std::uint16_t port, const std::string& request, std::chrono::milliseconds pause,
                 const std::atomic<bool>& stop, std::latch* first_byte_sent = nullptr) {
  CountDownOnce under_way(first_byte_sent);
  const int fd = hooks_test::connect_to(port);
  if (fd < 0) return {"<connect failed>", 0};
  Trickled trickled;
  for (const char byte : request) {
    if (answered_yet(fd)) break;
    if (stop.load()) {
      ::close(fd);
      return trickled;
    }
    hooks_test::send_all(fd, std::string_view(&byte, 1));
    ++trickled.sent;
    under_way.now();
    std::this_thread::sleep_for(pause);
  }
  trickled.answer = hooks_test::read_answer(fd);
  ::close(fd);
  return trickled;
}

TEST_F(Collector, ABrokenRequestNamesItsTranscriptOnlyWhenItsBodyWentUnread) {
  const std::string hook =
      R"({"hook_event_name":"PreToolUse","session_id":"s9","transcript_path":"/p/s9.jsonl"})";
  const std::string head = "POST /hooks HTTP/1.1\r\nContent-Length: ";
  struct Case {
    std::string name;
    std::string request;
    std::vector<fs::path> hints;
  };
  // Refused before its body was read: what came of it may name the
  // transcript to read again. Read whole and not JSON: nothing to go by.
  const std::vector<Case> cases = {
      {"length not a number", head + "abc\r\n\r\n" + hook, {"/p/s9.jsonl"}},
      {"two lengths that differ",
       head + std::to_string(hook.size()) + "\r\nContent-Length: 3\r\n\r\n" + hook,
       {"/p/s9.jsonl"}},
      {"not JSON", post_hook(hook.substr(0, hook.size() - 1)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exchange_bytes(port_, c.request), kBadRequest);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime_.take_refresh_hints(), c.hints);
    EXPECT_EQ(runtime_.overlay_generation(), 0u);
  }
}

TEST(CollectorDeadline, ClientsThatDoNotCompleteTheirRequestAreAnsweredAtIt) {
  // Short, so that the test waits little; the clients wait twenty times as
  // long for an answer, so one that never comes fails the test.
  constexpr std::chrono::milliseconds kDeadline{500};
  constexpr std::chrono::milliseconds kTricklePause = kDeadline / 5;
  test_support::TempDir dir;
  const ClaudeHookRuntime runtime = ClaudeHookRuntime::create(
      dir / "settings.json", 0, CollectorTimes{kDeadline, std::chrono::minutes(2)});
  ASSERT_FALSE(runtime.collector_warning().has_value());
  const std::uint16_t port = hooks_test::port_of(runtime.collector_url());

  // Its length header is not recognised: the collector waits for the client
  // to close.
  const std::string unrecognised_length =
      "POST /hooks HTTP/1.1\r\nContent-Length : " + std::to_string(kEditHook.size()) + "\r\n\r\n" +
      kEditHook;
  const std::string no_length = "POST /hooks HTTP/1.1\r\n\r\n";
  const std::string trickled_request = post_hook_to(port, kEditHook);
  // More silent clients than any count of connections the collector could
  // be tempted to limit itself to.
  constexpr int kSilent = 300;

  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> waiting;
  for (int i = 0; i < kSilent; ++i) {
    waiting.push_back(hooks_test::connect_to(port));
    ASSERT_GE(waiting.back(), 0);
  }
  for (const std::string& sent : {unrecognised_length, no_length}) {
    waiting.push_back(hooks_test::connect_to(port));
    ASSERT_GE(waiting.back(), 0);
    hooks_test::send_all(waiting.back(), sent);
  }
  // The first came after `start`: its deadline cannot be earlier.
  EXPECT_EQ(hooks_test::read_answer(waiting.front()), kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDeadline);
  // The others within one client's patience in all, not each.
  const auto answered_by = std::chrono::steady_clock::now() + hooks_test::kClientPatience;
  ::close(waiting.front());
  std::vector<std::string> answers;
  for (const int fd : std::vector<int>(waiting.begin() + 1, waiting.end())) {
    while (!answered_yet(fd) && std::chrono::steady_clock::now() < answered_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    answers.push_back(answered_yet(fd) ? hooks_test::read_answer(fd) : "");
    ::close(fd);
  }
  // Each byte comes well within the deadline, the whole request long after
  // it: the deadline holds for the request, not for each read.
  const std::atomic<bool> never{false};
  const auto trickle_start = std::chrono::steady_clock::now();
  const Trickled trickled = trickle(port, trickled_request, kTricklePause, never);
  EXPECT_GE(std::chrono::steady_clock::now() - trickle_start, kDeadline);
  const std::string printed = ::testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], kTimedOut) << i;
  EXPECT_EQ(trickled.answer, kTimedOut);
  EXPECT_LT(trickled.sent, trickled_request.size());
  const std::string line = "Claude hook request timed out: not received whole within 0.5 s (";
  EXPECT_EQ(hooks_test::count_lines(printed, line), static_cast<std::size_t>(kSilent + 3))
      << printed;
  for (const std::size_t arrived : {std::size_t{0}, unrecognised_length.size(), no_length.size()}) {
    EXPECT_NE(printed.find(fmt::format("{}{} bytes arrived)\n", line, arrived)), std::string::npos)
        << arrived;
  }
  EXPECT_EQ(runtime.overlay_generation(), 0u);
  // The collector serves the next client as usual.
  EXPECT_EQ(exchange_bytes(port, post_hook(kEditHook)), kNoContent);
  EXPECT_EQ(runtime.overlay_generation(), 1u);
}

struct MappingCase {
  std::string event;
  std::string extra;  // more JSON members, each preceded by a comma
  ConversationRunState run_state;
  ConversationEventKind recent_event;
  std::optional<std::string> detail;
  std::optional<std::string> tool_name;
  SessionMessageRole role;
};

TEST_F(Collector, MapsEachLiveEventToItsOverlay) {
  using K = ConversationEventKind;
  using R = ConversationRunState;
  const auto A = SessionMessageRole::Assistant;
  const std::vector<MappingCase> cases = {
      {"PreToolUse", R"(,"tool_name":"Edit")", R::Running, K::EditFileCall, {}, "Edit", A},
      {"PreToolUse", R"(,"toolName":"Bash")", R::Running, K::ToolCall, {}, "Bash", A},
      {"PreToolUse", "", R::Running, K::ToolCall, {}, {}, A},
      {"PostToolUse",
       R"(,"tool_name":"Write")",
       R::Running,
       K::EditFileCall,
       "Finished Write",
       {},
       A},
      {"PostToolUse", "", R::Running, K::ToolCall, "Finished tool", {}, A},
      {"PostToolUseFailure", R"(,"tool_name":"Bash")", R::Running, K::Idle,
       "Failed while running Bash", "Bash", A},
      {"PostToolUseFailure", "", R::Running, K::Idle, "Failed while running tool", "tool", A},
      {"PermissionRequest", R"(,"tool_name":"Bash")", R::NeedingUser, K::Idle,
       "Waiting for permission", "Bash", A},
      {"PermissionRequest", "", R::NeedingUser, K::Idle, "Waiting for permission", {}, A},
      {"Notification",
       R"(,"notification_type":"idle_prompt","tool_name":"Bash")",
       R::NeedingUser,
       K::Idle,
       {},
       {},
       A},
      {"Notification", R"(,"notificationType":"permission_prompt","tool_name":"Bash")",
       R::NeedingUser, K::Idle, "Waiting for permission", "Bash", A},
      {"SubagentStart", "", R::Running, K::Thinking, {}, {}, A},
      {"SubagentStop", "", R::Waiting, K::Idle, "Subagent finished", {}, A},
      {"Stop", R"(,"tool_name":"Bash")", R::Waiting, K::Idle, {}, {}, A},
      {"UserPromptSubmit",
       R"(,"tool_name":"Bash")",
       R::Running,
       K::Thinking,
       {},
       {},
       SessionMessageRole::User},
  };
  int index = 0;
  for (const MappingCase& c : cases) {
    const std::string session = fmt::format("map-{}", index++);
    SCOPED_TRACE(session + " " + c.event + c.extra);
    const std::string body = fmt::format(
        R"({{"hook_event_name":"{}","session_id":"{}","timestamp":"2026-02-02T12:00:00Z",)"
        R"("transcript_path":"/p/{}.jsonl"{}}})",
        c.event, session, session, c.extra);
    ASSERT_EQ(send_hook(body), kNoContent);
    const auto stored = overlay(session);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->run_state, c.run_state);
    EXPECT_EQ(stored->recent_event, c.recent_event);
    EXPECT_EQ(stored->detail, c.detail);
    EXPECT_EQ(stored->tool_name, c.tool_name);
    EXPECT_EQ(stored->latest_role, c.role);
    EXPECT_EQ(stored->transcript_path, fs::path("/p/" + session + ".jsonl"));
    EXPECT_EQ(stored->updated_at, kHookTime);
    EXPECT_FALSE(stored->is_subagent);
  }
  EXPECT_EQ(runtime_.overlay_generation(), cases.size());
  // A turn's end also has its transcript read at once.
  std::vector<fs::path> stop_hints;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].event == "Stop") stop_hints.push_back(fmt::format("/p/map-{}.jsonl", i));
  }
  EXPECT_EQ(runtime_.take_refresh_hints(), stop_hints);
}

TEST_F(Collector, EventsWithoutLiveStateQueueTheirTranscriptAsAHint) {
  const std::vector<std::string> events = {
      R"("SessionStart")", R"("SessionEnd")",
      R"("Setup")",        R"("StopFailure")",
      R"("PreCompact")",   R"("PostCompact")",
      R"("Notification")", R"("Notification","notification_type":"auth_success")",
      R"("pretooluse")",   R"("SessionStart")"};
  std::vector<fs::path> expected;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string path = fmt::format("/p/t{}.jsonl", i % 3);
    ASSERT_EQ(
        send_hook(fmt::format(R"({{"hook_event_name":{},"session_id":"s","transcript_path":"{}"}})",
                              events[i], path)),
        kNoContent);
    expected.emplace_back(path);
  }
  // No transcript, no hint.
  ASSERT_EQ(send_hook(R"({"hook_event_name":"StopFailure","session_id":"s"})"), kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 0u);
  EXPECT_TRUE(runtime_.live_overlays(kHookTime).empty());
  EXPECT_EQ(runtime_.take_refresh_hints(), expected);
  EXPECT_TRUE(runtime_.take_refresh_hints().empty());
}

struct KeyCase {
  std::string name;
  std::string fields;
  std::optional<std::string> key;  // nothing stored when absent
  std::optional<std::string> parent;
  bool is_subagent;
  std::optional<std::string> transcript;
};

TEST_F(Collector, ChoosesKeyParentAndSubagentFlag) {
  const std::vector<KeyCase> cases = {
      // Claude Code names a subagent by its bare id; its transcript file, and
      // so its session, is "agent-<id>".
      {"agent id", R"("agent_id":"a1","session_id":"s1")", "agent-a1", "s1", true, {}},
      {"agent id with the parent's transcript",
       R"("agentId":"a2","session_id":"s1","transcript_path":"/p/s1.jsonl")",
       "agent-a2",
       "s1",
       true,
       {}},
      {"agent id with its own transcript",
       R"("agent_id":"a3","session_id":"s1","transcript_path":"/p/s1/subagents/agent-a3.jsonl")",
       "agent-a3", "s1", true, "/p/s1/subagents/agent-a3.jsonl"},
      {"agent id already prefixed",
       R"("agent_id":"agent-a4","session_id":"s1")",
       "agent-a4",
       "s1",
       true,
       {}},
      {"agent id and an explicit parent",
       R"("agent_id":"a5","session_id":"s1","parent_session_id":"p9")",
       "agent-a5",
       "p9",
       true,
       {}},
      {"subagent transcript", R"("session_id":"s1","transcript_path":"/p/agent-x.jsonl")",
       "agent-x", "s1", true, "/p/agent-x.jsonl"},
      {"sidechain", R"("session_id":"s2","is_sidechain":true)", "s2", {}, true, {}},
      {"sidechain known only by its transcript",
       R"("isSidechain":true,"transcript_path":"/p/side.jsonl")",
       "side",
       {},
       true,
       "/p/side.jsonl"},
      {"session id", R"("session_id":"s3","is_sidechain":false)", "s3", {}, false, {}},
      {"session id and parent",
       R"("session_id":"s4","parent_session_id":"p4")",
       "s4",
       "p4",
       false,
       {}},
      {"prefixed session id", R"("session_id":"agent-y")", "agent-y", {}, true, {}},
      {"transcript only", R"("transcript_path":"/p/t5.jsonl")", "t5", {}, false, "/p/t5.jsonl"},
      {"no key at all", R"("tool_name":"Edit")", {}, {}, false, {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = runtime_.overlay_generation();
    ASSERT_EQ(send_hook(fmt::format(
                  R"({{"hook_event_name":"PreToolUse","timestamp":"2026-02-02T12:00:00Z",{}}})",
                  c.fields)),
              kNoContent);
    if (!c.key) {
      EXPECT_EQ(runtime_.overlay_generation(), before);
      continue;
    }
    const auto stored = overlay(*c.key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->parent_session_id, c.parent);
    EXPECT_EQ(stored->is_subagent, c.is_subagent);
    EXPECT_EQ(stored->transcript_path,
              c.transcript ? std::optional<fs::path>(*c.transcript) : std::optional<fs::path>());
  }
  EXPECT_EQ(runtime_.live_overlays(kHookTime).size(), 12u);
  EXPECT_TRUE(runtime_.take_refresh_hints().empty());
}

TEST_F(Collector, MessagesTitlesAndTimes) {
  ASSERT_EQ(
      send_hook(fmt::format(
          R"({{"hook_event_name":"SubagentStop","session_id":"m1","timestamp":"2026-02-02T13:00:00+01:00","last_assistant_message":"{}"}})",
          "Refactor   the\\n parser " + std::string(200, 'z'))),
      kNoContent);
  auto stored = overlay("m1");
  ASSERT_TRUE(stored);
  const std::string summary = "Refactor the parser " + std::string(99, 'z') + "\u2026";
  EXPECT_EQ(stored->last_message_text, summary);
  EXPECT_EQ(stored->title, summary);
  EXPECT_EQ(stored->updated_at, kHookTime);
  EXPECT_EQ(stored->updated_at.offset_total_seconds(), 3600);

  // A message that reads as JSON gives a text but no title; a blank one
  // gives neither.
  ASSERT_EQ(
      send_hook(
          R"({"hook_event_name":"PreToolUse","session_id":"m2","last_assistant_message":"{\"type\":1}"})"),
      kNoContent);
  ASSERT_EQ(
      send_hook(
          R"({"hook_event_name":"PreToolUse","session_id":"m3","last_assistant_message":" \n\t "})"),
      kNoContent);
  // A timestamp that is not RFC 3339 dates the hook at its receipt.
  const auto before = base::OffsetDateTime::now_utc();
  ASSERT_EQ(
      send_hook(R"({"hook_event_name":"PreToolUse","session_id":"m4","timestamp":"yesterday"})"),
      kNoContent);
  const auto after = base::OffsetDateTime::now_utc();

  const auto overlays = runtime_.live_overlays(before);
  auto find = [&](std::string_view key) {
    for (const auto& overlay : overlays) {
      if (overlay.session_id == key) return overlay;
    }
    ADD_FAILURE() << "no overlay " << key;
    return LiveSessionOverlay{};
  };
  EXPECT_EQ(find("m2").last_message_text, R"({"type":1})");
  EXPECT_EQ(find("m2").title, std::nullopt);
  EXPECT_EQ(find("m3").last_message_text, std::nullopt);
  EXPECT_EQ(find("m3").title, std::nullopt);
  EXPECT_GE(find("m4").updated_at, before);
  EXPECT_LE(find("m4").updated_at, after);
}

TEST_F(Collector, CountsEveryAppliedUpdateAndKeepsEarlierFacts) {
  const std::string first =
      R"({"hook_event_name":"PreToolUse","session_id":"g","tool_name":"Bash","cwd":"/w","timestamp":"2026-02-02T12:00:00Z"})";
  const std::string second =
      R"({"hook_event_name":"SubagentStart","session_id":"g","timestamp":"2026-02-02T11:00:00Z"})";
  ASSERT_EQ(send_hook(first), kNoContent);
  ASSERT_EQ(send_hook(first), kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 2u);
  ASSERT_EQ(send_hook(second), kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 3u);
  const auto overlays = runtime_.live_overlays(at("2026-02-02T11:00:00Z"));
  ASSERT_EQ(overlays.size(), 1u);
  const LiveSessionOverlay& stored = overlays.front();
  EXPECT_EQ(stored.tool_name, "Bash");
  EXPECT_EQ(stored.cwd, fs::path("/w"));
  EXPECT_EQ(stored.recent_event, ConversationEventKind::Thinking);
  // The later hook's time wins even though it is older.
  EXPECT_EQ(stored.updated_at, at("2026-02-02T11:00:00Z"));
}

TEST_F(Collector, OverlaysExpireAfter150SecondsUnlessWaitingForTheUser) {
  ASSERT_EQ(
      send_hook(
          R"({"hook_event_name":"PreToolUse","session_id":"run","timestamp":"2026-02-02T12:00:00Z"})"),
      kNoContent);
  ASSERT_EQ(
      send_hook(
          R"({"hook_event_name":"PermissionRequest","session_id":"ask","timestamp":"2026-02-01T12:00:00Z"})"),
      kNoContent);
  ASSERT_EQ(
      send_hook(
          R"({"hook_event_name":"PreToolUse","session_id":"future","timestamp":"2026-02-03T12:00:00Z"})"),
      kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 3u);

  const auto limit = kHookTime + std::chrono::seconds(150);
  EXPECT_EQ(runtime_.live_overlays(limit).size(), 3u);
  EXPECT_EQ(runtime_.overlay_generation(), 3u);

  const auto overlays = runtime_.live_overlays(limit + std::chrono::nanoseconds(1));
  ASSERT_EQ(overlays.size(), 2u);
  EXPECT_EQ(overlays[0].session_id, "ask");
  EXPECT_EQ(overlays[1].session_id, "future");
  EXPECT_EQ(runtime_.overlay_generation(), 4u);
  // Nothing more to expire: the generation stays.
  EXPECT_EQ(runtime_.live_overlays(limit + std::chrono::seconds(1)).size(), 2u);
  EXPECT_EQ(runtime_.overlay_generation(), 4u);
}

TEST_F(Collector, KeepsAtMostItsLimitOfOverlaysDroppingTheLeastRecentlyUpdated) {
  using tracking::claude::hooks::kMaxOverlays;
  ASSERT_EQ(kMaxOverlays, 1024u);
  for (int n = 0; n < 2000; ++n) {
    // The first key is posted again before the store is full: it is no
    // longer the least recently updated.
    const int key = n == 1000 ? 0 : n;
    ASSERT_EQ(send_hook(fmt::format(R"({{"hook_event_name":"PreToolUse","session_id":"k{}",)"
                                    R"("timestamp":"2026-02-02T12:00:00Z"}})",
                                    key)),
              kNoContent);
  }
  const auto overlays = runtime_.live_overlays(kHookTime);
  EXPECT_EQ(overlays.size(), 1024u);
  EXPECT_TRUE(overlay("k0"));
  EXPECT_FALSE(overlay("k1"));
  EXPECT_FALSE(overlay("k975"));
  EXPECT_TRUE(overlay("k976"));
  EXPECT_TRUE(overlay("k1999"));
}

TEST_F(Collector, AHookDatedNextYearExpiresLikeOneDatedNow) {
  const base::OffsetDateTime before = base::OffsetDateTime::now_utc();
  const std::string next_year = *(before + std::chrono::hours(24 * 365)).format_rfc3339();
  ASSERT_EQ(
      send_hook(fmt::format(
          R"({{"hook_event_name":"PreToolUse","session_id":"late","timestamp":"{}"}})", next_year)),
      kNoContent);
  ASSERT_EQ(send_hook(R"({"hook_event_name":"PreToolUse","session_id":"now"})"), kNoContent);
  const base::OffsetDateTime after = base::OffsetDateTime::now_utc();
  const auto late = overlay("late");
  ASSERT_TRUE(late);
  EXPECT_GE(late->updated_at, before);
  EXPECT_LE(late->updated_at, after);
  // A minute ahead still counts as the sender's own time.
  const std::string soon = *(after + std::chrono::seconds(50)).format_rfc3339();
  ASSERT_EQ(
      send_hook(fmt::format(
          R"({{"hook_event_name":"PreToolUse","session_id":"soon","timestamp":"{}"}})", soon)),
      kNoContent);
  EXPECT_EQ(overlay("soon")->updated_at, *base::OffsetDateTime::parse_rfc3339(soon));
  const auto expired = runtime_.live_overlays(after + std::chrono::seconds(151));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].session_id, "soon");
}

TEST_F(Collector, SilentClientsHoldUpNoHook) {
  ::testing::internal::CaptureStderr();
  // More silent clients than any count of connections the collector could
  // be tempted to limit itself to; one waits for a body that has no length.
  std::vector<int> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(hooks_test::connect_to(port_));
    ASSERT_GE(silent.back(), 0);
  }
  hooks_test::send_all(silent.front(), "POST /hooks HTTP/1.1\r\n\r\n");
  // Their deadline is far off: a collector that served them first would
  // leave this client without an answer.
  EXPECT_EQ(exchange_bytes(port_, post_hook_to(port_, kEditHook)), kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 1u);
  // They are all still being waited for.
  for (const int fd : silent) EXPECT_FALSE(answered_yet(fd));
  // They give up; the collector lets them go and serves on.
  for (const int fd : silent) ::close(fd);
  EXPECT_EQ(send_hook(R"({"hook_event_name":"PreToolUse","session_id":"after"})"), kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 2u);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("timed out"), std::string::npos) << printed;
}

TEST_F(Collector, ABurstOfHooksBesideTricklingClientsIsServedWhole) {
  constexpr int kClients = 200;
  constexpr int kTricklers = 64;
  ::testing::internal::CaptureStderr();
  std::atomic<bool> burst_done{false};
  std::latch tricklers_under_way(kTricklers);
  std::vector<Trickled> trickled(kTricklers);
  std::vector<std::thread> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.emplace_back([&, i] {
      trickled[i] = trickle(port_, post_hook_to(port_, kEditHook), std::chrono::milliseconds(900),
                            burst_done, &tricklers_under_way);
    });
  }
  // Every trickler holds its connection, a first byte sent, before the burst
  // begins.
  tricklers_under_way.wait();
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      answers[i] = exchange_bytes(
          port_, post_hook_to(port_, fmt::format(R"({{"hook_event_name":"PreToolUse",)"
                                                 R"("session_id":"c{}","tool_name":"Bash"}})",
                                                 i)));
    });
  }
  for (auto& client : clients) client.join();
  burst_done.store(true);
  for (auto& trickler : tricklers) trickler.join();
  (void)::testing::internal::GetCapturedStderr();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[i], kNoContent) << "client " << i;
  EXPECT_EQ(runtime_.overlay_generation(), static_cast<std::uint64_t>(kClients));
  // Each trickler was still being read when the burst was done.
  for (int i = 0; i < kTricklers; ++i) {
    EXPECT_EQ(trickled[i].answer, "") << "trickler " << i;
    EXPECT_GT(trickled[i].sent, 0u) << "trickler " << i;
  }
}

TEST_F(Collector, ServesOnlyRequestsNamingItsOwnAddress) {
  const std::string port = std::to_string(port_);
  const std::string other = std::to_string(port_ == 65535 ? port_ - 1 : port_ + 1);
  struct HostCase {
    std::string headers;  // header lines, each ending in CR LF
    std::string_view answer;
  };
  const std::vector<HostCase> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", kNoContent},
      {"Host: localhost:" + port + "\r\n", kNoContent},
      {"Host: LocalHost:" + port + "\r\n", kNoContent},
      {"Host: [::1]:" + port + "\r\n", kNoContent},
      {"host:  127.0.0.1:" + port + " \r\n", kNoContent},
      {"", kNoContent},
      {"Host: evil.example:" + port + "\r\n", kForbidden},
      {"Host: evil.example\r\n", kForbidden},
      {"Host: 127.0.0.1\r\n", kForbidden},
      {"Host: localhost\r\n", kForbidden},
      {"Host: 127.0.0.1:" + other + "\r\n", kForbidden},
      {"Host: 127.0.0.2:" + port + "\r\n", kForbidden},
      {"Host: localhost.:" + port + "\r\n", kForbidden},
      {"Host: [::1]:" + port + "0\r\n", kForbidden},
      {"Host: 127.0.0.1:0" + port + "\r\n", kForbidden},
      {"Host: evil.example@127.0.0.1:" + port + "\r\n", kForbidden},
      {"Host: 127.0.0.1:" + port + ".evil.example:" + port + "\r\n", kForbidden},
      {"Host:\r\n", kForbidden},
      {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port + "\r\n", kForbidden},
      {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", kForbidden},
  };
  std::uint64_t served = 0;
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string request =
        fmt::format("POST /hooks HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", c.headers,
                    kEditHook.size(), kEditHook);
    EXPECT_EQ(exchange_bytes(port_, request), c.answer);
    if (c.answer == kNoContent) ++served;
    EXPECT_EQ(runtime_.overlay_generation(), served);
  }
  EXPECT_TRUE(runtime_.take_refresh_hints().empty());
}

// A PostToolUse as Claude Code posts it for a tool that read a large file.
std::string post_tool_use(std::string_view session, std::size_t content_bytes) {
  std::string content;
  content.reserve(content_bytes);
  while (content.size() < content_bytes) content += "line of a log file\\n";
  content.resize(content_bytes);
  if (content.back() == '\\') content.back() = 'x';
  return fmt::format(
      R"({{"session_id":"{0}","transcript_path":"/p/{0}.jsonl","cwd":"/w",)"
      R"("permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Read",)"
      R"("tool_input":{{"file_path":"/w/log"}},"tool_response":{{"type":"text",)"
      R"("file":{{"filePath":"/w/log","content":"{1}","numLines":1}}}},"tool_use_id":"t1"}})",
      session, content);
}

TEST_F(Collector, MapsAFiveMegabytePostToolUse) {
  const std::string body = post_tool_use("big", 5'000'000);
  ASSERT_GT(body.size(), 5'000'000u);
  EXPECT_EQ(exchange_bytes(port_, post_hook_to(port_, body)), kNoContent);
  const auto stored = overlay("big");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->detail, "Finished Read");
  EXPECT_EQ(stored->recent_event, ConversationEventKind::ToolCall);
  EXPECT_EQ(stored->transcript_path, fs::path("/p/big.jsonl"));
}

TEST_F(Collector, ABodyBeyondTheLimitIsAnsweredAndItsTranscriptReadAgain) {
  using tracking::claude::hooks::kMaxBodyBytes;
  const std::string body = post_tool_use("huge", kMaxBodyBytes);
  ASSERT_GT(body.size(), kMaxBodyBytes);
  const std::string request = post_hook_to(port_, body);
  const std::string head = request.substr(0, request.size() - body.size());
  struct Case {
    std::string name;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"all of it sent before the answer is read", request},
      {"its first bytes only, the client waiting", head + body.substr(0, 1000)},
      {"no length, all sent, the client closing", "POST /hooks HTTP/1.1\r\n\r\n" + body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const After after = c.name.ends_with("closing") ? After::HalfClose : After::Wait;
    EXPECT_EQ(exchange_bytes(port_, c.sent, after), kBadRequest);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime_.overlay_generation(), 0u);
    EXPECT_EQ(runtime_.take_refresh_hints(), std::vector<fs::path>{"/p/huge.jsonl"});
  }
}

TEST_F(Collector, AForeignRequestRefusedForItsSizeIsForbiddenAndLeavesNoHint) {
  // A header block long enough that it ends in the same read as the first
  // bytes of a body declared over the limit.
  const std::string filler = "X-Filler: " + std::string(32800, 'a') + "\r\n";
  const std::string body = post_tool_use("foreign", 20000);
  const std::string length = std::to_string(tracking::claude::hooks::kMaxBodyBytes + 1);
  struct Case {
    std::string name;
    std::string head;
    std::string_view answer;
  };
  const std::vector<Case> cases = {
      {"foreign Host",
       "POST /hooks HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n" + filler +
           "Content-Length: " + length + "\r\n\r\n",
       kForbidden},
      {"Origin",
       "POST /hooks HTTP/1.1\r\nOrigin: http://evil.example\r\n" + filler +
           "Content-Length: " + length + "\r\n\r\n",
       kForbidden},
      {"no request path", "POST\r\n" + filler + "Content-Length: " + length + "\r\n\r\n",
       kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exchange_bytes(port_, c.head + body), c.answer);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime_.overlay_generation(), 0u);
    EXPECT_TRUE(runtime_.take_refresh_hints().empty());
  }
}

// A request the collector turns away by its head alone, and its answer.
struct RefusedHead {
  std::string name;
  std::string head;
  std::string_view answer;
};

// Each a refusal that comes before the body is read, the collector's
// receive buffer still far from full. `declared` is the body length the
// heads that name one declare: over the most the collector reads, so that
// the request which is otherwise in order is refused for it.
std::vector<RefusedHead> heads_refused_before_their_body(std::uint16_t collector_port,
                                                         std::size_t declared) {
  const std::string port = std::to_string(collector_port);
  const std::string length = std::to_string(declared);
  return {
      {"GET", "GET /hooks HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", kNotFound},
      {"unknown path", "POST /other HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", kNotFound},
      {"foreign Host",
       "POST /hooks HTTP/1.1\r\nHost: evil.example:" + port + "\r\nContent-Length: " + length +
           "\r\n\r\n",
       kForbidden},
      {"Origin",
       "POST /hooks HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: " + length +
           "\r\n\r\n",
       kForbidden},
      {"no request path", "POST\r\nContent-Length: " + length + "\r\n\r\n", kBadRequest},
      {"length not a number", "POST /hooks HTTP/1.1\r\nContent-Length: many\r\n\r\n", kBadRequest},
      {"two lengths that differ",
       "POST /hooks HTTP/1.1\r\nContent-Length: " + length + "\r\nContent-Length: 1\r\n\r\n",
       kBadRequest},
      // More than the collector reads a body of: answered once what came of
      // it is read.
      {"declared over the limit",
       "POST /hooks HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: " + length +
           "\r\n\r\n",
       kBadRequest},
      // The rest of the header block is what comes after the answer.
      {"header block over the limit",
       "POST /hooks HTTP/1.1\r\nX-Filler: " + std::string(65536, 'a'), kBadRequest},
  };
}

// What a client refused while it still had its body to send got: the answer,
// and how far its sending went after the answer had come.
struct RefusedWhileSending {
  std::string answer;
  hooks_test::Sent sent;
};

// Sends `head`, waits until the answer begins to come, then sends `body_bytes`
// more before it reads the answer.
RefusedWhileSending refused_while_sending(std::uint16_t port, const std::string& head,
                                          int send_buffer_bytes, std::size_t body_bytes) {
  const platform::UniqueFd fd = hooks_test::connected(
      hooks_test::client_socket(hooks_test::kClientPatience, send_buffer_bytes), port);
  if (!fd) return {"<connect failed>", {}};
  hooks_test::send_all(fd.get(), head);
  if (!hooks_test::wait_for_input(fd.get(), hooks_test::kClientPatience)) {
    return {"<no answer to the head>", {}};
  }
  RefusedWhileSending result;
  result.sent = hooks_test::send_filler(fd.get(), body_bytes);
  result.answer = hooks_test::read_answer(fd.get());
  return result;
}

// A client turned away by its head alone may still be sending its body. The
// collector reads on and drops it: a socket closed with bytes coming resets
// the connection, which fails the client's sends and can cost it the answer
// it has not read yet. The body is more than the collector's receive buffer
// and the client's send buffer together can take in, so that it goes out
// whole only if the collector reads it; the collector lingers (kPatientTimes)
// far longer than the client's patience.
TEST_F(Collector, ARequestRefusedByItsHeadIsReadOnWhileItsBodyComes) {
  constexpr int kSendBuffer = 64 * 1024;
  const std::size_t body_bytes =
      hooks_test::largest_tcp_receive_buffer().value_or(std::size_t{64} << 20) +
      hooks_test::granted_send_buffer(kSendBuffer) + (std::size_t{1} << 20);
  ASSERT_GT(body_bytes, tracking::claude::hooks::kMaxBodyBytes);
  for (const RefusedHead& c : heads_refused_before_their_body(port_, body_bytes)) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const RefusedWhileSending got = refused_while_sending(port_, c.head, kSendBuffer, body_bytes);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.sent.error, 0) << std::strerror(got.sent.error) << ", " << got.sent.bytes
                                 << " of " << body_bytes << " bytes sent";
    EXPECT_EQ(got.sent.bytes, body_bytes);
    EXPECT_EQ(got.answer, c.answer);
  }
  EXPECT_EQ(runtime_.overlay_generation(), 0u);
  // The collector serves on.
  EXPECT_EQ(send_hook(kEditHook), kNoContent);
}

// How long a test waits for the collector to let a connection go: far more
// than a busy machine delays it by, far less than a linger the test means
// the collector not to reach.
constexpr std::chrono::seconds kLetGoPatience{30};

// The connections the collector let go, by their client's port, each with
// when it was told; filled on the collector's thread. It must outlive the
// runtime it is given to.
class LetGoLog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  tracking::claude::hooks::ConnectionLetGo callback() {
    return [this](std::uint16_t client_port) {
      {
        std::lock_guard lock(mutex_);
        at_.emplace(client_port, std::chrono::steady_clock::now());
      }
      changed_.notify_all();
    };
  }

  bool let_go(std::uint16_t client_port) const {
    std::lock_guard lock(mutex_);
    return at_.contains(client_port);
  }

  // When each of `client_ports` was let go; absent for one still held once
  // `patience` has passed. Woken as each is let go.
  std::vector<std::optional<TimePoint>> wait_for(const std::vector<std::uint16_t>& client_ports,
                                                 std::chrono::seconds patience) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] {
      return std::all_of(client_ports.begin(), client_ports.end(),
                         [&](std::uint16_t port) { return at_.contains(port); });
    });
    std::vector<std::optional<TimePoint>> when;
    for (const std::uint16_t port : client_ports) {
      const auto found = at_.find(port);
      when.push_back(found == at_.end() ? std::nullopt : std::optional<TimePoint>(found->second));
    }
    return when;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::uint16_t, TimePoint> at_;
};

// A client turned away by its head that has read its answer to the end the
// collector gave it, its own side still open.
struct RefusedClient {
  platform::UniqueFd fd;
  std::uint16_t port = 0;
  std::string answer;
};

RefusedClient refused_client(std::uint16_t collector_port, const std::string& head) {
  RefusedClient client;
  client.fd = hooks_test::connected(hooks_test::client_socket(), collector_port);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (!client.fd ||
      ::getsockname(client.fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    client.answer = "<connect failed>";
    return client;
  }
  client.port = ntohs(local.sin_port);
  hooks_test::send_all(client.fd.get(), head);
  client.answer = hooks_test::read_answer(client.fd.get());
  return client;
}

std::vector<std::uint16_t> ports_of(const std::vector<RefusedClient>& clients) {
  std::vector<std::uint16_t> ports;
  for (const RefusedClient& client : clients) ports.push_back(client.port);
  return ports;
}

// A refused client that has its answer and then neither sends nor closes
// holds the collector only for the linger: reading on must not give a
// silent client a descriptor for as long as it likes. The linger is short
// so that the test waits little; the request deadline is far out of reach,
// so that only the linger can let the clients go.
TEST(CollectorLinger, ARefusedClientThatFallsSilentIsLetGoOnceTheLingerHasPassed) {
  constexpr std::chrono::milliseconds kLinger{150};
  test_support::TempDir dir;
  LetGoLog log;
  const ClaudeHookRuntime runtime = ClaudeHookRuntime::create(
      dir / "settings.json", 0, CollectorTimes{std::chrono::minutes(2), kLinger}, log.callback());
  ASSERT_FALSE(runtime.collector_warning().has_value());
  const std::uint16_t port = hooks_test::port_of(runtime.collector_url());
  const std::vector<RefusedHead> refused =
      heads_refused_before_their_body(port, tracking::claude::hooks::kMaxBodyBytes + 1);

  ::testing::internal::CaptureStderr();
  // Every linger begins after this.
  const auto start = std::chrono::steady_clock::now();
  std::vector<RefusedClient> clients;
  for (const RefusedHead& c : refused) clients.push_back(refused_client(port, c.head));
  // All within one patience, not one each.
  const auto let_go = log.wait_for(ports_of(clients), kLetGoPatience);
  (void)::testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i].name);
    EXPECT_EQ(clients[i].answer, refused[i].answer);
    EXPECT_TRUE(let_go[i].has_value())
        << "the connection is still held " << kLetGoPatience.count()
        << " s after its answer, the linger being " << kLinger.count() << " ms";
    if (let_go[i]) {
      EXPECT_GE(*let_go[i] - start, kLinger);
    }
  }
  EXPECT_EQ(runtime.overlay_generation(), 0u);
  // The collector serves on.
  EXPECT_EQ(exchange_bytes(port, post_hook(kEditHook)), kNoContent);
}

// A refused client that ends its side after its answer is let go at once,
// the linger (kPatientTimes) far off: the end of what it sends, read as
// nothing more to come, ends the reading on. Were it not, the collector
// would look at the connection again and again, finding the same end each
// time, until the linger.
TEST_F(Collector, ARefusedClientThatEndsItsSideIsLetGoLongBeforeTheLinger) {
  ASSERT_LT(kLetGoPatience * 2, kPatientTimes.linger_after_answer);
  struct Ending {
    std::string name;
    void (*end)(platform::UniqueFd& fd);
  };
  const std::vector<Ending> endings = {
      {"shuts its sending side", [](platform::UniqueFd& fd) { ::shutdown(fd.get(), SHUT_WR); }},
      {"sends more of its body, then closes",
       [](platform::UniqueFd& fd) {
         hooks_test::send_filler(fd.get(), std::size_t{256} << 10);
         fd.reset();
       }},
  };
  LetGoLog log;
  const ClaudeHookRuntime runtime =
      ClaudeHookRuntime::create(dir_ / "watched-settings.json", 0, kPatientTimes, log.callback());
  ASSERT_FALSE(runtime.collector_warning().has_value());
  const std::uint16_t port = hooks_test::port_of(runtime.collector_url());
  const std::vector<RefusedHead> refused =
      heads_refused_before_their_body(port, tracking::claude::hooks::kMaxBodyBytes + 1);

  ::testing::internal::CaptureStderr();
  std::vector<RefusedClient> clients;
  for (std::size_t i = 0; i < endings.size() * refused.size(); ++i) {
    clients.push_back(refused_client(port, refused[i % refused.size()].head));
  }
  // Each is read on after its answer, and would be for minutes.
  std::vector<bool> held;
  for (const RefusedClient& client : clients) held.push_back(!log.let_go(client.port));
  for (std::size_t i = 0; i < clients.size(); ++i) {
    endings[i / refused.size()].end(clients[i].fd);
  }
  const auto let_go = log.wait_for(ports_of(clients), kLetGoPatience);
  (void)::testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < clients.size(); ++i) {
    const RefusedHead& head = refused[i % refused.size()];
    SCOPED_TRACE(head.name + ", the client " + endings[i / refused.size()].name);
    EXPECT_EQ(clients[i].answer, head.answer);
    EXPECT_TRUE(held[i]) << "not read on after its answer";
    EXPECT_TRUE(let_go[i].has_value()) << "the connection is still held " << kLetGoPatience.count()
                                       << " s after its client ended its side";
  }
  EXPECT_EQ(runtime.overlay_generation(), 0u);
  EXPECT_EQ(exchange_bytes(port, post_hook(kEditHook)), kNoContent);
}

// The descriptor of the collector's listening socket in this process.
int listener_of(std::uint16_t port) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
      continue;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST_F(Collector, AFailedListenerStillAnswersTheRequestsInFlight) {
  const std::string request = post_hook_to(port_, kEditHook);
  const int in_flight = hooks_test::connect_to(port_);
  ASSERT_GE(in_flight, 0);
  hooks_test::send_all(in_flight, request.substr(0, request.size() - 10));
  // Connections are taken in the order they came: once a later one is
  // answered, the first is being read.
  ASSERT_EQ(send_hook(R"({"hook_event_name":"PreToolUse","session_id":"other"})"), kNoContent);

  // The listener becomes unusable: accepting fails with an error that no
  // retry mends.
  const int listener = listener_of(port_);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::shutdown(listener, SHUT_RD), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!runtime_.collector_warning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(runtime_.collector_warning(),
            "collector stopped accepting connections: Invalid argument");

  hooks_test::send_all(in_flight, request.substr(request.size() - 10));
  EXPECT_EQ(hooks_test::read_answer(in_flight), kNoContent);
  ::close(in_flight);
  EXPECT_TRUE(overlay("s1"));
  EXPECT_EQ(runtime_.overlay_generation(), 2u);
}

TEST_F(Collector, HandsOutOverlaysWithTheGenerationTheyBelongTo) {
  ASSERT_EQ(
      send_hook(
          R"({"hook_event_name":"PreToolUse","session_id":"run","timestamp":"2026-02-02T12:00:00Z"})"),
      kNoContent);
  auto taken = runtime_.live_overlays_with_generation(kHookTime);
  ASSERT_EQ(taken.overlays.size(), 1u);
  EXPECT_EQ(taken.generation, 1u);
  // An expiry taken in the same step moves the generation it reports.
  taken = runtime_.live_overlays_with_generation(kHookTime + std::chrono::seconds(151));
  EXPECT_TRUE(taken.overlays.empty());
  EXPECT_EQ(taken.generation, 2u);
  EXPECT_EQ(runtime_.overlay_generation(), 2u);
}

TEST_F(Collector, RefusesRequestsFromWebPages) {
  const std::vector<std::string> origins = {"Origin: http://evil.example", "origin: null",
                                            "ORIGIN:https://x"};
  for (const std::string& origin : origins) {
    SCOPED_TRACE(origin);
    const std::string request = fmt::format(
        "POST /hooks HTTP/1.1\r\n{}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}",
        origin, kEditHook.size(), kEditHook);
    EXPECT_EQ(exchange_bytes(port_, request), kForbidden);
  }
  const std::string hint = R"({"hook_event_name":"Stop","transcript_path":"/p/x.jsonl"})";
  EXPECT_EQ(exchange_bytes(port_, fmt::format("POST /hooks HTTP/1.1\r\nOrigin: http://a\r\n"
                                              "Content-Length: {}\r\n\r\n{}",
                                              hint.size(), hint)),
            kForbidden);
  EXPECT_EQ(runtime_.overlay_generation(), 0u);
  EXPECT_TRUE(runtime_.take_refresh_hints().empty());
}

TEST_F(Collector, RefusesRequestsFromOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the right to run a client as another user";
  const std::string request = post_hook(kEditHook);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = hooks_test::connect_to(port_);
    if (fd < 0) ::_exit(4);
    hooks_test::send_all(fd, request);
    char answer[128];
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == sizeof answer) break;
    }
    const bool forbidden = std::string_view(answer, got) == kForbidden;
    ::_exit(forbidden ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no uid change, 4: no connection, 5: other answer";
  EXPECT_EQ(runtime_.overlay_generation(), 0u);
  // The same request from this user is served.
  EXPECT_EQ(send_hook(kEditHook), kNoContent);
  EXPECT_EQ(runtime_.overlay_generation(), 1u);
}

// Lowers the descriptor limit so that no new descriptor can be made, until dropped.
class DescriptorShortage {
 public:
  DescriptorShortage() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorShortage() { end(); }
  void end() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    active_ = false;
  }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

TEST_F(Collector, OutlastsADescriptorShortage) {
  const std::string request = post_hook(kEditHook);
  // The client's socket exists before the shortage; it connects during it,
  // so the collector meets the shortage when it takes the connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  {
    DescriptorShortage shortage;
    ASSERT_TRUE(shortage.active());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    hooks_test::send_all(fd, request);
    // The collector cannot take the connection now; it must keep trying.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runtime_.collector_accept_retries() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(runtime_.collector_accept_retries(), 2u);
  }
  EXPECT_EQ(hooks_test::read_answer(fd), kNoContent);
  ::close(fd);
  EXPECT_FALSE(runtime_.collector_warning().has_value());
  EXPECT_EQ(runtime_.overlay_generation(), 1u);
}

TEST_F(Collector, AClientThatHangsUpDoesNotEndTheProgram) {
  // SIGPIPE stays at its default here: the collector itself must not raise it.
  struct sigaction saved {};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &deflt, &saved);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) {
    const int fd = hooks_test::connect_to(port_);
    ASSERT_GE(fd, 0);
    // Reset the connection right after the request so the answer meets a
    // closed socket.
    linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    hooks_test::send_all(fd, post_hook(kEditHook));
    ::close(fd);
  }
  EXPECT_EQ(send_hook(kEditHook), kNoContent);
  ::testing::internal::GetCapturedStderr();
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_FALSE(runtime_.collector_warning().has_value());
}

TEST(HookRuntime, DisabledRuntimeHasNothing) {
  const ClaudeHookRuntime runtime = ClaudeHookRuntime::disabled();
  EXPECT_FALSE(runtime.enabled());
  EXPECT_EQ(runtime.collector_url(), "");
  EXPECT_EQ(runtime.settings_path(), std::nullopt);
  EXPECT_EQ(runtime.collector_warning(), std::nullopt);
  EXPECT_TRUE(runtime.live_overlays(kHookTime).empty());
  EXPECT_TRUE(runtime.take_refresh_hints().empty());
  EXPECT_EQ(runtime.overlay_generation(), 0u);
  EXPECT_TRUE(runtime.warning_messages().empty());
  auto installed = runtime.install_user_hooks();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(), "Claude hook runtime is disabled");
}

TEST(HookRuntime, ASecondCollectorOnTheSamePortReportsTheSystemError) {
  test_support::TempDir dir;
  const ClaudeHookRuntime first = ClaudeHookRuntime::create(dir / "settings.json", 0);
  const std::uint16_t port = hooks_test::port_of(first.collector_url());
  const ClaudeHookRuntime second = ClaudeHookRuntime::create(dir / "settings.json", port);
  EXPECT_EQ(second.collector_warning(), "Address already in use");
  EXPECT_EQ(second.collector_url(), fmt::format("http://127.0.0.1:{}/hooks", port));
  EXPECT_EQ(second.warning_messages().front(),
            "Claude live hook collector is unavailable: Address already in use");
  auto installed = second.install_user_hooks();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(),
            "Claude hook collector is unavailable: Address already in use");
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(HookRuntime, PortComesFromTheEnvironmentOrTheUserId) {
  using tracking::claude::hooks::default_hook_port;
  using tracking::claude::hooks::hook_port;
  using tracking::claude::hooks::parse_hook_port;
  EXPECT_EQ(parse_hook_port("5000"), 5000);
  EXPECT_EQ(parse_hook_port("+5000"), 5000);
  EXPECT_EQ(parse_hook_port("0"), 0);
  EXPECT_EQ(parse_hook_port("65535"), 65535);
  for (const char* bad : {"", "+", "abc", "-1", "70000", "65536", " 5000", "50 00", "++1"}) {
    EXPECT_EQ(parse_hook_port(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(default_hook_port(0), 4593);
  EXPECT_EQ(default_hook_port(1000), 4593);
  EXPECT_EQ(default_hook_port(501), 5094);
  EXPECT_EQ(default_hook_port(999), 5592);

  // Told apart without listening: the default port may be the developer's
  // own Lumivale's, where their Claude Code posts its hooks.
  EXPECT_EQ(hook_port(std::nullopt, 501), 5094);
  for (const char* value : {"", "letters", "-4", "70000"}) {
    EXPECT_EQ(hook_port(std::string(value), 501), 5094) << value;
  }
  EXPECT_EQ(hook_port(std::string("5000"), 501), 5000);
  EXPECT_EQ(hook_port(std::string("0"), 501), 0);

  test_support::TempDir home;
  test_support::ScopedEnv home_env("HOME", home.path().string());
  test_support::ScopedEnv config_env("CLAUDE_CONFIG_DIR", std::nullopt);
  test_support::ScopedEnv port_env("PELORIN_RADUVUROR_HOOK_PORT", std::string("0"));
  auto chosen = ClaudeHookRuntime::from_environment();
  ASSERT_TRUE(chosen.ok());
  EXPECT_NE(hooks_test::port_of(chosen->collector_url()), 0);
  EXPECT_EQ(chosen->collector_warning(), std::nullopt);
  EXPECT_EQ(chosen->settings_path(), home.path() / ".claude" / "settings.json");
}

TEST(HookRuntime, WithoutHomeTheRuntimeCannotBeBuilt) {
  test_support::ScopedEnv home_env("HOME", std::nullopt);
  test_support::ScopedEnv config_env("CLAUDE_CONFIG_DIR", std::nullopt);
  auto runtime = ClaudeHookRuntime::from_environment();
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().message(), "HOME is not set");
}

}  // namespace
