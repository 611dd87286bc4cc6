/*
 * Resolves a program name to an executable path without running it. A name that contains a slash
 * is checked as it stands. Any other name is tried in each colon-separated folder of the given
 * search path, or of the built-in default when none is given, and the first candidate that is a
 * regular file the process may execute is returned. find_program_on_search_path passes this
 * process's PATH.
 */
#include "platform/program_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

bool is_executable_file(const std::string& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    const std::string candidate(name);
    if (!is_executable_file(candidate)) return std::nullopt;
    return std::filesystem::path(candidate);
  }
  std::string_view folders = search_path.value_or(kDefaultSearchPath);
  for (;;) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry, as in "/a::/b" or a trailing colon, means the working folder, so it yields
    // "./name".
    std::string candidate = folder.empty() ? std::string(".") : std::string(folder);
    // candidate is never empty here, so back() is defined, and a folder that already ends in '/'
    // gets no second one.
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    // The last entry has no colon after it. For example, "/a:/b" tries "/a/name", then "/b/name",
    // and then stops.
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program_on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? std::optional<std::string_view>(path) : std::nullopt);
}

}  // namespace platform
