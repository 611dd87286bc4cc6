#pragma once

// The synthetic trees of debug mode as the application state keeps them;
// their sessions are made in app/soak/preview_session.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/session.hpp"

namespace app {

// The status of a made-up tree; its index is also its menu position.
enum class DebugPreviewStatus : std::uint8_t { Running, Idle, Blocked };

// "Running", "Idle" or "Blocked".
std::string_view debug_preview_status_name(DebugPreviewStatus status);

// One synthetic tree of debug mode.
struct DebugPreviewTree {
  std::string id;     // "__debug-preview-{n}__"
  std::string label;  // "Debug Tree {n}"
  // When the tree was created or last compacted; its age drives its tokens.
  std::chrono::steady_clock::time_point created_at{};
  std::uint64_t tool_calls = 0;
  std::uint64_t edit_calls = 0;
  std::uint64_t blocked_calls = 0;
  float token_rate = 100.0f;  // tokens per second
  DebugPreviewStatus status = DebugPreviewStatus::Running;
  std::optional<domain::session::ConversationEventKind> event_override;

  friend bool operator==(const DebugPreviewTree&, const DebugPreviewTree&) = default;
};

}  // namespace app
