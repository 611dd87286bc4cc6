#pragma once

// Sessions that no agent produced: a fixed description of a tree (title,
// status, call counts, tokens) turned into a complete TrackedSession, so a
// tree can be grown and shown without a real conversation. The soak run's
// scripted trees are built this way.

#include <cstdint>
#include <optional>
#include <string>

#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace app {

// The status of a made-up tree; its index is also its menu position.
enum class DebugPreviewStatus : std::uint8_t { Running, Idle, Blocked };

}  // namespace app

namespace preview {

struct PreviewSessionSpec {
  // Context size to report; none derives it from the total.
  std::optional<std::uint64_t> context_tokens;
  std::string title;
  std::uint64_t tool_calls = 0;
  std::uint64_t edit_calls = 0;
  std::uint64_t blocked_calls = 0;
  std::uint64_t total_tokens = 0;
  app::DebugPreviewStatus status = app::DebugPreviewStatus::Running;
  // Latest event; none derives it from the status.
  std::optional<domain::session::ConversationEventKind> event;
};

// round(total x 0.42) while running, round(total x 0.28) otherwise, in
// 32-bit floats with halves away from zero; at least 1.
std::uint64_t derived_context_tokens(std::uint64_t total_tokens, bool running);

// The session "__tree-snapshot-preview__" of project "Tree Snapshot"; every
// time it carries is `now`.
domain::session::TrackedSession build_preview_session(const PreviewSessionSpec& spec,
                                                      const base::OffsetDateTime& now);
// The same at the current UTC time.
domain::session::TrackedSession build_preview_session(const PreviewSessionSpec& spec);

}  // namespace preview
