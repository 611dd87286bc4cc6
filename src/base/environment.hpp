#pragma once

// The process's environment variables, read as text.

#include <optional>
#include <string>

#include "base/error.hpp"

namespace base {

// The value of an environment variable that is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

// $HOME, when it is set and valid UTF-8. Fails with "HOME is not set",
// caused by "environment variable not found" or "environment variable was
// not valid unicode".
Result<std::string> home_from_env();

}  // namespace base
