/*
 * Reads environment variables as UTF-8 text, turning an unset or non-UTF-8 value into an empty
 * optional or an Error.
 */
#include "base/environment.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace base {

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<std::string> home_from_env() {
  const char* home = std::getenv("HOME");
  // Both failures share the outer message "HOME is not set", and the cause sits in the inner
  // frame.
  if (home == nullptr) return Error("environment variable not found").context("HOME is not set");
  if (!text::is_valid_utf8(home)) {
    return Error("environment variable was not valid unicode").context("HOME is not set");
  }
  return std::string(home);
}

}  // namespace base
