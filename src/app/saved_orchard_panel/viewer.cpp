/*
 * Places the saved trees in the orchard window's viewer and draws them. Each tick,
 * position_saved_orchard_records fills a per-tree canopy half-width cache, gets anchors from
 * adaptive_row_anchors, clamps the scroll offset and moves each tree record's visible origin into
 * the viewer on screen. build_saved_orchard_scenes turns those records into sorted scenes, and
 * render_saved_orchard_viewer hands them to the renderer. The panel's scroll offset and content
 * width are shared by positioning, the scroller, the wheel and selection. Positioning, selection
 * and the scroller callback keep the offset between 0 and the content width minus the visible
 * width. The hooks let the shared tree machinery create and place records for saved trees.
 */
#include "app/saved_orchard_panel/viewer.hpp"

#include <algorithm>
#include <cmath>

#include "app/orchard/placement.hpp"
#include "app/orchard/visibility.hpp"
#include "app/pointer/hit_testing.hpp"
#include "app/pointer/pointer_tools.hpp"
#include "app/saved_orchard_panel/saving.hpp"
#include "app/tick/clock.hpp"
#include "app/tick/tick.hpp"
#include "domain/visual/visual_state.hpp"

namespace app::saved_orchard_panel {

using storage::saved_orchard::SavedOrchardTree;

// Wraps the tree id in the prefix and a trailing "__", as the header's "__saved-orchard-{id}__"
// shows; the reserve counts those two underscores.
std::string saved_tree_session_id(std::string_view tree_id) {
  std::string id;
  id.reserve(kSavedOrchardIdPrefix.size() + tree_id.size() + 2);
  id.append(kSavedOrchardIdPrefix).append(tree_id).append("__");
  return id;
}

namespace {

// The furthest the content can scroll: a content width of 1500 gives 560, and any width up to 940
// gives 0.
double max_offset(double content_width) {
  return std::max(content_width - kViewerVisibleWidth, 0.0);
}

// max runs before min, so when nothing overflows every offset, negative or not, becomes 0.
double clamp_offset(double offset, double content_width) {
  return std::min(std::max(offset, 0.0), max_offset(content_width));
}

}  // namespace

AnchorPositions saved_orchard_anchor_positions(const AppState& state) {
  const auto& trees = state.saved_orchard_store.trees;
  const auto& cache = state.saved_orchard_panel.canopy_half_widths;
  std::vector<double> half_widths;
  half_widths.reserve(trees.size());
  for (const SavedOrchardTree& tree : trees) {
    auto found = cache.find(tree.id);
    // A tree not yet measured uses the default half-width, so anchors exist even before the first
    // positioning pass.
    half_widths.push_back(found == cache.end() ? kDefaultCanopyHalfWidth : found->second);
  }
  // This relies on one anchor per half-width, at the same index as the tree in the store.
  RowAnchors row = adaptive_row_anchors(half_widths);
  AnchorPositions positions;
  positions.content_width = row.width;
  positions.anchors.reserve(trees.size());
  for (std::size_t i = 0; i < trees.size(); ++i) {
    positions.anchors.emplace_back(saved_tree_session_id(trees[i].id), row.anchors[i]);
  }
  return positions;
}

void position_saved_orchard_records(AppState& state) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  // Without a viewer, records and the cache are left as they are.
  if (!panel.viewer_exists()) return;
  const Rect viewer = panel.viewer_screen_frame();
  for (const SavedOrchardTree& tree : state.saved_orchard_store.trees) {
    // Measured trees are skipped; refresh_after_change clears the cache so a changed store is
    // measured again.
    if (panel.canopy_half_widths.contains(tree.id)) continue;
    // A full plant resolution per tree: cached until the saved trees change.
    auto look = domain::visual::derive_visual_state_at(tracked_session_for_saved_tree(tree),
                                                       state.tuning, state.clock.now_utc());
    // The stored seed replaces the derived one, so the width matches the look that was saved.
    look.seed = tree.seed;
    panel.canopy_half_widths.emplace(
        tree.id, canopy_half_width_for_visual(look, state.tuning, kSavedOrchardTreeScale));
  }
  const AnchorPositions positions = saved_orchard_anchor_positions(state);
  panel.viewer_content_width = positions.content_width;
  // Clamps again because the content width may have shrunk, for example after a delete.
  panel.viewer_scroll_offset = clamp_offset(panel.viewer_scroll_offset, positions.content_width);
  for (const auto& [session_id, anchor] : positions.anchors) {
    auto record = state.tree_records.find(session_id);
    // Trees whose record does not exist yet are skipped.
    if (record == state.tree_records.end()) continue;
    const double base = record->second.canopy_bounds().base_px();
    // x puts the anchor in screen space after scrolling and the canvas inset; y subtracts the
    // canopy's base offset so the trunk base, not the canvas origin, sits kTrunkBaseAboveViewer
    // from the viewer's y.
    record->second.visible_origin = {viewer.x + anchor - panel.viewer_scroll_offset - kCanvasInset,
                                     viewer.y + kTrunkBaseAboveViewer - base};
  }
}

std::optional<Point> initial_origin_for_saved_orchard_session(const AppState& state,
                                                              std::string_view session_id) {
  const SavedOrchardPanel& panel = state.saved_orchard_panel;
  if (!panel.viewer_exists()) return std::nullopt;
  const Rect viewer = panel.viewer_screen_frame();
  for (const auto& [id, anchor] : saved_orchard_anchor_positions(state).anchors) {
    if (id == session_id) {
      // No canopy base offset is subtracted here, unlike positioning, because no record exists yet
      // to measure.
      return Point{viewer.x + anchor - panel.viewer_scroll_offset - kCanvasInset,
                   viewer.y + kTrunkBaseAboveViewer};
    }
  }
  return std::nullopt;
}

void select_saved_orchard_tree(AppState& state, std::string_view tree_id) {
  // An id with no anchor leaves selection and scrolling unchanged.
  const std::string session_id = saved_tree_session_id(tree_id);
  const AnchorPositions positions = saved_orchard_anchor_positions(state);
  for (const auto& [id, anchor] : positions.anchors) {
    if (id != session_id) continue;
    set_selected_session(state, session_id);
    SavedOrchardPanel& panel = state.saved_orchard_panel;
    panel.viewer_content_width = positions.content_width;
    // Aims the anchor at 470, half the visible width, to centre it. For example, anchor 1200 with
    // content 2000 (max 1060) gives offset 730, and anchor 300 clamps to 0.
    panel.viewer_scroll_offset =
        clamp_offset(anchor - kSelectionAnchorFromLeft, positions.content_width);
    // Clearing the signature forces the list to rebuild so the selected row updates.
    panel.list_signature.clear();
    return;
  }
}

ScrollerValues scroller_values(double content_width, double offset) {
  ScrollerValues values;
  const double overflow = max_offset(content_width);
  // The knob is the visible share of the content: 940 of 1880 gives 0.5. Zero content counts as a
  // full knob.
  values.knob_proportion =
      content_width > 0.0 ? std::min(kViewerVisibleWidth / content_width, 1.0) : 1.0;
  values.visible = overflow > 0.0;
  // Rounded to whole points; an overflow of 560.4 gives a maximum of 560.
  values.maximum = static_cast<int>(std::lround(overflow));
  values.page_step = static_cast<int>(kViewerVisibleWidth);
  // For example, offset 280 with overflow 560 gives fraction 0.5 and value 280.
  values.fraction = overflow > 0.0 ? std::clamp(offset / overflow, 0.0, 1.0) : 0.0;
  values.value =
      overflow > 0.0 ? static_cast<int>(std::lround(std::clamp(offset, 0.0, overflow))) : 0;
  return values;
}

void saved_orchard_scrolled(AppState& state, double fraction) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  // Non-finite fractions are ignored so the offset stays a finite number.
  if (!std::isfinite(fraction)) return;
  panel.viewer_scroll_offset =
      std::clamp(fraction, 0.0, 1.0) * max_offset(panel.viewer_content_width);
}

bool saved_orchard_scroll_wheel(AppState& state, double delta_x, double delta_y) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  // false tells the caller the wheel was not used here, as with a closed window or no offset
  // change below.
  if (!panel.window_open) return false;
  std::optional<double> offset = scrolled_viewer_offset(panel.viewer_scroll_offset, delta_x,
                                                        delta_y, panel.viewer_content_width);
  if (!offset) return false;
  panel.viewer_scroll_offset = *offset;
  return true;
}

bool saved_orchard_pointer_over_viewer(const AppState& state, Point p) {
  const SavedOrchardPanel& panel = state.saved_orchard_panel;
  if (!panel.viewer_exists()) return false;
  const Rect v = panel.viewer_screen_frame();
  // Edges count as inside.
  return v.x <= p.x && p.x <= v.x + v.width && v.y <= p.y && p.y <= v.y + v.height;
}

std::array<float, 4> viewer_scene_rect(Point canvas_origin, const Rect& viewer) {
  // Flips y to measure from the viewer's top edge. For a viewer 300 high with the canvas origin 50
  // above its y, this gives 300 − 50 − 648 = −398, so the canvas may extend past the viewer.
  return {static_cast<float>(canvas_origin.x - viewer.x),
          static_cast<float>(viewer.height - (canvas_origin.y - viewer.y) - kViewerCanvasSize),
          static_cast<float>(kViewerCanvasSize), static_cast<float>(kViewerCanvasSize)};
}

void build_saved_orchard_scenes(AppState& state, RenderPassScratch& scratch, float time) {
  // Cleared on every call so a missing viewer or an empty store leaves no stale scenes.
  scratch.scenes.clear();
  scratch.order.clear();
  scratch.specs.clear();
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  if (!panel.viewer_exists()) return;
  const Rect viewer = panel.viewer_screen_frame();
  const bool overlay = state.orchard && state.orchard->panel;
  const Rect overlay_frame = overlay ? state.orchard->panel->frame() : Rect{};

  // Saved trees only, in draw order: taller first, ties by session id.
  for (const SavedOrchardTree& tree : state.saved_orchard_store.trees) {
    // All specs are added before any address is taken below, so growing the vector cannot
    // invalidate the session id pointers stored in order.
    scratch.specs.emplace_back();
    scratch.specs.back().session_id = saved_tree_session_id(tree.id);
  }
  for (const OrchardRenderSpec& spec : scratch.specs) {
    auto record = state.tree_records.find(spec.session_id);
    // A tree without a record sorts with height 0 and is skipped when scenes are made.
    const float height = record == state.tree_records.end()
                             ? 0.0f
                             : tree_draw_height(record->second.canopy_bounds());
    scratch.order.push_back({height, &spec.session_id});
  }
  // The stable sort keeps store order for entries that draws_before treats as equal.
  std::stable_sort(scratch.order.begin(), scratch.order.end(),
                   [](const DrawOrderEntry& a, const DrawOrderEntry& b) {
                     return draws_before(a.height, *a.session_id, b.height, *b.session_id);
                   });

  for (const DrawOrderEntry& entry : scratch.order) {
    auto found = state.tree_records.find(*entry.session_id);
    if (found == state.tree_records.end()) continue;
    OrchardTreeRecord& record = found->second;
    const Point corner =
        scaled_canvas_origin(record.visible_origin, record.canopy_bounds(), kSavedOrchardTreeScale);
    record.wind_particles.render_instances_into(record.displayed, state.tuning.render,
                                                record.wind_instances, time);
    // Watering particles are computed only while the overlay panel exists. Otherwise they are
    // cleared so old particles are not drawn.
    if (overlay) {
      watering_influence_particles_for_canvas_frame_into(
          corner, state.watering_particles, overlay_frame, state.tuning.interaction,
          record.water_particles, time, kSavedOrchardTreeScale);
    } else {
      record.water_particles.clear();
    }
    OrchardScene scene;
    scene.visual = &record.displayed;
    scene.frame = &record.frame;
    scene.wind_instances = record.wind_instances;
    scene.water_particles = record.water_particles;
    // Hashing the session id gives each scene an identity that stays the same from frame to frame.
    scene.identity = domain::visual::fnv1a64(*entry.session_id);
    scene.canvas_rect = viewer_scene_rect(corner, viewer);
    scene.scale = 0.5f;
    scene.opacity = 1.0f;
    scene.selected = state.selected_session_id && *state.selected_session_id == *entry.session_id;
    scratch.scenes.push_back(scene);
  }
}

void render_saved_orchard_viewer(AppState& state, RenderPassScratch& scratch, float time) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  // A renderer of any other type, or none, draws nothing.
  auto* renderer = dynamic_cast<OrchardSceneRenderer*>(panel.viewer_renderer.get());
  if (renderer == nullptr || !panel.viewer_exists()) return;
  build_saved_orchard_scenes(state, scratch, time);
  if (!scratch.scenes.empty()) {
    const float hour = hour_of_day(state.tuning.debug.time_of_day_override_hours,
                                   clock::current_local_time_hours());
    renderer->render_scenes(scratch.scenes, state.debug_mode, state.tuning.render, time, hour);
    panel.viewer_drawn = true;
  } else if (panel.viewer_drawn) {
    renderer->clear_surface();
    panel.viewer_drawn = false;
  }
}

void fill_saved_orchard_hooks(AppHooks& hooks) {
  // The hook treats an open window as an existing viewer.
  hooks.saved_orchard_viewer_exists = [](const AppState& state) {
    return state.saved_orchard_panel.window_open;
  };
  hooks.saved_orchard_sessions = [](const AppState& state) {
    // One session per saved tree, in store order.
    std::vector<TrackedSession> sessions;
    sessions.reserve(state.saved_orchard_store.trees.size());
    for (const SavedOrchardTree& tree : state.saved_orchard_store.trees) {
      sessions.push_back(tracked_session_for_saved_tree(tree));
    }
    return sessions;
  };
  hooks.initial_origin_for_saved_orchard_session = [](const AppState& state,
                                                      std::string_view session_id) {
    return initial_origin_for_saved_orchard_session(state, session_id);
  };
}

}  // namespace app::saved_orchard_panel
