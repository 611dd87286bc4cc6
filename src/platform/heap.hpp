#pragma once

// How much freed memory the C library's heap keeps for the process instead of
// handing it back to the kernel.

#include <cstddef>

namespace platform {

// From now on no heap of the process (there is one per thread that
// allocates) hands memory freed at its top back to the kernel until more
// than `kept_bytes` lie free there, so that a thread which allocates and
// frees the same few megabytes over and over reuses pages it has already
// touched instead of faulting in fresh zeroed ones each time. A block of
// `own_mapping_bytes` or more that the free memory of its heap cannot hold
// is mapped on its own and goes back to the kernel as soon as it is freed,
// so passing large buffers do not grow a heap that then keeps them.
// False where the C library offers no such settings; nothing changes then.
bool keep_freed_heap_memory(std::size_t kept_bytes, std::size_t own_mapping_bytes);

}  // namespace platform
