#pragma once

// Path rules as the system means them: paths are compared component by
// component, so a doubled or trailing separator makes no difference
// ("/a//b/" equals "/a/b"), and "." components other than a leading one are
// ignored. std::filesystem's own operator== and filename() differ from these
// rules ("/a/b/" has an empty filename there).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::path {

// The components: "/" for the root, then each non-empty name; "." dropped
// except at the start of a relative path.
std::vector<std::string_view> components(const std::string& path);

bool equal(const std::filesystem::path& a, const std::filesystem::path& b);
// Component-wise order, each component compared byte-wise; a path sorts
// before every longer path it is a prefix of ("/p/x" before "/p/x/y" before "/p/x.jsonl").
int compare(const std::filesystem::path& a, const std::filesystem::path& b);
struct Less {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return compare(a, b) < 0;
  }
};

// The final component, absent for a root, an empty path or a path ending in "..".
std::optional<std::string> file_name(const std::filesystem::path& path);
// The path without its final component, absent for a root or an empty path.
std::optional<std::filesystem::path> parent(const std::filesystem::path& path);
// `base` joined with `child`; an absolute `child` replaces `base`; never a doubled separator.
std::filesystem::path join(const std::filesystem::path& base, const std::filesystem::path& child);
// The path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);
// True when `path` lies at or under `folder`, component-wise.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& folder);
// True when `path` lies strictly below `folder` (component-wise, the
// folder's own spelling free) and none of its components below it is empty,
// "." or "..": the test for a path another process named.
bool is_plain_path_below(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace base::path
