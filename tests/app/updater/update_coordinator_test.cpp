/*
 * Tests the update coordinator against the scripted fake back end: configuration from build kind,
 * built-in values and environment, test-mode settings, start results, the process-wide
 * coordinator, exit after a cycle, and the probe log. Harness builds the CoordinatorServices a
 * coordinator needs and points every outside effect (back end, clock, event-loop posts,
 * termination, error output) at fields a test can read. The shared FakeBackendScript both steers
 * the back end and records starts, checks and the delegate it was handed, so a test can play
 * delegate callbacks once the coordinator has started.
 */
#include "app/updater/update_coordinator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/updater/fake_backend.hpp"
#include "base/json/read.hpp"
#include "support/test_support.hpp"

namespace app::updater {
namespace {

using testing::FakeBackendScript;
using testing::RecordingMenuItem;

// The map is moved into the lambda, so the lookup outlives the caller's map; a missing name gives
// nullopt, while a name set to "" gives an empty string.
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A coordinator over the fake back end with a test environment, a fixed
// clock, a posted-work queue and a record of error lines and quits.
struct Harness {
  // Shared with every back end the factory builds, so counts and the delegate stay readable after
  // the coordinator owns the back end.
  std::shared_ptr<FakeBackendScript> script = std::make_shared<FakeBackendScript>();
  std::vector<std::function<void()>> posted;
  std::vector<std::string> error_lines;
  int terminations = 0;

  // Each call builds fresh services whose callbacks capture this, so the Harness must outlive any
  // coordinator made from them.
  CoordinatorServices services(std::map<std::string, std::string> environment,
                               BuildKind build = BuildKind::Test,
                               BuiltInUpdaterValues built_in = {}) {
    CoordinatorServices out;
    out.backend_factory = testing::fake_backend_factory(script);
    out.build = build;
    out.environment = environment_of(std::move(environment));
    out.built_in = std::move(built_in);
    // A fixed clock gives every probe log line the same known timestamp.
    out.now_seconds = [] { return 1765700000.25; };
    // Posted work is queued instead of run, so a test can look at the state before the event loop
    // would run it.
    out.post_to_event_loop = [this](std::function<void()> work) {
      posted.push_back(std::move(work));
    };
    out.terminate = [this] { ++terminations; };
    out.write_error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
    return out;
  }

  // Takes the queue out first, so work posted while the jobs run waits for the next call instead
  // of growing the vector being walked; clear puts the moved-from vector into a known empty state.
  void run_posted() {
    auto work = std::move(posted);
    posted.clear();
    for (auto& job : work) job();
  }
};

// Both variables set and the feed on https: a fully configured test build.
const std::map<std::string, std::string> kConfiguredEnvironment = {
    {"PELORIN_UPDATER_FEED_URL", "https://updates.example.org/appcast.xml"},
    {"PELORIN_UPDATER_PUBLIC_ED_KEY", "environment-key"}};

// Product builds use only built-in values; test builds fill in from the environment, but a
// built-in value always wins. A feed that is not https or holds white space is dropped while the
// key stays, so configured() needs both.
TEST(UpdateCoordinatorConfiguration, BuildAndEnvironmentTable) {
  const BuiltInUpdaterValues none{};
  const BuiltInUpdaterValues built_in{"https://built.example.org/feed", "built-key"};
  struct Case {
    const char* name;
    BuildKind build;
    BuiltInUpdaterValues built_in;
    std::map<std::string, std::string> environment;
    std::optional<std::string> feed;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"product ignores the environment", BuildKind::Product, none, kConfiguredEnvironment,
       std::nullopt, std::nullopt},
      {"product uses built-in values", BuildKind::Product, built_in, kConfiguredEnvironment,
       "https://built.example.org/feed", "built-key"},
      {"test build falls back to the environment", BuildKind::Test, none, kConfiguredEnvironment,
       "https://updates.example.org/appcast.xml", "environment-key"},
      {"environment never overrides a built-in value", BuildKind::Test, built_in,
       kConfiguredEnvironment, "https://built.example.org/feed", "built-key"},
      {"an empty key variable is absent",
       BuildKind::Test,
       none,
       {{"PELORIN_UPDATER_FEED_URL", "https://updates.example.org/a"},
        {"PELORIN_UPDATER_PUBLIC_ED_KEY", ""}},
       "https://updates.example.org/a",
       std::nullopt},
      {"a plain http feed is refused",
       BuildKind::Test,
       none,
       {{"PELORIN_UPDATER_FEED_URL", "http://updates.example.org/a"},
        {"PELORIN_UPDATER_PUBLIC_ED_KEY", "k"}},
       std::nullopt,
       "k"},
      {"a built-in http feed is refused too",
       BuildKind::Product,
       {"http://built.example.org/feed", "built-key"},
       {},
       std::nullopt,
       "built-key"},
      {"a feed with white space is refused",
       BuildKind::Test,
       none,
       {{"PELORIN_UPDATER_FEED_URL", "https://a.example.org/x y"},
        {"PELORIN_UPDATER_PUBLIC_ED_KEY", "k"}},
       std::nullopt,
       "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterConfiguration got =
        resolve_updater_configuration(c.built_in, c.build, environment_of(c.environment));
    EXPECT_EQ(got.feed_address, c.feed);
    EXPECT_EQ(got.public_signing_key, c.key);
    // configured() is true only when both feed and key survive resolution.
    EXPECT_EQ(got.configured(), c.feed.has_value() && c.key.has_value());
  }
}

// A product build ignores the test variables, while a test build reads probe mode, the log path
// and exit after cycle from the same environment.
TEST(UpdateCoordinatorConfiguration, ProductBuildReadsNoTestSwitch) {
  const std::map<std::string, std::string> environment = {
      {"PELORIN_UPDATER_TEST_MODE", "probe"},
      {"PELORIN_UPDATER_TEST_LOG_PATH", "/tmp/anywhere.jsonl"},
      {"PELORIN_UPDATER_TEST_EXIT_AFTER_CYCLE", "1"}};
  UpdaterTestSettings product =
      read_updater_test_settings(BuildKind::Product, environment_of(environment));
  EXPECT_FALSE(product.mode);
  EXPECT_FALSE(product.log_path);
  EXPECT_FALSE(product.exit_after_cycle);
  UpdaterTestSettings test =
      read_updater_test_settings(BuildKind::Test, environment_of(environment));
  EXPECT_EQ(test.mode, "probe");
  EXPECT_EQ(test.log_path, std::filesystem::path("/tmp/anywhere.jsonl"));
  EXPECT_TRUE(test.exit_after_cycle);

  // Consent is asked for whatever a product build's environment says.
  Harness harness;
  PelorinUpdateCoordinator coordinator(harness.services(environment, BuildKind::Product));
  EXPECT_TRUE(coordinator.should_prompt_for_permission());
}

// The test binary itself is a product build, and its built-in values leave the updater
// unconfigured even with the environment set.
TEST(UpdateCoordinatorConfiguration, ThisProgramIsAProductBuild) {
  EXPECT_EQ(this_build(), BuildKind::Product);
  EXPECT_FALSE(resolve_updater_configuration(built_in_updater_values(), this_build(),
                                             environment_of(kConfiguredEnvironment))
                   .configured());
}

TEST(UpdateCoordinator, StartResults) {
  {
    Harness harness;
    PelorinUpdateCoordinator coordinator(harness.services(kConfiguredEnvironment));
    // A null item returns before any back end is started.
    EXPECT_EQ(coordinator.start_with_menu_item(nullptr), StartResult::NoMenuItem);
    EXPECT_EQ(harness.script->starts, 0);
  }
  {
    Harness harness;
    PelorinUpdateCoordinator coordinator(harness.services({}));
    auto item = std::make_shared<RecordingMenuItem>();
    item->enabled = true;
    // An empty environment gives no feed or key: the item is disabled, keeps its title and gets no
    // target, and nothing starts.
    EXPECT_EQ(coordinator.start_with_menu_item(item), StartResult::NotConfigured);
    EXPECT_EQ(item->title, "Check for Updates…");
    EXPECT_FALSE(item->enabled);
    EXPECT_EQ(item->target, UpdateMenuItem::Target::None);
    EXPECT_EQ(harness.script->starts, 0);
  }
  {
    Harness harness;
    harness.script->can_check = false;
    PelorinUpdateCoordinator coordinator(harness.services(kConfiguredEnvironment));
    auto item = std::make_shared<RecordingMenuItem>();
    EXPECT_EQ(coordinator.start_with_menu_item(item), StartResult::Started);
    EXPECT_TRUE(coordinator.is_started());
    EXPECT_EQ(item->target, UpdateMenuItem::Target::UpdaterCheck);
    // Enabled as the back end's permission to check says.
    EXPECT_FALSE(item->enabled);
    // Changing can_check between the two calls shows the item's enabled state is read from the
    // back end on each start call.
    harness.script->can_check = true;
    // Initialising again re-wires the item but does not restart.
    EXPECT_EQ(coordinator.start_with_menu_item(item), StartResult::Started);
    EXPECT_TRUE(item->enabled);
    EXPECT_EQ(harness.script->starts, 1);
    coordinator.check_for_updates();
    EXPECT_EQ(harness.script->user_checks, 1);
  }
  {
    Harness harness;
    // The error text follows a fixed prefix and is written as one error line.
    harness.script->start_error = "no framework";
    PelorinUpdateCoordinator coordinator(harness.services(kConfiguredEnvironment));
    EXPECT_EQ(coordinator.start_with_menu_item(std::make_shared<RecordingMenuItem>()),
              StartResult::Failed);
    EXPECT_EQ(harness.error_lines,
              std::vector<std::string>{"starting the updater failed: no framework"});
  }
}

// The null back end makes start report Unsupported and is_started false, and leaves the item
// enabled and aimed at a notice instead of an update check.
TEST(UpdateCoordinator, NullBackendIsUnsupportedAndKeepsTheItemEnabled) {
  Harness harness;
  CoordinatorServices services = harness.services(kConfiguredEnvironment);
  services.backend_factory = null_backend_factory();
  PelorinUpdateCoordinator coordinator(std::move(services));
  auto item = std::make_shared<RecordingMenuItem>();
  EXPECT_EQ(coordinator.start_with_menu_item(item), StartResult::Unsupported);
  EXPECT_FALSE(coordinator.is_started());
  EXPECT_TRUE(item->enabled);
  EXPECT_EQ(item->target, UpdateMenuItem::Target::NoSelfUpdateNotice);
  EXPECT_EQ(item->title, "Check for Updates…");
  EXPECT_FALSE(coordinator.backend().can_check_for_updates());
}

// Services must be set before initialize; the second initialize reuses the first coordinator, and
// shutdown clears it, with a second shutdown leaving it null.
TEST(UpdateCoordinator, ProcessCoordinatorStartsOnceAndShutsDownIdempotently) {
  Harness harness;
  set_process_coordinator_services(harness.services(kConfiguredEnvironment));
  auto item = std::make_shared<RecordingMenuItem>();
  EXPECT_EQ(initialize(item), std::nullopt);
  PelorinUpdateCoordinator* first = process_coordinator();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(initialize(item), std::nullopt);
  EXPECT_EQ(process_coordinator(), first);
  EXPECT_EQ(harness.script->starts, 1);
  pelorin_updater_shutdown();
  EXPECT_EQ(process_coordinator(), nullptr);
  pelorin_updater_shutdown();
  EXPECT_EQ(process_coordinator(), nullptr);
  // Empty services are installed last so later tests cannot reach this Harness's callbacks once it
  // is gone.
  set_process_coordinator_services({});
}

// Maps each start outcome to what initialize returns: nothing for a started or unsupported back
// end, a fixed notice for a missing item, a missing configuration or a failed start.
TEST(UpdateCoordinator, InitializeNotices) {
  struct Case {
    const char* name;
    std::function<void(Harness&, CoordinatorServices&)> setup;
    bool with_item;
    std::optional<std::string_view> notice;
    bool item_enabled;
  };
  const std::vector<Case> cases = {
      {"no item", [](Harness&, CoordinatorServices&) {}, false, kMissingMenuItemNotice, false},
      {"not configured",
       [](Harness&, CoordinatorServices& s) { s.environment = environment_of({}); }, true,
       kNotConfiguredNotice, false},
      {"started", [](Harness&, CoordinatorServices&) {}, true, std::nullopt, true},
      {"failed start", [](Harness& h, CoordinatorServices&) { h.script->start_error = "broken"; },
       true, kInitialisationFailedNotice, false},
      {"null back end",
       [](Harness&, CoordinatorServices& s) { s.backend_factory = null_backend_factory(); }, true,
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    // Services start configured; each case's setup then removes or breaks one piece before they
    // are installed.
    CoordinatorServices services = harness.services(kConfiguredEnvironment);
    c.setup(harness, services);
    set_process_coordinator_services(std::move(services));
    auto item = c.with_item ? std::make_shared<RecordingMenuItem>() : nullptr;
    std::optional<std::string> notice = initialize(item);
    EXPECT_EQ(notice.has_value(), c.notice.has_value());
    if (notice && c.notice) {
      EXPECT_EQ(*notice, *c.notice);
    }
    if (item) {
      EXPECT_EQ(item->enabled, c.item_enabled);
    }
    // Shutting down between cases makes the next initialize build a new coordinator over the new
    // services.
    pelorin_updater_shutdown();
  }
  set_process_coordinator_services({});
}

TEST(UpdateCoordinator, ExitAfterCycleValues) {
  struct Case {
    std::optional<std::string> value;
    bool quits;
  };
  // Only unset, empty and exactly "0" leave the quit off, so "00" and "yes" both turn it on.
  const std::vector<Case> cases = {{std::nullopt, false}, {"", false}, {"0", false},
                                   {"00", true},          {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    Harness harness;
    std::map<std::string, std::string> environment = kConfiguredEnvironment;
    if (c.value) environment["PELORIN_UPDATER_TEST_EXIT_AFTER_CYCLE"] = *c.value;
    PelorinUpdateCoordinator coordinator(harness.services(environment));
    ASSERT_EQ(coordinator.start_with_menu_item(std::make_shared<RecordingMenuItem>()),
              StartResult::Started);
    // Ending a cycle with no error is the point where the quit is decided.
    coordinator.did_finish_update_cycle(1, std::nullopt);
    // Nothing quits while the callback runs; the quit is posted.
    EXPECT_EQ(harness.terminations, 0);
    EXPECT_EQ(harness.posted.size(), c.quits ? 1U : 0U);
    // Running the queue performs the posted termination.
    harness.run_posted();
    EXPECT_EQ(harness.terminations, c.quits ? 1 : 0);
  }
}

// Probe mode skips the consent prompt, starts one background check, and appends one JSON line per
// event, creating the missing parent folders.
TEST(UpdateCoordinator, ProbeWritesTheLogLineByLine) {
  test_support::TempDir dir;
  const std::filesystem::path log = dir / "nested" / "deeper" / "updates.jsonl";
  Harness harness;
  std::map<std::string, std::string> environment = kConfiguredEnvironment;
  environment["PELORIN_UPDATER_TEST_MODE"] = "probe";
  environment["PELORIN_UPDATER_TEST_LOG_PATH"] = log.string();
  PelorinUpdateCoordinator coordinator(harness.services(environment));
  EXPECT_FALSE(coordinator.should_prompt_for_permission());
  ASSERT_EQ(coordinator.start_with_menu_item(std::make_shared<RecordingMenuItem>()),
            StartResult::Started);
  EXPECT_EQ(harness.script->background_checks, 1);
  ASSERT_NE(harness.script->delegate, nullptr);
  // The callbacks are played straight on the delegate the fake back end captured when it was
  // built.
  harness.script->delegate->did_find_valid_update({"2.1", "2.1 (beta)", std::nullopt});
  harness.script->delegate->did_not_find_update({"No update", "SUSparkleErrorDomain", 1001});
  // An error with an empty description and no domain still writes both as empty strings.
  harness.script->delegate->did_finish_update_cycle(2, UpdateError{"", std::nullopt, 7});

  const std::string text = test_support::read_file(log);
  EXPECT_EQ(text,
            "{\"event\":\"probe-started\",\"timestamp\":1765700000.25}\n"
            "{\"event\":\"did-find-valid-update\",\"version\":\"2.1\",\"displayVersion\":\"2.1 "
            "(beta)\",\"timestamp\":1765700000.25}\n"
            "{\"event\":\"did-not-find-update\",\"description\":\"No update\",\"domain\":"
            "\"SUSparkleErrorDomain\",\"code\":1001,\"timestamp\":1765700000.25}\n"
            "{\"event\":\"did-finish-update-cycle\",\"updateCheck\":2,\"description\":\"\","
            "\"domain\":\"\",\"code\":7,\"timestamp\":1765700000.25}\n");
  // Each line is a JSON object of its own.
  std::size_t start = 0;
  // Splits at each newline; the text ends with one, so start lands on its size after the last line
  // and the loop stops.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    base::json::Document document;
    auto parsed = document.parse(std::string_view(text).substr(start, end - start));
    EXPECT_TRUE(parsed.ok());
    start = end + 1;
  }
  EXPECT_TRUE(harness.error_lines.empty());
}

// A test mode other than probe, here quiet, also skips consent but starts no background check.
TEST(UpdateCoordinator, OtherTestModeSkipsConsentWithoutProbe) {
  Harness harness;
  std::map<std::string, std::string> environment = kConfiguredEnvironment;
  environment["PELORIN_UPDATER_TEST_MODE"] = "quiet";
  PelorinUpdateCoordinator coordinator(harness.services(environment));
  EXPECT_FALSE(coordinator.should_prompt_for_permission());
  ASSERT_EQ(coordinator.start_with_menu_item(std::make_shared<RecordingMenuItem>()),
            StartResult::Started);
  EXPECT_EQ(harness.script->background_checks, 0);

  Harness plain;
  PelorinUpdateCoordinator asking(plain.services(kConfiguredEnvironment));
  EXPECT_TRUE(asking.should_prompt_for_permission());
  // feed_address reports the feed resolved from the environment.
  EXPECT_EQ(asking.feed_address(), "https://updates.example.org/appcast.xml");
}

// A log path under a regular file cannot be created; the failure becomes one error line with a
// fixed prefix, and start still returns Started.
TEST(UpdateCoordinator, LogUnderARegularFileGivesOneErrorLine) {
  test_support::TempDir dir;
  test_support::write_file(dir / "plain", "not a folder");
  Harness harness;
  std::map<std::string, std::string> environment = kConfiguredEnvironment;
  environment["PELORIN_UPDATER_TEST_MODE"] = "probe";
  environment["PELORIN_UPDATER_TEST_LOG_PATH"] = (dir / "plain" / "log.jsonl").string();
  PelorinUpdateCoordinator coordinator(harness.services(environment));
  ASSERT_EQ(coordinator.start_with_menu_item(std::make_shared<RecordingMenuItem>()),
            StartResult::Started);
  ASSERT_EQ(harness.error_lines.size(), 1U);
  EXPECT_TRUE(
      test_support::starts_with(harness.error_lines[0], "appending the update test event to "))
      << harness.error_lines[0];
  // The cycle goes on.
  EXPECT_EQ(harness.script->background_checks, 1);
}

}  // namespace
}  // namespace app::updater
