// The commented template, rebuilt here line by line from its rules, must be
// the shipped text byte for byte.

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tuning/document.hpp"
#include "tuning/fields.hpp"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;  // key, value text

// The shortest decimal of the value as declared, ".0" on whole values.
template <class T>
std::string declared(T value) {
  char buffer[64];
  // Without a format argument, to_chars gives the shortest text that reads back to the same value
  // of T, so 0.65f prints as "0.65" and not as its double expansion.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  // Whole values gain ".0"; for example, 2.0f prints as "2" and becomes "2.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

template <class R>
Lines lines_of(const R& record) {
  Lines lines;
  // Lists the record's direct fields in declaration order. Accents always print as zeros, and any
  // other member type, such as a nested record, adds no line.
  tuning::fields::for_each_field(record, [&](std::string_view key, const auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<T, tuning::Accent>) {
      lines.emplace_back(key, "[0.0, 0.0, 0.0, 0.0]");
    } else if constexpr (std::is_same_v<T, bool>) {
      lines.emplace_back(key, member ? "true" : "false");
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      lines.emplace_back(key, declared(member));
    }
  });
  return lines;
}

void move_after(Lines& lines, const std::string& key, const std::string& after) {
  // Both keys must be present. For example, [accent, glow, wilt] with key "wilt" and after
  // "accent" becomes [accent, wilt, glow].
  auto is = [](const std::string& k) { return [k](const auto& line) { return line.first == k; }; };
  auto from = std::find_if(lines.begin(), lines.end(), is(key));
  auto moved = *from;
  lines.erase(from);
  // The insert position is looked up after the erase, because the erase invalidates iterators past
  // the removed entry.
  lines.insert(std::find_if(lines.begin(), lines.end(), is(after)) + 1, moved);
}

std::string expected_template() {
  const tuning::AppTuning builtin;
  // Blocks follow the shipped order, and each holds the built-in values except where the template
  // departs from declaration order or from the defaults.
  std::vector<std::pair<std::string, Lines>> blocks;
  blocks.emplace_back("visuals", lines_of(builtin.visuals));
  for (auto [name, state] : {std::pair{"running", builtin.visuals.running},
                             std::pair{"needing_user", builtin.visuals.needing_user},
                             std::pair{"waiting", builtin.visuals.waiting}}) {
    Lines lines = lines_of(state);
    // The three state tables share one type, and in the template wilt comes right after accent.
    move_after(lines, "wilt", "accent");
    blocks.emplace_back(std::string("visuals.") + name, lines);
  }
  blocks.emplace_back("visuals.thinking", lines_of(builtin.visuals.thinking));
  blocks.emplace_back("visuals.tool_call", lines_of(builtin.visuals.tool_call));
  blocks.emplace_back("visuals.edit_file_call", lines_of(builtin.visuals.edit_file_call));
  blocks.emplace_back("visuals.growth", lines_of(builtin.visuals.growth));
  Lines render = lines_of(builtin.render);
  move_after(render, "fruit_tilt_cap_degrees", "branch_release_spring_damping");
  // For these render keys, the template shows suggested values instead of the built-in defaults.
  const std::map<std::string, std::string> suggested = {{"leaf_spring_angle_stiffness", "108.0"},
                                                        {"leaf_spring_angle_damping", "18.0"},
                                                        {"leaf_tilt_cap_degrees", "60.2"},
                                                        {"branch_release_spring_stiffness", "32.0"},
                                                        {"branch_release_spring_damping", "9.0"},
                                                        {"pot_width", "0.18"},
                                                        {"stem_thickness", "0.017"},
                                                        {"fruit_radius", "0.045"}};
  for (auto& [key, value] : render) {
    if (auto it = suggested.find(key); it != suggested.end()) value = it->second;
  }
  blocks.emplace_back("render", render);
  blocks.emplace_back("popup", lines_of(builtin.popup));
  blocks.emplace_back("placement", lines_of(builtin.placement));
  blocks.emplace_back("interaction", lines_of(builtin.interaction));
  blocks.emplace_back("debug", lines_of(builtin.debug));

  std::string text =
      "# lumivale live tuning template\n"
      "#\n"
      "# Uncomment any value you want to override while the app is running.\n"
      "# Leaving every value commented keeps the built-in defaults active.\n"
      "# Save this file while the app is open to hot-reload changed values.\n";
  // Each block is a blank line, a commented header, then one commented "key = value" line per
  // field.
  for (const auto& [table, lines] : blocks) {
    text += "\n# [" + table + "]\n";
    for (const auto& [key, value] : lines) text += "# " + key + " = " + value + "\n";
  }
  return text;
}

TEST(CommentedTemplate, IsTheFixedTextByteForByte) {
  const std::string text(tuning::commented_template());
  EXPECT_EQ(text, expected_template());
  // The fixed count and the sample lines below do not depend on expected_template, so a change
  // made to both the template and expected_template at once still fails here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 205);
  EXPECT_EQ(text.back(), '\n');
  // No line ends with a space.
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "\n# [visuals.running]\n# accent = [0.0, 0.0, 0.0, 0.0]\n# wilt = 0.0\n# glow = 0.65\n"),
      std::string::npos);
  EXPECT_NE(text.find("\n# pot_center_y = -0.76\n"), std::string::npos);
  EXPECT_NE(text.find("\n# time_of_day_override_hours = -1.0\n"), std::string::npos);
}

TEST(CommentedTemplate, UncommentingAHeaderAndOneKeyGivesThatKeyOverOwnDefaults) {
  std::string text(tuning::commented_template());
  auto uncomment = [&](const std::string& line) {
    // Takes the first line that reads exactly "# <line>" and deletes its "# " to make it active.
    // Matching the first occurrence is what makes "sway = 1.0" hit the running table.
    const std::size_t at = text.find("\n# " + line + "\n");
    ASSERT_NE(at, std::string::npos) << line;
    text.erase(at + 1, 2);
  };
  uncomment("[visuals.running]");
  uncomment("sway = 1.0");  // the first sway line is the running table's
  // With only one header and one key active, every other line is still a comment.
  auto tuning = tuning::read_tuning_document(text);
  ASSERT_TRUE(tuning.ok()) << tuning.error().chain();
  EXPECT_EQ(tuning->visuals.running.sway, 1.0f);
  // The keys still commented take the table's own default, not the template's.
  EXPECT_EQ(tuning->visuals.running.glow, 0.0f);
  EXPECT_EQ(tuning->visuals.running.flower_count_growth_exponent, 2.0f);
  // The other state tables stay entirely at their defaults.
  EXPECT_EQ(tuning->visuals.needing_user, tuning::AppTuning{}.visuals.needing_user);
}

}  // namespace
