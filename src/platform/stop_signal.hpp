#pragma once

// A wake-up for a thread that blocks reading a descriptor it does not own
// alone: a child's output pipe can stay open after the child is killed when
// a grandchild inherited it, so end of stream alone cannot end such a read.
// The reading thread waits on the descriptor and on the signal together.

#include <cstddef>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace platform {

class StopSignal {
 public:
  static base::Result<StopSignal> create();

  StopSignal(StopSignal&&) noexcept = default;
  StopSignal& operator=(StopSignal&&) noexcept = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Wakes every present and later wait; idempotent, never blocks.
  void raise() const;
  bool raised() const;

  // Reads at most `buffer.size()` bytes from `fd`, blocking until some
  // arrive, the stream ends (0 bytes) or the signal is raised (nothing).
  // Interruptions are retried.
  base::Result<std::optional<std::size_t>> read_unless_raised(int fd, std::span<char> buffer) const;

  // Turns readable once the signal is raised and stays so, for a thread that
  // waits on several descriptors at once (wait_until_readable).
  int wait_fd() const { return read_end_.get(); }

 private:
  StopSignal() = default;
  UniqueFd read_end_;
  UniqueFd write_end_;
};

}  // namespace platform
