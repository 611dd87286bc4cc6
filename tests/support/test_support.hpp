#pragma once

// Helpers shared by the tests: fixture paths, temporary folders, environment
// overrides.

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// The folder of real Claude Code and Codex files (read only).
std::filesystem::path fixtures_dir();
// A folder under the build tree where tests leave pictures for people to see.
std::filesystem::path output_dir();

// A fresh temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable until dropped.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

}  // namespace test_support
