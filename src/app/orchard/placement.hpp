#pragma once

// Where trees stand: along one line at the bottom of the overlay's screen,
// ordered by when their conversations were last active. New trees find a
// place beside the others, remembered positions are reused, and "Organize
// Trees By Date" lays every tree out again.

#include <optional>
#include <string_view>
#include <vector>

#include "app/windowing/geometry.hpp"
#include "app/windowing/windowing.hpp"
#include "base/date_time.hpp"
#include "base/error.hpp"
#include "domain/session.hpp"
#include "domain/visual/visual_state.hpp"
#include "storage/state_store.hpp"
#include "tuning/tuning.hpp"

namespace app {

struct AppState;

inline constexpr double kSavedOrchardTreeScale = 0.9;

// tree_scale_percent clamped to [25, 100], over 100.
double tree_scale(const storage::state_store::AppPreferences& preferences);
// 0.9 for a saved-orchard tree, else tree_scale.
double tree_scale_for_session(std::string_view session_id,
                              const storage::state_store::AppPreferences& preferences);
// arrange_distance_percent / 100 × 1.3.
double spacing_factor(const storage::state_store::AppPreferences& preferences);

// The canopy half width of a look at `scale`, points: from the height h of a
// freshly resolved plant, s × (0.52 h − 30 l) with l = (400 − h) / 140 in
// [0, 1], kept within [50 s, 250 s].
double canopy_half_width_for_visual(const domain::visual::VisualOrganismState& visual,
                                    const tuning::AppTuning& tuning, double scale);

// Trunk positions of a row of canopies: 24 points of margin, 28 between
// neighbours. anchor_0 = w_0 + 24, anchor_i = anchor_(i-1) + w_(i-1) + 28 +
// w_i; width = last anchor + last w + 24 (0 for no tree).
struct RowAnchors {
  std::vector<double> anchors;
  double width = 0.0;
};
RowAnchors adaptive_row_anchors(const std::vector<double>& half_widths);

// The base line trees stand on: the visible frame's bottom − 6 (above the
// dock) when aligning with the bottom of the window, else the frame's bottom − 2.
double default_tree_base_screen_y(const windowing::Screen& screen, bool align_with_visible_frame);
// The same for the overlay's screen (or the main screen) and the preference.
double contextual_default_tree_base_screen_y(const AppState& state);

// A stored placement as it was stored, while the tree it puts down can still
// be reached: its centre x (origin x + 180) lies on `frame`. Only y is kept
// within 32 points of `frame` for the tree's 360-point box (the lower end
// wins when that range is empty). A placement whose tree would stand off the
// screen (the screen shrank or went away) answers nothing: the tree then
// takes a fresh place beside the others, never the place of another tree,
// as pressing every such placement against the edge would.
std::optional<Point> reachable_stored_placement(
    const storage::state_store::WindowPlacement& placement, const Rect& frame);

// A tree already standing, as a new tree's placement sees it.
struct TreeSlot {
  base::OffsetDateTime last_updated_at;
  double centre_x = 0.0;
  double half_width = 0.0;  // scaled
};

// The centre x of a new tree of scaled half width `half_width`, last active
// at `last_updated_at`, among `slots` on `frame` with spacing factor `f`: to
// the right of the others when it is the newest, to their left when it is
// the oldest, else (or when that leaves the margins) in the first gap that
// fits, else at the point farthest from every tree.
double date_ordered_centre_x(const Rect& frame, double f, double half_width,
                             const base::OffsetDateTime& last_updated_at,
                             std::vector<TreeSlot> slots);

// Where a new tree of `session` stands by a place of its own: the
// saved-orchard viewer's answer, a reachable stored placement or a debug
// preview position. Nothing for a tree that takes its place among the others
// (date_ordered_origin).
std::optional<Point> own_tree_origin(const AppState& state,
                                     const domain::session::TrackedSession& session);

// Where a new tree of `session` without a place of its own starts, before
// its base line is applied: the date-ordered place among the trees of
// `presented` that already stand.
Point date_ordered_origin(const AppState& state, const domain::session::TrackedSession& session,
                          double canopy_half_width,
                          const std::vector<domain::session::TrackedSession>& presented);

// Lays every presented conversation tree out again, oldest leftmost, on the
// base line; with `save` stores each position and saves the state file once
// at the end. Answers the save's error (the trees keep their new positions).
base::Status organize_visible_trees(AppState& state, bool save);

// The "Organize Trees By Date" command: organizes with save and reports in
// the status line (a failed save as "Failed to save the organized tree
// positions: {}").
void organize_visible_trees_action(AppState& state);

}  // namespace app
