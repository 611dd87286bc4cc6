/*
 * Checks the tuning panel's control table against the tuning record it edits: row and group
 * counts, that each row writes exactly the field its label names, round trips per target kind,
 * filtering, value text, colouring and single-row reset. flatten walks a tuning through
 * fields::for_each_field into a map from dotted key path to value, so two tunings can be compared
 * field by field. expected_path rebuilds the path a row should reach from its kind, section and
 * label. The address test compares the two to catch rows aimed at the wrong field, two rows on one
 * field, and fields left without a row.
 */
#include "app/tuning_panel/tuning_controls.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "tuning/fields.hpp"

namespace app::tuning_panel {
namespace {

using tuning::AppTuning;

// Every number of a tuning by its key path ("visuals.running.glow",
// "visuals.subagent_accent.r"), read through the tuning table's own visitor.
template <class R>
void flatten_into(const R& record, const std::string& prefix, std::map<std::string, double>& out) {
  // Nested records recurse with the path plus a dot, each Accent expands into four channel keys,
  // and every other member is cast to double, so the map holds only leaf numbers; a bool member
  // becomes 0.0 or 1.0 through the cast.
  tuning::fields::for_each_field(record,
                                 [&](const tuning::fields::Field& field, const auto& member) {
                                   using T = std::remove_cvref_t<decltype(member)>;
                                   const std::string path = prefix + std::string(field.key);
                                   // if constexpr picks the branch per member type at compile
                                   // time, so each branch only has to compile for the types that
                                   // reach it.
                                   if constexpr (tuning::fields::Record<T>) {
                                     flatten_into(member, path + ".", out);
                                   } else if constexpr (std::is_same_v<T, tuning::Accent>) {
                                     // Channel index i takes the letter at i, so index 2 of
                                     // subagent_accent is stored under
                                     // "visuals.subagent_accent.b".
                                     const char* channels = "rgba";
                                     for (std::size_t i = 0; i < 4; ++i)
                                       out[path + "." + channels[i]] = member[i];
                                   } else {
                                     out[path] = static_cast<double>(member);
                                   }
                                 });
}

// An empty prefix keeps top-level keys free of a leading dot.
std::map<std::string, double> flatten(const AppTuning& tuning) {
  std::map<std::string, double> out;
  flatten_into(tuning, "", out);
  return out;
}

// The key path a row must address, from its kind, section and label.
std::string expected_path(const TuningControlDescriptor& row) {
  // Indexed by target.section, so the order here must match the section numbering the table uses,
  // or StateAccent, StateValue and EventValue rows would be checked against the wrong state or
  // event.
  static const char* states[] = {"running", "needing_user", "waiting"};
  static const char* events[] = {"thinking", "tool_call", "edit_file_call"};
  const auto& t = row.target;
  switch (t.kind) {
    case TuningTargetKind::SubagentAccent:
      // Accent rows end their label in the channel letter, so the last character picks the key: a
      // label ending in r yields "visuals.subagent_accent.r".
      return "visuals.subagent_accent." + row.label.substr(row.label.size() - 1);
    case TuningTargetKind::StateAccent:
      return std::string("visuals.") + states[t.section] + ".accent." +
             row.label.substr(row.label.size() - 1);
    case TuningTargetKind::StateValue:
      return std::string("visuals.") + states[t.section] + "." + row.label;
    case TuningTargetKind::EventValue:
      return std::string("visuals.") + events[t.section] + "." + row.label;
    case TuningTargetKind::GrowthValue:
      return "visuals.growth." + row.label;
    case TuningTargetKind::RenderValue:
      // Two rows share the label fluttering_threshold; only their group tells the leaf field from
      // the flower field.
      if (row.label == "fluttering_threshold") {
        return row.group == "Leaves" ? "render.leaf_flutter_threshold"
                                     : "render.flower_flutter_threshold";
      }
      return "render." + row.label;
    case TuningTargetKind::RenderFlag:
      return "render." + row.label;
    case TuningTargetKind::PlacementValue:
      return "placement." + row.label;
    case TuningTargetKind::InteractionValue:
      return "interaction." + row.label;
    case TuningTargetKind::DebugValue:
      // The debug hour row's label carries a note in brackets, so its field name is given by hand.
      return row.label == "time_of_day_override_hours (-1 = system)"
                 ? "debug.time_of_day_override_hours"
                 : "debug." + row.label;
  }
  // Reached only when kind matches none of the listed cases; the empty path then fails the
  // comparison in the test.
  return "";
}

// Pins the table size, the order and row count of all 19 groups under an empty filter, which
// groups carry a subheading, and that show_ground_line is the single toggle.
TEST(TuningControlTable, HasTheRowsAndGroupsInOrder) {
  const auto& table = controls();
  ASSERT_EQ(table.size(), kTuningControlCount);
  // Two calls giving the same address show controls() hands out one shared table rather than
  // building a new one each time.
  EXPECT_EQ(&table, &controls());  // built once
  const auto groups = visible_tuning_groups("");
  ASSERT_EQ(groups.size(), 19u);
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"Accent (Deprecated)", 16},
      {"Running Status Settings", 13},
      {"Needing User Status Settings", 13},
      {"Waiting Status Settings", 13},
      {"Event: Thinking", 4},
      {"Event: Tool Call", 4},
      {"Event: Edit File", 4},
      {"Tree Rendering", 18},
      {"Leaves", 11},
      {"Watering Response", 5},
      {"Flowers", 4},
      {"Fruits", 5},
      {"Working Wind", 10},
      {"Ambient Wind", 5},
      {"Drag Force", 10},
      {"Hair Dryer", 4},
      {"Watering", 8},
      {"Placement", 7},
      {"Debug", 2},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(groups[i].title, expected[i].first);
    EXPECT_EQ(groups[i].rows.size(), expected[i].second) << expected[i].first;
  }
  // Only the collapsible groups carry a subheading, equal to their title.
  for (const auto& group : groups) {
    const bool accordion = group.title == "Accent (Deprecated)" || group.title == "Placement" ||
                           group.title == "Debug";
    EXPECT_EQ(group.subheading.has_value(), accordion) << group.title;
    if (accordion) {
      EXPECT_EQ(*group.subheading, group.title);
    }
  }
  // Counts toggles across the whole table, so a second toggle row fails the final check even if
  // its label matched.
  std::size_t toggles = 0;
  for (const auto& row : table) {
    // min may equal max but not exceed it, and every row needs help text; the label is streamed so
    // a failure names the row.
    EXPECT_LE(row.min, row.max) << row.label;
    EXPECT_FALSE(row.help.empty()) << row.label;
    if (row.kind == TuningControlKind::Toggle) {
      ++toggles;
      EXPECT_EQ(row.label, "show_ground_line");
    }
  }
  EXPECT_EQ(toggles, 1u);
}

TEST(TuningControlTable, EveryRowAddressesTheFieldItsLabelNames) {
  // Defaults of every field, the baseline each row's single write is diffed against.
  const auto base = flatten(AppTuning{});
  std::set<std::string> addressed;
  for (const auto& row : controls()) {
    AppTuning tuning;
    // A value no field holds by default, so exactly one field changes.
    row.target.set_value(tuning, row.kind == TuningControlKind::Toggle ? 1.0 : 1234.5);
    const auto after = flatten(tuning);
    std::vector<std::string> changed;
    for (const auto& [path, value] : after) {
      // base.at throws for a path missing from the baseline; both maps come from the same record
      // type, so their key sets match.
      if (base.at(path) != value) changed.push_back(path);
    }
    // Exactly one changed path means the row writes one field and nothing else, for example an
    // accent row cannot also touch a second channel.
    ASSERT_EQ(changed.size(), 1u) << row.group << " / " << row.label;
    EXPECT_EQ(changed.front(), expected_path(row)) << row.group << " / " << row.label;
    // insert returns false for a path already taken, which exposes two rows writing the same
    // field.
    EXPECT_TRUE(addressed.insert(changed.front()).second) << "two rows for " << changed.front();
  }
  // The fields left without a row.
  std::set<std::string> without_row;
  // Every path no row wrote has no control; pinning this set makes a new field without a row, or a
  // dropped row, fail here.
  for (const auto& [path, value] : base) {
    if (!addressed.contains(path)) without_row.insert(path);
  }
  const std::set<std::string> expected = {
      "interaction.top_fade_opacity",
      "interaction.top_fade_radius",
      "interaction.trunk_hit_width",
      "popup.active_duration_seconds",
      "popup.anchor_x_factor",
      "popup.anchor_y_factor",
      "popup.blocked_duration_seconds",
      "popup.fade_duration_seconds",
      "popup.height",
      "popup.padding",
      "popup.waiting_duration_seconds",
      "popup.width",
      "render.pot_center_y",
      "render.pot_width",
      "visuals.edit_file_call.bloom_boost",
      "visuals.edit_file_call.blocked_boost",
      "visuals.edit_file_call.fruit_boost",
      "visuals.edit_file_call.fruit_count",
      "visuals.edit_file_call.glow_boost",
      "visuals.growth.waiting_fruit_bonus",
      "visuals.thinking.bloom_boost",
      "visuals.thinking.blocked_boost",
      "visuals.thinking.fruit_boost",
      "visuals.thinking.fruit_count",
      "visuals.thinking.glow_boost",
      "visuals.tool_call.bloom_boost",
      "visuals.tool_call.blocked_boost",
      "visuals.tool_call.fruit_boost",
      "visuals.tool_call.fruit_count",
      "visuals.tool_call.glow_boost",
  };
  EXPECT_EQ(without_row, expected);
}

// Takes the first row of each target kind and checks that set_value and value agree for it,
// including how each kind stores numbers.
TEST(TuningControlTable, RoundTripsOneFieldOfEveryTargetKind) {
  std::map<TuningTargetKind, std::size_t> first_of_kind;
  const auto& table = controls();
  // emplace ignores a kind already present, so each kind maps to its earliest row index.
  for (std::size_t i = 0; i < table.size(); ++i) first_of_kind.emplace(table[i].target.kind, i);
  // Ten kinds must appear, one for each case expected_path handles.
  ASSERT_EQ(first_of_kind.size(), 10u);
  for (const auto& [kind, index] : first_of_kind) {
    const auto& target = table[index].target;
    AppTuning tuning;
    if (kind == TuningTargetKind::RenderFlag) {
      // A flag reads back as 1.0 from 0.5 upward and 0.0 below, the same cut formatted_value uses
      // for On and Off.
      target.set_value(tuning, 0.4999);
      EXPECT_EQ(target.value(tuning), 0.0);
      target.set_value(tuning, 0.5);
      EXPECT_EQ(target.value(tuning), 1.0);
      continue;
    }
    // Outside the row's range, stored as is; floats take the nearest float.
    target.set_value(tuning, 0.1 + table[index].max * 10);
    // Placement fields keep the exact double; every other kind passes through float, so the
    // expected value is rounded the same way before the exact comparison.
    const double expected =
        kind == TuningTargetKind::PlacementValue
            ? 0.1 + table[index].max * 10
            : static_cast<double>(static_cast<float>(0.1 + table[index].max * 10));
    EXPECT_EQ(target.value(tuning), expected) << table[index].label;
  }
}

// Each case lists the groups left and their row counts, in order. WOOD and wood agree, so matching
// ignores case; Tool Call keeps all four rows of one event group; groups with no matching row
// vanish, and zzz leaves none.
TEST(TuningControlTable, FiltersRows) {
  struct Case {
    const char* filter;
    std::vector<std::pair<std::string, std::size_t>> groups;
  };
  const std::vector<Case> cases = {
      {"WOOD", {{"Accent (Deprecated)", 16}}},
      {"wood", {{"Accent (Deprecated)", 16}}},
      {"Tool Call", {{"Event: Tool Call", 4}}},
      {"fluttering", {{"Leaves", 1}, {"Flowers", 1}}},
      {"glow",
       {{"Running Status Settings", 1},
        {"Needing User Status Settings", 1},
        {"Waiting Status Settings", 1}}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    const auto groups = visible_tuning_groups(c.filter);
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& group : groups) got.emplace_back(std::string(group.title), group.rows.size());
    EXPECT_EQ(got, c.groups) << c.filter;
  }
  // A filter of only spaces behaves as the empty filter and shows all 19 groups.
  EXPECT_EQ(visible_tuning_groups("   ").size(), 19u);
}

// Rows with a max up to 3.5 show three decimals, wider ranges such as leaf_count_bonus and the
// debug hour show one, and the toggle shows On from 0.5 up.
TEST(TuningControlTable, FormatsValues) {
  const auto& table = controls();
  const auto row = [&](std::string_view label) -> const TuningControlDescriptor& {
    for (const auto& r : table) {
      if (r.label == label) return r;
    }
    throw std::runtime_error("no row");
  };
  EXPECT_EQ(row("glow").formatted_value(0.65f), "0.650");
  EXPECT_EQ(row("leaf_count_bonus").formatted_value(100), "100.0");
  EXPECT_EQ(row("time_of_day_override_hours (-1 = system)").formatted_value(-1), "-1.0");
  // Rounded to three decimals, 0.0085 as a float is shown as 0.009.
  EXPECT_EQ(row("stem_thickness").formatted_value(0.0085f), "0.009");
  EXPECT_EQ(row("show_ground_line").formatted_value(0.5), "On");
  EXPECT_EQ(row("show_ground_line").formatted_value(0.4999), "Off");
  // max 3.5 is the last range shown with three digits, max_tree_height (3) among them.
  EXPECT_EQ(row("max_tree_height").formatted_value(1.75f), "1.750");
}

// The sign of value minus default picks the colour: above gives the green tuple, below the red
// one, and within 0.0005 either way the normal control text colour.
TEST(TuningControlTable, ColoursValuesAgainstTheirDefault) {
  // Exactly 0.0005 away still counts as the default; 0.0006 does not.
  EXPECT_TRUE(tuning_value_color(0.0005, 0.0).is_control_text);
  EXPECT_TRUE(tuning_value_color(-0.0005, 0.0).is_control_text);
  EXPECT_EQ(tuning_value_color(0.0006, 0.0), (TuningValueColor{false, 0.16, 0.62, 0.25, 1.0}));
  EXPECT_EQ(tuning_value_color(-0.0006, 0.0), (TuningValueColor{false, 0.78, 0.22, 0.18, 1.0}));
}

// Every row is set to 0.25, then index 155, the last row and the time-of-day override, is reset to
// -1 while its neighbour preview_cycle_seconds keeps 0.25.
TEST(TuningControlTable, ResetsOneRowToItsDefault) {
  AppTuning tuning;
  const auto& table = controls();
  for (std::size_t i = 0; i < table.size(); ++i) table[i].target.set_value(tuning, 0.25);
  ASSERT_TRUE(reset_tuning_control_to_default(tuning, 155));
  EXPECT_EQ(tuning.debug.time_of_day_override_hours, -1.0f);
  EXPECT_EQ(tuning.debug.preview_cycle_seconds, 0.25f);
  AppTuning before = tuning;
  // The table holds 156 rows, so 156 is out of range: the call returns false and leaves the tuning
  // equal to its copy.
  EXPECT_FALSE(reset_tuning_control_to_default(tuning, 156));
  EXPECT_EQ(tuning, before);
}

}  // namespace
}  // namespace app::tuning_panel
