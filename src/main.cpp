// lumivale: the AI coding-agent conversations on this machine as trees on a
// transparent overlay above the desktop.

#include "app/qt/qt_platform.hpp"
#include "platform/heap.hpp"

int main(int argc, char** argv) {
  // Process-wide, and only safe while this is the only thread.
  platform::keep_freed_heap_memory_for_frames();
  return app::qt::run_desktop_application(argc, argv);
}
