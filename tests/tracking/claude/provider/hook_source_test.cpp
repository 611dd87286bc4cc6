// The provider with the application's hook runtime: hooks posted to the
// loopback collector show in the next cycle.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "provider_harness.hpp"
#include "tracking/claude/hooks/raw_client.hpp"

namespace tracking::claude::testing {
namespace {

using domain::session::ConversationEventKind;

// Tests the provider fed by a real hook runtime whose loopback collector receives hooks posted
// over HTTP. The fixture creates the runtime on a settings path in a temporary folder, takes the
// collector's port from its URL, writes one transcript and runs a first cycle, so each test starts
// after a settled snapshot. Tests then post hook bodies to that port and check the next cycle or
// the live hook source, counting parses, metadata reads and locator calls through the harness
// services.
class HookSourceTest : public ProviderHarness {
 protected:
  void SetUp() override {
    // A collector warning fails setup at once and is printed as the failure message.
    ASSERT_FALSE(runtime_.collector_warning().has_value()) << *runtime_.collector_warning();
    port_ = hooks_test::port_of(runtime_.collector_url());
    // The collector may date overlays by the wall clock; expiry compares
    // against the cycle's time.
    services_->utc = base::OffsetDateTime::now_utc();
    // Transcript "a" under project "p" with one message is what the first cycle reports.
    write_transcript(root_path("p", "a"), "a", 1);
    status_->active = true;
    provider_ = ClaudeProvider::build(projects(), live_hook_source(runtime_), status_, std::nullopt,
                                      services_);
    provider_->set_audit_interval(std::chrono::seconds(300));
    // This cycle must produce a snapshot, so later counters and quiet-cycle checks measure only
    // what the test itself does.
    ASSERT_TRUE(cycle());
  }

  // Posted hooks carry the cycle's fixed time, so overlay expiry judges them against the same
  // clock.
  std::string now_text() const { return *services_->utc.format_rfc3339(); }
  void post(const std::string& body) {
    ASSERT_EQ(hooks_test::exchange_bytes(port_, hooks_test::post_hook(body)),
              hooks_test::kNoContent);
  }

  test_support::TempDir home_;
  hooks::ClaudeHookRuntime runtime_ = hooks::ClaudeHookRuntime::create(home_ / "settings.json", 0);
  std::uint16_t port_ = 0;
};

TEST_F(HookSourceTest, APipeInPlaceOfTheSettingsFileIsNamedNotWaitedOn) {
  const fs::path settings = home_ / "settings.json";
  // The assertion needs mkfifo to succeed, so no settings file existed; the pipe now stands where
  // the settings file is read.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  raise_watcher_generation();
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  const std::string warning =
      "Claude live hooks are blocked: failed to read Claude settings: " + settings.string() +
      ": not a regular file";
  EXPECT_NE(std::find(snapshot->warnings.begin(), snapshot->warnings.end(), warning),
            snapshot->warnings.end());
}

TEST_F(HookSourceTest, TheHookStatusLearnsTheFoldersSessionsWorkIn) {
  // The transcripts were written in /work/demo.
  EXPECT_EQ(runtime_.install_target().project_folders, std::vector<fs::path>{"/work/demo"});
}

TEST_F(HookSourceTest, OverlaysAndTheirGenerationArriveTogether) {
  auto source = live_hook_source(runtime_);
  post(R"({"hook_event_name":"PreToolUse","session_id":"a","tool_name":"Edit",)"
       R"("timestamp":")" +
       now_text() + R"("})");
  // The overlays and the generation come from one read, so the generation matches the runtime's
  // after the single post.
  const LiveOverlayRead read = source->live_overlays(services_->utc);
  ASSERT_EQ(read.overlays.size(), 1u);
  EXPECT_EQ(read.overlays.front().session_id, "a");
  EXPECT_EQ(read.generation, runtime_.overlay_generation());
  EXPECT_GT(read.generation, 0u);
}

TEST_F(HookSourceTest, AHookShowsInTheNextCycleWithoutReadingFiles) {
  post(R"({"hook_event_name":"PreToolUse","session_id":"a","tool_name":"Edit",)"
       R"("timestamp":")" +
       now_text() + R"("})");
  auto snapshot = cycle();
  ASSERT_TRUE(snapshot);
  // Both counters stay zero: the edit event comes from the overlay, not from the transcript.
  EXPECT_EQ(services_->calls.parses, 0);
  EXPECT_EQ(services_->calls.metadata, 0);
  ASSERT_EQ(snapshot->sessions.size(), 1u);
  EXPECT_EQ(snapshot->sessions.front().recent_event, ConversationEventKind::EditFileCall);
  // With no new hook, a second cycle yields no snapshot.
  EXPECT_FALSE(cycle()) << "nothing new since";
}

TEST_F(HookSourceTest, HookHintsAreBelievedOnlyBelowTheProjectsFolder) {
  const fs::path a = root_path("p", "a");
  append_text(a, user_line("a", 9, 9) + "\n");
  // The ".." parts lead out of the projects folder, so this hint is ignored and the appended line
  // stays unparsed.
  post(R"({"hook_event_name":"SessionStart","session_id":"a","transcript_path":")" +
       (projects() / "p" / ".." / ".." / "elsewhere.jsonl").string() + R"("})");
  cycle();
  EXPECT_EQ(services_->calls.parses, 0) << "a quiet cycle: the hint was not believed";

  // A hint inside the projects folder makes the cycle parse exactly that transcript, with no
  // locator call.
  post(R"({"hook_event_name":"SessionStart","session_id":"a","transcript_path":")" + a.string() +
       R"("})");
  ASSERT_TRUE(cycle());
  EXPECT_EQ(services_->calls.locators, 0);
  EXPECT_EQ(services_->parsed, std::vector<fs::path>{a});
}

}  // namespace
}  // namespace tracking::claude::testing
