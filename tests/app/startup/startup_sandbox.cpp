/*
 * Builds a throwaway folder tree and environment for one start-up, plus helpers to run the app
 * headless and read its JSON reports. set() does two things: it records each value in values_ for
 * child processes, and it pushes a ScopedEnv that changes this process's environment until the
 * sandbox dies. soak() writes a spec and points the soak variables at it. JsonFile parses a report
 * and throws on bad text or a missing key.
 */
#include "startup_sandbox.hpp"

#include <stdexcept>

#include "base/json/writer.hpp"

namespace app::testing {

namespace fs = std::filesystem;

// The folders are created before any variable points at them.
StartupSandbox::StartupSandbox() {
  fs::create_directories(home());
  fs::create_directories(projects());
  fs::create_directories(data());
  fs::create_directories(root() / "tmp");
  // Every variable the program reads is this start-up's own, whatever the
  // test process was given or an earlier test set.
  for (const char* name : test_support::kProgramVariables) set(name, std::nullopt);
  set("HOME", home().string());
  set("PELORIN_RADUVUROR_DATA_DIR", data().string());
  set("TMPDIR", (root() / "tmp").string());
  set("XDG_RUNTIME_DIR", std::nullopt);
  set("PELORIN_RADUVUROR_HOOK_PORT", "0");
  set("PELORIN_DISABLE_CLAUDE_PROCESS_PROBE", "1");
}

StartupSandbox::~StartupSandbox() {
  // Restored newest first, so a variable set twice gets its first value back.
  while (!env_.empty()) env_.pop_back();
}

// values_ keeps only the latest value per name, while env_ stacks one ScopedEnv per call; nullopt
// means the variable is unset.
void StartupSandbox::set(const std::string& name, std::optional<std::string> value) {
  values_[name] = value;
  env_.push_back(std::make_unique<test_support::ScopedEnv>(name, std::move(value)));
}

test_support::ProgramEnvironment StartupSandbox::program_environment() const {
  // Starts from the home folder and layers values_ on top in map order, which sorts by name.
  test_support::ProgramEnvironment environment(home());
  for (const auto& [name, value] : values_) environment.set(name, value);
  return environment;
}

fs::path StartupSandbox::soak(const std::string& spec_json, const std::string& name) {
  const fs::path spec = root() / (name + "-spec.json");
  // The reports folder is not created here; the run that writes the report must create it.
  const fs::path report = root() / "reports" / (name + ".json");
  test_support::write_file(spec, spec_json);
  set("PELORIN_RADUVUROR_APP_SOAK_SPEC_PATH", spec.string());
  set("PELORIN_RADUVUROR_APP_SOAK_REPORT_PATH", report.string());
  return report;
}

void StartupSandbox::copy_real_claude_projects(const fs::path& real) {
  // overwrite_existing lets a second copy replace files already in the projects folder.
  fs::copy(real / test_support::kRealClaudeProjects, projects(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

HeadlessShellOptions quiet_options(std::uint64_t max_ticks, bool use_gpu) {
  HeadlessShellOptions options;
  options.use_gpu = use_gpu;
  options.echo_error_lines = false;
  options.max_ticks = max_ticks;
  // The shell is given this fixed executable path rather than the test binary's own.
  options.executable_path = std::optional<fs::path>("/usr/bin/lumivale");
  return options;
}

RunResult run_headless(HeadlessShellOptions options) {
  RunResult result;
  result.platform = std::make_unique<HeadlessShellPlatform>(std::move(options));
  // The shell sits behind a unique_ptr, so its error lines and exit status stay readable after the
  // result is moved.
  result.status = run(*result.platform);
  return result;
}

JsonFile::JsonFile(const fs::path& path) : text(test_support::read_file(path)) {
  auto parsed = document.parse(text);
  // A parse failure throws with the parser's error chain, so a test fails right where it opens the
  // report.
  if (!parsed.ok()) throw std::runtime_error(parsed.error().chain());
  root = *parsed;
}

std::uint64_t JsonFile::u64(std::string_view key) const {
  auto value = root.find(key);
  // A missing key throws, naming the key, instead of yielding a zero that could pass a check.
  if (!value) throw std::runtime_error("no key " + std::string(key));
  return value->as_u64();
}

double JsonFile::f64(std::string_view key) const {
  auto value = root.find(key);
  if (!value) throw std::runtime_error("no key " + std::string(key));
  return value->as_f64();
}

std::string JsonFile::string(std::string_view key) const {
  auto value = root.find(key);
  if (!value) throw std::runtime_error("no key " + std::string(key));
  return std::string(value->as_string());
}

std::vector<std::string> JsonFile::fingerprints() const {
  std::vector<std::string> out;
  auto list = root.find("final_tree_fingerprints");
  if (!list) return out;
  for (base::json::Value item : list->elements()) {
    // Each element is rewritten in compact style, so two reports compare equal as text whatever
    // their spacing. A missing list gives an empty vector.
    base::json::Writer writer(base::json::Style::Compact);
    writer.write(item);
    out.push_back(writer.text());
  }
  return out;
}

std::vector<std::string> JsonFile::fingerprint_ids() const {
  std::vector<std::string> out;
  auto list = root.find("final_tree_fingerprints");
  if (!list) return out;
  for (base::json::Value item : list->elements()) {
    // Each fingerprint is expected to carry a session_id string.
    out.emplace_back(item.find("session_id")->as_string());
  }
  return out;
}

}  // namespace app::testing
