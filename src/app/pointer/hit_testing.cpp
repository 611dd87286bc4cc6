/*
 * Decides which tree lies under a screen point and applies the pointer's effects to the orchard
 * state. nearest_tree_hit brings the pointer into each tree's unscaled space about its anchor,
 * then needs both the canvas square and the trunk band (or, in CUA mode, the tree box) to hold it.
 * Mouse down goes through hit, gate and selection, then starts a drag or a tool. Each move runs
 * apply_active_drag_to_screen_point on the ActiveDrag that begin_drag_for_session stored in
 * OrchardMotion. Mouse up ends a tool session or finishes the drag, writing placements to the
 * state store.
 */
#include "app/pointer/hit_testing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/orchard/placement.hpp"
#include "app/orchard/popup.hpp"
#include "app/orchard/visibility.hpp"
#include "app/pointer/pointer_tools.hpp"

namespace app {

namespace {

constexpr double kCanvasSize = kTreeBoxSize + 2.0 * kCanvasInset;
// A tree moved to another screen keeps its box within this much of the screen.
constexpr double kScreenEdgeSlack = 32.0;

// Distance from v to [lo, hi] (0 inside).
double distance_to_interval(double v, double lo, double hi) {
  if (v < lo) return lo - v;
  if (v > hi) return v - hi;
  return 0.0;
}

// One axis of a tree carried to another screen.
double remap_axis(double value, double old_origin, double old_extent, double new_origin,
                  double new_extent) {
  // Keeps the fraction across the old frame, clamped to [0, 1]. For example, x 480 on a frame at 0
  // wide 1920 is 0.25, which lands at 1920 + 320 = 2240 on a frame at 1920 wide 1280. A zero,
  // negative or non-finite extent puts the tree at the new frame's start.
  if (old_extent > 0.0 && std::isfinite(old_extent) && std::isfinite(new_extent)) {
    const double f = std::min(std::max((value - old_origin) / old_extent, 0.0), 1.0);
    return new_origin + f * new_extent;
  }
  return new_origin;
}

}  // namespace

TrunkBand trunk_band(Point origin, const CanopyBounds& bounds, double trunk_hit_width) {
  // For example, a trunk half width of 0.05 gives 18 points, which is widened to a trunk_hit_width
  // of 40. With the base at 40 and the top at 300 the band is 260 tall; a top at 100 would give
  // 60, which is raised to 80.
  const double width =
      std::max(static_cast<double>(bounds.trunk_half_width) * kTreeBoxSize, trunk_hit_width);
  const double centre_x = origin.x + plant_to_box(bounds.trunk_center_x);
  const double base = bounds.base_px();
  const double top = plant_to_box(bounds.top_point_y);
  return TrunkBand{centre_x - width / 2.0, origin.y + base, width,
                   std::max(top - base, kMinTrunkBandHeight)};
}

Rect canvas_square(Point origin) {
  return Rect{origin.x - kCanvasInset, origin.y - kCanvasInset, kCanvasSize, kCanvasSize};
}

Rect tree_box(Point origin) { return Rect{origin.x, origin.y, kTreeBoxSize, kTreeBoxSize}; }

Point scaled_canvas_centre(Point origin, const CanopyBounds& bounds, double scale) {
  const double anchor_y = origin.y + bounds.base_px();
  // The canvas centre (origin + inset) scaled about the anchor. x is unchanged because the
  // anchor's x is the centre's x. For example, with origin y 0, base 40 and scale 0.5, y is 40 −
  // 20 + 90 = 110 instead of 180.
  return Point{origin.x + kCanvasInset,
               anchor_y - scale * (anchor_y - origin.y) + kCanvasInset * scale};
}

double distance_to_tree_box(Point origin, Point p) {
  const double dx = distance_to_interval(p.x, origin.x, origin.x + kTreeBoxSize);
  const double dy = distance_to_interval(p.y, origin.y, origin.y + kTreeBoxSize);
  return std::sqrt(dx * dx + dy * dy);
}

std::optional<std::string_view> nearest_tree_hit(std::span<const HitTree> trees, Point p,
                                                 bool cua_mode, double trunk_hit_width) {
  std::optional<std::string_view> kept;
  double kept_distance = 0.0;
  for (const HitTree& tree : trees) {
    const Point anchor{tree.origin.x + kCanvasInset, tree.origin.y + tree.bounds.base_px()};
    // The anchor is the canvas centre's x on the base line, so a tree drawn at half size is tested
    // as if drawn at full size.
    const Point local = pointer_in_tree_space(anchor, tree.scale, p);
    if (!canvas_square(tree.origin).contains(local)) continue;
    const bool hit = cua_mode
                         ? tree_box(tree.origin).contains(local)
                         : trunk_band(tree.origin, tree.bounds, trunk_hit_width).contains(local);
    if (!hit) continue;
    // The band test uses the unscaled point, but ranking compares the screen point with the drawn
    // centre. Squared distances are enough for the comparison, and the strict < keeps the first
    // tree on a tie.
    const Point centre = scaled_canvas_centre(tree.origin, tree.bounds, tree.scale);
    const double dx = p.x - centre.x;
    const double dy = p.y - centre.y;
    const double distance = dx * dx + dy * dy;
    if (!kept || distance < kept_distance) {
      kept = tree.session_id;
      kept_distance = distance;
    }
  }
  return kept;
}

double tree_scale_for_record(const PersistedStores& stores, std::string_view session_id) {
  return tree_scale_for_session(session_id, stores.state_store.preferences);
}

bool passes_interaction_gate(const AppState& state, std::string_view session_id) {
  // An unset hook counts as no viewer, so saved-orchard trees then take no part.
  if (is_saved_orchard_session_id(session_id)) {
    return state.hooks.saved_orchard_viewer_exists &&
           state.hooks.saved_orchard_viewer_exists(state);
  }
  return state.state_store.preferences.interactable_trees;
}

Point current_mouse_location_for_state(const AppState& state, const OrchardMotion& motion) {
  if (motion.forced_pointer) return *motion.forced_pointer;
  if (!state.window_system) return Point{};
  return state.window_system->mouse_location();
}

std::optional<std::string> session_id_for_tree_hit_at_screen_point(const AppState& state, Point p) {
  std::vector<HitTree> trees;
  trees.reserve(state.tree_records.size());
  // Every record goes in, gated or not. The returned view is copied into a string, so the result
  // does not depend on that storage.
  for (const auto& [id, record] : state.tree_records) {
    trees.push_back(HitTree{id, record.visible_origin, record.canopy_bounds(),
                            tree_scale_for_record(state, id)});
  }
  const auto hit =
      nearest_tree_hit(trees, p, state.cua_mode, state.tuning.interaction.trunk_hit_width);
  if (!hit) return std::nullopt;
  return std::string(*hit);
}

bool orchard_hit_test(const AppState& state, Point p, bool modal_window_running) {
  if (modal_window_running) return false;
  const auto hit = session_id_for_tree_hit_at_screen_point(state, p);
  // Only the nearest tree is gated, so a nearer tree outside the gate makes the whole test false
  // instead of passing to a tree behind it.
  return hit && passes_interaction_gate(state, *hit);
}

InteractionSnapshot evaluate_interaction_snapshot(const AppState& state, Point pointer) {
  InteractionSnapshot snapshot;
  const double trunk_hit_width = state.tuning.interaction.trunk_hit_width;
  for (const auto& [id, record] : state.tree_records) {
    const Point local =
        pointer_in_tree_space(record.anchor(), tree_scale_for_record(state, id), pointer);
    // Gated trees are only hover candidates. Each one whose band holds the point joins
    // trunk_hit_session_ids, and hovered_session_id ends as the last such tree in map order.
    // Ungated trees other than saved-orchard ones join nearby_session_ids when within 250 points
    // of their box in unscaled space.
    if (passes_interaction_gate(state, id)) {
      if (canvas_square(record.visible_origin).contains(local) &&
          trunk_band(record.visible_origin, record.canopy_bounds(), trunk_hit_width)
              .contains(local)) {
        snapshot.hovered_session_id = id;
        snapshot.trunk_hit_session_ids.insert(id);
      }
      continue;
    }
    if (is_saved_orchard_session_id(id)) continue;
    if (distance_to_tree_box(record.visible_origin, local) <= kNearbyTreeDistance) {
      snapshot.nearby_session_ids.insert(id);
    }
  }
  return snapshot;
}

void orchard_mouse_down(AppState& state, OrchardMotion& motion, Point p, int click_count,
                        Instant now) {
  const auto hit = session_id_for_tree_hit_at_screen_point(state, p);
  if (!hit || !passes_interaction_gate(state, *hit)) return;
  set_selected_session(state, *hit);
  // Selection happens first either way; a click count of 0 or 1 grabs, and 2 or more starts the
  // tool.
  if (click_count <= 1) {
    begin_drag_for_session(state, motion, *hit, p);
  } else {
    start_pointer_tool_for_session(state, motion, *hit, now);
  }
}

void begin_drag_for_session(AppState& state, OrchardMotion& motion, std::string_view session_id,
                            Point p) {
  clear_active_tool_interactions(state);
  if (is_saved_orchard_session_id(session_id)) return;
  const auto found = state.tree_records.find(std::string(session_id));
  if (found == state.tree_records.end()) return;
  const OrchardTreeRecord& record = found->second;
  const Point origin = record.visible_origin;
  const TrunkBand band =
      trunk_band(origin, record.canopy_bounds(), state.tuning.interaction.trunk_hit_width);
  ActiveDrag drag;
  drag.session_id = std::string(session_id);
  // Offsets are kept relative to the origin so that dragged_origin can invert them. For example,
  // origin (100, 50), band left 260 and base 40 give trunk_band_left 160 and trunk_base_offset 40.
  // A grab at (270, 100) stores grab offsets (10, 10), and the same pointer later gives back x =
  // 270 − 10 − 160 = 100 and y = 100 − 10 − 40 = 50.
  drag.trunk_band_left = band.left - origin.x;
  drag.trunk_base_offset = record.canopy_bounds().base_px();
  drag.trunk_band_width = band.width;
  drag.trunk_band_height = band.height;
  drag.grab_offset_x = p.x - origin.x - drag.trunk_band_left;
  drag.grab_offset_y = p.y - origin.y - drag.trunk_base_offset;
  drag.moved_across_screens = false;
  motion.active_drag = std::move(drag);
}

Point remap_origin_to_screen(Point origin, const Rect& old_frame, const Rect& new_frame) {
  const double x = remap_axis(origin.x, old_frame.x, old_frame.width, new_frame.x, new_frame.width);
  const double y =
      remap_axis(origin.y, old_frame.y, old_frame.height, new_frame.y, new_frame.height);
  // The box may stick out 32 points past either edge: x stays in [frame.x − 32, frame.x + width −
  // 360 + 32].
  return Point{clamp_low_wins(x, new_frame.x - kScreenEdgeSlack,
                              new_frame.x + new_frame.width - kTreeBoxSize + kScreenEdgeSlack),
               clamp_low_wins(y, new_frame.y - kScreenEdgeSlack,
                              new_frame.y + new_frame.height - kTreeBoxSize + kScreenEdgeSlack)};
}

Point dragged_origin(const ActiveDrag& drag, Point p, double base_px, bool align_bottom,
                     const Rect& visible_frame, const Rect& frame) {
  double x = p.x - drag.grab_offset_x - drag.trunk_band_left;
  double y = p.y - drag.grab_offset_y - drag.trunk_base_offset;
  // Free placement needs both the pointer and the base to be more than 50 points above the visible
  // bottom. For example, with the visible bottom at 80 on a frame starting at 0, a base at 100
  // with the pointer at 200 snaps the base to 74.
  if (align_bottom) {
    const double visible_bottom = visible_frame.y;
    const double base = y + base_px;
    const bool both_high = p.y > visible_bottom + 50.0 && base > visible_bottom + 50.0;
    if (!both_high) {
      const double snapped = base <= visible_bottom - 50.0 && visible_bottom - frame.y > 0.0
                                 ? frame.y - 2.0
                                 : visible_bottom - 6.0;
      y = snapped - base_px;
    }
  }
  // These clamps bound the trunk band, not the box, by the full frame. They run after the snap, so
  // they have the last word.
  x = clamp_low_wins(x, frame.x - drag.trunk_band_left,
                     frame.x + frame.width - (drag.trunk_band_left + drag.trunk_band_width));
  y = clamp_low_wins(y, frame.y - drag.trunk_base_offset,
                     frame.y + frame.height - (drag.trunk_base_offset + drag.trunk_band_height));
  return Point{x, y};
}

void apply_drag_push(OrchardTreeRecord& record, double dx, double dy, float drag_force_scale) {
  // For example, dx 10 and dy 4 at scale 1 give k = 3.2, so velocity x drops by 32 and y by 0.35 ×
  // 3.2 × 4 = 4.48.
  const float k = 3.2f * drag_force_scale;
  record.push_velocity[0] -= k * static_cast<float>(dx);
  record.push_velocity[1] -= 0.35f * k * static_cast<float>(dy);
}

void apply_active_drag_to_screen_point(AppState& state, OrchardMotion& motion, Point p) {
  if (state.watering_session_id || state.hair_dryer_session_id || !motion.active_drag) return;
  if (!state.window_system) return;
  const windowing::WindowSystem& system = *state.window_system;

  // Another screen under the pointer carries every tree there.
  const windowing::Screen old_screen = overlay_or_main_screen(state);
  const windowing::Screen new_screen = windowing::screen_for_point(system, p);
  // Every tree is carried along, not only the dragged one, and the drag is marked so that
  // finish_active_drag stores all of them. The screen used below is read after
  // ensure_orchard_window_for_screen has run.
  if (new_screen.id != old_screen.id) {
    for (auto& [id, record] : state.tree_records) {
      record.visible_origin =
          remap_origin_to_screen(record.visible_origin, old_screen.frame, new_screen.frame);
      sync_popup_position(system, record, state.tuning, tree_scale_for_record(state, id));
    }
    motion.active_drag->moved_across_screens = true;
    ensure_orchard_window_for_screen(state, new_screen);
  }

  const windowing::Screen screen = overlay_or_main_screen(state);
  if (!motion.active_drag) return;
  const ActiveDrag& drag = *motion.active_drag;
  const auto found = state.tree_records.find(drag.session_id);
  if (found == state.tree_records.end()) return;
  OrchardTreeRecord& record = found->second;
  // The push uses the origin's actual change after snapping and clamping, so a tree held at an
  // edge gets no push while the pointer keeps moving.
  const Point before = record.visible_origin;
  record.visible_origin =
      dragged_origin(drag, p, record.canopy_bounds().base_px(),
                     state.state_store.preferences.align_trees_with_bottom_of_window,
                     screen.visible_frame, screen.frame);
  sync_popup_position(system, record, state.tuning, tree_scale_for_record(state, drag.session_id));
  apply_drag_push(record, record.visible_origin.x - before.x, record.visible_origin.y - before.y,
                  state.tuning.interaction.drag_force_scale);
}

void finish_active_drag(AppState& state, OrchardMotion& motion) {
  if (!motion.active_drag) return;
  // The drag is moved out and cleared first, so every return below leaves no active drag.
  const ActiveDrag drag = std::move(*motion.active_drag);
  motion.active_drag.reset();
  auto& placements = state.state_store.placements;
  if (drag.moved_across_screens) {
    for (const auto& [id, record] : state.tree_records) {
      // Debug previews and saved-orchard trees are not stored as placements.
      if (is_debug_preview_session_id(id) || is_saved_orchard_session_id(id)) continue;
      placements[id] = {record.visible_origin.x, record.visible_origin.y};
    }
  } else {
    if (is_debug_preview_session_id(drag.session_id)) return;
    const auto found = state.tree_records.find(drag.session_id);
    if (found == state.tree_records.end()) return;
    placements[drag.session_id] = {found->second.visible_origin.x, found->second.visible_origin.y};
  }
  // A failed save keeps the positions in memory for the next save.
  (void)state.state_store.save();
}

void orchard_mouse_up(AppState& state, OrchardMotion& motion) {
  // Ending a watering or hair-dryer session consumes the button up: no drag is finished and the
  // manager summary is not updated.
  if (state.watering_session_id) {
    state.watering_session_id.reset();
    return;
  }
  if (state.hair_dryer_session_id) {
    state.hair_dryer_session_id.reset();
    return;
  }
  finish_active_drag(state, motion);
  update_manager_summary(state);
}

std::optional<double> scrolled_viewer_offset(double offset, double delta_x, double delta_y,
                                             double content_width) {
  // For example, offset 100 with delta x 10 and delta y −30: y wins and gives 130, then content
  // 1000 sets the limit max(1000 − 940, 0) = 60, so the result is 60. Positive deltas move the
  // offset toward 0.
  const double delta = std::abs(delta_x) >= std::abs(delta_y) ? delta_x : delta_y;
  if (delta == 0.0) return std::nullopt;
  return std::clamp(offset - delta, 0.0, std::max(content_width - 940.0, 0.0));
}

}  // namespace app
