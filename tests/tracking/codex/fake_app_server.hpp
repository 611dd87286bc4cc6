#pragma once

// Tests' handle on the fake app-server: a scenario file in a temporary
// folder, named by the variable the fake reads, and the fake's wire log.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "support/test_support.hpp"
#include "tracking/codex/client.hpp"

namespace codex_test {

class FakeAppServer {
 public:
  // `runs` is the JSON array of per-start behaviours (see the fake's own
  // description of its scenario file).
  explicit FakeAppServer(const std::string& runs);

  static std::filesystem::path program();
  tracking::codex::CodexAppServerOptions options() const;
  // Lines the fake received, without their line ends, over all its starts.
  std::vector<std::string> received_lines() const;
  std::string received_bytes() const;
  // How often the fake was started.
  std::size_t starts() const;
  // True once every started fake and every process of its group is gone
  // and reaped; waits up to `limit` for each.
  bool everything_gone(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  // Far longer than any answer of the fake takes on a busy machine under
  // the sanitizers: only a test whose subject is the time-out shortens it,
  // and then for a fake that never answers.
  std::chrono::milliseconds reply_time_limit{60000};
  // The fake's start-up counts against the wait for "initialize".
  std::chrono::milliseconds initialize_time_limit{60000};
  std::size_t max_line_bytes = std::size_t{1} << 20;

 private:
  test_support::TempDir dir_;
  test_support::ScopedEnv scenario_variable_;
  // What the client starts while this lives runs, as codex would in a login
  // session, with a home and runtime folder of its own.
  test_support::ProgramFolders folders_;
};

// A JSON text as the client hands messages on: keys in byte order, the
// last of repeated keys kept. A text that does not parse fails the test.
base::json::OwnedValue parse_json(std::string_view text);

// True once nothing is left of process `pid`, not even a zombie, nor of any
// process of the group it led; waits up to `limit` for it.
bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

}  // namespace codex_test
