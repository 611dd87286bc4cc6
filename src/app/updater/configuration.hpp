#pragma once

// Where the update checks would get their feed and signing key, and the
// switches of the updater's test runs.
//
// The feed address and the public signing key are fixed when the program is
// built (LUMIVALE_UPDATER_FEED_URL and LUMIVALE_UPDATER_PUBLIC_ED_KEY in the
// CMake cache). Whoever sets the environment must not be able to choose both
// the feed and the key that "verifies" it, so only a test build also reads
// PELORIN_UPDATER_FEED_URL and PELORIN_UPDATER_PUBLIC_ED_KEY, and never over a
// built-in value. The same holds for the PELORIN_UPDATER_TEST_* switches: in a
// product build no environment variable can skip the user's consent, choose
// a file for the program to write, or make it quit itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app::updater {

enum class BuildKind { Product, Test };

// Test only when the program was built with LUMIVALE_UPDATER_TEST_BUILD on.
BuildKind this_build();

inline constexpr std::string_view kFeedUrlVariable = "PELORIN_UPDATER_FEED_URL";
inline constexpr std::string_view kPublicKeyVariable = "PELORIN_UPDATER_PUBLIC_ED_KEY";
inline constexpr std::string_view kTestModeVariable = "PELORIN_UPDATER_TEST_MODE";
inline constexpr std::string_view kTestLogPathVariable = "PELORIN_UPDATER_TEST_LOG_PATH";
inline constexpr std::string_view kTestExitAfterCycleVariable =
    "PELORIN_UPDATER_TEST_EXIT_AFTER_CYCLE";

// A variable's value; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
EnvironmentLookup process_environment();

// What the build put in.
struct BuiltInUpdaterValues {
  std::string feed_address;
  std::string public_signing_key;
};
BuiltInUpdaterValues built_in_updater_values();

// The built-in value when it is not empty; otherwise, in a test build only,
// the variable's value when it is set and not empty; otherwise none.
std::optional<std::string> built_in_or_test_environment_value(std::string_view built_in,
                                                              std::string_view variable,
                                                              BuildKind build,
                                                              const EnvironmentLookup& environment);

// Whether a feed address may be used: https, a host, no white space or
// control characters.
bool is_usable_feed_address(std::string_view address);

struct UpdaterConfiguration {
  std::optional<std::string> feed_address;
  std::optional<std::string> public_signing_key;
  // Both present (a feed that is not https counts as absent).
  bool configured() const { return feed_address.has_value() && public_signing_key.has_value(); }
};
UpdaterConfiguration resolve_updater_configuration(const BuiltInUpdaterValues& built_in,
                                                   BuildKind build,
                                                   const EnvironmentLookup& environment);

// The switches of a test run; all off in a product build.
struct UpdaterTestSettings {
  // Set and not empty.
  std::optional<std::string> mode;
  std::optional<std::filesystem::path> log_path;
  bool exit_after_cycle = false;
};
// Set, not empty and not exactly "0".
bool exit_after_cycle_requested(const std::optional<std::string>& value);
UpdaterTestSettings read_updater_test_settings(BuildKind build,
                                               const EnvironmentLookup& environment);

}  // namespace app::updater
