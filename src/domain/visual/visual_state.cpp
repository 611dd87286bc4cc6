/*
 * Turns a tracked session and the app tuning into the target look of its tree, and eases a
 * displayed look toward that target frame by frame. derive_visual_state_at picks the tuning
 * section for the run state, grows tree levels with the square root of tool and edit calls, adds
 * per-event leaf, flower and fruit counts, derives the 0-to-1 look factors and the wind
 * activation, and fills the title and popup text. animate_towards then moves each eased field by a
 * frame-rate-independent factor and copies the rest, and still_easing_toward tells whether another
 * step would still change anything.
 */
#include "domain/visual/visual_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/visual/display_text.hpp"
#include "domain/visual/numeric.hpp"

namespace domain::visual {

namespace {

using numeric::at_least;
using numeric::at_most;
using numeric::clamp_or_low;
using session::ConversationEventKind;
using session::ConversationRunState;
using session::SessionKind;

// 2^-23, the spacing of floats just above 1.
constexpr float kFloatEpsilon = 1.1920929e-7f;

bool is_waiting_like(ConversationRunState state) {
  return state == ConversationRunState::Interrupted || state == ConversationRunState::Waiting;
}

// Interrupted and Waiting share one section, as does any value outside the listed ones.
const tuning::StateVisualTuning& state_section(const tuning::VisualTuning& visuals,
                                               ConversationRunState state) {
  switch (state) {
    case ConversationRunState::Running:
      return visuals.running;
    case ConversationRunState::NeedingUser:
      return visuals.needing_user;
    case ConversationRunState::Interrupted:
    case ConversationRunState::Waiting:
      break;
  }
  // Interrupted trees look like waiting ones: the tuning has no section of its own for them.
  return visuals.waiting;
}

std::string_view event_label(ConversationEventKind kind) {
  switch (kind) {
    case ConversationEventKind::Idle:
      return "Idle";
    case ConversationEventKind::Thinking:
      return "Thinking";
    case ConversationEventKind::ToolCall:
      return "Tool call";
    case ConversationEventKind::EditFileCall:
      return "Edit call";
    case ConversationEventKind::Blocked:
      break;
  }
  return "Blocked";
}

// Base strength of the working wind for the latest event, before the sway and pulse terms are
// added in derive_visual_state_at; Blocked and any unlisted kind take 0.08.
float working_wind_base(ConversationEventKind kind) {
  switch (kind) {
    case ConversationEventKind::Idle:
      return 0.0f;
    case ConversationEventKind::Thinking:
      return 0.12f;
    case ConversationEventKind::ToolCall:
      return 0.18f;
    case ConversationEventKind::EditFileCall:
      return 0.16f;
    case ConversationEventKind::Blocked:
      break;
  }
  return 0.08f;
}

// Count at minimum tree levels rising to the maximum along t^exponent.
float curve_count(float minimum, float maximum, float t, float exponent) {
  // The exponent is floored at 0 and a NaN power clamps to 0, so a broken tuning yields minimum.
  // Example: minimum 2, maximum 10, t 0.25 and exponent 2 give 2 + 8 * 0.0625 = 2.5.
  return minimum +
         (maximum - minimum) * clamp_or_low(std::pow(t, at_least(exponent, 0.0f)), 0.0f, 1.0f);
}

float sum_of_counts(const tuning::EventVisualTuning& event) {
  return event.leaf_count + event.flower_count + event.fruit_count;
}

// x eased toward y at factor f; within 0.0001 it lands exactly.
void ease(float& x, float y, float f) {
  // x 0, y 1 and f 0.5 give 0.5; the snap ends the geometric tail so that values reach their goals
  // exactly instead of creeping toward them.
  x = x + (y - x) * f;
  if (std::fabs(x - y) <= 0.0001f) x = y;
}

// Three lines always (state and event, ages, tokens), plus a fourth for the last tool or, without
// one, for a non-empty last message; the context figure appears only when it is known.
std::string popup_text(const session::TrackedSession& session, const base::OffsetDateTime& now) {
  std::vector<std::string> lines;
  lines.reserve(4);
  lines.push_back(fmt::format("{} \u2022 {}", run_state_label(session.run_state),
                              event_label(session.recent_event)));
  lines.push_back(fmt::format("Updated {} \u2022 Age {}",
                              humanize_duration(now - session.last_updated_at),
                              humanize_duration(now - session.created_at)));
  if (session.current_context_tokens) {
    lines.push_back(fmt::format("Tokens {} total \u2022 {} in context",
                                format_tokens(session.total_tokens),
                                format_tokens(*session.current_context_tokens)));
  } else {
    lines.push_back(fmt::format("Tokens {} total", format_tokens(session.total_tokens)));
  }
  if (session.last_tool_name) {
    const bool has_result =
        session.last_tool_call_result && !session.last_tool_call_result->empty();
    // A tool name whose result is missing or empty still gets a line, with a placeholder in place
    // of the summary.
    lines.push_back(fmt::format(
        "Tool {}: {}", *session.last_tool_name,
        has_result ? summarize_line(*session.last_tool_call_result) : "No result captured yet"));
  } else if (!session.last_message_text.empty()) {
    lines.push_back(fmt::format("Last: {}", summarize_line(session.last_message_text)));
  }
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text.push_back('\n');
    text.append(line);
  }
  return text;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  // FNV-1a 64-bit offset basis and prime; each byte is XORed in before the multiply, and the empty
  // string hashes to the offset basis.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

float visual_seed_for_session_id(std::string_view session_id) {
  // 24 bits convert to float exactly and the division by a power of two is exact.
  const auto top_bits = static_cast<std::uint32_t>(fnv1a64(session_id) >> 40);
  return static_cast<float>(top_bits) / 4294967296.0f;
}

VisualOrganismState derive_visual_state_at(const session::TrackedSession& session,
                                           const tuning::AppTuning& tuning,
                                           const base::OffsetDateTime& now) {
  const tuning::VisualTuning& visuals = tuning.visuals;
  const tuning::GrowthVisualTuning& growth = visuals.growth;
  const tuning::RenderTuning& render = tuning.render;
  const ConversationRunState state = session.run_state;
  const tuning::StateVisualTuning& section = state_section(visuals, state);
  const bool waiting_like = is_waiting_like(state);
  const session::ConversationEventStats& stats = session.event_stats;

  VisualOrganismState visual;
  // Subagents take one shared accent whatever their state; other sessions take their state's
  // accent.
  visual.accent = session.kind == SessionKind::Subagent ? visuals.subagent_accent : section.accent;

  // Levels rise with the square root of the work done.
  const std::uint64_t work = stats.tool_calls + stats.edit_file_calls;
  const float work_f = static_cast<float>(work);
  // Example: levels 2 to 6 and 0.5 levels per square root of a call, so 16 tool and edit calls
  // give rise 2, tree_levels 4 and fraction 0.5. Rise is clamped to [0, cap], and cap is never
  // below 0.1, so a zero or crossed span still allows 0.1 of rise.
  const float span = growth.max_tree_levels - growth.min_tree_levels;
  const float cap = at_least(span, 0.1f);
  float rise = std::sqrt(work_f) * growth.levels_per_sqrt_tool_call;
  rise = at_least(rise, 0.0f);
  rise = at_most(rise, cap);
  visual.tree_levels = growth.min_tree_levels + rise;
  // A span of about zero counts as fully grown; otherwise the clamp keeps a rise held up by the
  // 0.1 floor of cap from pushing the fraction past 1.
  const float fraction = span <= kFloatEpsilon ? 1.0f : clamp_or_low(rise / span, 0.0f, 1.0f);

  // Counts the run state gives before any event.
  const float base = at_least(visual.tree_levels, 0.0f);
  // The same ratio recomputed from tree_levels, with the divisor floored so that a zero span
  // divides by epsilon rather than by zero.
  const float t = clamp_or_low(
      (visual.tree_levels - growth.min_tree_levels) / at_least(span, kFloatEpsilon), 0.0f, 1.0f);
  float leaves = base * section.leaf_count_bonus;
  // A positive maximum selects the growth curve between min and max; otherwise the count is the
  // tree levels times the state's bonus.
  float flowers = section.flower_count_max > 0.0f
                      ? curve_count(section.flower_count_min, section.flower_count_max, t,
                                    section.flower_count_growth_exponent)
                      : base * section.flower_count_bonus;
  float fruits = section.fruit_count_max > 0.0f
                     ? curve_count(section.fruit_count_min, section.fruit_count_max, t,
                                   section.fruit_count_growth_exponent)
                     : base * section.fruit_count_bonus;

  // What each event adds. Zero counts add nothing (not even 0 * inf).
  const float thinking = static_cast<float>(stats.thinking_steps);
  const float tool_calls = static_cast<float>(stats.tool_calls);
  const float edits = static_cast<float>(stats.edit_file_calls);
  // Waiting and interrupted trees turn each event's whole leaf, flower and fruit allotment into
  // leaves alone.
  if (waiting_like) {
    float added = 0.0f;
    if (thinking > 0.0f) added = thinking * sum_of_counts(visuals.thinking);
    if (tool_calls > 0.0f) added = added + tool_calls * sum_of_counts(visuals.tool_call);
    if (edits > 0.0f) added = added + edits * sum_of_counts(visuals.edit_file_call);
    leaves += added;
  } else {
    const std::pair<float, const tuning::EventVisualTuning*> events[] = {
        {thinking, &visuals.thinking},
        {tool_calls, &visuals.tool_call},
        {edits, &visuals.edit_file_call},
    };
    for (const auto& [count, event] : events) {
      if (!(count > 0.0f)) continue;
      leaves += count * event->leaf_count;
      flowers += count * event->flower_count;
      fruits += count * event->fruit_count;
    }
  }

  // A running tree blossoms and fruits; a tree waiting for its user is all leaves.
  if (state == ConversationRunState::Running) leaves = 0.0f;
  if (state == ConversationRunState::NeedingUser) {
    flowers = 0.0f;
    fruits = 0.0f;
  }
  // Floors at zero, and a NaN count coming from the tuning becomes 0 here.
  visual.leaf_count = at_least(leaves, 0.0f);
  visual.flower_count = at_least(flowers, 0.0f);
  visual.fruit_count = at_least(fruits, 0.0f);

  // Example: growth 0.3 to 0.9 at fraction 0.5 gives 0.6.
  visual.growth = clamp_or_low(
      growth.min_growth + fraction * (growth.max_growth - growth.min_growth), 0.0f, 1.0f);
  // Ten flowers open the bloom fully and eight fruits fill the fruiting; waiting-like trees add a
  // fruiting bonus on top, still capped at 1.
  visual.bloom = clamp_or_low(visual.flower_count / 10.0f, 0.0f, 1.0f);
  const float fruit_fill = clamp_or_low(visual.fruit_count * 0.125f, 0.0f, 1.0f);
  visual.fruiting =
      clamp_or_low(fruit_fill + (waiting_like ? growth.waiting_fruit_bonus : 0.0f), 0.0f, 1.0f);
  visual.wilt = clamp_or_low(section.wilt, 0.0f, 1.0f);
  // Waiting-like trees glow 0.14 brighter than their section gives.
  visual.glow = clamp_or_low(section.glow + (waiting_like ? 0.14f : 0.0f), 0.0f, 1.0f);
  visual.sway = clamp_or_low(section.sway, 0.0f, 1.0f);
  visual.pulse = clamp_or_low(section.pulse, 0.0f, 1.0f);

  // Example: a tool call with sway 0.5 and pulse 0.5 gives 0.18 + 0.11 + 0.24 + 0.04 = 0.57; every
  // other state has no working wind.
  if (state == ConversationRunState::Running) {
    // The tuning's own sway and pulse, not the clamped fields.
    visual.working_wind = clamp_or_low(working_wind_base(session.recent_event) +
                                           ((section.sway * 0.22f + 0.24f) + section.pulse * 0.08f),
                                       0.0f, 1.0f);
  } else {
    visual.working_wind = 0.0f;
  }

  const bool thinking_now = session.recent_event == ConversationEventKind::Thinking;
  const float rate =
      thinking_now ? render.working_wind_spawn_rate_thinking : render.working_wind_spawn_rate_base;
  visual.working_wind_spawn_rate = rate;
  visual.working_wind_waves_per_group = thinking_now ? 1.0f : render.working_wind_waves_per_group;
  // Slot k gets q - k clamped to [0, 1], so q fills whole slots from the front and then one
  // partial slot. Rate 0.4 gives q 3, with slots 0 to 2 at 1 and the rest at 0; rate 0.5 gives q
  // 3.75 and slot 3 at 0.75.
  const float q = rate * 5.0f * 1.5f;
  for (std::size_t k = 0; k < kWindActivationSlots; ++k) {
    visual.wind_activation[k] = clamp_or_low(q - static_cast<float>(k), 0.0f, 1.0f);
  }

  visual.seed = visual_seed_for_session_id(session.session_id);

  // Falls back to the project and then to a fixed text when the title is blank or looks like
  // leaked JSON.
  if (auto title = sanitize_display_title(session.title)) {
    visual.title = std::move(*title);
  } else if (auto project = sanitize_display_title(session.project)) {
    visual.title = std::move(*project);
  } else {
    visual.title = "Untitled conversation";
  }
  visual.detail = popup_text(session, now);

  // The target carries no pointer, brush, drag or watering input: these start empty or at rest,
  // and the lee bias starts at its default.
  visual.point_wind.reset();
  visual.leaf_point_wind.reset();
  visual.canopy_brush.reset();
  visual.drag_force = {0.0f, 0.0f};
  visual.ambient_wind = {0.0f, 0.0f};
  visual.blocked = 0.0f;
  visual.ambient_wind_lee_bias = 0.55f;
  visual.watering = 0.0f;
  return visual;
}

void VisualOrganismState::animate_towards(const VisualOrganismState& target, float dt) {
  // Each factor is 1 - exp(-rate * dt), so the easing does not depend on frame rate: two steps of
  // dt leave the same gap as one step of 2 dt, before the snap. fast closes a factor of e of the
  // gap in 0.2 s, slow in about 1.1 s.
  const float fast = 1.0f - std::exp(-5.0f * dt);
  const float slow = 1.0f - std::exp(-0.9f * dt);
  const float up = 1.0f - std::exp(-4.0f * dt);
  const float down = 1.0f - std::exp(-0.3f * dt);

  // Structure and size ease slowly; the look factors below ease fast.
  ease(tree_levels, target.tree_levels, slow);
  ease(growth, target.growth, slow);

  ease(bloom, target.bloom, fast);
  ease(fruiting, target.fruiting, fast);
  ease(wilt, target.wilt, fast);
  ease(blocked, target.blocked, fast);
  ease(glow, target.glow, fast);
  ease(sway, target.sway, fast);
  ease(pulse, target.pulse, fast);

  // A tree still growing toward a much higher level holds back new leaves,
  // flowers and fruits until its branches have nearly caught up.
  const float gap = std::fabs(target.tree_levels - tree_levels);
  if (gap < 0.4f) {
    ease(leaf_count, target.leaf_count, fast);
    ease(flower_count, target.flower_count, fast);
    ease(fruit_count, target.fruit_count, fast);
  } else if (gap >= 0.4f && gap < 1.2f) {
    ease(leaf_count, target.leaf_count * 0.5f, slow);
    ease(flower_count, target.flower_count * 0.5f, slow);
    ease(fruit_count, target.fruit_count * 0.5f, slow);
  }

  for (std::size_t i = 0; i < accent.size(); ++i) ease(accent[i], target.accent[i], fast);

  // Fields that do not animate jump straight to the target.
  seed = target.seed;
  title.assign(target.title);
  detail.assign(target.detail);
  ambient_wind = target.ambient_wind;
  ambient_wind_lee_bias = target.ambient_wind_lee_bias;
  point_wind = target.point_wind;
  leaf_point_wind = target.leaf_point_wind;
  canopy_brush = target.canopy_brush;

  ease(working_wind, target.working_wind, fast);
  ease(working_wind_spawn_rate, target.working_wind_spawn_rate, fast);
  ease(working_wind_waves_per_group, target.working_wind_waves_per_group, fast);

  for (std::size_t k = 0; k < kWindActivationSlots; ++k) {
    const float goal = target.wind_activation[k];
    // Activation ramps up quickly and fades slowly: rate 4 while rising, 0.3 per second while
    // falling.
    ease(wind_activation[k], goal, goal > wind_activation[k] ? up : down);
  }
}

namespace {

bool settled(float value, float goal) {
  // The tolerance scales with the goal once the goal exceeds 1: a goal of 0.2 allows 1/512, and a
  // goal of 10 allows 10/512. A NaN on either side fails the comparison and so never settles.
  return std::fabs(value - goal) <= kSettledLookGap * std::max(std::fabs(goal), 1.0f);
}

}  // namespace

bool VisualOrganismState::still_easing_toward(const VisualOrganismState& target) const {
  // The values animate_towards eases.
  const std::array<std::pair<float, float>, 15> scalars = {{
      {tree_levels, target.tree_levels},
      {growth, target.growth},
      {bloom, target.bloom},
      {fruiting, target.fruiting},
      {wilt, target.wilt},
      {blocked, target.blocked},
      {glow, target.glow},
      {sway, target.sway},
      {pulse, target.pulse},
      {leaf_count, target.leaf_count},
      {flower_count, target.flower_count},
      {fruit_count, target.fruit_count},
      {working_wind, target.working_wind},
      {working_wind_spawn_rate, target.working_wind_spawn_rate},
      {working_wind_waves_per_group, target.working_wind_waves_per_group},
  }};
  // Returns at the first unsettled value; the accent and the activation slots are checked only
  // after all the scalars have settled.
  for (const auto& [value, goal] : scalars) {
    if (!settled(value, goal)) return true;
  }
  for (std::size_t i = 0; i < accent.size(); ++i) {
    if (!settled(accent[i], target.accent[i])) return true;
  }
  for (std::size_t k = 0; k < kWindActivationSlots; ++k) {
    if (!settled(wind_activation[k], target.wind_activation[k])) return true;
  }
  return false;
}

}  // namespace domain::visual
