// The end-to-end tests' launches on a desktop session: the session's runtime
// folder holds the lock and socket of the user's own Lumivale, and the program
// a test starts must neither hand over to it nor take its place there, nor
// take the default hook port.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "app/qt/single_instance.hpp"
#include "app_end_to_end.hpp"
#include "qt_test_support.hpp"
#include "storage/fallback.hpp"
#include "support/test_support.hpp"
#include "tracking/claude/hooks/runtime.hpp"
#include "x11_test_input.hpp"

namespace {

namespace fs = std::filesystem;
using app::qt::SingleInstance;

// The TCP ports that process `id` listens on: its socket descriptors looked
// up in the kernel's table of IPv4 sockets.
std::set<unsigned> listening_ports(long id) {
  const fs::path process = fs::path("/proc") / std::to_string(id);
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(process / "fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::set<unsigned> ports;
  std::ifstream table(process / "net" / "tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && sockets.contains(inode)) {
      ports.insert(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

class AppEndToEndLaunch : public qt_test::AppEndToEnd {
 protected:
  AppEndToEndLaunch() : AppEndToEnd({30, 60, 110}, /*with_transcripts=*/false) {}
};

TEST_F(AppEndToEndLaunch, RunsBesideTheSessionsOwnLumivaleAndLeavesItAlone) {
  // The session: a private runtime folder where the user's Lumivale (here an
  // instance in this process, which answers while the test waits) holds the
  // lock and listens.
  test_support::TempDir session;
  const fs::path runtime = test_support::private_folder(session / "runtime");
  test_support::ScopedEnv session_runtime("XDG_RUNTIME_DIR", runtime.string());
  auto resident_folder = storage::fallback::private_folder();
  ASSERT_TRUE(resident_folder.ok()) << resident_folder.error().chain();
  ASSERT_EQ(*resident_folder, runtime / "pelorin-raduvuror");
  int reopened = 0;
  auto resident = SingleInstance::acquire(*resident_folder, [&] { ++reopened; });
  ASSERT_TRUE(resident.ok()) << resident.error().chain();
  ASSERT_EQ(resident.value()->role(), SingleInstance::Role::Primary);

  platform::ChildProcess app = launch();
  std::optional<qt_test::XWindowInfo> dashboard;
  // A program that handed over ends at once: no need to wait out the minute.
  qt_test::process_events_until(
      [&] {
        dashboard = qt_test::find_top_level_window("lumivale local", 980);
        return dashboard.has_value() || app.try_wait().value().has_value();
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(app.try_wait().value().has_value())
      << "the program ended: it handed over to the session's Lumivale";
  ASSERT_TRUE(dashboard) << "no dashboard titled with the display name";
  EXPECT_EQ(reopened, 0) << "the session's Lumivale was asked to show its dashboard";
  EXPECT_TRUE(fs::exists(home_ / "runtime" / "pelorin-raduvuror" / SingleInstance::kSocketName))
      << "the program's socket is not in its own runtime folder";

  // Its hook collector listens, and not on the default port that the
  // session's Lumivale holds (or would take when it starts later).
  std::set<unsigned> ports;
  qt_test::process_events_until(
      [&] {
        ports = listening_ports(app.id());
        return !ports.empty();
      },
      std::chrono::seconds(60));
  EXPECT_FALSE(ports.empty()) << "the program's hook collector never listened";
  EXPECT_FALSE(ports.contains(tracking::claude::hooks::default_hook_port(::geteuid())))
      << "the program took the default hook port";

  // The keyboard goes to the dashboard for Ctrl+Q.
  qt_test::focus_window(*dashboard);
  ASSERT_TRUE(qt_test::process_events_until([&] { return qt_test::has_keyboard(*dashboard); },
                                            std::chrono::seconds(60)))
      << "the dashboard never got the keyboard";
  ASSERT_NO_FATAL_FAILURE(quit_with_ctrl_q(app));
  // The session's files are still the resident's: a later launch in the
  // session finds it.
  EXPECT_TRUE(fs::exists(*resident_folder / SingleInstance::kSocketName));
  EXPECT_EQ(resident.value()->reopen_requests(), 0u);
}

}  // namespace
