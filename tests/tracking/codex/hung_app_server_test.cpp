// A `codex` that never answers, beside another provider on the same
// snapshot worker: the other provider's changes still reach a snapshot at
// once, while the Codex load waits out its reply limit on its own thread.

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/provider_world.hpp"
#include "tracking/own_thread_provider.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::codex {
namespace {

using Clock = std::chrono::steady_clock;
using domain::session::ProviderSnapshot;
using domain::session::TrackedSession;

// Stands in for Claude: a new session id whenever the test bumps the version.
class VersionedProvider final : public provider::SessionProvider {
 public:
  explicit VersionedProvider(std::shared_ptr<std::atomic<int>> version)
      : version_(std::move(version)) {}
  base::Result<provider::SharedSnapshot> load_snapshot() override {
    return provider::load_snapshot_or_last(*this, last_, "no snapshot yet");
  }
  base::Result<provider::SharedSnapshot> load_snapshot_if_changed() override {
    const int version = version_->load();
    if (version == shown_) return provider::SharedSnapshot();
    shown_ = version;
    TrackedSession session;
    session.session_id = fmt::format("claude-{}", version);
    last_ = std::make_shared<const ProviderSnapshot>(
        ProviderSnapshot{base::OffsetDateTime::now_utc(), {session}, {}});
    return last_;
  }

 private:
  std::shared_ptr<std::atomic<int>> version_;
  int shown_ = -1;
  provider::SharedSnapshot last_;
};

bool holds(const provider::SharedSnapshot& snapshot, const std::string& id) {
  for (const TrackedSession& s : snapshot->sessions) {
    if (s.session_id == id) return true;
  }
  return false;
}

// Drains the store until a snapshot holds `id`; false after `limit`.
bool wait_for_session(snapshot_store::SnapshotStore& store, const std::string& id,
                      std::chrono::milliseconds limit) {
  const Clock::time_point until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (provider::SharedSnapshot snapshot = store.drain_latest(); snapshot && holds(snapshot, id)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(CodexHungAppServer, AnotherProvidersChangeReachesASnapshotWhileCodexHangs) {
  // The first start never answers anything, "initialize" included; after
  // the test ends it, the reconnect's start exits at once.
  codex_test::FakeAppServer fake(R"([{"default":[]},{"start":[{"exit":0}]}])");
  // Codex waits this long for any answer, that to "initialize" included;
  // every wait below ends long before it, so a snapshot that waited for
  // Codex could not arrive within one, while a busy machine under the
  // sanitizers has ample time for the rest.
  fake.reply_time_limit = std::chrono::minutes(4);
  fake.initialize_time_limit = fake.reply_time_limit;
  const std::chrono::milliseconds patience = fake.reply_time_limit / 4;

  auto world = std::make_shared<codex_test::FakeWorld>();
  test_support::TempDir dir;
  world->sessions = dir.path() / "no-sessions";  // no rollouts: the app-server is asked
  world->program = codex_test::FakeAppServer::program();
  world->disable_value = "1";
  CodexLiveRuntime live;
  auto codex =
      provider::OwnThreadProvider::spawn(CodexProvider::with_services(live, world, fake.options()));
  const provider::OwnThreadProvider::RefreshTarget codex_loaded = codex->refresh_target();

  auto version = std::make_shared<std::atomic<int>>(1);
  provider::CompositeSessionProvider composite;
  composite.with_provider(std::make_unique<VersionedProvider>(version));
  composite.with_provider(std::move(codex));
  auto store = snapshot_store::SnapshotStore::spawn(
      std::make_unique<provider::CompositeSessionProvider>(std::move(composite)),
      std::chrono::hours(1));
  codex_loaded.set(store.refresher());

  ASSERT_TRUE(wait_for_session(store, "claude-1", patience));
  // Codex is inside its call now: its app-server has started and got a line.
  const Clock::time_point until = Clock::now() + patience;
  while (fake.received_lines().empty() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(fake.received_lines().empty());

  for (int hook = 2; hook <= 4; ++hook) {
    SCOPED_TRACE(hook);
    version->store(hook);
    store.refresher()(snapshot_store::Refresh{});
    ASSERT_TRUE(wait_for_session(store, fmt::format("claude-{}", hook), patience));
  }
  EXPECT_EQ(fake.starts(), 1u);  // still the first, hung, app-server

  // End the hung app-server so that the Codex thread can finish and go.
  std::ifstream pids(fake.file("wire.log.pids"));
  for (pid_t pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
  EXPECT_TRUE(fake.everything_gone(patience));
}

}  // namespace
}  // namespace tracking::codex
