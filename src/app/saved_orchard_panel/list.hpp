#pragma once

// The list of saved trees under the viewer and the "Orchard Tree" menu with
// its actions: rename, season, reorder, delete.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/shell/actions.hpp"
#include "storage/saved_orchard.hpp"

namespace app::saved_orchard_panel {

using domain::session::ConversationRunState;

inline constexpr std::string_view kEmptyListText =
    "No trees saved yet. Right-click a conversation in the dashboard and choose \"Save to "
    "Orchard\".";

// "focus:{selected}|" then "{id}|{title}|{state}|{tokens}|{modified}|{saved};" per tree.
std::string list_signature(const std::optional<std::string>& selected_session_id,
                           const std::vector<storage::saved_orchard::SavedOrchardTree>& trees);
// "12s ago", "3m ago", "5h ago", "2d ago"; a future time reads "0s ago".
std::string saved_orchard_relative_text(const base::OffsetDateTime& now,
                                        const base::OffsetDateTime& then);
// When the first relative text of the list would read differently.
std::optional<base::OffsetDateTime> list_ages_due_at(
    const base::OffsetDateTime& now,
    const std::vector<storage::saved_orchard::SavedOrchardTree>& trees);

// "999", "1.0k", "2.5M".
std::string saved_tree_tokens_text(std::uint64_t total);

// The colours of a row's status, by the theme's state palettes.
enum class SeasonTone : std::uint8_t { Active, Needs, Waiting, Done };
std::string_view season_status_text(ConversationRunState run_state);
SeasonTone season_tone(ConversationRunState run_state);

struct SavedTreeRow {
  std::string tree_id;
  std::string title;
  std::string chat_modified;
  std::string saved;
  std::string tokens;
  std::string_view status;
  SeasonTone tone = SeasonTone::Done;
  bool selected = false;
  friend bool operator==(const SavedTreeRow&, const SavedTreeRow&) = default;
};
// The rows in store order; fills `row_tree_ids`.
std::vector<SavedTreeRow> rebuild_saved_orchard_rows(AppState& state,
                                                     const base::OffsetDateTime& now);
// Whether the rows must be built again this tick (signature or an age text
// changed); stores the new signature and the next age change when so.
bool list_needs_rebuild(AppState& state, const base::OffsetDateTime& now);

// --- The "Orchard Tree" menu --------------------------------------------------------

inline constexpr std::string_view kOrchardTreeMenuTitle = "Orchard Tree";

struct OrchardTreeMenuItem {
  std::string_view title;
  ActionId action = ActionId::SavedOrchardRename;
  bool enabled = true;
  bool separator_before = false;
  // Drawn in the system's red.
  bool destructive = false;
  friend bool operator==(const OrchardTreeMenuItem&, const OrchardTreeMenuItem&) = default;
};
struct OrchardTreeMenu {
  std::string_view title = kOrchardTreeMenuTitle;
  std::vector<OrchardTreeMenuItem> items;
  friend bool operator==(const OrchardTreeMenu&, const OrchardTreeMenu&) = default;
};
OrchardTreeMenu build_saved_orchard_context_menu(bool can_move_left, bool can_move_right,
                                                 ConversationRunState run_state);

// A press on a row: the row's tree becomes the selected one.
void saved_orchard_row_pressed(AppState& state, std::uint64_t row);
// A right press on a row: the menu for its tree (none for a row without one).
std::optional<OrchardTreeMenu> saved_orchard_row_right_pressed(AppState& state, std::uint64_t row);
// The menu for a saved tree (the overlay's right click has selected it);
// the tree becomes the menu's context tree. None for a tree the store lost.
std::optional<OrchardTreeMenu> saved_tree_menu_for(AppState& state, std::string_view tree_id);

// --- Actions of the menu and the tutorial ------------------------------------------

// The rename alert's answer: a blank or unchanged title writes nothing.
void rename_context_tree(AppState& state, std::string_view typed_title);
// The delete alert's "Delete".
void delete_context_tree(AppState& state);
void set_context_tree_season(AppState& state, ConversationRunState run_state);
// Writes each changed tree at once and stops at the first failed write.
void set_all_seasons(AppState& state, ConversationRunState run_state);
void reorder_context_tree(AppState& state, bool to_the_left);

inline constexpr std::string_view kRenameMessage = "Rename";
inline constexpr std::string_view kDeleteMessage = "Are you sure?";
// "This will remove “{title}” from the Orchard."
std::string delete_informative_text(std::string_view title);

}  // namespace app::saved_orchard_panel
