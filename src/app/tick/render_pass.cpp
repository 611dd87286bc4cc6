/*
 * Prepares and submits one render of the orchard overlay. orchard_draw_order_into sorts the
 * non-saved trees tallest first, breaking ties by session id and using a total order on floats so
 * NaN heights sort consistently. render_orchard_pass fills each tree's particle lists and builds
 * one spec and one scene per tree in that order, in reusable scratch lists. It then renders them
 * or clears the surface, and finally shows or hides the panel. The overlay's drawn and ordered_in
 * flags record what has already been done, so clearing and ordering happen only when something
 * changes.
 */
#include "app/tick/render_pass.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "app/orchard/placement.hpp"
#include "app/pointer/pointer_tools.hpp"
#include "domain/visual/numeric.hpp"

namespace app {

namespace {

// Ordered like the IEEE total order when compared as signed integers.
std::int32_t total_order_key(float value) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(value);
  // Non-negative floats keep their bits. For negatives, the arithmetic shift gives all ones and
  // the XOR flips every bit but the sign, so larger magnitudes compare lower. E.g. −0.0 (sign bit
  // only) maps to −1, just below +0.0's 0, and a positive NaN lands above +infinity.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

float tree_draw_height(const CanopyBounds& bounds) {
  // The canopy's top minus its base, scaled by 180 and passed through at_least with 0.
  return domain::visual::numeric::at_least((bounds.top_point_y - bounds.base_y) * 180.0f, 0.0f);
}

int total_order_compare(float a, float b) {
  const std::int32_t ka = total_order_key(a);
  const std::int32_t kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

bool draws_before(float height_a, std::string_view id_a, float height_b, std::string_view id_b) {
  // The arguments are swapped so the taller tree compares as smaller and draws first; equal
  // heights, including two identical NaNs, fall through to the id.
  const int by_height = total_order_compare(height_b, height_a);  // taller first
  if (by_height != 0) return by_height < 0;
  return id_a < id_b;
}

void orchard_draw_order_into(const std::map<std::string, OrchardTreeRecord>& records,
                             std::vector<DrawOrderEntry>& out) {
  out.clear();
  for (const auto& [id, record] : records) {
    // Saved-orchard sessions are left out of the overlay's order.
    if (!is_saved_orchard_session_id(id)) {
      // The entry points at the map's own key, so it stays valid only while the map is not
      // modified; render_orchard_pass uses it within the same pass.
      out.push_back({tree_draw_height(record.canopy_bounds()), &id});
    }
  }
  // The map yields records in ascending id order and the comparator also breaks ties by id, so the
  // result does not depend on the sort's stability.
  std::stable_sort(out.begin(), out.end(), [](const DrawOrderEntry& a, const DrawOrderEntry& b) {
    return draws_before(a.height, *a.session_id, b.height, *b.session_id);
  });
}

std::array<float, 4> canvas_rect_in_panel(Point corner, double size, const Rect& panel_frame) {
  // Converts the bottom-up canvas corner to a top-left rect inside the panel. E.g. a panel at y
  // 100 and 500 high, with an 80-point canvas whose corner is at y 200, gives a top of 500 − 100 −
  // 80 = 320.
  return {static_cast<float>(corner.x - panel_frame.x),
          static_cast<float>(panel_frame.height - (corner.y - panel_frame.y) - size),
          static_cast<float>(size), static_cast<float>(size)};
}

RenderPassResult render_orchard_pass(AppState& state, RenderPassScratch& scratch,
                                     const RenderPassOptions& options) {
  RenderPassResult result;
  // Without an overlay or its panel, nothing is drawn, cleared or ordered, and the default result
  // comes back.
  if (!state.orchard || !state.orchard->panel) return result;
  OrchardOverlay& overlay = *state.orchard;
  const Rect panel = overlay.panel->frame();
  const double scale = tree_scale(state.state_store.preferences);

  orchard_draw_order_into(state.tree_records, scratch.order);
  // Specs are resized rather than cleared, so their session_id strings keep their storage between
  // ticks for assign to reuse.
  scratch.specs.resize(scratch.order.size());
  for (std::size_t i = 0; i < scratch.order.size(); ++i) {
    const std::string& id = *scratch.order[i].session_id;
    // The id came from this same map, so the find always succeeds.
    OrchardTreeRecord& record = state.tree_records.find(id)->second;
    const Point corner = scaled_canvas_origin(record.visible_origin, record.canopy_bounds(), scale);
    const double size = (kTreeBoxSize + 2.0 * kCanvasInset) * scale;
    // Both particle lists are written into the record's own buffers for options.time before the
    // scenes below take them.
    record.wind_particles.render_instances_into(record.displayed, state.tuning.render,
                                                record.wind_instances, options.time);
    watering_influence_particles_for_canvas_frame_into(corner, state.watering_particles, panel,
                                                       state.tuning.interaction,
                                                       record.water_particles, options.time, scale);
    OrchardRenderSpec& spec = scratch.specs[i];
    spec.session_id.assign(id);
    spec.canvas_rect = canvas_rect_in_panel(corner, size, panel);
    spec.opacity = 1.0f;
    // Only the selected session's tree is flagged; with no selection, none is.
    spec.selected = state.selected_session_id && *state.selected_session_id == id;
  }

  scratch.scenes.clear();
  for (const OrchardRenderSpec& spec : scratch.specs) {
    const OrchardTreeRecord& record = state.tree_records.find(spec.session_id)->second;
    OrchardScene scene;
    scene.visual = &record.displayed;
    scene.frame = &record.frame;
    scene.wind_instances = record.wind_instances;
    scene.water_particles = record.water_particles;
    // The identity is a hash of the session id, so a tree keeps the same identity from tick to
    // tick.
    scene.identity = domain::visual::fnv1a64(spec.session_id);
    scene.canvas_rect = spec.canvas_rect;
    scene.scale = 0.5f;
    scene.opacity = spec.opacity;
    scene.selected = spec.selected;
    scratch.scenes.push_back(scene);
  }
  result.scenes = scratch.scenes.size();

  // The renderer is used only when it is an OrchardSceneRenderer; otherwise nothing is cleared or
  // drawn, but the panel is still shown or hidden below.
  auto* renderer = dynamic_cast<OrchardSceneRenderer*>(overlay.renderer.get());
  bool hide = false;
  if (scratch.scenes.empty()) {
    // Clearing runs once after the last tree goes and only when submitting; resetting drawn makes
    // later empty ticks skip it.
    if (overlay.drawn && options.render_submit) {
      if (renderer) renderer->clear_surface();
      overlay.drawn = false;
      result.cleared = true;
    }
    // With no trees, the panel stays up only while the saved-orchard window is open and no
    // screenshot hides the trees.
    hide = !options.saved_orchard_window_open || state.trees_hidden_for_screenshot;
  } else if (state.trees_hidden_for_screenshot) {
    hide = true;
  } else if (options.render_submit && renderer) {
    const auto started = std::chrono::steady_clock::now();
    renderer->set_time_step_limit(options.time_step_limit);
    renderer->render_scenes(scratch.scenes, state.debug_mode, state.tuning.render, options.time,
                            options.hour);
    // render_time covers only the set_time_step_limit and render_scenes calls.
    result.render_time = std::chrono::steady_clock::now() - started;
    overlay.drawn = true;
    result.drew = true;
  }

  if (hide) {
    // order_out is called only while the panel is in, so repeated hidden ticks do nothing.
    if (overlay.ordered_in) {
      overlay.panel->order_out();
      overlay.ordered_in = false;
    }
    return result;
  }
  // Alpha is applied on every shown tick, so a fading panel_alpha keeps reaching the panel.
  overlay.panel->set_alpha(state.panel_alpha);
  // Bringing the panel to the front needs window_fronting; without it, a panel that is out stays
  // out even though its alpha was set.
  if (options.window_fronting && !overlay.ordered_in) {
    overlay.panel->order_front();
    overlay.ordered_in = true;
  }
  return result;
}

}  // namespace app
