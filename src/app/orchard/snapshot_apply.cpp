/*
 * Turns a tracker snapshot into tree records. apply_snapshot drives the whole pass: it gets the
 * conversation catalogue through catalog_for_snapshot, drops hidden groups, chooses the visible
 * keys and stores them in the state, then asks presented_visible_sessions, which reads those
 * stored keys, for the sessions to show. Records whose session is no longer presented are erased
 * before the overlay's screen is picked, existing records take their new look and event boosts,
 * and new records are built last, oldest first. Finally the snapshot is kept, a selection that is
 * no longer in it is dropped, and the manager summary is refreshed.
 */
#include "app/orchard/snapshot_apply.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "app/orchard/overlay.hpp"
#include "app/orchard/placement.hpp"
#include "app/orchard/popup.hpp"
#include "domain/plant/frame.hpp"
#include "domain/visual/numeric.hpp"
#include "tracking/diagnostics.hpp"

namespace app {

namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationEventStats;
using domain::session::ProviderSnapshot;
using domain::visual::VisualOrganismState;
namespace numeric = domain::visual::numeric;
namespace diagnostics = tracking::diagnostics;

// Newest activity first, then key ascending (byte order).
bool candidate_before(const OrchardCandidate& a, const OrchardCandidate& b) {
  // This is a strict weak ordering for std::sort. Two candidates with the same activity instant
  // and keys "a" and "b" sort with "a" first, so the order is the same on every run.
  if (a.latest_activity_at != b.latest_activity_at) {
    return a.latest_activity_at > b.latest_activity_at;
  }
  return a.key < b.key;
}

// The look of a session with the clock of the state; a saved tree keeps the
// seed it was saved with.
VisualOrganismState target_look(const AppState& state, const TrackedSession& session,
                                const base::OffsetDateTime& now) {
  // The look is derived at the given wall-clock instant. For a saved session the saved trees are
  // scanned for the matching id; when none matches, the derived seed stays.
  VisualOrganismState look = domain::visual::derive_visual_state_at(session, state.tuning, now);
  if (auto saved_id = saved_tree_id_of_session(session.session_id)) {
    for (const auto& tree : state.saved_orchard_store.trees) {
      if (tree.id == *saved_id) {
        look.seed = tree.seed;
        break;
      }
    }
  }
  return look;
}

// The event-kind tuning of a new agent event, or null when the session's
// recent event is no new one.
const tuning::EventVisualTuning* new_event_boost(const tuning::VisualTuning& visuals,
                                                 ConversationEventKind kind,
                                                 const ConversationEventStats& now,
                                                 const ConversationEventStats& before) {
  // Only the counter that belongs to the session's recent event kind is compared with the stats
  // stored at the previous apply. For example, with a recent ToolCall and tool_calls at 3 against
  // 2 before, the tool_call tuning is returned. Equal counters return null, so applying the same
  // snapshot again gives no second boost.
  switch (kind) {
    case ConversationEventKind::Thinking:
      return now.thinking_steps > before.thinking_steps ? &visuals.thinking : nullptr;
    case ConversationEventKind::ToolCall:
      return now.tool_calls > before.tool_calls ? &visuals.tool_call : nullptr;
    case ConversationEventKind::EditFileCall:
      return now.edit_file_calls > before.edit_file_calls ? &visuals.edit_file_call : nullptr;
    case ConversationEventKind::Blocked:
      // Blocked events borrow thinking's boosts.
      return now.blocked_events > before.blocked_events ? &visuals.thinking : nullptr;
    case ConversationEventKind::Idle:
      return nullptr;
  }
  // Reached only for a value outside the listed enumerators.
  return nullptr;
}

// The displayed value is only ever raised, to target plus amount clamped into 0..1. With displayed
// 0.4, target 0.3 and amount 0.2 the result is 0.5; a displayed 0.9 stays 0.9.
void boost(float& displayed, float target, float amount) {
  displayed = std::max(displayed, numeric::clamp_or_low(target + amount, 0.0f, 1.0f));
}

// Each boost is measured from the target rather than from the displayed value, so repeated events
// cannot push a channel past target plus amount.
void apply_event_boost(OrchardTreeRecord& record, const tuning::EventVisualTuning& tuning) {
  const VisualOrganismState& target = record.target;
  VisualOrganismState& displayed = record.displayed;
  boost(displayed.bloom, target.bloom, tuning.bloom_boost);
  boost(displayed.fruiting, target.fruiting, tuning.fruit_boost);
  boost(displayed.blocked, target.blocked, tuning.blocked_boost);
  boost(displayed.glow, target.glow, tuning.glow_boost);
  boost(displayed.sway, target.sway, tuning.sway_boost);
  boost(displayed.pulse, target.pulse, tuning.pulse_boost);
}

// Canopy bounds are tracked, and collision shapes are not, so that record.canopy_bounds() is valid
// when the new tree is put on the base line right after this call.
void resolve_first_frame(OrchardTreeRecord& record, const tuning::RenderTuning& render) {
  domain::plant::resolve_cached_frame_core_profiled(
      record.displayed, render, record.resolver,
      domain::plant::PlantResolveFlags{.track_collision_shapes = false,
                                       .track_canopy_bounds = true},
      record.frame, std::nullopt, 0.0f);
}

}  // namespace

std::shared_ptr<const ConversationCatalog> catalog_for_snapshot(const TrackingHandles& tracking,
                                                                const ProviderSnapshot& snapshot) {
  // This flag is a reentrancy guard. A nested call while the catalogue is being built aborts the
  // process instead of touching the cache mid-update.
  if (tracking.catalog_cache_borrowed) {
    // A programming error: the cache is only touched here.
    std::fputs("the conversation catalogue cache was borrowed twice\n", stderr);
    std::abort();
  }
  tracking.catalog_cache_borrowed = true;
  std::shared_ptr<const ConversationCatalog> catalog;
  auto& cache = tracking.catalog_cache;
  // A cache hit needs both the same generation instant and the same session count. Anything else
  // rebuilds the catalogue from the snapshot's sessions and replaces the cache.
  if (cache && cache->generated_at == snapshot.generated_at &&
      cache->session_count == snapshot.sessions.size()) {
    catalog = cache->catalog;
  } else {
    catalog = std::make_shared<const ConversationCatalog>(
        domain::conversation::build_conversation_catalog(snapshot.sessions));
    cache = CatalogCache{catalog, snapshot.generated_at, snapshot.sessions.size()};
  }
  tracking.catalog_cache_borrowed = false;
  return catalog;
}

std::set<ConversationKey> active_hidden_conversation_keys(const AppState& state,
                                                          const ProviderSnapshot& snapshot) {
  std::set<ConversationKey> keys;
  // When nothing is hidden, the function returns before the catalogue is built.
  if (state.state_store.hidden_conversations.empty()) return keys;
  const auto catalog = catalog_for_snapshot(state, snapshot);
  for (const auto& group : catalog->groups) {
    if (state.state_store.is_hidden_group(group)) keys.insert(group.key);
  }
  return keys;
}

std::int64_t truncated_age_seconds(const base::OffsetDateTime& now,
                                   const base::OffsetDateTime& latest_activity_at) {
  const base::SignedDuration age = now - latest_activity_at;
  // A negative age counts as 0. Then 59 s stays 59, 150 s becomes 120, and 3,725 s becomes 3,600;
  // each age is floored to the unit it would be shown in.
  const std::int64_t seconds = age.is_negative() ? 0 : age.seconds;
  if (seconds < 60) return seconds;
  if (seconds < 3'600) return seconds / 60 * 60;
  if (seconds < 86'400) return seconds / 3'600 * 3'600;
  return seconds / 86'400 * 86'400;
}

std::vector<ConversationKey> choose_visible_conversation_keys(
    const AppState& state, const std::vector<OrchardCandidate>& candidates,
    const base::OffsetDateTime& now) {
  std::vector<ConversationKey> chosen;
  // On first launch no conversation gets a tree, not even a pinned one.
  if (state.first_launch) return chosen;
  std::vector<OrchardCandidate> pinned;
  std::vector<OrchardCandidate> recent;
  // The window, in seconds, is compared with the truncated age. With a 3,600 s window, a
  // conversation 3,660 s old truncates to 3,600 and is still included. Pinned candidates skip this
  // test entirely.
  const std::int64_t window = state.auto_include_window.count();
  for (const OrchardCandidate& candidate : candidates) {
    if (state.state_store.pinned_conversations.contains(candidate.key)) {
      pinned.push_back(candidate);
    } else if (window >= truncated_age_seconds(now, candidate.latest_activity_at)) {
      recent.push_back(candidate);
    }
  }
  std::sort(pinned.begin(), pinned.end(), candidate_before);
  std::sort(recent.begin(), recent.end(), candidate_before);
  // Pinned candidates fill the list first, and the visible_tree_max cap counts both parts
  // together, so enough pinned conversations leave no room for recent ones.
  for (const auto* part : {&pinned, &recent}) {
    for (const OrchardCandidate& candidate : *part) {
      if (chosen.size() >= state.visible_tree_max) return chosen;
      chosen.push_back(candidate.key);
    }
  }
  return chosen;
}

std::vector<TrackedSession> presented_visible_sessions(const AppState& state,
                                                       const ProviderSnapshot& snapshot,
                                                       const std::set<ConversationKey>& hidden) {
  const auto catalog = catalog_for_snapshot(state, snapshot);
  // These views point into the catalogue, which the shared_ptr above keeps alive for the rest of
  // the call.
  std::unordered_map<std::string_view, std::string_view> representative_by_key;
  for (const auto& group : catalog->groups) {
    if (group.is_visible_candidate && !hidden.contains(group.key)) {
      representative_by_key.emplace(group.key, group.representative_session_id);
    }
  }
  // These views point into snapshot.sessions, which outlives this function's use of them.
  std::unordered_map<std::string_view, const TrackedSession*> by_id;
  for (const TrackedSession& session : snapshot.sessions)
    by_id.emplace(session.session_id, &session);

  std::vector<TrackedSession> presented;
  // Keys are taken in the order chosen by choose_visible_conversation_keys, and that order becomes
  // the presentation order.
  for (const ConversationKey& key : state.orchard_state.visible_conversation_keys) {
    const TrackedSession* chosen = nullptr;
    // A tree keeps its session while the conversation goes on.
    for (const auto& [record_id, record] : state.tree_records) {
      auto key_of = catalog->session_to_key.find(record_id);
      if (key_of == catalog->session_to_key.end() || key_of->second != key) continue;
      if (auto session = by_id.find(record_id); session != by_id.end()) {
        chosen = session->second;
        break;
      }
    }
    // Otherwise the group's representative session is used. A key that finds neither adds no
    // session.
    if (chosen == nullptr) {
      if (auto rep = representative_by_key.find(key); rep != representative_by_key.end()) {
        if (auto session = by_id.find(rep->second); session != by_id.end())
          chosen = session->second;
      }
    }
    if (chosen != nullptr) presented.push_back(*chosen);
  }
  // Debug previews are appended after the chosen sessions; they are not checked against the hidden
  // keys or visible_tree_max.
  if (state.debug_mode && state.hooks.debug_preview_sessions) {
    for (TrackedSession& session : state.hooks.debug_preview_sessions(state)) {
      presented.push_back(std::move(session));
    }
  }
  // Saved trees are appended only when all three hooks are set and the viewer hook reports that
  // the viewer exists.
  if (state.hooks.saved_orchard_viewer_exists && state.hooks.saved_orchard_viewer_exists(state) &&
      state.hooks.saved_orchard_sessions) {
    for (TrackedSession& session : state.hooks.saved_orchard_sessions(state)) {
      presented.push_back(std::move(session));
    }
  }
  return presented;
}

// Fields are compared with exact ==, floats included. Any difference makes apply_snapshot
// recompute the canopy half width.
bool visual_states_equal(const VisualOrganismState& a, const VisualOrganismState& b) {
  return a.title == b.title && a.detail == b.detail && a.point_wind == b.point_wind &&
         a.leaf_point_wind == b.leaf_point_wind && a.accent == b.accent &&
         a.drag_force == b.drag_force && a.ambient_wind == b.ambient_wind &&
         a.wind_activation == b.wind_activation && a.canopy_brush == b.canopy_brush &&
         a.tree_levels == b.tree_levels && a.growth == b.growth && a.bloom == b.bloom &&
         a.fruiting == b.fruiting && a.wilt == b.wilt && a.blocked == b.blocked &&
         a.glow == b.glow && a.sway == b.sway && a.pulse == b.pulse && a.seed == b.seed &&
         a.leaf_count == b.leaf_count && a.flower_count == b.flower_count &&
         a.fruit_count == b.fruit_count && a.ambient_wind_lee_bias == b.ambient_wind_lee_bias &&
         a.working_wind == b.working_wind &&
         a.working_wind_spawn_rate == b.working_wind_spawn_rate &&
         a.working_wind_waves_per_group == b.working_wind_waves_per_group &&
         a.watering == b.watering;
}

void apply_snapshot(AppState& state, SharedSnapshot snapshot) {
  // A null snapshot leaves the state untouched.
  if (!snapshot) return;
  diagnostics::backend_trace_lazy(diagnostics::kTagApp, [&] {
    return fmt::format("applying snapshot with {} session(s) and {} warning(s)",
                       snapshot->sessions.size(), snapshot->warnings.size());
  });
  // The wall clock dates looks and ages, while the Instant drives popup deadlines and frame
  // resolution.
  const base::OffsetDateTime now_utc = state.clock.now_utc();
  const Instant now = state.clock.now();

  // Which conversations get a tree.
  const std::set<ConversationKey> hidden = active_hidden_conversation_keys(state, *snapshot);
  const auto catalog = catalog_for_snapshot(state, *snapshot);
  std::vector<OrchardCandidate> candidates;
  for (const auto& group : catalog->groups) {
    if (group.is_visible_candidate && !hidden.contains(group.key)) {
      candidates.push_back(OrchardCandidate{group.key, group.latest_activity_at});
    }
  }
  // These keys must be stored before the next call, because presented_visible_sessions reads them
  // from the state.
  state.orchard_state.visible_conversation_keys =
      choose_visible_conversation_keys(state, candidates, now_utc);
  const std::vector<TrackedSession> presented =
      presented_visible_sessions(state, *snapshot, hidden);

  // Trees whose session is no longer presented go at once, popup and all.
  std::unordered_set<std::string_view> presented_ids;
  for (const TrackedSession& session : presented) presented_ids.insert(session.session_id);
  // Records are erased first, so a departing tree is never used to pick the overlay's screen. Its
  // popup window is destroyed along with the record.
  std::erase_if(state.tree_records,
                [&](const auto& entry) { return !presented_ids.contains(entry.first); });

  // The overlay, on the screen the trees are on.
  if (!presented.empty()) {
    // The screen is chosen in this order: the panel's current screen, then the first presented
    // session's existing tree, then its stored placement, then the main screen.
    std::optional<windowing::Screen> screen;
    if (state.orchard && state.orchard->panel) screen = state.orchard->panel->screen();
    if (!screen) {
      const std::string& first = presented.front().session_id;
      if (auto record = state.tree_records.find(first); record != state.tree_records.end()) {
        screen = windowing::screen_for_point(*state.window_system, record->second.visible_origin);
      } else if (auto placement = state.state_store.placements.find(first);
                 placement != state.state_store.placements.end()) {
        screen = windowing::screen_for_point(*state.window_system,
                                             Point{placement->second.x, placement->second.y});
      } else {
        screen = state.window_system->main_screen();
      }
    }
    ensure_orchard_window_for_screen(state, *screen);
  } else if (state.orchard && state.orchard->panel) {
    state.orchard->panel->order_out();
    state.orchard->ordered_in = false;
  }

  // Existing trees take their new look; new sessions are remembered.
  const auto& preferences = state.state_store.preferences;
  std::vector<const TrackedSession*> new_sessions;
  for (const TrackedSession& session : presented) {
    auto found = state.tree_records.find(session.session_id);
    if (found == state.tree_records.end()) {
      // New sessions are only collected here; they are built after every existing tree is updated.
      new_sessions.push_back(&session);
      continue;
    }
    OrchardTreeRecord& record = found->second;
    const double scale = tree_scale_for_session(session.session_id, preferences);
    VisualOrganismState target = target_look(state, session, now_utc);
    // The half width is recomputed at scale 1.0, and only when the look changed.
    if (!visual_states_equal(target, record.target)) {
      record.canopy_half_width = canopy_half_width_for_visual(target, state.tuning, 1.0);
    }
    const tuning::EventVisualTuning* event_boost = new_event_boost(
        state.tuning.visuals, session.recent_event, session.event_stats, record.last_event_stats);
    // The baseline is stored after the comparison, so the next snapshot compares its counters
    // against this one.
    record.last_event_stats = session.event_stats;
    record.target = std::move(target);
    if (event_boost != nullptr) {
      apply_event_boost(record, *event_boost);
      if (session.recent_event == ConversationEventKind::Blocked) {
        const float strength = state.tuning.interaction.blocked_impulse_strength;
        // A blocked tree is kicked away from its current push side. With a negative x offset and a
        // strength of 2, velocity changes by +18 in x and +2.4 in y.
        const float side = record.push_offset[0] < 0.0f ? 1.0f : -1.0f;
        record.push_velocity[0] += side * strength * 9.0f;
        record.push_velocity[1] += strength * 1.2f;
      }
    }
    // Only a popup whose deadline is still ahead, or that is showing now, gets new text, a new
    // position and a new alpha.
    if ((record.popup_until && *record.popup_until > now) || record.popup_visible) {
      popup_text_for_session_into(record.popup_text, record.target.title,
                                  PopupInputs::from_session(session), record.canopy_bounds(),
                                  preferences, now_utc);
      update_popup(record, record.popup_text);
      sync_popup_position(*state.window_system, record, state.tuning, scale);
      sync_popup_window(record, now, state.tuning.popup);
    }
  }

  // New trees, oldest first, so each finds the ones before it in place. The
  // trees with a place of their own (a stored placement above all) stand
  // first: the others are then arranged in the room those leave, and none is
  // put down on the spot of a remembered tree that comes after it.
  std::stable_sort(new_sessions.begin(), new_sessions.end(),
                   [](const TrackedSession* a, const TrackedSession* b) {
                     // Sessions updated at the same instant are ordered by id, so placement does
                     // not depend on the snapshot's order.
                     return std::tie(a->last_updated_at, a->session_id) <
                            std::tie(b->last_updated_at, b->session_id);
                   });
  struct NewTree {
    const TrackedSession* session;
    std::optional<Point> own_origin;
  };
  std::vector<NewTree> new_trees;
  new_trees.reserve(new_sessions.size());
  for (const TrackedSession* session : new_sessions) {
    new_trees.push_back(NewTree{session, own_tree_origin(state, *session)});
  }
  // The stable partition keeps the oldest-first order inside both parts.
  std::stable_partition(new_trees.begin(), new_trees.end(),
                        [](const NewTree& tree) { return tree.own_origin.has_value(); });
  for (const auto& [session, own_origin] : new_trees) {
    const std::string& id = session->session_id;
    OrchardTreeRecord record;
    record.target = target_look(state, *session, now_utc);
    record.displayed = record.target;
    // The tree grows in from nothing.
    record.displayed.tree_levels = -0.5f;
    record.displayed.growth = 0.0f;
    record.displayed.sway = 0.0f;
    record.displayed.leaf_count = 0.0f;
    record.displayed.flower_count = 0.0f;
    record.canopy_half_width = canopy_half_width_for_visual(record.target, state.tuning, 1.0);
    // Trees without an origin of their own are placed by date among the presented sessions, after
    // the trees that do have one.
    record.visible_origin =
        own_origin ? *own_origin
                   : date_ordered_origin(state, *session, record.canopy_half_width, presented);
    // The popup window is created here from the origin before its y is moved to the base line
    // below.
    record.popup_window = create_popup_window(state, record.visible_origin);
    // Reserving to the particle maximum keeps the vectors from growing during later frames.
    record.wind_particles.particles.reserve(bridge::wind_particles::kMaxWindParticles);
    record.wind_instances.reserve(bridge::wind_particles::kMaxWindParticles);
    resolve_first_frame(record, state.tuning.render);
    // Live trees are always put on the base line, minus the canopy's base offset from the first
    // frame. Debug preview and saved trees keep their origin.
    if (!is_debug_preview_session_id(id) && !is_saved_orchard_session_id(id)) {
      // On the base line, whatever height a stored placement had.
      record.visible_origin.y =
          contextual_default_tree_base_screen_y(state) - record.canopy_bounds().base_px();
    }
    record.last_live_resolve_at = now;
    // The new session's current stats become the baseline, so a freshly created tree gets no event
    // boost from its history.
    record.last_event_stats = session->event_stats;
    state.tree_records.emplace(id, std::move(record));
  }

  // The snapshot is kept so that reapply_snapshot_or_refresh can run it again.
  state.last_snapshot = std::move(snapshot);
  state.conversation_list_dirty = true;
  diagnostics::backend_trace_lazy(diagnostics::kTagApp, [&] {
    return fmt::format("snapshot applied; orchard={} visible_windows={} focused_session={}",
                       state.orchard_state.visible_conversation_keys.size(),
                       state.tree_records.size(),
                       state.selected_session_id ? *state.selected_session_id : "none");
  });
  // The selection is checked against every session in the snapshot, not only the presented ones.
  // Debug preview ids are never cleared here.
  if (state.selected_session_id && !is_debug_preview_session_id(*state.selected_session_id)) {
    const auto& sessions = state.last_snapshot->sessions;
    const bool known =
        std::any_of(sessions.begin(), sessions.end(), [&](const TrackedSession& session) {
          return session.session_id == *state.selected_session_id;
        });
    if (!known) state.selected_session_id.reset();
  }
  update_manager_summary(state);
}

void reapply_snapshot_or_refresh(AppState& state) {
  // Reapplying rebuilds choices, placements and popups from the kept snapshot, with the current
  // clocks and preferences.
  if (state.last_snapshot) {
    apply_snapshot(state, state.last_snapshot);
  } else {
    update_manager_summary(state);
  }
}

}  // namespace app
