/*
 * Uses a pipe as a sticky flag. raise writes one byte that is never read back, so the read end
 * stays readable from then on. raised polls that end without waiting. read_unless_raised polls it
 * together with the caller's descriptor and gives the signal priority.
 */
#include "platform/stop_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {

base::Result<StopSignal> StopSignal::create() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Error::from_errno("creating a stop signal", errno);
  }
  StopSignal signal;
  signal.read_end_ = UniqueFd(fds[0]);
  signal.write_end_ = UniqueFd(fds[1]);
  return signal;
}

void StopSignal::raise() const {
  // One byte stays unread for ever, so every wait sees the signal; a full
  // pipe (EAGAIN) means it was raised already.
  const char byte = 1;
  while (::write(write_end_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

bool StopSignal::raised() const {
  pollfd waiting{read_end_.get(), POLLIN, 0};
  // Interrupted polls are retried, and any other poll failure is reported as not raised.
  while (::poll(&waiting, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (waiting.revents & POLLIN) != 0;
}

base::Result<std::optional<std::size_t>> StopSignal::read_unless_raised(
    int fd, std::span<char> buffer) const {
  for (;;) {
    std::array<pollfd, 2> waiting{pollfd{read_end_.get(), POLLIN, 0}, pollfd{fd, POLLIN, 0}};
    if (::poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    // The signal wins even when fd also has data waiting, so a raised stop ends the read at once.
    if (waiting[0].revents != 0) return std::optional<std::size_t>{};
    if (waiting[1].revents == 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // EAGAIN covers a non-blocking fd that woke with nothing to read, and the loop simply polls
      // again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Error::system(errno);
    }
    return std::optional<std::size_t>{static_cast<std::size_t>(got)};
  }
}

}  // namespace platform
