/*
 * Reads, checks and writes the soak spec as JSON, and maps spec values to runtime settings. One
 * twelve-field record table drives both from_json and to_json. The two interval fields use custom
 * readers that refuse non-finite, negative or oversized seconds at the offending value. The file
 * reader adds context for the read stage and the parse stage. The remaining helpers turn the
 * optional poll interval into nanoseconds, put a floor under the tick interval and expand a driver
 * into flags and notices.
 */
#include "app/soak/soak_spec.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json/record.hpp"
#include "storage/file_access.hpp"

namespace app {

namespace json = base::json;
using json::Presence;

namespace {

// The largest number of seconds a nanosecond duration holds, rounded down
// to what a double represents below it.
constexpr double kMaxDurationSeconds =
    static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 1'000'000'000);

// This text goes with the error whenever an interval value is refused.
constexpr std::string_view kIntervalExpectation =
    "a finite, non-negative number of seconds that fits a duration";

bool usable_interval(double seconds) {
  // NaN fails isfinite, which matters because NaN also fails every comparison. The upper bound
  // keeps the later conversion to nanoseconds in range.
  return std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxDurationSeconds;
}

// Seconds that can become a duration; anything else is refused where it
// stands in the text, so the start-up error points at it.
base::Status read_interval(json::Value value, double& out) {
  double seconds = 0.0;
  // A wrongly typed value, such as a string, returns its error before the range check. out is
  // assigned only on success, so a refused value leaves the field unchanged.
  TRY_STATUS(json::from_json(value, seconds));
  if (!usable_interval(seconds)) return value.invalid_value(kIntervalExpectation);
  out = seconds;
  return {};
}

base::Status read_optional_interval(json::Value value, std::optional<double>& out) {
  // JSON null clears the interval; app_subprocess_soak_tracker_poll_interval then gives the
  // one-day default.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  double seconds = 0.0;
  TRY_STATUS(read_interval(value, seconds));
  out = seconds;
  return {};
}

// The order of entries is the key order written and the value order of the array form. The first
// four, and tick_interval_seconds, are given no presence argument. The rest are marked optional or
// defaulted.
const json::Record<AppSubprocessSoakSpec, 12> kSpecRecord{
    "struct AppSubprocessSoakSpec",
    {{
        json::field<&AppSubprocessSoakSpec::tree_count>("tree_count"),
        json::field<&AppSubprocessSoakSpec::setup_frames>("setup_frames"),
        json::field<&AppSubprocessSoakSpec::measured_frames>("measured_frames"),
        json::field<&AppSubprocessSoakSpec::snapshot_update_interval_frames>(
            "snapshot_update_interval_frames"),
        json::RecordField<AppSubprocessSoakSpec>{
            json::Field{"tick_interval_seconds"},
            [](json::Value value, AppSubprocessSoakSpec& out) {
              return read_interval(value, out.tick_interval_seconds);
            },
            [](json::Writer& writer, const AppSubprocessSoakSpec& in) {
              writer.value(in.tick_interval_seconds);
            }},
        json::RecordField<AppSubprocessSoakSpec>{
            json::Field{"tracker_poll_interval_seconds", Presence::Optional},
            [](json::Value value, AppSubprocessSoakSpec& out) {
              return read_optional_interval(value, out.tracker_poll_interval_seconds);
            },
            [](json::Writer& writer, const AppSubprocessSoakSpec& in) {
              writer.write(in.tracker_poll_interval_seconds);
            }},
        json::field<&AppSubprocessSoakSpec::driver>("driver", Presence::Defaulted),
        json::field<&AppSubprocessSoakSpec::disabled_subsystems>("disabled_subsystems",
                                                                 Presence::Defaulted),
        json::field<&AppSubprocessSoakSpec::scenario>("scenario", Presence::Defaulted),
        json::field<&AppSubprocessSoakSpec::force_mouse_offscreen>("force_mouse_offscreen",
                                                                   Presence::Defaulted),
        json::field<&AppSubprocessSoakSpec::force_mouse_over_first_tree>(
            "force_mouse_over_first_tree", Presence::Defaulted),
        json::field<&AppSubprocessSoakSpec::keep_manager_window_visible>(
            "keep_manager_window_visible", Presence::Defaulted),
    }},
    json::ShortArray::Missing};

}  // namespace

bool AppSubprocessSoakSpec::is_disabled(AppSubprocessSoakSubsystem subsystem) const {
  // This is a linear search, so listing a subsystem twice has no extra effect.
  return std::find(disabled_subsystems.begin(), disabled_subsystems.end(), subsystem) !=
         disabled_subsystems.end();
}

base::Status from_json(json::Value value, AppSubprocessSoakSpec& out) {
  return kSpecRecord.read(value, out);
}

void to_json(json::Writer& writer, const AppSubprocessSoakSpec& spec) {
  kSpecRecord.write(writer, spec);
}

base::Result<AppSubprocessSoakSpec> parse_app_subprocess_soak_spec(std::string_view text) {
  return json::parse<AppSubprocessSoakSpec>(text);
}

base::Result<AppSubprocessSoakSpec> read_app_subprocess_soak_spec(
    const std::filesystem::path& path) {
  // TRY returns early when the read fails, under the "reading" context. A symbolic link at the
  // path is followed.
  std::string text =
      TRY(storage::file_access::read_text(path, storage::LinkPolicy::Follow)
              .context(fmt::format("reading subprocess soak spec {}", path.string())));
  return parse_app_subprocess_soak_spec(text).context(
      fmt::format("parsing subprocess soak spec {}", path.string()));
}

std::chrono::nanoseconds app_subprocess_soak_tracker_poll_interval(std::optional<double> seconds) {
  // An absent value gives the 24-hour default of 86,400 s.
  if (!seconds) return kSoakDefaultTrackerPollInterval;
  // Specs are checked when read; clamp anyway so that no caller can
  // overflow the conversion.
  const double clamped =
      std::clamp(std::isfinite(*seconds) ? *seconds : 0.0, 0.0, kMaxDurationSeconds);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(clamped));
}

double app_subprocess_soak_tick_timer_seconds(double tick_interval_seconds) {
  // The explicit NaN check is needed because std::max returns its first argument when the
  // comparison is false. Without it, NaN would pass through. 0 gives 1/240 s (about 4.17 ms),
  // while 0.01 is kept.
  if (std::isnan(tick_interval_seconds)) return kSoakTickIntervalFloorSeconds;
  return std::max(tick_interval_seconds, kSoakTickIntervalFloorSeconds);
}

AppSubprocessSoakDriverSetup app_subprocess_soak_driver_setup(AppSubprocessSoakDriver driver) {
  // The four booleans are, in order, static_snapshot, composite, watcher and
  // provider_watcher_status. A failure text is given only where watcher is true, and only the
  // replay drivers share a watcher status.
  switch (driver) {
    case AppSubprocessSoakDriver::StaticSnapshot:
      return {true, false, false, false, "Running in deterministic subprocess soak mode.", ""};
    case AppSubprocessSoakDriver::StaticSnapshotWithClaudeWatcher:
      return {true,
              false,
              true,
              false,
              "Running in static snapshot + watcher subprocess soak mode.",
              "Static snapshot + watcher subprocess soak could not start filesystem watcher"};
    case AppSubprocessSoakDriver::ClaudeProviderOnly:
      return {false, false, false, false, "Running in provider-only subprocess soak mode.", ""};
    case AppSubprocessSoakDriver::CompositeClaudeProviderOnly:
      return {false, true, false, false, "Running in composite-provider-only subprocess soak mode.",
              ""};
    case AppSubprocessSoakDriver::ClaudeWatcherReplay:
      return {false,
              false,
              true,
              true,
              "Running in watcher-backed subprocess soak mode.",
              "Watcher-backed subprocess soak could not start filesystem watcher, falling back "
              "to very slow polling"};
    case AppSubprocessSoakDriver::CompositeClaudeWatcherReplay:
      return {false,
              true,
              true,
              true,
              "Running in composite watcher-backed subprocess soak mode.",
              "Composite watcher-backed subprocess soak could not start filesystem watcher, "
              "falling back to very slow polling"};
  }
  // Reached only for a value outside the enumerators; it falls back to the plain static-snapshot
  // setup.
  return {true, false, false, false, "Running in deterministic subprocess soak mode.", ""};
}

}  // namespace app
