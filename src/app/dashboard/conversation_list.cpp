/*
 * Turns the latest snapshot's conversation catalog into the dashboard list in two stages. Seeds
 * hold each visible group's ready-made texts, pinned groups first, and are rebuilt only when
 * `conversation_list_dirty` is set. Each refresh works out the geometry from the recent limit and
 * scroll offset and builds row models only for the visible range plus overscan. It returns a
 * document only when the list signature differs from the last build. `mark_dirty_when_ages_stale`
 * sets the dirty flag once the earliest age text has changed, `scroll_needs_rebuild` tells whether
 * a scroll moved the built range, and `load_more_conversations` raises the limit and tells the
 * snapshot worker.
 */
#include "app/dashboard/conversation_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "app/orchard/snapshot_apply.hpp"
#include "base/text.hpp"
#include "domain/visual/display_text.hpp"

namespace app::dashboard {

using domain::session::ConversationRunState;
using domain::session::SessionBackend;

// Rounds to one decimal in the larger unit: 999 gives "999", 1500 gives "1.5k", 2500000 gives
// "2.5M", and 999999 gives "1000.0k" because the rounding happens after the unit is chosen.
std::string tokens_text(std::uint64_t total) {
  if (total < 1000) return fmt::format("{}", total);
  if (total < 1000000) return fmt::format("{:.1f}k", static_cast<double>(total) / 1000.0);
  return fmt::format("{:.1f}M", static_cast<double>(total) / 1000000.0);
}

// Returns how long the age text stays unchanged. For example, an age of 90 s uses minutes, so next
// is 120 and the text lasts 30 s, less the age's nanoseconds past the whole second.
base::SignedDuration age_text_lasts(base::SignedDuration age) {
  // The text counts whole units of the age; it changes when the age reaches
  // the next whole unit.
  if (age.is_negative()) {
    // A negative age means activity after `now`; with seconds at -5 this gives 6 s, so the text is
    // checked again once the age has passed one second.
    return base::SignedDuration::normalized(1 - age.seconds,
                                            -static_cast<std::int64_t>(age.nanoseconds));
  }
  const std::int64_t whole = age.seconds;
  std::int64_t unit = 1;
  // The unit is the largest of day, hour, minute or second that the whole age has reached; 11100 s
  // uses hours, so next is 14400 and the text lasts 3300 s.
  if (whole >= 86400) {
    unit = 86400;
  } else if (whole >= 3600) {
    unit = 3600;
  } else if (whole >= 60) {
    unit = 60;
  }
  const std::int64_t next = (whole / unit + 1) * unit;
  return base::SignedDuration::normalized(next - whole,
                                          -static_cast<std::int64_t>(age.nanoseconds));
}

SeedBuild build_row_seeds(const domain::conversation::ConversationCatalog& catalog,
                          const std::vector<TrackedSession>& sessions,
                          const base::OffsetDateTime& now,
                          const std::set<std::string>& pinned_keys) {
  domain::conversation::SessionIndex by_id;
  by_id.reserve(sessions.size());
  // `by_id` points into `sessions`, so it is used only within this call.
  for (const TrackedSession& session : sessions) by_id.emplace(session.session_id, &session);

  SeedBuild build;
  std::vector<ConversationRowSeed> pinned;
  std::vector<ConversationRowSeed> others;
  for (const auto& group : catalog.groups) {
    if (!group.is_visible_candidate) continue;
    const std::uint64_t total = group.total_tokens;
    // Zero-token groups are dropped except for Codex, whose rows stay and show "0".
    if (total == 0 && group.backend != SessionBackend::Codex) continue;

    ConversationRowSeed seed;
    seed.session_id = group.representative_session_id;
    seed.conversation_key = group.key;
    auto representative = by_id.find(group.representative_session_id);
    // Falls back to the group's own project when the representative session is not among
    // `sessions`.
    seed.project_text = representative != by_id.end()
                            ? representative->second->display_project_name()
                            : group.project;
    seed.title_text =
        base::text::trim(group.title).empty() ? std::string(kUntitledConversation) : group.title;
    const base::SignedDuration age = now - group.latest_activity_at;
    seed.modified_text = domain::visual::humanize_duration(age);
    seed.tokens_text = tokens_text(total);
    seed.backend = group.backend;
    seed.run_state = group.status_run_state;

    // Keeps the earliest moment any row's age text changes; rows aged 90 s and 2 h 10 min give 30
    // s and 50 min, so the list goes stale in 30 s. When the sum cannot be represented, the row
    // sets no time.
    if (auto stale = now.checked_add(age_text_lasts(age))) {
      if (!build.ages_stale_at || *stale < *build.ages_stale_at) build.ages_stale_at = *stale;
    }
    (pinned_keys.contains(group.key) ? pinned : others).push_back(std::move(seed));
  }
  // Pinned rows come first, then the rest, each part keeping the catalog's group order.
  build.seeds = std::move(pinned);
  std::move(others.begin(), others.end(), std::back_inserter(build.seeds));
  return build;
}

std::string_view status_label(ConversationRunState state) {
  switch (state) {
    case ConversationRunState::Running:
      return "Active";
    case ConversationRunState::NeedingUser:
      return "Needs you";
    case ConversationRunState::Interrupted:
      return "Interrupted";
    case ConversationRunState::Waiting:
      return "Waiting";
  }
  // Reached only for a value outside the four enumerators.
  return "Waiting";
}

theme::StatePalette status_palette(ConversationRunState state) {
  switch (state) {
    case ConversationRunState::Running:
      return theme::StatePalette::Active;
    case ConversationRunState::NeedingUser:
      return theme::StatePalette::Needs;
    case ConversationRunState::Interrupted:
      return theme::StatePalette::Waiting;
    case ConversationRunState::Waiting:
      return theme::StatePalette::Done;
  }
  return theme::StatePalette::Done;
}

ConversationRowModel row_model_for_seed(const RowContext& context,
                                        const ConversationRowSeed& seed) {
  ConversationRowModel model;
  model.session_id = seed.session_id;
  model.project_text = seed.project_text;
  model.title_text = seed.title_text;
  model.modified_text = seed.modified_text;
  model.tokens_text = seed.tokens_text;
  model.status_label = std::string(status_label(seed.run_state));
  model.hidden = context.hidden_keys.contains(seed.conversation_key);
  // A null `pinned_keys` marks no row as pinned.
  model.pinned =
      context.pinned_keys != nullptr && context.pinned_keys->contains(seed.conversation_key);
  model.on_screen = context.on_screen_keys.contains(seed.conversation_key);
  model.backend = seed.backend;
  model.selected = context.selected_session_id == seed.session_id;
  model.palette = status_palette(seed.run_state);
  return model;
}

namespace {

struct RowRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The built range for `shown` rows at a clamped offset.
RowRange row_range(std::size_t total, std::size_t shown, double offset, double visible_height) {
  if (total == 0) return {};
  // With the offset at 10 rows and a height of 5 rows, first is 10 and last_row is 15, so the
  // range runs from 10 minus the overscan to 15 plus the overscan, cut to 0 and `shown`.
  const auto first = static_cast<std::size_t>(std::floor(offset / kRowHeight));
  const std::size_t start = first < kRowOverscan ? 0 : first - kRowOverscan;
  // A visible height below one row counts as one row, so at least one row is built.
  const double last_row = std::ceil((std::max(visible_height, kRowHeight) + offset) / kRowHeight);
  std::size_t last = std::numeric_limits<std::size_t>::max();
  // The double is cast only when it fits below the top of size_t less the overscan; otherwise
  // `last` stays at the maximum and `shown` alone bounds the range.
  if (last_row < static_cast<double>(std::numeric_limits<std::size_t>::max() - kRowOverscan)) {
    last = static_cast<std::size_t>(last_row) + kRowOverscan;
  }
  std::size_t end = std::min(shown, last);
  // When the offset leaves no rows, one row after `start` is kept, still capped at `shown`.
  if (start >= end) end = std::min(shown, start + 1);
  return {start, end};
}

double content_height_for(std::size_t shown, bool more) {
  return std::max((more ? kLoadMoreHeight : 0.0) + static_cast<double>(shown) * kRowHeight,
                  kMinimumDocumentHeight);
}

double clamped_offset(double offset_y, double content_height, double visible_height) {
  // When the content is shorter than the view, the upper bound is 0, so the offset is 0.
  return std::min(std::max(offset_y, 0.0), std::max(content_height - visible_height, 0.0));
}

}  // namespace

ListGeometry list_geometry(std::size_t seed_count, std::size_t recent_limit, double offset_y,
                           double visible_height) {
  ListGeometry geometry;
  // Any limit below kMinimumRecentLimit is raised to it. With a limit of 100 at or above the
  // minimum, 250 seeds show 100 rows with `more` set, and 40 seeds show all 40 without it.
  const std::size_t limit = std::max(recent_limit, kMinimumRecentLimit);
  geometry.total = seed_count;
  geometry.shown = std::min(limit, seed_count);
  geometry.more = limit < seed_count;
  geometry.content_height = content_height_for(geometry.shown, geometry.more);
  geometry.offset = clamped_offset(offset_y, geometry.content_height, visible_height);
  RowRange range = row_range(geometry.total, geometry.shown, geometry.offset, visible_height);
  geometry.start = range.start;
  geometry.end = range.end;
  return geometry;
}

std::string list_signature(const ListGeometry& geometry, bool show_project_column,
                           const std::vector<BuiltRow>& rows) {
  // Covers every value the rendered rows show, plus each row index, so a scroll or any text or
  // flag change gives a new signature.
  std::string out = fmt::format("{}|{}|{}..{}|{}|{}", geometry.total, geometry.shown,
                                geometry.start, geometry.end, geometry.more, show_project_column);
  for (const BuiltRow& row : rows) {
    const ConversationRowModel& m = row.model;
    fmt::format_to(std::back_inserter(out), ";{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", row.index,
                   m.project_text, m.title_text, m.modified_text, m.tokens_text, m.session_id,
                   m.hidden, m.pinned, m.on_screen, m.status_label, theme::palette_name(m.palette),
                   m.selected);
  }
  return out;
}

void ConversationListCache::reset_render() {
  // With no render state, the next refresh builds a document even when its signature equals the
  // stored one.
  render_state.reset();
  signature.clear();
}

CounterRow counter_row(const AppState& state) {
  const auto& prefs = state.state_store.preferences;
  CounterRow row;
  // The preference is capped at kMaxVisibleTreeCount; decrease is off at 0 and increase is off at
  // the cap.
  const std::uint64_t max =
      std::min<std::uint64_t>(prefs.visible_tree_count, storage::state_store::kMaxVisibleTreeCount);
  row.counter_text =
      fmt::format("{} visible / {} max", state.orchard_state.visible_conversation_keys.size(), max);
  row.decrease_enabled = max > 0;
  row.increase_enabled = max < storage::state_store::kMaxVisibleTreeCount;
  row.value_text = fmt::format("{}", prefs.auto_include_value);
  row.unit_index = static_cast<int>(prefs.auto_include_unit);
  return row;
}

namespace {

void rebuild_seeds(AppState& state, ConversationListCache& cache) {
  ++cache.seed_builds;
  // The flag is cleared first, so a missing snapshot also counts as rebuilt.
  state.conversation_list_dirty = false;
  if (!state.last_snapshot) {
    // A fresh const vector is made each time, so any holder of the previous pointer keeps the old
    // seeds unchanged.
    cache.seeds = std::make_shared<const std::vector<ConversationRowSeed>>();
    cache.ages_stale_at.reset();
    return;
  }
  const auto catalog = catalog_for_snapshot(state, *state.last_snapshot);
  // The clock is read once, so every age and the stale time are measured from the same instant.
  SeedBuild build = build_row_seeds(*catalog, state.last_snapshot->sessions, state.clock.now_utc(),
                                    state.state_store.pinned_conversations);
  cache.seeds = std::make_shared<const std::vector<ConversationRowSeed>>(std::move(build.seeds));
  cache.ages_stale_at = build.ages_stale_at;
}

}  // namespace

std::optional<ListDocument> refresh_conversation_list(AppState& state, ConversationListCache& cache,
                                                      double offset_y, double visible_height) {
  if (state.conversation_list_dirty) rebuild_seeds(state, cache);
  // The local copy of the shared pointer keeps these seeds alive for the whole refresh.
  const auto seeds = cache.seeds;

  RowContext context;
  if (state.last_snapshot) {
    context.hidden_keys = active_hidden_conversation_keys(state, *state.last_snapshot);
  }
  const auto& visible = state.orchard_state.visible_conversation_keys;
  context.on_screen_keys = std::set<ConversationKey>(visible.begin(), visible.end());
  context.selected_session_id = state.selected_session_id;
  context.pinned_keys = &state.state_store.pinned_conversations;

  const bool project_column = state.state_store.preferences.show_project_column;
  ListDocument document;
  document.show_project_column = project_column;
  document.geometry =
      list_geometry(seeds->size(), state.recent_session_limit, offset_y, visible_height);
  // `end` never exceeds `shown`, which never exceeds the seed count, so indexing `seeds` stays in
  // range.
  document.rows.reserve(document.geometry.end - document.geometry.start);
  for (std::size_t i = document.geometry.start; i < document.geometry.end; ++i) {
    document.rows.push_back({i, row_model_for_seed(context, (*seeds)[i])});
  }

  std::string signature = list_signature(document.geometry, project_column, document.rows);
  // Nothing changed since the last build, so nullopt tells the caller to keep what it shows; the
  // first refresh, or one after reset_render, always builds.
  if (cache.render_state && signature == cache.signature) return std::nullopt;
  cache.signature = std::move(signature);
  // Row ids are rebuilt from scratch and hold only the rows just built, keyed by their list index.
  state.conversation_row_ids.clear();
  for (const BuiltRow& row : document.rows) {
    state.conversation_row_ids[static_cast<std::int64_t>(row.index)] = row.model.session_id;
  }
  // Kept so scroll_needs_rebuild can recompute the range without the seeds.
  cache.render_state = ConversationRowRenderState{document.geometry.total, document.geometry.shown,
                                                  document.geometry.start, document.geometry.end,
                                                  document.geometry.more,  project_column};
  ++cache.document_builds;
  return document;
}

bool scroll_needs_rebuild(const ConversationListCache& cache, double offset_y,
                          double visible_height) {
  // Nothing rendered, or an empty list, never needs a rebuild on scroll.
  if (!cache.render_state || cache.render_state->shown == 0) return false;
  const ConversationRowRenderState& built = *cache.render_state;
  const double content = content_height_for(built.shown, built.more);
  RowRange range = row_range(built.total, built.shown,
                             clamped_offset(offset_y, content, visible_height), visible_height);
  return range.start != built.start || range.end != built.end;
}

void mark_dirty_when_ages_stale(AppState& state, const ConversationListCache& cache) {
  // Equality counts as stale, so the flag is set at the exact moment the text changes.
  if (cache.ages_stale_at && !(state.clock.now_utc() < *cache.ages_stale_at)) {
    state.conversation_list_dirty = true;
  }
}

WorkerSender worker_sender(const AppState& state) {
  // The sender captures `state` by reference and must not outlive it; the store is checked at each
  // call, so nothing is sent while there is none.
  return [&state](tracking::snapshot_store::RefreshRequest request) {
    if (state.snapshot_store) {
      state.snapshot_store->send(tracking::snapshot_store::to_command(std::move(request)));
    }
  };
}

void load_more_conversations(AppState& state, const WorkerSender& send) {
  const std::size_t limit = state.recent_session_limit;
  // The addition saturates at the largest size_t instead of wrapping to a small limit.
  state.recent_session_limit = limit > std::numeric_limits<std::size_t>::max() - kLoadMoreStep
                                   ? std::numeric_limits<std::size_t>::max()
                                   : limit + kLoadMoreStep;
  // An empty sender only raises the local limit; the worker then keeps its old limit.
  if (send) send(tracking::snapshot_store::SetRecentSessionLimit{state.recent_session_limit});
  state.status_message =
      fmt::format("Expanded the conversation list to show up to {} recent conversations.",
                  state.recent_session_limit);
  update_manager_summary(state);
}

}  // namespace app::dashboard
