#pragma once

// The debug tuning window's model: where every header, title and row stands
// for a filter and a set of collapsed groups, the texts a sync writes, the
// slider scale, and the four actions on the tuning file. Every tuning the
// window installs is sanitised first, as start-up and reloads do.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/tuning_panel/tuning_controls.hpp"
#include "tuning/tuning.hpp"

namespace app::tuning_panel {

struct LayoutRect {
  double x = 0, y = 0, width = 0, height = 0;  // y up from the document's bottom
  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

struct TuningDocumentItem {
  enum class Kind { AccordionHeader, GroupTitle, Row, EmptyNote };
  Kind kind = Kind::Row;
  LayoutRect frame;  // header, title, note; a row's name label
  std::string text;  // header title ("▸ Placement"), group title, label, note
  int tag = 0;       // accordion index, or the row index
  const TuningControlDescriptor* descriptor = nullptr;
};

// The document's width and its rows' columns, left to right: the name (wide
// enough for the longest control name at the least font size the window
// uses), the slider or toggle, the value with its default, the reset button.
inline constexpr double kTuningNameWidth = 310;
inline constexpr double kTuningControlX = 318;
inline constexpr double kTuningSliderWidth = 200;
inline constexpr double kTuningValueX = 526;
inline constexpr double kTuningValueWidth = 100;
inline constexpr double kTuningResetX = 634;
inline constexpr double kTuningDocumentWidth = 658;

struct TuningDocumentLayout {
  double height = 120;
  std::vector<TuningDocumentItem> items;
};

TuningDocumentLayout layout_tuning_document(std::string_view filter,
                                            const std::set<std::string>& collapsed);

// The accordion index of a subheading: 2 "Debug", 1 "Placement", 0 otherwise.
int accordion_tag(std::string_view subheading);

// "Live debug controls are active." or "Enable debug mode to show this panel.",
// then the save hint with the path.
std::string tuning_hint_text(bool debug_mode, const std::filesystem::path& tuning_path);

// The value text, with the default in parentheses when it differs.
std::string tuning_row_value_text(const TuningControlDescriptor& row, double value,
                                  double default_value);
bool tuning_row_changed(double value, double default_value);

// The sync's signature over the shown rows' current and default values.
std::string tuning_values_signature(const std::vector<std::size_t>& row_indices,
                                    const tuning::AppTuning& live);

// A slider holds integers: [min, max] onto 0..10000.
inline constexpr int kSliderSteps = 10000;
int slider_position(const TuningControlDescriptor& row, double value);
double slider_value(const TuningControlDescriptor& row, int position);

// The outcome of a file action: the tuning to install (already sanitised)
// and the status message; `apply` asks for apply_tuning_change.
struct TuningFileOutcome {
  std::optional<tuning::AppTuning> install;
  std::string message;
  bool apply = false;
};
TuningFileOutcome save_tuning_to_file(const tuning::AppTuning& live,
                                      const std::filesystem::path& path);
TuningFileOutcome reload_tuning_from_file(const std::filesystem::path& path);
TuningFileOutcome reset_tuning_defaults(const std::filesystem::path& path);
TuningFileOutcome restore_tuning_file(const std::filesystem::path& path);

// A row's action from the window: the slider value clamped into its range and
// stored; the toggle flipped. False for a tag past the table.
std::optional<double> apply_slider_value(tuning::AppTuning& live, std::int64_t tag, double value);
bool apply_toggle(tuning::AppTuning& live, std::int64_t tag);

}  // namespace app::tuning_panel
