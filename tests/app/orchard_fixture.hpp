#pragma once

// An application state over the headless window system, with files in a
// temporary folder, clocks the test sets, and counters for the hooks the
// orchard calls into the dashboard.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "base/date_time.hpp"
#include "domain/session.hpp"
#include "support/test_support.hpp"

namespace app::test {

using domain::session::ProviderSnapshot;
using domain::session::SessionKind;
using domain::session::TrackedSession;

inline base::OffsetDateTime fixed_now() {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0).value();
}

inline base::OffsetDateTime ago(std::chrono::nanoseconds span) { return fixed_now() - span; }

// A root conversation session that the tracker considers worth a tree, last
// active `age` before the fixture's now.
inline TrackedSession make_session(std::string id, std::chrono::nanoseconds age,
                                   std::optional<std::string> parent = std::nullopt,
                                   SessionKind kind = SessionKind::Root) {
  TrackedSession s;
  s.session_id = std::move(id);
  s.parent_session_id = std::move(parent);
  s.kind = kind;
  s.project = "proj";
  s.title = "Title of " + s.session_id;
  s.is_visible_candidate = true;
  s.created_at = ago(age + std::chrono::hours(2));
  s.last_updated_at = ago(age);
  s.first_own_activity_at = s.created_at;
  s.total_tokens = 12'345;
  s.event_stats.tool_calls = 3;
  s.activity_cursor.last_updated_at = s.last_updated_at;
  s.activity_cursor.last_message_digest = "digest-" + s.session_id;
  return s;
}

// Each snapshot gets a creation time of its own, as the tracker's do (the
// catalogue cache tells snapshots apart by it).
inline SharedSnapshot make_snapshot(std::vector<TrackedSession> sessions) {
  static std::int64_t made = 0;
  auto snapshot = std::make_shared<ProviderSnapshot>();
  snapshot->generated_at = fixed_now() + std::chrono::nanoseconds(++made);
  snapshot->sessions = std::move(sessions);
  return snapshot;
}

inline std::string key_of(const std::string& root_id) { return "claude:lineage:" + root_id; }

class OrchardFixture {
 public:
  OrchardFixture() { reset(); }

  // A fresh state with default preferences (first launch off).
  void reset(storage::state_store::StateStore store = {}) {
    if (store.path.empty())
      store = storage::state_store::StateStore::defaults(dir.path() / "state.json");
    AppStateParts parts;
    parts.display_name = "lumivale";
    parts.state_store = std::move(store);
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh(dir.path() / "orchard.json");
    parts.window_system = windows;
    parts.start_instant = instant;
    parts.clock = Clock{[this] { return now; }, [this] { return instant; }};
    parts.hooks.update_manager_summary = [this](AppState&) { ++summary_updates; };
    parts.hooks.write_error_line = [this](std::string_view line) {
      error_lines.emplace_back(line);
    };
    state = build_app_state(std::move(parts));
  }

  AppState& s() { return *state; }

  test_support::TempDir dir;
  std::shared_ptr<windowing::HeadlessWindowSystem> windows =
      std::make_shared<windowing::HeadlessWindowSystem>();
  base::OffsetDateTime now = fixed_now();
  Instant instant = Instant{} + std::chrono::hours(1);
  int summary_updates = 0;
  std::vector<std::string> error_lines;
  std::unique_ptr<AppState> state;
};

}  // namespace app::test
