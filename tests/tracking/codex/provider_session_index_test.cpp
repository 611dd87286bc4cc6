// The Codex provider's session index: a file that is not a regular file, or
// one too large to be a real index, costs a warning and never the cycle.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/test_support.hpp"
#include "tracking/codex/provider.hpp"
#include "tracking/codex/provider_world.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;

// Each case builds a fresh sessions folder holding one small rollout, then puts its obstacle at
// the path session_index_path gives. The first cycle must still build a snapshot with exactly one
// session and exactly one warning that names that path, and keep no index names.
TEST(CodexSessionIndex, AnIndexThatCannotBeReadWarnsAndTheCycleGoesOn) {
  const struct {
    const char* name;
    // make puts the obstacle at the index path. An ASSERT inside the lambda returns only from the
    // lambda, so a failed mkfifo is reported but the case still runs on.
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a FIFO", [](const fs::path& index) { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); }},
      {"a file over the limit",
       [](const fs::path& index) {
         test_support::write_file(index, "");
         // One byte past kSessionIndexByteLimit is the smallest size over the limit.
         fs::resize_file(index, kSessionIndexByteLimit + 1);  // sparse: costs no disk
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path sessions = dir.path() / ".codex" / "sessions";
    const fs::path day = sessions / "2026" / "02" / "23";
    fs::create_directories(day);
    test_support::write_file(day / codex_test::rollout_name("000000000000"),
                             codex_test::small_rollout());
    const fs::path index = session_index_path(sessions);
    c.make(index);
    auto world = std::make_shared<codex_test::FakeWorld>();
    world->sessions = sessions;
    // "1" is a value that app_server_disabled_by treats as disabling, so this cycle reads only the
    // files.
    world->disable_value = "1";
    CodexLiveRuntime live;
    auto provider = CodexProvider::with_services(live, world);

    auto snapshot = provider->load_snapshot_if_changed();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().chain();
    ASSERT_TRUE(*snapshot);
    EXPECT_EQ((*snapshot)->sessions.size(), 1u);
    ASSERT_EQ((*snapshot)->warnings.size(), 1u);
    EXPECT_NE((*snapshot)->warnings[0].find("Failed to read Codex session index " + index.string()),
              std::string::npos)
        << (*snapshot)->warnings[0];
    EXPECT_TRUE(provider->session_index_names().empty());

    // The rollout keeps updating beside it.
    test_support::write_file(day / codex_test::rollout_name("000000000000"),
                             codex_test::small_rollout(2));
    // With the rollout rewritten to hold two prompts, this cycle must load again and still carry
    // just the one index warning. The unreadable index therefore neither stops change detection
    // nor adds a second warning.
    snapshot = provider->load_snapshot_if_changed();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().chain();
    ASSERT_TRUE(*snapshot);
    EXPECT_EQ((*snapshot)->sessions.at(0).user_message_count, 2u);
    EXPECT_EQ((*snapshot)->warnings.size(), 1u);
  }
}

}  // namespace
}  // namespace tracking::codex
