#pragma once

// Turning a tracker snapshot into the trees on the desktop: which
// conversations get a tree and in which order, one tree record per presented
// session (created with its popup and first plant frame, kept across
// snapshots, removed when its session is no longer presented), each tree's
// target look and the short boost a new agent event gives it.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "base/date_time.hpp"
#include "domain/conversation.hpp"
#include "domain/session.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace app {

// A conversation that may get a tree.
struct OrchardCandidate {
  ConversationKey key;
  base::OffsetDateTime latest_activity_at;
};

// The catalogue of `snapshot`, built once per snapshot (same creation
// instant and session count) and cached in the state.
std::shared_ptr<const ConversationCatalog> catalog_for_snapshot(
    const TrackingHandles& tracking, const domain::session::ProviderSnapshot& snapshot);

// The keys of the catalogue's groups that the state file hides.
std::set<ConversationKey> active_hidden_conversation_keys(
    const AppState& state, const domain::session::ProviderSnapshot& snapshot);

// A candidate's age for the auto-include window, truncated to the unit it
// would be shown in (seconds, minutes, hours, days); negative ages are 0.
std::int64_t truncated_age_seconds(const base::OffsetDateTime& now,
                                   const base::OffsetDateTime& latest_activity_at);

// The conversations that get a tree: none on first launch; otherwise the
// pinned candidates, then those active within the auto-include window (each
// part newest first, ties by key), cut to `visible_tree_max`.
std::vector<ConversationKey> choose_visible_conversation_keys(
    const AppState& state, const std::vector<OrchardCandidate>& candidates,
    const base::OffsetDateTime& now);

// The sessions that get a tree this time, in presentation order: per chosen
// key the session whose tree already stands for that conversation, else the
// group's representative; then debug previews (in debug mode) and saved
// trees (while the orchard window's viewer exists).
std::vector<TrackedSession> presented_visible_sessions(
    const AppState& state, const domain::session::ProviderSnapshot& snapshot,
    const std::set<ConversationKey>& hidden_keys);

// Whether two looks differ in any field (texts, colours, ramps, winds,
// brush, every scalar).
bool visual_states_equal(const domain::visual::VisualOrganismState& a,
                         const domain::visual::VisualOrganismState& b);

// Applies `snapshot` and keeps it as the last snapshot.
void apply_snapshot(AppState& state, SharedSnapshot snapshot);

// Applies the last snapshot again, or only refreshes the dashboard without one.
void reapply_snapshot_or_refresh(AppState& state);

}  // namespace app
