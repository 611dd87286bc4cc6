#pragma once

// What counts as pointing at a tree, and what the pointer does to the trees:
// hover, selection, dragging (across screens too, with the drop stored in the
// state file) and the start of a pointer tool. A tree stands for itself only
// in its trunk band (or, in CUA mode, its whole 360-point box) so that
// clicks elsewhere fall through to the windows below.
//
// Screen points, y up. Trees drawn smaller than full size are tested in
// their own unscaled space: the pointer is scaled about the tree's anchor.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/orchard/app_state.hpp"
#include "app/orchard/tree_record.hpp"
#include "app/pointer/pointer_state.hpp"
#include "app/tick/motion_state.hpp"
#include "app/windowing/geometry.hpp"
#include "app/windowing/windowing.hpp"

namespace app {

inline constexpr double kMinTrunkBandHeight = 80.0;
inline constexpr double kNearbyTreeDistance = 250.0;

// The rectangle that stands for a tree when it is pointed at or grabbed.
struct TrunkBand {
  double left = 0.0;
  double bottom = 0.0;
  double width = 0.0;
  double height = 0.0;

  // Edges included.
  bool contains(Point p) const {
    return p.x >= left && p.x <= left + width && p.y >= bottom && p.y <= bottom + height;
  }
  Point centre() const { return {left + width / 2.0, bottom + height / 2.0}; }
};

// Width max(trunk half width × 360, trunk_hit_width) about the trunk centre;
// from the base line up to the canopy top, at least 80 points.
TrunkBand trunk_band(Point origin, const CanopyBounds& bounds, double trunk_hit_width);
// The 720-point canvas square starting at origin − (180, 180).
Rect canvas_square(Point origin);
// The 360-point tree box starting at the origin.
Rect tree_box(Point origin);
// The centre of the canvas square as drawn at `scale` about the anchor.
Point scaled_canvas_centre(Point origin, const CanopyBounds& bounds, double scale);
// Distance from a point to the tree box (0 inside).
double distance_to_tree_box(Point origin, Point p);

// One tree as the hit test sees it.
struct HitTree {
  std::string_view session_id;
  Point origin;
  CanopyBounds bounds;
  double scale = 1.0;
};

// The tree under `p`: among the trees whose trunk band (CUA: tree box) holds
// the unscaled pointer inside the canvas square, the one whose drawn canvas
// centre lies nearest to `p`; ties go to the tree met first.
std::optional<std::string_view> nearest_tree_hit(std::span<const HitTree> trees, Point p,
                                                 bool cua_mode, double trunk_hit_width);

// The scale a tree is drawn at.
double tree_scale_for_record(const PersistedStores& stores, std::string_view session_id);
// Whether the tree takes part in pointer interaction: a saved-orchard tree
// while the viewer of saved trees exists, any other tree while the trees are
// interactable.
bool passes_interaction_gate(const AppState& state, std::string_view session_id);

// The pointer in screen points: the scripted pointer when one is forced,
// else the window system's.
Point current_mouse_location_for_state(const AppState& state, const OrchardMotion& motion);

// The tree under a screen point, gate not applied.
std::optional<std::string> session_id_for_tree_hit_at_screen_point(const AppState& state, Point p);
// Whether the overlay view takes the pointer at `p`: a gated tree lies under
// it and no modal window runs.
bool orchard_hit_test(const AppState& state, Point p, bool modal_window_running);

// The pointer picture of this tick.
InteractionSnapshot evaluate_interaction_snapshot(const AppState& state, Point pointer);

// Left button down on the overlay: selects a gated tree under the point; a
// single click grabs it, a double click starts the pointer tool on it.
void orchard_mouse_down(AppState& state, OrchardMotion& motion, Point p, int click_count,
                        Instant now);
// Grabs the tree at the point. Stops a running pointer tool; saved-orchard
// trees are never dragged.
void begin_drag_for_session(AppState& state, OrchardMotion& motion, std::string_view session_id,
                            Point p);
// Moves the dragged tree so that its grab point follows `p` (and every tree
// to the screen under `p` when that screen changes).
void apply_active_drag_to_screen_point(AppState& state, OrchardMotion& motion, Point p);
// Ends the drag and stores the positions in the state file.
void finish_active_drag(AppState& state, OrchardMotion& motion);
// Left button up: stops a running tool, else finishes the drag.
void orchard_mouse_up(AppState& state, OrchardMotion& motion);

// --- Pure steps of a drag ------------------------------------------------

// A tree's origin carried from `old_frame` to `new_frame`, keeping its
// relative place per axis and clamped so that its box stays within 32 points
// of the new screen.
Point remap_origin_to_screen(Point origin, const Rect& old_frame, const Rect& new_frame);

// Where the dragged tree's origin goes for the pointer at `p`: the grab
// point follows the pointer; with `align_bottom`, near the bottom of the
// screen the base snaps to the dock line (visible bottom − 6) or, far below
// it on a screen with a dock, to the screen's bottom − 2; the trunk band
// never leaves `frame`.
Point dragged_origin(const ActiveDrag& drag, Point p, double base_px, bool align_bottom,
                     const Rect& visible_frame, const Rect& frame);

// The tree leans against the drag: push velocity −= k (dx, 0.35 dy) with
// k = 3.2 × drag_force_scale.
void apply_drag_push(OrchardTreeRecord& record, double dx, double dy, float drag_force_scale);

// The scroll offset of the viewer of saved trees after a wheel event: the
// larger delta (x on ties) moves it, kept within [0, content width − 940];
// none for a zero delta.
std::optional<double> scrolled_viewer_offset(double offset, double delta_x, double delta_y,
                                             double content_width);

}  // namespace app
