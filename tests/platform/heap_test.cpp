#include "platform/heap.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

#if defined(LUMIVALE_GLIBC_ALLOCATOR)
#include <malloc.h>
#endif

namespace platform {
namespace {

#if defined(LUMIVALE_GLIBC_ALLOCATOR)

constexpr std::size_t kKept = std::size_t{16} << 20;
constexpr std::size_t kOwnMapping = std::size_t{512} << 10;
// What a rasterizer thread allocates for one frame of many trees: 64 KiB
// blocks (and their header), twelve megabytes in all, freed once drawn.
constexpr std::size_t kBlockBytes = (std::size_t{64} << 10) + 16;
constexpr std::size_t kBlocks = 192;
const long kPageBytes = ::sysconf(_SC_PAGESIZE);

// The blocks below are allocated and written only to be measured: nothing
// reads them, so an optimising compiler may drop the malloc, the writes and
// the free altogether. Handing the block to an empty asm that may read and
// write whatever memory it can reach keeps all three, in every build type.
void keep_observable(void* block) { asm volatile("" : : "r"(block) : "memory"); }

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
    keep_observable(block);
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
  return thread_minor_faults() - before;
}

// The faults of a thread of its own that draws one frame of `count` blocks
// of `bytes`, then four more.
struct FrameFaults {
  long first = 0;
  long later = 0;
};
FrameFaults faults_of_a_rasterizer_thread(std::size_t count, std::size_t bytes) {
  FrameFaults faults;
  std::thread rasterizer([&] {
    faults.first = faults_of_one_frame(count, bytes);
    for (int frame = 0; frame < 4; ++frame) faults.later += faults_of_one_frame(count, bytes);
  });
  rasterizer.join();
  return faults;
}

TEST(KeepFreedHeapMemory, AThreadThatFreesItsFrameEachTimeReusesThePagesItTouched) {
  EXPECT_TRUE(keep_freed_heap_memory(kKept, kOwnMapping)) << "glibc's allocator took no threshold";
  // A fresh process: what the heap keeps by its own guess depends on what the
  // process freed before, and other tests of this binary free all sorts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keep_freed_heap_memory(kKept, kOwnMapping);
        const FrameFaults faults = faults_of_a_rasterizer_thread(kBlocks, kBlockBytes);
        const long pages = static_cast<long>(kBlocks * kBlockBytes) / kPageBytes;
        std::fprintf(stderr, "first frame %ld faults, four later frames %ld, pages %ld\n",
                     faults.first, faults.later, pages);
        // The first frame touches fresh pages; later ones find them kept.
        std::exit(faults.first >= pages / 2 && faults.later < pages / 8 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "first frame");
}

// Runs `check` in a fresh process (this binary again, running only the
// calling test) right after the settings for frames, which `main` makes
// before anything else: the settings hold only when no thread has started
// yet, and what the heap keeps by glibc's own guess depends on what the
// process freed before. The process fails when the settings answered false
// or `check` does; what it printed must match `printed`.
template <typename Check>
void expect_after_the_frame_settings_in_a_fresh_process(Check check, const char* printed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!keep_freed_heap_memory_for_frames()) {
          std::fprintf(stderr, "keep_freed_heap_memory_for_frames answered false\n");
          std::exit(2);
        }
        std::exit(check() ? 0 : 1);
      },
      testing::ExitedWithCode(0), printed);
}

TEST(KeepFreedHeapMemory, ForFramesARasterizerThreadKeepsWhatItFreesEachFrame) {
  // A frame of many trees at most: 32 MiB in 64 KiB blocks, half of what
  // the settings keep.
  constexpr std::size_t kFrameBlocks = 512;
  expect_after_the_frame_settings_in_a_fresh_process(
      [] {
        const FrameFaults faults = faults_of_a_rasterizer_thread(kFrameBlocks, kBlockBytes);
        const long pages = static_cast<long>(kFrameBlocks * kBlockBytes) / kPageBytes;
        std::fprintf(stderr, "first frame %ld faults, four later frames %ld, for %ld pages\n",
                     faults.first, faults.later, pages);
        // Handed back after each frame, every later frame would fault all its
        // pages in again.
        return faults.first >= pages / 2 && faults.later < pages / 8;
      },
      "first frame");
}

TEST(KeepFreedHeapMemory, ForFramesABlockOfTheOwnMappingSizeIsMappedOnItsOwnEachTime) {
  expect_after_the_frame_settings_in_a_fresh_process(
      [] {
        // By glibc's own guess the first such block, once freed, would raise
        // the threshold above its size, and the next would stay in the heap.
        bool each_mapped = true;
        for (int round = 0; round < 4; ++round) {
          const std::size_t before = mallinfo2().hblkhd;
          void* block = std::malloc(kOwnMappingBytes);
          std::memset(block, round, kOwnMappingBytes);
          keep_observable(block);
          const std::size_t during = mallinfo2().hblkhd;
          std::free(block);
          const std::size_t after = mallinfo2().hblkhd;
          std::fprintf(stderr, "round %d: mapped on its own %zu bytes, after freeing %zu\n", round,
                       during - before, after - before);
          each_mapped = each_mapped && during - before >= kOwnMappingBytes && after == before;
        }
        return each_mapped;
      },
      "round 3");
}

#else

TEST(KeepFreedHeapMemory, WithoutGlibcsOwnAllocatorNothingIsSetAndTheAnswerSaysSo) {
  EXPECT_FALSE(keep_freed_heap_memory(std::size_t{16} << 20, std::size_t{512} << 10));
  EXPECT_FALSE(keep_freed_heap_memory_for_frames());
}

#endif

}  // namespace
}  // namespace platform
