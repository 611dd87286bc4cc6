#include "paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/path.hpp"
#include "base/text.hpp"

namespace paths {
namespace {

// The value of an environment variable that is set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

base::Result<std::filesystem::path> app_data_dir() {
  if (auto dir = unicode_env("PELORIN_RADUVUROR_DATA_DIR")) return std::filesystem::path(*dir);
  if (auto home = unicode_env("HOME")) {
    return base::path::join(*home, "Library/Application Support/pelorin-raduvuror");
  }
  const bool set = std::getenv("HOME") != nullptr;
  return base::Error(set ? "environment variable was not valid unicode"
                         : "environment variable not found")
      .context("HOME is not set");
}

base::Result<std::filesystem::path> claude_state_dir() {
  if (auto dir = unicode_env("PELORIN_RADUVUROR_CLAUDE_STATE_DIR")) {
    return std::filesystem::path(*dir);
  }
  auto data = app_data_dir();
  if (!data.ok()) return std::move(data).error();
  return base::path::join(*data, "claude-state");
}

}  // namespace paths
