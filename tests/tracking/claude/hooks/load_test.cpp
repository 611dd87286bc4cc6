#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_client.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/hooks/protocol.hpp"
#include "tracking/claude/hooks/runtime.hpp"

namespace {

using hooks_test::kPatientTimes;
using test_support::peak_resident_bytes;
using test_support::reset_peak_resident;
using test_support::resident_bytes;
using tracking::claude::hooks::ClaudeHookRuntime;
using tracking::claude::hooks::CollectorTimes;

constexpr int kClients = 4;
constexpr int kPostsPerClientAndRound = 500;
constexpr int kSessionsPerClient = 8;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed memory back on purpose, so resident memory
// says nothing there; its leak checker watches the same load instead.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

enum class Kind { Valid, BadJson, BadHttp, WrongPath };

Kind kind_of(int post) {
  switch (post % 10) {
    case 3:
      return Kind::BadJson;
    case 7:
      return Kind::BadHttp;
    case 9:
      return Kind::WrongPath;
    default:
      return Kind::Valid;
  }
}

struct RoundResult {
  std::atomic<int> wrong_answers{0};
  std::atomic<int> valid{0};
  std::atomic<int> bad_json{0};
  std::atomic<int> bad_http{0};
};

// Each client posts in turn to its own sessions, so the last post to a
// session is known: tool "tool-<post>".
void run_client(std::uint16_t port, int client, int round, RoundResult& result) {
  for (int post = 0; post < kPostsPerClientAndRound; ++post) {
    const int number = round * kPostsPerClientAndRound + post;
    const std::string session = fmt::format("load-{}-{}", client, post % kSessionsPerClient);
    const std::string body =
        fmt::format(R"({{"hook_event_name":"PreToolUse","session_id":"{}","tool_name":"tool-{}"}})",
                    session, number);
    std::string request;
    std::string_view expected;
    switch (kind_of(post)) {
      case Kind::Valid:
        request = hooks_test::post_hook(body);
        expected = hooks_test::kNoContent;
        result.valid.fetch_add(1);
        break;
      case Kind::BadJson:
        request = hooks_test::post_hook(body.substr(0, body.size() / 2));
        expected = hooks_test::kBadRequest;
        result.bad_json.fetch_add(1);
        break;
      case Kind::BadHttp:
        request = "POST /hooks HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n" + body;
        expected = hooks_test::kBadRequest;
        result.bad_http.fetch_add(1);
        break;
      case Kind::WrongPath:
        request = hooks_test::post("/hook", body);
        expected = hooks_test::kNotFound;
        break;
    }
    if (hooks_test::exchange_bytes(port, request) != expected) result.wrong_answers.fetch_add(1);
  }
}

void run_round(std::uint16_t port, int round, RoundResult& result) {
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back(run_client, port, client, round, std::ref(result));
  }
  for (auto& client : clients) client.join();
}

TEST(CollectorLoad, EveryValidPostArrivesAndMemoryStaysFlat) {
  test_support::TempDir dir;
  const ClaudeHookRuntime runtime =
      ClaudeHookRuntime::create(dir / "settings.json", 0, kPatientTimes);
  ASSERT_FALSE(runtime.collector_warning().has_value());
  const std::uint16_t port = hooks_test::port_of(runtime.collector_url());

  ::testing::internal::CaptureStderr();
  RoundResult first;
  run_round(port, 0, first);
  const std::size_t after_first = resident_bytes();
  RoundResult second;
  run_round(port, 1, second);
  const std::size_t after_second = resident_bytes();
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(first.wrong_answers.load() + second.wrong_answers.load(), 0);
  EXPECT_EQ(runtime.overlay_generation(),
            static_cast<std::uint64_t>(first.valid.load() + second.valid.load()));
  EXPECT_EQ(hooks_test::count_lines(
                printed,
                "failed to process Claude hook event: hook request declared more than "
                "16777216 bytes\n"),
            static_cast<std::size_t>(first.bad_http.load() + second.bad_http.load()));
  EXPECT_EQ(hooks_test::count_lines(printed,
                                    "failed to process Claude hook event: hook body is not JSON: "),
            static_cast<std::size_t>(first.bad_json.load() + second.bad_json.load()));

  // The last valid post of each session is what its overlay shows.
  std::map<std::string, std::string> last_tool;
  for (int client = 0; client < kClients; ++client) {
    for (int post = 0; post < kPostsPerClientAndRound; ++post) {
      if (kind_of(post) != Kind::Valid) continue;
      last_tool[fmt::format("load-{}-{}", client, post % kSessionsPerClient)] =
          fmt::format("tool-{}", kPostsPerClientAndRound + post);
    }
  }
  const auto overlays = runtime.live_overlays(base::OffsetDateTime::now_utc());
  ASSERT_EQ(overlays.size(), last_tool.size());
  for (const auto& overlay : overlays) {
    EXPECT_EQ(overlay.tool_name, last_tool[overlay.session_id]) << overlay.session_id;
  }

  // A second round of the same load needs no more memory than the first left.
  if (kMeasuresMemory) {
    EXPECT_LT(after_second, after_first + 4 * 1024 * 1024)
        << "after the first round " << after_first << " bytes, after the second " << after_second;
  }
  EXPECT_FALSE(runtime.collector_warning().has_value());
}

TEST(CollectorLoad, SixtyFourSixteenMegabyteBodiesStayWithinTheBudget) {
  using tracking::claude::hooks::kMaxBodyBytes;
  using tracking::claude::hooks::kRequestMemoryBudget;
  constexpr int kSenders = 64;
  // A request waits unread while the budget has no room for it, and is
  // refused if its deadline comes first. This one leaves a busy machine
  // under the sanitizers ample time to read and map a 16 MiB body, so the
  // first ones always are; the senders wait longer still for their answers.
  constexpr std::chrono::seconds kDeadline{30};
  constexpr std::chrono::seconds kSenderPatience = 3 * kDeadline;
  test_support::TempDir dir;
  const ClaudeHookRuntime runtime = ClaudeHookRuntime::create(
      dir / "settings.json", 0, CollectorTimes{kDeadline, std::chrono::minutes(2)});
  ASSERT_FALSE(runtime.collector_warning().has_value());
  const std::uint16_t port = hooks_test::port_of(runtime.collector_url());

  // One request, shared by every sender: a PostToolUse of just under 16 MiB.
  const std::string head =
      R"({"session_id":"big","transcript_path":"/p/big.jsonl","hook_event_name":"PostToolUse",)"
      R"("tool_name":"Read","tool_response":{"content":")";
  const std::string tail = R"("}})";
  const std::string body =
      head + std::string(kMaxBodyBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(body.size(), kMaxBodyBytes);
  const std::string request = hooks_test::post_hook_to(port, body);

  ::testing::internal::CaptureStderr();
  const bool measured = kMeasuresMemory && reset_peak_resident();
  const std::size_t before = resident_bytes();
  std::vector<std::string> answers(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      answers[i] =
          hooks_test::exchange_bytes(port, request, hooks_test::After::Wait, kSenderPatience);
    });
  }
  for (auto& sender : senders) sender.join();
  const std::size_t peak = peak_resident_bytes();
  const std::string printed = ::testing::internal::GetCapturedStderr();

  // Each is mapped, or, when no memory came free for it in time, refused
  // and its transcript read again instead. How many are mapped depends on
  // how fast this machine is now (the first always are); the memory they
  // take does not.
  std::uint64_t mapped = 0;
  std::size_t refused = 0;
  for (const std::string& answer : answers) {
    if (answer == hooks_test::kNoContent) {
      ++mapped;
    } else {
      // Refused unread for want of memory, or not read whole in time.
      EXPECT_TRUE(answer == hooks_test::kBusy || answer == hooks_test::kTimedOut) << answer;
      ++refused;
    }
  }
  EXPECT_GE(mapped, 1u);
  EXPECT_EQ(runtime.overlay_generation(), mapped);
  EXPECT_EQ(runtime.take_refresh_hints(),
            std::vector<std::filesystem::path>(refused, "/p/big.jsonl"))
      << printed;

  EXPECT_LE(runtime.collector_peak_request_bytes(), kRequestMemoryBudget);
  // Every sender's bytes held at once would be a gigabyte: the process's
  // peak stays within the budget, the shared request and a margin.
  if (measured) {
    EXPECT_LT(peak, before + kRequestMemoryBudget + request.size() + 64 * 1024 * 1024)
        << "resident before " << before << " bytes, peak " << peak;
  }
}

}  // namespace
