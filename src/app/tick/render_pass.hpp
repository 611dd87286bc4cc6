#pragma once

// One GPU frame of the desktop orchard: every tree record (saved trees
// excepted: the orchard window draws those) becomes one scene in draw order,
// tallest first so that shorter trees stand in front; the scenes go to the
// overlay's renderer in one call. The same step shows, hides and fades the
// overlay panel, and clears its surface once when the last tree has gone.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/orchard/overlay.hpp"
#include "app/orchard/tree_record.hpp"
#include "app/windowing/geometry.hpp"
#include "bridge/wind_particles.hpp"
#include "domain/plant/frame.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace app {

// What the renderer draws of one tree; everything is borrowed from the tree
// record for the duration of the call.
struct OrchardScene {
  const domain::visual::VisualOrganismState* visual = nullptr;
  const domain::plant::CachedPlantFrame* frame = nullptr;
  std::span<const bridge::wind_particles::WindInstance> wind_instances;
  std::span<const WaterInfluenceParticle> water_particles;
  // FNV-1a 64 of the session id: the renderer follows a tree's leaf springs by it.
  std::uint64_t identity = 0;
  // The canvas in panel points, origin at the panel's top-left corner, y down:
  // x, y, width, height.
  std::array<float, 4> canvas_rect{0.0f, 0.0f, 0.0f, 0.0f};
  float scale = 0.5f;
  float opacity = 1.0f;
  bool selected = false;
};

// An overlay renderer that can draw the orchard: the GPU renderer, or a
// recording stand-in in tests and benchmarks.
class OrchardSceneRenderer : public OverlayRenderer {
 public:
  // Draws the scenes in order, the first farthest back, in one frame.
  virtual void render_scenes(std::span<const OrchardScene> scenes, bool debug_mode,
                             const tuning::RenderTuning& tuning, float time, float hour) = 0;
  // Clears the surface to transparent.
  virtual void clear_surface() = 0;
  // The longest step the leaf springs take between two frames; none keeps
  // the renderer's own. A slower pace needs longer steps.
  virtual void set_time_step_limit(std::optional<float> seconds) { (void)seconds; }
};

// One drawn tree.
struct OrchardRenderSpec {
  std::string session_id;
  std::array<float, 4> canvas_rect{0.0f, 0.0f, 0.0f, 0.0f};
  float opacity = 1.0f;
  bool selected = false;

  friend bool operator==(const OrchardRenderSpec&, const OrchardRenderSpec&) = default;
};

// max((top − base) × 180, 0) points; NaN counts as 0.
float tree_draw_height(const CanopyBounds& bounds);
// The IEEE total order: −NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN. Negative,
// zero or positive like a three-way comparison.
int total_order_compare(float a, float b);
// Whether tree a is drawn before tree b: taller first, then ids in byte order.
bool draws_before(float height_a, std::string_view id_a, float height_b, std::string_view id_b);

struct DrawOrderEntry {
  float height = 0.0f;
  const std::string* session_id = nullptr;
};
// The trees to draw (no saved trees), in draw order.
void orchard_draw_order_into(const std::map<std::string, OrchardTreeRecord>& records,
                             std::vector<DrawOrderEntry>& out);

// The canvas as the renderer takes it: from its lower-left corner `corner`
// and side `size` in screen points to the panel's top-left coordinates.
std::array<float, 4> canvas_rect_in_panel(Point corner, double size, const Rect& panel_frame);

// Lists kept from tick to tick so that a frame allocates nothing once they
// have grown.
struct RenderPassScratch {
  std::vector<DrawOrderEntry> order;
  std::vector<OrchardRenderSpec> specs;
  std::vector<OrchardScene> scenes;
};

struct RenderPassOptions {
  float time = 0.0f;  // animation time, seconds
  float hour = 0.0f;  // hour of day
  // Scripted runs can switch these off.
  bool render_submit = true;
  bool window_fronting = true;
  // The orchard window of saved trees is open: the overlay stays in with no
  // desktop tree.
  bool saved_orchard_window_open = false;
  // The leaf springs' longest step (renderer_time_step_limit).
  std::optional<float> time_step_limit;
};

struct RenderPassResult {
  std::size_t scenes = 0;
  bool drew = false;
  bool cleared = false;
  std::chrono::nanoseconds render_time{0};
};

// Builds the specs and scenes of this tick and draws them, or clears the
// surface once, or hides the panel while screenshots hide the trees.
// Nothing happens without an overlay.
RenderPassResult render_orchard_pass(AppState& state, RenderPassScratch& scratch,
                                     const RenderPassOptions& options);

}  // namespace app
