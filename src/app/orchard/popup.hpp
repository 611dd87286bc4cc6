#pragma once

// Hover popups: the small window beside a tree that shows its conversation's
// title and up to three status lines while the pointer is over the tree or
// the tree is watered, and fades out afterwards. This module builds the
// texts, sizes and places the window, and decides its alpha; the window
// itself belongs to the window system.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/orchard/tree_record.hpp"
#include "app/windowing/geometry.hpp"
#include "app/windowing/windowing.hpp"
#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "storage/state_store.hpp"
#include "tuning/tuning.hpp"

namespace app {

struct AppState;

// What a popup shows of its session.
struct PopupInputs {
  base::OffsetDateTime last_updated_at;
  base::OffsetDateTime created_at;
  std::uint64_t total_tokens = 0;
  std::uint64_t tool_calls = 0;
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventKind recent_event =
      domain::session::ConversationEventKind::Idle;

  static PopupInputs from_session(const domain::session::TrackedSession& session);
};

// "Running", "Needing user", "Interrupted", "Waiting".
std::string_view run_state_label(domain::session::ConversationRunState state);
// "Idle", "Thinking", "Tool call", "Edit file", "Blocked".
std::string_view event_label(domain::session::ConversationEventKind kind);

// Appends "{}s ago" below a minute (a negative span reads 0), "{}m ago"
// below an hour, "{}h ago" below a day, else "{}d ago"; truncated.
void write_popup_duration(std::string& out, base::SignedDuration span);

// The tree's height in feet at 50 canvas points per foot, at least 0.1.
float popup_height_feet(const CanopyBounds& bounds);

// Clears `out` and writes the popup text: the title, then by preference the
// status line ("Running - Tool call 5s ago"), the age and height line
// ("Age 2h ago • Height 4.2 ft") and the stats line ("1.2k tokens • 3
// tools"), each after a line break. Ages are taken at `now`.
void popup_text_for_session_into(std::string& out, std::string_view title,
                                 const PopupInputs& inputs, const CanopyBounds& bounds,
                                 const storage::state_store::AppPreferences& preferences,
                                 const base::OffsetDateTime& now);

// --- Geometry (screen points) ----------------------------------------------

inline constexpr double kPopupLineHeight = 17.0;

// max(padding, 4).
double popup_padding(const tuning::PopupTuning& tuning);
// max(width, 120).
double popup_window_width(const tuning::PopupTuning& tuning);
// Line breaks, plus one when text follows the last, at least 1.
std::size_t popup_line_count(std::string_view text);
// The height of the popup's text: 17 points per line break, or, where the
// window lays the text out, the lines it wraps into at the label's width
// when they take more.
double popup_text_height(const windowing::PopupWindow* window, std::string_view text,
                         const tuning::PopupTuning& tuning);
// The label inside the window: (p, p, max(width − 2p, 20), max(text height, 20)).
Rect popup_label_frame(const tuning::PopupTuning& tuning, double text_height);
// The window of a new tree: beside its origin by the anchor factors, kept 8
// points inside `visible_frame` (the lower end wins when it does not fit).
Rect initial_popup_frame(Point tree_origin, const tuning::PopupTuning& tuning,
                         const Rect& visible_frame);

// The pointer as the unscaled tree sees it: scaled by 1/scale about the
// tree's anchor; the pointer itself at scale exactly 1.
Point pointer_in_tree_space(Point anchor, double scale, Point pointer);
// Whether a tree-space pointer is over the tree's trunk-and-canopy band: in
// the canvas square, within the trunk's width (at least `trunk_hit_width`)
// and from the base line up to the canopy top (at least 80 points).
bool in_hover_band(Point tree_origin, const CanopyBounds& bounds, double trunk_hit_width,
                   Point tree_pointer);
// The window beside the pointer for a text of `text_height`, kept 8 points
// inside `visible_frame`.
Rect popup_frame_near_pointer(Point pointer, const tuning::PopupTuning& tuning, double text_height,
                              const Rect& visible_frame);
// 1 until the last `fade_duration_seconds` (at least 0.01 s) before the
// deadline, then falling linearly to 0; 0 without a future deadline.
double popup_alpha(std::optional<Instant> deadline, Instant now, float fade_duration_seconds);

// --- The record's window -----------------------------------------------------

// A new tree's popup window, empty and ordered out, placed for `tree_origin`
// on the overlay's screen.
std::unique_ptr<windowing::PopupWindow> create_popup_window(const AppState& state,
                                                            Point tree_origin);
// Sets the label only when the text changed.
void update_popup(OrchardTreeRecord& record, std::string_view text);
// Moves the window beside the pointer while the pointer is over the tree's
// hover band (a fading popup stays where it was otherwise) and sizes the label.
void sync_popup_position(const windowing::WindowSystem& system, OrchardTreeRecord& record,
                         const tuning::AppTuning& tuning, double scale);
// Sets the alpha from the deadline and orders the window in or out.
void sync_popup_window(OrchardTreeRecord& record, Instant now, const tuning::PopupTuning& tuning);

// One frame's popup work for a tree: while the trees are hidden for a
// screenshot a visible popup is ordered out; otherwise a pending or visible
// popup gets its text (when `inputs` are given), its place and its alpha.
void refresh_popup_for_frame(AppState& state, const std::string& session_id,
                             OrchardTreeRecord& record, const PopupInputs* inputs,
                             Instant frame_instant);

}  // namespace app
