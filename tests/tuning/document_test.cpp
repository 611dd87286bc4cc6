/*
 * Tests reading and writing the tuning document: `read_tuning_document` turns text into an
 * `AppTuning` or an error whose `chain()` explains it, `write_tuning_document` turns an
 * `AppTuning` back into text, and `format_float` gives each number's text. Table-driven cases in
 * `ReadCase` and `FaultCase` hold a document plus either a check on the result or a substring the
 * error must contain. Most checks compare with `bit_difference` against a default `AppTuning`, so
 * -0 and NaN count too. The round-trip tests fill every numeric field through `set_every_number`,
 * write, read back and require identical bits.
 */
#include "tuning/document.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tuning/bits.hpp"
#include "tuning/tuning.hpp"

namespace {

using tuning::AppTuning;
using tuning::read_tuning_document;
using tuning_test::bit_difference;

// Compares floats by bit pattern, so that -0.0 differs from 0.0 and the exact rounding of a
// constant is pinned, which `==` on floats cannot show.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// A failed read records a test failure with the whole error chain, then returns a default
// `AppTuning` so the caller's checks still run instead of the test stopping.
AppTuning read_ok(const std::string& text) {
  auto result = read_tuning_document(text);
  EXPECT_TRUE(result.ok()) << result.error().chain();
  return result.ok() ? *result : AppTuning{};
}

// A state section's own defaults (growth exponents 2, glow 0, zero accent) and an all-zero event
// section differ from the tuned values that a default `AppTuning` carries in its built-in
// sections, shown here by sampling a few fields.
TEST(TuningDefaults, OwnDefaultsDifferFromBuiltInSectionsOnlyForStatesAndEvents) {
  const tuning::StateVisualTuning state;
  EXPECT_EQ(state.flower_count_growth_exponent, 2.0f);
  EXPECT_EQ(state.fruit_count_growth_exponent, 2.0f);
  EXPECT_EQ(state.glow, 0.0f);
  EXPECT_EQ(state.accent, (tuning::Accent{0, 0, 0, 0}));
  EXPECT_EQ(tuning::EventVisualTuning{}, (tuning::EventVisualTuning{}));
  EXPECT_EQ(tuning::EventVisualTuning{}.leaf_count, 0.0f);

  const AppTuning builtin;
  EXPECT_EQ(bits(builtin.visuals.running.glow), bits(0.65f));
  EXPECT_EQ(builtin.visuals.running.flower_count_bonus, 25.0f);
  EXPECT_EQ(builtin.visuals.waiting.fruit_count_max, 16.0f);
  EXPECT_EQ(builtin.visuals.thinking.leaf_count, 1.0f);
  EXPECT_EQ(builtin.visuals.edit_file_call.bloom_boost, 0.32f);
  // The exact bits are pinned, so any change in how this constant is computed or rounded fails
  // here even if the value is almost equal.
  EXPECT_EQ(bits(builtin.render.leaf_tilt_cap_degrees), 0x4270A46Cu);
  // The value the renderer was tuned with: 1.05 rad in single precision.
  EXPECT_EQ(bits(builtin.render.leaf_tilt_cap_degrees),
            bits(1.05f * static_cast<float>(180.0 / M_PI)));
  EXPECT_FALSE(builtin.render.show_ground_line);
  // Popup fields compared with double literals are doubles, unlike the float fields elsewhere.
  EXPECT_EQ(builtin.popup.anchor_x_factor, 0.62);
  EXPECT_EQ(builtin.debug.time_of_day_override_hours, -1.0f);
}

// One document and what reading it must give.
struct ReadCase {
  // Used by the name generator as the test name suffix, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  // Runs the assertions for this case on whatever the reader returned.
  std::function<void(const AppTuning&)> check;
};

class ReadTuningDocument : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTuningDocument, Reads) {
  // If reading fails, `read_ok` has already failed the test and the check sees defaults, so its
  // own failures add little.
  const AppTuning tuning = read_ok(GetParam().text);
  GetParam().check(tuning);
}

// Reference for the built-in values: a default-built `AppTuning` that every "nothing else changed"
// check compares with.
const AppTuning kBuiltIn{};

// An empty result means every bit matches; otherwise the failure message shows the first differing
// key, such as `visuals.running.glow`.
void expect_builtin(const AppTuning& tuning) { EXPECT_EQ(bit_difference(tuning, kBuiltIn), ""); }

// Both the empty document and the commented template must give the built-in tuning, which shows
// that the template's commented entries set nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTuningDocument,
    testing::Values(
        ReadCase{"empty", "", expect_builtin},
        ReadCase{"template", std::string(tuning::commented_template()), expect_builtin},
        ReadCase{"state_table_with_one_key_takes_own_defaults", "[visuals.running]\nglow = 0.7\n",
                 [](const AppTuning& t) {
                   // Naming a state table in the document resets that whole section: unlisted keys
                   // take `StateVisualTuning`'s own defaults, not the built-in running values.
                   tuning::StateVisualTuning expected;
                   expected.glow = 0.7f;
                   EXPECT_EQ(bit_difference(t.visuals.running, expected), "");
                   // Puts the built-in running section back, so the comparison proves that no
                   // other section was touched.
                   AppTuning rest = t;
                   rest.visuals.running = kBuiltIn.visuals.running;
                   expect_builtin(rest);
                 }},
        ReadCase{"empty_event_table_is_all_zero", "[visuals.thinking]\n",
                 [](const AppTuning& t) {
                   // An event table with no keys gives a zero section, while event sections not
                   // named keep their built-in values.
                   EXPECT_EQ(bit_difference(t.visuals.thinking, tuning::EventVisualTuning{}), "");
                   EXPECT_EQ(t.visuals.tool_call, kBuiltIn.visuals.tool_call);
                 }},
        ReadCase{"event_table_with_one_key", "[visuals.thinking]\nleaf_count = 2\n",
                 [](const AppTuning& t) {
                   EXPECT_EQ(t.visuals.thinking.leaf_count, 2.0f);
                   EXPECT_EQ(t.visuals.thinking.bloom_boost, 0.0f);
                   EXPECT_EQ(t.visuals.thinking.sway_boost, 0.0f);
                 }},
        ReadCase{"visuals_with_only_accent_keeps_builtin_sections",
                 "[visuals]\nsubagent_accent = [0.1, 0.2, 0.3, 0.4, 9]\n",
                 [](const AppTuning& t) {
                   // Only the first four elements are read, so the trailing 9 is dropped.
                   EXPECT_EQ(t.visuals.subagent_accent, (tuning::Accent{0.1f, 0.2f, 0.3f, 0.4f}));
                   AppTuning rest = t;
                   // The built-in accent is all zeros (the writer test shows it as four 0.0s), so
                   // clearing it leaves the built-in tuning. The state sections also stay
                   // built-in, unlike when a state table is named.
                   rest.visuals.subagent_accent = {};
                   expect_builtin(rest);
                 }},
        ReadCase{"accent_fifth_element_is_not_read",
                 "[visuals]\nsubagent_accent = [1, 2, 3, 4, \"x\"]\n",
                 [](const AppTuning& t) {
                   // The fifth element isn't even type-checked: a string there would fail if read,
                   // as `string_in_accent` shows.
                   EXPECT_EQ(t.visuals.subagent_accent, (tuning::Accent{1, 2, 3, 4}));
                 }},
        ReadCase{"popup_table", "[popup]\nwidth = 300\n",
                 [](const AppTuning& t) {
                   // Unlisted popup keys keep `PopupTuning`'s defaults.
                   tuning::PopupTuning expected;
                   expected.width = 300.0;
                   EXPECT_EQ(t.popup, expected);
                 }},
        ReadCase{"popup_inline_table", "popup = { width = 300 }\n",
                 [](const AppTuning& t) { EXPECT_EQ(t.popup.width, 300.0); }},
        ReadCase{"popup_dotted_keys", "popup.width = 300\n",
                 [](const AppTuning& t) {
                   EXPECT_EQ(t.popup.width, 300.0);
                   // Height keeps its default of 86 when only width is given by a dotted key.
                   EXPECT_EQ(t.popup.height, 86.0);
                 }},
        ReadCase{"popup_array_fills_in_order", "popup = [300, 90]\n",
                 [](const AppTuning& t) {
                   // An array fills the section's fields in declaration order: element 0 is width,
                   // element 1 is height.
                   tuning::PopupTuning expected;
                   expected.width = 300.0;
                   expected.height = 90.0;
                   EXPECT_EQ(t.popup, expected);
                 }},
        ReadCase{"popup_array_extra_elements_ignored",
                 "popup = [1, 2, 3, 4, 5, 6, 7, 8, 9, \"tenth\"]\n",
                 [](const AppTuning& t) {
                   // The fifth element lands in `anchor_y_factor` and the ninth in
                   // `fade_duration_seconds`. The tenth is a string yet doesn't fail, so nothing
                   // past the ninth is read here.
                   EXPECT_EQ(t.popup.anchor_y_factor, 5.0);
                   EXPECT_EQ(t.popup.fade_duration_seconds, 9.0f);
                 }},
        ReadCase{"popup_empty_array", "popup = []\n",
                 [](const AppTuning& t) { EXPECT_EQ(t.popup, tuning::PopupTuning{}); }},
        ReadCase{"popup_date_time_gives_defaults", "popup = 1979-05-27T07:32:00Z\n",
                 [](const AppTuning& t) { EXPECT_EQ(t.popup, tuning::PopupTuning{}); }},
        ReadCase{"render_array_with_flag_29th",
                 [] {
                   // Builds `render = [1, 2, …, 28, true, 30, …, 50, ]`, trailing comma included,
                   // so the 29th field (index 28), the flag, gets `true` and each numeric field
                   // gets its 1-based position.
                   std::string values;
                   for (int i = 1; i <= 50; ++i)
                     values += i == 29 ? "true, " : std::to_string(i) + ", ";
                   return "render = [" + values + "]\n";
                 }(),
                 [](const AppTuning& t) {
                   EXPECT_TRUE(t.render.show_ground_line);
                   // The flag's neighbours match the write order `canopy_scale_y`,
                   // `show_ground_line`, `branch_curve` checked in the writer test.
                   EXPECT_EQ(t.render.canopy_scale_y, 28.0f);
                   EXPECT_EQ(t.render.branch_curve, 30.0f);
                   EXPECT_EQ(t.render.working_wind_noise_frequency, 50.0f);
                 }},
        ReadCase{"integers_become_floats",
                 "[visuals.running]\nglow = 1\n[placement]\nleft_margin = 18\n",
                 [](const AppTuning& t) {
                   // Integer literals are accepted for both float and double fields.
                   EXPECT_EQ(bits(t.visuals.running.glow), bits(1.0f));
                   EXPECT_EQ(t.placement.left_margin, 18.0);
                 }},
        ReadCase{"integer_rounds_once_to_f32",
                 // 2^24 + 1 rounds to even in one step; going through a double first is the same
                 // here, but 2^53 + 2^29 + 1 is not: via double it would tie and round down.
                 "[visuals.running]\nglow = 16777217\nsway = 9007199791611905\n",
                 [](const AppTuning& t) {
                   // 16777217 lies halfway between 16777216 and 16777218, and the tie goes to the
                   // even value, 16777216.
                   EXPECT_EQ(t.visuals.running.glow, 16777216.0f);
                   EXPECT_EQ(bits(t.visuals.running.sway),
                             bits(static_cast<float>(std::int64_t{9007199791611905})));
                   // Shows the two conversion paths really differ for this input, so the case can
                   // tell a one-step conversion from a detour through double.
                   EXPECT_NE(bits(t.visuals.running.sway),
                             bits(static_cast<float>(
                                 static_cast<double>(std::int64_t{9007199791611905}))));
                 }},
        ReadCase{"f32_narrowing_is_nearest",
                 "[visuals.running]\nglow = 0.1\n[popup]\nwidth = 0.1\n",
                 [](const AppTuning& t) {
                   // 0.1 narrowed to the nearest float has exactly the bits of the literal `0.1f`,
                   // while the double field keeps the double 0.1.
                   EXPECT_EQ(bits(t.visuals.running.glow), bits(0.1f));
                   EXPECT_EQ(t.popup.width, 0.1);
                 }},
        ReadCase{"inf_and_nan_pass_through",
                 "[visuals.running]\nglow = nan\nsway = inf\npulse = -inf\nwilt = -nan\n"
                 "[visuals.waiting]\nglow = 1e300\nsway = -0.0\n",
                 [](const AppTuning& t) {
                   EXPECT_TRUE(std::isnan(t.visuals.running.glow));
                   // A bare `nan` reads with a clear sign bit, while `-nan` below keeps its sign.
                   EXPECT_FALSE(std::signbit(t.visuals.running.glow));
                   EXPECT_EQ(t.visuals.running.sway, std::numeric_limits<float>::infinity());
                   EXPECT_EQ(t.visuals.running.pulse, -std::numeric_limits<float>::infinity());
                   EXPECT_TRUE(std::isnan(t.visuals.running.wilt));
                   EXPECT_TRUE(std::signbit(t.visuals.running.wilt));
                   // No range applies: too large for f32 is infinity.
                   EXPECT_EQ(t.visuals.waiting.glow, std::numeric_limits<float>::infinity());
                   // Bits are compared because `-0.0 == 0.0` would hide a lost sign.
                   EXPECT_EQ(bits(t.visuals.waiting.sway), bits(-0.0f));
                 }},
        ReadCase{"unknown_keys_and_tables_are_skipped",
                 "glow = 0.7\n[visuals.running]\nGlow = 5\ngloww = [1, {a = 2}]\n"
                 "[extra]\nanything = 1979-05-27\n[[extra_list]]\nx = 1\n"
                 "[popup]\nwidth = 300\nsurprise = \"yes\"\n",
                 [](const AppTuning& t) {
                   // Glow is 0, the state default, not the built-in 0.65: the table was named, but
                   // neither the root `glow` nor the differently cased `Glow` reached the field.
                   // Unknown keys, tables, arrays of tables and dates are all skipped without
                   // error.
                   EXPECT_EQ(t.visuals.running.glow, 0.0f);
                   EXPECT_EQ(t.popup.width, 300.0);
                 }},
        ReadCase{"uncommented_key_without_header_is_in_root", "# [visuals.running]\nglow = 0.7\n",
                 expect_builtin},
        ReadCase{"flag_true", "[render]\nshow_ground_line = true\npot_width = 0.2\n",
                 [](const AppTuning& t) {
                   tuning::RenderTuning expected;
                   expected.show_ground_line = true;
                   expected.pot_width = 0.2f;
                   EXPECT_EQ(t.render, expected);
                 }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A document the reader must refuse, and text its message must hold.
struct FaultCase {
  // Same naming rule as `ReadCase::name`.
  const char* name;
  std::string text;
  // A substring that must appear somewhere in the error chain, not the whole message.
  std::string message_holds;
};

class RefuseTuningDocument : public testing::TestWithParam<FaultCase> {};

// Any error text that holds the substring passes, so messages can grow without breaking these
// cases.
TEST_P(RefuseTuningDocument, FailsNamingTheKey) {
  auto result = read_tuning_document(GetParam().text);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().chain().find(GetParam().message_holds), std::string::npos)
      << result.error().chain();
}

// Messages name the key in backticks, give array positions as zero-based `[i]`, name the struct
// when a whole section has the wrong type, and give the line for syntax errors and for a key or
// table defined a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefuseTuningDocument,
    testing::Values(
        FaultCase{"string_for_number", "[visuals.running]\nglow = \"bright\"\n",
                  "`visuals.running.glow` at line 2"},
        FaultCase{"bool_for_number", "[popup]\nwidth = true\n", "`popup.width`"},
        FaultCase{"table_for_number", "[popup]\nwidth = { x = 1 }\n", "`popup.width`"},
        FaultCase{"array_for_number", "[debug]\npreview_cycle_seconds = [1]\n",
                  "`debug.preview_cycle_seconds`"},
        FaultCase{"date_for_number", "[debug]\npreview_cycle_seconds = 1979-05-27\n",
                  "`debug.preview_cycle_seconds`"},
        FaultCase{"integer_for_flag", "[render]\nshow_ground_line = 1\n",
                  "`render.show_ground_line`"},
        FaultCase{"short_accent", "[visuals.running]\naccent = [1, 2, 3]\n",
                  "`visuals.running.accent`"},
        FaultCase{"table_for_accent", "[visuals.running.accent]\nr = 1\n",
                  "`visuals.running.accent`"},
        FaultCase{"string_in_accent", "[visuals]\nsubagent_accent = [1, \"g\", 3, 4]\n",
                  "`visuals.subagent_accent[1]`"},
        FaultCase{"string_for_section", "popup = \"big\"\n", "struct PopupTuning"},
        FaultCase{"number_for_section", "visuals = 3\n", "struct VisualTuning"},
        FaultCase{"array_of_tables_for_section", "[[popup]]\nwidth = 1\n", "`popup[0]`"},
        FaultCase{"string_in_array_section", "popup = [300, \"tall\"]\n", "`popup[1]`"},
        FaultCase{"number_for_flag_in_array",
                  "render = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "
                  "15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29]\n",
                  "`render[28]`"},
        FaultCase{"key_defined_twice", "[popup]\nwidth = 1\nwidth = 2\n", "line 3"},
        FaultCase{"table_defined_twice", "[popup]\nwidth = 1\n[popup]\nheight = 2\n", "line 3"},
        FaultCase{"malformed", "[visuals.running\nglow = 1\n", "line 1"},
        FaultCase{"missing_value", "[popup]\nwidth =\n", "line 2"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A default tuning must yield every table header, each one at or after the one before it.
TEST(WriteTuningDocument, WritesTablesInOrderWithShortestSinglePrecisionValues) {
  const std::string text = tuning::write_tuning_document(AppTuning{});
  const char* headers[] = {"[visuals]\n",
                           "[visuals.running]\n",
                           "[visuals.needing_user]\n",
                           "[visuals.waiting]\n",
                           "[visuals.thinking]\n",
                           "[visuals.tool_call]\n",
                           "[visuals.edit_file_call]\n",
                           "[visuals.growth]\n",
                           "[render]\n",
                           "[popup]\n",
                           "[placement]\n",
                           "[interaction]\n",
                           "[debug]\n"};
  std::size_t last = 0;
  for (const char* header : headers) {
    // Each header ends in a newline, so `[visuals]\n` cannot match inside `[visuals.running]`.
    const std::size_t at = text.find(header);
    ASSERT_NE(at, std::string::npos) << header;
    EXPECT_GE(at, last) << header;
    last = at;
  }
  const std::size_t running = text.find("[visuals.running]\n");
  // The first `glow = ` after the running header must read `0.65`, the shortest text for that
  // float, not its widened double digits.
  EXPECT_EQ(text.find("glow = 0.65\n", running), text.find("glow = ", running));
  EXPECT_NE(text.find("\nleaf_tilt_cap_degrees = 60.16057\n"), std::string::npos);
  EXPECT_NE(text.find("\npot_center_y = -0.76\n"), std::string::npos);
  EXPECT_NE(text.find("\nambient_wind_lee_bias = 0.55\n"), std::string::npos);
  // A whole-number double is still written with `.0`.
  EXPECT_NE(text.find("\nwidth = 240.0\n"), std::string::npos);
  EXPECT_NE(text.find("\nanchor_x_factor = 0.62\n"), std::string::npos);
  EXPECT_NE(text.find("\nflower_count_growth_exponent = 2.0\n"), std::string::npos);
  // Fields are written in declaration order, and the flag is written as `false`.
  EXPECT_NE(text.find("\ncanopy_scale_y = 0.42\nshow_ground_line = false\n"
                      "branch_curve = 0.7\n"),
            std::string::npos);
  // The accent is written as a multi-line array, four spaces of indent and a comma after every
  // element.
  EXPECT_NE(
      text.find("[visuals]\nsubagent_accent = [\n    0.0,\n    0.0,\n    0.0,\n    0.0,\n]\n"),
      std::string::npos);
  // Unlike `commented_template`, the written document holds no comments at all.
  EXPECT_EQ(text.find('#'), std::string::npos);
  // The visuals table holds only its accent; its sections are tables of their own.
  EXPECT_EQ(text.find("running ="), std::string::npos);
}

// For doubles: the shortest digits that read back, plain decimal with `.0` on whole numbers, `nan`
// without a sign, signed `inf`, and exponent form only once plain form gets too long (1e21 is
// still plain).
TEST(FormatFloat, ShortestPlainDecimals) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {0.62, "0.62"},
      {static_cast<double>(0.65f), "0.6499999761581421"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      // Too long for the reader in plain form.
      {1e300, "1e+300"},
      {-5e-324, "-5e-324"},
  };
  // `0.65f` passed as a double is printed with full double digits, which is why float fields need
  // the float case below.
  for (const Case& c : cases) EXPECT_EQ(tuning::format_float(c.value), c.text) << c.text;
}

// A 32-bit value is written as the shortest text that reads back to it, not
// as its widened double ("pulse = 0.8500000238418579").
TEST(FormatFloat, SinglePrecisionShortestText) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.85f, "0.85"},
      {0.65f, "0.65"},
      {-0.76f, "-0.76"},
      {2.0f, "2.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {1e-7f, "0.0000001"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.0"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  // Finite values must read back to the same float through a double and a narrowing. Non-finite
  // ones are skipped because NaN never compares equal to itself.
  for (const Case& c : cases) {
    EXPECT_EQ(tuning::format_float(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      // Read as the reader does: a double, narrowed to the field's width.
      EXPECT_EQ(static_cast<float>(std::stod(c.text)), c.value) << c.text;
    }
  }
  // Shows the writer formats float fields as floats too, not only that `format_float` does.
  AppTuning tuning;
  tuning.visuals.running.pulse = 0.85f;
  const std::string text = tuning::write_tuning_document(tuning);
  EXPECT_NE(text.find("\npulse = 0.85\n"), std::string::npos);
  EXPECT_EQ(text.find("0.8500000238418579"), std::string::npos);
}

// Gives every field of a tuning a value from `next`, in the order `for_each_field` visits them.
// `next(true)` feeds floats and each accent channel, narrowed to float, and `next(false)` feeds
// doubles. Every flag becomes `true`, and any other member is treated as a nested record and
// filled recursively.
template <class Visit>
void set_every_number(AppTuning& tuning, Visit&& next) {
  // A lambda cannot name itself, so it takes itself as `self` in order to recurse into nested
  // records.
  auto fill = [&](auto&& self, auto& record) -> void {
    tuning::fields::for_each_field(record, [&](std::string_view, auto& member) {
      using T = std::decay_t<decltype(member)>;
      if constexpr (std::is_same_v<T, float>) {
        member = static_cast<float>(next(true));
      } else if constexpr (std::is_same_v<T, double>) {
        member = next(false);
      } else if constexpr (std::is_same_v<T, bool>) {
        member = true;
      } else if constexpr (std::is_same_v<T, tuning::Accent>) {
        for (float& channel : member) channel = static_cast<float>(next(true));
      } else {
        self(self, member);
      }
    });
  };
  fill(fill, tuning);
}

TEST(WriteTuningDocument, SaveThenReadGivesBackEveryBit) {
  // Every f32 and f64 kind of value: extremes, subnormals, negative zero, and
  // random bit patterns.
  const float f32_specials[] = {0.0f,
                                -0.0f,
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(),
                                0.65f,
                                -0.76f,
                                1e-30f,
                                16777217.0f,
                                std::numeric_limits<float>::infinity()};
  const double f64_specials[] = {0.0,
                                 -0.0,
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 0.1,
                                 1e22,
                                 1e-100,
                                 9007199254740993.0,
                                 -std::numeric_limits<double>::infinity()};
  // A fixed seed makes every run draw the same patterns, so a failing round can be repeated.
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    std::size_t index = 0;
    AppTuning tuning;
    set_every_number(tuning, [&](bool single) -> double {
      ++index;
      // Round 0 walks the special values by field position. Because `index` is raised first, the
      // first field takes element 1 of each table.
      if (round == 0) {
        return single ? static_cast<double>(f32_specials[index % std::size(f32_specials)])
                      : f64_specials[index % std::size(f64_specials)];
      }
      // Random bit patterns are redrawn until finite, so random rounds hold no NaN, whose sign the
      // writer drops. Infinities are still covered by the special values in round 0.
      for (;;) {
        if (single) {
          // Only the low 32 bits of the 64-bit draw are kept.
          const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
          if (std::isfinite(value)) return static_cast<double>(value);
        } else {
          const double value = std::bit_cast<double>(random());
          if (std::isfinite(value)) return value;
        }
      }
    });
    const std::string text = tuning::write_tuning_document(tuning);
    auto back = read_tuning_document(text);
    ASSERT_TRUE(back.ok()) << back.error().chain();
    // On a mismatch the message gives the first differing key and the round, enough to rebuild the
    // input from the seed.
    ASSERT_EQ(bit_difference(*back, tuning), "") << "round " << round;
  }
}

// The writer drops a NaN's sign, so a negative NaN cannot come back bit for bit and only NaN-ness
// is checked after the read.
TEST(WriteTuningDocument, NanIsWrittenWithoutSignAndReadsBackAsNan) {
  AppTuning tuning;
  tuning.visuals.running.glow = -std::numeric_limits<float>::quiet_NaN();
  tuning.popup.width = std::numeric_limits<double>::quiet_NaN();
  const std::string text = tuning::write_tuning_document(tuning);
  EXPECT_NE(text.find("\nglow = nan\n"), std::string::npos);
  auto back = read_tuning_document(text);
  ASSERT_TRUE(back.ok()) << back.error().chain();
  EXPECT_TRUE(std::isnan(back->visuals.running.glow));
  EXPECT_TRUE(std::isnan(back->popup.width));
}

}  // namespace
