/*
 * Keeps the debug preview trees in AppState, turns the preview window's actions into edits of
 * those trees, and builds the window's texts and the focused tree's debug report. Each edit finds
 * its tree through acted_on_debug_preview and ends in apply_debug_preview_change. That call
 * normalises the selection, re-applies the last snapshot and asks the window to resync. The window
 * compares the signature strings from debug_session_panel_view with what it last showed, and
 * report_due limits how often the report is rebuilt. debug_report_for_session builds that report
 * from session_debug_data plus timing figures and click diagnostics.
 */
#include "app/debug_panels/debug_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/orchard/snapshot_apply.hpp"
#include "app/orchard/visibility.hpp"
#include "app/soak/preview_session.hpp"
#include "bridge/presenter.hpp"
#include "domain/visual/display_text.hpp"

namespace app::debug_panels {

using domain::session::ConversationEventKind;
using domain::session::SessionKind;

namespace {

// Stops at the maximum instead of wrapping to 0, so a counter or the next tree number never drops
// back to the start.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Prints "none" when no event override is set.
std::string_view override_word(const std::optional<ConversationEventKind>& event) {
  return event ? domain::visual::event_label(*event) : std::string_view("none");
}

}  // namespace

std::vector<TrackedSession> debug_preview_sessions(const AppState& state) {
  std::vector<TrackedSession> sessions;
  sessions.reserve(state.debug_preview_trees.size());
  // The clocks are read once, so every debug tree's session is built at the same instant.
  const Instant now = state.clock.now();
  const base::OffsetDateTime now_utc = state.clock.now_utc();
  for (const DebugPreviewTree& tree : state.debug_preview_trees) {
    sessions.push_back(debug_preview_session(tree, now, now_utc));
  }
  return sessions;
}

const DebugPreviewTree* acted_on_debug_preview(const AppState& state) {
  if (state.debug_preview_trees.empty()) return nullptr;
  if (state.selected_debug_preview_id) {
    for (const DebugPreviewTree& tree : state.debug_preview_trees) {
      if (tree.id == *state.selected_debug_preview_id) return &tree;
    }
  }
  // A selected id that matches no tree falls back to the first tree, so the controls have a target
  // whenever any tree exists.
  return &state.debug_preview_trees.front();
}

DebugPreviewTree* acted_on_debug_preview(AppState& state) {
  // The lookup lives in the const overload; casting its result back is allowed here because this
  // overload was given a non-const state.
  return const_cast<DebugPreviewTree*>(acted_on_debug_preview(std::as_const(state)));
}

void sync_selected_debug_preview_id(AppState& state) {
  // Writes the resolved tree's id back, so a stale selection becomes the first tree's id and an
  // empty list clears it.
  const DebugPreviewTree* tree = acted_on_debug_preview(state);
  if (tree == nullptr) {
    state.selected_debug_preview_id.reset();
  } else {
    state.selected_debug_preview_id = tree->id;
  }
}

void apply_debug_preview_change(AppState& state, std::optional<std::string> message) {
  // The selection is normalised first so that the re-applied snapshot and the window sync both see
  // a tree that exists.
  sync_selected_debug_preview_id(state);
  // A nullopt message leaves the previous status message in place.
  if (message) state.status_message = std::move(message);
  reapply_snapshot_or_refresh(state);
  // The hook is optional; without it the window is not refreshed here.
  if (state.hooks.sync_debug_session_panel) state.hooks.sync_debug_session_panel(state);
}

void debug_preview_add_tree(AppState& state) {
  // The number is read before the increment, so the first tree uses whatever value
  // next_debug_preview_number started at.
  const std::uint64_t number = state.next_debug_preview_number;
  state.next_debug_preview_number = saturating_increment(number);
  state.debug_preview_trees.push_back(default_debug_preview_tree(number, state.clock.now()));
  const DebugPreviewTree& tree = state.debug_preview_trees.back();
  // The new tree becomes both the acted-on preview and the selected session.
  state.selected_debug_preview_id = tree.id;
  state.selected_session_id = tree.id;
  apply_debug_preview_change(state, fmt::format("Added {}.", tree.label));
}

void debug_preview_remove_tree(AppState& state) {
  // Only a selected tree can be removed; the first-tree fallback of acted_on_debug_preview is not
  // used here.
  if (!state.selected_debug_preview_id) return;
  const std::string removed = *state.selected_debug_preview_id;
  // The label is copied before erasing, with a generic fallback when the id matches no tree.
  std::string label = "Debug tree";
  for (const DebugPreviewTree& tree : state.debug_preview_trees) {
    if (tree.id == removed) {
      label = tree.label;
      break;
    }
  }
  std::erase_if(state.debug_preview_trees,
                [&](const DebugPreviewTree& tree) { return tree.id == removed; });
  // After the erase, the selection moves to the first remaining tree or clears when none is left.
  // A selected session that was the removed tree follows that new selection, and hover and menu
  // references to the removed tree are dropped.
  sync_selected_debug_preview_id(state);
  if (state.selected_session_id == removed)
    state.selected_session_id = state.selected_debug_preview_id;
  if (state.hovered_session_id == removed) state.hovered_session_id.reset();
  if (state.menu_session_id == removed) state.menu_session_id.reset();
  apply_debug_preview_change(state, fmt::format("Removed {}.", label));
}

void debug_preview_compact(AppState& state) {
  DebugPreviewTree* tree = acted_on_debug_preview(state);
  if (tree == nullptr) return;
  // The tree is replaced by a fresh default that keeps only its id and label, so everything else
  // returns to default_debug_preview_tree's values. Number 0 is passed because the id and label
  // are overwritten anyway.
  DebugPreviewTree compacted = default_debug_preview_tree(0, state.clock.now());
  compacted.id = tree->id;
  compacted.label = tree->label;
  *tree = compacted;
  apply_debug_preview_change(state,
                             fmt::format("{} compacted back to its default state.", tree->label));
}

void select_debug_preview(AppState& state, std::int64_t tag) {
  // Negative tags are treated as 0; a tag with no entry in debug_preview_ids_by_tag is ignored.
  const auto found = state.debug_preview_ids_by_tag.find(std::max<std::int64_t>(tag, 0));
  if (found == state.debug_preview_ids_by_tag.end()) return;
  const std::string id = found->second;
  state.selected_debug_preview_id = id;
  // This path skips apply_debug_preview_change and leaves the follow-up to set_selected_session.
  set_selected_session(state, id);
}

void debug_preview_state_changed(AppState& state, int item_index) {
  DebugPreviewTree* tree = acted_on_debug_preview(state);
  if (tree == nullptr) return;
  // Chooser index 0 or below gives Running, 1 gives Idle, and 2 or above gives Blocked. Any forced
  // event from an earlier call is dropped along with the status change.
  tree->status = item_index <= 0   ? DebugPreviewStatus::Running
                 : item_index == 1 ? DebugPreviewStatus::Idle
                                   : DebugPreviewStatus::Blocked;
  tree->event_override.reset();
  apply_debug_preview_change(state, fmt::format("{} state set to {}.", tree->label,
                                                debug_preview_status_name(tree->status)));
}

std::optional<float> debug_preview_token_rate_changed(AppState& state, double value) {
  DebugPreviewTree* tree = acted_on_debug_preview(state);
  if (tree == nullptr) return std::nullopt;
  // NaN becomes 0 and other values are clamped to 0..2000, so 2500 stores 2000 and -3 stores 0.
  // The float actually stored is what gets returned to the slider.
  const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 2000.0);
  tree->token_rate = static_cast<float>(clamped);
  const float rate = tree->token_rate;
  // No status message is passed, so moving the slider does not overwrite the last one.
  apply_debug_preview_change(state, std::nullopt);
  return rate;
}

void debug_preview_add_call(AppState& state, DebugPreviewCall call) {
  DebugPreviewTree* tree = acted_on_debug_preview(state);
  if (tree == nullptr) return;
  // Starts from the tool counter and Running status. The Edit and Blocked cases repoint the
  // counter and the noun, and Blocked also replaces the status.
  std::uint64_t* counter = &tree->tool_calls;
  std::string_view noun = "tool calls";
  tree->status = DebugPreviewStatus::Running;
  switch (call) {
    case DebugPreviewCall::Tool:
      tree->event_override = ConversationEventKind::ToolCall;
      break;
    case DebugPreviewCall::Edit:
      counter = &tree->edit_calls;
      noun = "edit calls";
      tree->event_override = ConversationEventKind::EditFileCall;
      break;
    case DebugPreviewCall::Blocked:
      counter = &tree->blocked_calls;
      noun = "blocked calls";
      tree->status = DebugPreviewStatus::Blocked;
      tree->event_override = ConversationEventKind::Blocked;
      break;
  }
  *counter = saturating_increment(*counter);
  // The message shows the counter after the saturating increment, e.g. "Debug Tree 1 edit calls
  // increased to 3."
  apply_debug_preview_change(state,
                             fmt::format("{} {} increased to {}.", tree->label, noun, *counter));
}

std::optional<std::string> focused_debug_session_id(const AppState& state) {
  // The selected session wins only while it has a tree record; otherwise the hovered tree is used,
  // then the selected debug tree.
  if (state.selected_session_id && state.tree_records.contains(*state.selected_session_id)) {
    return state.selected_session_id;
  }
  if (state.hovered_session_id) return state.hovered_session_id;
  return state.selected_debug_preview_id;
}

DebugSessionPanelView debug_session_panel_view(const AppState& state) {
  DebugSessionPanelView view;
  const DebugPreviewTree* selected = acted_on_debug_preview(state);
  std::string joined;
  // Each row's tag is its index in debug_preview_trees.
  for (std::size_t i = 0; i < state.debug_preview_trees.size(); ++i) {
    const DebugPreviewTree& tree = state.debug_preview_trees[i];
    const std::string_view status = debug_preview_status_name(tree.status);
    if (i > 0) joined.push_back('\n');
    // One line per tree, holding id, label, status and counters. With the selected id in front,
    // the signature changes whenever any listed field or the selection changes, so the list is
    // rebuilt only then.
    joined += fmt::format("{}|{}|{}|{}|{}|{}", tree.id, tree.label, status, tree.tool_calls,
                          tree.edit_calls, tree.blocked_calls);
    const bool is_selected = state.selected_debug_preview_id == tree.id;
    view.rows.push_back(DebugTreeRow{
        .tag = static_cast<std::int64_t>(i),
        .title = fmt::format("{} {}  •  {}", is_selected ? "●" : "○", tree.label, status),
        .tool_tip = fmt::format("{}\nTool {}  Edit {}  Blocked {}", tree.label, tree.tool_calls,
                                tree.edit_calls, tree.blocked_calls),
    });
  }
  view.tree_list_signature =
      fmt::format("{}\n{}", state.selected_debug_preview_id.value_or(""), joined);

  const std::string first =
      selected == nullptr
          ? std::string("No debug preview tree selected.")
          : fmt::format("Selected preview: {}  •  {}  •  {:.0f} tokens/s  •  Event override: {}",
                        selected->label, debug_preview_status_name(selected->status),
                        selected->token_rate, override_word(selected->event_override));
  std::string second;
  // This line uses selected_session_id even when it has no tree record, unlike
  // focused_debug_session_id.
  if (state.selected_session_id) {
    second = fmt::format("Focused {}.", *state.selected_session_id);
  } else if (state.hovered_session_id) {
    second = fmt::format("Hovering {}. Click to focus it.", *state.hovered_session_id);
  } else {
    second = "Click a tree to focus its debug state.";
  }
  view.summary_text = first + "\n" + second;

  if (selected != nullptr) {
    view.has_tree = true;
    view.counters_text =
        fmt::format("{}  •  Tool calls: {}    Edit calls: {}    Blocked calls: {}", selected->label,
                    selected->tool_calls, selected->edit_calls, selected->blocked_calls);
    // Includes the tree count and the rate at one decimal, so adding or removing a tree or moving
    // the rate refreshes the controls.
    view.controls_signature = fmt::format(
        "{}|{}|{}|{}|{}|{:.1f}|{}", selected->label, selected->tool_calls, selected->edit_calls,
        selected->blocked_calls, debug_preview_status_name(selected->status), selected->token_rate,
        state.debug_preview_trees.size());
    // Cast straight to the chooser index. This matches debug_preview_state_changed only while the
    // enum's values are Running 0, Idle 1 and Blocked 2.
    view.state_index = static_cast<int>(selected->status);
    view.token_rate = selected->token_rate;
    view.rate_text = fmt::format("{:.0f} tokens/s", selected->token_rate);
  } else {
    view.counters_text = "No debug trees. Add one to begin.";
    view.controls_signature = fmt::format("none|{}", state.debug_preview_trees.size());
  }

  // Stays "none" when nothing is focused or its data cannot be found. Otherwise it holds the
  // focused id and eleven visual values at three decimals, so a change that rounds away at that
  // precision does not count.
  view.report_signature = "none";
  if (const auto focused = focused_debug_session_id(state)) {
    if (const auto data = session_debug_data(state, *focused)) {
      const auto& v = data->visual;
      view.report_signature = fmt::format(
          "{}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}|{:.3f}",
          *focused, v.tree_levels, v.growth, v.leaf_count, v.flower_count, v.fruit_count, v.sway,
          v.pulse, v.glow, v.blocked, v.watering, v.working_wind);
    }
  }
  return view;
}

bool report_due(const DebugSessionPanelRecord& record, std::string_view signature, Instant now) {
  // A new signature, or no earlier refresh, forces a rebuild; otherwise one comes every 250 ms.
  // For example, after a refresh at t with the same signature, this answers false at t+100 ms and
  // true from t+250 ms.
  if (signature != record.report_signature || !record.last_report_refresh) return true;
  return now - *record.last_report_refresh >= std::chrono::milliseconds(250);
}

std::optional<SessionDebugData> session_debug_data(const AppState& state, std::string_view id) {
  SessionDebugData data;
  // Debug preview ids are looked up among the preview trees and get a session built now. Any other
  // id needs the last snapshot and is missing without one.
  if (is_debug_preview_session_id(id)) {
    const auto tree =
        std::find_if(state.debug_preview_trees.begin(), state.debug_preview_trees.end(),
                     [&](const DebugPreviewTree& t) { return t.id == id; });
    if (tree == state.debug_preview_trees.end()) return std::nullopt;
    data.session = debug_preview_session(*tree, state.clock.now(), state.clock.now_utc());
  } else {
    if (!state.last_snapshot) return std::nullopt;
    const auto& sessions = state.last_snapshot->sessions;
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const TrackedSession& s) { return s.session_id == id; });
    if (found == sessions.end()) return std::nullopt;
    data.session = *found;
  }
  // An existing tree record's displayed visual state is preferred; without a record, the state is
  // derived from the session at the current UTC time.
  if (const auto record = state.tree_records.find(std::string(id));
      record != state.tree_records.end()) {
    data.visual = record->second.displayed;
  } else {
    data.visual =
        domain::visual::derive_visual_state_at(data.session, state.tuning, state.clock.now_utc());
  }
  data.hover_status_enabled = state.state_store.preferences.show_conversation_status_on_hover;
  return data;
}

std::string debug_report_for_session(const AppState& state, std::string_view id,
                                     const OrchardTickProfile& profile,
                                     const OverlayClickState& overlay,
                                     const std::vector<LumivaleClickRecord>& clicks) {
  auto data = session_debug_data(state, id);
  if (!data) return std::string(kNoFocusReport);
  bridge::inspection::SessionDebugReport report;
  // Preview trees get a "debug-preview:" canonical id. Real sessions take the catalog key when the
  // catalog has one; otherwise the field keeps its default.
  if (is_debug_preview_session_id(id)) {
    report.canonical_id = fmt::format("debug-preview:{}", id);
  } else if (state.last_snapshot) {
    const auto catalog = catalog_for_snapshot(state, *state.last_snapshot);
    if (const auto key = catalog->session_to_key.find(std::string(id));
        key != catalog->session_to_key.end()) {
      report.canonical_id = key->second;
    }
    const auto related = bridge::presenter::related_conversation_session_ids(
        state.last_snapshot->sessions, std::string(id));
    // Only subagent sessions related to this conversation are listed, sorted by session id so the
    // report order does not depend on snapshot order.
    for (const TrackedSession& s : state.last_snapshot->sessions) {
      if (s.kind == SessionKind::Subagent && related.contains(s.session_id)) {
        report.subagents.push_back({s.session_id, s.title, s.run_state, s.recent_event});
      }
    }
    std::stable_sort(report.subagents.begin(), report.subagents.end(),
                     [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
    report.event_log = data->session.event_log;
  } else {
    report.event_log = data->session.event_log;
  }
  report.session = std::move(data->session);
  report.visual = data->visual;
  report.hover_status_enabled = data->hover_status_enabled;
  report.visible_tree_count = profile.tree_count;
  report.sampled_frame_count = profile.tick_count;
  report.resolve_average_ms = profile.resolve_cached_frame.average_ms;
  report.resolve_last_ms = profile.resolve_cached_frame.last_ms;
  report.wind_average_ms = profile.wind_particle_step.average_ms;
  report.wind_last_ms = profile.wind_particle_step.last_ms;
  report.render_average_ms = profile.render.average_ms;
  report.render_last_ms = profile.render.last_ms;
  report.popup_average_ms = profile.popup_sync.average_ms;
  report.popup_last_ms = profile.popup_sync.last_ms;

  std::string text = bridge::inspection::format_session_debug_report(report);
  text += "\nClick Diagnostics\n";
  // Without an overlay window the diagnostics end after one line.
  if (!overlay.exists) {
    text += "- no orchard overlay window\n";
    return text;
  }
  text += fmt::format("- overlay accepting clicks: {} (mirror: {})\n", overlay.accepting,
                      overlay.mirror_accepting);
  // 0 means the overlay has not accepted this run. Otherwise the age comes from UTC milliseconds
  // clamped at zero, so 1500 ms ago prints 1.5s.
  if (state.last_overlay_accepting_millis != 0) {
    const base::OffsetDateTime now = state.clock.now_utc();
    const std::int64_t now_millis =
        now.unix_timestamp() * 1000 + static_cast<std::int64_t>(now.nanosecond() / 1'000'000);
    const double ago = static_cast<double>(std::max<std::int64_t>(
                           now_millis - state.last_overlay_accepting_millis, 0)) /
                       1000.0;
    text += fmt::format("- overlay last accepting: {:.1f}s ago\n", ago);
  } else {
    text += "- overlay last accepting: never this run\n";
  }
  if (clicks.empty()) {
    text += "- no mouse-downs delivered to Lumivale windows this run\n";
    return text;
  }
  text += "- recent mouse-downs delivered to Lumivale windows:\n";
  const Instant now = state.clock.now();
  // Walks the records from the back, so the vector's last entry is printed first. Each age is
  // clamped at zero, and a window title is added in quotes only when it is non-empty.
  for (auto click = clicks.rbegin(); click != clicks.rend(); ++click) {
    const double age =
        std::max(std::chrono::duration<double>(now - click->recorded_at).count(), 0.0);
    text += fmt::format(
        "  - {:.1f}s ago at ({:.0f}, {:.0f}) on {} level {}{}\n", age, click->mouse_location.x,
        click->mouse_location.y, click->window_class, click->window_level,
        click->window_title.empty() ? std::string() : fmt::format(" \"{}\"", click->window_title));
  }
  return text;
}

CopyReport copy_focused_report(const AppState& state, const OrchardTickProfile& profile,
                               const OverlayClickState& overlay,
                               const std::vector<LumivaleClickRecord>& clicks) {
  const auto focused = focused_debug_session_id(state);
  // Without a focus no text is offered. With one, the text is whatever debug_report_for_session
  // returns, which is kNoFocusReport when the session's data cannot be found.
  if (!focused) return CopyReport{std::nullopt, "No focused tree to copy."};
  return CopyReport{debug_report_for_session(state, *focused, profile, overlay, clicks),
                    fmt::format("Copied debug report for {}.", *focused)};
}

void toggle_debug_mode(AppState& state) {
  state.debug_mode = !state.debug_mode;
  state.status_message =
      state.debug_mode ? "Debug mode enabled. Preview controls and hover inspection are active."
                       : "Debug mode disabled.";
  reapply_snapshot_or_refresh(state);
}

}  // namespace app::debug_panels
