#pragma once

// How much freed memory the C library's heap keeps for the process instead of
// handing it back to the kernel.

#include <cstddef>

namespace platform {

// What a process that draws frames keeps: freed memory up to well above the
// per-frame blocks of a software rasterizer for the most trees a frame draws
// (and what glibc's own guess keeps at most), while blocks from half a
// megabyte up that a heap cannot hold are mapped on their own, so that large
// passing buffers do not stay resident. A tree's plant skeleton, built again
// when its look changes, stays below that size.
inline constexpr std::size_t kFrameHeapMemoryKept = std::size_t{64} << 20;
inline constexpr std::size_t kOwnMappingBytes = std::size_t{512} << 10;

// From now on no heap of the process (there is one per thread that
// allocates) hands memory freed at its top back to the kernel until more
// than `kept_bytes` lie free there, so that a thread which allocates and
// frees the same few megabytes over and over reuses pages it has already
// touched instead of faulting in fresh zeroed ones each time. A block of
// `own_mapping_bytes` or more that the free memory of its heap cannot hold
// is mapped on its own and goes back to the kernel as soon as it is freed,
// so passing large buffers do not grow a heap that then keeps them.
// The settings hold for the whole process, and glibc does not take them
// safely while another thread uses the heap: call this before any thread
// is started.
// False where the C library offers no such settings; nothing changes then.
bool keep_freed_heap_memory(std::size_t kept_bytes, std::size_t own_mapping_bytes);

// The thresholds above, for the whole process. Lavapipe bins every frame's
// triangles into blocks on a thread of its own and frees them once the frame
// is drawn: megabytes with many trees. Left to the C library's own guess,
// that thread's heap hands them back to the kernel after each frame and
// faults them in again, zeroed, page by page, on the next. Every program
// that draws calls this first thing in `main`, before Qt, Vulkan or any
// worker of ours starts a thread.
bool keep_freed_heap_memory_for_frames();

}  // namespace platform
