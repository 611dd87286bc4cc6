/*
 * Resolves the updater's feed address and signing key from values compiled in, falling back to
 * environment variables only in a test build, and reads the test-run switches under the same rule.
 * Callers pass the build kind and an environment lookup, so a test can resolve any combination
 * without touching the process's environment.
 */
#include "app/updater/configuration.hpp"

#include <cstdlib>

#ifndef LUMIVALE_UPDATER_FEED_URL
// Without the define the built-in value is empty, which resolution treats as absent.
#define LUMIVALE_UPDATER_FEED_URL ""
#endif
#ifndef LUMIVALE_UPDATER_PUBLIC_ED_KEY
#define LUMIVALE_UPDATER_PUBLIC_ED_KEY ""
#endif

namespace app::updater {

BuildKind this_build() {
#ifdef LUMIVALE_UPDATER_TEST_BUILD
  return BuildKind::Test;
#else
  return BuildKind::Product;
#endif
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // Each call reads the environment at that moment and copies the value, so later changes are
    // seen by later lookups.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

BuiltInUpdaterValues built_in_updater_values() {
  return {LUMIVALE_UPDATER_FEED_URL, LUMIVALE_UPDATER_PUBLIC_ED_KEY};
}

namespace {

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> test_variable(std::string_view variable, BuildKind build,
                                         const EnvironmentLookup& environment) {
  // An empty lookup function gives none instead of being called.
  if (build != BuildKind::Test || !environment) return std::nullopt;
  return non_empty(environment(variable));
}

}  // namespace

std::optional<std::string> built_in_or_test_environment_value(
    std::string_view built_in, std::string_view variable, BuildKind build,
    const EnvironmentLookup& environment) {
  if (!built_in.empty()) return std::string(built_in);
  return test_variable(variable, build, environment);
}

bool is_usable_feed_address(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (!address.starts_with(kScheme) || address.size() == kScheme.size()) return false;
  if (address[kScheme.size()] == '/') return false;
  for (char ch : address) {
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return false;
  }
  return true;
}

UpdaterConfiguration resolve_updater_configuration(const BuiltInUpdaterValues& built_in,
                                                   BuildKind build,
                                                   const EnvironmentLookup& environment) {
  UpdaterConfiguration out;
  out.feed_address = built_in_or_test_environment_value(built_in.feed_address, kFeedUrlVariable,
                                                        build, environment);
  // An unusable feed is dropped, so configured() turns false; the key is taken as given.
  if (out.feed_address && !is_usable_feed_address(*out.feed_address)) out.feed_address.reset();
  out.public_signing_key = built_in_or_test_environment_value(
      built_in.public_signing_key, kPublicKeyVariable, build, environment);
  return out;
}

bool exit_after_cycle_requested(const std::optional<std::string>& value) {
  // Only "0" switches it off: "false" or "00" still request the exit.
  return value.has_value() && !value->empty() && *value != "0";
}

UpdaterTestSettings read_updater_test_settings(BuildKind build,
                                               const EnvironmentLookup& environment) {
  UpdaterTestSettings out;
  // In a product build every switch keeps its off default.
  if (build != BuildKind::Test || !environment) return out;
  out.mode = non_empty(environment(kTestModeVariable));
  if (auto path = non_empty(environment(kTestLogPathVariable))) out.log_path = *path;
  out.exit_after_cycle = exit_after_cycle_requested(environment(kTestExitAfterCycleVariable));
  return out;
}

}  // namespace app::updater
