/*
 * Layout, tutorial text, season button state and settings persistence for the orchard window.
 * layout_for derives every vertical position from the window height, whether the tutorial shows
 * and whether the orchard is empty. tutorial_layout_outdated reports when a stored tutorial layout
 * no longer matches whether the orchard is empty. Toggling the tutorial or choosing a background
 * changes a store field and saves the store, and the two report a failed save differently.
 * refresh_after_change invalidates the list signature and half-width cache shared with the list
 * and viewer, and with_context_tree looks up the menu's context tree by id.
 */
#include "app/saved_orchard_panel/window.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/orchard/snapshot_apply.hpp"

namespace app::saved_orchard_panel {

using domain::session::ConversationRunState;
using storage::saved_orchard::SavedOrchardTree;

Layout layout_for(double height, bool tutorial_visible, bool orchard_empty) {
  Layout layout;
  // The header controls sit 58 below the window's height.
  layout.header_controls_y = height - 58.0;
  if (tutorial_visible) {
    layout.tutorial = orchard_empty ? TutorialLayout::ShownEmpty : TutorialLayout::ShownWithTrees;
    layout.card_height = orchard_empty ? 66.0 : 168.0;
    // For example, height 700 with trees gives a card 168 high at 700 − 128 − 168 = 404, and the
    // viewer sits 8 plus kViewerHeight below that.
    layout.card_y = height - 128.0 - layout.card_height;
    layout.viewer_y = *layout.card_y - 8.0 - kViewerHeight;
    // With trees the tutorial takes the list's room.
    layout.list_shown = orchard_empty;
    layout.column_header_y = 82.0;
    layout.list_height = 72.0;
    layout.toggle_title = "Hide Orchard Tutorial";
  } else {
    layout.tutorial = TutorialLayout::Hidden;
    // For example, height 700 gives viewer_y 214, column header 188 and list height 176.
    layout.viewer_y = height - 486.0;
    layout.list_shown = true;
    layout.column_header_y = height - 512.0;
    layout.list_height = height - 524.0;
    layout.toggle_title = "Show Orchard Tutorial";
  }
  return layout;
}

bool tutorial_layout_outdated(std::uint8_t built_layout, bool orchard_empty) {
  // A Hidden layout, or any other value, is never outdated.
  if (built_layout == static_cast<std::uint8_t>(TutorialLayout::ShownEmpty)) return !orchard_empty;
  if (built_layout == static_cast<std::uint8_t>(TutorialLayout::ShownWithTrees))
    return orchard_empty;
  return false;
}

SavedOrchardBackground background_for_index(long index) {
  // Index 1 is Dark and 2 is Light; 0 and any other index fall back to Sky.
  switch (index) {
    case 1:
      return SavedOrchardBackground::Dark;
    case 2:
      return SavedOrchardBackground::Light;
    default:
      return SavedOrchardBackground::Sky;
  }
}

std::uint8_t background_index(SavedOrchardBackground background) {
  return static_cast<std::uint8_t>(background);
}

const std::vector<TextRun>& tutorial_enjoy_runs() {
  // Built once on first call; the returned reference stays valid for the program's life.
  static const std::vector<TextRun> runs{
      {"1. Enjoy your trees! ", true},
      {"Just like on the desktop, you can brush your tree (mouse over) or use the Watering "
       "Can/Hair Dryer (double-click and drag). You can also bring them through the seasons by "
       "right-clicking on a tree/row, and selecting \u201cChange state to leafs/flowers\u201d. "
       "Quick demo:",
       false}};
  return runs;
}

const std::vector<TextRun>& tutorial_features_runs() {
  static const std::vector<TextRun> runs{
      {"2. Other features. ", true},
      {"You can also ", false},
      {"Rename", true},
      {", ", false},
      {"Delete", true},
      {", or ", false},
      {"Reorder", true},
      {" the trees through the same menu (right-click on a tree/row).", false}};
  return runs;
}

const std::vector<TextRun>& tutorial_empty_runs() {
  static const std::vector<TextRun> runs{
      {"Add a tree to your Orchard", true},
      {" by right-clicking on a tree or row, and selecting \u201cSave to Orchard.\u201d Stored "
       "trees are keepsakes: they live in the Orchard independent of the original "
       "conversation. You can even save the same tree twice!",
       false}};
  return runs;
}

SeasonButtons season_buttons_for(const std::vector<SavedOrchardTree>& trees) {
  SeasonButtons buttons;
  // An empty store keeps the default buttons.
  if (trees.empty()) return buttons;
  // Slot 0 turns on if any tree is not NeedingUser, slot 1 if any is not Running, and slot 2 if
  // any is Running or NeedingUser. All-Waiting trees enable 0 and 1 only.
  buttons.enabled = {false, false, false};
  for (const SavedOrchardTree& tree : trees) {
    if (tree.run_state != ConversationRunState::NeedingUser) buttons.enabled[0] = true;
    if (tree.run_state != ConversationRunState::Running) buttons.enabled[1] = true;
    if (tree.run_state == ConversationRunState::Running ||
        tree.run_state == ConversationRunState::NeedingUser) {
      buttons.enabled[2] = true;
    }
  }
  return buttons;
}

void refresh_after_change(AppState& state) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  panel.list_signature.clear();
  panel.canopy_half_widths.clear();
  // With the window closed, only the caches are cleared.
  if (panel.window_open) reapply_snapshot_or_refresh(state);
}

void report_failure_with_error(AppState& state, std::string_view message_template,
                               const base::Error& error) {
  // The template is a runtime string, so it must hold exactly the one placeholder the error chain
  // fills.
  report_failure(state, fmt::format(fmt::runtime(message_template), error.chain()));
  update_manager_summary(state);
}

bool toggle_tutorial(AppState& state) {
  auto& store = state.saved_orchard_store;
  store.tutorial_visible = !store.tutorial_visible;
  // A failed save leaves the flipped flag in memory and returns false.
  if (base::Status saved = store.save(); !saved.ok()) {
    report_failure_with_error(state, "Failed to update orchard tutorial visibility: {}",
                              saved.error());
    return false;
  }
  return true;
}

void background_changed(AppState& state, long index) {
  auto& store = state.saved_orchard_store;
  store.background = background_for_index(index);
  if (base::Status saved = store.save(); !saved.ok()) {
    std::string line =
        fmt::format("failed to persist orchard background: {}", saved.error().chain());
    // Background save failures are only logged, through the error-line hook or else stderr, not
    // reported to the user.
    if (state.hooks.write_error_line) {
      state.hooks.write_error_line(line);
    } else {
      std::fputs((line + "\n").c_str(), stderr);
    }
  }
}

void close_panel(AppState& state) {
  // Resets every panel field, including caches and scroll, before the snapshot is applied again.
  state.saved_orchard_panel = SavedOrchardPanel::empty();
  reapply_snapshot_or_refresh(state);
}

std::optional<std::pair<std::string, std::string>> with_context_tree(const AppState& state) {
  const auto& id = state.saved_orchard_panel.context_tree_id;
  if (!id) return std::nullopt;
  for (const SavedOrchardTree& tree : state.saved_orchard_store.trees) {
    // Returns nullopt when no context id is set or the tree is gone from the store, for example
    // after a delete.
    if (tree.id == *id) return std::pair{tree.id, tree.title};
  }
  return std::nullopt;
}

}  // namespace app::saved_orchard_panel
