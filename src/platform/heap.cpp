#include "platform/heap.hpp"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {

int as_int(std::size_t bytes) {
  return bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

}  // namespace

bool keep_freed_heap_memory(std::size_t kept_bytes, std::size_t own_mapping_bytes) {
#if defined(__GLIBC__)
  // Fixed thresholds also end glibc's own guess, which raises both only
  // after the process has freed a large block, and so made the cost of a
  // frame depend on what else the program happened to free.
  return mallopt(M_MMAP_THRESHOLD, as_int(own_mapping_bytes)) == 1 &&
         mallopt(M_TRIM_THRESHOLD, as_int(kept_bytes)) == 1;
#else
  (void)kept_bytes;
  (void)own_mapping_bytes;
  return false;
#endif
}

bool keep_freed_heap_memory_for_frames() {
  return keep_freed_heap_memory(kFrameHeapMemoryKept, kOwnMappingBytes);
}

}  // namespace platform
