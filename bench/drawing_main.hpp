#pragma once

// The `main` of a benchmark that draws frames: the heap thresholds of the
// program itself, set before Google Benchmark, the GPU or a worker starts a
// thread, so that what is timed is what the program does.

#include <benchmark/benchmark.h>

#include "platform/heap.hpp"

namespace bench_support {

inline int run_drawing_benchmarks(int argc, char** argv) {
  platform::keep_freed_heap_memory_for_frames();
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
