/*
 * Turns a tick count into a scripted provider snapshot that depends only on the soak spec and the
 * update number. The tick is first reduced to an update number. That number then sets the snapshot
 * time, which tree is active, each session's event and counters, and every timestamp. All times
 * are whole-second offsets from one fixed base, so equal inputs give equal sessions in every run.
 */
#include "app/soak/soak_snapshot.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/soak/preview_session.hpp"

namespace app {

using domain::session::ConversationEventKind;
using domain::session::TrackedSession;

namespace {

constexpr std::int64_t kBaseUnixSeconds = 1'700'500'000;  // 2023-11-20 17:06:40 UTC

base::OffsetDateTime base_plus_seconds(std::uint64_t seconds) {
  // Updates and tree indices are counts of ticks and trees; far beyond any
  // run's length the time stops growing instead of overflowing.
  constexpr std::uint64_t kMaxOffset = 200ULL * 365 * 86'400;
  // Capping the offset at 200 years (6,307,200,000 s) keeps the signed cast and the addition below
  // far from overflow, however large the update count grows.
  const std::uint64_t offset = std::min(seconds, kMaxOffset);
  return *base::OffsetDateTime::from_unix(kBaseUnixSeconds + static_cast<std::int64_t>(offset));
}

}  // namespace

base::OffsetDateTime app_subprocess_soak_base_time() { return base_plus_seconds(0); }

std::uint64_t app_subprocess_soak_update_number(const AppSubprocessSoakSpec& spec,
                                                std::uint64_t tick_count) {
  // Integer division floors the result. With an interval of 4, ticks 0–3 are update 0 and tick 9
  // is update 2. An interval of 0 acts as 1, so there is no division by zero.
  return tick_count / std::max<std::uint64_t>(spec.snapshot_update_interval_frames, 1);
}

base::OffsetDateTime app_subprocess_soak_snapshot_time(std::uint64_t update) {
  return base_plus_seconds(update);
}

std::vector<TrackedSession> build_soak_preview_sessions(const AppSubprocessSoakSpec& spec,
                                                        std::uint64_t update) {
  // A tree_count of 0 still yields one session.
  const std::uint64_t n = std::max<std::uint64_t>(spec.tree_count, 1);
  // The active tree rotates one place per update: with 3 trees, updates 0, 1, 2 and 3 activate
  // trees 0, 1, 2 and 0.
  const std::uint64_t active_index = update % n;
  const base::OffsetDateTime generated_at = app_subprocess_soak_snapshot_time(update);
  const std::filesystem::path temp = std::filesystem::temp_directory_path();

  std::vector<TrackedSession> sessions;
  // The reservation is capped at a million so a huge tree_count does not request one enormous
  // allocation up front; the loop still builds all n sessions.
  sessions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1'000'000)));
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t m = i + 1;
    bool active = i == active_index;
    // With one tree the rotation would keep it always active, so this scenario flips it instead:
    // active on even updates, idle on odd ones.
    if (spec.scenario == AppSubprocessSoakScenario::ActiveIdleToggle && n < 2) {
      active = update % 2 == 0;
    }

    preview::PreviewSessionSpec preview_spec;
    preview_spec.title = fmt::format("App Soak Tree {}", m);
    preview_spec.status = active ? DebugPreviewStatus::Running : DebugPreviewStatus::Idle;
    if (!active) {
      preview_spec.event = ConversationEventKind::Idle;
    } else {
      // The event repeats every 5 steps of update + i: 2 is a tool call, 3 an edit-file call, and
      // 0, 1 and 4 are thinking. For example, update 7 on tree 0 gives 2.
      switch ((update + i) % 5) {
        case 2:
          preview_spec.event = ConversationEventKind::ToolCall;
          break;
        case 3:
          preview_spec.event = ConversationEventKind::EditFileCall;
          break;
        default:
          preview_spec.event = ConversationEventKind::Thinking;
          break;
      }
    }
    // tool_calls cycles through 12–18 and total_tokens grows by 128 per update. For example,
    // update 10 on tree 2 gives 18,000 + 1,280 + 64 = 19,344 tokens.
    preview_spec.tool_calls = 12 + update % 7;
    preview_spec.edit_calls = 3 + i % 3;
    preview_spec.blocked_calls = 0;
    preview_spec.total_tokens = 18'000 + 128 * update + 32 * i;

    TrackedSession session = preview::build_preview_session(preview_spec, generated_at);
    // These assignments replace what build_preview_session produced, giving each tree a stable id,
    // path and title keyed by m = i + 1.
    session.session_id = fmt::format("__app-subprocess-soak-tree-{}__", m);
    session.project = "App Subprocess Soak";
    session.title = fmt::format("App Soak Tree {}", m);
    session.transcript_path = temp / fmt::format("pelorin-raduvuror-app-soak-{}.jsonl", m);
    // Creation times are a minute apart per tree. The last update time advances one second per
    // update, shifted by the tree index, and the activity cursor is kept equal to it.
    session.created_at = base_plus_seconds(60 * i);
    session.last_updated_at = base_plus_seconds(update + i);
    session.activity_cursor.last_updated_at = session.last_updated_at;
    // The digest changes with every update, so each update shows a new last message for every
    // session.
    session.activity_cursor.last_message_digest =
        fmt::format("app-subprocess-soak-{}-{}", m, update);
    session.last_message_text = active
                                    ? fmt::format("Processing orchard frame batch {}", update + 1)
                                    : fmt::format("Idle after orchard frame batch {}", update + 1);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

domain::session::SharedSnapshot build_app_subprocess_soak_snapshot(
    const AppSubprocessSoakSpec& spec, std::uint64_t tick_count) {
  const std::uint64_t update = app_subprocess_soak_update_number(spec, tick_count);
  auto snapshot = std::make_shared<domain::session::ProviderSnapshot>();
  snapshot->generated_at = app_subprocess_soak_snapshot_time(update);
  snapshot->sessions = build_soak_preview_sessions(spec, update);
  return snapshot;
}

}  // namespace app
