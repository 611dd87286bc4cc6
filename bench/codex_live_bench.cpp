// The Codex live path: requests answered by the fake app-server, and the
// notification stream that a busy app-server sends over many threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/date_time.hpp"
#include "base/json/value.hpp"
#include "temp_folder.hpp"
#include "tracking/codex/client.hpp"
#include "tracking/codex/live.hpp"

namespace {

using base::json::OwnedValue;
using tracking::codex::CodexAppServerClient;
using tracking::codex::CodexLiveRuntime;

// A scenario in which the fake answers every request with an empty result.
class FakeScenario {
 public:
  FakeScenario() {
    std::ofstream(folder_.path / "scenario.json")
        << "{\"log\":\"" << (folder_.path / "wire.log").string() << "\",\"runs\":[{}]}";
    ::setenv("LUMIVALE_FAKE_APP_SERVER_SCENARIO", (folder_.path / "scenario.json").c_str(), 1);
  }

 private:
  bench_support::TempFolder folder_;
};

void BM_AppServerRoundTrip(benchmark::State& state) {
  FakeScenario scenario;
  auto client = CodexAppServerClient::connect(std::filesystem::path(LUMIVALE_FAKE_APP_SERVER),
                                              CodexLiveRuntime());
  if (!client.ok()) {
    state.SkipWithError(client.error().chain().c_str());
    return;
  }
  const OwnedValue params(OwnedValue::Object{{"threadId", OwnedValue("thread-1")}});
  for (auto _ : state) {
    auto reply = client->request("thread/read", params);
    if (!reply.ok()) {
      state.SkipWithError(reply.error().chain().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time: most of a round trip is spent waiting for the other process.
BENCHMARK(BM_AppServerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AgentMessageDeltas(benchmark::State& state) {
  constexpr int kThreads = 20;
  CodexLiveRuntime runtime;
  auto refreshes = std::make_shared<std::atomic<std::uint64_t>>(0);
  runtime.set_refresher(tracking::snapshot_store::SnapshotRefresher(
      [refreshes](auto) { refreshes->fetch_add(1, std::memory_order_relaxed); }));
  // Two texts per thread, alternating, so that every delta changes its
  // overlay and reaches the refresher.
  std::vector<OwnedValue> messages;
  std::unordered_set<std::string> thread_ids;
  for (int thread = 0; thread < kThreads; ++thread) {
    thread_ids.insert("thread-" + std::to_string(thread));
  }
  // Notifications of unknown threads are dropped before they are read.
  runtime.set_known_thread_ids(std::move(thread_ids));
  for (int round = 0; round < 2; ++round) {
    for (int thread = 0; thread < kThreads; ++thread) {
      OwnedValue::Object params{
          {"delta", OwnedValue("streamed text of round " + std::to_string(round))},
          {"itemId", OwnedValue("item-1")},
          {"threadId", OwnedValue("thread-" + std::to_string(thread))}};
      messages.emplace_back(OwnedValue::Object{{"jsonrpc", OwnedValue("2.0")},
                                               {"method", OwnedValue("item/agentMessage/delta")},
                                               {"params", OwnedValue(std::move(params))}});
    }
  }
  const base::OffsetDateTime now = base::OffsetDateTime::now_utc();
  std::size_t next = 0;
  for (auto _ : state) {
    runtime.apply_notification(messages[next], now);
    // As the provider's load does, so that every change asks again.
    runtime.acknowledge_refresh();
    next = next + 1 == messages.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["refreshes"] = static_cast<double>(refreshes->load());
}
BENCHMARK(BM_AgentMessageDeltas);

}  // namespace

BENCHMARK_MAIN();
