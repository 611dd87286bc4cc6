// What the snapshot pipeline costs on the paths that run all the time: grouping
// a large snapshot into conversations (every new snapshot on the main thread),
// and one worker cycle in which the provider has nothing new (every command
// and every fallback poll).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "domain/conversation.hpp"
#include "tracking/provider.hpp"
#include "tracking/snapshot_store.hpp"

namespace {

using domain::session::SessionKind;
using domain::session::TrackedSession;

// 400 conversations of five sessions: a root, a continuation of it and three
// subagents, like a busy machine with many long-lived projects.
std::vector<TrackedSession> make_sessions(std::size_t count) {
  const base::OffsetDateTime start =
      base::OffsetDateTime::from_calendar(2026, 2, 2, 8, 0, 0).value();
  std::vector<TrackedSession> sessions;
  sessions.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t conversation = i / 5;
    std::size_t role = i % 5;
    TrackedSession s;
    s.session_id = "session-" + std::to_string(conversation) + "-" + std::to_string(role);
    s.project = "project-" + std::to_string(conversation % 37);
    s.title = "Work on   feature " + std::to_string(conversation);
    s.cwd = std::filesystem::path("/home/user/work") / s.project;
    s.last_updated_at = start + std::chrono::seconds(static_cast<long>(i * 7 % 5000));
    s.message_count = i % 50;
    s.is_visible_candidate = role < 2;
    s.activity_cursor.line_count = i;
    s.activity_cursor.last_message_digest = "digest";
    std::string root = "session-" + std::to_string(conversation) + "-0";
    if (role == 1) {
      s.parent_session_id = root;
      s.first_own_activity_at = s.last_updated_at;
    } else if (role > 1) {
      s.kind = SessionKind::Subagent;
      s.parent_session_id = "session-" + std::to_string(conversation) + "-1";
    }
    sessions.push_back(std::move(s));
  }
  return sessions;
}

void BM_BuildConversationCatalog(benchmark::State& state) {
  auto sessions = make_sessions(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto catalog = domain::conversation::build_conversation_catalog(sessions);
    benchmark::DoNotOptimize(catalog);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildConversationCatalog)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Reports each load on a channel and never has anything new.
class QuietProvider final : public tracking::provider::SessionProvider {
 public:
  explicit QuietProvider(base::Sender<int> loads) : loads_(std::move(loads)) {}
  base::Result<tracking::provider::SharedSnapshot> load_snapshot() override {
    return tracking::provider::SharedSnapshot{};
  }
  base::Result<tracking::provider::SharedSnapshot> load_snapshot_if_changed() override {
    (void)loads_.send(1);
    return tracking::provider::SharedSnapshot{};
  }

 private:
  base::Sender<int> loads_;
};

// One command through the queue, the drain, the provider call and the
// worker's bookkeeping, measured as the round trip to the provider call.
void BM_NoChangeWorkerCycle(benchmark::State& state) {
  auto [sender, loads] = base::make_channel<int>();
  auto store = tracking::snapshot_store::SnapshotStore::spawn(
      std::make_unique<QuietProvider>(std::move(sender)), std::chrono::hours(1));
  (void)loads.recv();  // the first refresh at start
  for (auto _ : state) {
    store.send(tracking::snapshot_store::Refresh{});
    benchmark::DoNotOptimize(loads.recv());
  }
}
BENCHMARK(BM_NoChangeWorkerCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
