#pragma once

// The live-tunable values of the debug tuning window: one descriptor per
// AppTuning field a developer may change while the program runs, with its
// label, group, help text, slider range and kind. The table is built once
// and never changes; rows are addressed by their index, which the window
// uses as control tags.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tuning/tuning.hpp"

namespace app::tuning_panel {

enum class TuningControlKind : std::uint8_t { Slider, Toggle };

enum class TuningTargetKind : std::uint8_t {
  SubagentAccent,
  StateAccent,
  StateValue,
  EventValue,
  GrowthValue,
  RenderValue,
  RenderFlag,
  PlacementValue,
  InteractionValue,
  DebugValue,
};

// One tuning field: its kind, its index within the kind and its section
// (run state or event kind; 0 elsewhere), bound to the member itself.
struct TuningControlTarget {
  using FloatField = float* (*)(tuning::AppTuning&);
  using DoubleField = double* (*)(tuning::AppTuning&);
  using FlagField = bool* (*)(tuning::AppTuning&);

  TuningTargetKind kind = TuningTargetKind::RenderValue;
  std::uint8_t field = 0;
  std::uint8_t section = 0;
  std::variant<FloatField, DoubleField, FlagField> member;

  // Single-precision fields widened, the flag as 1.0 or 0.0.
  double value(const tuning::AppTuning& tuning) const;
  // Single-precision fields take the nearest float, the flag is set exactly
  // when value >= 0.5. No clamping: the window clamps to the row's range.
  void set_value(tuning::AppTuning& tuning, double value) const;
};

struct TuningControlDescriptor {
  std::string label;
  std::string_view group;
  std::string_view help;
  // Set only for the rows of the collapsible groups; equals the group title.
  std::optional<std::string_view> subheading;
  double min = 0.0;
  double max = 1.0;
  TuningControlKind kind = TuningControlKind::Slider;
  TuningControlTarget target;

  std::string formatted_value(double value) const;
};

inline constexpr std::size_t kTuningControlCount = 156;

// The 156 descriptors in table order.
std::vector<TuningControlDescriptor> build_controls();
// The process-wide table, built on first use.
const std::vector<TuningControlDescriptor>& controls();

struct TuningAccordion {
  std::string_view title;
  bool starts_collapsed;
};
// The collapsible groups; the position is the accordion's index (its tag).
inline constexpr std::array<TuningAccordion, 3> kAccordions{{
    {"Accent (Deprecated)", true},
    {"Placement", true},
    {"Debug", true},
}};

struct TuningGroup {
  std::string_view title;
  std::optional<std::string_view> subheading;
  // (row index, descriptor)
  std::vector<std::pair<std::size_t, const TuningControlDescriptor*>> rows;
};

// The groups whose rows match the filter (trimmed, ASCII case-insensitive,
// against "{group} {label} {help}"), as runs of consecutive rows.
std::vector<TuningGroup> visible_tuning_groups(std::string_view filter);

// The colour of a value's name and value text: the control text colour
// within 0.0005 of the default, green above it, red below it.
struct TuningValueColor {
  bool is_control_text = true;
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  friend bool operator==(const TuningValueColor&, const TuningValueColor&) = default;
};
TuningValueColor tuning_value_color(double value, double default_value);

// Sets the row's field to its built-in default; false for an index past the table.
bool reset_tuning_control_to_default(tuning::AppTuning& tuning, std::size_t row_index);

// Further than this from its default, a value counts as changed.
inline constexpr double kChangedThreshold = 0.0005;

}  // namespace app::tuning_panel
