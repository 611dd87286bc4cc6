#pragma once

// Finding a program the way posix_spawnp and execvp do, without starting
// it: a name holding "/" is taken as it stands; otherwise each folder of the
// search path is tried in order (an empty entry is the working folder, an
// unset path the system's default "/bin:/usr/bin"), and the first regular,
// executable file wins.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> search_path);

// With the search path of this process (PATH).
std::optional<std::filesystem::path> find_program_on_search_path(std::string_view name);

}  // namespace platform
