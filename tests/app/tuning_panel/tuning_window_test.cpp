/*
 * Tests the tuning window's layout and actions. layout_tuning_document turns the control table, a
 * filter and a set of collapsed group titles into positioned items with a total height, while the
 * slider, toggle and value-text helpers read or edit a live AppTuning. The file actions save,
 * reload, reset and restore a TOML file in a temporary folder, and each is checked for its status
 * message and whether it hands back a tuning to install or asks for one to be applied.
 */
#include "app/tuning_panel/tuning_window.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace app::tuning_panel {
namespace {

using Kind = TuningDocumentItem::Kind;

// The three accordion groups, all closed; most layouts start from this set.
const std::set<std::string> kCollapsed{"Accent (Deprecated)", "Placement", "Debug"};

std::size_t count(const TuningDocumentLayout& layout, Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(layout.items.begin(), layout.items.end(),
                    [&](const auto& item) { return item.kind == kind; }));
}

// Returns controls().size() when no row has the label, an index no row has.
std::size_t row_index(std::string_view label) {
  for (std::size_t i = 0; i < controls().size(); ++i) {
    if (controls()[i].label == label) return i;
  }
  return controls().size();
}

TEST(DebugTuningWindow, LaysOutCollapsedAccordions) {
  const auto layout = layout_tuning_document("", kCollapsed);
  // With all three accordions closed, their 16 + 7 + 2 = 25 rows are hidden: 156 - 25 = 131 rows,
  // and the remaining 16 groups get plain titles.
  EXPECT_EQ(count(layout, Kind::Row), 131u);
  EXPECT_EQ(count(layout, Kind::GroupTitle), 16u);
  ASSERT_EQ(count(layout, Kind::AccordionHeader), 3u);
  EXPECT_EQ(layout.items.front().text, "▸ Accent (Deprecated)");
  // The tag is the accordion's index among the three, Accent being 0.
  EXPECT_EQ(layout.items.front().tag, 0);
  // 28 + 3 headers + 16 titles + 131 rows.
  EXPECT_EQ(layout.height, 28 + 3 * 30 + 16 * 26 + 131 * 32);
  // Frames count y from the bottom: the first header starts 28 below the top edge and is 24 high,
  // and the next item, a group title, sits 26 further down and is 20 high.
  EXPECT_EQ(layout.items.front().frame,
            (LayoutRect{0, layout.height - 28, kTuningDocumentWidth, 24}));
  EXPECT_EQ(layout.items[1].frame, (LayoutRect{0, layout.height - 54, kTuningDocumentWidth, 20}));

  // Only Accent stays closed, so Placement and Debug open and add their 7 and 2 rows, with Debug's
  // last row ending the document.
  const auto opened = layout_tuning_document("", {"Accent (Deprecated)"});
  EXPECT_EQ(count(opened, Kind::Row), 131u + 7 + 2);
  EXPECT_EQ(opened.items.back().text, "time_of_day_override_hours (-1 = system)");
}

TEST(DebugTuningWindow, FilteringOpensTheAccordions) {
  // A filter that matches a row inside a collapsed group shows that group open (▾) even though
  // kCollapsed lists it, with its tag still naming which accordion it is.
  const auto margin = layout_tuning_document("zig_zag", kCollapsed);
  ASSERT_FALSE(margin.items.empty());
  EXPECT_EQ(margin.items.front().text, "▾ Placement");
  EXPECT_EQ(margin.items.front().tag, 1);
  const auto glow = layout_tuning_document("glow", kCollapsed);
  EXPECT_EQ(count(glow, Kind::GroupTitle), 3u);
  EXPECT_EQ(count(glow, Kind::Row), 3u);
  const auto debug = layout_tuning_document("system clock", kCollapsed);
  ASSERT_FALSE(debug.items.empty());
  EXPECT_EQ(debug.items.front().text, "▾ Debug");
  EXPECT_EQ(debug.items.front().tag, 2);

  // When nothing matches, the document holds a single message line at y 96 and a fixed height of
  // 120.
  const auto none = layout_tuning_document("zzz", kCollapsed);
  EXPECT_EQ(none.height, 120);
  ASSERT_EQ(none.items.size(), 1u);
  EXPECT_EQ(none.items.front().text, "No controls match this filter.");
  EXPECT_EQ(none.items.front().frame, (LayoutRect{0, 96, kTuningDocumentWidth, 22}));
}

TEST(DebugTuningWindow, ValueTextsShowTheDefaultWhenChanged) {
  tuning::AppTuning live;
  const std::size_t glow = row_index("glow");
  // The integer tag selects the row; 7 lies above glow's range, is clamped to 1.0, and the stored
  // value is what comes back.
  const auto stored = apply_slider_value(live, static_cast<std::int64_t>(glow), 7.0);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, 1.0);  // clamped to the slider's range
  EXPECT_EQ(live.visuals.running.glow, 1.0f);
  const auto& row = controls()[glow];
  // A changed value is followed by its default in brackets, both formatted the same way.
  EXPECT_EQ(tuning_row_value_text(row, 1.0, 0.65f), "1.000 (0.650)");
  EXPECT_FALSE(tuning_value_color(1.0, 0.65f).is_control_text);
  EXPECT_EQ(tuning_value_color(1.0, 0.65f).green, 0.62);
  // 0.0004 away: no default shown, reset stays disabled.
  EXPECT_EQ(tuning_row_value_text(row, 0.6504, 0.65), "0.650");
  EXPECT_FALSE(tuning_row_changed(0.6504, 0.65));
  // Tag 156 is past the last row, so nothing is stored and nullopt comes back.
  EXPECT_FALSE(apply_slider_value(live, 156, 1.0).has_value());
  // 0.5 comes back unchanged, so it lies within row 0's range.
  EXPECT_EQ(apply_slider_value(live, -4, 0.5), 0.5);  // a negative tag is row 0

  const std::size_t ground = row_index("show_ground_line");
  // Each call flips the flag and returns true for a toggle row; two calls bring it back to false.
  EXPECT_TRUE(apply_toggle(live, static_cast<std::int64_t>(ground)));
  EXPECT_TRUE(live.render.show_ground_line);
  EXPECT_TRUE(apply_toggle(live, static_cast<std::int64_t>(ground)));
  EXPECT_FALSE(live.render.show_ground_line);
}

TEST(DebugTuningWindow, SliderPositionsNeverBecomeTheValue) {
  // stem_thickness spans 0.001..0.05: the quantised position loses the value.
  const auto& row = controls()[row_index("stem_thickness")];
  const double stored = 0.0085f;
  // The position is quantised into kSliderSteps steps, so converting it back lands on a different
  // value than 0.0085.
  const int position = slider_position(row, stored);
  EXPECT_NE(slider_value(row, position), stored);
  // The signature reads the stored value, so a sync leaves it as it is.
  tuning::AppTuning live;
  const std::string before = tuning_values_signature({row_index("stem_thickness")}, live);
  // Holds the row index, then 0.0085 twice at five decimals, then false, joined by bars.
  EXPECT_EQ(before, fmt::format("{}|0.00850|0.00850|false", row_index("stem_thickness")));
  // A value far above the range clamps to the last step, which maps back to the row's max of 0.05.
  EXPECT_EQ(slider_position(row, 1e9), kSliderSteps);
  EXPECT_EQ(slider_value(row, kSliderSteps), 0.05);
}

// Runs reload, reset, save, reload, a failing save and restore in order against one file path.
TEST(DebugTuningWindow, FileActions) {
  test_support::TempDir dir;
  const auto path = dir / "render-tuning.toml";
  tuning::AppTuning live;
  live.visuals.running.glow = 0.9f;

  // Reload and reset without a file.
  auto reloaded = reload_tuning_from_file(path);
  // Without a file, reload still offers the built-in defaults for install.
  EXPECT_EQ(reloaded.message, "Reloaded built-in defaults (no local tuning file present).");
  ASSERT_TRUE(reloaded.install.has_value());
  EXPECT_EQ(*reloaded.install, tuning::AppTuning{});
  auto reset = reset_tuning_defaults(path);
  EXPECT_EQ(reset.message,
            fmt::format("Reset tuning to built-in defaults and deleted {}.", path.string()));
  EXPECT_TRUE(reset.apply);

  // Save writes the live tuning without changing it; reload reads it back.
  auto saved = save_tuning_to_file(live, path);
  EXPECT_EQ(saved.message, fmt::format("Saved active tuning to {}", path.string()));
  // Save leaves the live tuning as it is, so it offers nothing to install.
  EXPECT_FALSE(saved.install.has_value());
  reloaded = reload_tuning_from_file(path);
  EXPECT_EQ(reloaded.message, fmt::format("Reloaded tuning from {}", path.string()));
  EXPECT_EQ(reloaded.install->visuals.running.glow, 0.9f);

  // A save into a folder that cannot exist fails and installs nothing.
  std::ofstream(dir / "file") << "x";
  saved = save_tuning_to_file(live, dir / "file" / "t.toml");
  EXPECT_TRUE(saved.message.starts_with("Failed to save tuning to ")) << saved.message;
  EXPECT_FALSE(saved.install.has_value());
  EXPECT_FALSE(saved.apply);

  // Restore writes the commented defaults and installs them, so glow goes from 0.9 back to 0.65.
  auto restored = restore_tuning_file(path);
  EXPECT_EQ(restored.message,
            fmt::format("Rewrote {} with the original commented defaults.", path.string()));
  ASSERT_TRUE(restored.install.has_value());
  EXPECT_EQ(restored.install->visuals.running.glow, 0.65f);
}

// A NaN in the file is installed as 0 and 1e30 as 60, so a reloaded tuning passes through
// sanitising before it is handed back.
TEST(DebugTuningWindow, InstallsOnlySanitisedTunings) {
  test_support::TempDir dir;
  const auto path = dir / "render-tuning.toml";
  std::ofstream(path) << "[interaction]\nwatering_hold_seconds = nan\n";
  const auto reloaded = reload_tuning_from_file(path);
  ASSERT_TRUE(reloaded.install.has_value()) << reloaded.message;
  EXPECT_EQ(reloaded.install->interaction.watering_hold_seconds, 0.0f);
  std::ofstream(path) << "[interaction]\nwatering_hold_seconds = 1e30\n";
  EXPECT_EQ(reload_tuning_from_file(path).install->interaction.watering_hold_seconds, 60.0f);
}

// With debug on, the hint names the tuning file path; with it off, it opens with the prompt to
// enable debug mode.
TEST(DebugTuningWindow, HintText) {
  EXPECT_EQ(
      tuning_hint_text(true, "/x/t.toml"),
      "Live debug controls are active.\nUI changes apply immediately. Use Save Active TOML to "
      "persist to /x/t.toml");
  EXPECT_TRUE(tuning_hint_text(false, "/x").starts_with("Enable debug mode to show this panel.\n"));
}

}  // namespace
}  // namespace app::tuning_panel
