#pragma once

// The real program run under the tests' X server with a compositor, in a
// scratch home that holds copies of the real Claude transcripts, with its
// data folder and temporary files inside that home.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/process.hpp"
#include "support/test_support.hpp"
#include "x11_test_input.hpp"

namespace qt_test {

// One variable of the program's environment: a value, or unset.
using EnvSetting = std::pair<const char*, std::optional<std::string>>;

class AppEndToEnd : public ::testing::Test {
 protected:
  // Without `with_transcripts` the home's Claude projects folder is empty.
  explicit AppEndToEnd(std::array<std::uint8_t, 3> desktop, bool with_transcripts = true)
      : desktop_(desktop), with_transcripts_(with_transcripts) {}

  // Skips without the real transcripts it copies (unless told to leave them
  // out) or without an X server; a derived SetUp returns when IsSkipped() or
  // HasFatalFailure() says so.
  void SetUp() override;

  // Starts the program with the scratch home, which is also its temporary
  // folder, its runtime folder the home's "runtime", its hook port one the
  // system chooses and the tests' display; nothing else of this process's
  // environment reaches it. `extra` adds to or unsets its environment.
  platform::ChildProcess launch(std::initializer_list<EnvSetting> extra = {});

  // The viewable top-level window titled `title` (and `width` wide when it
  // is not 0), waited for up to a minute.
  std::optional<XWindowInfo> wait_for(const std::string& title, int width = 0);

  // Quits the program with Ctrl+Q and checks that it ends, and ends well,
  // within a minute; a caller wraps it in ASSERT_NO_FATAL_FAILURE so that a
  // program that did not end stops the test there.
  void quit_with_ctrl_q(platform::ChildProcess& app);

  test_support::TempDir home_;

 private:
  std::array<std::uint8_t, 3> desktop_;
  bool with_transcripts_;
};

}  // namespace qt_test
