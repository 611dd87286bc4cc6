/*
 * Computes where trees stand on the overlay's screen. Scale and spacing come from the preferences,
 * and a canopy half width comes from resolving the plant once. organize_visible_trees sorts the
 * presented conversation trees by last activity, lays their centres out with adaptive_row_anchors
 * and scales the spacing factor down when the row would overflow the frame. A new tree takes
 * own_tree_origin (saved-orchard hook, reachable stored placement, debug preview hook) or, lacking
 * one, date_ordered_origin, which turns the standing trees into TreeSlots for
 * date_ordered_centre_x. Debug preview and saved-orchard trees never join the row.
 */
#include "app/orchard/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/orchard/app_state.hpp"
#include "app/orchard/overlay.hpp"
#include "app/orchard/popup.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "domain/plant/frame.hpp"
#include "domain/plant/structure.hpp"

namespace app {

double tree_scale(const storage::state_store::AppPreferences& preferences) {
  // Out-of-range percentages are pinned: 10 gives 0.25 and 150 gives 1.0.
  const int percent = std::clamp<int>(preferences.tree_scale_percent, 25, 100);
  return static_cast<double>(percent) / 100.0;
}

double tree_scale_for_session(std::string_view session_id,
                              const storage::state_store::AppPreferences& preferences) {
  return is_saved_orchard_session_id(session_id) ? kSavedOrchardTreeScale : tree_scale(preferences);
}

double spacing_factor(const storage::state_store::AppPreferences& preferences) {
  // Not clamped: 100 percent spreads the row anchors by 1.3, and 50 percent gives 0.65.
  return static_cast<double>(preferences.arrange_distance_percent) / 100.0 * 1.3;
}

double canopy_half_width_for_visual(const domain::visual::VisualOrganismState& visual,
                                    const tuning::AppTuning& tuning, double scale) {
  // A throwaway resolver and frame; only canopy bounds are tracked, and collision shapes are
  // skipped.
  domain::plant::PlantStructureResolver resolver;
  domain::plant::CachedPlantFrame frame;
  domain::plant::resolve_cached_frame_core_profiled(
      visual, tuning.render, resolver,
      domain::plant::PlantResolveFlags{.track_collision_shapes = false,
                                       .track_canopy_bounds = true},
      frame, std::nullopt, 0.0f);
  // Plant units become points at 180 per unit; a top below the base counts as height 0.
  const double height =
      std::max(180.0 * static_cast<double>(frame.top_point[1] - frame.base_y), 0.0);
  // The taper runs from 1 at a height of 260 or less down to 0 at 400 and above, so short plants
  // lose up to 30 points of half width. For example, height 330 gives taper 0.5 and a half width
  // of 0.52×330 − 15 = 156.6 before scaling.
  const double taper = std::clamp((400.0 - height) / 140.0, 0.0, 1.0);
  const double half_width = scale * (0.52 * height - 30.0 * taper);
  // Height 0 gives −30 s, which is raised to 50 s; at scale 0.5 every result lies in [25, 125].
  return std::clamp(half_width, 50.0 * scale, 250.0 * scale);
}

RowAnchors adaptive_row_anchors(const std::vector<double>& half_widths) {
  RowAnchors row;
  // No trees: empty anchors and width 0.
  if (half_widths.empty()) return row;
  row.anchors.reserve(half_widths.size());
  double anchor = half_widths[0] + 24.0;
  row.anchors.push_back(anchor);
  for (std::size_t i = 1; i < half_widths.size(); ++i) {
    // Example: half widths 60 and 80 give anchors 84 and 84 + 60 + 28 + 80 = 252, and a width of
    // 252 + 80 + 24 = 356.
    anchor += half_widths[i - 1] + 28.0 + half_widths[i];
    row.anchors.push_back(anchor);
  }
  row.width = anchor + half_widths.back() + 24.0;
  return row;
}

double default_tree_base_screen_y(const windowing::Screen& screen, bool align_with_visible_frame) {
  return align_with_visible_frame ? screen.visible_frame.y - 6.0 : screen.frame.y - 2.0;
}

double contextual_default_tree_base_screen_y(const AppState& state) {
  return default_tree_base_screen_y(
      overlay_or_main_screen(state),
      state.state_store.preferences.align_trees_with_bottom_of_window);
}

std::optional<Point> reachable_stored_placement(
    const storage::state_store::WindowPlacement& placement, const Rect& frame) {
  // Organize stands narrow trees closer to the edge than their 360-point box
  // (at small spacing and size a box reaches far past the screen): only the
  // tree itself, around its centre, has to be on the screen.
  const double centre_x = placement.x + kCanvasInset;
  // The negated range test also turns away a NaN centre.
  if (!(centre_x >= frame.x && centre_x <= frame.max_x())) return std::nullopt;
  // y may hang up to 32 points past either edge of the frame for the 360-point box; clamp_low_wins
  // keeps the lower end when that range is empty.
  return Point{placement.x,
               clamp_low_wins(placement.y, frame.y - 32.0, frame.max_y() - kTreeBoxSize + 32.0)};
}

double date_ordered_centre_x(const Rect& frame, double f, double half_width,
                             const base::OffsetDateTime& last_updated_at,
                             std::vector<TreeSlot> slots) {
  // The margin keeps the whole canopy plus 24 points inside each edge, scaled by f like the row
  // anchors.
  const double margin = (half_width + 24.0) * f;
  const double left = frame.x + margin;
  const double right = frame.max_x() - margin;
  // Alone, the new tree goes to the left margin; when a narrow frame makes the margins cross, the
  // smaller value wins.
  if (slots.empty()) return std::min(left, right);
  // Slots are walked left to right; the stable sort keeps equal centres in their given order.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const TreeSlot& a, const TreeSlot& b) { return a.centre_x < b.centre_x; });
  // Centre distance beside a slot: both half widths plus 28, times f, the same neighbour spacing
  // adaptive_row_anchors uses.
  auto gap = [&](const TreeSlot& slot) { return f * (half_width + slot.half_width + 28.0); };

  base::OffsetDateTime latest = slots.front().last_updated_at;
  base::OffsetDateTime earliest = latest;
  for (const TreeSlot& slot : slots) {
    latest = std::max(latest, slot.last_updated_at);
    earliest = std::min(earliest, slot.last_updated_at);
  }
  const TreeSlot& leftmost = slots.front();
  const TreeSlot& rightmost = slots.back();
  // At or after every standing tree it tries just right of the rightmost tree, for example
  // rightmost 700 with a gap of 168 gives 868 when right is 900. At or before every standing tree
  // it tries just left of the leftmost. Either place is given up if it crosses a margin.
  if (last_updated_at >= latest) {
    const double centre = rightmost.centre_x + gap(rightmost);
    if (centre <= right) return centre;
  } else if (last_updated_at <= earliest) {
    const double centre = leftmost.centre_x - gap(leftmost);
    if (centre >= left) return centre;
  }

  // upper_bound never falls below left, so the clamps below cannot invert when the margins cross.
  const double upper_bound = std::max(right, left);
  // A gap fits when it is non-empty and overlaps the band between the margins; the answer is its
  // low end pulled into [left, upper_bound].
  auto fits = [&](double low, double high) { return low <= high && high >= left && low <= right; };
  // The first gap checked lies between the left margin and the leftmost tree, then each gap
  // between neighbours, then the gap after the rightmost.
  if (fits(left, leftmost.centre_x - gap(leftmost))) return clamp_low_wins(left, left, upper_bound);
  for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
    const double low = slots[i].centre_x + gap(slots[i]);
    const double high = slots[i + 1].centre_x - gap(slots[i + 1]);
    if (fits(low, high)) return clamp_low_wins(low, left, upper_bound);
  }
  {
    const double low = rightmost.centre_x + gap(rightmost);
    if (fits(low, right)) return clamp_low_wins(low, left, upper_bound);
  }

  // Nothing fits: the candidate farthest from its nearest tree, the later
  // one on a tie.
  std::vector<double> candidates{left, upper_bound};
  // Candidates in order: the left margin, upper_bound, then each clamped midpoint between
  // neighbours.
  for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
    candidates.push_back(
        clamp_low_wins((slots[i].centre_x + slots[i + 1].centre_x) / 2.0, left, upper_bound));
  }
  double best = candidates.front();
  double best_distance = -std::numeric_limits<double>::infinity();
  for (double candidate : candidates) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const TreeSlot& slot : slots) {
      nearest = std::min(nearest, std::abs(candidate - slot.centre_x));
    }
    // With >= a later candidate wins ties. For example, with trees at 300 and 500 on [100, 900],
    // the left margin is 200 from its nearest tree, 900 is 400 away and the midpoint 400 is 100
    // away, so 900 is returned.
    if (nearest >= best_distance) {
      best = candidate;
      best_distance = nearest;
    }
  }
  return best;
}

std::optional<Point> own_tree_origin(const AppState& state,
                                     const domain::session::TrackedSession& session) {
  const std::string& id = session.session_id;
  // The saved-orchard hook goes first; if it answers nothing, the stored placement and debug
  // preview steps still follow.
  if (is_saved_orchard_session_id(id) && state.hooks.initial_origin_for_saved_orchard_session) {
    if (auto origin = state.hooks.initial_origin_for_saved_orchard_session(state, id)) {
      return origin;
    }
  }
  const Rect frame = overlay_or_main_screen(state).frame;
  // A stored placement wins over the debug preview position only while it is still reachable on
  // the current frame.
  if (auto stored = state.state_store.placements.find(id);
      stored != state.state_store.placements.end()) {
    if (auto reachable = reachable_stored_placement(stored->second, frame)) return reachable;
  }
  if (is_debug_preview_session_id(id) && state.hooks.debug_preview_origin_in_frame) {
    const tuning::PlacementTuning& placement = state.tuning.placement;
    return state.hooks.debug_preview_origin_in_frame(id, frame,
                                                     placement.debug_preview_horizontal_anchor,
                                                     placement.debug_preview_bottom_margin);
  }
  return std::nullopt;
}

Point date_ordered_origin(const AppState& state, const domain::session::TrackedSession& session,
                          double canopy_half_width,
                          const std::vector<domain::session::TrackedSession>& presented) {
  const std::string& id = session.session_id;
  const Rect frame = overlay_or_main_screen(state).frame;
  const auto& preferences = state.state_store.preferences;
  const double s = tree_scale(preferences);
  // The keys view the strings inside `presented`, so the map lives only for this call; a duplicate
  // id keeps its first session.
  std::map<std::string_view, const domain::session::TrackedSession*> by_id;
  for (const auto& p : presented) by_id.emplace(p.session_id, &p);
  std::vector<TreeSlot> slots;
  // Only standing conversation trees count: the tree itself, saved-orchard and debug preview
  // records, and records with no presented session are skipped.
  for (const auto& [record_id, record] : state.tree_records) {
    if (record_id == id || is_saved_orchard_session_id(record_id) ||
        is_debug_preview_session_id(record_id)) {
      continue;
    }
    auto presented_session = by_id.find(record_id);
    if (presented_session == by_id.end()) continue;
    // A slot's centre is its origin plus kCanvasInset, and its half width is scaled by the tree
    // scale like the new tree's.
    slots.push_back(TreeSlot{presented_session->second->last_updated_at,
                             record.visible_origin.x + kCanvasInset, record.canopy_half_width * s});
  }
  const double centre =
      date_ordered_centre_x(frame, spacing_factor(preferences), canopy_half_width * s,
                            session.last_updated_at, std::move(slots));
  // The centre becomes an origin by subtracting kCanvasInset; y sits bottom_margin above the
  // frame's bottom.
  return Point{centre - kCanvasInset, frame.y + state.tuning.placement.bottom_margin};
}

base::Status organize_visible_trees(AppState& state, bool save) {
  if (!state.last_snapshot) return base::ok();
  // The snapshot handle is taken once, so every step below reads the same snapshot.
  const SharedSnapshot snapshot = state.last_snapshot;
  const auto hidden = active_hidden_conversation_keys(state, *snapshot);
  std::vector<TrackedSession> presented = presented_visible_sessions(state, *snapshot, hidden);

  const auto& preferences = state.state_store.preferences;
  const double base_line = contextual_default_tree_base_screen_y(state);
  const double s = tree_scale(preferences);
  const Rect frame = overlay_or_main_screen(state).frame;
  const tuning::PlacementTuning& placement = state.tuning.placement;

  std::vector<const TrackedSession*> trees;
  for (const TrackedSession& session : presented) {
    const std::string& id = session.session_id;
    auto record = state.tree_records.find(id);
    // Debug preview trees stay out of the row: each is put back at its hook-given position and its
    // popup follows. Without the hook or a record they are left alone.
    if (is_debug_preview_session_id(id)) {
      if (record != state.tree_records.end() && state.hooks.debug_preview_origin_in_frame) {
        record->second.visible_origin = state.hooks.debug_preview_origin_in_frame(
            id, frame, placement.debug_preview_horizontal_anchor,
            placement.debug_preview_bottom_margin);
        sync_popup_position(*state.window_system, record->second, state.tuning, s);
      }
      continue;
    }
    // Saved-orchard trees and sessions without a tree record keep where they stand.
    if (is_saved_orchard_session_id(id) || record == state.tree_records.end()) continue;
    trees.push_back(&session);
  }
  // Oldest activity goes leftmost; equal times keep their presented order.
  std::stable_sort(trees.begin(), trees.end(),
                   [](const TrackedSession* a, const TrackedSession* b) {
                     return a->last_updated_at < b->last_updated_at;
                   });

  std::vector<double> half_widths;
  half_widths.reserve(trees.size());
  for (const TrackedSession* session : trees) {
    half_widths.push_back(state.tree_records.at(session->session_id).canopy_half_width * s);
  }
  const RowAnchors row = adaptive_row_anchors(half_widths);
  double f = spacing_factor(preferences);
  // A row wider than the frame gets f cut so that the row exactly fills the frame. For example,
  // width 1200 with f 1.3 needs 1560 > 1440, so f becomes 1440 / 1200 = 1.2.
  if (row.width * f > frame.width) f = frame.width / row.width;

  for (std::size_t i = 0; i < trees.size(); ++i) {
    const std::string& id = trees[i]->session_id;
    OrchardTreeRecord& record = state.tree_records.at(id);
    // x scales the anchor by f from the frame's left and subtracts kCanvasInset to turn the centre
    // into an origin; y lifts the origin so the plant's base lands on the base line.
    record.visible_origin = Point{frame.x + f * row.anchors[i] - kCanvasInset,
                                  base_line - record.canopy_bounds().base_px()};
    // The popup's frame is brought in line with the moved tree.
    sync_popup_position(*state.window_system, record, state.tuning, s);
    // Placements only change in memory here and are written by the single save below.
    if (save) {
      state.state_store.placements[id] =
          storage::state_store::WindowPlacement{record.visible_origin.x, record.visible_origin.y};
    }
  }
  // One write for the whole row: the file ends the same as with one write
  // per tree, without up to thirty flushes on the main thread.
  if (save && !trees.empty()) return state.state_store.save();
  return base::ok();
}

void organize_visible_trees_action(AppState& state) {
  // Positions stay applied even when the save fails; only the status text differs.
  if (auto saved = organize_visible_trees(state, true); !saved.ok()) {
    report_failure(state,
                   fmt::format("Failed to save the organized tree positions: {:#}", saved.error()));
  } else {
    state.status_message = "Organized visible trees into their default positions.";
  }
  // The summary is refreshed on both paths.
  update_manager_summary(state);
}

}  // namespace app
