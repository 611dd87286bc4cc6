/*
 * Turns the control table into a laid-out document, the texts and slider positions the window
 * shows, and the edits and file actions it makes on the live tuning. Rows are addressed by their
 * table index throughout, so a row's layout tag is the tag apply_slider_value and apply_toggle
 * take. File actions install nothing themselves: they return a TuningFileOutcome, with a sanitised
 * tuning and apply set when something was loaded or reset.
 */
#include "app/tuning_panel/tuning_window.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "tuning/runtime.hpp"

namespace app::tuning_panel {

namespace {

std::string describe(const base::Error& error) { return fmt::format("{:#}", error); }

std::optional<std::size_t> row_of_tag(std::int64_t tag) {
  // A negative tag is clamped to 0 and so maps to the first row; an index at or past the table
  // size gives none.
  const std::size_t index = static_cast<std::size_t>(std::max<std::int64_t>(tag, 0));
  if (index >= controls().size()) return std::nullopt;
  return index;
}

tuning::AppTuning sanitized(tuning::AppTuning tuning) {
  tuning::sanitize_tuning(tuning);
  return tuning;
}

}  // namespace

// Matches the positions in kAccordions; any other subheading, including "Accent (Deprecated)",
// gets 0.
int accordion_tag(std::string_view subheading) {
  if (subheading == "Debug") return 2;
  if (subheading == "Placement") return 1;
  return 0;
}

// Two passes over the same groups: the first sums the height so the second can place items from
// the top down, since y grows upward from the bottom. A non-blank filter ignores the collapsed
// set. Example: one plain group of three rows gives 28 + 26 + 3 × 32 = 150; its title sits at y
// 126 and its rows at 100, 68 and 36.
TuningDocumentLayout layout_tuning_document(std::string_view filter,
                                            const std::set<std::string>& collapsed) {
  const bool filtering = !base::text::trim(filter).empty();
  const auto groups = visible_tuning_groups(filter);
  const auto is_collapsed = [&](std::string_view title) {
    return !filtering && collapsed.contains(std::string(title));
  };

  double height = 28;
  std::optional<std::string_view> previous;
  for (const TuningGroup& group : groups) {
    if (group.subheading) {
      // Consecutive groups sharing a subheading get a single header, so only a change of
      // subheading adds 30.
      if (group.subheading != previous) height += 30;
    } else {
      height += 26;
    }
    if (!is_collapsed(group.title)) height += 32.0 * static_cast<double>(group.rows.size());
    previous = group.subheading;
  }
  TuningDocumentLayout layout;
  // With no matching groups the height stays 120, which puts the empty note at y 96.
  layout.height = std::max(height, 120.0);

  double y = layout.height - 24;
  previous.reset();
  for (const TuningGroup& group : groups) {
    if (group.subheading) {
      if (group.subheading != previous) {
        // The arrow follows the subheading's collapsed state; the rows below are skipped by group
        // title, which the table makes equal to the subheading.
        const bool shut = is_collapsed(*group.subheading);
        layout.items.push_back({TuningDocumentItem::Kind::AccordionHeader,
                                {0, y - 4, kTuningDocumentWidth, 24},
                                fmt::format("{} {}", shut ? "▸" : "▾", *group.subheading),
                                accordion_tag(*group.subheading),
                                nullptr});
        y -= 30;
      }
      previous = group.subheading;
      if (is_collapsed(group.title)) continue;
    } else {
      previous = group.subheading;
      layout.items.push_back({TuningDocumentItem::Kind::GroupTitle,
                              {0, y, kTuningDocumentWidth, 20},
                              std::string(group.title),
                              0,
                              nullptr});
      y -= 26;
    }
    for (const auto& [index, row] : group.rows) {
      layout.items.push_back({TuningDocumentItem::Kind::Row,
                              {0, y, kTuningNameWidth, 22},
                              row->label,
                              static_cast<int>(index),
                              row});
      y -= 32;
    }
  }
  if (groups.empty()) {
    layout.items.push_back({TuningDocumentItem::Kind::EmptyNote,
                            {0, y, kTuningDocumentWidth, 22},
                            "No controls match this filter.",
                            0,
                            nullptr});
  }
  return layout;
}

std::string tuning_hint_text(bool debug_mode, const std::filesystem::path& tuning_path) {
  return fmt::format(
      "{}\nUI changes apply immediately. Use Save Active TOML to persist to {}",
      debug_mode ? "Live debug controls are active." : "Enable debug mode to show this panel.",
      tuning_path.string());
}

bool tuning_row_changed(double value, double default_value) {
  return std::abs(value - default_value) > kChangedThreshold;
}

std::string tuning_row_value_text(const TuningControlDescriptor& row, double value,
                                  double default_value) {
  // Unchanged rows show only the value; changed ones show "value (default)", both formatted by the
  // row.
  if (!tuning_row_changed(value, default_value)) return row.formatted_value(value);
  return fmt::format("{} ({})", row.formatted_value(value), row.formatted_value(default_value));
}

std::string tuning_values_signature(const std::vector<std::size_t>& row_indices,
                                    const tuning::AppTuning& live) {
  // Built once on first call as the default-constructed tuning.
  static const tuning::AppTuning defaults{};
  const auto& table = controls();
  std::string out;
  for (const std::size_t index : row_indices) {
    if (index >= table.size()) continue;
    const double value = table[index].target.value(live);
    const double fallback = table[index].target.value(defaults);
    if (!out.empty()) out.push_back('\n');
    // Each line is index|value|default|changed with five decimals and fmt's true or false, so two
    // signatures differ whenever a listed row's value or default differs at that precision.
    out += fmt::format("{}|{:.5f}|{:.5f}|{}", index, value, fallback,
                       tuning_row_changed(value, fallback));
  }
  return out;
}

int slider_position(const TuningControlDescriptor& row, double value) {
  // An empty or inverted range, or a NaN value, gives 0. Example: range 0 to 2 and value 0.5 give
  // share 0.25 and position 2500; values outside the range pin to 0 or 10000.
  if (!(row.max > row.min) || std::isnan(value)) return 0;
  const double share = (std::clamp(value, row.min, row.max) - row.min) / (row.max - row.min);
  return static_cast<int>(std::lround(share * kSliderSteps));
}

double slider_value(const TuningControlDescriptor& row, int position) {
  const double share = static_cast<double>(std::clamp(position, 0, kSliderSteps)) / kSliderSteps;
  // The outer clamp keeps rounding from landing past max; position 2500 on 0 to 2 gives 0.5 back.
  return std::clamp(row.min + share * (row.max - row.min), row.min, row.max);
}

TuningFileOutcome save_tuning_to_file(const tuning::AppTuning& live,
                                      const std::filesystem::path& path) {
  // Saving never installs or applies anything; only the message tells success from failure.
  if (auto saved = live.save_pretty(path); !saved.ok()) {
    return {std::nullopt,
            fmt::format("Failed to save tuning to {}: {}", path.string(), describe(saved.error())),
            false};
  }
  return {std::nullopt, fmt::format("Saved active tuning to {}", path.string()), false};
}

TuningFileOutcome reload_tuning_from_file(const std::filesystem::path& path) {
  auto loaded = tuning::AppTuning::load_or_default_if_missing(path);
  if (!loaded.ok()) {
    return {std::nullopt,
            fmt::format("{}{}: {}", tuning::kTuningReloadFailurePrefix, path.string(),
                        describe(loaded.error())),
            false};
  }
  std::error_code error;
  // An error while checking existence counts as absent and only picks the message; the loaded
  // tuning is installed either way.
  const bool present = std::filesystem::exists(path, error) && !error;
  return {sanitized(std::move(*loaded)),
          present ? fmt::format("Reloaded tuning from {}", path.string())
                  : std::string("Reloaded built-in defaults (no local tuning file present)."),
          true};
}

TuningFileOutcome reset_tuning_defaults(const std::filesystem::path& path) {
  std::error_code error;
  // This overload reports through the error code instead of throwing, and a file that was already
  // gone is not a failure.
  std::filesystem::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return {std::nullopt,
            fmt::format("Failed to delete tuning file {}: {}", path.string(), error.message()),
            false};
  }
  return {tuning::AppTuning{},
          fmt::format("Reset tuning to built-in defaults and deleted {}.", path.string()), true};
}

TuningFileOutcome restore_tuning_file(const std::filesystem::path& path) {
  // Writes the commented template and reads it back through the normal loader; the first failing
  // step ends the action.
  auto restored = [&]() -> base::Result<tuning::AppTuning> {
    if (auto written = tuning::AppTuning::save_commented_template(path); !written.ok()) {
      return std::move(written).error();
    }
    return tuning::AppTuning::load(path);
  }();
  if (!restored.ok()) {
    return {std::nullopt,
            fmt::format("Failed to restore tuning file {}: {}", path.string(),
                        describe(restored.error())),
            false};
  }
  return {sanitized(std::move(*restored)),
          fmt::format("Rewrote {} with the original commented defaults.", path.string()), true};
}

std::optional<double> apply_slider_value(tuning::AppTuning& live, std::int64_t tag, double value) {
  const auto index = row_of_tag(tag);
  if (!index) return std::nullopt;
  const TuningControlDescriptor& row = controls()[*index];
  // NaN becomes the row's minimum; the whole tuning is then sanitised, and the number returned is
  // the clamped request, which sanitising may have moved.
  const double clamped = std::isnan(value) ? row.min : std::clamp(value, row.min, row.max);
  row.target.set_value(live, clamped);
  tuning::sanitize_tuning(live);
  return clamped;
}

bool apply_toggle(tuning::AppTuning& live, std::int64_t tag) {
  const auto index = row_of_tag(tag);
  if (!index) return false;
  const TuningControlTarget& target = controls()[*index].target;
  // Flips around the same 0.5 threshold set_value uses, writing exactly 1.0 or 0.0; unlike the
  // slider path it does not sanitise.
  target.set_value(live, target.value(live) >= 0.5 ? 0.0 : 1.0);
  return true;
}

}  // namespace app::tuning_panel
