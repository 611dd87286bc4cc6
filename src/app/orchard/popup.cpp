/*
 * Builds, places and fades each tree's hover popup. popup_text_for_session_into writes the title
 * and up to three optional lines from PopupInputs. refresh_popup_for_frame runs for a frame
 * instant: while the popup is pending or visible it rebuilds the text, sends it to the window only
 * when it changed, moves the window beside the pointer while the pointer is on the trunk band, and
 * sets the alpha from the time left until popup_until. Geometry uses screen points, with a tree
 * box of kTreeBoxSize inside a canvas inset of kCanvasInset.
 */
#include "app/orchard/popup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/orchard/app_state.hpp"
#include "app/orchard/overlay.hpp"
#include "app/orchard/placement.hpp"
#include "bridge/popup.hpp"
#include "domain/visual/display_text.hpp"

namespace app {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

PopupInputs PopupInputs::from_session(const domain::session::TrackedSession& session) {
  return PopupInputs{session.last_updated_at,        session.created_at, session.total_tokens,
                     session.event_stats.tool_calls, session.run_state,  session.recent_event};
}

std::string_view run_state_label(ConversationRunState state) {
  return domain::visual::run_state_label(state);
}

std::string_view event_label(ConversationEventKind kind) {
  switch (kind) {
    case ConversationEventKind::Idle:
      return "Idle";
    case ConversationEventKind::Thinking:
      return "Thinking";
    case ConversationEventKind::ToolCall:
      return "Tool call";
    case ConversationEventKind::EditFileCall:
      return "Edit file";
    case ConversationEventKind::Blocked:
      return "Blocked";
  }
  // Reached only for a value outside the listed cases, which reads as Idle.
  return "Idle";
}

void write_popup_duration(std::string& out, base::SignedDuration span) {
  out += domain::visual::humanize_duration(span);
}

float popup_height_feet(const CanopyBounds& bounds) {
  // Plant units become points at 180 per unit, then 50 points make a foot, never below 0.1 ft. For
  // example, a span of 0.5 units is 90 points, which is 1.8 ft.
  const float points = std::max((bounds.top_point_y - bounds.base_y) * 180.0f, 0.0f);
  return std::max(points / 50.0f, 0.1f);
}

void popup_text_for_session_into(std::string& out, std::string_view title,
                                 const PopupInputs& inputs, const CanopyBounds& bounds,
                                 const storage::state_store::AppPreferences& preferences,
                                 const base::OffsetDateTime& now) {
  // The buffer is reused across frames: it is cleared, then filled in place.
  out.clear();
  out += title;
  // Each optional line starts with its own break, so a disabled line leaves no blank line.
  if (preferences.show_hover_popup_status_line) {
    fmt::format_to(std::back_inserter(out), "\n{} - {} ", run_state_label(inputs.run_state),
                   event_label(inputs.recent_event));
    // The status line ends with the time since the last update, and the age line below it with the
    // time since creation.
    write_popup_duration(out, now - inputs.last_updated_at);
  }
  if (preferences.show_hover_popup_age_height_line) {
    out += "\nAge ";
    write_popup_duration(out, now - inputs.created_at);
    fmt::format_to(std::back_inserter(out), " \u2022 Height {:.1f} ft", popup_height_feet(bounds));
  }
  if (preferences.show_hover_popup_stats_line) {
    fmt::format_to(std::back_inserter(out), "\n{} tokens \u2022 {} tools",
                   domain::visual::format_tokens(inputs.total_tokens), inputs.tool_calls);
  }
}

double popup_padding(const tuning::PopupTuning& tuning) { return std::max(tuning.padding, 4.0); }

double popup_window_width(const tuning::PopupTuning& tuning) {
  return std::max(tuning.width, 120.0);
}

// Lines are the breaks plus one when non-empty text follows the last break, never fewer than 1:
// "a\nb" is 2, "a\n" is 1 and "" is 1.
std::size_t popup_line_count(std::string_view text) {
  const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const std::size_t last_break = text.rfind('\n');
  const bool tail =
      last_break == std::string_view::npos ? !text.empty() : last_break + 1 < text.size();
  return std::max<std::size_t>(breaks + (tail ? 1 : 0), 1);
}

double popup_text_height(const windowing::PopupWindow* window, std::string_view text,
                         const tuning::PopupTuning& tuning) {
  const double counted = kPopupLineHeight * static_cast<double>(popup_line_count(text));
  // Without a window only the counted lines set the height.
  if (window == nullptr) return counted;
  // A title longer than the width wraps: counting line breaks alone would
  // cut the status lines off below it.
  const double label_width = popup_label_frame(tuning, 0.0).width;
  // A window that gives no laid-out height falls back to the counted height.
  return std::max(counted, window->laid_out_text_height(text, label_width).value_or(0.0));
}

Rect popup_label_frame(const tuning::PopupTuning& tuning, double text_height) {
  const double p = popup_padding(tuning);
  // The label is inset by the padding on every side, with width and height at least 20.
  return Rect{p, p, std::max(tuning.width - 2.0 * p, 20.0), std::max(text_height, 20.0)};
}

Rect initial_popup_frame(Point tree_origin, const tuning::PopupTuning& tuning,
                         const Rect& visible_frame) {
  const double width = popup_window_width(tuning);
  // The first frame holds one line and is at least 45 points tall.
  const double height = std::max(2.0 * popup_padding(tuning) + kPopupLineHeight, 45.0);
  // The popup is anchored at a tuned fraction of the tree box from the origin and kept 8 points
  // inside the visible frame; if the popup is wider than that room, the lower bound wins and pins
  // it to the left edge.
  const double x = clamp_low_wins(tree_origin.x + tuning.anchor_x_factor * kTreeBoxSize,
                                  visible_frame.x + 8.0, visible_frame.max_x() - width - 8.0);
  const double y = clamp_low_wins(tree_origin.y + tuning.anchor_y_factor * kTreeBoxSize,
                                  visible_frame.y + 8.0, visible_frame.max_y() - height - 8.0);
  return Rect{x, y, width, height};
}

Point pointer_in_tree_space(Point anchor, double scale, Point pointer) {
  // Undoes a scale about `anchor`: at scale 0.5, a pointer 40 points right of the anchor maps to
  // 80 in tree space.
  if (scale == 1.0) return pointer;
  return Point{anchor.x + (pointer.x - anchor.x) / scale,
               anchor.y + (pointer.y - anchor.y) / scale};
}

bool in_hover_band(Point tree_origin, const CanopyBounds& bounds, double trunk_hit_width,
                   Point tree_pointer) {
  // Canvas points, from the canvas square's bottom-left corner.
  const double x = tree_pointer.x - (tree_origin.x - kCanvasInset);
  const double y = tree_pointer.y - (tree_origin.y - kCanvasInset);
  const double canvas = kTreeBoxSize + 2.0 * kCanvasInset;
  // There is no hover outside the canvas square.
  if (x < 0.0 || x > canvas || y < 0.0 || y > canvas) return false;
  // The band is centred on the trunk, at least trunk_hit_width wide and at least 80 points tall,
  // so short trees stay easy to hover.
  const double base = bounds.base_px() + kCanvasInset;
  const double band_width =
      std::max(static_cast<double>(bounds.trunk_half_width) * kTreeBoxSize, trunk_hit_width);
  const double band_left = plant_to_box(bounds.trunk_center_x) + kCanvasInset - band_width / 2.0;
  const double top = plant_to_box(bounds.top_point_y) + kCanvasInset;
  return band_left <= x && x <= band_left + band_width && base <= y &&
         y <= base + std::max(top - base, 80.0);
}

Rect popup_frame_near_pointer(Point pointer, const tuning::PopupTuning& tuning, double text_height,
                              const Rect& visible_frame) {
  const double width = popup_window_width(tuning);
  const double height = std::max(text_height + 2.0 * popup_padding(tuning), 45.0);
  // The popup goes 18 points right of the pointer, with its vertical centre at the pointer's y
  // plus 18, kept 8 points inside the visible frame.
  const double x =
      clamp_low_wins(pointer.x + 18.0, visible_frame.x + 8.0, visible_frame.max_x() - width - 8.0);
  const double y = clamp_low_wins(pointer.y - height / 2.0 + 18.0, visible_frame.y + 8.0,
                                  visible_frame.max_y() - height - 8.0);
  return Rect{x, y, width, height};
}

double popup_alpha(std::optional<Instant> deadline, Instant now, float fade_duration_seconds) {
  // No deadline, or one already passed, means invisible.
  if (!deadline || *deadline <= now) return 0.0;
  const auto remaining = *deadline - now;
  const auto fade = bridge::popup::duration_from_seconds(fade_duration_seconds);
  // Fully opaque until the last fade duration, then linear: with a 0.3 s fade and 0.15 s left,
  // alpha is 0.5.
  if (remaining < fade) {
    return std::chrono::duration<double>(remaining).count() /
           std::chrono::duration<double>(fade).count();
  }
  return 1.0;
}

std::unique_ptr<windowing::PopupWindow> create_popup_window(const AppState& state,
                                                            Point tree_origin) {
  const tuning::PopupTuning& tuning = state.tuning.popup;
  const windowing::Screen screen = overlay_or_main_screen(state);
  windowing::PopupSpec spec;
  spec.frame = initial_popup_frame(tree_origin, tuning, screen.visible_frame);
  const double p = popup_padding(tuning);
  // The label starts one line (20 points) tall; sync_popup_position later sizes it to the text.
  spec.label_frame = Rect{p, p, std::max(tuning.width - 2.0 * p, 20.0), 20.0};
  spec.sharing = state.state_store.preferences.hide_trees_in_screen_capture
                     ? windowing::SharingType::None
                     : windowing::SharingType::ReadOnly;
  spec.dark_background = state.system_prefers_dark;
  spec.dark_text = state.system_prefers_dark;
  return state.window_system->create_popup(spec);
}

void update_popup(OrchardTreeRecord& record, std::string_view text) {
  // Unchanged text is not sent again; the shown text is recorded even without a window, so later
  // comparisons still hold.
  if (record.popup_text_shown == text) return;
  if (record.popup_window) record.popup_window->set_text(text);
  record.popup_text_shown.assign(text);
}

void sync_popup_position(const windowing::WindowSystem& system, OrchardTreeRecord& record,
                         const tuning::AppTuning& tuning, double scale) {
  const Point pointer = system.mouse_location();
  const double text_height =
      popup_text_height(record.popup_window.get(), record.popup_text_shown, tuning.popup);
  const CanopyBounds bounds = record.canopy_bounds();
  const Point tree_pointer = pointer_in_tree_space(record.anchor(), scale, pointer);
  // Without a window nothing is moved, though the text height and pointer mapping were already
  // worked out.
  if (!record.popup_window) return;
  // The popup follows the pointer only while the pointer is over the trunk band; the label is
  // resized to the text on every call.
  if (in_hover_band(record.visible_origin, bounds, tuning.interaction.trunk_hit_width,
                    tree_pointer)) {
    // The screen holding the tree's origin supplies the visible frame the popup is kept in.
    const windowing::Screen screen = windowing::screen_for_point(system, record.visible_origin);
    record.popup_window->set_frame(
        popup_frame_near_pointer(pointer, tuning.popup, text_height, screen.visible_frame));
  }
  record.popup_window->set_label_frame(popup_label_frame(tuning.popup, text_height));
}

void sync_popup_window(OrchardTreeRecord& record, Instant now, const tuning::PopupTuning& tuning) {
  // Alpha is set on every call; order_front repeats on each visible call, while order_out happens
  // only on the change from visible to hidden.
  const double alpha = popup_alpha(record.popup_until, now, tuning.fade_duration_seconds);
  if (!record.popup_window) return;
  record.popup_window->set_alpha(alpha);
  if (alpha > 0.0) {
    record.popup_window->order_front();
    record.popup_visible = true;
  } else if (record.popup_visible) {
    record.popup_window->order_out();
    record.popup_visible = false;
  }
}

void refresh_popup_for_frame(AppState& state, const std::string& session_id,
                             OrchardTreeRecord& record, const PopupInputs* inputs,
                             Instant frame_instant) {
  // While trees are hidden for a screenshot, the popup is ordered out and nothing else is updated.
  if (state.trees_hidden_for_screenshot) {
    if (record.popup_visible) {
      if (record.popup_window) record.popup_window->order_out();
      record.popup_visible = false;
    }
    return;
  }
  // A popup that is still visible after its deadline gets one more pass, and that pass orders it
  // out.
  const bool pending = record.popup_until && *record.popup_until > frame_instant;
  if (!pending && !record.popup_visible) return;
  // Without inputs the previous text stays.
  if (inputs != nullptr) {
    popup_text_for_session_into(record.popup_text, record.displayed.title, *inputs,
                                record.canopy_bounds(), state.state_store.preferences,
                                state.clock.now_utc());
    update_popup(record, record.popup_text);
  }
  // Saved-orchard trees map the pointer at their fixed scale of 0.9.
  const double scale = tree_scale_for_session(session_id, state.state_store.preferences);
  sync_popup_position(*state.window_system, record, state.tuning, scale);
  sync_popup_window(record, frame_instant, state.tuning.popup);
}

}  // namespace app
