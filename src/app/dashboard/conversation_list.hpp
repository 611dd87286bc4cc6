#pragma once

// The dashboard's conversation list as plain data: one seed per listed
// conversation (texts built when a snapshot arrives), one row model per row
// that is built, the list geometry from the scroll position, and the
// signature that decides whether the rows must be built again. Nothing here
// touches a widget; the view builds exactly what a refresh hands it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/theme/theme.hpp"
#include "base/date_time.hpp"
#include "domain/conversation.hpp"
#include "domain/session.hpp"
#include "tracking/snapshot_store.hpp"

namespace app::dashboard {

inline constexpr double kRowHeight = 36.0;
inline constexpr double kDocumentWidth = 924.0;
inline constexpr double kLoadMoreHeight = 44.0;
inline constexpr double kMinimumDocumentHeight = 80.0;
inline constexpr std::size_t kMinimumRecentLimit = 50;
inline constexpr std::size_t kLoadMoreStep = 50;
// Rows built above and below the visible ones.
inline constexpr std::size_t kRowOverscan = 8;

inline constexpr std::string_view kUntitledConversation = "(untitled conversation)";
inline constexpr std::string_view kNoConversations = "No conversations loaded yet.";

struct ConversationRowSeed {
  std::string session_id;
  ConversationKey conversation_key;
  std::string project_text;
  std::string title_text;
  std::string modified_text;
  std::string tokens_text;
  domain::session::SessionBackend backend = domain::session::SessionBackend::Claude;
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  friend bool operator==(const ConversationRowSeed&, const ConversationRowSeed&) = default;
};

struct ConversationRowModel {
  std::string session_id;
  std::string project_text;
  std::string title_text;
  std::string modified_text;
  std::string tokens_text;
  std::string status_label;
  bool hidden = false;
  bool pinned = false;
  bool on_screen = false;
  domain::session::SessionBackend backend = domain::session::SessionBackend::Claude;
  bool selected = false;
  theme::StatePalette palette = theme::StatePalette::Done;
  friend bool operator==(const ConversationRowModel&, const ConversationRowModel&) = default;
};

// "999", "1.0k", "2.5M".
std::string tokens_text(std::uint64_t total);
// How long the age text of `age` keeps reading the same: until the next
// whole unit of its own scale.
base::SignedDuration age_text_lasts(base::SignedDuration age);

// The seeds of a snapshot's catalogue, pinned conversations first (otherwise
// in catalogue order). A Claude conversation without tokens is left out.
struct SeedBuild {
  std::vector<ConversationRowSeed> seeds;
  // When the first age text would read differently; none without seeds.
  std::optional<base::OffsetDateTime> ages_stale_at;
};
SeedBuild build_row_seeds(const domain::conversation::ConversationCatalog& catalog,
                          const std::vector<TrackedSession>& sessions,
                          const base::OffsetDateTime& now,
                          const std::set<std::string>& pinned_keys);

struct RowContext {
  std::optional<std::string> selected_session_id;
  std::set<ConversationKey> hidden_keys;
  std::set<ConversationKey> on_screen_keys;
  const std::set<std::string>* pinned_keys = nullptr;
};
ConversationRowModel row_model_for_seed(const RowContext& context, const ConversationRowSeed& seed);

// "Active", "Needs you", "Interrupted", "Waiting", with their palettes.
std::string_view status_label(domain::session::ConversationRunState state);
theme::StatePalette status_palette(domain::session::ConversationRunState state);

// Which rows exist and which are built, for a scroll offset and a visible
// height.
struct ListGeometry {
  std::size_t total = 0;
  std::size_t shown = 0;
  bool more = false;
  double content_height = kMinimumDocumentHeight;
  double offset = 0.0;  // clamped
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ListGeometry&, const ListGeometry&) = default;
};
ListGeometry list_geometry(std::size_t seed_count, std::size_t recent_limit, double offset_y,
                           double visible_height);

struct BuiltRow {
  std::size_t index = 0;
  ConversationRowModel model;
};
std::string list_signature(const ListGeometry& geometry, bool show_project_column,
                           const std::vector<BuiltRow>& rows);

// The list as the view last built it.
struct ConversationRowRenderState {
  std::size_t total = 0;
  std::size_t shown = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool more = false;
  bool show_project_column = true;
};

// What the list keeps between refreshes beside the application state.
struct ConversationListCache {
  std::shared_ptr<const std::vector<ConversationRowSeed>> seeds =
      std::make_shared<const std::vector<ConversationRowSeed>>();
  std::optional<base::OffsetDateTime> ages_stale_at;
  std::optional<ConversationRowRenderState> render_state;
  // The text of the rows as last built; the rows are built again only when
  // it changes.
  std::string signature;
  // How many times the seeds and the document were built (for tests and
  // measurements).
  std::uint64_t seed_builds = 0;
  std::uint64_t document_builds = 0;

  // Forgets the built list (the controls were built again).
  void reset_render();
};

// A document to build: the geometry and the rows, in index order.
struct ListDocument {
  ListGeometry geometry;
  bool show_project_column = true;
  std::vector<BuiltRow> rows;
  // No seeds at all: only the empty-list label.
  bool empty() const { return geometry.total == 0; }
};

// The counter row above the list.
struct CounterRow {
  std::string counter_text;  // "{} visible / {} max"
  bool decrease_enabled = false;
  bool increase_enabled = false;
  std::string value_text;  // the stored auto-include value
  int unit_index = 1;
};
CounterRow counter_row(const AppState& state);

// Rebuilds the seeds when dirty, the row models of the visible range, and
// answers a document when the signature changed (also filling
// `conversation_row_ids`). `offset_y` and `visible_height` are the scroll
// view's; a view that shows it sets the document's height first and then the
// clamped offset.
std::optional<ListDocument> refresh_conversation_list(AppState& state, ConversationListCache& cache,
                                                      double offset_y, double visible_height);

// Whether the built range no longer covers the visible rows.
bool scroll_needs_rebuild(const ConversationListCache& cache, double offset_y,
                          double visible_height);

// Marks the seeds dirty when an age text would now read differently.
void mark_dirty_when_ages_stale(AppState& state, const ConversationListCache& cache);

// Where the dashboard's actions send worker commands (the snapshot worker in
// the application, a recorder in tests).
using WorkerSender = std::function<void(tracking::snapshot_store::RefreshRequest)>;
WorkerSender worker_sender(const AppState& state);

// "Load More": raises the limit by 50, asks the worker for it and says so.
void load_more_conversations(AppState& state, const WorkerSender& send);

}  // namespace app::dashboard
