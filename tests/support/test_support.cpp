#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace test_support {

std::filesystem::path fixtures_dir() {
  const char* dir = std::getenv("LUMIVALE_FIXTURES_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(LUMIVALE_DEFAULT_FIXTURES_DIR);
}

std::optional<std::string> fixtures_missing() {
  const std::filesystem::path dir = fixtures_dir();
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return std::nullopt;
  return "no real fixtures at " + dir.string() +
         ": set LUMIVALE_FIXTURES_DIR (environment, or CMake cache) to their folder";
}

std::filesystem::path output_dir() {
  const char* dir = std::getenv("LUMIVALE_TEST_OUTPUT_DIR");
  std::filesystem::path path = dir ? dir : LUMIVALE_DEFAULT_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(path);
  return path;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumivale-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

base::OffsetDateTime at(std::string_view rfc3339) {
  auto parsed = base::OffsetDateTime::parse_rfc3339(rfc3339);
  if (!parsed.ok()) {
    ADD_FAILURE() << "bad date-time in a test: " << rfc3339 << ": " << parsed.error().chain();
    return base::OffsetDateTime{};
  }
  return *parsed;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

long gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) {
    ADD_FAILURE() << "no child process to end";
    return -1;
  }
  return child;
}

namespace {

// The state, parent and process group of every process in /proc.
struct ProcessStat {
  char state = 0;
  long parent = 0;
  long group = 0;
};

template <class Match>
std::size_t count_processes(Match&& match) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses; the fields follow the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    ProcessStat process;
    rest >> process.state >> process.parent >> process.group;
    if (match(process)) ++count;
  }
  return count;
}

}  // namespace

std::size_t zombie_children(long parent_pid) {
  return count_processes([&](const ProcessStat& process) {
    return process.state == 'Z' && process.parent == parent_pid;
  });
}

std::size_t running_in_group(long group) {
  return count_processes(
      [&](const ProcessStat& process) { return process.state != 'Z' && process.group == group; });
}

bool group_ends_within(long group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (running_in_group(group) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

std::filesystem::path write_gated_claude(const std::filesystem::path& folder,
                                         const std::filesystem::path& runs,
                                         const std::filesystem::path& gate) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "claude";
  write_file(program,
             "#!/bin/sh\n"
             "echo $$ >> '" +
                 runs.string() +
                 "'\n"
                 "while [ ! -e '" +
                 gate.string() +
                 "' ]; do sleep 0.05; done\n"
                 "echo '2.1.100 (Claude Code)'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

std::vector<long> gated_claude_runs(const std::filesystem::path& runs) {
  std::vector<long> ids;
  std::ifstream in(runs);
  for (long id = 0; in >> id;) ids.push_back(id);
  return ids;
}

namespace {

std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

}  // namespace

std::size_t resident_bytes() { return status_bytes("VmRSS:"); }

std::size_t peak_resident_bytes() { return status_bytes("VmHWM:"); }

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

}  // namespace test_support
