// A `codex` that floods the program with notifications about threads that
// nothing else shows: the provider keeps live state only for the threads it
// knows, so neither its sessions nor its memory grow with the flood.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/provider_world.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using test_support::resident_bytes;

constexpr std::uint64_t kFlood = 100'000;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed memory back on purpose (the parsed lines of
// the flood), so resident memory says nothing there; the counts below
// still show that nothing was kept.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
// Kept for every flooding thread, the overlays alone would take some 70 MiB,
// and the sessions made of them several times that.
constexpr std::size_t kMemoryBound = std::size_t{32} << 20;

TEST(CodexLiveFlood, NotificationsAboutUnknownThreadsKeepNothing) {
  test_support::TempDir dir;
  const fs::path day = dir.path() / "sessions" / "2026" / "02" / "23";
  fs::create_directories(day);
  const std::string known[] = {"019c8a4c-ed82-79a1-aa28-000000000000",
                               "019c8a4c-ed82-79a1-aa28-000000000001"};
  for (int i = 0; i < 2; ++i) {
    test_support::write_file(day / codex_test::rollout_name(fmt::format("{:012}", i)),
                             codex_test::small_rollout(1 + i));
  }
  // The name refresh's thread list: the flood comes first, then the reply.
  const std::string list =
      fmt::format(R"({{"data":[{{"id":"{}","name":"Known"}},{{"id":"{}"}}],"nextCursor":null}})",
                  known[0], known[1]);
  codex_test::FakeAppServer fake(fmt::format(
      R"([{{"methods":{{"thread/list":[[{{"flood":{}}},{{"result":{}}}]]}}}}])", kFlood, list));
  // Reading the flood is slow under the sanitizers on a busy machine; only
  // what it leaves behind is the subject here.
  fake.reply_time_limit = std::chrono::minutes(30);
  auto world = std::make_shared<codex_test::FakeWorld>();
  world->sessions = dir.path() / "sessions";
  world->program = codex_test::FakeAppServer::program();
  CodexLiveRuntime live;
  auto provider = CodexProvider::with_services(live, world, fake.options());

  const std::size_t before = resident_bytes();
  auto snapshot = provider->load_snapshot();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().chain();
  const std::size_t after = resident_bytes();

  // The reply came after the flood on the same pipe: all of it was read.
  EXPECT_EQ(live.drop_counts(), (CodexLiveDropCounts{kFlood, 0}));
  EXPECT_TRUE(live.live_overlays(world->utc).empty());
  EXPECT_EQ(live.generation(), 0u);
  EXPECT_EQ((*snapshot)->sessions.size(), 2u);
  EXPECT_TRUE(world->traced(fmt::format(
      "codex live notifications ignored for unknown threads={} overlays dropped over the limit=0",
      kFlood)));
  // The next cycle has nothing new to load.
  auto next = provider->load_snapshot_if_changed();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, nullptr);
  if (kMeasuresMemory) {
    EXPECT_LT(after, before + kMemoryBound)
        << "resident memory grew from " << before << " to " << after << " bytes";
  }
}

}  // namespace
}  // namespace tracking::codex
