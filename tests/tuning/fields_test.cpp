// The tuning table's rows: template lines, ranges and the values
// `sanitize_tuning` keeps in them.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tuning/fields.hpp"

namespace {

using tuning::fields::Field;
using tuning::fields::for_each_field;
using tuning::fields::Range;
using tuning::fields::range_of;

// Within every block of the template the lines are 0, 1, ... once each, so no
// key is lost or doubled by a mistyped line number.
template <class R>
void expect_template_lines_are_a_permutation(const R& record, const std::string& path) {
  // Only leaf fields add their template line here; each nested record recurses with a vector of
  // its own, so every block is checked separately.
  std::vector<int> lines;
  for_each_field(record, [&](const Field& field, const auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (tuning::fields::Record<T>) {
      // A nested record forms its own block, named by its dotted path, such as ".visuals.running".
      expect_template_lines_are_a_permutation(member, path + "." + std::string(field.key));
    } else {
      lines.push_back(field.template_line);
    }
  });
  // After sorting, a permutation of 0..n-1 has value i at index i. A duplicate such as {0,1,1}
  // fails at index 2, and a gap such as {0,2} fails at index 1.
  std::sort(lines.begin(), lines.end());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], static_cast<int>(i)) << path;
  }
}

TEST(TuningTable, TemplateLinesNumberEachBlockOnce) {
  expect_template_lines_are_a_permutation(tuning::AppTuning{}, "");
}

TEST(TuningTable, RangesClampAndSendNaNToTheLowerBound) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    Range range;
    float in;
    float out;
  };
  // Out-of-range values move to the nearer bound, infinity is kept where no upper bound exists,
  // -infinity clamps like any low value, and NaN goes to the lower bound.
  const Case cases[] = {
      {tuning::fields::at_least(0.0), -1.0f, 0.0f},
      {tuning::fields::at_least(0.0), 2.5f, 2.5f},
      {tuning::fields::at_least(0.0), kInf, kInf},
      {tuning::fields::at_least(0.0), kNaN, 0.0f},
      {tuning::fields::between(0.0, 180.0), 400.0f, 180.0f},
      {tuning::fields::between(0.0, 180.0), -kInf, 0.0f},
      {tuning::fields::between(0.0, 180.0), 30.0f, 30.0f},
      {tuning::fields::kAnyValue, -7.0f, -7.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(c.range.clamp(c.in), c.out) << c.in;
  // Under kAnyValue, NaN passes through unchanged. It is checked with isnan because NaN never
  // compares equal.
  EXPECT_TRUE(std::isnan(tuning::fields::kAnyValue.clamp(kNaN)));
}

TEST(TuningTable, SanitizeKeepsOnlyTheMarkedValuesInRange) {
  // These asserts pin the table: the hold time is marked for sanitizing, while the tilt cap has a
  // 180 bound but no mark.
  static_assert(range_of<&tuning::InteractionTuning::watering_hold_seconds>.sanitized);
  static_assert(range_of<&tuning::RenderTuning::leaf_tilt_cap_degrees>.max == 180.0);
  static_assert(!range_of<&tuning::RenderTuning::leaf_tilt_cap_degrees>.sanitized);
  tuning::AppTuning tuning;
  // 1e9 lies far above the hold time's range and is pulled down to 60. The unmarked tilt cap keeps
  // its 400.
  tuning.interaction.watering_hold_seconds = 1e9f;
  tuning.render.leaf_tilt_cap_degrees = 400.0f;  // clamped where the renderer uses it
  tuning::sanitize_tuning(tuning);
  EXPECT_EQ(tuning.interaction.watering_hold_seconds, 60.0f);
  EXPECT_EQ(tuning.render.leaf_tilt_cap_degrees, 400.0f);
  // The built-in defaults already lie inside every marked range, so sanitizing a copy changes
  // nothing.
  const tuning::AppTuning builtin;
  tuning::AppTuning unchanged = builtin;
  tuning::sanitize_tuning(unchanged);
  EXPECT_EQ(unchanged, builtin);
}

}  // namespace
