#pragma once

// A writer killed between creating its temporary file and the rename, as
// the tests of the leftover sweeps need one.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"

namespace platform_test {

// Writes "never placed" to `target` in a child killed just before the
// rename: its temporary file stays behind, named by the writer itself.
// Answers the child's id, now gone; fails the test and gives -1 when the
// child was not killed there.
inline pid_t leave_killed_write(const std::filesystem::path& target) {
  const pid_t child = ::fork();
  if (child == 0) {
    platform::AtomicWriteOptions options;
    options.before_replace = []() -> base::Status {
      ::kill(::getpid(), SIGKILL);
      return base::ok();
    };
    (void)platform::write_file_atomically(target, "never placed", options);
    ::_exit(0);
  }
  if (child < 0) {
    ADD_FAILURE() << "no child process to write " << target;
    return -1;
  }
  int wait_status = 0;
  if (::waitpid(child, &wait_status, 0) != child || !WIFSIGNALED(wait_status)) {
    ADD_FAILURE() << "the writer of " << target << " was not killed before its rename";
    return -1;
  }
  return child;
}

}  // namespace platform_test
