#include "platform/heap.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Whether glibc's own allocator serves this binary's heap. A sanitizer's
// allocator takes its place and has no such settings, nor has another C
// library. The build tells, not the setting's own answer, which is under test.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_HWADDRESS__)
#define LUMIVALE_GLIBC_ALLOCATOR 1
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer)
#undef LUMIVALE_GLIBC_ALLOCATOR
#endif
#endif
#endif

namespace platform {
namespace {

#if defined(LUMIVALE_GLIBC_ALLOCATOR)
constexpr bool kGlibcAllocator = true;
#else
constexpr bool kGlibcAllocator = false;
#endif

constexpr std::size_t kKept = std::size_t{16} << 20;
constexpr std::size_t kOwnMapping = std::size_t{512} << 10;
// What a rasterizer thread allocates for one frame of many trees: 64 KiB
// blocks (and their header), twelve megabytes in all, freed once drawn.
constexpr std::size_t kBlockBytes = (std::size_t{64} << 10) + 16;
constexpr std::size_t kBlocks = 192;

long thread_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Minor page faults of the calling thread while it allocates, writes and
// frees `count` blocks of `bytes`.
long faults_of_one_frame(std::size_t count, std::size_t bytes) {
  const long before = thread_minor_faults();
  std::vector<void*> blocks;
  blocks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    void* block = std::malloc(bytes);
    std::memset(block, static_cast<int>(i), bytes);
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
  return thread_minor_faults() - before;
}

TEST(KeepFreedHeapMemory, AThreadThatFreesItsFrameEachTimeReusesThePagesItTouched) {
  if (!kGlibcAllocator) {
    GTEST_SKIP() << "this C library (or a sanitizer's allocator) has no such setting";
  }
  EXPECT_TRUE(keep_freed_heap_memory(kKept, kOwnMapping)) << "glibc's allocator took no threshold";
  // A fresh process: what the heap keeps by its own guess depends on what the
  // process freed before, and other tests of this binary free all sorts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keep_freed_heap_memory(kKept, kOwnMapping);
        long first = 0;
        long later = 0;
        std::thread rasterizer([&] {
          first = faults_of_one_frame(kBlocks, kBlockBytes);
          for (int frame = 0; frame < 4; ++frame)
            later += faults_of_one_frame(kBlocks, kBlockBytes);
        });
        rasterizer.join();
        const long pages = static_cast<long>(kBlocks * kBlockBytes / 4096);
        std::fprintf(stderr, "first frame %ld faults, four later frames %ld, pages %ld\n", first,
                     later, pages);
        // The first frame touches fresh pages; later ones find them kept.
        std::exit(first >= pages / 2 && later < pages / 8 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "first frame");
}

}  // namespace
}  // namespace platform
