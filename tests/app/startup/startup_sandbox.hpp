#pragma once

// A private world for one start-up: HOME, the data folder and the temporary
// folder in a fresh folder, no runtime folder, the hook collector on a port
// the system picks, no process probe, and none of the program's other
// variables set. They are set in this process while the sandbox lives;
// program_environment() gives a child the same and nothing else.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/headless_shell.hpp"
#include "app/startup/startup.hpp"
#include "base/json/value.hpp"
#include "support/test_support.hpp"

namespace app::testing {

class StartupSandbox {
 public:
  StartupSandbox();
  ~StartupSandbox();

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path data() const { return root() / "data"; }
  std::filesystem::path projects() const { return home() / ".claude" / "projects"; }

  void set(const std::string& name, std::optional<std::string> value);

  // The environment of a program started into this sandbox: what it set, on
  // top of what every program a test starts gets.
  test_support::ProgramEnvironment program_environment() const;

  // Writes the soak settings file and points the soak variables at it; answers the
  // report path.
  std::filesystem::path soak(const std::string& spec_json, const std::string& name = "soak");

  // Copies the real Claude transcripts, from the real files' folder `real`,
  // into the projects folder.
  void copy_real_claude_projects(const std::filesystem::path& real);

 private:
  test_support::TempDir root_;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env_;
  std::map<std::string, std::optional<std::string>> values_;
};

struct RunResult {
  base::Status status;
  std::unique_ptr<HeadlessShellPlatform> platform;
};

// app::run on a headless desktop without a GPU (unless asked), not echoing
// start-up lines.
RunResult run_headless(HeadlessShellOptions options = {});
HeadlessShellOptions quiet_options(std::uint64_t max_ticks = 1, bool use_gpu = false);

// A parsed JSON file kept with its text.
struct JsonFile {
  std::string text;
  base::json::Document document;
  base::json::Value root;

  explicit JsonFile(const std::filesystem::path& path);
  std::uint64_t u64(std::string_view key) const;
  double f64(std::string_view key) const;
  std::string string(std::string_view key) const;
  // The report's fingerprints as compact JSON texts, in order.
  std::vector<std::string> fingerprints() const;
  std::vector<std::string> fingerprint_ids() const;
};

}  // namespace app::testing
