#pragma once

// The soak run's script: how many trees, how long the set-up and measured
// phases last, the virtual time per tick, where the sessions come from, what
// the pointer does and which parts of the tick to leave out. Read once at
// start-up from the JSON file named by PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace app {

inline constexpr const char* kSoakSpecPathVariable = "PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH";
inline constexpr const char* kSoakReportPathVariable = "PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH";
inline constexpr const char* kSoakEnableHooksVariable = "PELORIN_RADUVUROR_APP_SOAK_ENABLE_HOOKS";

enum class AppSubprocessSoakDriver : std::uint8_t {
  StaticSnapshot,
  StaticSnapshotWithClaudeWatcher,
  ClaudeProviderOnly,
  CompositeClaudeProviderOnly,
  ClaudeWatcherReplay,
  CompositeClaudeWatcherReplay,
};

enum class AppSubprocessSoakScenario : std::uint8_t {
  None,
  GrowingTree,
  ActiveIdleToggle,
  HairDryerCircle,
  WateringFiveSeconds,
  WateringAcrossTrees,
  MouseBrushLeafyArea,
  DragMove,
};

enum class AppSubprocessSoakSubsystem : std::uint8_t {
  OrchardRenderSubmit,
  OrchardWindowSync,
  OrchardWindowFronting,
  OrchardMouseEventSync,
  CursorSync,
  PopupSync,
};

struct AppSubprocessSoakSpec {
  // Scripted sessions (at least one is made) and the cap of visible trees.
  std::uint64_t tree_count = 0;
  std::uint64_t setup_frames = 0;
  std::uint64_t measured_frames = 0;
  // 0 counts as 1.
  std::uint64_t snapshot_update_interval_frames = 0;
  // Virtual seconds per tick, finite and not negative; the tick timer runs
  // at max(this, 1/240 s).
  double tick_interval_seconds = 0.0;
  // Absent: once a day. Finite, not negative and within what a duration holds.
  std::optional<double> tracker_poll_interval_seconds;
  AppSubprocessSoakDriver driver = AppSubprocessSoakDriver::StaticSnapshot;
  std::vector<AppSubprocessSoakSubsystem> disabled_subsystems;
  AppSubprocessSoakScenario scenario = AppSubprocessSoakScenario::None;
  bool force_mouse_offscreen = false;
  bool force_mouse_over_first_tree = false;
  bool keep_manager_window_visible = false;

  bool is_disabled(AppSubprocessSoakSubsystem subsystem) const;

  friend bool operator==(const AppSubprocessSoakSpec&, const AppSubprocessSoakSpec&) = default;
};

// An object with the keys above (unknown keys skipped, a repeated key
// "duplicate field `{}`", a missing required one "missing field `{}`"), or
// an array of the twelve values in key order. Intervals that are negative
// or too large for a duration are refused here, so that a spec that reads
// is one that runs.
base::Status from_json(base::json::Value value, AppSubprocessSoakSpec& out);
void to_json(base::json::Writer& writer, const AppSubprocessSoakSpec& spec);

// The whole text as a spec.
base::Result<AppSubprocessSoakSpec> parse_app_subprocess_soak_spec(std::string_view text);

// Reads and parses the file: "reading subprocess soak spec {}" or
// "parsing subprocess soak spec {}" over the cause.
base::Result<AppSubprocessSoakSpec> read_app_subprocess_soak_spec(
    const std::filesystem::path& path);

// The snapshot worker's poll interval: absent → 86400 s.
std::chrono::nanoseconds app_subprocess_soak_tracker_poll_interval(std::optional<double> seconds);

// The tick timer's interval: max(seconds, 1/240 s); a value that is not a
// number gives 1/240 s.
double app_subprocess_soak_tick_timer_seconds(double tick_interval_seconds);

// What each driver runs.
struct AppSubprocessSoakDriverSetup {
  // The scripted snapshot in a static provider (else the Claude provider).
  bool static_snapshot = false;
  // The Claude provider inside a composite provider.
  bool composite = false;
  // The Claude projects watcher runs.
  bool watcher = false;
  // The Claude provider shares a fresh watcher status with the watcher.
  bool provider_watcher_status = false;
  std::string_view mode_notice;
  // Used when the watcher cannot start.
  std::string_view watcher_failure_text;
};
AppSubprocessSoakDriverSetup app_subprocess_soak_driver_setup(AppSubprocessSoakDriver driver);

inline constexpr std::string_view kCodexDisabledNotice = "Codex tracking is temporarily disabled.";
inline constexpr double kSoakTickIntervalFloorSeconds = 1.0 / 240.0;
inline constexpr std::chrono::hours kSoakDefaultTrackerPollInterval{24};
inline constexpr std::chrono::milliseconds kSoakWatcherPollInterval{250};

}  // namespace app

template <>
struct base::json::EnumNames<app::AppSubprocessSoakDriver> {
  static constexpr std::string_view type_name = "AppSubprocessSoakDriver";
  static constexpr std::array<std::string_view, 6> names{
      "static_snapshot",       "static_snapshot_with_claude_watcher",
      "claude_provider_only",  "composite_claude_provider_only",
      "claude_watcher_replay", "composite_claude_watcher_replay"};
};

template <>
struct base::json::EnumNames<app::AppSubprocessSoakScenario> {
  static constexpr std::string_view type_name = "AppSubprocessSoakScenario";
  static constexpr std::array<std::string_view, 8> names{"none",
                                                         "growing_tree",
                                                         "active_idle_toggle",
                                                         "hair_dryer_circle",
                                                         "watering_five_seconds",
                                                         "watering_across_trees",
                                                         "mouse_brush_leafy_area",
                                                         "drag_move"};
};

template <>
struct base::json::EnumNames<app::AppSubprocessSoakSubsystem> {
  static constexpr std::string_view type_name = "AppSubprocessSoakSubsystem";
  static constexpr std::array<std::string_view, 6> names{
      "orchard_render_submit",    "orchard_window_sync", "orchard_window_fronting",
      "orchard_mouse_event_sync", "cursor_sync",         "popup_sync"};
};
