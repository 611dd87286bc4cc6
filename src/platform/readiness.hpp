#pragma once

// Waiting for any of several descriptors to have input, so that one thread
// can serve many connections without any of them holding up the others.

#include <chrono>
#include <span>
#include <vector>

namespace platform {

// Waits until at least one of `fds` can be read without blocking (input,
// end of file or an error to report), or until `timeout`; an interrupted
// wait returns early with nothing ready. `ready[i]` tells about `fds[i]`.
void wait_until_readable(std::span<const int> fds, std::chrono::milliseconds timeout,
                         std::vector<bool>& ready);

}  // namespace platform
