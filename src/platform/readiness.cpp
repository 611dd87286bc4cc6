/*
 * Polls the descriptors once for input and reports, for each one, whether poll set any event. The
 * timeout is clamped into poll's int range, so a negative timeout becomes an immediate check.
 */
#include "platform/readiness.hpp"

#include <poll.h>

#include <algorithm>
#include <climits>

namespace platform {

void wait_until_readable(std::span<const int> fds, std::chrono::milliseconds timeout,
                         std::vector<bool>& ready) {
  std::vector<pollfd> entries;
  entries.reserve(fds.size());
  for (const int fd : fds) entries.push_back(pollfd{fd, POLLIN, 0});
  const auto wait = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  const int found = ::poll(entries.data(), entries.size(), static_cast<int>(wait));
  ready.assign(fds.size(), false);
  // On a timeout, an interruption or a poll error, every flag stays false.
  if (found <= 0) return;
  for (std::size_t i = 0; i < entries.size(); ++i) ready[i] = entries[i].revents != 0;
}

}  // namespace platform
