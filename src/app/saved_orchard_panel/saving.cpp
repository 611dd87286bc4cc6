/*
 * Turns a tracked conversation into a saved orchard tree, and a saved tree back into a session the
 * orchard drawing code can use. save_session_to_saved_orchard takes the seed from the visual state
 * at the clock's current time and gets a fresh id from the store. It also swaps in the
 * conversation group's token total when the last snapshot groups the session, then puts the tree
 * first in the store and saves. tracked_session_for_saved_tree builds a session with a fixed
 * backend, kind and message counts, keyed by the id the viewer uses for that tree.
 */
#include "app/saved_orchard_panel/saving.hpp"

#include <fmt/format.h>

#include "app/orchard/menu_session.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "app/saved_orchard_panel/window.hpp"
#include "base/text.hpp"
#include "domain/visual/visual_state.hpp"

namespace app::saved_orchard_panel {

using domain::session::ConversationRunState;
using storage::saved_orchard::SavedOrchardTree;

SavedOrchardTree new_saved_tree(const TrackedSession& session, float seed, std::string id,
                                const base::OffsetDateTime& now) {
  SavedOrchardTree tree;
  tree.id = std::move(id);
  // The title falls back in order: trimmed title, trimmed project, then kUntitledConversation. For
  // example, title "  " with project " api " gives "api", while source_project below keeps the
  // untrimmed " api ".
  std::string_view title = base::text::trim(session.title);
  if (title.empty()) title = base::text::trim(session.project);
  tree.title = title.empty() ? std::string(kUntitledConversation) : std::string(title);
  tree.seed = seed;
  // The orchard knows three seasons; an interrupted conversation wears oranges.
  tree.run_state = session.run_state == ConversationRunState::Interrupted
                       ? ConversationRunState::Waiting
                       : session.run_state;
  tree.event_stats = session.event_stats;
  tree.total_tokens = session.total_tokens;
  tree.source_session_id = session.session_id;
  tree.source_project = session.project;
  tree.created_at = session.created_at;
  // chat_modified_at records the conversation's last update, while saved_at is the moment of
  // saving, so the two usually differ.
  tree.chat_modified_at = session.last_updated_at;
  tree.saved_at = now;
  return tree;
}

TrackedSession tracked_session_for_saved_tree(const SavedOrchardTree& tree) {
  TrackedSession session;
  // The session id comes from the tree id, so it matches the ids the viewer uses for anchors and
  // tree records.
  session.session_id = saved_tree_session_id(tree.id);
  session.backend = domain::session::SessionBackend::Claude;
  session.kind = domain::session::SessionKind::Root;
  session.project = tree.source_project;
  session.title = tree.title;
  session.title_source = domain::session::TitleSource::Fallback;
  session.created_at = tree.created_at;
  session.last_updated_at = tree.chat_modified_at;
  session.total_tokens = tree.total_tokens;
  session.run_state = tree.run_state;
  session.recent_event = domain::session::ConversationEventKind::Idle;
  session.event_stats = tree.event_stats;
  // Message counts are fixed at one user message and no assistant messages, and the activity
  // cursor mirrors them plus the tool and edit counts from the stored event stats.
  session.message_count = 1;
  session.user_message_count = 1;
  session.assistant_message_count = 0;
  session.has_running_process = false;
  session.is_visible_candidate = true;
  session.activity_cursor.message_count = 1;
  session.activity_cursor.user_message_count = 1;
  session.activity_cursor.tool_call_count = tree.event_stats.tool_calls;
  session.activity_cursor.edit_file_call_count = tree.event_stats.edit_file_calls;
  session.activity_cursor.last_updated_at = tree.chat_modified_at;
  return session;
}

namespace {

// The saved tree keeps the figure the dashboard shows for its conversation:
// the tokens of every session in it, subagents included. A session the
// snapshot does not group keeps its own.
std::uint64_t conversation_tokens_of(const AppState& state, const TrackedSession& session) {
  // Without a snapshot, or below when the session has no key or its key has no group, the
  // session's own token count is used.
  if (!state.last_snapshot) return session.total_tokens;
  const auto catalog = catalog_for_snapshot(state, *state.last_snapshot);
  const auto key = catalog->session_to_key.find(session.session_id);
  if (key == catalog->session_to_key.end()) return session.total_tokens;
  const auto* group = domain::conversation::find_group(*catalog, key->second);
  return group != nullptr ? group->total_tokens : session.total_tokens;
}

}  // namespace

void save_session_to_saved_orchard(AppState& state, const TrackedSession& session) {
  const base::OffsetDateTime now = state.clock.now_utc();
  const float seed = domain::visual::derive_visual_state_at(session, state.tuning, now).seed;
  auto& store = state.saved_orchard_store;
  SavedOrchardTree tree = new_saved_tree(session, seed, store.unique_tree_id(now), now);
  // Overrides the session-only token count that new_saved_tree copied.
  tree.total_tokens = conversation_tokens_of(state, session);
  // The title is copied before the tree is moved into the store, for the status message.
  const std::string title = tree.title;
  // Inserting at the front makes the newest tree appear first in the list and leftmost in the
  // viewer.
  store.trees.insert(store.trees.begin(), std::move(tree));
  if (base::Status saved = store.save(); !saved.ok()) {
    // The tree stays in memory and is written with the next successful save.
    report_failure(state, fmt::format("Failed to save to the Orchard: {}", saved.error().chain()));
  } else {
    state.status_message = fmt::format("Saved \"{}\" to the Orchard.", title);
    refresh_after_change(state);
  }
  // The summary is updated after both success and failure.
  update_manager_summary(state);
}

void save_to_orchard_action(AppState& state) {
  // Does nothing when the menu's session no longer exists.
  if (std::optional<TrackedSession> session = menu_session_for_actions(state)) {
    save_session_to_saved_orchard(state, *session);
  }
}

}  // namespace app::saved_orchard_panel
