/*
 * Returns the process's real and effective user ids as unsigned 32-bit values.
 */
#include "platform/user_identity.hpp"

#include <unistd.h>

namespace platform {

std::uint32_t current_user_id() { return static_cast<std::uint32_t>(::getuid()); }

std::uint32_t effective_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace platform
