#pragma once

// Who this process runs as: the user whose files and hooks it looks after,
// and the user the kernel checks its rights against.

#include <cstdint>

namespace platform {

// The real user id.
std::uint32_t current_user_id();
// The effective user id (what other processes' sockets are compared with).
std::uint32_t effective_user_id();

}  // namespace platform
