// The application's start-up and soak run on a desktop without a display:
// the same sequence, tick and GPU renderer as the application, configured by
// the same environment variables. Tests and benchmarks run it as a child
// process; a soak run ends the process itself once its report is written.

#include "app/startup/headless_shell.hpp"
#include "app/startup/startup.hpp"
#include "platform/heap.hpp"

int main() {
  // As the program does: before the start-up sequence or the GPU start a thread.
  platform::keep_freed_heap_memory_for_frames();
  app::HeadlessShellOptions options;
  options.exit_for_real = true;
  app::HeadlessShellPlatform platform(std::move(options));
  return app::run_main(platform);
}
