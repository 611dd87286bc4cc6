/*
 * Builds, once, the table of rows the tuning panel shows: each row pairs a label, help text,
 * slider range and group with a target that reads and writes one float, double or bool inside an
 * AppTuning through a generated accessor. TableBuilder stamps each row with the current group and
 * numbers it among the rows of the same target kind and section, so the order of calls in
 * build_controls fixes those numbers. The finished table is a function-local static;
 * visible_tuning_groups filters and groups it by row index, and the reset and color helpers
 * compare values against a default-constructed AppTuning.
 */
#include "app/tuning_panel/tuning_controls.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"

namespace app::tuning_panel {

using tuning::AppTuning;
using tuning::DebugTuning;
using tuning::EventVisualTuning;
using tuning::GrowthVisualTuning;
using tuning::InteractionTuning;
using tuning::PlacementTuning;
using tuning::RenderTuning;
using tuning::StateVisualTuning;
using tuning::VisualTuning;

namespace {

// The field reached from the tuning through a chain of members.
template <auto... Path>
float* float_at(AppTuning& tuning) {
  // A left fold over pointer-to-member access: for Path = visuals, State, &S::glow it evaluates
  // ((tuning.*visuals).*State).*glow. Each instantiation is therefore its own accessor function,
  // and a row stores that function's address. The last member of the path must have the returned
  // type.
  return &(tuning.*....*Path);
}
// The same fold for double and bool fields.
template <auto... Path>
double* double_at(AppTuning& tuning) {
  return &(tuning.*....*Path);
}
template <auto... Path>
bool* flag_at(AppTuning& tuning) {
  return &(tuning.*....*Path);
}
template <std::size_t Channel, auto... Path>
float* channel_at(AppTuning& tuning) {
  // Indexes the array-like member the path ends at, so channel_at<2, visuals, subagent> yields the
  // address of the subagent accent's third element.
  return &(tuning.*....*Path)[Channel];
}

// Collects descriptor rows in call order. It stamps each row it adds with the group and subheading
// from the latest group call and with a counter kept per kind and per section.
class TableBuilder {
 public:
  TableBuilder() { rows_.reserve(kTuningControlCount); }

  // Sets the group for every following row until the next call. Leaving out the subheading clears
  // it, so a group without one never inherits the previous group's subheading.
  void group(std::string_view title, std::optional<std::string_view> subheading = std::nullopt) {
    group_ = title;
    subheading_ = subheading;
  }

  // One row of a kind; its field index is its place among the rows of that
  // kind and section.
  void row(std::string label, std::string_view help, double min, double max, TuningTargetKind kind,
           std::uint8_t section, decltype(TuningControlTarget::member) member,
           TuningControlKind control = TuningControlKind::Slider) {
    // The counter for this kind and section, read and then advanced by the post-increment below.
    // The four running accent rows (StateAccent, section 0) get fields 0 to 3, and the
    // needing_user ones, in section 1, start again at 0.
    std::uint8_t& next = next_field_[static_cast<std::size_t>(kind)][section];
    rows_.push_back(TuningControlDescriptor{
        .label = std::move(label),
        .group = group_,
        .help = help,
        .subheading = subheading_,
        .min = min,
        .max = max,
        .kind = control,
        .target =
            TuningControlTarget{
                .kind = kind, .field = next++, .section = section, .member = member},
    });
  }

  // Moves the rows out; build_controls calls it once, as its last step.
  std::vector<TuningControlDescriptor> finish() { return std::move(rows_); }

 private:
  std::vector<TuningControlDescriptor> rows_;
  std::string_view group_;
  std::optional<std::string_view> subheading_;
  // Ten target kinds by three sections, zero-initialized. A kind's underlying value must stay
  // below 10 and a section below 3 to index it.
  std::array<std::array<std::uint8_t, 3>, 10> next_field_{};
};

// The help shared by all four channel rows of the subagent accent.
constexpr std::string_view kSubagentAccentHelp =
    "Deprecated accent color channel mixed lightly into subagent wood and blossoms.";
constexpr std::string_view kStateAccentHelp =
    "Deprecated accent color channel mixed lightly into state-specific wood and blossom shading.";

// Adds the r, g, b and a rows of one state's accent without opening a group. The rows land in
// whatever group is current, which is the deprecated accent group opened in build_controls.
template <auto State>
void add_state_accent(TableBuilder& table, std::string_view key, std::uint8_t section) {
  constexpr auto accent = &StateVisualTuning::accent;
  constexpr auto visuals = &AppTuning::visuals;
  // Builds labels such as needing_user.b from the key and the channel letter.
  const auto label = [&](char channel) { return fmt::format("{}.{}", key, channel); };
  // Each channel row's target walks visuals, then the state's member, then accent, and indexes the
  // channel: 0 for r through 3 for a.
  table.row(label('r'), kStateAccentHelp, 0, 1, TuningTargetKind::StateAccent, section,
            &channel_at<0, visuals, State, accent>);
  table.row(label('g'), kStateAccentHelp, 0, 1, TuningTargetKind::StateAccent, section,
            &channel_at<1, visuals, State, accent>);
  table.row(label('b'), kStateAccentHelp, 0, 1, TuningTargetKind::StateAccent, section,
            &channel_at<2, visuals, State, accent>);
  table.row(label('a'), kStateAccentHelp, 0, 1, TuningTargetKind::StateAccent, section,
            &channel_at<3, visuals, State, accent>);
}

// Opens a group for one run state and adds its thirteen StateValue rows in the given section. They
// are numbered 0 to 12 in the order below, from glow to fruit_count_growth_exponent.
template <auto State>
void add_state_values(TableBuilder& table, std::string_view title, std::uint8_t section) {
  constexpr auto visuals = &AppTuning::visuals;
  constexpr auto kind = TuningTargetKind::StateValue;
  using S = StateVisualTuning;
  // The single-argument group call clears any subheading left by an earlier group, such as the
  // deprecated accent one.
  table.group(title);
  table.row("glow", "Adds a bright waiting or active highlight to the organism.", 0, 1, kind,
            section, &float_at<visuals, State, &S::glow>);
  table.row("sway", "Scales the built-in organic sway used for this run state.", 0, 1, kind,
            section, &float_at<visuals, State, &S::sway>);
  table.row("pulse", "Adds rhythmic motion energy, especially visible in flowers and working wind.",
            0, 1, kind, section, &float_at<visuals, State, &S::pulse>);
  table.row("wilt", "Adds droop and tiredness to branches and attached objects.", 0, 1, kind,
            section, &float_at<visuals, State, &S::wilt>);
  table.row("leaf_count_bonus",
            "Adds baseline leaf objects for this run state before event counts are applied, then "
            "scales them by the current tree level.",
            0, 100, kind, section, &float_at<visuals, State, &S::leaf_count_bonus>);
  table.row("flower_count_bonus",
            "Adds baseline flower objects for this run state before event counts are applied, "
            "then scales them by the current tree level.",
            0, 100, kind, section, &float_at<visuals, State, &S::flower_count_bonus>);
  table.row("fruit_count_bonus",
            "Adds baseline fruit objects for this run state before event counts are applied, then "
            "scales them by the current tree level. Ignored when fruit_count_max > 0.",
            0, 100, kind, section, &float_at<visuals, State, &S::fruit_count_bonus>);
  table.row("flower_count_min",
            "Lower bound of flower count at the minimum tree levels (used when flower_count_max > "
            "0).",
            0, 32, kind, section, &float_at<visuals, State, &S::flower_count_min>);
  table.row("flower_count_max",
            "Upper bound of flower count at the maximum tree levels. Set above 0 to enable the "
            "curve-based flower count (overrides flower_count_bonus).",
            0, 32, kind, section, &float_at<visuals, State, &S::flower_count_max>);
  table.row("flower_count_growth_exponent",
            "Exponent for the curve mapping tree levels to flower count. Defaults to 2.0 for a "
            "quadratic ramp.",
            0.5, 4, kind, section, &float_at<visuals, State, &S::flower_count_growth_exponent>);
  table.row("fruit_count_min",
            "Lower bound of fruit count at the minimum tree levels (used when fruit_count_max > "
            "0).",
            0, 32, kind, section, &float_at<visuals, State, &S::fruit_count_min>);
  table.row("fruit_count_max",
            "Upper bound of fruit count at the maximum tree levels. Set above 0 to enable the "
            "curve-based fruit count.",
            0, 32, kind, section, &float_at<visuals, State, &S::fruit_count_max>);
  table.row("fruit_count_growth_exponent",
            "Exponent for the curve mapping tree levels to fruit count. Defaults to 2.0 for a "
            "quadratic ramp.",
            0.5, 4, kind, section, &float_at<visuals, State, &S::fruit_count_growth_exponent>);
}

// Opens a group for one event kind and adds its four EventValue rows in that event's section,
// fields 0 to 3 from leaf_count to pulse_boost.
template <auto Event>
void add_event_values(TableBuilder& table, std::string_view title, std::uint8_t section) {
  constexpr auto visuals = &AppTuning::visuals;
  constexpr auto kind = TuningTargetKind::EventValue;
  using E = EventVisualTuning;
  table.group(title);
  table.row("leaf_count", "How many leaves a single event occurrence contributes.", 0, 6, kind,
            section, &float_at<visuals, Event, &E::leaf_count>);
  table.row("flower_count", "How many flowers a single event occurrence contributes.", 0, 6, kind,
            section, &float_at<visuals, Event, &E::flower_count>);
  table.row("sway_boost",
            "Temporary sway energy added when a new visible event of this kind arrives.", 0, 1,
            kind, section, &float_at<visuals, Event, &E::sway_boost>);
  table.row("pulse_boost",
            "Temporary pulse energy added when a new visible event of this kind arrives.", 0, 1,
            kind, section, &float_at<visuals, Event, &E::pulse_boost>);
}

// Adds the tree rendering group, which mixes three target kinds: one RenderFlag toggle, five
// GrowthValue rows numbered 0 to 4, and twelve RenderValue rows numbered 0 to 11.
void add_tree_rendering(TableBuilder& table) {
  constexpr auto render = &AppTuning::render;
  constexpr auto growth = &VisualTuning::growth;
  constexpr auto visuals = &AppTuning::visuals;
  using R = RenderTuning;
  using G = GrowthVisualTuning;
  constexpr auto value = TuningTargetKind::RenderValue;
  constexpr auto grows = TuningTargetKind::GrowthValue;
  table.group("Tree Rendering");
  // A Toggle control: its value is 1 or 0, and formatted_value shows it as On or Off.
  table.row("show_ground_line", "Shows or hides the minimalist ground line drawn under the tree.",
            0, 1, TuningTargetKind::RenderFlag, 0, &flag_at<render, &R::show_ground_line>,
            TuningControlKind::Toggle);
  table.row("min_tree_levels", "Branch levels of a tree with no activity yet.", 1, 6, grows, 0,
            &float_at<visuals, growth, &G::min_tree_levels>);
  table.row("max_tree_levels", "Branch levels a tree reaches at its largest.", 1, 8, grows, 0,
            &float_at<visuals, growth, &G::max_tree_levels>);
  table.row("min_growth", "Growth of a tree with no tokens yet.", 0, 1, grows, 0,
            &float_at<visuals, growth, &G::min_growth>);
  table.row("max_growth", "Growth a tree reaches at its largest.", 0, 1, grows, 0,
            &float_at<visuals, growth, &G::max_growth>);
  table.row("levels_per_sqrt_tool_call",
            "Branch levels added for each square root of the agent's tool uses.", 0.05, 2.5, grows,
            0, &float_at<visuals, growth, &G::levels_per_sqrt_tool_call>);
  table.row("canopy_sway_frequency_primary", "Frequency of the canopy's main sway.", 0.1, 6, value,
            0, &float_at<render, &R::canopy_sway_frequency_primary>);
  table.row("canopy_sway_frequency_secondary",
            "Frequency of the canopy's second, faster sway layered on the main one.", 0.1, 8, value,
            0, &float_at<render, &R::canopy_sway_frequency_secondary>);
  table.row("canopy_sway_amplitude", "How far the canopy sways from side to side.", 0, 0.6, value,
            0, &float_at<render, &R::canopy_sway_amplitude>);
  table.row("max_tree_height", "Height of a fully grown tree.", 0.4, 3, value, 0,
            &float_at<render, &R::max_tree_height>);
  table.row("trunk_to_branch_ratio", "Share of the tree's height taken by the trunk.", 0.1, 0.9,
            value, 0, &float_at<render, &R::trunk_to_branch_ratio>);
  table.row("canopy_scale_x", "Horizontal spread of the canopy.", 0.1, 1.5, value, 0,
            &float_at<render, &R::canopy_scale_x>);
  table.row("canopy_scale_y", "Vertical spread of the canopy.", 0.1, 1.5, value, 0,
            &float_at<render, &R::canopy_scale_y>);
  table.row("branch_curve", "How strongly branches bend along their length.", 0, 1, value, 0,
            &float_at<render, &R::branch_curve>);
  table.row("branch_pointiness", "How sharply branches taper toward their tips.", 0, 1, value, 0,
            &float_at<render, &R::branch_pointiness>);
  table.row("stem_thickness", "Base thickness of the trunk and branches.", 0.001, 0.05, value, 0,
            &float_at<render, &R::stem_thickness>);
  table.row("branch_release_spring_stiffness",
            "Stiffness of the spring that swings a branch back after it is let go.", 0, 120, value,
            0, &float_at<render, &R::branch_release_spring_stiffness>);
  table.row("branch_release_spring_damping",
            "Damping of the spring that swings a branch back after it is let go.", 0, 40, value, 0,
            &float_at<render, &R::branch_release_spring_damping>);
}

// Adds the leaves, watering response, flowers, fruits and working wind groups. All are RenderValue
// rows in section 0, so their field numbers carry on from add_tree_rendering, starting at 12 with
// leaf_sway_frequency. Calling these two functions in the other order would renumber every one of
// them.
void add_leaves_to_fruits(TableBuilder& table) {
  constexpr auto render = &AppTuning::render;
  using R = RenderTuning;
  constexpr auto value = TuningTargetKind::RenderValue;
  table.group("Leaves");
  table.row("leaf_sway_frequency", "Frequency of the leaves' own sway.", 0.1, 10, value, 0,
            &float_at<render, &R::leaf_sway_frequency>);
  table.row("leaf_sway_amplitude", "How far leaves sway on their stems.", 0, 0.4, value, 0,
            &float_at<render, &R::leaf_sway_amplitude>);
  table.row("leaf_width_base", "Base rendered width of leaves.", 0.01, 0.3, value, 0,
            &float_at<render, &R::leaf_width_base>);
  table.row("leaf_length_base", "Base rendered length of leaves.", 0.01, 0.5, value, 0,
            &float_at<render, &R::leaf_length_base>);
  // The label fluttering_threshold appears again under Flowers, bound to flower_flutter_threshold.
  // The two rows differ only in group, member, help and field number, and that is how the filter
  // text tells them apart.
  table.row("fluttering_threshold",
            "Minimum wind magnitude before leaves start bending and fluttering.", 0, 0.5, value, 0,
            &float_at<render, &R::leaf_flutter_threshold>);
  table.row("leaf_spring_position_stiffness",
            "Stiffness of the spring that pulls a pushed leaf back into place.", 0, 160, value, 0,
            &float_at<render, &R::leaf_spring_position_stiffness>);
  table.row("leaf_spring_position_damping",
            "Damping of the spring that pulls a pushed leaf back into place.", 0, 40, value, 0,
            &float_at<render, &R::leaf_spring_position_damping>);
  table.row("leaf_spring_angle_stiffness",
            "Stiffness of the spring that turns a tilted leaf back to its rest angle.", 0, 160,
            value, 0, &float_at<render, &R::leaf_spring_angle_stiffness>);
  table.row("leaf_spring_angle_damping",
            "Damping of the spring that turns a tilted leaf back to its rest angle.", 0, 40, value,
            0, &float_at<render, &R::leaf_spring_angle_damping>);
  table.row("leaf_spring_displacement_scale",
            "How far wind and touch can push a leaf away from its rest position.", 0, 0.12, value,
            0, &float_at<render, &R::leaf_spring_displacement_scale>);
  table.row("leaf_tilt_cap_degrees", "Largest angle a leaf may tilt away from its rest angle.", 0,
            180, value, 0, &float_at<render, &R::leaf_tilt_cap_degrees>);

  table.group("Watering Response");
  table.row("water_leaf_influence_radius_multiplier",
            "How far around a falling drop leaves feel it, in drop radii.", 0.5, 16, value, 0,
            &float_at<render, &R::water_leaf_influence_radius_multiplier>);
  table.row("water_leaf_min_reach_multiplier",
            "Smallest reach of a drop's push on leaves, in drop radii.", 0.5, 8, value, 0,
            &float_at<render, &R::water_leaf_min_reach_multiplier>);
  table.row("water_leaf_capture_blend_seconds",
            "How long a leaf takes to blend into a drop's push.", 0, 2, value, 0,
            &float_at<render, &R::water_leaf_capture_blend_seconds>);
  table.row("water_leaf_accumulation_scale",
            "How strongly the pushes of many drops add up on one leaf.", 0, 1.5, value, 0,
            &float_at<render, &R::water_leaf_accumulation_scale>);
  table.row("water_leaf_force_cap", "Largest push that watering can give a single leaf.", 0, 2,
            value, 0, &float_at<render, &R::water_leaf_force_cap>);

  table.group("Flowers");
  table.row("flower_scale_base", "Base rendered size of flowers.", 0.01, 0.3, value, 0,
            &float_at<render, &R::flower_scale_base>);
  table.row("blossom_wave_frequency", "Frequency of the gentle wave that runs through blossoms.", 0,
            10, value, 0, &float_at<render, &R::blossom_wave_frequency>);
  table.row("blossom_wave_amplitude", "How far blossoms move with their wave.", 0, 0.4, value, 0,
            &float_at<render, &R::blossom_wave_amplitude>);
  table.row("fluttering_threshold",
            "Minimum wind magnitude before flowers start bending and fluttering.", 0, 0.5, value, 0,
            &float_at<render, &R::flower_flutter_threshold>);

  table.group("Fruits");
  table.row("fruit_radius", "Rendered radius of fruit bodies.", 0.01, 0.2, value, 0,
            &float_at<render, &R::fruit_radius>);
  table.row("fruit_curve",
            "How rounded fruit bodies are. Lower values flatten the fruit silhouette while 1.0 "
            "preserves the current circular look.",
            0, 1, value, 0, &float_at<render, &R::fruit_curve>);
  table.row("fruit_stem_length", "Length of the stem a fruit hangs from.", 0, 0.5, value, 0,
            &float_at<render, &R::fruit_stem_length>);
  table.row("fruit_stem_width", "Width of the stem a fruit hangs from.", 0, 0.2, value, 0,
            &float_at<render, &R::fruit_stem_width>);
  table.row("fruit_tilt_cap_degrees", "Largest angle a fruit may swing away from hanging straight.",
            0, 90, value, 0, &float_at<render, &R::fruit_tilt_cap_degrees>);

  table.group("Working Wind");
  table.row("working_wind_opacity", "Opacity of the wind strokes drawn around a working tree.", 0,
            1, value, 0, &float_at<render, &R::working_wind_opacity>);
  table.row("working_wind_outline_width", "Width of the outline of the working-wind strokes.", 0,
            0.2, value, 0, &float_at<render, &R::working_wind_outline_width>);
  table.row("working_wind_fill_width", "Width of the filled body of the working-wind strokes.", 0,
            0.2, value, 0, &float_at<render, &R::working_wind_fill_width>);
  table.row("working_wind_speed", "How fast the working-wind strokes travel.", 0, 4, value, 0,
            &float_at<render, &R::working_wind_speed>);
  table.row("working_wind_spawn_rate_base", "How often new working-wind strokes appear.", 0, 2,
            value, 0, &float_at<render, &R::working_wind_spawn_rate_base>);
  table.row("working_wind_spawn_rate_thinking",
            "Extra working-wind strokes per second while the agent is thinking.", 0, 2, value, 0,
            &float_at<render, &R::working_wind_spawn_rate_thinking>);
  table.row("working_wind_waves_per_group", "How many waves each group of wind strokes carries.", 1,
            5, value, 0, &float_at<render, &R::working_wind_waves_per_group>);
  table.row("working_wind_drift_amplitude", "How far the wind strokes drift up and down.", 0, 0.2,
            value, 0, &float_at<render, &R::working_wind_drift_amplitude>);
  table.row("working_wind_noise_magnitude", "Strength of the noise that roughens the wind strokes.",
            0, 0.5, value, 0, &float_at<render, &R::working_wind_noise_magnitude>);
  table.row("working_wind_noise_frequency",
            "Frequency of the noise that roughens the wind strokes.", 0, 1, value, 0,
            &float_at<render, &R::working_wind_noise_frequency>);
}

// Adds the ambient wind, drag force, hair dryer and watering groups as InteractionValue rows in
// section 0, numbered from 0 in call order.
void add_interaction(TableBuilder& table) {
  constexpr auto interaction = &AppTuning::interaction;
  using I = InteractionTuning;
  constexpr auto value = TuningTargetKind::InteractionValue;
  table.group("Ambient Wind");
  table.row("ambient_wind_direction_degrees", "Direction the ambient wind blows from.", -180, 180,
            value, 0, &float_at<interaction, &I::ambient_wind_direction_degrees>);
  table.row("ambient_wind_magnitude", "Strength of the ambient wind over every tree.", 0, 1.4,
            value, 0, &float_at<interaction, &I::ambient_wind_magnitude>);
  table.row("ambient_wind_lee_bias",
            "How much the lee side of a canopy is sheltered from the wind.", 0, 1, value, 0,
            &float_at<interaction, &I::ambient_wind_lee_bias>);
  table.row("ambient_wind_noise_magnitude", "Strength of the gusts in the ambient wind.", 0, 0.5,
            value, 0, &float_at<interaction, &I::ambient_wind_noise_magnitude>);
  table.row("ambient_wind_noise_frequency", "How often the ambient wind's gusts change.", 0, 1,
            value, 0, &float_at<interaction, &I::ambient_wind_noise_frequency>);

  table.group("Drag Force");
  table.row("drag_force_scale", "How strongly dragging a tree bends it.", 0, 0.08, value, 0,
            &float_at<interaction, &I::drag_force_scale>);
  table.row("drag_force_decay", "How quickly the bend of a drag fades once it stops.", 0.2, 14,
            value, 0, &float_at<interaction, &I::drag_force_decay>);
  table.row("canopy_brush_rotation_strength",
            "How strongly the pointer brushing through the canopy turns the leaves.", 0.1, 10,
            value, 0, &float_at<interaction, &I::canopy_brush_rotation_strength>);
  table.row("canopy_brush_inner_radius", "Radius around the pointer where the brush acts fully.", 4,
            120, value, 0, &float_at<interaction, &I::canopy_brush_inner_radius>);
  table.row("canopy_brush_outer_radius", "Radius around the pointer beyond which the brush stops.",
            12, 220, value, 0, &float_at<interaction, &I::canopy_brush_outer_radius>);
  table.row("canopy_brush_release_margin",
            "Extra distance the pointer may move before the brush lets go of the canopy.", 0, 60,
            value, 0, &float_at<interaction, &I::canopy_brush_release_margin>);
  table.row("canopy_brush_entry_cone_half_angle_degrees",
            "Half angle of the cone in which a pointer entering the canopy starts brushing.", 0, 90,
            value, 0, &float_at<interaction, &I::canopy_brush_entry_cone_half_angle_degrees>);
  table.row("canopy_brush_capture_blend_seconds",
            "How long the canopy takes to blend into the brush's pull.", 0, 2, value, 0,
            &float_at<interaction, &I::canopy_brush_capture_blend_seconds>);
  table.row("blocked_impulse_strength",
            "Strength of the shake a tree gets when its agent becomes blocked.", 0, 3, value, 0,
            &float_at<interaction, &I::blocked_impulse_strength>);
  table.row("blocked_impulse_decay", "How quickly the blocked shake fades.", 0.2, 14, value, 0,
            &float_at<interaction, &I::blocked_impulse_decay>);

  table.group("Hair Dryer");
  table.row("hair_dryer_force_magnitude", "Strength of the hair dryer's blow.", 0, 1.4, value, 0,
            &float_at<interaction, &I::hair_dryer_force_magnitude>);
  table.row("hair_dryer_min_distance", "Distance within which the hair dryer blows at full force.",
            4, 120, value, 0, &float_at<interaction, &I::hair_dryer_min_distance>);
  table.row("hair_dryer_max_distance",
            "Distance beyond which the hair dryer no longer affects the tree.", 24, 520, value, 0,
            &float_at<interaction, &I::hair_dryer_max_distance>);
  table.row("hair_dryer_cone_angle_degrees", "Opening angle of the hair dryer's cone of air.", 5,
            160, value, 0, &float_at<interaction, &I::hair_dryer_cone_angle_degrees>);

  table.group("Watering");
  table.row("watering_hold_seconds",
            "How long a double-click hold needs to continue before watering engages.", 0.05, 2,
            value, 0, &float_at<interaction, &I::watering_hold_seconds>);
  table.row("watering_cursor_tilt_degrees", "Resting tilt of the watering-can cursor.", -60, 20,
            value, 0, &float_at<interaction, &I::watering_cursor_tilt_degrees>);
  table.row("watering_cursor_tilt_swing_degrees",
            "How far the watering-can cursor tips further while pouring.", 0, 35, value, 0,
            &float_at<interaction, &I::watering_cursor_tilt_swing_degrees>);
  table.row("watering_particle_emission_rate", "Drops the watering can pours per second.", 0, 260,
            value, 0, &float_at<interaction, &I::watering_particle_emission_rate>);
  table.row("watering_particle_speed", "Speed at which drops leave the watering can.", 40, 640,
            value, 0, &float_at<interaction, &I::watering_particle_speed>);
  table.row("watering_particle_gravity", "How strongly falling drops accelerate downward.", 0, 1600,
            value, 0, &float_at<interaction, &I::watering_particle_gravity>);
  table.row("watering_particle_air_drag", "How strongly the air slows falling drops.", 0, 12, value,
            0, &float_at<interaction, &I::watering_particle_air_drag>);
  table.row("watering_particle_radius", "Drawn radius of a water drop.", 0.4, 8, value, 0,
            &float_at<interaction, &I::watering_particle_radius>);
}

// Placement fields are doubles, so these rows use double_at and hold a DoubleField target. The
// debug rows that follow are float fields of the DebugValue kind.
void add_placement_and_debug(TableBuilder& table) {
  constexpr auto placement = &AppTuning::placement;
  using P = PlacementTuning;
  constexpr auto value = TuningTargetKind::PlacementValue;
  // Unlike the groups above, Placement and Debug carry a subheading equal to their title.
  table.group("Placement", "Placement");
  table.row("left_margin", "Space kept free between the screen's left edge and the first tree.", 0,
            240, value, 0, &double_at<placement, &P::left_margin>);
  table.row("right_margin", "Space kept free between the last tree and the screen's right edge.", 0,
            240, value, 0, &double_at<placement, &P::right_margin>);
  table.row("bottom_margin", "Space kept free below the trees' base line.", 0, 240, value, 0,
            &double_at<placement, &P::bottom_margin>);
  table.row("row_spacing_factor",
            "Spacing between neighbouring trees, as a share of a tree's width.", 0.1, 1.2, value, 0,
            &double_at<placement, &P::row_spacing_factor>);
  table.row("zig_zag_inward_offset", "How far every other tree steps back from the base line.", 0,
            240, value, 0, &double_at<placement, &P::zig_zag_inward_offset>);
  table.row("debug_preview_horizontal_anchor",
            "Where across the screen the debug preview trees stand, from left to right.", 0, 1,
            value, 0, &double_at<placement, &P::debug_preview_horizontal_anchor>);
  table.row("debug_preview_bottom_margin",
            "Space between the screen's bottom edge and the first row of debug preview trees.", 0,
            240, value, 0, &double_at<placement, &P::debug_preview_bottom_margin>);

  constexpr auto debug = &AppTuning::debug;
  table.group("Debug", "Debug");
  table.row("preview_cycle_seconds", "How long the debug preview stays in each auto-cycled state.",
            0.25, 12, TuningTargetKind::DebugValue, 0,
            &float_at<debug, &DebugTuning::preview_cycle_seconds>);
  // The range reaches -1, so formatted_value shows one decimal here, for example -1.0 for the
  // system clock.
  table.row("time_of_day_override_hours (-1 = system)",
            "Overrides lighting time of day. Use -1 to follow the system clock.", -1, 24,
            TuningTargetKind::DebugValue, 0,
            &float_at<debug, &DebugTuning::time_of_day_override_hours>);
}

// Matches the lowered filter as a substring of the group, label and help, joined by single spaces
// and lowered. A filter may therefore span a boundary: "fruits fruit_radius" matches the fruit
// radius row.
bool contains_filter(const TuningControlDescriptor& row, std::string_view lowered_filter) {
  const std::string text =
      base::text::to_ascii_lower(fmt::format("{} {} {}", row.group, row.label, row.help));
  return text.find(lowered_filter) != std::string::npos;
}

}  // namespace

// Reads the field through whichever accessor the variant holds. A float widens to double, and a
// flag reads as 1.0 or 0.0.
double TuningControlTarget::value(const AppTuning& tuning) const {
  // The bound accessors only hand out the field's address; nothing is written.
  AppTuning& readable = const_cast<AppTuning&>(tuning);
  if (const auto* field = std::get_if<FloatField>(&member)) return *(*field)(readable);
  if (const auto* field = std::get_if<DoubleField>(&member)) return *(*field)(readable);
  return *std::get<FlagField>(member)(readable) ? 1.0 : 0.0;
}

void TuningControlTarget::set_value(AppTuning& tuning, double value) const {
  if (const auto* field = std::get_if<FloatField>(&member)) {
    *(*field)(tuning) = static_cast<float>(value);
  } else if (const auto* field = std::get_if<DoubleField>(&member)) {
    *(*field)(tuning) = value;
  } else {
    *std::get<FlagField>(member)(tuning) = value >= 0.5;
  }
}

// Toggles print On or Off at the same 0.5 cut as set_value. A row whose whole range lies within
// [0, 3.5] shows three decimals, so stem_thickness at 0.02 prints 0.020. Any other row shows one
// decimal: watering_particle_gravity at 980 prints 980.0, and ambient_wind_direction_degrees,
// whose min is -180, prints 45.0 for 45.
std::string TuningControlDescriptor::formatted_value(double value) const {
  if (kind == TuningControlKind::Toggle) return value >= 0.5 ? "On" : "Off";
  if (min >= 0.0 && max <= 3.5) return fmt::format("{:.3f}", value);
  return fmt::format("{:.1f}", value);
}

// Fills the table in the order shown: deprecated accents, state values, event values, rendering,
// leaves to fruits, interaction, then placement and debug. Each row's field number counts the
// earlier rows of the same kind and section, so moving a call changes the numbers the targets
// carry.
std::vector<TuningControlDescriptor> build_controls() {
  TableBuilder table;
  constexpr auto visuals = &AppTuning::visuals;
  // The group and subheading opened here cover the subagent rows and all three add_state_accent
  // calls, which open no group of their own.
  table.group("Accent (Deprecated)", "Accent (Deprecated)");
  constexpr auto subagent = &VisualTuning::subagent_accent;
  constexpr auto accent = TuningTargetKind::SubagentAccent;
  table.row("subagent.r", kSubagentAccentHelp, 0, 1, accent, 0, &channel_at<0, visuals, subagent>);
  table.row("subagent.g", kSubagentAccentHelp, 0, 1, accent, 0, &channel_at<1, visuals, subagent>);
  table.row("subagent.b", kSubagentAccentHelp, 0, 1, accent, 0, &channel_at<2, visuals, subagent>);
  table.row("subagent.a", kSubagentAccentHelp, 0, 1, accent, 0, &channel_at<3, visuals, subagent>);
  // Sections 0, 1 and 2 stand for running, needing_user and waiting here and in the state value
  // calls below. The event calls reuse 0 to 2 for thinking, tool call and edit file.
  add_state_accent<&VisualTuning::running>(table, "running", 0);
  add_state_accent<&VisualTuning::needing_user>(table, "needing_user", 1);
  add_state_accent<&VisualTuning::waiting>(table, "waiting", 2);

  add_state_values<&VisualTuning::running>(table, "Running Status Settings", 0);
  add_state_values<&VisualTuning::needing_user>(table, "Needing User Status Settings", 1);
  add_state_values<&VisualTuning::waiting>(table, "Waiting Status Settings", 2);
  add_event_values<&VisualTuning::thinking>(table, "Event: Thinking", 0);
  add_event_values<&VisualTuning::tool_call>(table, "Event: Tool Call", 1);
  add_event_values<&VisualTuning::edit_file_call>(table, "Event: Edit File", 2);
  add_tree_rendering(table);
  add_leaves_to_fruits(table);
  add_interaction(table);
  add_placement_and_debug(table);
  return table.finish();
}

// Built on the first call by a function-local static, whose initialization C++ runs once even when
// several first calls race. The rows then live for the rest of the program, which is why groups
// can hold pointers to them.
const std::vector<TuningControlDescriptor>& controls() {
  static const std::vector<TuningControlDescriptor> table = build_controls();
  return table;
}

// Walks the table in order and keeps the rows whose text contains the trimmed, lowered filter; an
// empty or all-whitespace filter keeps every row. A new group opens whenever the title or
// subheading differs from the last kept row's.
std::vector<TuningGroup> visible_tuning_groups(std::string_view filter) {
  const std::string_view trimmed = base::text::trim(filter);
  const std::string lowered = base::text::to_ascii_lower(trimmed);
  std::vector<TuningGroup> groups;
  const auto& table = controls();
  for (std::size_t index = 0; index < table.size(); ++index) {
    const TuningControlDescriptor& row = table[index];
    if (!lowered.empty() && !contains_filter(row, lowered)) continue;
    // Only consecutive kept rows share a group. With the filter "threshold", the Leaves and
    // Flowers fluttering rows fall into two groups of one row each.
    if (groups.empty() || groups.back().title != row.group ||
        groups.back().subheading != row.subheading) {
      groups.push_back(TuningGroup{.title = row.group, .subheading = row.subheading, .rows = {}});
    }
    // Stores the row's index into controls() beside its address; reset_tuning_control_to_default
    // takes that index.
    groups.back().rows.emplace_back(index, &row);
  }
  return groups;
}

// Chooses one fixed color when the value is above its default and another when it is below. Within
// kChangedThreshold of the default, it returns the default-constructed color.
TuningValueColor tuning_value_color(double value, double default_value) {
  const double difference = std::abs(value - default_value);
  // Written as a negated comparison, so a NaN difference also yields the plain color.
  if (!(difference > kChangedThreshold)) return TuningValueColor{};
  if (value > default_value) {
    return TuningValueColor{
        .is_control_text = false, .red = 0.16, .green = 0.62, .blue = 0.25, .alpha = 1.0};
  }
  return TuningValueColor{
      .is_control_text = false, .red = 0.78, .green = 0.22, .blue = 0.18, .alpha = 1.0};
}

// Sets one row's field back to the value that row reads from a value-initialized AppTuning and
// leaves every other field untouched. An index past the table's end changes nothing and returns
// false.
bool reset_tuning_control_to_default(AppTuning& tuning, std::size_t row_index) {
  const auto& table = controls();
  if (row_index >= table.size()) return false;
  const TuningControlTarget& target = table[row_index].target;
  target.set_value(tuning, target.value(AppTuning{}));
  return true;
}

}  // namespace app::tuning_panel
