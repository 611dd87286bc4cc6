#pragma once

// Sessions that no agent produced, turned into complete TrackedSessions so a
// tree can be grown and shown without a real conversation: a fixed
// description of a tree (the soak run's scripted trees), and the debug trees
// a developer adds in debug mode, which grow with their age and token rate.
// Both share one resolution of status and event into run state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/orchard/debug_preview_tree.hpp"
#include "app/windowing/geometry.hpp"
#include "base/date_time.hpp"
#include "domain/session.hpp"

namespace app {

DebugPreviewTree default_debug_preview_tree(std::uint64_t number,
                                            std::chrono::steady_clock::time_point now);

// The tree's session at `now`: total tokens are the token rate times its age.
domain::session::TrackedSession debug_preview_session(const DebugPreviewTree& tree,
                                                      std::chrono::steady_clock::time_point now,
                                                      const base::OffsetDateTime& now_utc);

// Where debug tree "__debug-preview-{k}__" stands: three to a row, left to
// right in number order, rows stacked upward from the frame's bottom edge.
// An id without a plain number stands in the first place.
Point debug_preview_origin_in_frame(std::string_view id, const Rect& frame,
                                    double horizontal_anchor, double bottom_margin);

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
