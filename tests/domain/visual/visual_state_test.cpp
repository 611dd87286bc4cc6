/*
 * Tests how derive_visual_state_at turns a TrackedSession and an AppTuning into a
 * VisualOrganismState, and how that state's animate_towards and still_easing_toward methods ease a
 * displayed state toward a derived target. The helpers pin both the session's timestamps and the
 * derivation instant to the same noon, so ages are zero unless a test moves a timestamp. The
 * derivation tests feed chosen event counts, run states, tunings and texts, then check the
 * numbers, labels and popup text that come out. The animation tests build a target with
 * sample_target, step a displayed state by chosen time steps, and compare the results with the
 * exponential easing rates worked out by hand.
 */
#include "domain/visual/visual_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::TrackedSession;
using domain::visual::derive_visual_state_at;
using domain::visual::LeafDirectBrushState;
using domain::visual::PointWindSourceState;
using domain::visual::VisualOrganismState;

// Fixed instant used both as the session timestamps and as the "now" for derivation; value()
// unwraps the result of from_calendar.
base::OffsetDateTime noon() {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0).value();
}

// Baseline session with all event stats left at their defaults, so each test sets only the counts
// it checks; the kind is not set here, and the accent test switches it to Subagent itself.
TrackedSession make_session(ConversationRunState state,
                            ConversationEventKind event = ConversationEventKind::Idle) {
  TrackedSession session;
  session.session_id = "session-a";
  session.title = "Grow the orchard";
  session.project = "lumivale";
  session.run_state = state;
  session.recent_event = event;
  session.created_at = noon();
  session.last_updated_at = noon();
  return session;
}

// Derives at noon against a default-constructed AppTuning, whose values the comments in these
// tests call built-in.
VisualOrganismState derive(const TrackedSession& session,
                           const tuning::AppTuning& tuning = tuning::AppTuning{}) {
  return derive_visual_state_at(session, tuning, noon());
}

// Tool and edit calls are summed before the square root, which is why 50 + 50 matches 100: the
// square root of 100 is 10, times 0.15 gives a rise of 1.5, so the levels are 3.8 + 1.5 = 5.3 and
// growth is 0.3 + 0.7 times 1.5 over the span of 3.2.
TEST(DeriveVisualState, TreeLevelsRiseWithTheSquareRootOfToolAndEditCalls) {
  struct Case {
    std::uint64_t tool_calls;
    std::uint64_t edit_calls;
    float levels;
    float growth;
  };
  // Built-in growth: 3.8 to 7 levels, 0.15 per square-rooted call, growth 0.3 to 1.
  const Case cases[] = {
      {0, 0, 3.8f, 0.3f},
      {100, 0, 5.3f, 0.3f + (1.5f / 3.2f) * 0.7f},
      {50, 50, 5.3f, 0.3f + (1.5f / 3.2f) * 0.7f},
      {10000, 0, 7.0f, 1.0f},  // a rise of 15, capped at the span of 3.2
  };
  // A fresh session for each case keeps one case's counts from leaking into the next.
  for (const auto& c : cases) {
    TrackedSession session = make_session(ConversationRunState::Waiting);
    session.event_stats.tool_calls = c.tool_calls;
    session.event_stats.edit_file_calls = c.edit_calls;
    const VisualOrganismState visual = derive(session);
    EXPECT_FLOAT_EQ(visual.tree_levels, c.levels) << c.tool_calls << "+" << c.edit_calls;
    EXPECT_FLOAT_EQ(visual.growth, c.growth) << c.tool_calls << "+" << c.edit_calls;
  }
}

// With the minimum and maximum both at 5 the span is zero, so 10000 calls (a rise of 15) are held
// to 0.1 above the bound, giving 5.1, and growth stays at 1 because the fraction is 1 even with no
// rise.
TEST(DeriveVisualState, EqualLevelBoundsCapTheRiseAtATenthAndGrowFully) {
  tuning::AppTuning tuning;
  tuning.visuals.growth.min_tree_levels = 5.0f;
  tuning.visuals.growth.max_tree_levels = 5.0f;
  TrackedSession session = make_session(ConversationRunState::Waiting);
  session.event_stats.tool_calls = 10000;
  const VisualOrganismState many = derive(session, tuning);
  EXPECT_FLOAT_EQ(many.tree_levels, 5.1f);
  EXPECT_FLOAT_EQ(many.growth, 1.0f);
  session.event_stats.tool_calls = 0;
  const VisualOrganismState none = derive(session, tuning);
  EXPECT_FLOAT_EQ(none.tree_levels, 5.0f);
  EXPECT_FLOAT_EQ(none.growth, 1.0f);  // the fraction is 1 whatever the rise
}

// Thinking steps stay out of the level rise: only the 9 tool calls and 7 edit calls count, and the
// square root of 16 is 4.
TEST(DeriveVisualState, RunStatesChooseTheirCounts) {
  TrackedSession session = make_session(ConversationRunState::Running);
  session.event_stats.thinking_steps = 4;
  session.event_stats.tool_calls = 9;
  session.event_stats.edit_file_calls = 7;
  // 16 calls: levels = 3.8 + 0.15 * 4 = 4.4
  const float levels = 3.8f + 0.6f;

  // Running: flowers from the state bonus and the events, never leaves.
  const VisualOrganismState running = derive(session);
  EXPECT_FLOAT_EQ(running.tree_levels, levels);
  EXPECT_EQ(running.leaf_count, 0.0f);
  // Running flowers: 4.4 times 25 is 110, plus 9 tool calls and 7 edit calls, gives 126.
  EXPECT_FLOAT_EQ(running.flower_count, levels * 25.0f + 9.0f + 7.0f);
  EXPECT_EQ(running.fruit_count, 0.0f);
  EXPECT_EQ(running.bloom, 1.0f);
  EXPECT_EQ(running.fruiting, 0.0f);

  // Needing the user: leaves only.
  session.run_state = ConversationRunState::NeedingUser;
  const VisualOrganismState needing = derive(session);
  // Needing user: 4.4 times 50 is 220, plus the 4 thinking steps, gives 224 leaves.
  EXPECT_FLOAT_EQ(needing.leaf_count, levels * 50.0f + 4.0f);
  EXPECT_EQ(needing.flower_count, 0.0f);
  EXPECT_EQ(needing.fruit_count, 0.0f);

  // Waiting: every event turns into leaves; flowers and fruits follow the level curve.
  session.run_state = ConversationRunState::Waiting;
  const VisualOrganismState waiting = derive(session);
  // Fraction of the level span reached: 0.6 over 3.2 is 0.1875, so t squared is about 0.035.
  const float t = 0.6f / 3.2f;
  // Waiting leaves: 4.4 times 15 is 66, plus all 20 events, gives 86.
  EXPECT_FLOAT_EQ(waiting.leaf_count, levels * 15.0f + (4.0f + 9.0f + 7.0f));
  EXPECT_NEAR(waiting.flower_count, 2.0f + 12.0f * t * t, 1e-4f);
  EXPECT_NEAR(waiting.fruit_count, 4.0f + 12.0f * t * t, 1e-4f);
  // With about 4.42 fruits, fruiting works out to about 0.7725, below the cap of 1.
  EXPECT_FLOAT_EQ(waiting.fruiting, std::fmin(waiting.fruit_count * 0.125f + 0.22f, 1.0f));
}

// Interrupted reads the waiting section but adds 0.14 to its glow of 0.5, and with no fruits
// fruiting falls back to the 0.22 base; Running takes the running glow as it stands and has no
// fruiting.
TEST(DeriveVisualState, InterruptedUsesTheWaitingSectionWithExtraGlowAndFruit) {
  tuning::AppTuning tuning;
  tuning.visuals.waiting.glow = 0.5f;
  tuning.visuals.waiting.fruit_count_max = 0.0f;  // fruits from the bonus: none
  tuning.visuals.running.glow = 0.5f;
  TrackedSession session = make_session(ConversationRunState::Interrupted);
  session.event_stats.tool_calls = 3;
  const VisualOrganismState interrupted = derive(session, tuning);
  EXPECT_FLOAT_EQ(interrupted.glow, 0.64f);
  EXPECT_FLOAT_EQ(interrupted.fruiting, 0.22f);
  EXPECT_FLOAT_EQ(interrupted.sway, 0.5f);
  EXPECT_EQ(interrupted.working_wind, 0.0f);

  session.run_state = ConversationRunState::Running;
  const VisualOrganismState running = derive(session, tuning);
  EXPECT_FLOAT_EQ(running.glow, 0.5f);
  EXPECT_EQ(running.fruiting, 0.0f);
}

// Each event kind lifts the running wind by its own amount above the idle 0.528: blocked by 0.08,
// thinking by 0.12, edit calls by 0.16 and tool calls by 0.18; every other run state gets no
// working wind at all.
TEST(DeriveVisualState, WorkingWindBlowsForRunningTreesOnly) {
  struct Case {
    ConversationRunState state;
    ConversationEventKind event;
    float expected;
  };
  // Built-in running section: sway 1, pulse 0.85.
  const Case cases[] = {
      {ConversationRunState::Running, ConversationEventKind::ToolCall, 0.708f},
      {ConversationRunState::Running, ConversationEventKind::Idle, 0.528f},
      {ConversationRunState::Running, ConversationEventKind::Thinking, 0.648f},
      {ConversationRunState::Running, ConversationEventKind::EditFileCall, 0.688f},
      {ConversationRunState::Running, ConversationEventKind::Blocked, 0.608f},
      {ConversationRunState::NeedingUser, ConversationEventKind::ToolCall, 0.0f},
      {ConversationRunState::Interrupted, ConversationEventKind::ToolCall, 0.0f},
      {ConversationRunState::Waiting, ConversationEventKind::ToolCall, 0.0f},
  };
  // The 1e-6 tolerance absorbs float rounding in the sum; the streamed state and event values name
  // the failing case.
  for (const auto& c : cases) {
    EXPECT_NEAR(derive(make_session(c.state, c.event)).working_wind, c.expected, 1e-6f)
        << static_cast<int>(c.state) << "/" << static_cast<int>(c.event);
  }

  // The tuning's own sway enters, not the clamped field.
  tuning::AppTuning tuning;
  // A negative sway is clamped to 0 in the visual field, yet the wind still differs from zero,
  // showing the wind is computed from the raw tuning value.
  tuning.visuals.running.sway = -1.0f;
  tuning.visuals.running.pulse = 0.0f;
  const VisualOrganismState visual = derive(make_session(ConversationRunState::Running), tuning);
  EXPECT_EQ(visual.sway, 0.0f);
  EXPECT_NEAR(visual.working_wind, 0.02f, 1e-6f);
}

TEST(DeriveVisualState, SpawnRateFillsTheActivationSlots) {
  const VisualOrganismState idle = derive(make_session(ConversationRunState::Running));
  EXPECT_FLOAT_EQ(idle.working_wind_spawn_rate, 0.3f);
  EXPECT_EQ(idle.wind_activation[0], 1.0f);
  EXPECT_EQ(idle.wind_activation[1], 1.0f);
  EXPECT_NEAR(idle.wind_activation[2], 0.25f, 1e-6f);
  for (std::size_t k = 3; k < domain::visual::kWindActivationSlots; ++k) {
    EXPECT_EQ(idle.wind_activation[k], 0.0f) << k;
  }

  tuning::AppTuning tuning;
  // Three waves per group and a spawn base of 10 push a tool-call session past the last slot, so
  // every slot reads 1 even though the session is Waiting.
  tuning.render.working_wind_waves_per_group = 3.0f;
  tuning.render.working_wind_spawn_rate_base = 10.0f;
  const VisualOrganismState busy =
      derive(make_session(ConversationRunState::Waiting, ConversationEventKind::ToolCall), tuning);
  EXPECT_EQ(busy.working_wind_waves_per_group, 3.0f);
  for (float slot : busy.wind_activation) EXPECT_EQ(slot, 1.0f);

  const VisualOrganismState thinking =
      derive(make_session(ConversationRunState::Running, ConversationEventKind::Thinking), tuning);
  // Thinking on a running tree yields 0.12 with the raised base still in the tuning, and the waves
  // per group read 1 instead of the tuned 3.
  EXPECT_FLOAT_EQ(thinking.working_wind_spawn_rate, 0.12f);
  EXPECT_EQ(thinking.working_wind_waves_per_group, 1.0f);
  EXPECT_NEAR(thinking.wind_activation[0], 0.9f, 1e-6f);
  EXPECT_EQ(thinking.wind_activation[1], 0.0f);
}

// The seed is the 64-bit hash shifted right by 40 and divided by 2^32, so it always lies in [0,
// 1/256).
TEST(DeriveVisualState, SeedKeepsTheTopTwentyFourBitsOfTheSessionHash) {
  TrackedSession session = make_session(ConversationRunState::Waiting);
  session.session_id = "";
  EXPECT_EQ(derive(session).seed, 0.0031119948f);
  EXPECT_EQ(derive(session).seed, static_cast<float>(0xcbf29cu) / 4294967296.0f);

  for (const char* id : {"a", "session-a", "019a7b5e-52c7-7c11-8b5f-3f3a4c2b1d00"}) {
    session.session_id = id;
    const float seed = derive(session).seed;
    EXPECT_GE(seed, 0.0f);
    EXPECT_LT(seed, 1.0f / 256.0f);
    // Only 24 bits survive the shift, which fits exactly in a float's 24-bit significand, so
    // scaling back by 2^32 must give a whole number equal to the shifted hash.
    const double scaled = static_cast<double>(seed) * 4294967296.0;
    EXPECT_EQ(scaled, std::floor(scaled)) << id;
    EXPECT_EQ(static_cast<std::uint64_t>(scaled), domain::visual::fnv1a64(id) >> 40) << id;
  }
}

// The title goes through sanitize_display_title first, then the project goes through the same
// check, and the fixed text is used only when both are blank or look like JSON.
TEST(DeriveVisualState, TitleFallsBackToProjectThenToAFixedText) {
  struct Case {
    const char* title;
    const char* project;
    const char* expected;
  };
  const Case cases[] = {
      {"  Fix the parser ", "proj", "Fix the parser"}, {"   ", "proj", "proj"},
      {R"({"type":"user"})", " proj ", "proj"},        {"", "", "Untitled conversation"},
      {" ", R"([1,2])", "Untitled conversation"},
  };
  for (const auto& c : cases) {
    TrackedSession session = make_session(ConversationRunState::Waiting);
    session.title = c.title;
    session.project = c.project;
    EXPECT_EQ(derive(session).title, c.expected) << c.title << " / " << c.project;
  }
}

// The popup text has up to four lines: state and event, the update and creation ages, the token
// counts, then either the tool line or the last message.
TEST(DeriveVisualState, PopupTextListsStateAgesTokensAndTheLastTool) {
  TrackedSession session =
      make_session(ConversationRunState::Running, ConversationEventKind::ToolCall);
  // 90 seconds floors to "1m ago", and 48 hours gives "2d ago"; 1250 tokens round half to even as
  // 1.2k, and 999999 stays in thousands as 1000.0k.
  session.last_updated_at = noon() - std::chrono::seconds(90);
  session.created_at = noon() - std::chrono::hours(48);
  session.total_tokens = 1250;
  session.current_context_tokens = 999999;
  session.last_tool_name = "Bash";
  // The tool result goes through summarize_line, so its runs of white space collapse to "ok done".
  session.last_tool_call_result = "  ok\n\n  done ";
  session.last_message_text = "ignored while a tool is named";
  EXPECT_EQ(derive(session).detail,
            "Running \u2022 Tool call\n"
            "Updated 1m ago \u2022 Age 2d ago\n"
            "Tokens 1.2k total \u2022 1000.0k in context\n"
            "Tool Bash: ok done");

  session.last_tool_call_result = "";
  // With no context count, the token line ends after the total.
  session.current_context_tokens.reset();
  session.run_state = ConversationRunState::NeedingUser;
  session.recent_event = ConversationEventKind::EditFileCall;
  // A negative age is shown as 0s ago.
  session.last_updated_at = noon() + std::chrono::seconds(5);  // a clock running ahead
  EXPECT_EQ(derive(session).detail,
            "Needing user \u2022 Edit call\n"
            "Updated 0s ago \u2022 Age 2d ago\n"
            "Tokens 1.2k total\n"
            "Tool Bash: No result captured yet");

  // Once no tool name is set, the last message takes the fourth line with the "Last:" prefix.
  session.last_tool_name.reset();
  session.run_state = ConversationRunState::Interrupted;
  session.recent_event = ConversationEventKind::Blocked;
  EXPECT_EQ(derive(session).detail,
            "Interrupted \u2022 Blocked\n"
            "Updated 0s ago \u2022 Age 2d ago\n"
            "Tokens 1.2k total\n"
            "Last: ignored while a tool is named");

  // An empty message drops the fourth line entirely.
  session.last_message_text.clear();
  session.run_state = ConversationRunState::Waiting;
  session.recent_event = ConversationEventKind::Thinking;
  EXPECT_EQ(derive(session).detail,
            "Waiting \u2022 Thinking\n"
            "Updated 0s ago \u2022 Age 2d ago\n"
            "Tokens 1.2k total");
}

// A subagent's accent replaces the run state's accent; the other fields checked below come out of
// derivation empty or at fixed values, and the shell sets them on its own.
TEST(DeriveVisualState, AccentAndConstantFields) {
  tuning::AppTuning tuning;
  tuning.visuals.subagent_accent = {0.1f, 0.2f, 0.3f, 0.4f};
  tuning.visuals.waiting.accent = {0.5f, 0.6f, 0.7f, 0.8f};
  TrackedSession session = make_session(ConversationRunState::Waiting);
  const VisualOrganismState root = derive(session, tuning);
  EXPECT_EQ(root.accent, tuning.visuals.waiting.accent);
  session.kind = SessionKind::Subagent;
  const VisualOrganismState sub = derive(session, tuning);
  EXPECT_EQ(sub.accent, tuning.visuals.subagent_accent);

  EXPECT_FALSE(sub.point_wind.has_value());
  EXPECT_FALSE(sub.leaf_point_wind.has_value());
  EXPECT_FALSE(sub.canopy_brush.has_value());
  EXPECT_EQ(sub.drag_force, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(sub.ambient_wind, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(sub.blocked, 0.0f);
  EXPECT_EQ(sub.watering, 0.0f);
  EXPECT_EQ(sub.ambient_wind_lee_bias, 0.55f);
}

// Each poisoned value targets a term of the waiting counts: a negative bonus, a NaN exponent, a
// NaN levels per call multiplied by a square root of 2, and an infinite thinking leaf count that
// would turn into NaN if multiplied by the zero thinking steps.
TEST(DeriveVisualState, HugeOrNonFiniteTuningNeverYieldsNegativeOrNanCounts) {
  tuning::AppTuning tuning;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  tuning.visuals.waiting.leaf_count_bonus = -5.0f;
  tuning.visuals.waiting.flower_count_growth_exponent = nan;
  tuning.visuals.growth.levels_per_sqrt_tool_call = nan;
  tuning.visuals.thinking.leaf_count = std::numeric_limits<float>::infinity();
  TrackedSession session = make_session(ConversationRunState::Waiting);
  session.event_stats.tool_calls = 4;
  const VisualOrganismState visual = derive(session, tuning);
  EXPECT_FALSE(std::isnan(visual.tree_levels));
  EXPECT_EQ(visual.leaf_count, 0.0f);  // the negative bonus, and no 0 * inf from thinking
  EXPECT_FALSE(std::isnan(visual.flower_count));
  EXPECT_GE(visual.flower_count, 0.0f);
  EXPECT_GE(visual.growth, 0.0f);
  EXPECT_LE(visual.growth, 1.0f);
}

// Equality compares each float with ==, so a NaN in any component makes a record unequal even to
// itself.
TEST(CompanionRecords, EqualityComparesEveryFloatAndNanNeverMatches) {
  PointWindSourceState a{{0.1f, 0.2f}, {1.0f, 0.0f}, 0.9f, 0.1f, 1.4f, 42.0f, 1.0f};
  PointWindSourceState b = a;
  EXPECT_EQ(a, b);
  b.progress = 0.5f;
  EXPECT_NE(a, b);
  b = a;
  b.origin[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(b, b);

  LeafDirectBrushState brush{{0.0f, 0.0f}, 0.02f, 0.16f, 0.06f, 8.0f, 75.0f, 0.24f};
  // Optional records compare equal when both are empty or both hold equal values, and an empty one
  // never equals a filled one.
  EXPECT_EQ(std::optional<LeafDirectBrushState>{brush}, std::optional<LeafDirectBrushState>{brush});
  EXPECT_NE(std::optional<LeafDirectBrushState>{}, std::optional<LeafDirectBrushState>{brush});
  EXPECT_EQ(std::optional<LeafDirectBrushState>{}, std::optional<LeafDirectBrushState>{});
}

// Derivation leaves the point wind and canopy brush empty and the ambient wind at zero, so the
// target fills them by hand to show whether animate_towards copies them.
VisualOrganismState sample_target() {
  TrackedSession session = make_session(ConversationRunState::Waiting);
  session.event_stats.tool_calls = 100;
  VisualOrganismState target = derive(session);
  target.point_wind =
      PointWindSourceState{{0.1f, 0.2f}, {1.0f, 0.0f}, 0.9f, 0.1f, 1.4f, 42.0f, 1.0f};
  target.canopy_brush = LeafDirectBrushState{{0.0f, 0.3f}, 0.02f, 0.16f, 0.06f, 8.0f, 75.0f, 0.24f};
  target.ambient_wind = {0.3f, -0.1f};
  target.ambient_wind_lee_bias = 0.7f;
  return target;
}

// A zero step moves none of the eased values, yet a value already within the snap distance, as
// glow is here, lands exactly on its target.
TEST(AnimateTowards, ZeroStepOnlyCopiesAndSnaps) {
  const VisualOrganismState target = sample_target();
  VisualOrganismState displayed = derive(make_session(ConversationRunState::Running));
  displayed.glow = target.glow + 0.00005f;  // within the snap distance
  displayed.drag_force = {0.7f, -0.2f};
  displayed.watering = 0.4f;
  const VisualOrganismState before = displayed;

  displayed.animate_towards(target, 0.0f);
  EXPECT_EQ(displayed.tree_levels, before.tree_levels);
  EXPECT_EQ(displayed.growth, before.growth);
  EXPECT_EQ(displayed.bloom, before.bloom);
  EXPECT_EQ(displayed.leaf_count, before.leaf_count);
  EXPECT_EQ(displayed.accent, before.accent);
  EXPECT_EQ(displayed.working_wind, before.working_wind);
  EXPECT_EQ(displayed.glow, target.glow);
  // Copied.
  EXPECT_EQ(displayed.title, target.title);
  EXPECT_EQ(displayed.detail, target.detail);
  EXPECT_EQ(displayed.seed, target.seed);
  EXPECT_EQ(displayed.point_wind, target.point_wind);
  EXPECT_EQ(displayed.canopy_brush, target.canopy_brush);
  EXPECT_EQ(displayed.leaf_point_wind, target.leaf_point_wind);
  EXPECT_EQ(displayed.ambient_wind, target.ambient_wind);
  EXPECT_EQ(displayed.ambient_wind_lee_bias, target.ambient_wind_lee_bias);
  // The shell's own fields.
  EXPECT_EQ(displayed.drag_force, before.drag_force);
  EXPECT_EQ(displayed.watering, before.watering);
}

// At this step the exponential factor underflows to zero, so every eased value lands exactly on
// its target, with no residue left from rounding.
TEST(AnimateTowards, AVeryLargeStepArrivesEverywhere) {
  const VisualOrganismState target = sample_target();
  VisualOrganismState displayed = derive(make_session(ConversationRunState::Running));
  displayed.animate_towards(target, 1.0e6f);
  EXPECT_EQ(displayed.tree_levels, target.tree_levels);
  EXPECT_EQ(displayed.growth, target.growth);
  EXPECT_EQ(displayed.leaf_count, target.leaf_count);
  EXPECT_EQ(displayed.flower_count, target.flower_count);
  EXPECT_EQ(displayed.fruit_count, target.fruit_count);
  EXPECT_EQ(displayed.bloom, target.bloom);
  EXPECT_EQ(displayed.fruiting, target.fruiting);
  EXPECT_EQ(displayed.glow, target.glow);
  EXPECT_EQ(displayed.sway, target.sway);
  EXPECT_EQ(displayed.pulse, target.pulse);
  EXPECT_EQ(displayed.accent, target.accent);
  EXPECT_EQ(displayed.working_wind, target.working_wind);
  EXPECT_EQ(displayed.working_wind_spawn_rate, target.working_wind_spawn_rate);
  EXPECT_EQ(displayed.working_wind_waves_per_group, target.working_wind_waves_per_group);
  EXPECT_EQ(displayed.wind_activation, target.wind_activation);
}

// At 1/30 s the fast rate of 5 per second closes 1 - exp(-1/6), about 15.3% of the gap, while the
// level rate of 0.9 closes about 3%.
TEST(AnimateTowards, OneFrameClosesTheFastAndSlowGaps) {
  VisualOrganismState displayed;
  VisualOrganismState target;
  target.bloom = 1.0f;
  target.tree_levels = 0.3f;  // a small level gap lets the counts move
  target.leaf_count = 10.0f;
  target.wind_activation[0] = 1.0f;
  displayed.wind_activation[1] = 1.0f;
  const float dt = 1.0f / 30.0f;
  displayed.animate_towards(target, dt);
  const float fast = 1.0f - std::exp(-5.0f * dt);
  const float slow = 1.0f - std::exp(-0.9f * dt);
  EXPECT_FLOAT_EQ(displayed.bloom, fast);
  EXPECT_NEAR(displayed.bloom, 0.153f, 0.001f);  // about 15% per frame
  EXPECT_FLOAT_EQ(displayed.tree_levels, 0.3f * slow);
  EXPECT_FLOAT_EQ(displayed.leaf_count, 10.0f * fast);
  // Activation rises faster than it falls.
  EXPECT_FLOAT_EQ(displayed.wind_activation[0], 1.0f - std::exp(-4.0f * dt));
  // Falling activation eases at 0.3 per second, so from 1 it only drops to about 0.990 in one
  // frame, while rising activation uses 4 per second.
  EXPECT_FLOAT_EQ(displayed.wind_activation[1], 1.0f - (1.0f - std::exp(-0.3f * dt)));
}

// Every value animate_towards eases counts: one left out would let a tree be
// drawn at the slow pace while it still changes.
TEST(StillEasingToward, EachEasedValueAwayFromItsGoalKeepsTheTreeChanging) {
  using Field = float VisualOrganismState::*;
  // Each case names an eased float through a member pointer, so one loop body can test them all.
  struct Case {
    const char* name;
    Field field;
  };
  const Case cases[] = {
      {"tree_levels", &VisualOrganismState::tree_levels},
      {"growth", &VisualOrganismState::growth},
      {"bloom", &VisualOrganismState::bloom},
      {"fruiting", &VisualOrganismState::fruiting},
      {"wilt", &VisualOrganismState::wilt},
      {"blocked", &VisualOrganismState::blocked},
      {"glow", &VisualOrganismState::glow},
      {"sway", &VisualOrganismState::sway},
      {"pulse", &VisualOrganismState::pulse},
      {"leaf_count", &VisualOrganismState::leaf_count},
      {"flower_count", &VisualOrganismState::flower_count},
      {"fruit_count", &VisualOrganismState::fruit_count},
      {"working_wind", &VisualOrganismState::working_wind},
      {"working_wind_spawn_rate", &VisualOrganismState::working_wind_spawn_rate},
      {"working_wind_waves_per_group", &VisualOrganismState::working_wind_waves_per_group},
  };
  // A state compared with itself has nothing left to ease.
  const VisualOrganismState target = sample_target();
  EXPECT_FALSE(target.still_easing_toward(target));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float goal = target.*c.field;
    // The settled gap scales with the goal once the goal's size passes 1 and stays absolute below
    // that; twice the gap must count as still easing, half of it must not, and NaN always counts.
    const float gap = domain::visual::kSettledLookGap * std::max(std::fabs(goal), 1.0f);
    VisualOrganismState displayed = target;
    displayed.*c.field = goal + 2.0f * gap;
    EXPECT_TRUE(displayed.still_easing_toward(target));
    displayed.*c.field = goal - 0.5f * gap;
    EXPECT_FALSE(displayed.still_easing_toward(target));
    displayed.*c.field = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(displayed.still_easing_toward(target));
  }
  // Each of the four accent components counts on its own.
  for (std::size_t i = 0; i < 4; ++i) {
    VisualOrganismState displayed = target;
    displayed.accent[i] += 0.1f;
    EXPECT_TRUE(displayed.still_easing_toward(target)) << "accent " << i;
  }
  for (std::size_t k = 0; k < domain::visual::kWindActivationSlots; ++k) {
    VisualOrganismState displayed = target;
    // Each wind slot is pushed to the far end of its 0 to 1 range.
    displayed.wind_activation[k] = target.wind_activation[k] > 0.5f ? 0.0f : 1.0f;
    EXPECT_TRUE(displayed.still_easing_toward(target)) << "wind slot " << k;
  }
  // What the shell writes every frame is not eased and does not count.
  VisualOrganismState displayed = target;
  displayed.drag_force = {1.0f, 1.0f};
  displayed.watering = 1.0f;
  displayed.canopy_brush = LeafDirectBrushState{};
  EXPECT_FALSE(displayed.still_easing_toward(target));
}

// Easing by float steps can stall short of a large goal; the gap must lie
// above any such stall, at the full rate and at the ambient pace.
TEST(StillEasingToward, EasingSettlesInSecondsFromFarAwayAtEitherRate) {
  // The target's tree levels are copied into the displayed state, so the counts are not held back
  // by a level gap and start easing from their first frame.
  VisualOrganismState target = sample_target();
  target.leaf_count = 5000.0f;
  target.flower_count = 900.0f;
  target.wind_activation.fill(0.0f);
  for (const float dt : {1.0f / 30.0f, 1.0f / 15.0f}) {
    SCOPED_TRACE(dt);
    VisualOrganismState displayed;
    displayed.tree_levels = target.tree_levels;
    displayed.wind_activation.fill(1.0f);
    float seconds = 0.0f;
    // The 120-second cap ends the loop if easing were to stall above the gap, and the range checks
    // below would then fail.
    while (displayed.still_easing_toward(target) && seconds < 120.0f) {
      displayed.animate_towards(target, dt);
      seconds += dt;
    }
    // The slowest rate (0.3 per second, falling wind) needs ln(512) / 0.3 ≈ 21 s.
    EXPECT_GT(seconds, 15.0f);
    EXPECT_LT(seconds, 25.0f);
  }
}

// The level gap left after the levels ease decides the counts: a small one lets them ease at the
// fast rate, a middling one eases them toward half the target at the slow rate, and a large one
// holds them still.
TEST(AnimateTowards, CountsWaitWhileTheTreeIsFarFromItsLevel) {
  struct Case {
    float level_gap;
    float expected_leaves;  // after one step from 0 toward 100 leaves
  };
  const float dt = 0.1f;
  const float fast = 1.0f - std::exp(-5.0f * dt);
  const float slow = 1.0f - std::exp(-0.9f * dt);
  // With dt at 0.1, fast is about 0.393 and slow about 0.086, giving about 39.3 leaves for the
  // close case and 4.3 for the middling one.
  const Case cases[] = {
      {0.2f, 100.0f * fast},  // close: the counts ease at the fast rate
      {0.9f, 50.0f * slow},   // middling: toward half, at the slow rate
      {3.0f, 0.0f},           // far: they wait
  };
  for (const auto& c : cases) {
    VisualOrganismState displayed;
    VisualOrganismState target;
    // The gap is measured after the levels eased.
    target.tree_levels = c.level_gap / (1.0f - slow);
    // The level is set to gap / (1 - slow) because one slow step from zero leaves exactly that
    // fraction of it behind, so after the step the remaining gap equals the case's level_gap.
    target.leaf_count = 100.0f;
    displayed.animate_towards(target, dt);
    EXPECT_NEAR(displayed.leaf_count, c.expected_leaves, 1e-3f) << c.level_gap;
  }
}

}  // namespace
