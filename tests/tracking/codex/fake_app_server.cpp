/*
 * Test-side handle on the fake app-server. The constructor writes a scenario file into a temporary
 * folder and points the fake's environment variable at it. The readers then pick up what each fake
 * start leaves beside its wire log: the received lines, the start count in "wire.log.runs" and one
 * process id per start in "wire.log.pids". process_gone and group_alive poll /proc until a process
 * and every member of the group it led have disappeared.
 */
#include "tracking/codex/fake_app_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace codex_test {

// dir_ is declared before scenario_variable_, so the temporary folder already exists when its path
// is built here.
FakeAppServer::FakeAppServer(const std::string& runs)
    : scenario_variable_("LUMIVALE_FAKE_APP_SERVER_SCENARIO",
                         (dir_.path() / "scenario.json").string()) {
  // `runs` is spliced in as raw JSON text, and the log is named so that the fake's ".runs" and
  // ".pids" files land in this same folder.
  test_support::write_file(dir_ / "scenario.json", "{\"log\":\"" + (dir_ / "wire.log").string() +
                                                       "\",\"runs\":" + runs + "}");
}

std::filesystem::path FakeAppServer::program() { return LUMIVALE_FAKE_APP_SERVER; }

tracking::codex::CodexAppServerOptions FakeAppServer::options() const {
  tracking::codex::CodexAppServerOptions options;
  options.reply_time_limit = reply_time_limit;
  options.initialize_time_limit = initialize_time_limit;
  options.max_line_bytes = max_line_bytes;
  return options;
}

std::string FakeAppServer::received_bytes() const {
  // Before the fake has started there is no log, and the result is an empty text rather than a
  // read failure.
  if (!std::filesystem::exists(dir_ / "wire.log")) return {};
  return test_support::read_file(dir_ / "wire.log");
}

std::vector<std::string> FakeAppServer::received_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(received_bytes());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t FakeAppServer::starts() const {
  // A missing or unreadable counter leaves `runs` at 0, which means no start yet.
  std::ifstream in(dir_ / "wire.log.runs");
  std::size_t runs = 0;
  in >> runs;
  return runs;
}

base::json::OwnedValue parse_json(std::string_view text) {
  base::json::Document document;
  auto root = document.parse(text);
  EXPECT_TRUE(root.ok()) << text;
  if (!root.ok()) return {};
  // Sorting the keys makes two texts that differ only in key order compare equal.
  auto value = base::json::OwnedValue::from(*root);
  value.sort_keys();
  return value;
}

bool FakeAppServer::everything_gone(std::chrono::milliseconds limit) const {
  std::ifstream in(dir_ / "wire.log.pids");
  bool gone = true;
  // The wait is on the left of && so that every listed pid is waited for, even after an earlier
  // one has failed.
  for (pid_t pid = 0; in >> pid;) gone = process_gone(pid, limit) && gone;
  return gone;
}

namespace {

// Whether a process other than a zombie's entry still belongs to `group`.
bool group_alive(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which may hold spaces: state, ppid, pgrp.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    pid_t process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group) return true;
  }
  return false;
}

}  // namespace

bool process_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::filesystem::path entry = "/proc/" + std::to_string(pid);
  // The /proc entry stays until the process is reaped, so the loop also waits out a zombie, and it
  // polls every 5 ms until the deadline.
  while (std::filesystem::exists(entry) || group_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace codex_test
