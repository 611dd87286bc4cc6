/*
 * Turns the saved orchard store into display rows and carries out the actions of a tree's context
 * menu. A rebuild check compares a text signature of the selection and trees, and a stored due
 * time at which some age text next changes; rebuilding the rows also refills the map from row
 * index to tree id. Pressing a row reads that map, and right-pressing also records the context
 * tree id, which rename, delete, season and reorder then act on. Each action that changes the
 * store saves it, then refreshes, or reports the failure.
 */
#include "app/saved_orchard_panel/list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/orchard/visibility.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "app/saved_orchard_panel/window.hpp"
#include "base/text.hpp"

namespace app::saved_orchard_panel {

using storage::saved_orchard::SavedOrchardTree;

// Joins the selected session id and, for each tree, its id, title, run state name, token total and
// both timestamps as Unix seconds. Any change in these, or in tree order, gives a different
// string.
std::string list_signature(const std::optional<std::string>& selected_session_id,
                           const std::vector<SavedOrchardTree>& trees) {
  std::string signature = "focus:";
  if (selected_session_id) signature += *selected_session_id;
  signature += '|';
  for (const SavedOrchardTree& tree : trees) {
    fmt::format_to(
        std::back_inserter(signature), "{}|{}|{}|{}|{}|{};", tree.id, tree.title,
        domain::session::VariantNames<ConversationRunState>::names[static_cast<std::size_t>(
            tree.run_state)],
        tree.total_tokens, tree.chat_modified_at.unix_timestamp(), tree.saved_at.unix_timestamp());
  }
  return signature;
}

std::string saved_orchard_relative_text(const base::OffsetDateTime& now,
                                        const base::OffsetDateTime& then) {
  // A time after `now` counts as zero seconds, so it reads "0s ago".
  const base::SignedDuration elapsed = now - then;
  const std::int64_t seconds = elapsed.is_negative() ? 0 : elapsed.seconds;
  // Integer division floors at each scale: 3725 seconds is under 86400, so 3725 / 3600 gives "1h
  // ago".
  if (seconds < 60) return fmt::format("{}s ago", seconds);
  if (seconds < 3600) return fmt::format("{}m ago", seconds / 60);
  if (seconds < 86400) return fmt::format("{}h ago", seconds / 3600);
  return fmt::format("{}d ago", seconds / 86400);
}

std::string saved_tree_tokens_text(std::uint64_t total) {
  // One decimal above a thousand: 1500 gives "1.5k", 1234567 gives "1.2M", and 999 stays "999".
  if (total > 999999) return fmt::format("{:.1f}M", static_cast<double>(total) / 1000000.0);
  if (total > 999) return fmt::format("{:.1f}k", static_cast<double>(total) / 1000.0);
  return fmt::format("{}", total);
}

namespace {

// When the relative text of an age changes next: at the next whole unit of
// its own scale (a future time reads "0s ago" until it is one second past).
base::SignedDuration relative_text_lasts(base::SignedDuration age) {
  // Until the age reaches one second: 1 - age.
  if (age.is_negative()) {
    return base::SignedDuration::normalized(1 - age.seconds,
                                            -static_cast<std::int64_t>(age.nanoseconds));
  }
  const std::int64_t whole = age.seconds;
  // Example: an age of 125.3 s has unit 60, so (2 + 1) * 60 - 125 = 55 s, less the 0.3 s fraction,
  // gives 54.7 s; at that moment the age is 180 s and the text turns to "3m ago".
  const std::int64_t unit = whole >= 86400 ? 86400 : whole >= 3600 ? 3600 : whole >= 60 ? 60 : 1;
  return base::SignedDuration::normalized((whole / unit + 1) * unit - whole,
                                          -static_cast<std::int64_t>(age.nanoseconds));
}

}  // namespace

// The earliest moment at which any row's chat or saved text changes. A time that would overflow in
// checked_add is left out; with no trees the result is empty, so no time alone forces a rebuild.
std::optional<base::OffsetDateTime> list_ages_due_at(const base::OffsetDateTime& now,
                                                     const std::vector<SavedOrchardTree>& trees) {
  std::optional<base::OffsetDateTime> due;
  for (const SavedOrchardTree& tree : trees) {
    for (const base::OffsetDateTime* then : {&tree.chat_modified_at, &tree.saved_at}) {
      if (auto at = now.checked_add(relative_text_lasts(now - *then))) {
        if (!due || *at < *due) due = *at;
      }
    }
  }
  return due;
}

// Interrupted and Waiting share the default text, and so does any value outside the listed cases.
std::string_view season_status_text(ConversationRunState run_state) {
  switch (run_state) {
    case ConversationRunState::Running:
      return "Flowers (Active)";
    case ConversationRunState::NeedingUser:
      return "Leafs (Needs you)";
    case ConversationRunState::Interrupted:
    case ConversationRunState::Waiting:
      break;
  }
  return "Oranges (Default)";
}

// Interrupted takes the Waiting tone, while Waiting itself falls to Done.
SeasonTone season_tone(ConversationRunState run_state) {
  switch (run_state) {
    case ConversationRunState::Running:
      return SeasonTone::Active;
    case ConversationRunState::NeedingUser:
      return SeasonTone::Needs;
    case ConversationRunState::Interrupted:
      return SeasonTone::Waiting;
    case ConversationRunState::Waiting:
      break;
  }
  return SeasonTone::Done;
}

std::vector<SavedTreeRow> rebuild_saved_orchard_rows(AppState& state,
                                                     const base::OffsetDateTime& now) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  // Row indices are positions in the store, so the map is cleared and refilled in the same order
  // as the rows; a press on a row from an older build finds the id that now sits at that position.
  panel.row_tree_ids.clear();
  std::vector<SavedTreeRow> rows;
  const auto& trees = state.saved_orchard_store.trees;
  rows.reserve(trees.size());
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const SavedOrchardTree& tree = trees[i];
    panel.row_tree_ids.emplace(i, tree.id);
    SavedTreeRow row;
    row.tree_id = tree.id;
    row.title = tree.title;
    row.chat_modified = saved_orchard_relative_text(now, tree.chat_modified_at);
    row.saved = saved_orchard_relative_text(now, tree.saved_at);
    row.tokens = saved_tree_tokens_text(tree.total_tokens);
    row.status = season_status_text(tree.run_state);
    row.tone = season_tone(tree.run_state);
    // A row is selected when the selected session is this tree's session id, not when it equals
    // the tree id itself.
    row.selected =
        state.selected_session_id && *state.selected_session_id == saved_tree_session_id(tree.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool list_needs_rebuild(AppState& state, const base::OffsetDateTime& now) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  std::string signature =
      list_signature(state.selected_session_id, state.saved_orchard_store.trees);
  // With no due time stored, only a changed signature triggers a rebuild.
  const bool ages_due = panel.list_ages_due_at && now >= *panel.list_ages_due_at;
  if (signature == panel.list_signature && !ages_due) return false;
  // Storing the new signature and due time here means a true answer must be followed by a rebuild;
  // a later call would otherwise report no change.
  panel.list_signature = std::move(signature);
  panel.list_ages_due_at = list_ages_due_at(now, state.saved_orchard_store.trees);
  return true;
}

OrchardTreeMenu build_saved_orchard_context_menu(bool can_move_left, bool can_move_right,
                                                 ConversationRunState run_state) {
  const bool running = run_state == ConversationRunState::Running;
  const bool needing = run_state == ConversationRunState::NeedingUser;
  OrchardTreeMenu menu;
  // Each entry's third value enables it: a state cannot be chosen when the tree is already in it,
  // and oranges is enabled only for Running or NeedingUser, since Interrupted and Waiting already
  // show oranges.
  menu.items = {
      {"Rename\u2026", ActionId::SavedOrchardRename, true},
      {"Change state to leafs (Needs you)", ActionId::SavedOrchardSeasonLeafs, !needing},
      {"Change state to flowers (Active)", ActionId::SavedOrchardSeasonFlowers, !running},
      {"Change state to oranges (Default)", ActionId::SavedOrchardSeasonOranges,
       running || needing},
      {"Reorder up (to the left)", ActionId::SavedOrchardReorderLeft, can_move_left},
      {"Reorder down (to the right)", ActionId::SavedOrchardReorderRight, can_move_right},
      {"Delete\u2026", ActionId::SavedOrchardDelete, true, true, true},
  };
  return menu;
}

std::optional<OrchardTreeMenu> saved_tree_menu_for(AppState& state, std::string_view tree_id) {
  const auto& trees = state.saved_orchard_store.trees;
  auto found = std::find_if(trees.begin(), trees.end(),
                            [&](const SavedOrchardTree& tree) { return tree.id == tree_id; });
  if (found == trees.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - trees.begin());
  const ConversationRunState run_state = found->run_state;
  const std::size_t count = trees.size();
  // A side effect that the later menu actions depend on: they act on this id, not on the
  // selection.
  state.saved_orchard_panel.context_tree_id = std::string(tree_id);
  // Left is possible past the first position, right before the last.
  return build_saved_orchard_context_menu(index > 0, index + 1 < count, run_state);
}

void saved_orchard_row_pressed(AppState& state, std::uint64_t row) {
  auto found = state.saved_orchard_panel.row_tree_ids.find(row);
  if (found == state.saved_orchard_panel.row_tree_ids.end()) return;
  // The id is copied out of the map first, because select_saved_orchard_tree receives the whole
  // state.
  const std::string id = found->second;
  select_saved_orchard_tree(state, id);
}

std::optional<OrchardTreeMenu> saved_orchard_row_right_pressed(AppState& state, std::uint64_t row) {
  auto found = state.saved_orchard_panel.row_tree_ids.find(row);
  if (found == state.saved_orchard_panel.row_tree_ids.end()) return std::nullopt;
  const std::string id = found->second;
  select_saved_orchard_tree(state, id);
  return saved_tree_menu_for(state, id);
}

namespace {

// A linear search by the recorded id; null when no menu was opened or the tree has since gone.
SavedOrchardTree* context_tree(AppState& state) {
  const auto& id = state.saved_orchard_panel.context_tree_id;
  if (!id) return nullptr;
  for (SavedOrchardTree& tree : state.saved_orchard_store.trees) {
    if (tree.id == *id) return &tree;
  }
  return nullptr;
}

}  // namespace

void rename_context_tree(AppState& state, std::string_view typed_title) {
  const auto& id = state.saved_orchard_panel.context_tree_id;
  if (!id) return;
  const std::string_view title = base::text::trim(typed_title);
  // A title that is empty or only whitespace leaves the tree unchanged.
  if (title.empty()) return;
  auto renamed = state.saved_orchard_store.rename_tree(*id, std::string(title));
  if (!renamed.ok()) {
    report_failure_with_error(state, "Failed to rename orchard tree: {}", renamed.error());
  } else if (renamed.value()) {
    refresh_after_change(state);
  }
}

void delete_context_tree(AppState& state) {
  SavedOrchardPanel& panel = state.saved_orchard_panel;
  if (!panel.context_tree_id) return;
  // Copied, because the context id is reset below while the id is still needed for the selection
  // check.
  const std::string id = *panel.context_tree_id;
  auto removed = state.saved_orchard_store.remove_tree(id);
  if (!removed.ok()) {
    report_failure_with_error(state, "Failed to delete orchard tree: {}", removed.error());
    return;
  }
  // Only a tree that was actually removed and was the selected session clears the selection.
  if (removed.value() && state.selected_session_id == saved_tree_session_id(id)) {
    set_selected_session(state, std::nullopt);
  }
  // Reached only when the removal did not fail, including when no tree had that id; after a failed
  // removal the context id stays.
  panel.context_tree_id.reset();
  refresh_after_change(state);
}

void set_context_tree_season(AppState& state, ConversationRunState run_state) {
  SavedOrchardTree* tree = context_tree(state);
  if (tree == nullptr || tree->run_state == run_state) return;
  // The change is made in memory before saving; when saving fails it stays in memory and no
  // refresh follows.
  tree->run_state = run_state;
  if (base::Status saved = state.saved_orchard_store.save(); !saved.ok()) {
    report_failure_with_error(state, "Failed to change orchard tree state: {}", saved.error());
    return;
  }
  refresh_after_change(state);
}

void set_all_seasons(AppState& state, ConversationRunState run_state) {
  auto& store = state.saved_orchard_store;
  // The ids are taken first and each tree is looked up again by id before it is changed.
  std::vector<std::string> ids;
  ids.reserve(store.trees.size());
  for (const SavedOrchardTree& tree : store.trees) ids.push_back(tree.id);
  bool changed = false;
  for (const std::string& id : ids) {
    auto tree = std::find_if(store.trees.begin(), store.trees.end(),
                             [&](const SavedOrchardTree& t) { return t.id == id; });
    if (tree == store.trees.end() || tree->run_state == run_state) continue;
    tree->run_state = run_state;
    changed = true;
    // The store is saved after each change, so trees changed before a failed save stay saved, and
    // no refresh runs after that failure.
    if (base::Status saved = store.save(); !saved.ok()) {
      report_failure_with_error(state, "Failed to change orchard tree state: {}", saved.error());
      return;
    }
  }
  if (changed) refresh_after_change(state);
}

void reorder_context_tree(AppState& state, bool to_the_left) {
  SavedOrchardTree* tree = context_tree(state);
  if (tree == nullptr) return;
  auto& trees = state.saved_orchard_store.trees;
  // The pointer points into the store's vector, so its offset from data() is the tree's index.
  const auto i = static_cast<std::size_t>(tree - trees.data());
  if (to_the_left) {
    if (i == 0) return;
    // A swap moves the tree one place; the context id still names it, so repeated moves continue
    // from its new position.
    std::swap(trees[i - 1], trees[i]);
  } else {
    if (i + 1 >= trees.size()) return;
    std::swap(trees[i], trees[i + 1]);
  }
  if (base::Status saved = state.saved_orchard_store.save(); !saved.ok()) {
    report_failure_with_error(state, "Failed to reorder orchard tree: {}", saved.error());
    return;
  }
  refresh_after_change(state);
}

std::string delete_informative_text(std::string_view title) {
  // The title sits between curly quotes and is inserted as given, without trimming.
  return fmt::format("This will remove \u201c{}\u201d from the Orchard.", title);
}

}  // namespace app::saved_orchard_panel
