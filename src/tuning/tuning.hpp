#pragma once

// Every adjustable parameter of the trees' look, motion, popups, placement and
// pointer interaction. All records are plain values, copied freely.
//
// Two sets of defaults exist. A default-constructed record holds its type's
// own default, which is what a key missing from a present table takes when
// the tuning file is read. A default-constructed AppTuning holds the built-in
// defaults; they differ from the own defaults only for the run-state and
// event-kind sections (StateVisualTuning and EventVisualTuning are zero apart
// from the two growth exponents, while VisualTuning's members carry the
// built-in values of each state and event).
//
// The members, their defaults and ranges are declared once, in table.hpp.

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "tuning/table.hpp"

namespace tuning {

// Red, green, blue, alpha.
using Accent = std::array<float, 4>;

#define TUNING_DECLARE_MEMBER(C, type, key, own_default, range, line, suggested) \
  type key = own_default;

struct StateVisualTuning {
  TUNING_STATE_VISUAL_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const StateVisualTuning&, const StateVisualTuning&) = default;
};

struct EventVisualTuning {
  TUNING_EVENT_VISUAL_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const EventVisualTuning&, const EventVisualTuning&) = default;
};

struct GrowthVisualTuning {
  TUNING_GROWTH_VISUAL_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const GrowthVisualTuning&, const GrowthVisualTuning&) = default;
};

// The built-in look of each run state and event kind.
inline constexpr StateVisualTuning kRunningVisuals{
    .glow = 0.65f,
    .sway = 1.0f,
    .pulse = 0.85f,
    .flower_count_bonus = 25.0f,
};
inline constexpr StateVisualTuning kNeedingUserVisuals{
    .glow = 0.88f,
    .sway = 0.5f,
    .pulse = 0.5f,
    .leaf_count_bonus = 50.0f,
};
inline constexpr StateVisualTuning kWaitingVisuals{
    .glow = 0.88f,
    .sway = 0.5f,
    .pulse = 0.5f,
    .leaf_count_bonus = 15.0f,
    .flower_count_bonus = 1.0f,
    .flower_count_min = 2.0f,
    .flower_count_max = 14.0f,
    .fruit_count_min = 4.0f,
    .fruit_count_max = 16.0f,
};
inline constexpr EventVisualTuning kThinkingVisuals{
    .leaf_count = 1.0f,
    .bloom_boost = 0.08f,
    .glow_boost = 0.08f,
    .sway_boost = 0.12f,
    .pulse_boost = 0.08f,
};
inline constexpr EventVisualTuning kToolCallVisuals{
    .flower_count = 1.0f,
    .bloom_boost = 0.12f,
    .glow_boost = 0.1f,
    .sway_boost = 0.06f,
    .pulse_boost = 0.12f,
};
inline constexpr EventVisualTuning kEditFileCallVisuals{
    .flower_count = 1.0f,
    .bloom_boost = 0.32f,
    .glow_boost = 0.12f,
    .sway_boost = 0.04f,
    .pulse_boost = 0.16f,
};

struct VisualTuning {
  TUNING_VISUAL_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const VisualTuning&, const VisualTuning&) = default;
};

struct RenderTuning {
  TUNING_RENDER_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const RenderTuning&, const RenderTuning&) = default;
};

struct PopupTuning {
  TUNING_POPUP_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const PopupTuning&, const PopupTuning&) = default;
};

struct PlacementTuning {
  TUNING_PLACEMENT_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const PlacementTuning&, const PlacementTuning&) = default;
};

struct InteractionTuning {
  TUNING_INTERACTION_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const InteractionTuning&, const InteractionTuning&) = default;
};

struct DebugTuning {
  TUNING_DEBUG_FIELDS(TUNING_DECLARE_MEMBER, _)

  friend bool operator==(const DebugTuning&, const DebugTuning&) = default;
};

// A tuning file is a few kilobytes; a larger one is refused unread.
inline constexpr std::uint64_t kMaxTuningFileBytes = 4 * 1024 * 1024;

struct AppTuning {
  TUNING_APP_FIELDS(TUNING_DECLARE_MEMBER, _)

  // Reads the file over the records' defaults ("reading tuning file {}",
  // "parsing tuning file {}"): a regular file of at most kMaxTuningFileBytes,
  // opened without waiting (a pipe in its place fails at once).
  static base::Result<AppTuning> load(const std::filesystem::path& path);
  // Writes the commented template first when the file does not exist.
  static base::Result<AppTuning> load_or_create(const std::filesystem::path& path);
  // The built-in defaults when the file does not exist; other errors are returned.
  static base::Result<AppTuning> load_or_default_if_missing(const std::filesystem::path& path);
  // Writes every key with its current value into the file's own text (its
  // comments stay, see update_tuning_document); the file is replaced
  // atomically.
  base::Status save_pretty(const std::filesystem::path& path) const;
  // Replaces the file with the commented template.
  static base::Status save_commented_template(const std::filesystem::path& path);

  friend bool operator==(const AppTuning&, const AppTuning&) = default;
};

#undef TUNING_DECLARE_MEMBER

// Puts the values that `sanitized_between` marks in the table into their
// ranges; applied once whenever a tuning is taken into use.
void sanitize_tuning(AppTuning& tuning);

// The tuning file: PELORIN_RADUVUROR_TUNING_PATH when set, else
// render-tuning.toml in the data folder.
base::Result<std::filesystem::path> default_tuning_path();

// True when some error of the chain is a missing file or folder.
bool is_not_found_error(const base::Error& error);

}  // namespace tuning
