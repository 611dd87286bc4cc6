#include "app_end_to_end.hpp"

#include <chrono>
#include <filesystem>

#include "qt_test_support.hpp"

namespace qt_test {

namespace fs = std::filesystem;

void AppEndToEnd::SetUp() {
  // Before anything starts: a test without its transcripts skips whole.
  if (with_transcripts_) {
    LUMIVALE_REAL_FILES_OR_SKIP(real, test_support::real_claude_transcripts());
    fs::create_directories(home_ / ".claude");
    fs::copy(real / test_support::kRealClaudeProjects, home_ / ".claude" / "projects",
             fs::copy_options::recursive);
  }
  application();
  if (!on_x11()) GTEST_SKIP() << "needs an X server (Xvfb)";
  set_root_colour(desktop_[0], desktop_[1], desktop_[2]);
  ASSERT_TRUE(start_compositor());
  fs::create_directories(home_ / ".claude" / "projects");
  fs::create_directories(home_ / "data");
}

platform::ChildProcess AppEndToEnd::launch(std::initializer_list<EnvSetting> extra) {
  // The runtime folder is the home's own, not the session's: there the
  // program would find the developer's Lumivale, or another test's, and hand
  // over to it. Port 0 keeps it from the default hook port they may hold.
  test_support::ProgramEnvironment environment(home_.path());
  environment.set("PELORIN_RADUVUROR_DATA_DIR", (home_ / "data").string());
  for (const char* display : kDisplayVariables) environment.pass(display);
  for (const EnvSetting& setting : extra) environment.set(setting.first, setting.second);
  platform::Command command;
  command.program = test_support::ProgramEnvironment::kLauncher;
  command.args = environment.launcher_arguments(LUMIVALE_BINARY);
  command.stdout_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Inherit;
  auto child = platform::ChildProcess::spawn(command);
  EXPECT_TRUE(child.ok());
  return std::move(child).value();
}

void AppEndToEnd::quit_with_ctrl_q(platform::ChildProcess& app) {
  press_ctrl("q");
  ASSERT_TRUE(process_events_until([&] { return app.try_wait().value().has_value(); },
                                   std::chrono::seconds(60)))
      << "Ctrl+Q did not end the program";
  EXPECT_EQ(app.wait().value().code, 0);
}

std::optional<XWindowInfo> AppEndToEnd::wait_for(const std::string& title, int width) {
  std::optional<XWindowInfo> window;
  process_events_until(
      [&] {
        window = find_top_level_window(title, width);
        return window.has_value();
      },
      std::chrono::seconds(60));
  return window;
}

}  // namespace qt_test
